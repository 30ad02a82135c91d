#include "textfile/scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

namespace freshsig::textfile {
namespace {

constexpr char32_t cr = u'\r';
constexpr char32_t lf = u'\n';

// Blocks of lanes × rounds bytes are scanned with counters a unit wide, a form compilers turn
// into vector code; rounds stays below 256 so that no counter can wrap.
constexpr std::size_t lanes = 32;
constexpr std::size_t rounds = 255;
constexpr std::size_t block = lanes * rounds;
// A note every 64 blocks, about half a MiB.
constexpr std::size_t blocks_per_note = 64;

constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The narrowest type a unit fits, in which the comparisons are made.
template <Encoding encoding>
using Unit =
    std::conditional_t<unit_width(encoding) == 1, std::uint8_t,
                       std::conditional_t<unit_width(encoding) == 2, std::uint16_t, std::uint32_t>>;

template <Encoding encoding>
Unit<encoding> unit(const unsigned char* p) noexcept {
    return static_cast<Unit<encoding>>(unit_at(p, encoding));
}

const unsigned char* bytes_of(std::string_view bytes) noexcept {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The line ends passed so far, and the unit passed last (0 before the first).
struct Tally {
    std::uint64_t ends = 0;
    char32_t last = 0;

    void pass(char32_t unit) noexcept {
        ends += unit == cr || (unit == lf && last != cr);
        last = unit;
    }
};

struct BlockCount {
    std::size_t ends = 0;
    bool zero = false;
};

// Line ends in n rounds of lanes from p (n at most rounds), and whether they hold a zero unit;
// the unit before p must be readable, as each unit is compared with the one before it.
template <Encoding encoding>
BlockCount count_block(const unsigned char* p, std::size_t n) noexcept {
    constexpr std::size_t width = unit_width(encoding);
    constexpr std::size_t unit_lanes = lanes / width;
    // Counters as wide as the units, so that the comparisons' results need no narrowing.
    using Counter = Unit<encoding>;
    Counter counts[unit_lanes] = {};
    Counter zeros[unit_lanes] = {};
    for (std::size_t round = 0; round < n; ++round, p += lanes) {
        for (std::size_t lane = 0; lane < unit_lanes; ++lane) {
            const auto now = unit<encoding>(p + lane * width);
            const auto before = unit<encoding>(p + lane * width - width);
            counts[lane] += static_cast<Counter>((now == cr) | ((now == lf) & (before != cr)));
            zeros[lane] |= static_cast<Counter>(now == 0);
        }
    }
    BlockCount count;
    for (std::size_t lane = 0; lane < unit_lanes; ++lane) {
        count.ends += counts[lane];
        count.zero |= zeros[lane] != 0;
    }
    return count;
}

// Where a pass over units stopped: after how many bytes, and whether at a zero unit.
struct Stop {
    std::size_t bytes = 0;
    bool zero = false;
};

// Passes the size bytes of whole units at p with tally, up to the first zero unit or until
// most line ends have been passed (stopping just after the last of them). note(offset, ends,
// after_cr) is called every blocks_per_note blocks with a place where a later pass may start.
template <Encoding encoding, class Note>
Stop pass(const unsigned char* p, std::size_t size, Tally& tally, std::uint64_t most,
          Note note) noexcept {
    constexpr std::size_t width = unit_width(encoding);
    if (size == 0 || tally.ends >= most) {
        return {};
    }
    // The first unit alone, as the one before it is not in memory; then whole blocks while
    // they hold no zero unit and fewer ends than are wanted; then single rounds; then the
    // units one by one.
    const char32_t first = unit<encoding>(p);
    if (first == 0) {
        return {0, true};
    }
    tally.pass(first);
    std::size_t at = width;
    for (std::size_t blocks = 0; size - at >= block && tally.ends < most; ++blocks) {
        if (blocks % blocks_per_note == 0 && blocks > 0) {
            note(at, tally.ends, unit<encoding>(p + at - width) == cr);
        }
        const BlockCount count = count_block<encoding>(p + at, rounds);
        if (count.zero || tally.ends + count.ends >= most) {
            break;
        }
        tally.ends += count.ends;
        at += block;
    }
    // The rounds left all at once; where they hold the zero unit or the last end wanted, one
    // at a time.
    const std::size_t left = std::min((size - at) / lanes, rounds);
    if (left > 1 && tally.ends < most) {
        const BlockCount count = count_block<encoding>(p + at, left);
        if (!count.zero && tally.ends + count.ends < most) {
            tally.ends += count.ends;
            at += left * lanes;
        }
    }
    while (size - at >= lanes && tally.ends < most) {
        const BlockCount count = count_block<encoding>(p + at, 1);
        if (count.zero || tally.ends + count.ends >= most) {
            break;
        }
        tally.ends += count.ends;
        at += lanes;
    }
    tally.last = unit<encoding>(p + at - width);
    for (; at < size && tally.ends < most; at += width) {
        const char32_t now = unit<encoding>(p + at);
        if (now == 0) {
            return {at, true};
        }
        tally.pass(now);
    }
    return {at, false};
}

template <Encoding encoding>
bool has_line_end(const unsigned char* p) noexcept {
    constexpr std::size_t width = unit_width(encoding);
    unsigned char found = 0;
    for (std::size_t k = 0; k < lanes; k += width) {
        const auto now = unit<encoding>(p + k);
        found |= static_cast<unsigned char>((now == cr) | (now == lf));
    }
    return found != 0;
}

// Where the first CR or LF unit of the size bytes at p is, or size.
template <Encoding encoding>
std::size_t line_end(const unsigned char* p, std::size_t size) noexcept {
    constexpr std::size_t width = unit_width(encoding);
    std::size_t at = 0;
    while (size - at >= lanes && !has_line_end<encoding>(p + at)) {
        at += lanes;
    }
    for (; at < size; at += width) {
        const auto now = unit<encoding>(p + at);
        if (now == cr || now == lf) {
            break;
        }
    }
    return at;
}

// Calls f.template operator()<encoding>() with the encoding as a constant.
template <class F>
decltype(auto) with_encoding(Encoding encoding, F&& f) {
    switch (encoding) {
        case Encoding::utf16le:
            return f.template operator()<Encoding::utf16le>();
        case Encoding::utf16be:
            return f.template operator()<Encoding::utf16be>();
        case Encoding::utf32le:
            return f.template operator()<Encoding::utf32le>();
        case Encoding::utf32be:
            return f.template operator()<Encoding::utf32be>();
        case Encoding::bytes:
            break;
    }
    return f.template operator()<Encoding::bytes>();
}

// The most bytes of whole units one read takes.
std::uint64_t step_for(const platform::ByteSource& source, std::size_t width) noexcept {
    return std::max<std::uint64_t>(source.window() / width * width, width);
}

}  // namespace

std::string_view text_before_nul(std::string_view text) noexcept {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0,
                             static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()))
               : text;
}

