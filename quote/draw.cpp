#include "quote/draw.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "textfile/encoding.h"
#include "textfile/scan.h"

namespace freshsig::quote {
namespace {

// The generator spans 32 bits; lines past that could never be drawn anyway.
std::uint32_t range_for(std::uint64_t count) noexcept {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The drawn line as the quote: 8-bit lines as they are, Unicode ones as UTF-8. The mark some
// editors put before UTF-8 text is no part of the first quote (a UTF-16 file's units are
// taken as they come, as they always were).
std::string as_quote(std::string line, textfile::Encoding encoding, bool first_line) {
    if (encoding != textfile::Encoding::bytes) {
        line = textfile::decode_units(line, encoding, textfile::LoneSurrogates::replace);
    }
    const bool utf16 = textfile::unit_width(encoding) == 2;
    if (first_line && !utf16 && line.starts_with("\xEF\xBB\xBF")) {
        line.erase(0, 3);
    }
    return line;
}

// A UTF-8 mark with nothing after it (the end, or a NUL) leaves a file of no line, as a UTF-16
// mark alone does; a mark and a line end still hold one empty line.
bool is_utf8_mark_alone(platform::ByteSource& quotes) {
    if (quotes.size() < 3) {
        return false;
    }
    char head[4] = {};
    std::size_t head_size = 0;
    auto copy_head = [&](std::string_view bytes) noexcept {
        head_size = bytes.size();
        std::memcpy(head, bytes.data(), head_size);
    };
    quotes.read(0, static_cast<std::size_t>(std::min<std::uint64_t>(quotes.size(), 4)), copy_head);
    const std::string_view start(head, head_size);
    return start.starts_with("\xEF\xBB\xBF") && (head_size == 3 || head[3] == '\0');
}

}  // namespace

std::string pick_quote(platform::ByteSource& quotes, Clock clock) {
    const textfile::LineScanner lines(quotes);
    const std::uint64_t count = is_utf8_mark_alone(quotes) ? 0 : lines.lines();
    std::uint32_t seed = clock();
    const std::uint32_t index = draw_index(seed, range_for(count));
    if (index >= count) {
        index_out_of_bounds(index);
    }
    return as_quote(lines.line(index), lines.encoding(), index == 0);
}

}  // namespace freshsig::quote
