// Writing the chosen quote as text of each kind of document, so that every reader shows the
// same characters as the plain-text signature: a piece at a time, as the result is written,
// runs that need no escape as views of the quote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textfile/document.h"

namespace freshsig::quote {

using Put = textfile::Insert::Put;

// The quote and what is known of it once for every document it goes into.
struct Quote {
    explicit Quote(std::string_view text);
    std::string_view text;
    bool utf8 = false;  // valid UTF-8 (else its bytes are of no known encoding)
};

// Each writes the quote in pieces to put; apart: kept apart from what stands before it; form:
// where it goes, as the kind's reader says (see below).
using Escaper = void (*)(const Quote& quote, bool apart, std::uint8_t form, const Put& put);

// Where in a page the quote goes: text, or text that is read as written, no references read,
// until what closes it (<xmp>, <plaintext>, SVG's and MathML's CDATA). page_utf8 added: the page
// is read as UTF-8, so its raw text can hold any character as it is.
namespace html_form {
inline constexpr std::uint8_t text = 0;
inline constexpr std::uint8_t xmp = 1;
inline constexpr std::uint8_t plaintext = 2;
inline constexpr std::uint8_t cdata = 3;
inline constexpr std::uint8_t page_utf8 = 4;
}  // namespace html_form

// Its bytes unchanged (a space before them where kept apart).
void write_plain(const Quote& quote, bool apart, std::uint8_t form, const Put& put);

// As RTF text: \ { } escaped, a tab as \tab, other control bytes as \'hh, and non-ASCII
// characters as \uN in a group of their own (when the quote is UTF-8) or \'hh (when it is not);
// a space first where kept apart (the control word before it then ends there).
void write_rtf(const Quote& quote, bool apart, std::uint8_t form, const Put& put);

// As HTML text: & < > " ' as references, and non-ASCII characters as &#N; when the quote is
// UTF-8 (other bytes are left as they are). Kept apart, its first character is a reference too,
// so that it cannot end a reference or a tag that the bytes before it begin. In raw text its
// characters as they are, so that it shows as in text: what would close that text (</xmp, ]]>)
// and characters the page cannot hold raw are written where the raw text is closed a moment
// (CDATA split in two, the <xmp> ended and begun again).
void write_html(const Quote& quote, bool apart, std::uint8_t form, const Put& put);

// What an escaper writes, whole (for a short quote, or one that must be converted after).
std::string escaped(Escaper escaper, const Quote& quote, bool apart = false, std::uint8_t form = 0);

}  // namespace freshsig::quote
