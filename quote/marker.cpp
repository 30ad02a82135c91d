#include "quote/marker.h"

namespace freshsig::quote {
namespace {

constexpr std::u32string_view first_word = U"QUOTE";
constexpr std::u32string_view second_word = U"HERE";

bool is_space(char32_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
}

bool is_dash(char32_t c) noexcept {
    return c == 0x2013 || c == 0x2014;
}

constexpr char32_t arrow = 0x2192;

}  // namespace

bool MarkerMatcher::advance(char32_t c) {
    // A run of spaces is one or more; the letter that ends it starts the next word.
    const auto after_spaces = [&](std::u32string_view word, Step word_step) {
        if (!spaced_ || c != word[0]) {
            return false;
        }
        spaced_ = false;
        letters_ = 1;
        return go(word_step);
    };
    const auto in_word = [&](std::u32string_view word, Step next) {
        if (c != word[letters_]) {
            return false;
        }
        ++letters_;
        if (letters_ == word.size()) {
            letters_ = 0;
            return go(next);
        }
        return true;
    };
    switch (step_) {
        case Step::start:
            return c == '<' && go(Step::bang);
        case Step::bang:
            return c == '!' && go(Step::first_dash);
        case Step::first_dash:
            return c == '-' ? go(Step::second_dash) : is_dash(c) && go(Step::space_before_first);
        case Step::second_dash:
            return c == '-' && go(Step::space_before_first);
        case Step::space_before_first:
        case Step::space_before_second:
        case Step::space_before_close:
            if (is_space(c)) {
                spaced_ = true;
                return true;
            }
            if (step_ == Step::space_before_first) {
                return after_spaces(first_word, Step::first_word);
            }
            if (step_ == Step::space_before_second) {
                return after_spaces(second_word, Step::second_word);
            }
            if (!spaced_ || (c != '-' && c != arrow)) {
                return false;  // as every refusal, changing nothing
            }
            spaced_ = false;
            return go(c == '-' ? Step::close_dash : Step::done);
        case Step::first_word:
            return in_word(first_word, Step::space_before_second);
        case Step::second_word:
            return in_word(second_word, Step::space_before_close);
        case Step::close_dash:
            return c == '-' && go(Step::close_greater);
        case Step::close_greater:
            return c == '>' && go(Step::done);
        case Step::done:
            break;
    }
    return false;
}

// A marker's adjacent bytes are one edit, so that a run of spaces costs one.
void MarkerMatcher::add_span(textfile::Edits& marker, const Span& span) {
    if (marker.empty()) {
        marker.add({span.begin, span.end, span.after_word, true});
    } else if (span.begin == span.end) {
        return;
    } else if (marker.last_end() == span.begin) {
        marker.extend_last(span.end);
    } else {
        marker.add({span.begin, span.end, span.after_word, false});
    }
}

void MarkerMatcher::reset() {
    step_ = Step::start;
    letters_ = 0;
    spaced_ = false;
    current_.clear();
    if (!hidden_.empty()) {
        found_.append(hidden_);  // what waited for the marker begun comes before what follows
        hidden_.clear();
    }
}

void MarkerMatcher::feed(char32_t character, const Span& span) {
    bool accepted = advance(character);
    if (!accepted) {
        // Only a marker's first character is '<', so a new one can start only here.
        reset();
        accepted = advance(character);
    }
    last_ = accepted ? Last::current : Last::none;
    if (!accepted) {
        return;
    }
    add_span(current_, span);
    if (step_ == Step::done) {
        complete();
    }
}

std::size_t MarkerMatcher::feed_run(std::string_view text, std::size_t pos,
                                    const StopBytes& stops) {
    if (last_ != Last::current || current_.last_end() != pos) {
        return pos;
    }
    for (; pos < text.size(); ++pos) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= stops.size() || stops[byte]) {
            break;
        }
        const bool taken = advance(byte == '\r' || byte == '\n' ? U' ' : char32_t{byte});
        if (!taken) {
            break;
        }
        current_.extend_last(pos + 1);
        if (step_ == Step::done) {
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
        if (matcher.spaced_ && (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n')) {
            ++pos;  // a run of spaces goes on, however long
            continue;
        }
        const char32_t c = byte < 0x80 ? text[next++] : utf8::next_char(text, next, fallback);
        const bool taken = matcher.advance(c);
        if (!taken) {
            return false;
        }
        pos = next;
        if (matcher.step_ == Step::done) {
            return true;
        }
    }
    return false;
}

bool holds_marker(std::string_view line) {
    // Only a '<' can start one: the text between is skipped whole.
    for (std::size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at)) {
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
