// Putting the chosen quote into the lines of one signature document.
#pragma once

#include <string_view>

#include "quote/escape.h"
#include "textfile/line_list.h"

namespace freshsig::quote {

inline constexpr std::string_view quote_marker = "<!-- QUOTE HERE -->";
// The marker as an editor writes it when it is typed into a web page as text.
inline constexpr std::string_view typed_html_marker = "&lt;!-- QUOTE HERE --&gt;";

// Replaces every line that holds the marker (the whole line) by the quote, written as text of
// the document's kind; in rich text the line's group braces stay around the quote. In a web
// page, a typed marker on a line without the marker is replaced where it stands. Without a
// marker the quote becomes the last line, except in rich text, where it goes before the
// document's closing brace.
void put_quote(textfile::LineList& lines, Document document, std::string_view quote);

}  // namespace freshsig::quote
