// The reading rule of freshsig's text files: CR LF, a lone CR and a lone LF each end a line, a
// last line needs no line end, and a NUL byte ends the text. Over 8-bit text in memory, and
// over a file read a window at a time (the quotes file), without building the lines, so that a
// file of any size costs one pass and no copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "textfile/encoding.h"

namespace freshsig::textfile {

// The text up to, not including, its first NUL byte.
std::string_view text_before_nul(std::string_view text) noexcept;

// Where the line starting at from ends: the position of the first CR or LF at or after it, or
// the size of text. text must hold no NUL.
std::size_t find_line_end(std::string_view text, std::size_t from) noexcept;

// The lines of a file's units: its bytes (after a UTF-8 mark), or the UTF-16 or UTF-32 units
// after its mark. A CR unit, and an LF unit that no CR comes before, each end a line; a last
// line needs no line end; a zero unit (in an 8-bit file a NUL byte) ends the text, and the
// bytes of a last unit cut short are no part of it.
class LineScanner {
  public:
    // Counts the lines in one pass over the source, which must outlive the scanner. Raises
    // what the source's reads raise.
    explicit LineScanner(platform::ByteSource& source);

    Encoding encoding() const noexcept { return encoding_; }
    std::uint64_t lines() const noexcept { return lines_; }

    // The units of the line at index (below lines()) as the file holds them, without its line
    // end: read again from the source, from the nearest place the count noted.
    std::string line(std::uint64_t index) const;

  private:
    // Where a later pass may start: the line ends before that place, and whether the unit
    // just before it is a CR (then an LF there ends no line).
    struct Note {
        std::uint64_t offset = 0;
        std::uint64_t ends_before = 0;
        bool after_cr = false;
    };

    template <Encoding encoding>
    void count();
    template <Encoding encoding>
    std::string line_of(std::uint64_t index) const;

    platform::ByteSource& source_;
    Encoding encoding_ = Encoding::bytes;
    std::uint64_t begin_ = 0;  // the first unit, after the mark
    std::uint64_t end_ = 0;    // the zero unit that ends the text, or the end of the units
    std::uint64_t lines_ = 0;
    // In order, one at the start of every window read and about every half MiB within one.
    std::vector<Note> notes_;
};

}  // namespace freshsig::textfile
