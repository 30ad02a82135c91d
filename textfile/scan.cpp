#include "textfile/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace freshsig::textfile {
namespace {

// Blocks of lanes × rounds bytes are scanned with byte-wide counters, a form compilers turn
// into vector code; rounds stays below 256 so that no counter can wrap.
constexpr std::size_t lanes = 32;
constexpr std::size_t rounds = 255;
constexpr std::size_t block = lanes * rounds;
// Notes are taken at block starts, so a stretch must be made of whole blocks.
static_assert(LineCount::stretch % block == 0);

// A line end is counted at its last byte: an LF, or a CR that no LF follows.
constexpr bool ends_line(unsigned char c, unsigned char next) noexcept {
    return c == '\n' || (c == '\r' && next != '\n');
}

struct BlockCount {
    std::size_t ends;
    bool nul;  // or, in UTF-16, a zero unit
};

// Line ends in the n rounds of lanes at p, and whether they hold a NUL; p[n × lanes] must be
// readable.
template <std::size_t n = rounds>
BlockCount count_block(const unsigned char* p) noexcept {
    static_assert(n <= rounds);
    unsigned char counts[lanes] = {};
    unsigned char nuls[lanes] = {};
    for (std::size_t round = 0; round < n; ++round, p += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const unsigned char c = p[lane];
            const unsigned char next = p[lane + 1];
            counts[lane] +=
                static_cast<unsigned char>((c == '\n') | ((c == '\r') & (next != '\n')));
            nuls[lane] |= static_cast<unsigned char>(c == 0);
        }
    }
    BlockCount count{0, false};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        count.ends += counts[lane];
        count.nul |= nuls[lane] != 0;
    }
    return count;
}

bool has_line_end(const unsigned char* p) noexcept {
    unsigned char found = 0;
    for (std::size_t i = 0; i < lanes; ++i) {
        found |= static_cast<unsigned char>((p[i] == '\n') | (p[i] == '\r'));
    }
    return found != 0;
}

const unsigned char* bytes(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// 16-bit units, compared as they lie in memory: the constants are swapped for the other order.
struct UnitCodes {
    std::uint16_t cr;
    std::uint16_t lf;
};

constexpr UnitCodes codes_for(bool big_endian) noexcept {
    const auto lay = [big_endian](std::uint16_t unit) {
        const unsigned char first =
            big_endian ? static_cast<unsigned char>(unit >> 8) : static_cast<unsigned char>(unit);
        const unsigned char second =
            big_endian ? static_cast<unsigned char>(unit) : static_cast<unsigned char>(unit >> 8);
        // As a load of those two bytes gives it on a little-endian machine.
        return static_cast<std::uint16_t>(first | second << 8);
    };
    return {lay(u'\r'), lay(u'\n')};
}

std::uint16_t unit_at(const unsigned char* p, std::size_t k) noexcept {
    std::uint16_t unit;
    std::memcpy(&unit, p + 2 * k, 2);
    return unit;
}

// Line ends among n rounds of lanes of units from unit k (k of at least 1: each is compared
// with the one before), and whether they hold a zero unit.
template <std::size_t n = rounds>
BlockCount count_unit_block(const unsigned char* p, std::size_t k, UnitCodes codes) noexcept {
    static_assert(n <= rounds);
    constexpr std::size_t unit_lanes = lanes / 2;
    unsigned char counts[unit_lanes] = {};
    unsigned char zeros[unit_lanes] = {};
    for (std::size_t round = 0; round < n; ++round, k += unit_lanes) {
        for (std::size_t lane = 0; lane < unit_lanes; ++lane) {
            const std::uint16_t unit = unit_at(p, k + lane);
            const std::uint16_t before = unit_at(p, k + lane - 1);
            counts[lane] += static_cast<unsigned char>((unit == codes.cr) |
                                                       ((unit == codes.lf) & (before != codes.cr)));
            zeros[lane] |= static_cast<unsigned char>(unit == 0);
        }
    }
    BlockCount count{0, false};
    for (std::size_t lane = 0; lane < unit_lanes; ++lane) {
        count.ends += counts[lane];
        count.nul |= zeros[lane] != 0;
    }
    return count;
}

UnitLines scan_units(std::string_view bytes_of_units, bool big_endian, bool after_cr,
                     std::size_t most) noexcept {
    const UnitCodes codes = codes_for(big_endian);
    const unsigned char* p = bytes(bytes_of_units);
    const std::size_t units = bytes_of_units.size() / 2;
    constexpr std::size_t unit_block = lanes / 2 * rounds;
    UnitLines found;
    std::size_t k = 0;
    bool cr_before = after_cr;
    // The first unit alone, as its predecessor is not in memory; then whole blocks while they
    // hold no zero unit and fewer ends than are wanted; then unit by unit.
    if (units > 0 && unit_at(p, 0) != 0 && most > 0) {
        const std::uint16_t unit = unit_at(p, 0);
        found.ends += unit == codes.cr || (unit == codes.lf && !cr_before);
        cr_before = unit == codes.cr;
        k = 1;
        while (units - k > unit_block && found.ends < most) {
            const BlockCount count = count_unit_block(p, k, codes);
            if (count.nul || found.ends + count.ends >= most) {
                break;
            }
            found.ends += count.ends;
            k += unit_block;
        }
        cr_before = unit_at(p, k - 1) == codes.cr;
    }
    for (; k < units && found.ends < most; ++k) {
        const std::uint16_t unit = unit_at(p, k);
        if (unit == 0) {
            found.zero = true;
            break;
        }
        found.ends += unit == codes.cr || (unit == codes.lf && !cr_before);
        cr_before = unit == codes.cr;
    }
    found.bytes = 2 * k;
    found.last_cr = cr_before;
    return found;
}

}  // namespace

