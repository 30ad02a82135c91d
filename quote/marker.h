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

// The marker, defined here once: every reading of it is derived from this text. Each space may
// be any run of whitespace (space, tab, CR, LF, no-break space); a "--" that does not close it
// may be an en or em dash, and the closing "-->" an arrow, as editors' AutoCorrect writes them.
// The letters are as they are.
inline constexpr std::string_view quote_marker = "<!-- QUOTE HERE -->";

// Every reading starts with the marker's first character, so only there can one start.
inline constexpr char marker_first = quote_marker.front();

// What follows it in every reading, as it is.
inline constexpr char marker_second = quote_marker[1];

// Letters every reading holds as typed, the longest run of them (to look for first).
inline constexpr std::string_view marker_letters = [] {
    std::string_view best;
    for (std::size_t at = 0; at < quote_marker.size();) {
        std::size_t end = at;
        while (end < quote_marker.size() && quote_marker[end] >= 'A' && quote_marker[end] <= 'Z') {
            ++end;
        }
        if (end - at > best.size()) {
            best = quote_marker.substr(at, end - at);
        }
        at = end == at ? at + 1 : end;
    }
    return best;
}();

// The bytes of a document that one shown character came from. after_word: what takes their
// place must not start as part of what stands before them: an RTF control word without its
// delimiting space, or in a page an '&' or '<' that would take it into a reference or a tag.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool after_word = false;
    std::uint8_t form = 0;  // the quote's form where it goes (see textfile::Edits)
};

// One part of the marker as its readings go: a character as it is, a run of spaces, an opening
// "--" (or a dash) or the closing "-->" (or an arrow).
struct MarkerPart {
    enum class Kind : std::uint8_t { character, spaces, dashes, closing };
    Kind kind = Kind::character;
    char32_t character = 0;
};

// The marker's parts, in order.
inline constexpr auto marker_parts = [] {
    constexpr auto count = [] {
        std::size_t n = 0;
        for (std::size_t at = 0; at < quote_marker.size(); ++n) {
            at += quote_marker.substr(at).starts_with("-->")  ? 3
                  : quote_marker.substr(at).starts_with("--") ? 2
                                                              : 1;
        }
        return n;
    }();
    std::array<MarkerPart, count> parts{};
    std::size_t n = 0;
    for (std::size_t at = 0; at < quote_marker.size(); ++n) {
        const std::string_view rest = quote_marker.substr(at);
        if (rest.starts_with("-->")) {
            parts[n].kind = MarkerPart::Kind::closing;
            at += 3;
        } else if (rest.starts_with("--")) {
            parts[n].kind = MarkerPart::Kind::dashes;
            at += 2;
        } else if (rest.front() == ' ') {
            parts[n].kind = MarkerPart::Kind::spaces;
            ++at;
        } else {
            parts[n].character = static_cast<unsigned char>(rest.front());
            ++at;
        }
    }
    return parts;
}();

static_assert(marker_parts[0].kind == MarkerPart::Kind::character &&
                  marker_parts[1].kind == MarkerPart::Kind::character,
              "readers skip a first character that the next refuses");

// Where a marker begun has got to: the part it is in, and how far into that part (the dashes of
// a "--" or "-->" taken, or for spaces whether there was one).
struct MarkerPlace {
    std::uint8_t part;
    std::uint8_t taken;
    bool operator==(const MarkerPlace&) const = default;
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
    bool in_marker() const noexcept { return place_ != start; }

  private:
    using Place = MarkerPlace;
    static constexpr Place start{0, 0};
    static constexpr Place done{static_cast<std::uint8_t>(marker_parts.size()), 0};
    enum class Last { none, current, found };  // what the character just fed belongs to
    friend bool holds_marker(std::string_view line);
    friend bool is_marker(std::string_view text, utf8::Fallback fallback);
    // Matches a marker from pos: true with pos after it; false with pos at the character that
    // does not fit, or at the end.
    static bool match_at(std::string_view text, std::size_t& pos, utf8::Fallback fallback);
    // Where character takes a marker at place, or start where it does not go on.
    static Place after(Place place, char32_t character) noexcept;
    // Changes nothing where it refuses the character.
    bool advance(char32_t character) noexcept;
    // Where the marker as typed is at place (a run of spaces as one), and the place that many
    // bytes of it as typed take it to.
    static std::size_t typed_offset(Place place) noexcept;
    static Place place_at(std::size_t offset) noexcept;
    void complete();
    void add_span(textfile::Edits& marker, const Span& span);
    bool in_spaces() const noexcept {
        return place_.part < marker_parts.size() && place_.taken > 0 &&
               marker_parts[place_.part].kind == MarkerPart::Kind::spaces;
    }

    Place place_ = start;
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
