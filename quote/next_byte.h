// Finding the next of a few bytes in a long text: each byte's next place is found with a
// vectorised search and kept until it is passed, so the text is read once for each byte
// however often the question is asked.
#pragma once

#include <algorithm>
#include <string_view>

namespace freshsig::quote {

class NextByte {
  public:
    explicit NextByte(char byte) noexcept : byte_(byte) {}

    // The first place of the byte at or after pos, or npos.
    // A question from before the last search's start searches again.
    std::size_t at_or_after(std::string_view text, std::size_t pos) noexcept {
        if (!searched_ || found_ < pos || pos < from_) {
            found_ = find(text, pos);
            from_ = pos;
            searched_ = true;
        }
        return found_;
    }

  private:
    // A few bytes by hand first: in markup the next one is often near, where setting up a
    // vectorised search costs more than it saves.
    std::size_t find(std::string_view text, std::size_t pos) const noexcept {
        const std::size_t near = std::min(text.size(), pos + 16);
        for (std::size_t at = pos; at < near; ++at) {
            if (text[at] == byte_) {
                return at;
            }
        }
        return near < text.size() ? text.find(byte_, near) : std::string_view::npos;
    }

    char byte_;
    bool searched_ = false;
    std::size_t found_ = std::string_view::npos;
    std::size_t from_ = 0;
};

// The first place at or after pos of any of the bytes, or npos.
template <typename... Next>
std::size_t first_of(std::string_view text, std::size_t pos, Next&... next) noexcept {
    return std::min({next.at_or_after(text, pos)...});
}

}  // namespace freshsig::quote
