#include "quote/code_page.h"

#include <algorithm>
#include <array>

#include "quote/html_tables.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

constexpr char32_t other_character = 0xFFFD;  // stands for every character no marker holds

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int encoding_named(std::string_view name) noexcept {
    const auto all = tables::all_encodings();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const tables::Encoding& e) { return e.name == name; });
    return found == all.end() ? -1 : static_cast<int>(found - all.begin());
}

}  // namespace

CodePage CodePage::of_encoding(int encoding) noexcept {
    if (encoding < 0) {
        return CodePage(Kind::other, 0);
    }
    switch (tables::all_encodings()[static_cast<std::size_t>(encoding)].kind) {
        case tables::Encoding::Kind::utf8:
        case tables::Encoding::Kind::utf16:  // a page that says UTF-16 but is bytes is UTF-8
            return utf8();
        case tables::Encoding::Kind::single_byte:
            return CodePage(Kind::single_byte, encoding);
        case tables::Encoding::Kind::user_defined:  // read as the HTML standard says
            return CodePage(Kind::single_byte, encoding_named("windows-1252"));
        case tables::Encoding::Kind::multi_byte:
        case tables::Encoding::Kind::other:
            break;
    }
    return CodePage(Kind::other, 0);
}

std::optional<CodePage> CodePage::from_label(std::string_view label) noexcept {
    while (!label.empty() && is_space(label.front())) {
        label.remove_prefix(1);
    }
    while (!label.empty() && is_space(label.back())) {
        label.remove_suffix(1);
    }
    std::array<char, 32> buffer{};
    if (label.empty() || label.size() > buffer.size()) {
        return std::nullopt;
    }
    std::transform(label.begin(), label.end(), buffer.begin(), lower);
    const std::string_view wanted(buffer.data(), label.size());
    const auto labels = tables::encoding_labels();
    const auto found =
        std::lower_bound(labels.begin(), labels.end(), wanted,
                         [](const tables::Label& a, std::string_view b) { return a.label < b; });
    if (found == labels.end() || found->label != wanted) {
        return std::nullopt;
    }
    return of_encoding(found->encoding);
}

CodePage CodePage::from_number(int number) noexcept {
    const auto pages = tables::windows_code_pages();
    const auto found =
        std::lower_bound(pages.begin(), pages.end(), number,
                         [](const tables::CodePage& a, int b) { return a.number < b; });
    if (found == pages.end() || found->number != number) {
        return CodePage(Kind::other, 0);
    }
    return of_encoding(found->encoding);
}

char32_t CodePage::byte(unsigned char b) const noexcept {
    if (b < 0x80) {
        return b;
    }
    switch (kind_) {
        case Kind::undeclared:
            return utf8::windows_1252(b);
        case Kind::single_byte: {
            const tables::Encoding& e =
                tables::all_encodings()[static_cast<std::size_t>(encoding_)];
            if (b == e.no_break_space) {
                return 0xA0;
            }
            if (b == e.en_dash) {
                return 0x2013;
            }
            return b == e.em_dash ? char32_t{0x2014} : other_character;
        }
        case Kind::utf8:
        case Kind::other:
            break;
    }
    return other_character;
}

char32_t CodePage::next(std::string_view text, std::size_t& pos) const noexcept {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    if (kind_ == Kind::utf8 || kind_ == Kind::undeclared) {
        return utf8::next_char(
            text, pos,
            kind_ == Kind::utf8 ? utf8::Fallback::replacement : utf8::Fallback::windows_1252);
    }
    ++pos;
    return byte(b);
}

}  // namespace freshsig::quote
