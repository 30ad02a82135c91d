#include "textfile/line_list.h"

#include "platform/errors.h"
#include "platform/platform.h"

namespace freshsig::textfile {

LineList LineList::from_text(std::string_view text) {
    // The end of the text counts as a NUL, so one test ends both.
    const auto byte_at = [text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    static constexpr std::string_view line_ends("\r\n\0", 3);
    LineList list;
    std::size_t pos = 0;
    while (byte_at(pos) != '\0') {
        const std::size_t end = std::min(text.find_first_of(line_ends, pos), text.size());
        list.lines_.emplace_back(text.substr(pos, end - pos));
        pos = end;
        if (byte_at(pos) == '\r') {
            ++pos;
        }
        if (byte_at(pos) == '\n') {
            ++pos;
        }
    }
    return list;
}

std::string LineList::to_text() const {
    std::size_t size = 0;
    for (const auto& line : lines_) {
        size += line.size() + 2;
    }
    std::string text;
    text.reserve(size);
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

void LineList::check_index(std::ptrdiff_t index, std::size_t end) const {
    if (index < 0 || static_cast<std::size_t>(index) >= end) {
        raise_error<EStringListError>("List index out of bounds (" + std::to_string(index) + ")");
    }
}

const std::string& LineList::at(std::ptrdiff_t index) const {
    check_index(index, lines_.size());
    return lines_[static_cast<std::size_t>(index)];
}

void LineList::replace(std::ptrdiff_t index, std::string line) {
    check_index(index, lines_.size());
    lines_[static_cast<std::size_t>(index)] = std::move(line);
}

void LineList::insert(std::ptrdiff_t index, std::string line) {
    check_index(index, lines_.size() + 1);
    lines_.insert(lines_.begin() + index, std::move(line));
}

LineList load_from_file(const std::string& name) {
    return LineList::from_text(platform::read_file(name));
}

void save_to_file(const LineList& lines, const std::string& name) {
    platform::write_file(name, lines.to_text());
}

}  // namespace freshsig::textfile
