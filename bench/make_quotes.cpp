// Writes a deterministic quotes file for timing runs: lines of 3 to 25 words, CR LF, until the
// file reaches the given size.   make_quotes SIZE_IN_MIB OUTPUT [line]
// With "line", writes a basic plain-text variant instead: one line of that size, then the marker.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* words[] = {
    "the",   "quick", "brown", "fox",    "jumps",  "over",   "lazy",   "dog",  "a",
    "man",   "plan",  "canal", "wisdom", "begins", "with",   "wonder", "time", "is",
    "money", "never", "put",   "off",    "until",  "to",     "morrow", "what", "you",
    "can",   "do",    "today", "simple", "things", "should", "be",     "done", "well",
    "and",   "every", "road",  "leads",  "home",   "light",  "of",     "day",  "bright",
};
constexpr std::size_t word_count = sizeof words / sizeof words[0];

std::uint64_t state = 0x2545F4914F6CDD1Du;
std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state >> 32);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: make_quotes SIZE_IN_MIB OUTPUT [line]\n", stderr);
        return 2;
    }
    const std::uint64_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const bool one_line = argc > 3 && std::string(argv[3]) == "line";
    std::string chunk;
    std::uint64_t written = 0;
    while (written < size) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            const unsigned n = one_line ? 16 : 3 + next() % 23;
            for (unsigned i = 0; i < n; ++i) {
                chunk += words[next() % word_count];
                chunk += i + 1 < n ? " " : "";
            }
            chunk += one_line ? " " : ".\r\n";
        }
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - written));
        std::fwrite(chunk.data(), 1, take, out);
        written += take;
    }
    if (one_line) {
        std::fputs("\r\n<!-- QUOTE HERE -->\r\n", out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
