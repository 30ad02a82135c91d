#include "quote/put_quote.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

// A Unicode document holds characters, not bytes: bytes that are no UTF-8 are read in the
// machine's ANSI code page, as Notepad saved them, else in the one code page that gives every
// byte a character.
std::string as_characters(std::string text) {
    if (utf8::is_valid(text)) {
        return text;
    }
    std::optional<std::string> ansi = platform::ansi_as_utf8(text);
    return ansi ? std::move(*ansi) : utf8::from_windows_1252(text);
}

// The quote as the document's edits put it in: escaped as the result is written, or for a
// Unicode document escaped and made characters first, in both its forms. own: where the quote
// is a text made for this document, that text, kept as long as the insert.
textfile::Insert quote_insert(const textfile::Document& document, const DocumentKind& kind,
                              const Quote& quote, std::shared_ptr<const std::string> own) {
    if (document.encoding() == textfile::Encoding::bytes) {
        return textfile::Insert([escape = kind.escape, quote, own = std::move(own)](
                                    const textfile::Insert::Put& put, bool apart,
                                    std::uint8_t form) { escape(quote, apart, form, put); });
    }
    // The forms most edits take made once; another (raw text in a page) as it comes.
    return textfile::Insert([escape = kind.escape, quote,
                             text = as_characters(escaped(kind.escape, quote)),
                             apart_text = as_characters(escaped(kind.escape, quote, true))](
                                const textfile::Insert::Put& put, bool apart, std::uint8_t form) {
        if (form == 0) {
            put(apart ? apart_text : text);
            return;
        }
        const std::string other = as_characters(escaped(escape, quote, apart, form));
        // In short pieces: this text is gone once the call returns.
        for (std::size_t at = 0; at < other.size(); at += 32) {
            put(std::string_view(other).substr(at, 32));
        }
    });
}

}  // namespace

void put_quote_into_document(textfile::Document& document, const DocumentKind& kind,
                             const Quote& quote) {
    std::shared_ptr<const std::string> own;
    if (kind.quote_for != nullptr && document.encoding() == textfile::Encoding::bytes) {
        std::optional<std::string> converted = kind.quote_for(document.text(), quote);
        if (converted) {
            own = std::make_shared<const std::string>(std::move(*converted));
        }
    }
    textfile::Insert insert = quote_insert(document, kind, own ? Quote(*own) : quote, own);
    textfile::Edits edits = kind.find_markers(document);
    if (edits.empty()) {
        kind.without_marker(document, std::move(insert));
        return;
    }
    // The quote is kept once, however many markers it takes the place of.
    document.edit(std::move(edits), std::move(insert));
}

}  // namespace freshsig::quote
