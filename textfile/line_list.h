// An ordered list of byte-string lines and the one text-file format by which every file of
// freshsig is read and written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "textfile/utf16.h"

namespace freshsig::textfile {

// A list read from a file is its text and the edits made to it, so that a file of any number of
// lines costs about its own size: the lines themselves are found only when one is asked for by
// index. Move-only, since views point into what the list owns.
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

    // The same, made a batch at a time as it is written: runs of the text that need no change
    // as views of it, and what changes (line ends, edits, Unicode units) in a buffer of fixed
    // size, so that the whole never has to be in memory. Valid while the list is unchanged.
    class Output;

    Encoding encoding() const noexcept { return encoding_; }

    // The text the list was read from, up to its first NUL (as 8-bit text for a Unicode file).
    std::string_view text() const noexcept;
    // All that was read, past any NUL.
    std::string_view content() const noexcept;

    // Byte ranges [begin, end) of the content that are data, not text (RTF's \bin): a NUL in
    // them does not end the text, and their CRs and LFs are kept as they are, not made line
    // ends. Sorted, not overlapping; given before any edit. Those past the text's end go.
    using Range = std::pair<std::size_t, std::size_t>;
    void keep_as_data(std::vector<Range> ranges);

    // Bytes [begin, end) of that text, all on one line, become with.
    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string with;
    };
    // Applies edits, in any order, to a list that has not been changed line by line (replace,
    // insert) since it was read; edits of several calls all count. An edit reaching past its
    // line's end stops there; one overlapping an earlier one starts where that one ends.
    void apply(std::vector<Edit> edits);

    std::size_t count() const { return lines().size(); }

    // These raise EStringListError for an index outside 0 .. count - 1 (insert also takes count).
    std::string at(std::ptrdiff_t index) const { return std::string(view(index)); }
    std::string_view view(std::ptrdiff_t index) const;
    void replace(std::ptrdiff_t index, std::string line);
    void insert(std::ptrdiff_t index, std::string line);
    void append(std::string line);

  private:
    friend class Output;

    void check_index(std::ptrdiff_t index, std::size_t end) const;
    std::string_view keep(std::string line) const;
    // The lines by index, found (edits applied) the first time they are asked for.
    const std::vector<std::string_view>& lines() const;
    // The same, to be changed: they then hold the content.
    std::vector<std::string_view>& lines_to_change();

    std::unique_ptr<const std::string> text_;  // on the heap, so that moving keeps the views
    // The content: the text, its edits and the lines after it; or, once the list has been
    // changed line by line, its lines.
    std::vector<Edit> edits_;
    std::vector<Range> data_;                        // see keep_as_data
    std::size_t text_end_ = std::string_view::npos;  // npos: at the first NUL
    std::deque<std::string> appended_;               // a deque never moves its elements
    bool by_index_ = false;
    // The lines found so far (mutable: finding them changes no content).
    mutable bool indexed_ = false;
    mutable std::deque<std::string> added_;
    mutable std::vector<std::string_view> lines_;
    Encoding encoding_ = Encoding::bytes;
};

class LineList::Output final : public platform::Content {
  public:
    explicit Output(const LineList& list) noexcept : list_(list) {}
    std::uint64_t size() const override;
    bool each(const std::function<bool(platform::Pieces)>& write) const override;

  private:
    const LineList& list_;
    mutable std::uint64_t size_ = 0;
    mutable bool sized_ = false;
};

// Raises EStringListError "List index out of bounds (index)".
[[noreturn]] void raise_index_error(std::ptrdiff_t index);

// The lines of the named file (the name used exactly as given).
LineList load_from_file(const std::string& name);

// Creates or replaces the named file with the lines.
void save_to_file(const LineList& lines, const std::string& name);

}  // namespace freshsig::textfile
