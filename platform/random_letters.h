// The letters that make temporary names unlike each other, on every system.
#pragma once

#include <cstdint>
#include <span>

namespace freshsig::platform {

// Fills into with letters a-z and 0-9, drawn from the run's one generator, started at its first
// use from what seed gives (the clock and the process, so that runs at once draw apart). An
// exclusive create makes a clash harmless anyway.
void random_letters(std::span<char> into, std::uint64_t (*seed)() noexcept) noexcept;

}  // namespace freshsig::platform
