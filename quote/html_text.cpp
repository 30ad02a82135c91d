#include "quote/html_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "quote/code_page.h"
#include "quote/escape.h"
#include "quote/html_prescan.h"
#include "quote/html_tokenizer.h"
#include "quote/marker.h"
#include "quote/next_byte.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

using html::State;

bool is_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Names, sorted, and which first letters they have, so that most other names are refused at
// a glance.
template <std::size_t N>
struct NameSet {
    constexpr explicit NameSet(const std::array<std::string_view, N>& all) : names(all) {
        std::sort(names.begin(), names.end());
        for (const std::string_view name : names) {
            firsts |= std::uint32_t{1} << (name[0] & 31);
        }
    }
    bool holds(std::string_view name) const noexcept {
        return !name.empty() && (firsts >> (name[0] & 31) & 1) != 0 &&
               std::binary_search(names.begin(), names.end(), name);
    }
    std::array<std::string_view, N> names;
    std::uint32_t firsts = 0;
};

template <std::size_t N>
bool is_one_of(std::string_view name, const NameSet<N>& names) noexcept {
    return names.holds(name);
}

// Start tags that end SVG or MathML content (the standard's list; <font> only with some
// attributes, which is left to it as an SVG or MathML element).
constexpr NameSet<44> breakout_tags{std::array<std::string_view, 44>{
    "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"}};

constexpr NameSet<18> void_elements{std::array<std::string_view, 18>{
    "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input",
    "keygen", "link", "meta", "param", "source", "track", "wbr"}};

// Whether bytes before a place would take what comes instead of it in: the quote's first
// character would end an "&name", "&#digits" or "</name" there, or follow a '<'.
bool joins_what_stands_before(std::string_view text, std::size_t at) noexcept {
    std::size_t p = at;
    while (p > 0 && is_alnum(text[p - 1])) {
        --p;
    }
    if (p == 0) {
        return false;
    }
    const char before = text[p - 1];
    if (before == '&' || before == '<') {
        return true;
    }
    return p >= 2 &&
           ((before == '#' && text[p - 2] == '&') || (before == '/' && text[p - 2] == '<'));
}

// The first letter of the names of the references that stand for the marker's second character
// ("&excl;").
constexpr char first_name_letter = 'e';
static_assert(marker_second == '!');

// Bytes that end a run fed at once: besides bytes from 0x80, none within a run of shown text.
constexpr MarkerMatcher::StopBytes text_stops = MarkerMatcher::stop_bytes("");

class HtmlReader final : public html::Sink {
  public:
    HtmlReader(std::string_view text, CodePage code_page, bool declared)
        : text_(text),
          code_page_(code_page),
          declared_(declared),
          tokenizer_(text, *this, start()) {}

    textfile::Edits markers() {
        tokenizer_.run();
        return matcher_.take();
    }

    // The encoding a <meta> past the first 1024 bytes declared, when what was read before
    // it was read otherwise: the page is then read again, as browsers do.
    std::optional<CodePage> read_again() const noexcept { return read_again_; }

  private:
    struct Open {
        enum class Space : unsigned char { html, svg, math };
        std::array<char, 16> name{};
        std::size_t size = 0;
        Space space = Space::html;
        bool long_name = false;
        bool is(std::string_view n) const noexcept {
            return !long_name && std::string_view(name.data(), size) == n;
        }
    };

