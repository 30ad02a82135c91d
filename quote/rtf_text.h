// What an RTF reader shows of a document, as far as finding the quote marker needs: line ends,
// control words and group braces are not text, destinations are skipped, and escapes (\'hh,
// \uN with its \ucN fallback, \~, \emdash, \endash, \tab) are the characters they stand for.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "quote/marker.h"

namespace freshsig::quote {

using BinaryData = std::vector<std::pair<std::size_t, std::size_t>>;

// Every marker the reader shows, in order, with the bytes each of its characters came from;
// data: where to add the bytes that each \binN counts, [begin, end), in order.
std::vector<MarkerPlace> find_rtf_markers(std::string_view text, BinaryData* data = nullptr);

// Whether a reader shows text between the document's last paragraph mark (\par, \row, \sect)
// before brace and brace: what is put there would be glued to that paragraph.
bool rtf_paragraph_open(std::string_view text, std::size_t brace);

// The same data of all that was read, past a NUL that may be part of it.
BinaryData rtf_binary_data(std::string_view content);

}  // namespace freshsig::quote
