// What an RTF reader shows of a document, as far as finding the quote marker needs: line ends,
// control words and group braces are not text, destinations are skipped, and escapes (\'hh,
// \uN with its \ucN fallback, \~, \emdash, \endash, \tab) are the characters they stand for.
#pragma once

#include <string_view>

#include "textfile/document.h"

namespace freshsig::quote {

// The edits that put the quote in place of every marker the reader shows.
textfile::Edits find_rtf_markers(std::string_view text);

}  // namespace freshsig::quote
