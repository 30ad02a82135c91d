#include "quote/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quote/marker.h"
#include "quote/next_byte.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

constexpr std::size_t none = std::string_view::npos;

constexpr std::array<std::pair<std::string_view, char32_t>, 10> named_references = {{
    {"lt", '<'},
    {"gt", '>'},
    {"amp", '&'},
    {"quot", '"'},
    {"apos", '\''},
    {"nbsp", 0xA0},
    {"mdash", 0x2014},
    {"ndash", 0x2013},
    {"rarr", 0x2192},
    {"hyphen", 0x2010},
}};

// Elements whose content is not shown as text.
constexpr std::array<std::string_view, 3> hidden_elements = {"style", "script", "title"};

bool is_letter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Where needle (lower case) first stands in text at or after from, in any case.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (lower(text[at]) == needle[0] &&
            equal_ignoring_case(text.substr(at, needle.size()), needle)) {
            return at;
        }
    }
    return none;
}

// Bytes that start markup or a reference, not text.
constexpr MarkerMatcher::StopBytes text_stops = MarkerMatcher::stop_bytes("<&");

class HtmlReader {
  public:
    HtmlReader(std::string_view text, bool unicode)
        : text_(text), utf8_(unicode), unicode_(unicode) {}

    textfile::Edits markers() {
        while (pos_ < text_.size()) {
            step();
        }
        return matcher_.take();
    }

  private:
    void step() {
        const char c = text_[pos_];
        if (c == '<') {
            markup();
        } else if (c == '&') {
            reference();
        } else if (!matcher_.in_marker()) {
            // Outside a marker only "&lt;" or a '<' can start one.
            pos_ = std::min(first_of(text_, pos_, less_, ampersand_), text_.size());
        } else if (c == '\r' || c == '\n') {
            // A line end is a space, but it stays: the result keeps its lines.
            matcher_.feed(' ', {pos_, pos_ + 1, false});
            pos_ = matcher_.feed_run(text_, pos_ + 1, text_stops);
        } else {
            const std::size_t begin = pos_;
            const char32_t character = next_character(text_, pos_);
            matcher_.feed(character, {begin, pos_, false});
            pos_ = matcher_.feed_run(text_, pos_, text_stops);
        }
    }

    utf8::Fallback fallback() const noexcept {
        return utf8_ ? utf8::Fallback::replacement : utf8::Fallback::windows_1252;
    }

