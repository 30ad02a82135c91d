#include "quote/utf8.h"

namespace freshsig::quote::utf8 {
namespace {

unsigned char byte(std::string_view text, std::size_t i) noexcept {
    return static_cast<unsigned char>(text[i]);
}

bool is_continuation(std::string_view text, std::size_t i) noexcept {
    return i < text.size() && (byte(text, i) & 0xC0) == 0x80;
}

}  // namespace

bool is_valid(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(text, i);
        std::size_t length = 0;
        char32_t low = 0;  // the smallest code point of that length, against overlong forms
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, low = 0x10000;
        } else {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation(text, i + k)) {
                return false;
            }
        }
        std::size_t pos = i;
        const char32_t code = decode(text, pos);
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i = pos;
    }
    return true;
}

char32_t decode(std::string_view text, std::size_t& pos) noexcept {
    const unsigned char lead = byte(text, pos++);
    if (lead < 0x80) {
        return lead;
    }
    const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t code = lead & (0x3F >> extra);
    for (std::size_t k = 0; k < extra; ++k) {
        code = (code << 6) | (byte(text, pos++) & 0x3F);
    }
    return code;
}

}  // namespace freshsig::quote::utf8
