// What saving a document writes, as one string, and the lines of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textfile/document.h"

namespace freshsig::test {

inline std::string saved_text(const textfile::Document& document) {
    std::string text;
    textfile::Document::Output(document).each([&](platform::Pieces batch) {
        for (const std::string_view piece : batch) {
            text.append(piece);
        }
        return true;
    });
    return text;
}

// The lines of a saved text, each of which ends with CR LF.
inline std::vector<std::string> saved_lines(std::string_view saved) {
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < saved.size();) {
        const std::size_t end = saved.find("\r\n", pos);
        lines.emplace_back(saved.substr(pos, end - pos));
        pos = end == std::string_view::npos ? saved.size() : end + 2;
    }
    return lines;
}

}  // namespace freshsig::test
