// The reading rule of freshsig's text files, over bytes in memory: CR LF, a lone CR and a lone
// LF each end a line, a last line needs no line end, and a NUL byte ends the text. These scan
// without building the lines, so that a file of any size costs one pass and no copies.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace freshsig::textfile {

// The text up to, not including, its first NUL byte.
std::string_view text_before_nul(std::string_view text) noexcept;

// Where the line starting at from ends: the position of the first CR or LF at or after it, or
// the size of text. text must hold no NUL.
std::size_t find_line_end(std::string_view text, std::size_t from) noexcept;

// The position after the line end at end (CR LF counts as one), in text holding no NUL.
std::size_t skip_line_end(std::string_view text, std::size_t end) noexcept;

// A count of lines that also notes how many line ends lie before each stretch of the text, so
// that a line is found again without counting from the start.
struct LineCount {
    // A whole number of the blocks the counting goes by (32 × 255 bytes), about half a MiB.
    static constexpr std::size_t stretch = 64 * 32 * 255;
    // How many notes a text of size bytes needs.
    static constexpr std::size_t notes_for(std::size_t size) noexcept { return size / stretch + 1; }

    std::string_view text;  // the text up to its first NUL
    std::size_t lines = 0;
    std::span<std::size_t> ends_before;  // note k: line ends before byte k × stretch
};

// Counts the lines of text in one pass, filling notes (notes_for(text.size()) entries, or
// none) on the way.
LineCount count_lines(std::string_view text, std::span<std::size_t> notes) noexcept;
std::size_t count_lines(std::string_view text) noexcept;

// The line at index, which must be below the count.
std::string_view line_at(const LineCount& count, std::size_t index) noexcept;

}  // namespace freshsig::textfile
