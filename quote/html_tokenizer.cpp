#include "quote/html_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "quote/html_tables.h"
#include "quote/utf8.h"

namespace freshsig::quote::html {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) noexcept {
    return is_alpha(c) || is_digit(c);
}

bool is_hex(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The standard's whitespace, and CR: a page read as it is still has its CRs, which the
// standard's input stream has made LFs.
bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the ASCII letters at text[begin, end) spell name (lower case), in any case.
bool letters_are(std::string_view text, std::size_t begin, std::size_t end, const char* name,
                 std::size_t size) noexcept {
    if (end - begin != size) {
        return false;
    }
    for (std::size_t k = 0; k < size; ++k) {
        if (lower(text[begin + k]) != name[k]) {
            return false;
        }
    }
    return true;
}

std::size_t letters_end(std::string_view text, std::size_t p) noexcept {
    while (p < text.size() && is_alpha(text[p])) {
        ++p;
    }
    return p;
}

char32_t numeric_value(std::uint32_t value) noexcept {
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return replacement;
    }
    if (value >= 0x80 && value <= 0x9F) {
        return utf8::windows_1252(static_cast<unsigned char>(value));
    }
    return value;
}

Reference numeric_reference(std::string_view text, std::size_t amp) noexcept {
    std::size_t p = amp + 2;
    const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
    if (hex) {
        ++p;
    }
    const std::size_t digits = p;
    std::uint32_t value = 0;
    for (; p < text.size() && (hex ? is_hex(text[p]) : is_digit(text[p])); ++p) {
        const char c = lower(text[p]);
        const std::uint32_t d = is_digit(c) ? std::uint32_t(c - '0') : std::uint32_t(c - 'a' + 10);
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
    }
    if (p == digits) {
        return {};
    }
    if (p < text.size() && text[p] == ';') {
        ++p;
    }
    return {true, p, numeric_value(value), 0};
}

// The names pages use most, ended by ';' so that no longer name can start with them.
struct CommonName {
    std::string_view name;
    char32_t character;
};
constexpr CommonName common_names[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"nbsp;", 0xA0}, {"quot;", '"'}};

// The longest name of the table that the text at p starts with.
Reference named_reference(std::string_view text, std::size_t amp, bool in_attribute) noexcept {
    for (const CommonName& common : common_names) {
        const std::string_view name = common.name;
        if (text[amp + 1] == name[0] && amp + 1 + name.size() <= text.size() &&
            std::equal(name.begin() + 1, name.end(),
                       text.begin() + static_cast<std::ptrdiff_t>(amp + 2))) {
            return {true, amp + 1 + name.size(), common.character, 0};
        }
    }
    const auto all = tables::named_references();
    auto lo = all.begin();
    auto hi = all.end();
    const std::size_t p = amp + 1;
    const tables::NamedReference* best = nullptr;
    for (std::size_t k = 0; p + k < text.size() && lo != hi; ++k) {
        const char c = text[p + k];
        if (lo->name.size() == k) {
            ++lo;  // the one name that is the prefix itself sorts first
        }
        lo = std::lower_bound(lo, hi, c, [k](const tables::NamedReference& r, char x) {
            return static_cast<unsigned char>(r.name[k]) < static_cast<unsigned char>(x);
        });
        hi = std::upper_bound(lo, hi, c, [k](char x, const tables::NamedReference& r) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(r.name[k]);
        });
        if (lo != hi && lo->name.size() == k + 1) {
            best = &*lo;
        }
    }
    if (best == nullptr) {
        return {};
    }
    const std::size_t end = p + best->name.size();
    // In an attribute, "&copy=" and "&copyx" stay as written (links' query strings).
    if (in_attribute && best->name.back() != ';' && end < text.size() &&
        (text[end] == '=' || is_alnum(text[end]))) {
        return {};
    }
    return {true, end, best->first, best->second};
}

}  // namespace

Reference read_reference(std::string_view text, std::size_t amp, bool in_attribute) noexcept {
    const std::size_t p = amp + 1;
    if (p >= text.size()) {
        return {};
    }
    if (text[p] == '#') {
        return numeric_reference(text, amp);
    }
    return is_alnum(text[p]) ? named_reference(text, amp, in_attribute) : Reference{};
}

