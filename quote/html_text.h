// What a browser shows of a web page, as far as finding the quote marker needs: tags, comments
// and the contents of <style>, <script> and <title> are not text, character references are the
// characters they stand for, and a line end is a space.
#pragma once

#include <string_view>

#include "textfile/document.h"

namespace freshsig::quote {

// The edits that put the quote in place of the page's markers: the marker as an HTML comment,
// the whole comment, as well as the marker typed as text. unicode: the page was read from
// UTF-16, so its text is UTF-8 whatever it declares.
textfile::Edits find_html_markers(std::string_view text, bool unicode);

}  // namespace freshsig::quote
