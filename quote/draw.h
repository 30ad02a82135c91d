// The draw of the chosen quote: a linear congruential generator seeded from the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textfile/document.h"

namespace freshsig::quote {

// Milliseconds since midnight UTC; the draw's seed.
using Clock = std::uint32_t (*)();

// One step of the generator.
constexpr std::uint32_t next_seed(std::uint32_t seed) noexcept {
    return seed * 134775813u + 1u;  // wraps modulo 2^32
}

// Advances seed and returns an index in 0 .. range - 1 (0 for an empty range).
constexpr std::uint32_t draw_index(std::uint32_t& seed, std::uint32_t range) noexcept {
    seed = next_seed(seed);
    return static_cast<std::uint32_t>((std::uint64_t{range} * seed) >> 32);
}

// The line of a quotes file drawn for the clock, straight from its text without building its
// lines: the lines are counted, then the clock is read, then the drawn line is copied out. In a
// UTF-16 file (by its mark) the units are counted, and only the drawn line is decoded, to UTF-8
// (U+FFFD for an unpaired surrogate). Raises EStringListError when there are no lines and
// EReadError when a mapped file is cut short.
std::string pick_quote(std::string_view quotes_text, Clock clock);

// The same draw from a file read through views: in one view where the file fits one, else a
// window at a time, holding one window and the drawn line at most.
std::string pick_quote(platform::FileView& file, Clock clock);

}  // namespace freshsig::quote
