// What an RTF reader shows of a document, read once: line ends, control words and group braces
// are not text, destinations are skipped (a text box's shape is not: its text is shown), and
// escapes (\'hh, \uN with its \ucN fallback, \~, \emdash, \endash, \tab) are the characters they
// stand for. Every question about the document is answered from that one reading.
#pragma once

#include <cstddef>
#include <string_view>

#include "textfile/document.h"

namespace freshsig::quote {

struct RtfReading {
    // The edits that put the quote in place of every marker the reader shows.
    textfile::Edits markers;
    // Where the bytes that \binN counts must be kept as they are, as edits [begin, end) in order
    // (see textfile::Document::keep_as_data): those that hold a line end or a NUL, with the text
    // between two such taken in where it holds neither (it comes out the same either way).
    textfile::Edits data;
    // The brace that closes the document's group ({\rtf…}): what follows it readers drop. npos
    // where that group is never closed: readers read to the end.
    std::size_t end_brace = std::string_view::npos;
    // Whether a reader shows text between the last paragraph mark (\par, \row, \sect) before
    // end_brace and it: what is put there would be glued to that paragraph.
    bool paragraph_open = false;
};

RtfReading read_rtf(std::string_view text);

// The markers alone.
textfile::Edits find_rtf_markers(std::string_view text);

}  // namespace freshsig::quote
