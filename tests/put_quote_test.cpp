/*
 * Runs tables of cases that put a quote into plain text, rich text and web page documents held in
 * memory. Each row takes the same path: its starting text is parsed into a Document,
 * put_quote_into_document changes that Document in place, and the saved form is compared as one
 * string with the expected result. The tables cover where the quote lands, how it is escaped, and
 * which bytes must pass through untouched. The last test makes the same calls by hand, because it
 * needs two passes over one document.
 */
#include "quote/put_quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/saved_text.h"

namespace freshsig::quote {
namespace {

using test::saved_text;
using textfile::Document;

// Rows are filled by position, and the three strings sit side by side, so swapping two of them
// still compiles and only shows up as a failing or meaningless case.
struct MarkerCase {
    const char* what;
    // A reference, so the kind named in a row must outlive the table. Rows can still be copied
    // into the vector, but not assigned.
    const DocumentKind& kind;
    std::string basic;
    // The quote as a person would read it, before escaping: "{x}" is expected as "\{x\}" in rich
    // text, and "a<b" as "a&lt;b" in ordinary page text.
    std::string quote;
    // The whole saved text. Lines end in CR LF even where the input had a bare LF, and the last
    // line gets an ending even where the input had none.
    std::string result;
};

// Every row gets its own Document, so rows cannot affect one another and may be reordered freely.
void expect_results(const std::vector<MarkerCase>& cases) {
    for (const auto& c : cases) {
        // Lasts until the end of this loop pass, so a failure message carries the label of its own
        // row only.
        SCOPED_TRACE(c.what);
        Document lines = Document::from_text(c.basic);
        put_quote_into_document(lines, c.kind, Quote(c.quote));
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. Comparing
        // strings counts their full length, so bytes after a NUL are checked too.
        EXPECT_EQ(saved_text(lines), c.result);
    }
}

// In plain text a marker takes its whole line with it: "x <!-- QUOTE HERE --> y" becomes "Q". In
// rich text and web pages the rest of the line stays.
TEST(PutQuoteTest, MarkerLinesAreReplacedElseTheQuoteIsAppended) {
    const DocumentKind& txt = plain_text;
    const DocumentKind& rtf = rich_text;
    const DocumentKind& htm = web_page;
    // Without a marker, rich text takes the quote before its last closing brace, as text after it
    // would fall outside the document: "{\rtf1 Jo\par}" is split into "{\rtf1 Jo\par", "Q" and
    // "}". If the last paragraph is still open, as in "Senior Engineer}", the quote is preceded by
    // \par so that it doesn't run on from those words. A marker split over two lines leaves its
    // line break behind, after the quote.
    const std::vector<MarkerCase> cases = {
        {"no marker: appended", txt, "Jo\nBloggs\n", "Q", "Jo\r\nBloggs\r\nQ\r\n"},
        {"every marker line", txt, "a\n<!-- QUOTE HERE -->\nb\nc\n<!-- QUOTE HERE -->\n", "Q",
         "a\r\nQ\r\nb\r\nc\r\nQ\r\n"},
        {"the rest of the line goes too", txt, "x <!-- QUOTE HERE --> y\nz\n", "Q", "Q\r\nz\r\n"},
        {"lower case is no marker", txt, "<!-- quote here -->\n", "Q",
         "<!-- quote here -->\r\nQ\r\n"},
        {"other spacing is no marker", txt, "<!--QUOTE HERE-->\n", "Q",
         "<!--QUOTE HERE-->\r\nQ\r\n"},
        {"empty document", txt, "", "Q", "Q\r\n"},
        {"empty quote", txt, "a\n<!-- QUOTE HERE -->\n", "", "a\r\n\r\n"},
        {"web page: appended", htm, "<p>Jo</p>\n", "a<b", "<p>Jo</p>\r\na&lt;b\r\n"},
        {"web page: marker alone on its line", htm, "<p>\n<!-- QUOTE HERE -->\n</p>\n", "\"&\"",
         "<p>\r\n&quot;&amp;&quot;\r\n</p>\r\n"},
        {"rich text: marker alone on its line", rtf, "{\\rtf1\n<!-- QUOTE HERE -->\n\\par}\n",
         "{x}", "{\\rtf1\r\n\\{x\\}\r\n\\par}\r\n"},
        {"rich text: the rest of the marker's line stays", rtf,
         "{\\rtf1\n<!-- QUOTE HERE -->\\par\n}\n", "{x}", "{\\rtf1\r\n\\{x\\}\\par\r\n}\r\n"},
        {"rich text: before a closing brace on its own line", rtf, "{\\rtf1 Jo\\par\n}\n", "Q",
         "{\\rtf1 Jo\\par\r\nQ\r\n}\r\n"},
        {"rich text: the brace line is split", rtf, "{\\rtf1 Jo\\par}\n", "Q",
         "{\\rtf1 Jo\\par\r\nQ\r\n}\r\n"},
        {"rich text: the last brace of the last line with one", rtf,
         "{\\rtf1 {\\b Jo}\\par}} tail\n\n", "Q", "{\\rtf1 {\\b Jo}\\par}\r\nQ\r\n} tail\r\n\r\n"},
        {"rich text whose last paragraph is open: the quote in one of its own", rtf,
         "{\\rtf1 Jo\\par Senior Engineer}", "Q",
         "{\\rtf1 Jo\\par Senior Engineer\r\n\\par Q\r\n}\r\n"},
        {"rich text, one paragraph without a mark", rtf, "{\\rtf1{\\fonttbl{\\f0 A;}}\\f0 Jo}", "Q",
         "{\\rtf1{\\fonttbl{\\f0 A;}}\\f0 Jo\r\n\\par Q\r\n}\r\n"},
        {"rich text: an ended paragraph and hidden groups after it", rtf,
         "{\\rtf1 Jo\\par\r\n}{\\*\\themedata 0a}{\\info{\\title T}}}", "Q",
         "{\\rtf1 Jo\\par\r\n}{\\*\\themedata 0a}{\\info{\\title T}}\r\nQ\r\n}\r\n"},
        {"rich text: an escaped \\par is text", rtf, "{\\rtf1 Jo\\\\par}", "Q",
         "{\\rtf1 Jo\\\\par\r\n\\par Q\r\n}\r\n"},
        {"rich text: after a table's last row", rtf, "{\\rtf1 \\trowd x\\cell\\row }", "Q",
         "{\\rtf1 \\trowd x\\cell\\row \r\nQ\r\n}\r\n"},
        {"rich text without a brace: appended", rtf, "plain\n", "Q", "plain\r\nQ\r\n"},
        {"a brace in plain text changes nothing", txt, "{a}\n", "Q", "{a}\r\nQ\r\n"},
        // A marker typed in an editor shares its line with the paragraph's words and braces:
        // they all stay, so the quote keeps the marker's style.
        {"rich text: brace after the marker", rtf, "{\\rtf1 {\\i\n<!-- QUOTE HERE -->}\\par}\n",
         "{x}", "{\\rtf1 {\\i\r\n\\{x\\}}\\par}\r\n"},
        {"rich text: braces on both sides", rtf,
         "{\\rtf1\n}{\\b x}{\\i <!-- QUOTE HERE -->}}{\n}\n", "Q",
         "{\\rtf1\r\n}{\\b x}{\\i Q}}{\r\n}\r\n"},
        {"rich text: escaped braces and backslashes are text", rtf,
         "{\\rtf1\n\\{ \\\\{<!-- QUOTE HERE -->\\}x\n}\n", "Q",
         "{\\rtf1\r\n\\{ \\\\{Q\\}x\r\n}\r\n"},
        {"rich text: a control symbol's '<' is not shown", rtf,
         "{\\rtf1\n{\\<!-- QUOTE HERE -->}\n}\n", "Q",
         "{\\rtf1\r\n{\\<!-- QUOTE HERE -->}\r\n\\par Q\r\n}\r\n"},
        {"rich text: a one-line document keeps everything", rtf,
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Jo Bloggs\\par <!-- QUOTE HERE -->\\par}",
         "Carpe diem",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Jo Bloggs\\par Carpe diem\\par}\r\n"},
        {"web page: typed marker replaced where it stands", htm,
         "<p><i>&lt;!-- QUOTE HERE --&gt;</i></p>\n", "a<b", "<p><i>a&lt;b</i></p>\r\n"},
        {"web page: markers on several lines, one split over two", htm,
         "<p>&lt;!-- QUOTE HERE --&gt;</p>\n<p>Jo</p>\n<p>&lt;!-- QUOTE\nHERE --&gt; x</p>\n", "Q",
         "<p>Q</p>\r\n<p>Jo</p>\r\n<p>Q\r\n x</p>\r\n"},
        {"rich text: markers on several lines", rtf,
         "{\\rtf1 <!-- QUOTE\n HERE -->\\par\nJo\\par\n{\\i <!-- QUOTE HERE -->}}\n", "Q",
         "{\\rtf1 Q\r\n\\par\r\nJo\\par\r\n{\\i Q}}\r\n"},
        {"web page: typed marker twice on a line", htm,
         "<td>&lt;!-- QUOTE HERE --&gt;</td><td>&lt;!-- QUOTE HERE --&gt;</td>\n", "Q",
         "<td>Q</td><td>Q</td>\r\n"},
        {"web page: both forms on a line", htm,
         "<p><!-- QUOTE HERE --> &lt;!-- QUOTE HERE --&gt;</p>\n", "Q", "<p>Q Q</p>\r\n"},
        {"web page: a one-line page keeps everything", htm,
         "<html><body><p>Jo</p><!-- QUOTE HERE --></body></html>", "Q",
         "<html><body><p>Jo</p>Q</body></html>\r\n"},
        {"web page: typed marker in lower case is none", htm, "&lt;!-- quote here --&gt;\n", "Q",
         "&lt;!-- quote here --&gt;\r\nQ\r\n"},
        {"plain text: a typed web marker is text", txt, "&lt;!-- QUOTE HERE --&gt;\n", "Q",
         "&lt;!-- QUOTE HERE --&gt;\r\nQ\r\n"},
        {"rich text: a typed web marker is text", rtf, "{\\rtf1 &lt;!-- QUOTE HERE --&gt;}\n", "Q",
         "{\\rtf1 &lt;!-- QUOTE HERE --&gt;\r\n\\par Q\r\n}\r\n"},
    };
    expect_results(cases);
}

// \binN's bytes are carried as they are: a NUL among them ends nothing, a CR or LF among them
// stays alone, while the line rule holds around them.
TEST(PutQuoteTest, RichTextBinaryDataIsKeptAsItIs) {
    using namespace std::string_literals;
    // The s suffix keeps each literal's full length; without it the string would stop at the first
    // NUL. The count after \bin must match the data: "a\0\rb\nc" is six bytes. In "\bin1 }}}" the
    // first brace is data, the second closes the picture group and the third closes the document,
    // so the quote goes before the third.
    const std::vector<MarkerCase> cases = {
        {"a NUL and line ends in the data", rich_text,
         "{\\rtf1\n{\\*\\pict\\bin6 a\0\rb\nc}\n<!-- QUOTE HERE -->\n}\n"s, "Q",
         "{\\rtf1\r\n{\\*\\pict\\bin6 a\0\rb\nc}\r\nQ\r\n}\r\n"s},
        {"without a marker, the brace after the data", rich_text,
         "{\\rtf1 Jo\\par{\\*\\pict\\bin1 \0}}\n"s, "Q",
         "{\\rtf1 Jo\\par{\\*\\pict\\bin1 \0}\r\nQ\r\n}\r\n"s},
        {"a brace among the data is none", rich_text, "{\\rtf1 Jo\\par{\\*\\pict\\bin1 }}}"s, "Q",
         "{\\rtf1 Jo\\par{\\*\\pict\\bin1 }}\r\nQ\r\n}\r\n"s},
        // A NUL outside the data ends nothing either: the result keeps its closing brace.
        {"a NUL after the data", rich_text, "{\\rtf1{\\bin1 \0}x\0}}}\n"s, "Q",
         "{\\rtf1{\\bin1 \0}x\0}}\r\n\\par Q\r\n}\r\n"s},
        {"an escaped \\bin is text", rich_text, "{\\rtf1 \\\\bin2 \0ab}"s, "Q",
         "{\\rtf1 \\\\bin2 \0ab\r\n\\par Q\r\n}\r\n"s},
        {"plain text keeps what follows a NUL", plain_text, "a\0b\n<!-- QUOTE HERE -->\0\r}"s, "Q",
         "a\0b\r\nQ\r\n}\r\n"s},
        {"a page keeps what follows a NUL", web_page, "<p>a\0b</p>\n<!-- QUOTE HERE -->\n"s, "Q",
         "<p>a\0b</p>\r\nQ\r\n"s},
    };
    expect_results(cases);
}

// Where a page shows text as written (<xmp>, <plaintext>, CDATA in SVG), the quote is written as
// it is, not as references that would show literally; what would end that text, and characters
// the page cannot hold there, go where it is closed and opened again. <textarea> and <title>
// read references.
TEST(PutQuoteTest, QuoteInRawTextShowsAsWritten) {
    using namespace std::string_literals;
    // Holds one of each hard case: "<" and "&", a two-byte UTF-8 character (number 233), an end
    // tag in upper case, and the "]]>" that closes CDATA.
    const std::string q = "a<b & \xc3\xa9 </XMP> ]]> x";
    // Only what cannot stay is moved outside: for "</XMP>" just the "<" becomes &lt; between two
    // xmp elements, and the "/XMP>" left over ends nothing. "]]>" is cut after its first bracket.
    // The quote "a</" matters because the page's own "xmp>" follows it and would complete an end
    // tag. Nothing can close <plaintext>, so there the quote goes in unchanged.
    const std::vector<MarkerCase> cases = {
        {"xmp", web_page, "<xmp><!-- QUOTE HERE --></xmp>", q,
         "<xmp>a<b & </xmp>&#233;<xmp> </xmp>&lt;<xmp>/XMP> ]]> x</xmp>\r\n"},
        {"xmp in a UTF-8 page", web_page, "<meta charset=utf-8><xmp><!-- QUOTE HERE --></xmp>", q,
         "<meta charset=utf-8><xmp>a<b & \xc3\xa9 </xmp>&lt;<xmp>/XMP> ]]> x</xmp>\r\n"},
        {"xmp, a quote that ends in part of its end tag", web_page,
         "<xmp><!-- QUOTE HERE -->xmp></xmp>", "a</", "<xmp>a</xmp>&lt;<xmp>/xmp></xmp>\r\n"},
        {"plaintext", web_page, "<plaintext><!-- QUOTE HERE -->", q, "<plaintext>" + q + "\r\n"},
        {"CDATA in SVG", web_page, "<svg><![CDATA[<!-- QUOTE HERE -->]]></svg>", q,
         "<svg><![CDATA[a<b & ]]>&#233;<![CDATA[ </XMP> ]]>]<![CDATA[]> x]]></svg>\r\n"},
        {"textarea", web_page, "<textarea><!-- QUOTE HERE --></textarea>", q,
         "<textarea>a&lt;b &amp; &#233; &lt;/XMP&gt; ]]&gt; x</textarea>\r\n"},
    };
    expect_results(cases);
}

// The first pass uses up the marker, so the second finds none and appends, leaving Q1 in place.
TEST(PutQuoteTest, RewritingTheResultAgainAddsOneQuote) {
    Document lines = Document::from_text("Jo\n<!-- QUOTE HERE -->\n");
    put_quote_into_document(lines, plain_text, Quote("Q1"));
    // Parsing the saved text again makes the second pass start from CR LF input and from nothing
    // else the first Document held.
    lines = Document::from_text(saved_text(lines));
    put_quote_into_document(lines, plain_text, Quote("Q2"));
    EXPECT_EQ(saved_text(lines), "Jo\r\nQ1\r\nQ2\r\n");
}

}  // namespace
}  // namespace freshsig::quote
