#include "quote/marker.h"

#include "quote/utf8.h"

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

// Adjacent bytes are kept as one span, so that a run of spaces costs one entry.
void add_span(MarkerPlace& place, Span span) {
    if (span.begin == span.end && !place.spans.empty()) {
        return;
    }
    if (!place.spans.empty() && place.spans.back().end == span.begin) {
        place.spans.back().end = span.end;
        return;
    }
    place.spans.push_back(span);
}

}  // namespace

enum class MarkerMatcher::Step {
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

// Where the marker matcher stands is step_ (a Step) and, inside a word, letter_.
bool MarkerMatcher::advance(char32_t c) {
    const auto at = [this](Step s) { return step_ == static_cast<int>(s); };
    const auto go = [this](Step s) {
        step_ = static_cast<int>(s);
        return true;
    };
    // A run of spaces is one or more; the letter that ends it starts the next word.
    const auto after_spaces = [&](std::u32string_view word, Step word_step) {
        if (letter_ == 0 || c != word[0]) {
            return false;
        }
        letter_ = 1;
        return go(word_step);
    };
    const auto in_word = [&](std::u32string_view word, Step next) {
        if (c != word[letter_]) {
            return false;
        }
        ++letter_;
        if (letter_ == word.size()) {
            letter_ = 0;
            return go(next);
        }
        return true;
    };
    if (at(Step::start)) {
        return c == '<' && go(Step::bang);
    }
    if (at(Step::bang)) {
        return c == '!' && go(Step::first_dash);
    }
    if (at(Step::first_dash)) {
        return c == '-' ? go(Step::second_dash) : is_dash(c) && go(Step::space_before_first);
    }
    if (at(Step::second_dash)) {
        return c == '-' && go(Step::space_before_first);
    }
    if (at(Step::space_before_first) || at(Step::space_before_second) ||
        at(Step::space_before_close)) {
        // letter_ counts the spaces seen, so that the first character must be one.
        if (is_space(c)) {
            letter_ = 1;
            return true;
        }
        if (at(Step::space_before_first)) {
            return after_spaces(first_word, Step::first_word);
        }
        if (at(Step::space_before_second)) {
            return after_spaces(second_word, Step::second_word);
        }
        if (letter_ == 0) {
            return false;
        }
        letter_ = 0;
        return c == '-' ? go(Step::close_dash) : c == arrow && go(Step::done);
    }
    if (at(Step::first_word)) {
        return in_word(first_word, Step::space_before_second);
    }
    if (at(Step::second_word)) {
        return in_word(second_word, Step::space_before_close);
    }
    if (at(Step::close_dash)) {
        return c == '-' && go(Step::close_greater);
    }
    return at(Step::close_greater) && c == '>' && go(Step::done);
}

void MarkerMatcher::reset() noexcept {
    step_ = 0;
    letter_ = 0;
    current_.spans.clear();
}

void MarkerMatcher::feed(char32_t character, Span span) {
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
    if (step_ == static_cast<int>(Step::done)) {
        found_.push_back(std::move(current_));
        reset();
        last_ = Last::found;
    }
}

void MarkerMatcher::extend(Span span) {
    if (last_ == Last::current) {
        add_span(current_, span);
    } else if (last_ == Last::found) {
        add_span(found_.back(), span);
    }
}

bool holds_marker(std::string_view line) {
    MarkerMatcher matcher;
    // Only a '<' can start one: the text between is skipped whole.
    for (std::size_t at = line.find('<'); at != std::string_view::npos;) {
        std::size_t pos = at;
        do {
            const std::size_t begin = pos;
            const char32_t c = utf8::next_char(line, pos, utf8::Fallback::windows_1252);
            matcher.feed(c, {begin, pos, false});
        } while (pos < line.size() && matcher.in_marker());
        if (matcher.found_any()) {
            return true;
        }
        at = line.find('<', pos);
    }
    return false;
}

}  // namespace freshsig::quote
