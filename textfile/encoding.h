// The encodings a text file may be in: bytes (8-bit text, read as it is), or UTF-16 or UTF-32,
// told by their byte-order mark (FF FE little-endian, FE FF big-endian; FF FE 00 00 and
// 00 00 FE FF for UTF-32). In memory every text is 8-bit, so that the line rule, the marker and
// the brace search work on it as on any other file: a Unicode file's text is UTF-8, extended so
// that an unpaired surrogate is kept as the 3-byte form of its unit, so that every unit read
// comes back as it was written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace freshsig::textfile {

enum class Encoding { bytes, utf16le, utf16be, utf32le, utf32be };

// What a file's content is, by its mark (a UTF-32 mark before the UTF-16 one it starts with).
Encoding encoding_of(std::string_view content) noexcept;

// The mark that starts a file in the given encoding (empty for bytes).
std::string_view byte_order_mark(Encoding encoding) noexcept;

// How many bytes one unit of the encoding takes: 1, 2 or 4.
constexpr std::size_t unit_width(Encoding encoding) noexcept {
    switch (encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be:
            return 2;
        case Encoding::utf32le:
        case Encoding::utf32be:
            return 4;
        case Encoding::bytes:
            break;
    }
    return 1;
}

// The unit whose bytes start at p, put together by value in the encoding's byte order, so that
// it reads the same on a machine of either order.
constexpr char32_t unit_at(const unsigned char* p, Encoding encoding) noexcept {
    switch (encoding) {
        case Encoding::utf16le:
            return char32_t{p[0]} | char32_t{p[1]} << 8;
        case Encoding::utf16be:
            return char32_t{p[0]} << 8 | char32_t{p[1]};
        case Encoding::utf32le:
            return char32_t{p[0]} | char32_t{p[1]} << 8 | char32_t{p[2]} << 16 |
                   char32_t{p[3]} << 24;
        case Encoding::utf32be:
            return char32_t{p[0]} << 24 | char32_t{p[1]} << 16 | char32_t{p[2]} << 8 |
                   char32_t{p[3]};
        case Encoding::bytes:
            break;
    }
    return p[0];
}

enum class LoneSurrogates { keep, replace };

// Units of a UTF-16 or UTF-32 encoding (the bytes after the mark; a last part unit is ignored),
// a zero unit among them, as 8-bit text. A UTF-32 unit above U+10FFFF becomes U+FFFD;
// unpaired surrogates are kept, or replaced by U+FFFD so that the text is plain UTF-8.
std::string decode_units(std::string_view units, Encoding encoding, LoneSurrogates lone);

// Appends 8-bit text (as decode_units makes it, or UTF-8) as units of the encoding.
void append_units(std::string& out, std::string_view text, Encoding encoding);

// The code at pos of 8-bit text, moving pos past it. A byte that starts no sequence (text that
// is neither UTF-8 nor made by decode_units) becomes U+FFFD; range and overlong forms are not
// checked (see quote::utf8::is_valid for that).
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept;

// Appends a code point as UTF-8 (a surrogate as the 3-byte form of its unit).
void append_utf8(std::string& out, char32_t code);

}  // namespace freshsig::textfile
