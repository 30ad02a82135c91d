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

// The same rule over the 16-bit units of a UTF-16 text, read straight from its bytes: a CR
// unit, and an LF unit that no CR comes before, each end a line, and a 0000 unit ends the text.
struct UnitLines {
    std::size_t ends = 0;   // line ends counted
    std::size_t bytes = 0;  // where the counting stopped: the zero unit, the n-th end, or the end
    bool zero = false;      // stopped at a zero unit
    bool last_cr = false;   // the last unit counted is a CR
};
// Counts the line ends of units (an even number of bytes, in the byte order given), up to the
// first zero unit; after_cr: the unit before them is a CR.
UnitLines count_unit_lines(std::string_view units, bool big_endian, bool after_cr) noexcept;
// Counts only until the n-th line end (n of at least 1), stopping just after it.
UnitLines find_unit_line_end(std::string_view units, bool big_endian, bool after_cr,
                             std::size_t n) noexcept;

}  // namespace freshsig::textfile
