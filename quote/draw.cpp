#include "quote/draw.h"

#include <algorithm>
#include <limits>
#include <string>

#include "textfile/encoding.h"
#include "textfile/scan.h"

namespace freshsig::quote {
namespace {

// Records its caller as the raise site, as the platform's helpers do.
[[noreturn, gnu::noinline]] void index_out_of_bounds(std::uint32_t index) {
    raise_at<EStringListError>(__builtin_return_address(0),
                               "List index out of bounds (" + std::to_string(index) + ")");
}

// The generator spans 32 bits; lines past that could never be drawn anyway.
std::uint32_t range_for(std::uint64_t count) noexcept {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The drawn line as the quote: 8-bit lines as they are (the scanner leaves out a UTF-8 mark),
// Unicode ones as UTF-8. A UTF-32 file's first U+FEFF after its mark is no part of the first
// quote either (a UTF-16 file's units are taken as they come, as they always were).
std::string as_quote(std::string line, textfile::Encoding encoding, bool first_line) {
    if (encoding == textfile::Encoding::bytes) {
        return line;
    }
    line = textfile::decode_units(line, encoding, textfile::LoneSurrogates::replace);
    const bool utf32 = textfile::unit_width(encoding) == 4;
    if (first_line && utf32 && line.starts_with("\xEF\xBB\xBF")) {
        line.erase(0, 3);
    }
    return line;
}

}  // namespace

std::string pick_quote(platform::ByteSource& quotes, Clock clock) {
    const textfile::LineScanner lines(quotes);
    const std::uint64_t count = lines.lines();
    std::uint32_t seed = clock();
    const std::uint32_t index = draw_index(seed, range_for(count));
    if (index >= count) {
        index_out_of_bounds(index);
    }
    return as_quote(lines.line(index), lines.encoding(), index == 0);
}

}  // namespace freshsig::quote
