/*
 * Cuts a command line into words at unquoted blanks and control characters, dropping the double
 * quotes themselves.
 */
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace freshsig::platform {

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    // The line ends at its first NUL, as a C string would.
    line = line.substr(0, line.find('\0'));
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
    // separate.
    const auto separates = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (at < line.size()) {
        while (at < line.size() && separates(line[at])) {
            ++at;
        }
        if (at == line.size()) {
            break;
        }
        std::string word;
        bool quoted = false;
        for (; at < line.size() && (quoted || !separates(line[at])); ++at) {
            // Quotes may open mid-word: a"b c"d gives ab cd.
            if (line[at] == '"') {
                quoted = !quoted;
            } else {
                word += line[at];
            }
        }
        // A bare "" yields no word.
        if (!word.empty()) {
            words.push_back(std::move(word));
        }
    }
    return words;
}

}  // namespace freshsig::platform
