#include "quote/draw.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "textfile/scan.h"
#include "textfile/utf16.h"

namespace freshsig::quote {

namespace {

// The generator spans 32 bits; lines past that could never be drawn anyway.
std::uint32_t range_for(std::uint64_t count) noexcept {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

struct Scan {
    std::string_view text;
    Clock clock = nullptr;
    std::vector<std::size_t> notes;  // sized before the scan, which must not allocate
    std::size_t count = 0;
    std::uint32_t index = 0;
    std::string_view line;
};

void find_quote(void* context) noexcept {
    Scan& scan = *static_cast<Scan*>(context);
    const textfile::LineCount count = textfile::count_lines(scan.text, scan.notes);
    scan.count = count.lines;
    std::uint32_t seed = scan.clock();
    scan.index = draw_index(seed, range_for(scan.count));
    if (scan.index < scan.count) {
        scan.line = textfile::line_at(count, scan.index);
    }
}

void check_read(bool whole) {
    if (!whole) {
        read_failed();
    }
}

// Runs scan, which must neither throw nor allocate, over mapped bytes (see scan_guarded).
template <class Scan>
void guarded(Scan& scan) {
    check_read(platform::scan_guarded(
        [](void* context) noexcept { (*static_cast<Scan*>(context))(); }, &scan));
}

// A copy of part of a mapped file, which another program may cut short meanwhile.
std::string copy_guarded(std::string_view text) {
    std::string out(text.size(), '\0');
    if (!text.empty()) {
        auto copy = [&]() noexcept { std::memcpy(out.data(), text.data(), text.size()); };
        guarded(copy);
    }
    return out;
}

// The mark some editors put before UTF-8 text is no part of the first quote.
std::string without_utf8_mark(std::string quote, bool first_line) {
    if (first_line && quote.starts_with("\xEF\xBB\xBF")) {
        quote.erase(0, 3);
    }
    return quote;
}

std::string pick_line(std::string_view quotes_text, Clock clock) {
    Scan scan;
    scan.text = quotes_text;
    scan.clock = clock;
    scan.notes.resize(textfile::LineCount::notes_for(quotes_text.size()));
    check_read(platform::scan_guarded(find_quote, &scan));
    if (scan.index >= scan.count) {
        textfile::raise_index_error(scan.index);
    }
    return without_utf8_mark(copy_guarded(scan.line), scan.line.data() == quotes_text.data());
}

bool ends_line(char c) noexcept {
    return c == '\r' || c == '\n';
}

// One window of a file read a window at a time, ending never between the CR and the LF of a
// CR LF, so that each line end is counted in the window that holds its last byte.
struct Window {
    std::uint64_t start = 0;
    std::size_t viewed = 0;         // the bytes counted
    std::size_t size = 0;           // and one more, the LF of a CR LF whose CR ends the view
    std::uint64_t ends_before = 0;  // line ends in the windows before it
    std::uint64_t ends = 0;
};

std::string_view window_at(platform::FileView& file, std::uint64_t start, std::size_t size) {
    const std::string_view view = file.view(start, size);
    if (view.size() < size) {
        read_failed();  // the file got shorter meanwhile
    }
    return view;
}

// The draw from a file too large for one view: the windows are counted one after the other,
// then the clock is read, then the window that holds the drawn line's start is counted again to
// find it, and the line is copied out, from as many windows as it spans.
std::string pick_windowed(platform::FileView& file, Clock clock) {
    const std::uint64_t window = file.window();
    std::vector<Window> windows;
    std::uint64_t ends = 0;
    std::uint64_t text_end = file.size();  // up to the first NUL
    char last = '\n';                      // the byte before text_end, a line end when none
    for (std::uint64_t start = 0; start < text_end;) {
        const std::string_view view = window_at(
            file, start,
            static_cast<std::size_t>(std::min<std::uint64_t>(file.size() - start, window)));
        std::size_t size = view.size();
        std::uint64_t window_ends = 0;
        std::size_t before_nul = 0;
        bool split_pair = false;
        auto count = [&]() noexcept {
            const textfile::LineCount counted = textfile::count_lines(view, {});
            before_nul = counted.text.size();
            const bool open = before_nul > 0 && !ends_line(counted.text.back());
            window_ends = counted.lines - open;
            split_pair = before_nul == size && size > 0 && view.back() == '\r';
            if (before_nul > 0) {
                last = counted.text.back();
            }
        };
        guarded(count);
        if (split_pair && start + size < file.size()) {
            // The CR at the window's end was counted as a line end; when its LF follows, that
            // LF joins this window, so that the pair is one end and the next line starts after.
            const std::string_view next = window_at(file, start + size, 1);
            char after = 0;
            auto peek = [&]() noexcept { after = next[0]; };
            guarded(peek);
            if (after == '\n') {
                ++size;
                last = '\n';
            }
        }
        windows.push_back({start, view.size(), size, ends, window_ends});
        ends += window_ends;
        if (before_nul < view.size()) {
            text_end = start + before_nul;
            break;
        }
        start += size;
    }
    const std::uint64_t lines = ends + !ends_line(last);
    std::uint32_t seed = clock();
    const std::uint32_t index = draw_index(seed, range_for(lines));
    if (index >= lines) {
        textfile::raise_index_error(index);
    }

    // Where the line starts: after the index-th line end.
    std::uint64_t line_start = 0;
    if (index > 0) {
        const auto holder = std::find_if(windows.begin(), windows.end(), [&](const Window& w) {
            return w.ends_before + w.ends >= index;
        });
        const std::string_view view = window_at(file, holder->start, holder->viewed);
        std::vector<std::size_t> notes(textfile::LineCount::notes_for(view.size()));
        std::size_t offset = 0;
        auto find = [&]() noexcept {
            const textfile::LineCount counted = textfile::count_lines(view, notes);
            const std::string_view line =
                textfile::line_at(counted, static_cast<std::size_t>(index - holder->ends_before));
            offset = static_cast<std::size_t>(line.data() - view.data());
        };
        guarded(find);
        // A line end at the very end of the view: the line starts after the window.
        line_start = holder->start + (offset == view.size() ? holder->size : offset);
    }

    std::string quote;
    for (std::uint64_t at = line_start; at < text_end;) {
        const std::string_view view = window_at(
            file, at, static_cast<std::size_t>(std::min<std::uint64_t>(text_end - at, window)));
        std::size_t end = 0;
        auto find = [&]() noexcept { end = textfile::find_line_end(view, 0); };
        guarded(find);
        quote += copy_guarded(view.substr(0, end));
        if (end < view.size()) {
            break;
        }
        at += view.size();
    }
    return without_utf8_mark(std::move(quote), line_start == 0);
}

char16_t unit_at(std::string_view bytes, std::size_t at, textfile::Encoding encoding) noexcept {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(encoding == textfile::Encoding::utf16le ? first | second << 8
                                                                         : first << 8 | second);
}

// A window of a UTF-16 text: where it starts, the line ends before it, and whether the unit
// before it is a CR (whose LF, if the window starts with one, ends no second line).
struct UnitWindow {
    std::uint64_t start = 0;
    std::uint64_t ends_before = 0;
    bool after_cr = false;
};

// The draw from a UTF-16 text, read a window at a time by view_at(offset, length): its line ends
// (a CR unit, an LF unit, a CR LF pair once) are counted up to its first 0000 unit, then the
// clock is read, and only the drawn line's units are decoded. These are the lines the decoded
// text would have, since its UTF-8 holds CR, LF and NUL only where the units do; so the file is
// never held whole, decoded or not.
template <class ViewAt>
std::string pick_utf16(textfile::Encoding encoding, std::uint64_t size, std::uint64_t window,
                       ViewAt view_at, Clock clock) {
    const std::uint64_t end = size & ~std::uint64_t{1};  // a last odd byte is no unit
    const std::uint64_t step = std::max<std::uint64_t>(2, window & ~std::uint64_t{1});
    const bool big_endian = encoding == textfile::Encoding::utf16be;
    std::vector<UnitWindow> windows;
    std::uint64_t ends = 0;
    std::uint64_t text_end = end;
    bool after_cr = false;
    char16_t last = u'\n';  // a line end where there is no text
    for (std::uint64_t start = 2; start < text_end; start += step) {
        const auto length = static_cast<std::size_t>(std::min(step, end - start));
        const std::string_view view = view_at(start, length);
        windows.push_back({start, ends, after_cr});
        textfile::UnitLines counted;
        auto count = [&]() noexcept {
            counted = textfile::count_unit_lines(view, big_endian, after_cr);
            if (counted.bytes > 0) {
                last = unit_at(view, counted.bytes - 2, encoding);
            }
        };
        guarded(count);
        ends += counted.ends;
        after_cr = counted.last_cr;
        if (counted.zero) {
            text_end = start + counted.bytes;
        }
    }
    const std::uint64_t lines = ends + (last != u'\r' && last != u'\n');
    std::uint32_t seed = clock();
    const std::uint32_t index = draw_index(seed, range_for(lines));
    if (index >= lines) {
        textfile::raise_index_error(index);
    }

    // Where the line starts: after the index-th line end, and after the LF of a CR LF there.
    std::uint64_t line_start = 2;
    bool skip_lf = false;
    if (index > 0) {
        const auto holder = std::prev(
            std::partition_point(windows.begin(), windows.end(),
                                 [&](const UnitWindow& w) { return w.ends_before < index; }));
        const auto length = static_cast<std::size_t>(std::min(step, text_end - holder->start));
        const std::string_view view = view_at(holder->start, length);
        auto find = [&]() noexcept {
            const textfile::UnitLines found =
                textfile::find_unit_line_end(view, big_endian, holder->after_cr,
                                             static_cast<std::size_t>(index - holder->ends_before));
            line_start = holder->start + found.bytes;
            skip_lf = found.last_cr;
        };
        guarded(find);
    }

    std::string units = "\xFF\xFE";  // decode_utf16 starts after a mark
    for (std::uint64_t at = line_start; at < text_end;) {
        const auto length = static_cast<std::size_t>(std::min(step, text_end - at));
        const std::string_view view = view_at(at, length);
        std::size_t from = 0;
        std::size_t to = 0;
        auto find = [&]() noexcept {
            if (skip_lf && unit_at(view, 0, encoding) == u'\n') {
                from = 2;
            }
            for (to = from; to < length; to += 2) {
                const char16_t unit = unit_at(view, to, encoding);
                if (unit == u'\r' || unit == u'\n') {
                    return;
                }
            }
        };
        guarded(find);
        skip_lf = false;
        units += copy_guarded(view.substr(from, to - from));
        if (to < length) {
            break;
        }
        at += length;
    }
    return textfile::decode_utf16(units, encoding, textfile::LoneSurrogates::replace);
}

}  // namespace

std::string pick_quote(const textfile::LineList& quotes, std::uint32_t clock_ms) {
    std::uint32_t seed = clock_ms;
    return quotes.at(draw_index(seed, range_for(quotes.count())));
}

std::string pick_quote(std::string_view quotes_text, Clock clock) {
    const std::string head = copy_guarded(quotes_text.substr(0, 4));
    const textfile::Encoding encoding = textfile::encoding_of(head);
    if (encoding == textfile::Encoding::bytes) {
        // A file of a UTF-8 mark alone holds no line, as one of a UTF-16 mark alone.
        const bool mark_only =
            head.starts_with("\xEF\xBB\xBF") && (head.size() == 3 || head[3] == '\0');
        return pick_line(mark_only ? std::string_view() : quotes_text, clock);
    }
    if (textfile::is_utf32(encoding)) {
        // Rare enough to be decoded whole; the quote is then plain UTF-8.
        const std::string decoded = textfile::decode_units(copy_guarded(quotes_text), encoding,
                                                           textfile::LoneSurrogates::replace);
        return pick_line(decoded, clock);
    }
    return pick_utf16(
        encoding, quotes_text.size(), quotes_text.size(),
        [&](std::uint64_t at, std::size_t length) {
            return quotes_text.substr(static_cast<std::size_t>(at), length);
        },
        clock);
}

std::string pick_quote(platform::FileView& file, Clock clock) {
    if (file.size() <= file.window()) {
        return pick_quote(file.view(0, static_cast<std::size_t>(file.size())), clock);
    }
    const textfile::Encoding encoding = textfile::encoding_of(copy_guarded(file.view(0, 4)));
    if (textfile::is_utf32(encoding)) {
        std::string whole;
        for (std::uint64_t at = 0; at < file.size(); at += file.window()) {
            const auto length = static_cast<std::size_t>(std::min(file.window(), file.size() - at));
            whole += copy_guarded(window_at(file, at, length));
        }
        return pick_quote(whole, clock);
    }
    if (encoding != textfile::Encoding::bytes) {
        return pick_utf16(
            encoding, file.size(), file.window(),
            [&](std::uint64_t at, std::size_t length) { return window_at(file, at, length); },
            clock);
    }
    return pick_windowed(file, clock);
}

}  // namespace freshsig::quote
