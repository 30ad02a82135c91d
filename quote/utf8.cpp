#include "quote/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "textfile/encoding.h"

namespace freshsig::quote::utf8 {
namespace {

unsigned char byte(std::string_view text, std::size_t i) noexcept {
    return static_cast<unsigned char>(text[i]);
}

bool is_continuation(std::string_view text, std::size_t i) noexcept {
    return i < text.size() && (byte(text, i) & 0xC0) == 0x80;
}

// The characters of 0x80 to 0x9F, where Windows-1252 differs from Latin-1.
constexpr char16_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The well-formed UTF-8 sequence at pos, moving pos past it; nothing (pos unmoved) if none.
std::optional<char32_t> sequence_at(std::string_view text, std::size_t& pos) noexcept {
    const unsigned char lead = byte(text, pos);
    std::size_t length = 0;
    char32_t low = 0;  // the smallest code point of that length, against overlong forms
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000;
    } else {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation(text, pos + k)) {
            return std::nullopt;
        }
    }
    std::size_t next = pos;
    const char32_t code = textfile::decode_utf8(text, next);
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    pos = next;
    return code;
}

}  // namespace

bool is_valid(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time: most of any text, and a whole document is checked.
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            if ((word & 0x8080808080808080u) != 0) {
                break;
            }
            i += 8;
        }
        if (i == size) {
            break;
        }
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The well-formed sequences of the Unicode Standard's table 3-7: the second byte's range
        // rules out overlong forms, surrogates and what lies above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (!is_continuation(text, i + k)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

char32_t windows_1252(unsigned char byte) noexcept {
    return byte >= 0x80 && byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte;
}

char32_t next_char(std::string_view text, std::size_t& pos, Fallback fallback) noexcept {
    const std::optional<char32_t> code = sequence_at(text, pos);
    if (code) {
        return *code;
    }
    const unsigned char lone = byte(text, pos);
    ++pos;
    return fallback == Fallback::windows_1252 ? windows_1252(lone) : 0xFFFD;
}

std::string from_windows_1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        textfile::append_utf8(out, windows_1252(b));
    }
    return out;
}

std::string to_windows_1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t code = next_char(text, pos, Fallback::replacement);
        char byte = '?';
        if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) {
            byte = static_cast<char>(code);
        } else {
            // The 27 characters of 0x80 to 0x9F, and the five bytes it leaves undefined, which
            // from_windows_1252 reads as U+0081 to U+009D: every byte comes back as it was.
            const auto* found =
                std::find(std::begin(windows_1252_high), std::end(windows_1252_high), code);
            if (found != std::end(windows_1252_high)) {
                byte = static_cast<char>(0x80 + (found - std::begin(windows_1252_high)));
            }
        }
        out += byte;
    }
    return out;
}

}  // namespace freshsig::quote::utf8
