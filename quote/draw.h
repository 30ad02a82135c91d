// The draw of the chosen quote: a linear congruential generator seeded from the clock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"

namespace freshsig::quote {

// The draw's failure: an index outside the quotes file's lines (a file without lines).
class EStringListError final : public Error {
  public:
    using Error::Error;
    const char* class_name() const noexcept override { return "EStringListError"; }
};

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

// The line of a quotes file drawn for the clock: its lines are counted, then the clock is
// read, then only the drawn line is taken out. A Unicode quotes file's line is decoded to
// UTF-8 (U+FFFD for an unpaired surrogate). Raises EStringListError when there are no lines,
// and what the file's reads raise.
std::string pick_quote(platform::ByteSource& quotes, Clock clock);

}  // namespace freshsig::quote