void Tokenizer::set_last_start_tag(std::string_view name) noexcept {
    last_start_size_ = name.size() <= sizeof last_start_ ? name.size() : 0;
    std::copy_n(name.begin(), last_start_size_, last_start_);
}

void Tokenizer::run() {
    while (pos_ < text_.size() && !stopped_) {
        switch (state_) {
            case State::data:
                data();
                break;
            case State::rcdata:
                rcdata_or_rawtext(true);
                break;
            case State::rawtext:
                rcdata_or_rawtext(false);
                break;
            case State::script_data:
                script_data();
                break;
            case State::plaintext:
                plaintext();
                break;
            case State::cdata_section:
                cdata_section();
                break;
        }
    }
}

// Text with every NUL as the character given.
void Tokenizer::text_with_nul(std::size_t begin, std::size_t end, char32_t nul) {
    while (begin < end) {
        const std::size_t at = std::min(nul_.at_or_after(text_, begin), end);
        if (at > begin) {
            sink_.text(begin, at);
        }
        if (at == end) {
            return;
        }
        sink_.character(nul, at, at + 1);
        begin = at + 1;
    }
}

// Whether the '<' at lt is text as it stands: what follows it starts no tag, end tag,
// comment or other markup.
bool Tokenizer::less_than_is_text(std::size_t lt) const noexcept {
    if (lt + 1 >= text_.size()) {
        return true;
    }
    const char next = text_[lt + 1];
    return !is_alpha(next) && next != '!' && next != '?' && next != '/';
}

void Tokenizer::data() {
    // A '<' or '&' that starts nothing is text with the text around it, so that runs of them
    // are handed over at once, not a byte at a time.
    const std::size_t size = text_.size();
    const char first = text_[pos_];
    std::size_t stop = first == '<' || first == '&'
                           ? pos_
                           : std::min(first_of(text_, pos_, less_, ampersand_), size);
    while (stop < size) {
        if (text_[stop] == '<' ? !less_than_is_text(stop) : may_be_reference(stop)) {
            break;
        }
        ++stop;
        if (stop < size && text_[stop] != '<' && text_[stop] != '&') {
            stop = std::min(first_of(text_, stop, less_, ampersand_), size);
        }
    }
    text_with_nul(pos_, stop, 0);
    pos_ = stop;
    if (pos_ == text_.size()) {
        return;
    }
    if (text_[pos_] == '&') {
        reference();
    } else {
        tag_open();
    }
}

// Whether the '&' at amp may start a reference: it is one only where it is.
bool Tokenizer::may_be_reference(std::size_t amp) noexcept {
    if (amp + 1 >= text_.size() || (text_[amp + 1] != '#' && !is_alnum(text_[amp + 1]))) {
        return false;
    }
    return read_reference(text_, amp, false).found;
}

void Tokenizer::reference() {
    const Reference r = read_reference(text_, pos_, false);
    if (!r.found) {
        sink_.text(pos_, pos_ + 1);
        ++pos_;
        return;
    }
    sink_.character(r.first, pos_, r.end);
    if (r.second != 0) {
        sink_.character(r.second, r.end, r.end);
    }
    pos_ = r.end;
}

void Tokenizer::rcdata_or_rawtext(bool references) {
    const std::size_t stop = std::min(
        references ? first_of(text_, pos_, less_, ampersand_) : less_.at_or_after(text_, pos_),
        text_.size());
    text_with_nul(pos_, stop, replacement);
    pos_ = stop;
    if (pos_ == text_.size()) {
        return;
    }
    if (text_[pos_] == '&') {
        reference();
    } else if (appropriate_end_tag(pos_)) {
        state_ = State::data;
        tag(pos_, pos_ + 2, true);
    } else {
        sink_.text(pos_, pos_ + 1);
        ++pos_;
    }
}

void Tokenizer::plaintext() {
    text_with_nul(pos_, text_.size(), replacement);
    pos_ = text_.size();
}

// Whether "</name" at lt ends the element whose text this is: the name is the last start
// tag's, and what follows it could go on in a tag.
bool Tokenizer::appropriate_end_tag(std::size_t lt) const noexcept {
    if (lt + 2 >= text_.size() || text_[lt + 1] != '/' || !is_alpha(text_[lt + 2])) {
        return false;
    }
    const std::size_t end = letters_end(text_, lt + 2);
    return last_start_size_ != 0 && end < text_.size() &&
           (is_space(text_[end]) || text_[end] == '/' || text_[end] == '>') &&
           letters_are(text_, lt + 2, end, last_start_, last_start_size_);
}