    std::size_t start() const noexcept { return text_.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

    bool shown() const noexcept { return !hidden_text_ && templates_ == 0; }

    void text(std::size_t begin, std::size_t end) override {
        if (!shown()) {
            return;
        }
        std::size_t pos = begin;
        while (pos < end) {
            if (!matcher_.in_marker()) {
                // Outside a marker only its first character can start one, and only where the
                // next character shown may go on with it.
                pos = next_marker_start(pos);
                while (pos < end - 1 && text_[pos + 1] != marker_second) {
                    pos = next_marker_start_near(pos + 1, end);
                }
                if (pos >= end) {
                    return;
                }
            }
            const std::string_view shown_text = text_.substr(0, end);
            const char c = text_[pos];
            if (c == '\r' || c == '\n') {
                // A line end is a space, but it stays: the result keeps its lines.
                matcher_.feed(' ', {.begin = pos, .end = pos + 1});
                pos = matcher_.feed_run(shown_text, pos + 1, text_stops);
                continue;
            }
            const std::size_t from = pos;
            if (static_cast<unsigned char>(c) >= 0x80) {
                decoded_high_ = true;
            }
            const char32_t character = code_page_.next(shown_text, pos);
            feed(character, from, pos);
            pos = matcher_.feed_run(shown_text, pos, text_stops);
        }
    }

    void character(char32_t c, std::size_t begin, std::size_t end) override {
        if (shown() && (matcher_.in_marker() || c != static_cast<unsigned char>(marker_first) ||
                        may_go_on(end))) {
            feed(c, begin, end);
        }
    }

    // Whether what the page holds at pos may be shown as a marker's second character: anything
    // but text that is some other character.
    bool may_go_on(std::size_t pos) const noexcept {
        if (pos >= text_.size()) {
            return false;
        }
        const char next = text_[pos];
        if (next == '&') {
            // Only a numeric reference or one whose name starts so can stand for it.
            const char after = pos + 1 < text_.size() ? text_[pos + 1] : '\0';
            return after == '#' || after == first_name_letter;
        }
        return next == marker_second || next == '<' || next == '\0';
    }

    // Only at a marker's start can the bytes before take the quote in.
    void feed(char32_t c, std::size_t begin, std::size_t end) {
        const bool first = c == static_cast<unsigned char>(marker_first);
        matcher_.feed(c, {.begin = begin,
                          .end = end,
                          .after_word = first && joins_what_stands_before(text_, begin),
                          .form = form()});
    }

    // The quote's form where the tokenizer is: raw text is shown as written.
    std::uint8_t form() const noexcept {
        std::uint8_t where = html_form::text;
        switch (tokenizer_.state()) {
            case State::rawtext:  // of the elements read so, only <xmp> is shown
                where = html_form::xmp;
                break;
            case State::plaintext:
                where = html_form::plaintext;
                break;
            case State::cdata_section:
                where = html_form::cdata;
                break;
            case State::data:
            case State::rcdata:
            case State::script_data:
                break;
        }
        return where != html_form::text && code_page_.is_utf8() ? where | html_form::page_utf8
                                                                : where;
    }

    // The same where it is likely near, as in a run of '<' and '&': a few bytes are looked at
    // before a search is set up.
    std::size_t next_marker_start_near(std::size_t pos, std::size_t end) {
        const std::size_t near = std::min(pos + 16, end);
        for (; pos < near; ++pos) {
            if (text_[pos] == marker_first) {
                return pos;
            }
        }
        return pos < end ? next_marker_start(pos) : end;
    }

    // The next place a marker may start: where it starts with the tokenizer's own '<', found
    // by the search the tokenizer shares.
    std::size_t next_marker_start(std::size_t pos) {
        if constexpr (marker_first == '<') {
            return tokenizer_.next_less_than(pos);
        } else {
            return marker_first_.at_or_after(text_, pos);
        }
    }

    void doctype(std::size_t, std::size_t) override {}

    // A comment that is the marker, "<!-- QUOTE HERE -->" or another form of it, is one.
    void comment(const html::Comment& c) override {
        if (templates_ > 0) {
            return;
        }
        const std::string_view comment = text_.substr(c.begin, c.end - c.begin);
        const bool high = std::any_of(comment.begin(), comment.end(),
                                      [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
        decoded_high_ = decoded_high_ || high;
        if (comment_is_marker(comment, high)) {
            // The quote takes the whole comment's place; its line ends stay.
            textfile::Edits edits;
            edits.add({.begin = c.begin,
                       .end = c.end,
                       .apart = joins_what_stands_before(text_, c.begin),
                       .inserts = true});
            matcher_.add_hidden(std::move(edits));
        }
    }

    bool comment_is_marker(std::string_view comment, bool high) const {
        if (!high || code_page_ == CodePage::undeclared() || code_page_.is_utf8()) {
            return is_marker(comment, code_page_.is_utf8() ? utf8::Fallback::replacement
                                                           : utf8::Fallback::windows_1252);
        }
        // Another code page's no-break space and dashes: its characters one at a time.
        MarkerMatcher inside;
        for (std::size_t at = 0; at < comment.size();) {
            const std::size_t from = at;
            const char32_t character = comment[at] == '\r' || comment[at] == '\n'
                                           ? (++at, U' ')
                                           : code_page_.next(comment, at);
            inside.feed(character, {.begin = from, .end = at});
        }
        const textfile::Edits found = inside.take();
        textfile::Edits::Reader reader(found);
        std::size_t inserts = 0;
        std::size_t begin = comment.size();
        std::size_t end = 0;
        for (textfile::Edits::Edit edit; reader.next(edit);) {
            begin = std::min(begin, edit.begin);
            end = edit.end;
            inserts += edit.inserts ? 1 : 0;
        }
        return inserts == 1 && begin == 0 && end == comment.size();
    }

    bool in_foreign() const noexcept {
        return open_size_ > 0 && open_[open_size_ - 1].space != Open::Space::html;
    }

    bool at_integration_point() const noexcept {
        if (!in_foreign()) {
            return false;
        }
        const Open& top = open_[open_size_ - 1];
        if (top.space == Open::Space::svg) {
            return top.is("foreignobject") || top.is("desc") || top.is("title");
        }
        return top.is("mi") || top.is("mo") || top.is("mn") || top.is("ms") || top.is("mtext");
    }

    void push(const html::Tag& tag, Open::Space space) {
        if (open_size_ == open_.size()) {
            ++open_beyond_;
            return;
        }
        Open& entry = open_[open_size_++];
        entry.size = std::min(tag.name.size(), entry.name.size());
        entry.long_name = tag.long_name || tag.name.size() > entry.name.size();
        std::copy_n(tag.name.begin(), entry.size, entry.name.begin());
        entry.space = space;
    }

    // Back out of SVG and MathML to the HTML around them (or an integration point's).
    void break_out() {
        open_beyond_ = 0;
        while (in_foreign() && !at_integration_point()) {
            --open_size_;
        }
    }

    void start_tag(const html::Tag& tag) override {
        const std::string_view name = tag.long_name ? std::string_view() : tag.name;
        if (in_foreign() && !at_integration_point()) {
            if (!is_one_of(name, breakout_tags)) {
                if (!tag.self_closing) {
                    push(tag, open_[open_size_ - 1].space);
                }
                return;
            }
            break_out();
        }
        if (name == "svg" || name == "math") {
            if (!tag.self_closing) {
                push(tag, name == "svg" ? Open::Space::svg : Open::Space::math);
                tokenizer_.set_foreign(true);
            }
            return;
        }
        if (open_size_ > 0 && !is_one_of(name, void_elements)) {
            push(tag, Open::Space::html);  // HTML inside SVG or MathML
        }
        tokenizer_.set_foreign(in_foreign());
        if (name == "title" || name == "textarea") {
            enter(State::rcdata, name == "title");
        } else if (name == "style" || name == "iframe" || name == "noembed" || name == "noframes") {
            enter(State::rawtext, true);
        } else if (name == "xmp") {
            enter(State::rawtext, false);
        } else if (name == "script") {
            enter(State::script_data, true);
        } else if (name == "plaintext") {
            enter(State::plaintext, false);
        } else if (name == "template") {
            ++templates_;
        } else if (name == "meta" && !declared_) {
            late_meta(tag);
        }
    }

    void enter(State state, bool hidden) {
        tokenizer_.set_state(state);
        hidden_text_ = hidden;
    }

    void late_meta(const html::Tag& tag) {
        const std::optional<CodePage> declared = html::meta_encoding(text_, tag.begin, tag.end);
        if (!declared) {
            return;
        }
        declared_ = true;
        if (*declared == code_page_) {
            return;
        }
        if (decoded_high_) {
            read_again_ = declared;
            tokenizer_.stop();
            return;
        }
        code_page_ = *declared;
    }

    void end_tag(const html::Tag& tag) override {
        hidden_text_ = false;  // the end tag of RCDATA, RAWTEXT or a script is the only one
        const std::string_view name = tag.long_name ? std::string_view() : tag.name;
        if (open_size_ > 0) {
            if (in_foreign() && !at_integration_point() && (name == "br" || name == "p")) {
                break_out();
            } else if (open_beyond_ > 0) {
                --open_beyond_;
            } else {
                for (std::size_t k = open_size_; k > 0; --k) {
                    if (open_[k - 1].is(name)) {
                        open_size_ = k - 1;
                        break;
                    }
                }
            }
            tokenizer_.set_foreign(in_foreign());
            return;
        }
        if (name == "template" && templates_ > 0) {
            --templates_;
        }
    }

    std::string_view text_;
    CodePage code_page_;
    bool declared_;
    bool decoded_high_ = false;
    std::optional<CodePage> read_again_;
    bool hidden_text_ = false;
    std::size_t templates_ = 0;
    // SVG and MathML elements open, and HTML ones inside them; deeper ones are only counted.
    std::array<Open, 64> open_{};
    std::size_t open_size_ = 0;
    std::size_t open_beyond_ = 0;
    MarkerMatcher matcher_;
    NextByte marker_first_{marker_first};
    html::Tokenizer tokenizer_;
};

}  // namespace

textfile::Edits find_html_markers(std::string_view text, bool unicode) {
    std::optional<CodePage> declared = unicode ? CodePage::utf8() : html::prescan(text);
    HtmlReader first(text, declared.value_or(CodePage::undeclared()), declared.has_value());
    textfile::Edits edits = first.markers();
    if (!first.read_again()) {
        return edits;
    }
    HtmlReader again(text, *first.read_again(), true);
    return again.markers();
}

}  // namespace freshsig::quote
