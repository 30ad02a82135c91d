// Putting the chosen quote into one signature document.
#pragma once

#include "quote/document_kinds.h"
#include "quote/escape.h"
#include "textfile/document.h"

namespace freshsig::quote {

// Puts the quote, written as text of the document's kind, in place of every marker (in any of
// the forms editors write it); without a marker where the kind puts it (see document_kinds.h).
// The quote's text must outlive the document's writing: it is escaped as the result is written.
void put_quote_into_document(textfile::Document& document, const DocumentKind& kind,
                             const Quote& quote);

}  // namespace freshsig::quote