void Tokenizer::end_script(std::size_t run, std::size_t lt) {
    text_with_nul(run, lt, replacement);
    state_ = State::data;
    tag(lt, lt + 2, true);
}

void Tokenizer::script_data() {
    enum class S {
        normal,
        escaped,
        escaped_dash,
        escaped_dash_dash,
        double_escaped,
        double_escaped_dash,
        double_escaped_dash_dash
    };
    S s = S::normal;
    std::size_t run = pos_;
    std::size_t p = pos_;
    const std::size_t size = text_.size();
    const auto script_letters = [&](std::size_t from, std::size_t& to) {
        to = letters_end(text_, from);
        return to < size && (is_space(text_[to]) || text_[to] == '/' || text_[to] == '>') &&
               letters_are(text_, from, to, "script", 6);
    };
    while (p < size) {
        if (s == S::normal) {
            p = std::min(less_.at_or_after(text_, p), size);
            if (p == size) {
                break;
            }
        } else if (s == S::escaped || s == S::double_escaped) {
            p = std::min(first_of(text_, p, less_, dash_), size);
            if (p == size) {
                break;
            }
        }
        const char c = text_[p];
        if (c == '<') {
            if (s == S::normal) {
                if (p + 3 < size && text_[p + 1] == '!' && text_[p + 2] == '-' &&
                    text_[p + 3] == '-') {
                    s = S::escaped_dash_dash;
                    p += 4;
                    continue;
                }
                if (appropriate_end_tag(p)) {
                    end_script(run, p);
                    return;
                }
                ++p;
                continue;
            }
            if (s == S::double_escaped || s == S::double_escaped_dash ||
                s == S::double_escaped_dash_dash) {
                s = S::double_escaped;
                std::size_t to = 0;
                if (p + 1 < size && text_[p + 1] == '/' && script_letters(p + 2, to)) {
                    s = S::escaped;
                    p = to + 1;
                    continue;
                }
                ++p;
                continue;
            }
            // escaped
            s = S::escaped;
            std::size_t to = 0;
            if (p + 1 < size && is_alpha(text_[p + 1])) {
                if (script_letters(p + 1, to)) {
                    s = S::double_escaped;
                    p = to + 1;
                    continue;
                }
                p = letters_end(text_, p + 1);
                continue;
            }
            if (appropriate_end_tag(p)) {
                end_script(run, p);
                return;
            }
            ++p;
            continue;
        }
        if (c == '-') {
            if (s == S::escaped || s == S::double_escaped) {
                s = s == S::escaped ? S::escaped_dash : S::double_escaped_dash;
            } else if (s == S::escaped_dash || s == S::double_escaped_dash) {
                s = s == S::escaped_dash ? S::escaped_dash_dash : S::double_escaped_dash_dash;
            }
            ++p;
            continue;
        }
        if (c == '>' && (s == S::escaped_dash_dash || s == S::double_escaped_dash_dash)) {
            s = S::normal;
            ++p;
            continue;
        }
        if (s == S::escaped_dash || s == S::escaped_dash_dash) {
            s = S::escaped;
        } else if (s == S::double_escaped_dash || s == S::double_escaped_dash_dash) {
            s = S::double_escaped;
        }
        ++p;
    }
    text_with_nul(run, size, replacement);
    pos_ = size;
}

void Tokenizer::cdata_section() {
    const std::size_t size = text_.size();
    std::size_t p = pos_;
    while (true) {
        p = std::min(bracket_.at_or_after(text_, p), size);
        if (p + 2 >= size) {
            sink_.text(pos_, size);
            pos_ = size;
            return;
        }
        if (text_[p + 1] == ']' && text_[p + 2] == '>') {
            break;
        }
        ++p;
    }
    // "]]]>": the first brackets are text.
    if (p > pos_) {
        sink_.text(pos_, p);
    }
    pos_ = p + 3;
    state_ = State::data;
}

