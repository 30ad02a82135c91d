// An ordered list of byte-string lines and the one text-file format by which every file of
// freshsig is read and written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace freshsig::textfile {

class LineList {
  public:
    // Splits text into lines: CR LF, a lone CR and a lone LF each end a line, a last line
    // needs no line end, and a NUL byte ends the text.
    static LineList from_text(std::string_view text);

    // Every line followed by CR LF, the last one too.
    std::string to_text() const;

    std::size_t count() const noexcept { return lines_.size(); }

    // These raise EStringListError for an index outside 0 .. count - 1 (insert also takes count).
    const std::string& at(std::ptrdiff_t index) const;
    void replace(std::ptrdiff_t index, std::string line);
    void insert(std::ptrdiff_t index, std::string line);

    void append(std::string line) { lines_.push_back(std::move(line)); }

  private:
    void check_index(std::ptrdiff_t index, std::size_t end) const;

    std::vector<std::string> lines_;
};

// The lines of the named file (the name used exactly as given).
LineList load_from_file(const std::string& name);

// Creates or replaces the named file with the lines.
void save_to_file(const LineList& lines, const std::string& name);

}  // namespace freshsig::textfile
