#include "quote/html_prescan.h"

#include <algorithm>

namespace freshsig::quote::html {
namespace {

constexpr std::size_t prescan_size = 1024;

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equal_ignoring_case(std::string_view a, std::string_view lower_b) noexcept {
    return a.size() == lower_b.size() && std::equal(a.begin(), a.end(), lower_b.begin(),
                                                    [](char x, char y) { return lower(x) == y; });
}

// An attribute as the prescan reads one: its name and value as written (they are compared
// without regard to case), and where it stopped.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

class Bytes {
  public:
    Bytes(std::string_view text, std::size_t pos) noexcept : text_(text), pos_(pos) {}

    std::size_t pos() const noexcept { return pos_; }
    bool at_end() const noexcept { return pos_ >= text_.size(); }

    // The standard's "get an attribute"; none at a '>' or the end.
    std::optional<Attribute> attribute() noexcept {
        while (!at_end() && (is_space(text_[pos_]) || text_[pos_] == '/')) {
            ++pos_;
        }
        if (at_end() || text_[pos_] == '>') {
            return std::nullopt;
        }
        const std::size_t name_begin = pos_;
        // A '=' first is part of the name.
        ++pos_;
        while (!at_end() && text_[pos_] != '=' && !is_space(text_[pos_]) && text_[pos_] != '/' &&
               text_[pos_] != '>') {
            ++pos_;
        }
        Attribute a{text_.substr(name_begin, pos_ - name_begin), {}};
        if (at_end()) {
            return std::nullopt;
        }
        while (!at_end() && is_space(text_[pos_])) {
            ++pos_;
        }
        if (at_end()) {
            return std::nullopt;
        }
        if (text_[pos_] != '=') {
            return a;
        }
        ++pos_;
        while (!at_end() && is_space(text_[pos_])) {
            ++pos_;
        }
        if (at_end()) {
            return std::nullopt;
        }
        const char quote = text_[pos_];
        if (quote == '"' || quote == '\'') {
            const std::size_t close = text_.find(quote, pos_ + 1);
            if (close == std::string_view::npos) {
                pos_ = text_.size();
                return std::nullopt;
            }
            a.value = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            return a;
        }
        if (quote == '>') {
            return a;
        }
        const std::size_t value_begin = pos_;
        while (!at_end() && !is_space(text_[pos_]) && text_[pos_] != '>') {
            ++pos_;
        }
        if (at_end()) {
            return std::nullopt;
        }
        a.value = text_.substr(value_begin, pos_ - value_begin);
        return a;
    }

  private:
    std::string_view text_;
    std::size_t pos_;
};

// The standard's "extract a character encoding from a meta element", from a content value.
std::optional<std::string_view> charset_in_content(std::string_view s) noexcept {
    std::size_t p = 0;
    while (true) {
        std::size_t at = std::string_view::npos;
        for (std::size_t k = p; k + 7 <= s.size(); ++k) {
            if (equal_ignoring_case(s.substr(k, 7), "charset")) {
                at = k;
                break;
            }
        }
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        p = at + 7;
        while (p < s.size() && is_space(s[p])) {
            ++p;
        }
        if (p < s.size() && s[p] == '=') {
            break;
        }
    }
    ++p;
    while (p < s.size() && is_space(s[p])) {
        ++p;
    }
    if (p >= s.size()) {
        return std::nullopt;
    }
    if (s[p] == '"' || s[p] == '\'') {
        const std::size_t close = s.find(s[p], p + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return s.substr(p + 1, close - p - 1);
    }
    std::size_t end = p;
    while (end < s.size() && !is_space(s[end]) && s[end] != ';') {
        ++end;
    }
    return s.substr(p, end - p);
}

// The attributes of a <meta> from pos (after "<meta"); the encoding they name, if any.
std::optional<CodePage> meta_attributes(Bytes& bytes) noexcept {
    bool got_pragma = false;
    std::optional<bool> need_pragma;
    std::optional<CodePage> charset;
    bool charset_failed = false;
    bool seen_http_equiv = false;
    bool seen_content = false;
    bool seen_charset = false;
    while (true) {
        const std::optional<Attribute> a = bytes.attribute();
        if (!a) {
            break;
        }
        if (equal_ignoring_case(a->name, "http-equiv") && !seen_http_equiv) {
            seen_http_equiv = true;
            got_pragma = equal_ignoring_case(a->value, "content-type");
        } else if (equal_ignoring_case(a->name, "content") && !seen_content) {
            seen_content = true;
            if (!charset && !charset_failed) {
                const std::optional<std::string_view> label = charset_in_content(a->value);
                if (label) {
                    charset = CodePage::from_label(*label);
                    charset_failed = !charset;
                    need_pragma = true;
                }
            }
        } else if (equal_ignoring_case(a->name, "charset") && !seen_charset) {
            seen_charset = true;
            charset = CodePage::from_label(a->value);
            charset_failed = !charset;
            need_pragma = false;
        }
    }
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) {
        return std::nullopt;
    }
    return charset;
}

}  // namespace

std::optional<CodePage> meta_encoding(std::string_view page, std::size_t begin,
                                      std::size_t end) noexcept {
    Bytes bytes(page.substr(0, end), begin + 5);
    return meta_attributes(bytes);
}

std::optional<CodePage> prescan(std::string_view page) noexcept {
    if (page.starts_with("\xEF\xBB\xBF")) {
        return CodePage::utf8();
    }
    const std::string_view text = page.substr(0, prescan_size);
    std::size_t p = 0;
    while (p < text.size()) {
        const std::string_view rest = text.substr(p);
        if (rest.starts_with("<!--")) {
            // To a '>' after two dashes, which may be those of the "<!--".
            const std::size_t close = text.find("-->", p + 2);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            p = close + 3;
            continue;
        }
        if (rest.size() > 5 && equal_ignoring_case(rest.substr(0, 5), "<meta") &&
            (is_space(rest[5]) || rest[5] == '/')) {
            Bytes bytes(text, p + 5);
            const std::optional<CodePage> found = meta_attributes(bytes);
            if (found) {
                return found;
            }
            p = bytes.pos() + 1;
            continue;
        }
        if (rest.size() > 1 &&
            (is_alpha(rest[1]) || (rest[1] == '/' && rest.size() > 2 && is_alpha(rest[2]))) &&
            rest[0] == '<') {
            // A tag: past its name, then its attributes.
            std::size_t q = p + 1;
            while (q < text.size() && !is_space(text[q]) && text[q] != '>') {
                ++q;
            }
            Bytes bytes(text, q);
            bool more = true;
            while (more) {
                more = bytes.attribute().has_value();
            }
            p = bytes.pos() + 1;
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            const std::size_t close = text.find('>', p + 2);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            p = close + 1;
            continue;
        }
        ++p;
    }
    return std::nullopt;
}

}  // namespace freshsig::quote::html
