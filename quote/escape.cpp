#include "quote/escape.h"

#include <cstdint>

#include "quote/utf8.h"
#include "textfile/encoding.h"

namespace freshsig::quote {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void put_rtf_hex(std::string& out, unsigned char byte) {
    out += "\\'";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

void put_rtf_ascii(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\\':
        case '{':
        case '}':
            out += '\\';
            out += static_cast<char>(byte);
            break;
        case '\t':
            out += "\\tab ";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                put_rtf_hex(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
    }
}

// \uN takes a signed 16-bit number; \'3f is the "?" that readers without Unicode show.
void put_rtf_unit(std::string& out, char32_t unit) {
    out += "\\u";
    out += std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(unit)));
    out += "\\'3f";
}

void put_html_ascii(std::string& out, char byte) {
    switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += byte;
    }
}

}  // namespace

std::string escape_rtf(std::string_view quote) {
    std::string out;
    out.reserve(quote.size() + quote.size() / 4);
    if (!utf8::is_valid(quote)) {
        for (const char c : quote) {
            const auto byte = static_cast<unsigned char>(c);
            byte < 0x80 ? put_rtf_ascii(out, byte) : put_rtf_hex(out, byte);
        }
        return out;
    }
    // Non-ASCII characters go in a group of their own that says \uc1, so that each \uN is
    // followed by exactly the one fallback that the group's \uc1 tells readers to skip, whatever
    // \ucN the document has in force; the group's end gives that setting back.
    bool in_group = false;
    for (std::size_t pos = 0; pos < quote.size();) {
        const char32_t code = textfile::decode_utf8(quote, pos);
        if (code < 0x80 && in_group) {
            out += '}';
            in_group = false;
        } else if (code >= 0x80 && !in_group) {
            out += "{\\uc1";
            in_group = true;
        }
        if (code < 0x80) {
            put_rtf_ascii(out, static_cast<unsigned char>(code));
        } else if (code <= 0xFFFF) {
            put_rtf_unit(out, code);
        } else {
            const char32_t offset = code - 0x10000;
            put_rtf_unit(out, 0xD800 + (offset >> 10));
            put_rtf_unit(out, 0xDC00 + (offset & 0x3FF));
        }
    }
    if (in_group) {
        out += '}';
    }
    return out;
}

std::string escape_html(std::string_view quote) {
    std::string out;
    out.reserve(quote.size() + quote.size() / 4);
    if (!utf8::is_valid(quote)) {
        for (const char c : quote) {
            put_html_ascii(out, c);
        }
        return out;
    }
    for (std::size_t pos = 0; pos < quote.size();) {
        const char32_t code = textfile::decode_utf8(quote, pos);
        if (code < 0x80) {
            put_html_ascii(out, static_cast<char>(code));
        } else {
            out += "&#";
            out += std::to_string(static_cast<std::uint32_t>(code));
            out += ';';
        }
    }
    return out;
}

std::string html_first_as_reference(std::string_view escaped) {
    if (escaped.empty() || escaped.front() == '&' ||
        static_cast<unsigned char>(escaped.front()) >= 0x80) {
        return std::string(escaped);  // a reference already, or no character that can join
    }
    std::string out = "&#";
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(escaped.front())));
    out += ';';
    out.append(escaped.substr(1));
    return out;
}

std::string escape_for(DocumentKind kind, std::string_view quote) {
    switch (kind) {
        case DocumentKind::rich_text:
            return escape_rtf(quote);
        case DocumentKind::web_page:
            return escape_html(quote);
        case DocumentKind::plain_text:
            break;
    }
    return std::string(quote);
}

}  // namespace freshsig::quote
