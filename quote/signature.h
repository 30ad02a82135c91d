// Putting the chosen quote into one signature document.
#pragma once

#include <string_view>

#include "quote/escape.h"
#include "quote/marker.h"
#include "textfile/document.h"

namespace freshsig::quote {

// Puts the quote, written as text of the document's kind, in place of every marker (in any of
// the forms editors write it). In plain text the marker's whole line is replaced; in rich text
// and web pages the marker is found in the text a reader shows and replaced where it stands.
// Without a marker the quote becomes the last line, except in rich text, where it goes before
// the document's closing brace.
void put_quote_into_document(textfile::Document& document, DocumentKind kind,
                             std::string_view quote);

}  // namespace freshsig::quote
