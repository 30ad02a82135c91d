/*
 * Sorts the quote and the document by encoding, and converts the quote only when one of them is
 * UTF-8 and the other a code page.
 */
#include "quote/plain_text_encoding.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

bool is_ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// One byte that breaks UTF-8 makes the whole text code_page: "caf" with 0xE9 is code_page, "caf"
// with 0xC3 0xA9 is utf8. Empty text counts as ascii.
TextEncoding text_encoding_of(std::string_view text) noexcept {
    if (is_ascii(text)) {
        return TextEncoding::ascii;
    }
    return utf8::is_valid(text) ? TextEncoding::utf8 : TextEncoding::code_page;
}

std::string quote_in_encoding_of(std::string_view document, std::string quote) {
    // An ASCII quote reads the same in every encoding a document may have: the document, which
    // may be large, is not looked at.
    const TextEncoding quote_encoding = text_encoding_of(quote);
    if (quote_encoding == TextEncoding::ascii) {
        return quote;
    }
    const TextEncoding document_encoding = text_encoding_of(document);
    if (document_encoding == TextEncoding::code_page && quote_encoding == TextEncoding::utf8) {
        // Where the platform gives no result the Windows-1252 conversion takes over, so a
        // converted quote is returned either way.
        std::optional<std::string> ansi = platform::utf8_as_ansi(quote);
        return ansi ? std::move(*ansi) : utf8::to_windows_1252(quote);
    }
    if (document_encoding == TextEncoding::utf8 && quote_encoding == TextEncoding::code_page) {
        std::optional<std::string> text = platform::ansi_as_utf8(quote);
        return text ? std::move(*text) : utf8::from_windows_1252(quote);
    }
    return quote;
}

}  // namespace freshsig::quote
