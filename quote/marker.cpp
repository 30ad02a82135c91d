/*
 * Steps a marker through its parts one character at a time and records the bytes it covers as
 * edits. after() holds the grammar and advance() moves place_ by it; feed() and feed_run() add the
 * bytes taken to current_, and complete() moves them to found_, which take() hands over. Markers
 * given to add_hidden() while one is begun wait in hidden_, so that found_ stays in order of
 * position. match_at() takes the same steps over plain bytes and keeps no edits.
 */
#include "quote/marker.h"

#include <algorithm>

namespace freshsig::quote {
namespace {

bool is_space(char32_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
}

bool is_dash(char32_t c) noexcept {
    return c == 0x2013 || c == 0x2014;
}

constexpr char32_t arrow = 0x2192;

}  // namespace

// The start place doubles as the refusal: an accepted character leaves part or taken above 0, so
// the two cannot be confused.
MarkerMatcher::Place MarkerMatcher::after(Place place, char32_t c) noexcept {
    if (place == done) {
        return start;
    }
    const MarkerPart& part = marker_parts[place.part];
    const auto next = static_cast<std::uint8_t>(place.part + 1);
    switch (part.kind) {
        case MarkerPart::Kind::character:
            return c == part.character ? Place{next, 0} : start;
        case MarkerPart::Kind::spaces:
            // A run of spaces is one or more; what ends it starts the next part.
            if (is_space(c)) {
                return {place.part, 1};
            }
            // The recursion goes one level only: the next part is entered with taken 0, and from
            // there a run of spaces cannot recurse again. With no space taken yet the character is
            // refused, as the 'Q' in "<!--QUOTE" is.
            return place.taken > 0 ? after({next, 0}, c) : start;
        case MarkerPart::Kind::dashes:
            if (c == '-') {
                return place.taken == 0 ? Place{place.part, 1} : Place{next, 0};
            }
            return place.taken == 0 && is_dash(c) ? Place{next, 0} : start;
        case MarkerPart::Kind::closing:
            if (place.taken < 2) {
                if (c == '-') {
                    return {place.part, static_cast<std::uint8_t>(place.taken + 1)};
                }
                return place.taken == 0 && c == arrow ? Place{next, 0} : start;
            }
            return c == '>' ? Place{next, 0} : start;
    }
    return start;
}

namespace {

std::size_t typed_size(const MarkerPart& part) noexcept {
    switch (part.kind) {
        case MarkerPart::Kind::dashes:
            return 2;
        case MarkerPart::Kind::closing:
            return 3;
        case MarkerPart::Kind::character:
        case MarkerPart::Kind::spaces:
            break;
    }
    return 1;
}

}  // namespace

std::size_t MarkerMatcher::typed_offset(Place place) noexcept {
    std::size_t offset = 0;
    for (std::size_t part = 0; part < place.part; ++part) {
        offset += typed_size(marker_parts[part]);
    }
    return offset + place.taken;
}

// Offset 3 falls inside the "--" that starts at 2 and gives part 2 with one dash taken; 5 gives
// part 3, the spaces, with taken 1; 19, the whole length, fits no part and is done.
MarkerMatcher::Place MarkerMatcher::place_at(std::size_t offset) noexcept {
    std::size_t start = 0;
    for (std::size_t part = 0; part < marker_parts.size(); ++part) {
        const std::size_t end = start + typed_size(marker_parts[part]);
        const bool spaces = marker_parts[part].kind == MarkerPart::Kind::spaces;
        if (offset < end || (spaces && offset == end)) {
            // After a space the run of spaces may go on.
            return {static_cast<std::uint8_t>(part), static_cast<std::uint8_t>(offset - start)};
        }
        start = end;
    }
    return done;
}

bool MarkerMatcher::advance(char32_t c) noexcept {
    const Place next = after(place_, c);
    if (next == start) {
        return false;
    }
    place_ = next;
    return true;
}

// A marker's adjacent bytes are one edit, so that a run of spaces costs one.
void MarkerMatcher::add_span(textfile::Edits& marker, const Span& span) {
    // The first edit alone carries the insert and its form; later ones only take bytes out, so a
    // marker split by formatting still gets one quote.
    if (marker.empty()) {
        marker.add({.begin = span.begin,
                    .end = span.end,
                    .apart = span.after_word,
                    .inserts = true,
                    .form = span.form});
    } else if (span.begin == span.end) {
        return;
    } else if (marker.last_end() == span.begin) {
        marker.extend_last(span.end);
    } else {
        marker.add({.begin = span.begin, .end = span.end, .apart = span.after_word});
    }
}

void MarkerMatcher::reset() {
    place_ = start;
    if (!current_.empty()) {
        current_.clear();
    }
    if (!hidden_.empty()) {
        found_.append(hidden_);  // what waited for the marker begun comes before what follows
        hidden_.clear();
    }
}

void MarkerMatcher::feed(char32_t character, const Span& span) {
    bool accepted = advance(character);
    if (!accepted && in_marker()) {
        reset();
    }
    // In "<<!--" the second '<' ends the marker begun and starts another. Nothing earlier needs a
    // second look, as '<' stands nowhere else in the marker.
    if (!accepted && character == static_cast<unsigned char>(marker_first)) {
        accepted = advance(character);  // a new marker can start only at its first character
    }
    last_ = accepted ? Last::current : Last::none;
    if (!accepted) {
        return;
    }
    add_span(current_, span);
    if (place_ == done) {
        complete();
    }
}

std::size_t MarkerMatcher::feed_run(std::string_view text, std::size_t pos,
                                    const StopBytes& stops) {
    // Bytes can extend the last edit only where they touch it, and a refused or finished marker
    // has nothing to go on with.
    if (last_ != Last::current || current_.last_end() != pos) {
        return pos;
    }
    // As much of the rest as typed as the text holds, the form most often met, at a compare
    // (none of its bytes is a stop, nor a line end).
    const std::size_t offset = typed_offset(place_);
    // After "<!-- " the offset is 5 and the rest is "QUOTE HERE -->". A second space there matches
    // none of it and is left to the loop below.
    const std::string_view rest = quote_marker.substr(offset);
    const std::string_view ahead = text.substr(pos, rest.size());
    const auto same = static_cast<std::size_t>(
        std::mismatch(ahead.begin(), ahead.end(), rest.begin()).first - ahead.begin());
    if (same > 0) {
        place_ = place_at(offset + same);
        pos += same;
        current_.extend_last(pos);
        if (place_ == done) {
            complete();
            return pos;
        }
    }
    for (; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= stops.size() || stops[byte]) {
            break;
        }
        // A refused byte changes neither place_ nor current_; it is left for feed(), which does
        // the reset.
        const bool taken = advance(byte == '\r' || byte == '\n' ? U' ' : char32_t{byte});
        if (!taken) {
            break;
        }
        current_.extend_last(pos + 1);
        if (place_ == done) {
            complete();
            return pos + 1;
        }
    }
    return pos;
}

