// The quote marker as people type it: "<!-- QUOTE HERE -->", where each space may be any run of
// whitespace (space, tab, CR, LF, no-break space), the "--" after "<!" may be an en or em dash
// and the "-->" an arrow, as editors' AutoCorrect writes them. The letters are as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "quote/utf8.h"
#include "textfile/document.h"

namespace freshsig::quote {

// The marker in the form most often met: as typed, byte for byte.
inline constexpr std::string_view quote_marker = "<!-- QUOTE HERE -->";

// The bytes of a document that one shown character came from. after_word: what takes their
// place must not start as part of what stands before them: an RTF control word without its
// delimiting space, or in a page an '&' or '<' that would take it into a reference or a tag.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool after_word = false;
};

// Finds markers in the characters a reader shows, fed one at a time in order. Each marker found
// becomes the edits that put the insert (the quote) in place of its first character and take
// its other characters out; what lies between them stays. Keeps, besides those, only the
// marker it is in the middle of, a byte or so for each run of its bytes.
class MarkerMatcher {
  public:
    void feed(char32_t character, const Span& span);
    // Feeds text from pos on while it goes on with the marker begun, next to the character fed
    // last, each byte a character (ASCII, none of stops; a CR or LF that is no stop a space);
    // returns where it stopped, at a character left to feed.
    using StopBytes = std::array<bool, 128>;
    std::size_t feed_run(std::string_view text, std::size_t pos, const StopBytes& stops);
    static constexpr StopBytes stop_bytes(std::string_view bytes) noexcept {
        StopBytes stops{};
        for (const char c : bytes) {
            stops[static_cast<unsigned char>(c)] = true;
        }
        return stops;
    }
    // More bytes of the character just fed (an RTF \uN's fallback).
    void extend(const Span& span);
    // Forgets a marker begun: what follows is not shown next to it.
    void reset();
    // Markers found in what is not shown (an HTML comment that is one), from where the last
    // character fed ends: they go with the others in order of position.
    void add_hidden(textfile::Edits markers);

    // The markers found so far, in order of position; taking them forgets the one begun.
    textfile::Edits take();
    bool in_marker() const noexcept { return step_ != Step::start; }

  private:
    enum class Step : std::uint8_t {
        start,
        bang,
        first_dash,
        second_dash,
        space_before_first,
        first_word,
        space_before_second,
        second_word,
        space_before_close,
        close_dash,
        close_greater,
        done
    };
    enum class Last { none, current, found };  // what the character just fed belongs to
    friend bool holds_marker(std::string_view line);
    friend bool is_marker(std::string_view text, utf8::Fallback fallback);
    // Matches a marker from pos: true with pos after it; false with pos at the character that
    // does not fit, or at the end.
    static bool match_at(std::string_view text, std::size_t& pos, utf8::Fallback fallback);
    // Changes nothing where it refuses the character.
    bool advance(char32_t character);
    void complete();
    bool go(Step step) noexcept {
        step_ = step;
        return true;
    }
    void add_span(textfile::Edits& marker, const Span& span);

    Step step_ = Step::start;
    std::size_t letters_ = 0;  // of the word being matched
    bool spaced_ = false;      // a space seen in the run of spaces being matched
    Last last_ = Last::none;
    textfile::Edits current_;  // the marker begun
    textfile::Edits hidden_;   // markers added_hidden while one is begun: they wait for it
    textfile::Edits found_;
};

// Whether a line of 8-bit text (UTF-8, or Windows-1252 where it is not) holds a marker.
bool holds_marker(std::string_view line);

// Whether 8-bit text is one marker and nothing more (an HTML comment that is one), bytes that are
// no UTF-8 read as fallback says.
bool is_marker(std::string_view text, utf8::Fallback fallback);

}  // namespace freshsig::quote