UnitLines count_unit_lines(std::string_view units, bool big_endian, bool after_cr) noexcept {
    return scan_units(units, big_endian, after_cr, static_cast<std::size_t>(-1));
}

UnitLines find_unit_line_end(std::string_view units, bool big_endian, bool after_cr,
                             std::size_t n) noexcept {
    return scan_units(units, big_endian, after_cr, n);
}

std::string_view text_before_nul(std::string_view text) noexcept {
    const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    return nul ? text.substr(0,
                             static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()))
               : text;
}

std::size_t find_line_end(std::string_view text, std::size_t from) noexcept {
    const unsigned char* p = bytes(text);
    std::size_t i = from;
    while (text.size() - i >= lanes && !has_line_end(p + i)) {
        i += lanes;
    }
    while (i < text.size() && p[i] != '\n' && p[i] != '\r') {
        ++i;
    }
    return i;
}

std::size_t skip_line_end(std::string_view text, std::size_t end) noexcept {
    if (end < text.size() && text[end] == '\r') {
        ++end;
    }
    if (end < text.size() && text[end] == '\n') {
        ++end;
    }
    return end;
}

LineCount count_lines(std::string_view text, std::span<std::size_t> notes) noexcept {
    const unsigned char* p = bytes(text);
    std::size_t ends = 0;
    std::size_t i = 0;
    std::size_t next_note = 0;
    // Whole blocks first, as long as they hold no NUL.
    for (; text.size() - i > block; i += block) {
        for (; next_note < notes.size() && next_note * LineCount::stretch < i + block;
             ++next_note) {
            notes[next_note] = ends;
        }
        const BlockCount count = count_block(p + i);
        if (count.nul) {
            break;
        }
        ends += count.ends;
    }
    // What is left is shorter than a block or holds the NUL, so no later note can fall in it:
    // single rounds of lanes, then the last bytes one by one.
    for (; next_note < notes.size() && next_note * LineCount::stretch <= i; ++next_note) {
        notes[next_note] = ends;
    }
    while (text.size() - i > lanes) {
        const BlockCount count = count_block<1>(p + i);
        if (count.nul) {
            break;
        }
        ends += count.ends;
        i += lanes;
    }
    for (; i < text.size() && p[i] != 0; ++i) {
        ends += ends_line(p[i], i + 1 < text.size() ? p[i + 1] : 0);
    }
    for (; next_note < notes.size(); ++next_note) {
        notes[next_note] = ends;
    }
    LineCount count;
    count.text = text.substr(0, i);
    // A last line without a line end still counts.
    const bool open_last = i > 0 && p[i - 1] != '\n' && p[i - 1] != '\r';
    count.lines = ends + open_last;
    count.ends_before = notes;
    return count;
}

std::size_t count_lines(std::string_view text) noexcept {
    return count_lines(text, {}).lines;
}

std::string_view line_at(const LineCount& count, std::size_t index) noexcept {
    const std::string_view text = count.text;
    const unsigned char* p = bytes(text);
    std::size_t at = 0;
    // Skipping goes by the notes, then by block counts, but always leaves at least one line
    // end to pass, which then leads to the start of the line. A stretch or block may stop
    // between the CR and the LF of a CR LF: that LF is then the next end to pass.
    if (index > 0 && !count.ends_before.empty()) {
        const auto notes = count.ends_before;
        const auto after = std::lower_bound(notes.begin(), notes.end(), index);
        const auto note = static_cast<std::size_t>(after - notes.begin()) - 1;
        at = std::min(note * LineCount::stretch, text.size());
        index -= notes[note];
    }
    while (text.size() - at > block) {
        const std::size_t ends = count_block(p + at).ends;
        if (ends >= index) {
            break;
        }
        index -= ends;
        at += block;
    }
    for (; index > 0 && at < text.size(); --index) {
        if (p[at] == '\n') {
            ++at;
            continue;
        }
        at = skip_line_end(text, find_line_end(text, at));
    }
    return text.substr(at, find_line_end(text, at) - at);
}

}  // namespace freshsig::textfile
