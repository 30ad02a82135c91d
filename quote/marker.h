// The quote marker as people type it: "<!-- QUOTE HERE -->", where each space may be any run of
// whitespace (space, tab, CR, LF, no-break space), the "--" after "<!" may be an en or em dash
// and the "-->" an arrow, as editors' AutoCorrect writes them. The letters are as they are.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace freshsig::quote {

// The bytes of a document that one shown character came from. after_word: what takes their
// place must not start as part of what stands before them: an RTF control word without its
// delimiting space, or in a page an '&' or '<' that would take it into a reference or a tag.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool after_word = false;
};

// Where one marker stands: the bytes of its first character, then those of the others.
struct MarkerPlace {
    std::vector<Span> spans;
};

// Finds markers in the characters a reader shows, fed one at a time in order. Keeps only the
// marker it is in the middle of.
class MarkerMatcher {
  public:
    void feed(char32_t character, Span span);
    // More bytes of the character just fed (an RTF \uN's fallback).
    void extend(Span span);
    // Forgets a marker begun: what follows is not shown next to it.
    void reset() noexcept;

    // The markers found so far, in order; taking them leaves none.
    std::vector<MarkerPlace> take() { return std::exchange(found_, {}); }
    bool found_any() const noexcept { return !found_.empty(); }
    bool in_marker() const noexcept { return step_ != 0; }

  private:
    enum class Step;
    enum class Last { none, current, found };  // what the character just fed belongs to
    bool advance(char32_t character);

    int step_ = 0;
    std::size_t letter_ = 0;
    Last last_ = Last::none;
    MarkerPlace current_;
    std::vector<MarkerPlace> found_;
};

// Whether a line of 8-bit text (UTF-8, or Windows-1252 where it is not) holds a marker.
bool holds_marker(std::string_view line);

}  // namespace freshsig::quote
