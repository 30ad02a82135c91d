// An ordered list of byte-string lines and the one text-file format by which every file of
// freshsig is read and written.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textfile/utf16.h"

namespace freshsig::textfile {

// The lines read from a file are views into its one content buffer; only lines put in later
// are stored on their own. Move-only, since the views point into what the list owns.
class LineList {
  public:
    LineList() = default;
    LineList(LineList&&) noexcept = default;
    LineList& operator=(LineList&&) noexcept = default;
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;

    // Splits text into lines: CR LF, a lone CR and a lone LF each end a line, a last line
    // needs no line end, and a NUL byte ends the text. Text that starts with a UTF-16 or UTF-32
    // mark is split by the same rule over its units (a zero unit ends it), its lines held as
    // 8-bit text.
    static LineList from_text(std::string text);
    static LineList from_text(std::string_view text) { return from_text(std::string(text)); }
    static LineList from_text(const char* text) { return from_text(std::string(text)); }

    // Every line followed by CR LF, the last one too; in the encoding the text was read in
    // (a UTF-16 or UTF-32 text with its mark first).
    std::string to_text() const;

    // The same as the pieces it is made of, so that it can be written without a copy of the
    // lines: views of them and their line ends, or the encoded text of a UTF-16 or UTF-32 list,
    // which
    // storage then keeps.
    std::vector<std::string_view> to_pieces(std::string& storage) const;

    Encoding encoding() const noexcept { return encoding_; }

    // The text the list was read from, up to its first NUL (as 8-bit text for a Unicode file);
    // its lines are views of it until they are changed.
    std::string_view text() const noexcept;

    // Bytes [begin, end) of that text, all on one line, become with.
    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string with;
    };
    // Applies edits, in order of position and not overlapping, to a list whose lines have not
    // been changed since it was read.
    void apply(const std::vector<Edit>& edits);

    std::size_t count() const noexcept { return lines_.size(); }

    // These raise EStringListError for an index outside 0 .. count - 1 (insert also takes count).
    std::string at(std::ptrdiff_t index) const { return std::string(view(index)); }
    std::string_view view(std::ptrdiff_t index) const;
    void replace(std::ptrdiff_t index, std::string line);
    void insert(std::ptrdiff_t index, std::string line);
    void append(std::string line);

  private:
    void check_index(std::ptrdiff_t index, std::size_t end) const;
    std::string_view keep(std::string line);

    std::unique_ptr<const std::string> text_;  // on the heap, so that moving keeps the views
    std::deque<std::string> added_;            // a deque never moves its elements
    std::vector<std::string_view> lines_;
    Encoding encoding_ = Encoding::bytes;
};

// Raises EStringListError "List index out of bounds (index)".
[[noreturn]] void raise_index_error(std::ptrdiff_t index);

// The lines of the named file (the name used exactly as given).
LineList load_from_file(const std::string& name);

// Creates or replaces the named file with the lines.
void save_to_file(const LineList& lines, const std::string& name);

}  // namespace freshsig::textfile
