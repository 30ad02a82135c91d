// The kinds of document a signature is made of, one row each: what a kind is called, how the
// quote is written in it, how its markers are found and where the quote goes without one.
// Adding a kind is a row here and a reader that finds its markers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quote/escape.h"
#include "textfile/document.h"

namespace freshsig::quote {

struct DocumentKind {
    std::string_view extension;  // joined to the base names, as written
    Escaper escape;
    // The edits that put the quote in place of each marker (and whatever the document must
    // know of itself for its result, such as data that is no text).
    textfile::Edits (*find_markers)(textfile::Document& document);
    // Where the quote goes when there is no marker, and that said for a person.
    void (*without_marker)(textfile::Document& document, textfile::Insert quote);
    std::string_view without_marker_said;
    // The quote as an 8-bit document of this kind takes it, where that is not its bytes as drawn
    // (the plain text's encoding); null where it always is.
    std::optional<std::string> (*quote_for)(std::string_view document,
                                            const Quote& quote) = nullptr;
};

extern const DocumentKind plain_text;
extern const DocumentKind rich_text;
extern const DocumentKind web_page;

// In the order the results are written.
inline const std::array<const DocumentKind*, 3> document_kinds{&plain_text, &rich_text, &web_page};

}  // namespace freshsig::quote
