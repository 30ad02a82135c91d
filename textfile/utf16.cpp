/*
 * Converts between UTF-16 or UTF-32 file bytes and 8-bit text held in memory. encoding_of tells
 * the encoding from the mark, and its answer goes into the decoders, which step over that mark
 * themselves and stop at a zero unit. The appenders write units but no mark; that comes from
 * byte_order_mark. Both directions meet in decode_utf8 and append_utf8, which let surrogates
 * through as 3-byte forms, so a unit kept when decoding can be written back unchanged. There is no
 * shared state.
 */
#include "textfile/utf16.h"

#include <cstdint>

namespace freshsig::textfile {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_lead(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trail(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Needs pos + 1 inside content. The casts to unsigned char keep a byte such as 0xFF from being
// sign-extended into the high bits. An encoding other than utf16le is read high byte first.
char32_t unit_at(std::string_view content, std::size_t pos, Encoding encoding) noexcept {
    const auto first = static_cast<unsigned char>(content[pos]);
    const auto second = static_cast<unsigned char>(content[pos + 1]);
    return encoding == Encoding::utf16le ? char32_t(first | second << 8)
                                         : char32_t(first << 8 | second);
}

// Writes only the low 16 bits of unit, so a code from 0x10000 up must be split into surrogates
// first.
void append_unit(std::string& out, char32_t unit, Encoding encoding) {
    const auto high = static_cast<char>(unit >> 8 & 0xFF);
    const auto low = static_cast<char>(unit & 0xFF);
    if (encoding == Encoding::utf16le) {
        out += low;
        out += high;
    } else {
        out += high;
        out += low;
    }
}

}  // namespace

Encoding encoding_of(std::string_view content) noexcept {
    // The length is given because a view made from the bare literal would end at its first zero
    // byte.
    if (content.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        return Encoding::utf32le;
    }
    if (content.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return Encoding::utf32be;
    }
    if (content.starts_with("\xFF\xFE")) {
        return Encoding::utf16le;
    }
    if (content.starts_with("\xFE\xFF")) {
        return Encoding::utf16be;
    }
    return Encoding::bytes;
}

std::string decode_utf16(std::string_view content, Encoding encoding, LoneSurrogates lone) {
    std::string out;
    out.reserve(content.size());
    // Clearing the low bit drops an odd last byte, so unit_at can read two bytes at each pos below
    // end. Content shorter than the mark gives empty text.
    const std::size_t end = content.size() & ~std::size_t{1};
    for (std::size_t pos = 2; pos < end; pos += 2) {
        const char32_t unit = unit_at(content, pos, encoding);
        if (unit == 0) {
            break;
        }
        // A lead in the last whole unit has no partner to read and counts as unpaired.
        if (is_lead(unit) && pos + 2 < end && is_trail(unit_at(content, pos + 2, encoding))) {
            const char32_t trail = unit_at(content, pos + 2, encoding);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
            pos += 2;
        } else if ((is_lead(unit) || is_trail(unit)) && lone == LoneSurrogates::replace) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

void append_utf16(std::string& out, std::string_view text, Encoding encoding) {
    out.reserve(out.size() + text.size() * 2);
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t code = decode_utf8(text, pos);
        if (code >= 0x10000) {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
            // and lower ten bits 0x200 give DE00.
            append_unit(out, 0xD800 + ((code - 0x10000) >> 10), encoding);
            append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF), encoding);
        } else {
            append_unit(out, code, encoding);
        }
    }
}

std::string decode_units(std::string_view content, Encoding encoding, LoneSurrogates lone) {
    if (!is_utf32(encoding)) {
        return decode_utf16(content, encoding, lone);
    }
    std::string out;
    out.reserve(content.size() / 2);
    const std::size_t end = content.size() & ~std::size_t{3};
    for (std::size_t pos = 4; pos < end; pos += 4) {
        // Widening to char32_t before the shifts keeps byte << 24 in unsigned arithmetic.
        const auto byte = [&](std::size_t k) {
            return char32_t{static_cast<unsigned char>(content[pos + k])};
        };
        const char32_t unit = encoding == Encoding::utf32le
                                  ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                                  : byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (unit == 0) {
            break;
        }
        const bool surrogate = is_lead(unit) || is_trail(unit);
        // A value above 0x10FFFF is replaced whatever lone says. Surrogates are judged one by one
        // here; a lead and a trail in a row are not joined.
        append_utf8(out, unit > 0x10FFFF || (surrogate && lone == LoneSurrogates::replace)
                             ? replacement
                             : unit);
    }
    return out;
}

void append_units(std::string& out, std::string_view text, Encoding encoding) {
    if (!is_utf32(encoding)) {
        append_utf16(out, text, encoding);
        return;
    }
    out.reserve(out.size() + text.size() * 4);
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t code = decode_utf8(text, pos);
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
            static_cast<std::uint8_t>(code >> 16), static_cast<std::uint8_t>(code >> 24)};
        for (int k = 0; k < 4; ++k) {
            out += static_cast<char>(bytes[encoding == Encoding::utf32le ? k : 3 - k]);
        }
    }
}

// Needs pos below text.size(). It moves pos by at least one byte even on bad input, so loops over
// the text end.
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // 0x80 to 0xBF are continuation bytes, and C0 and C1 could only start overlong forms. The last
    // test catches a sequence cut short by the end of text.
    if (lead < 0xC2 || lead > 0xF4 || pos + extra >= text.size()) {
        ++pos;
        return replacement;
    }
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three extra bytes. E2
    // 82 AC goes 0x2, 0x82, 0x20AC.
    char32_t code = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
            // Only the lead is skipped, so the byte that broke the sequence is read afresh by the
            // next call.
            ++pos;
            return replacement;
        }
        code = code << 6 | (byte(pos + k) & 0x3F);
    }
    pos += extra + 1;
    return code;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string_view byte_order_mark(Encoding encoding) noexcept {
    switch (encoding) {
        case Encoding::utf16le:
            return "\xFF\xFE";
        case Encoding::utf16be:
            return "\xFE\xFF";
        case Encoding::utf32le:
            return {"\xFF\xFE\0\0", 4};
        case Encoding::utf32be:
            return {"\0\0\xFE\xFF", 4};
        case Encoding::bytes:
            break;
    }
    return {};
}

}  // namespace freshsig::textfile
