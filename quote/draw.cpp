#include "quote/draw.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "textfile/scan.h"
#include "textfile/utf16.h"

namespace freshsig::quote {

namespace {

// The generator spans 32 bits; lines past that could never be drawn anyway.
std::uint32_t range_for(std::size_t count) noexcept {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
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
        raise_error<EReadError>("Stream read error");
    }
}

struct Copy {
    std::string_view from;
    char* to = nullptr;
};

void copy_bytes(void* context) noexcept {
    const Copy& copy = *static_cast<const Copy*>(context);
    std::memcpy(copy.to, copy.from.data(), copy.from.size());
}

// A copy of part of a mapped file, which another program may cut short meanwhile.
std::string copy_guarded(std::string_view text) {
    std::string out(text.size(), '\0');
    Copy copy{text, out.data()};
    check_read(platform::scan_guarded(copy_bytes, &copy));
    return out;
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
    return copy_guarded(scan.line);
}

}  // namespace

std::string pick_quote(const textfile::LineList& quotes, std::uint32_t clock_ms) {
    std::uint32_t seed = clock_ms;
    return quotes.at(draw_index(seed, range_for(quotes.count())));
}

std::string pick_quote(std::string_view quotes_text, Clock clock) {
    const textfile::Encoding encoding =
        textfile::encoding_of(copy_guarded(quotes_text.substr(0, 2)));
    if (encoding == textfile::Encoding::bytes) {
        return pick_line(quotes_text, clock);
    }
    // A UTF-16 file is decoded whole first; its quote is then plain UTF-8.
    const std::string decoded = textfile::decode_utf16(copy_guarded(quotes_text), encoding,
                                                       textfile::LoneSurrogates::replace);
    return pick_line(decoded, clock);
}

}  // namespace freshsig::quote
