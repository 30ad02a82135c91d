// Documents of one repeated piece, most on one line, whose cost once grew with the square of
// their size: the head, the piece again and again to the size, the tail. A name's first three
// letters say the kind of document (htm, rtf, txt); the plain ones are there to compare with.
#pragma once

namespace freshsig::bench {

struct RepeatedShape {
    const char* name;
    const char* head;
    const char* piece;
    const char* tail;
};

inline constexpr RepeatedShape repeated_shapes[] = {
    {"htm-plain", "<p>", "some words of text ", "</p>\r\n"},
    {"htm-comments", "<p>", "<!-- QUOTE HERE -->", "</p>\r\n"},
    {"htm-typed", "<p>", "&lt;!-- QUOTE HERE --&gt;", "</p>\r\n"},
    {"htm-spaced-comment", "<p><!--", " \n", "QUOTE HERE --></p>\r\n"},
    // Pages whose every '<' or '&' once went to the marker and began an edit.
    {"htm-less-thans", "<p>", "<", "</p>\r\n"},
    {"htm-less-than-ampersands", "<p>", "<&", "</p>\r\n"},
    {"htm-lt-references", "<p>", "&lt;", "</p>\r\n"},
    {"htm-letter-lt-references", "<p>", "a&lt;", "</p>\r\n"},
    {"htm-ampersands", "<p>", "&", "</p>\r\n"},
    {"htm-nested-svg", "<svg>", "<g>", "</svg>\r\n"},
    {"htm-typed-open", "<p>&lt;!--", "&nbsp;<b></b>", "QUOTE HERE --&gt;</p>\r\n"},
    {"htm-cr-lines", "<p>", "\r", "</p>\r\n"},
    {"htm-textareas", "<p>", "<textarea>x</textarea>", "</p>\r\n"},
    {"rtf-plain", "{\\rtf1 ", "some words of text ", "}\r\n"},
    {"rtf-typed", "{\\rtf1 ", "<!-- QUOTE HERE -->", "}\r\n"},
    {"rtf-pieces", "{\\rtf1 <!--", "{ }", "QUOTE HERE -->}\r\n"},
    {"txt-plain", "", "some words of text\n", ""},
    {"txt-markers", "", "<!-- QUOTE HERE -->\n", ""},
};

}  // namespace freshsig::bench
