#include "quote/draw.h"

#include <algorithm>
#include <limits>

namespace freshsig::quote {

std::string pick_quote(const textfile::LineList& quotes, std::uint32_t clock_ms) {
    std::uint32_t seed = clock_ms;
    // The generator spans 32 bits; lines past that could never be drawn anyway.
    const auto range = static_cast<std::uint32_t>(
        std::min<std::size_t>(quotes.count(), std::numeric_limits<std::uint32_t>::max()));
    return quotes.at(draw_index(seed, range));
}

}  // namespace freshsig::quote
