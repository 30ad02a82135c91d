// What an RTF reader shows of a document, as far as finding the quote marker needs: line ends,
// control words and group braces are not text, destinations are skipped, and escapes (\'hh,
// \uN with its \ucN fallback, \~, \emdash, \endash, \tab) are the characters they stand for.
#pragma once

#include <string_view>
#include <vector>

#include "quote/marker.h"

namespace freshsig::quote {

// Every marker the reader shows, in order, with the bytes each of its characters came from.
std::vector<MarkerPlace> find_rtf_markers(std::string_view text);

// Whether a reader shows text between the document's last paragraph mark (\par, \row, \sect)
// before brace and brace: what is put there would be glued to that paragraph.
bool rtf_paragraph_open(std::string_view text, std::size_t brace);

}  // namespace freshsig::quote
