#include "platform/random_letters.h"

namespace freshsig::platform {

void random_letters(std::span<char> into, std::uint64_t (*seed)() noexcept) noexcept {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t state = seed();
    // splitmix64: cheap, and well spread from any start.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (char& letter : into) {
        letter = alphabet[z % 36];
        z /= 36;
    }
}

}  // namespace freshsig::platform
