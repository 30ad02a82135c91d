// Writing the chosen quote as text in each kind of document, so that every reader shows the
// same characters as the plain-text signature.
#pragma once

#include <string>
#include <string_view>

namespace freshsig::quote {

enum class Document { plain_text, rich_text, web_page };

// The quote as RTF text: \ { } escaped, a tab as \tab, other control bytes as \'hh, and
// non-ASCII characters as \uN in a group of their own (when the quote is UTF-8) or \'hh (when
// it is not).
std::string escape_rtf(std::string_view quote);

// The quote as HTML text: & < > " ' as entities, and non-ASCII characters as &#N; when the
// quote is UTF-8 (other bytes are left as they are).
std::string escape_html(std::string_view quote);

// Escaped HTML text whose first character is written as a reference (&#N;), so that it cannot
// end a reference or a tag that the bytes before it begin.
std::string html_first_as_reference(std::string_view escaped);

std::string escape_for(Document document, std::string_view quote);

}  // namespace freshsig::quote
