// Tables that web pages are read by, made by scripts/make-html-tables from the HTML standard's
// named character references and the Encoding standard's labels and single-byte indexes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace freshsig::quote::tables {

// A name as written after '&' (with its ';', or one of the legacy names without), and the one
// or two characters it stands for (second is 0 for one).
struct NamedReference {
    std::string_view name;
    char32_t first;
    char32_t second;
};

// An encoding, and for a single-byte one the bytes (from 0x80; 0 where it has none) of the
// characters a marker may hold beyond ASCII.
struct Encoding {
    enum class Kind : std::uint8_t { utf8, utf16, single_byte, multi_byte, user_defined, other };
    std::string_view name;
    Kind kind;
    unsigned char no_break_space;
    unsigned char en_dash;
    unsigned char em_dash;
};

struct Label {
    std::string_view label;  // lower case
    int encoding;            // index into all_encodings()
};

// A Windows code page by number (RTF's \ansicpg) and its encoding (-1: ASCII alone).
struct CodePage {
    int number;
    int encoding;
};

std::span<const NamedReference> named_references() noexcept;  // sorted by name, bytewise
std::span<const Encoding> all_encodings() noexcept;
std::span<const Label> encoding_labels() noexcept;        // sorted by label
std::span<const CodePage> windows_code_pages() noexcept;  // sorted by number

}  // namespace freshsig::quote::tables