std::size_t find_line_end(std::string_view text, std::size_t from) noexcept {
    return from + line_end<Encoding::bytes>(bytes_of(text) + from, text.size() - from);
}

LineScanner::LineScanner(platform::ByteSource& source) : source_(source) {
    const std::uint64_t size = source.size();
    char head[4] = {};
    const auto head_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    auto copy_head = [&](std::string_view bytes) noexcept {
        std::memcpy(head, bytes.data(), bytes.size());
    };
    if (head_size > 0) {
        source.read(0, head_size, copy_head);
    }
    encoding_ = encoding_of(std::string_view(head, head_size));
    const std::size_t width = unit_width(encoding_);
    // The mark some editors put before UTF-8 text is no part of the first line: a file of that
    // mark alone holds no line, as one of a UTF-16 mark alone does.
    const bool utf8_mark = encoding_ == Encoding::bytes &&
                           std::string_view(head, head_size).starts_with("\xEF\xBB\xBF");
    begin_ = utf8_mark ? 3 : byte_order_mark(encoding_).size();
    end_ = begin_ + (size - begin_) / width * width;
    with_encoding(encoding_, [&]<Encoding encoding>() { count<encoding>(); });
}

template <Encoding encoding>
void LineScanner::count() {
    const std::uint64_t step = step_for(source_, unit_width(encoding));
    // Room for every note beforehand: the count runs where it must not allocate.
    const std::uint64_t units = end_ - begin_;
    notes_.reserve(static_cast<std::size_t>(units / step + units / (blocks_per_note * block) + 2));
    Tally tally;
    for (std::uint64_t at = begin_; at < end_;) {
        const auto length = static_cast<std::size_t>(std::min(step, end_ - at));
        notes_.push_back({at, tally.ends, tally.last == cr});
        Stop stop;
        auto count_window = [&](std::string_view bytes) noexcept {
            auto note = [&](std::size_t offset, std::uint64_t ends, bool after_cr) noexcept {
                notes_.push_back({at + offset, ends, after_cr});
            };
            stop = pass<encoding>(bytes_of(bytes), bytes.size(), tally, no_limit, note);
        };
        source_.read(at, length, count_window);
        if (stop.zero) {
            end_ = at + stop.bytes;
            break;
        }
        at += length;
    }
    // A last line without a line end still counts.
    lines_ = tally.ends + (tally.last != 0 && tally.last != cr && tally.last != lf);
}