void Tokenizer::tag_open() {
    const std::size_t lt = pos_;
    const std::size_t size = text_.size();
    const char next = lt + 1 < size ? text_[lt + 1] : '\0';
    if (lt + 1 < size && is_alpha(next)) {
        tag(lt, lt + 1, false);
    } else if (next == '!' && lt + 1 < size) {
        markup_declaration(lt);
    } else if (next == '?' && lt + 1 < size) {
        bogus_comment(lt, lt + 1);
    } else if (next == '/' && lt + 1 < size) {
        if (lt + 2 >= size) {
            sink_.text(lt, size);  // "</" and the end
            pos_ = size;
        } else if (is_alpha(text_[lt + 2])) {
            tag(lt, lt + 2, true);
        } else if (text_[lt + 2] == '>') {
            pos_ = lt + 3;  // "</>" is nothing
        } else {
            bogus_comment(lt, lt + 2);
        }
    } else {
        sink_.text(lt, lt + 1);
        pos_ = lt + 1;
    }
}

void Tokenizer::markup_declaration(std::size_t lt) {
    const std::string_view rest = text_.substr(lt + 2);
    if (rest.starts_with("--")) {
        comment(lt);
    } else if (rest.size() >= 7 && letters_are(rest, 0, 7, "doctype", 7)) {
        const std::size_t gt = greater_.at_or_after(text_, lt + 9);
        pos_ = gt == std::string_view::npos ? text_.size() : gt + 1;
        sink_.doctype(lt, pos_);
    } else if (rest.starts_with("[CDATA[") && foreign_) {
        pos_ = lt + 9;
        state_ = State::cdata_section;
    } else {
        bogus_comment(lt, lt + 2);
    }
}

void Tokenizer::bogus_comment(std::size_t lt, std::size_t data_begin) {
    const std::size_t gt = greater_.at_or_after(text_, data_begin);
    Comment c{lt, 0, data_begin, 0};
    c.data_end = gt == std::string_view::npos ? text_.size() : gt;
    c.end = gt == std::string_view::npos ? text_.size() : gt + 1;
    pos_ = c.end;
    sink_.comment(c);
}

// From "<!--" on. The data ends where the last byte was taken into it: dashes are held back
// until it is known whether they end the comment.
void Tokenizer::comment(std::size_t lt) {
    const std::size_t size = text_.size();
    Comment c{lt, size, lt + 4, lt + 4};
    std::size_t p = lt + 4;
    const auto emit = [&](std::size_t end) {
        c.end = end;
        pos_ = end;
        sink_.comment(c);
    };
    enum class S { start, start_dash, body, end_dash, end, end_bang };
    S s = S::start;
    while (p < size) {
        const char ch = text_[p];
        switch (s) {
            case S::start:
                if (ch == '-') {
                    s = S::start_dash;
                    ++p;
                } else if (ch == '>') {
                    return emit(p + 1);  // "<!-->"
                } else {
                    s = S::body;
                }
                continue;
            case S::start_dash:
                if (ch == '-') {
                    s = S::end;
                    ++p;
                } else if (ch == '>') {
                    return emit(p + 1);  // "<!--->"
                } else {
                    c.data_end = p;
                    s = S::body;
                }
                continue;
            case S::body: {
                const std::size_t stop = std::min(first_of(text_, p, less_, dash_), size);
                if (stop > p) {
                    c.data_end = stop;
                }
                p = stop;
                if (p == size) {
                    continue;
                }
                if (text_[p] == '-') {
                    s = S::end_dash;
                    ++p;
                    continue;
                }
                // "<!--" inside: the "<!" is data, the dashes may end the comment.
                while (p < size && text_[p] == '<') {
                    ++p;
                }
                c.data_end = p;
                if (p < size && text_[p] == '!') {
                    ++p;
                    c.data_end = p;
                    if (p < size && text_[p] == '-') {
                        ++p;
                        s = S::end_dash;
                        if (p < size && text_[p] == '-') {
                            ++p;
                            s = S::end;
                        }
                    }
                }
                continue;
            }
            case S::end_dash:
                if (ch == '-') {
                    s = S::end;
                    ++p;
                } else {
                    c.data_end = p;
                    s = S::body;
                }
                continue;
            case S::end:
                if (ch == '>') {
                    return emit(p + 1);
                }
                if (ch == '!') {
                    s = S::end_bang;
                    ++p;
                } else if (ch == '-') {
                    c.data_end = p - 1;
                    ++p;
                } else {
                    c.data_end = p;
                    s = S::body;
                }
                continue;
            case S::end_bang:
                if (ch == '>') {
                    return emit(p + 1);  // "--!>"
                }
                c.data_end = p;
                if (ch == '-') {
                    s = S::end_dash;
                    ++p;
                } else {
                    s = S::body;
                }
                continue;
        }
    }
    emit(size);
}

