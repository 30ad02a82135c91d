// UTF-16 and UTF-32 text files, told by their byte-order mark (FF FE little-endian, FE FF
// big-endian; FF FE 00 00 and 00 00 FE FF for UTF-32).
// In memory their text is 8-bit, so that the line rule, the marker and the brace search work on
// it as on any other file: UTF-8, extended so that an unpaired surrogate is kept as the 3-byte
// form of its unit, so that every unit read comes back as it was written.
#pragma once

#include <string>
#include <string_view>

namespace freshsig::textfile {

enum class Encoding { bytes, utf16le, utf16be, utf32le, utf32be };

// What a file's content is, by its mark (a UTF-32 mark before the UTF-16 one it starts with).
Encoding encoding_of(std::string_view content) noexcept;

enum class LoneSurrogates { keep, replace };

// The units after the mark up to the first 0000 unit (a last odd byte is ignored), as 8-bit
// text. Unpaired surrogates are kept, or replaced by U+FFFD so that the text is plain UTF-8.
std::string decode_utf16(std::string_view content, Encoding encoding, LoneSurrogates lone);

// Appends 8-bit text (as decode_utf16 makes it, or UTF-8) as units in the given byte order.
void append_utf16(std::string& out, std::string_view text, Encoding encoding);

// The same for either width: the units after the mark up to the first zero unit, as 8-bit text
// (a UTF-32 unit above U+10FFFF becomes U+FFFD, a surrogate is kept or replaced as above).
std::string decode_units(std::string_view content, Encoding encoding, LoneSurrogates lone);
void append_units(std::string& out, std::string_view text, Encoding encoding);

constexpr bool is_utf32(Encoding encoding) noexcept {
    return encoding == Encoding::utf32le || encoding == Encoding::utf32be;
}

// The code at pos of 8-bit text, moving pos past it. A byte that starts no sequence (text that
// is neither UTF-8 nor made by decode_utf16) becomes U+FFFD; range and overlong forms are not
// checked (see quote::utf8::is_valid for that).
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;

// Appends a code point as UTF-8 (a surrogate as the 3-byte form of its unit).
void append_utf8(std::string& out, char32_t code);

// The mark that starts a file in the given encoding (empty for bytes).
std::string_view byte_order_mark(Encoding encoding) noexcept;

}  // namespace freshsig::textfile