    char32_t next_character(std::string_view text, std::size_t& pos) const noexcept {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            return static_cast<unsigned char>(text[pos++]);
        }
        return utf8::next_char(text, pos, fallback());
    }

    void markup() {
        const std::string_view rest = text_.substr(pos_);
        if (rest.starts_with("<!--")) {
            comment();
        } else if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            skip_past('>', pos_ + 2);  // a declaration, or Word's <![if ...]>
        } else if (rest.size() > 1 && (is_letter(rest[1]) ||
                                       (rest[1] == '/' && rest.size() > 2 && is_letter(rest[2])))) {
            tag();
        } else {
            matcher_.feed('<', {pos_, pos_ + 1, false});
            ++pos_;
        }
    }

    // A comment that is the marker, "<!-- QUOTE HERE -->" or another form of it, is one.
    void comment() {
        const std::size_t begin = pos_;
        // "<!-->" and "<!--->" are empty comments, as browsers read them.
        const std::size_t close = text_.find("-->", pos_ + 2);
        const std::size_t end = close == none ? text_.size() : close + 3;
        pos_ = end;
        if (is_marker(text_.substr(begin, end - begin), fallback())) {
            // The quote takes the whole comment's place; its line ends stay.
            textfile::Edits edits;
            edits.add({begin, end, false, true});
            matcher_.add_hidden(std::move(edits));
        }
    }

    void tag() {
        const bool closing = text_[pos_ + 1] == '/';
        std::size_t p = pos_ + (closing ? 2 : 1);
        const std::size_t name_begin = p;
        while (p < text_.size() &&
               (is_letter(text_[p]) || is_digit(text_[p]) || text_[p] == ':' || text_[p] == '-')) {
            ++p;
        }
        const std::string_view name = text_.substr(name_begin, p - name_begin);
        const std::size_t tag_begin = pos_;
        // A '>' inside a quoted attribute value does not end the tag.
        while (p < text_.size()) {
            p = std::min(first_of(text_, p, greater_, equals_), text_.size());
            if (p == text_.size() || text_[p] == '>') {
                break;
            }
            ++p;
            while (p < text_.size() && is_space(text_[p])) {
                ++p;
            }
            if (p < text_.size() && (text_[p] == '"' || text_[p] == '\'')) {
                const std::size_t quote_end = text_.find(text_[p], p + 1);
                p = quote_end == none ? text_.size() : quote_end + 1;
            }
        }
        pos_ = std::min(p + 1, text_.size());
        if (closing) {
            return;
        }
        if (equal_ignoring_case(name, "meta")) {
            read_charset(text_.substr(tag_begin, pos_ - tag_begin));
        }
        for (const std::string_view hidden : hidden_elements) {
            if (equal_ignoring_case(name, hidden)) {
                const std::size_t end_tag =
                    find_ignoring_case(text_, std::string("</").append(hidden), pos_);
                pos_ = end_tag == none ? text_.size() : end_tag;
                return;
            }
        }
    }

    // A page read from UTF-16 stays UTF-8 whatever it declares.
    void read_charset(std::string_view tag) {
        const std::size_t at = find_ignoring_case(tag, "charset", 0);
        if (at == none || unicode_) {
            return;
        }
        std::size_t p = at + 7;
        while (p < tag.size() &&
               (is_space(tag[p]) || tag[p] == '=' || tag[p] == '"' || tag[p] == '\'')) {
            ++p;
        }
        const std::string_view value = tag.substr(p);
        utf8_ = find_ignoring_case(value.substr(0, 5), "utf-8", 0) == 0 ||
                find_ignoring_case(value.substr(0, 4), "utf8", 0) == 0;
    }

    void reference() {
        const std::size_t begin = pos_;
        std::size_t p = pos_ + 1;
        std::optional<char32_t> character;
        if (p < text_.size() && text_[p] == '#') {
            character = numeric_reference(p);
        } else {
            const std::size_t name_begin = p;
            while (p < text_.size() && (is_letter(text_[p]) || is_digit(text_[p])) &&
                   p - name_begin < 32) {
                ++p;
            }
            const std::string_view name = text_.substr(name_begin, p - name_begin);
            if (p < text_.size() && text_[p] == ';') {
                for (const auto& [known, value] : named_references) {
                    if (name == known) {
                        character = value;
                        ++p;
                        break;
                    }
                }
            }
        }
        if (!character) {
            // Not a reference a marker can hold: the '&' is text.
            matcher_.feed('&', {begin, begin + 1, false});
            pos_ = begin + 1;
            return;
        }
        pos_ = p;
        matcher_.feed(*character, {begin, pos_, false});
    }

    // &#N; or &#xH; at p (the '#'), moving p past it; browsers read 128-159 as Windows-1252.
    std::optional<char32_t> numeric_reference(std::size_t& p) const {
        ++p;
        const bool hex = p < text_.size() && (text_[p] == 'x' || text_[p] == 'X');
        if (hex) {
            ++p;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; p < text_.size(); ++p, ++digits) {
            const char c = lower(text_[p]);
            const bool digit = is_digit(c) || (hex && c >= 'a' && c <= 'f');
            if (!digit) {
                break;
            }
            const std::uint32_t d =
                is_digit(c) ? std::uint32_t(c - '0') : std::uint32_t(c - 'a' + 10);
            value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
        }
        if (digits == 0) {
            return std::nullopt;
        }
        if (p < text_.size() && text_[p] == ';') {
            ++p;
        }
        if (value >= 0x80 && value < 0xA0) {
            return utf8::windows_1252(static_cast<unsigned char>(value));
        }
        return value == 0 || value >= 0x110000 ? char32_t{0xFFFD} : char32_t{value};
    }

    void skip_past(char c, std::size_t from) {
        const std::size_t at = text_.find(c, from);
        pos_ = at == none ? text_.size() : at + 1;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool utf8_;
    bool unicode_;
    MarkerMatcher matcher_;
    NextByte less_{'<'};
    NextByte ampersand_{'&'};
    NextByte greater_{'>'};
    NextByte equals_{'='};
};

}  // namespace

textfile::Edits find_html_markers(std::string_view text, bool unicode) {
    return HtmlReader(text, unicode).markers();
}

}  // namespace freshsig::quote
