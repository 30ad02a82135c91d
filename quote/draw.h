// The draw of the chosen quote: a linear congruential generator seeded from the clock.
#pragma once

#include <cstdint>
#include <string>

#include "textfile/line_list.h"

namespace freshsig::quote {

// One step of the generator.
constexpr std::uint32_t next_seed(std::uint32_t seed) noexcept {
    return seed * 134775813u + 1u;  // wraps modulo 2^32
}

// Advances seed and returns an index in 0 .. range - 1 (0 for an empty range).
constexpr std::uint32_t draw_index(std::uint32_t& seed, std::uint32_t range) noexcept {
    seed = next_seed(seed);
    return static_cast<std::uint32_t>((std::uint64_t{range} * seed) >> 32);
}

// The line of quotes drawn for a clock reading (milliseconds since midnight UTC). Raises
// EStringListError for an empty list.
std::string pick_quote(const textfile::LineList& quotes, std::uint32_t clock_ms);

}  // namespace freshsig::quote