namespace {

// Bytes that end a run inside a tag, by where the run is: a tag or attribute name (space, '/',
// '>', and '=' for an attribute's), an unquoted value (space, '>').
enum : unsigned char {
    ends_tag_name = 1,
    ends_attribute_name = 2,
    ends_unquoted = 4,
    ends_gap = 8  // '>' or '=': the stretches between are short, so looked at byte by byte
};

constexpr std::array<unsigned char, 256> tag_bytes = [] {
    std::array<unsigned char, 256> table{};
    for (const char c : {' ', '\t', '\n', '\f', '\r', '>'}) {
        table[static_cast<unsigned char>(c)] = ends_tag_name | ends_attribute_name | ends_unquoted;
    }
    table['/'] = ends_tag_name | ends_attribute_name;
    table['='] = ends_attribute_name | ends_gap;
    table['>'] |= ends_gap;
    table[0] = ends_tag_name;  // a NUL in a name becomes U+FFFD there
    return table;
}();

}  // namespace

void Tokenizer::tag(std::size_t lt, std::size_t name_begin, bool end_tag) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    const auto run_to = [&](std::size_t p, unsigned char ends) {
        while (p < size && (tag_bytes[static_cast<unsigned char>(data[p])] & ends) == 0) {
            ++p;
        }
        return p;
    };
    const auto skip_spaces = [&](std::size_t p) {
        while (p < size && is_space(data[p])) {
            ++p;
        }
        return p;
    };
    Tag t;
    t.begin = lt;
    t.name_begin = name_begin;
    std::size_t name_size = 0;
    std::size_t p = name_begin;
    while (true) {
        const std::size_t stop = run_to(p, ends_tag_name);
        for (; p < stop; ++p) {
            if (name_size < sizeof name_) {
                name_[name_size++] = lower(data[p]);
            } else {
                t.long_name = true;
            }
        }
        if (p == size || data[p] != '\0') {
            break;
        }
        for (const char b : {'\xEF', '\xBF', '\xBD'}) {
            if (name_size < sizeof name_) {
                name_[name_size++] = b;
            } else {
                t.long_name = true;
            }
        }
        ++p;
    }
    t.name_end = p;
    t.name = std::string_view(name_, name_size);
    // The attributes: only where the tag ends matters here, so the tag is read from '=' to
    // '=': between them lie only names, spaces and slashes. before: p is where a '=' would
    // start an attribute's name (after the tag's name, a value or a '/'), not follow one.
    bool before = true;
    std::size_t gap = p;
    while (true) {
        p = run_to(p, ends_gap);
        if (p == size) {
            break;
        }
        const std::size_t q = p;
        if (data[q] == '>') {
            t.self_closing = q > gap && data[q - 1] == '/';
            break;
        }
        std::size_t r = q;
        while (r > gap && is_space(data[r - 1])) {
            --r;
        }
        const bool starts_name = r == gap ? before : data[r - 1] == '/';
        if (starts_name) {
            p = run_to(q + 1, ends_attribute_name);
            before = false;
            gap = p;
            continue;
        }
        p = skip_spaces(q + 1);
        before = true;
        if (p < size && (data[p] == '"' || data[p] == '\'')) {
            const std::size_t close = text_.find(data[p], p + 1);
            p = close == std::string_view::npos ? size : close + 1;
        } else if (p < size && data[p] != '>') {
            p = run_to(p, ends_unquoted);
        }
        gap = p;
    }
    if (p >= size) {
        pos_ = size;  // a tag the text ends in is no tag
        return;
    }
    t.end = p + 1;
    pos_ = t.end;
    state_ = State::data;
    if (end_tag) {
        sink_.end_tag(t);
        return;
    }
    set_last_start_tag(t.long_name ? std::string_view() : t.name);
    sink_.start_tag(t);
}

}  // namespace freshsig::quote::html
