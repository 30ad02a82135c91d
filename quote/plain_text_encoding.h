// The quote in the encoding of the plain-text document it goes into, so that a reader shows its
// characters and not the bytes of another encoding.
#pragma once

#include <string>
#include <string_view>

namespace freshsig::quote {

// What 8-bit text tells of its encoding: nothing (ASCII alone), UTF-8, or a code page (bytes
// that UTF-8 cannot read).
enum class TextEncoding { ascii, utf8, code_page };

TextEncoding text_encoding_of(std::string_view text) noexcept;

// The quote for an 8-bit plain-text document: a UTF-8 quote in a document of a code page is
// written in that code page (the system's ANSI code page where there is one, else
// Windows-1252), characters it lacks as its replacement character; a quote of a code page in a
// UTF-8 document is read in that code page and written as UTF-8. Anything else, and a document
// of ASCII alone, keeps the quote's bytes.
std::string quote_in_encoding_of(std::string_view document, std::string quote);

}  // namespace freshsig::quote