std::string LineScanner::line(std::uint64_t index) const {
    return with_encoding(encoding_, [&]<Encoding encoding>() { return line_of<encoding>(index); });
}

template <Encoding encoding>
std::string LineScanner::line_of(std::uint64_t index) const {
    constexpr std::size_t width = unit_width(encoding);
    // The line starts after the index-th line end, and after the LF of a CR LF there: found
    // from the last note with fewer ends before it, up to the next note.
    std::uint64_t start = begin_;
    bool skip_lf = false;
    if (index > 0) {
        const auto next = std::partition_point(
            notes_.begin(), notes_.end(), [&](const Note& n) { return n.ends_before < index; });
        const Note& note = *std::prev(next);
        const std::uint64_t until = next == notes_.end() ? end_ : next->offset;
        Tally tally{note.ends_before, note.after_cr ? cr : char32_t{0}};
        Stop stop;
        auto find = [&](std::string_view bytes) noexcept {
            auto no_notes = [](std::size_t, std::uint64_t, bool) noexcept {};
            stop = pass<encoding>(bytes_of(bytes), bytes.size(), tally, index, no_notes);
        };
        source_.read(note.offset, static_cast<std::size_t>(until - note.offset), find);
        start = note.offset + stop.bytes;
        skip_lf = tally.last == cr;
    }

    // Its units, up to the next CR or LF unit, from as many windows as it spans.
    const std::uint64_t step = step_for(source_, width);
    std::string units;
    for (std::uint64_t at = start; at < end_;) {
        const auto length = static_cast<std::size_t>(std::min(step, end_ - at));
        std::size_t from = 0;
        std::size_t to = 0;
        auto find_end = [&](std::string_view bytes) noexcept {
            const unsigned char* p = bytes_of(bytes);
            from = skip_lf && unit<encoding>(p) == lf ? width : 0;
            to = from + line_end<encoding>(p + from, bytes.size() - from);
        };
        source_.read(at, length, find_end);
        skip_lf = false;
        if (to > from) {
            // In slices, so that a source that lets go of what was read (a mapped file) holds
            // no more than one besides the line.
            constexpr std::size_t slice = std::size_t{16} << 20;
            const std::size_t old = units.size();
            units.resize(old + (to - from));
            for (std::size_t done = 0; done < to - from;) {
                const std::size_t now = std::min(slice, to - from - done);
                auto copy = [&](std::string_view bytes) noexcept {
                    std::memcpy(units.data() + old + done, bytes.data(), bytes.size());
                };
                source_.read(at + from + done, now, copy);
                done += now;
            }
        }
        if (to < length) {
            break;
        }
        at += length;
    }
    return units;
}

}  // namespace freshsig::textfile
