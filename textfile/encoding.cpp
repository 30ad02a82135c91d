#include "textfile/encoding.h"

namespace freshsig::textfile {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_lead(char32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trail(char32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_big_endian(Encoding encoding) noexcept {
    return encoding == Encoding::utf16be || encoding == Encoding::utf32be;
}

// Appends a unit's bytes in the encoding's order.
void append_unit(std::string& out, char32_t unit, Encoding encoding) {
    const std::size_t width = unit_width(encoding);
    for (std::size_t k = 0; k < width; ++k) {
        const std::size_t shift = 8 * (is_big_endian(encoding) ? width - 1 - k : k);
        out += static_cast<char>(unit >> shift & 0xFF);
    }
}

}  // namespace

Encoding encoding_of(std::string_view content) noexcept {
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

std::string decode_units(std::string_view units, Encoding encoding, LoneSurrogates lone) {
    const std::size_t width = unit_width(encoding);
    const auto* p = reinterpret_cast<const unsigned char*>(units.data());
    const std::size_t end = units.size() / width * width;
    std::string out;
    out.reserve(units.size() / width * 2);
    for (std::size_t pos = 0; pos < end; pos += width) {
        const char32_t unit = unit_at(p + pos, encoding);
        const bool paired = width == 2 && is_lead(unit) && pos + 2 < end &&
                            is_trail(unit_at(p + pos + 2, encoding));
        if (paired) {
            const char32_t trail = unit_at(p + pos + 2, encoding);
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00));
            pos += 2;
        } else if (unit > 0x10FFFF ||
                   ((is_lead(unit) || is_trail(unit)) && lone == LoneSurrogates::replace)) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

void append_units(std::string& out, std::string_view text, Encoding encoding) {
    const bool utf16 = unit_width(encoding) == 2;
    out.reserve(out.size() + text.size() * unit_width(encoding));
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t code = decode_utf8(text, pos);
        if (utf16 && code >= 0x10000) {
            append_unit(out, 0xD800 + ((code - 0x10000) >> 10), encoding);
            append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF), encoding);
        } else {
            append_unit(out, code, encoding);
        }
    }
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    if (lead < 0xC2 || lead > 0xF4 || pos + extra >= text.size()) {
        ++pos;
        return replacement;
    }
    char32_t code = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(pos + k) & 0xC0) != 0x80) {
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