void MarkerMatcher::complete() {
    if (!hidden_.empty()) {
        // Markers in a comment inside this one: each keeps its place among this one's bytes.
        textfile::Edits::Reader mine(current_);
        textfile::Edits::Reader theirs(hidden_);
        textfile::Edits::Edit a;
        textfile::Edits::Edit b;
        bool more_a = mine.next(a);
        bool more_b = theirs.next(b);
        while (more_a || more_b) {
            if (more_a && (!more_b || a.begin < b.begin)) {
                found_.add(a);
                more_a = mine.next(a);
            } else {
                found_.add(b);
                more_b = theirs.next(b);
            }
        }
        // Emptied before reset(), which would append the same edits to found_ a second time.
        hidden_.clear();
    } else {
        found_.append(std::move(current_));
    }
    reset();
    last_ = Last::found;
}

void MarkerMatcher::extend(const Span& span) {
    if (last_ == Last::current) {
        add_span(current_, span);
    } else if (last_ == Last::found) {
        add_span(found_, span);
    }
}

void MarkerMatcher::add_hidden(textfile::Edits markers) {
    (in_marker() ? hidden_ : found_).append(std::move(markers));
    last_ = Last::none;
}

textfile::Edits MarkerMatcher::take() {
    // Done first, so that hidden markers waiting on an unfinished one reach found_ before it is
    // handed over.
    reset();
    return std::exchange(found_, {});
}

bool MarkerMatcher::match_at(std::string_view text, std::size_t& pos, utf8::Fallback fallback) {
    if (text.substr(pos, quote_marker.size()) == quote_marker) {
        pos += quote_marker.size();  // the form most often met, at a compare
        return true;
    }
    MarkerMatcher matcher;
    while (pos < text.size()) {
        std::size_t next = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (matcher.in_spaces() && (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n')) {
            ++pos;  // a run of spaces goes on, however long
            continue;
        }
        const char32_t c = byte < 0x80 ? text[next++] : utf8::next_char(text, next, fallback);
        const bool taken = matcher.advance(c);
        if (!taken) {
            return false;
        }
        pos = next;
        if (matcher.place_ == done) {
            return true;
        }
    }
    return false;
}

// After a failed match, at stands past the '<' tried, on the character refused, so the search
// moves on each time and still sees a '<' there: "<<!-- QUOTE HERE -->" fails at 1 and is then
// matched from 1.
bool holds_marker(std::string_view line) {
    // Only the marker's first character can start one: the text between is skipped whole.
    for (std::size_t at = line.find(marker_first); at != std::string_view::npos;
         at = line.find(marker_first, at)) {
        const bool matched = MarkerMatcher::match_at(line, at, utf8::Fallback::windows_1252);
        if (matched) {
            return true;
        }
    }
    return false;
}

bool is_marker(std::string_view text, utf8::Fallback fallback) {
    std::size_t pos = 0;
    return MarkerMatcher::match_at(text, pos, fallback) && pos == text.size();
}

}  // namespace freshsig::quote
