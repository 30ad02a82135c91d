// UTF-8 as the documents' readers, the marker and the escaping take it: a strict validity check
// (textfile::decode_utf8 decodes), and the one code page that bytes of no known encoding are
// read in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace freshsig::quote::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text) noexcept;

// Bytes read as Windows-1252, as UTF-8; the five bytes it leaves undefined (81 8D 8F 90 9D)
// become U+0081 to U+009D, so that every byte gives a character.
std::string from_windows_1252(std::string_view bytes);

// UTF-8 (well-formed) as Windows-1252; a character it has no byte for becomes '?', its
// replacement character, as Windows writes it.
std::string to_windows_1252(std::string_view text);

// One byte read as Windows-1252.
char32_t windows_1252(unsigned char byte) noexcept;

// The character at pos, moving pos past it: a well-formed UTF-8 sequence, or else one byte read
// as Windows-1252 (fallback) or as U+FFFD.
enum class Fallback { windows_1252, replacement };
char32_t next_char(std::string_view text, std::size_t& pos, Fallback fallback) noexcept;

}  // namespace freshsig::quote::utf8
