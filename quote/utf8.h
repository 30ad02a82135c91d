// Just enough UTF-8 for the escaping: a strict validity check and a decoder of valid text.
#pragma once

#include <cstddef>
#include <string_view>

namespace freshsig::quote::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text) noexcept;

// Decodes the character at pos of valid UTF-8 text and moves pos past it.
char32_t decode(std::string_view text, std::size_t& pos) noexcept;

}  // namespace freshsig::quote::utf8
