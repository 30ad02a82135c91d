// The marker as editors write it, and what rich-text and web-page readers show of it.
#include "quote/marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quote/put_quote.h"
#include "tests/saved_text.h"

namespace freshsig::quote {
namespace {

using test::saved_text;
using textfile::Document;

struct FormCase {
    const char* what;
    std::string line;
    bool marker;
};

// holds_marker() gets a bare line and no encoding, so it has to take UTF-8 and Windows-1252 bytes
// alike, even mixed: one case opens with the single byte 0x96 as its dash and closes with a
// three-byte UTF-8 arrow.
TEST(MarkerTest, FormsEditorsWriteAreMarkersAndOthersNot) {
    // The accepted form is "<!", then two hyphens or one dash character, blanks, QUOTE, blanks,
    // HERE, blanks, and "-->" or an arrow. At least one blank is required at each of the three
    // places, and case counts. A failed start must not swallow the next one: in "<<!--" the search
    // goes on at the second '<', and in "<!-- <!--" at the second opening. A no-break space in
    // UTF-8 is 0xC2 and 0xA0 together, so 0xC2 alone is a foreign byte that spoils the marker.
    const std::vector<FormCase> cases = {
        {"as typed", "<!-- QUOTE HERE -->", true},
        {"inside other text", "T: <!-- QUOTE HERE --> (c)", true},
        {"runs of spaces and tabs", "<!--  \tQUOTE \t HERE\t\t-->", true},
        {"no-break spaces, UTF-8", "<!--\xC2\xA0QUOTE\xC2\xA0HERE\xC2\xA0-->", true},
        {"no-break spaces, Windows-1252", "<!--\xA0QUOTE\xA0HERE\xA0-->", true},
        {"em dash and arrow, UTF-8", "<!\xE2\x80\x94 QUOTE HERE \xE2\x86\x92", true},
        {"en dash, UTF-8", "<!\xE2\x80\x93 QUOTE HERE -->", true},
        {"em dash, Windows-1252", "<!\x97 QUOTE HERE -->", true},
        {"en dash, Windows-1252", "<!\x96 QUOTE HERE \xE2\x86\x92", true},
        {"a false start before it", "<!-- <!-- QUOTE HERE -->", true},
        {"two starts in a row", "<<!-- QUOTE HERE -->", true},
        {"no spaces", "<!--QUOTE HERE-->", false},
        {"no space before the close", "<!-- QUOTE HERE-->", false},
        {"lower case", "<!-- quote here -->", false},
        {"one dash", "<!- QUOTE HERE -->", false},
        {"three dashes", "<!--- QUOTE HERE -->", false},
        {"a dash and a dash character", "<!-\xE2\x80\x94 QUOTE HERE -->", false},
        {"unclosed", "<!-- QUOTE HERE --", false},
        {"other words", "<!-- QUOTE THERE -->", false},
        {"a no-break space in UTF-8 cut short", "<!--\xC2 QUOTE HERE -->", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(holds_marker(c.line), c.marker);
    }
}

// The whole saved text is compared with result, so markup that has to stay is checked as strictly
// as the place of the quote.
struct ReaderCase {
    const char* what;
    std::string basic;
    std::string result;  // with the quote "Q", every line ended by CR LF
};

// A quote of one letter shows exactly where it lands and how the text around it closes up. When no
// marker is found the quote is added at the end instead, in rich text as "\par Q" before the last
// brace and in a web page on a line of its own; that is how the cases below tell text that is no
// marker from a marker replaced.
void expect_results(const DocumentKind& kind, const std::vector<ReaderCase>& cases,
                    std::string_view quote = "Q") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Document lines = Document::from_text(c.basic);
        put_quote_into_document(lines, kind, Quote(quote));
        // The saved text ends its last line with CR LF even where basic has none, so each expected
        // result ends with one.
        EXPECT_EQ(saved_text(lines), c.result);
    }
}

// The marker is matched against the text shown, which may be spread over groups. The quote goes
// where the marker's first character stood; after that only marker text is taken out, while braces
// and control words stay, so the groups remain balanced: the three \insrsid runs end up as one
// holding "Q" and two holding no text. In "\b<!--" the '<' also ended the control word; "\bQ"
// would be another word, so a space goes in before the quote.
TEST(MarkerTest, RichTextMarkersAreFoundInTheTextShownAndReplacedWhereTheyStand) {
    expect_results(
        rich_text,
        {
            {"the words before and after it stay",
             "{\\rtf1 \\par }{\\i\\f1 T: <!-- QUOTE HERE -->}{\\i\\f1 \\cell }\\pard}",
             "{\\rtf1 \\par }{\\i\\f1 T: Q}{\\i\\f1 \\cell }\\pard}\r\n"},
            {"split into runs by editing session",
             "{\\rtf1{\\insrsid1 <!-- QUOTE }{\\insrsid2 HERE }{\\insrsid1 -->}\\par}",
             "{\\rtf1{\\insrsid1 Q}{\\insrsid2 }{\\insrsid1 }\\par}\r\n"},
            {"line ends inside it are not text and stay",
             "{\\rtf1{\\i <!-- QUOTE\r\n HERE -->}\r\n\\par}", "{\\rtf1{\\i Q\r\n}\r\n\\par}\r\n"},
            {"a no-break space and AutoFormat's dash", "{\\rtf1 <!\\emdash\\~QUOTE\\~HERE\\~-->}",
             "{\\rtf1 Q}\r\n"},
            {"a dash and an arrow as hex and Unicode", "{\\rtf1 <!\\'97 QUOTE HERE \\u8594\\'3f}",
             "{\\rtf1 Q}\r\n"},
            {"\\uc0: no fallback", "{\\rtf1\\uc0 <!\\u8212  QUOTE HERE \\u8594 x}",
             "{\\rtf1\\uc0 Qx}\r\n"},
            {"\\uc2: two fallback characters", "{\\rtf1{\\uc2 <!-- QUOTE HERE \\u8594\\'3f\\'3f}x}",
             "{\\rtf1{\\uc2 Q}x}\r\n"},
            {"a fallback \\' without its hex digits is the \\' alone",
             "{\\rtf1 <!-- QUOTE HERE \\u8594\\'}", "{\\rtf1 Q}\r\n"},
            {"\\ucN ends with its group", "{\\rtf1{\\uc2 x}<!-- QUOTE HERE \\u8594??}",
             "{\\rtf1{\\uc2 x}Q?}\r\n"},
            {"a tab is a space", "{\\rtf1 <!--\\tab QUOTE\\tab HERE\\tab -->}", "{\\rtf1 Q}\r\n"},
            {"a space after a word without one keeps them apart",
             "{\\rtf1\\b<!-- QUOTE HERE -->\\b0 x}", "{\\rtf1\\b Q\\b0 x}\r\n"},
            {"escaped braces are text, not groups", "{\\rtf1 \\{<!-- QUOTE HERE -->\\}}",
             "{\\rtf1 \\{Q\\}}\r\n"},
            {"every marker is replaced", "{\\rtf1 <!-- QUOTE HERE -->\\par <!-- QUOTE HERE -->}",
             "{\\rtf1 Q\\par Q}\r\n"},
            {"a line break ends it", "{\\rtf1 <!-- QUOTE\\line HERE -->}",
             "{\\rtf1 <!-- QUOTE\\line HERE -->\r\n\\par Q\r\n}\r\n"},
            {"a hidden destination between its words is skipped and stays",
             "{\\rtf1 <!-- QUOTE {\\*\\bkmkstart x}HERE -->}", "{\\rtf1 Q{\\*\\bkmkstart x}}\r\n"},
            {"markers in destinations are not shown",
             "{\\rtf1{\\fonttbl{\\f0 <!-- QUOTE HERE -->;}}{\\*\\x{\\y <!-- QUOTE HERE -->}}"
             "{\\info{\\title <!-- QUOTE HERE -->}}Jo}",
             "{\\rtf1{\\fonttbl{\\f0 <!-- QUOTE HERE -->;}}{\\*\\x{\\y <!-- QUOTE HERE -->}}"
             "{\\info{\\title <!-- QUOTE HERE -->}}Jo\r\n\\par Q\r\n}\r\n"},
            {"binary data is not read for braces",
             "{\\rtf1{\\*\\pict\\bin4 {{{{}<!-- QUOTE HERE -->}",
             "{\\rtf1{\\*\\pict\\bin4 {{{{}Q}\r\n"},
            {"a field's result is shown, its instruction not",
             "{\\rtf1{\\field{\\fldinst HYPERLINK \"<!-- QUOTE HERE -->\"}"
             "{\\fldrslt <!-- QUOTE HERE -->}}}",
             "{\\rtf1{\\field{\\fldinst HYPERLINK \"<!-- QUOTE HERE -->\"}{\\fldrslt Q}}}\r\n"},
            {"\\ansicpg decides what a dash is: 1250",
             "{\\rtf1\\ansicpg1250 <!\\'97 QUOTE\\'a0HERE -->}", "{\\rtf1\\ansicpg1250 Q}\r\n"},
            {"Thai", "{\\rtf1\\ansicpg874 <!\\'96 QUOTE HERE -->}", "{\\rtf1\\ansicpg874 Q}\r\n"},
            {"Mac Roman: dashes and the no-break space elsewhere",
             "{\\rtf1\\ansicpg10000 <!\\'d1\\'caQUOTE HERE -->}"
             "{<!\\'97 QUOTE HERE -->}",
             "{\\rtf1\\ansicpg10000 Q}{<!\\'97 QUOTE HERE -->}\r\n"},
            {"a double-byte code page's bytes are no dashes",
             "{\\rtf1\\ansicpg932 <!\\'81\\'97 QUOTE HERE -->}",
             "{\\rtf1\\ansicpg932 <!\\'81\\'97 QUOTE HERE -->\r\n\\par Q\r\n}\r\n"},
        });
}

// A marker can be a comment or typed text. A comment counts only when it holds the marker's words
// and nothing else. Typed text is matched with its references decoded and its tags passed over, so
// in "&lt;<b>!--" the marker starts before the tag, and the tag stays behind the quote. When a
// marker comment stands between the words of a typed marker, both are matched and both replaced,
// which gives "QQ".
TEST(MarkerTest, WebPageMarkersAreFoundInTheTextShownAndReplacedWhereTheyStand) {
    // How a byte is read depends on the page: 0x97 is a dash where no UTF-8 is declared, and in a
    // UTF-8 page a stray byte that matches nothing. The quote must not merge with what stands
    // before it: after a bare '<' or '&' it starts as "&#81;", 81 being the code of 'Q', while
    // after a finished "&amp;" it stays "Q". A '<' that starts nothing costs only itself, so in
    // "<<&<<<&&<!--" the last '<' still opens the marker and the others stay as text.
    expect_results(
        web_page,
        {
            {"the comment, where it stands", "<p>Jo <!-- QUOTE HERE --> x</p>",
             "<p>Jo Q x</p>\r\n"},
            {"a comment of another form", "<p><!--  QUOTE\r\n  HERE --></p>", "<p>Q\r\n</p>\r\n"},
            {"empty comments end where browsers end them",
             "<p><!--><!--->\r\n<!-- QUOTE HERE --></p>", "<p><!--><!--->\r\nQ</p>\r\n"},
            {"a marker comment inside a typed marker: each is replaced",
             "<p>&lt;!-- QUOTE <!-- QUOTE HERE --> HERE --&gt;</p>", "<p>QQ</p>\r\n"},
            // A '<' that goes on with no '!' is skipped, whether it is written, a reference, or
            // in a run of them; one whose '!' comes as a reference, or after a tag, is not.
            {"after runs of '<' and '&'", "<p><<&<<<&&<!-- QUOTE HERE --></p>",
             "<p><<&<<<&&&#81;</p>\r\n"},
            {"typed after a run of references", "<p>&lt;&lt;&amp;&lt;!-- QUOTE HERE --&gt;</p>",
             "<p>&lt;&lt;&amp;Q</p>\r\n"},
            {"its '!' as a reference",
             "<p>&lt;&excl;-- QUOTE HERE --&gt;|&lt;&#33;-- QUOTE HERE -->", "<p>Q|Q\r\n"},
            {"its '!' after a tag", "<p>&lt;<b>!-- QUOTE HERE --&gt;</b>", "<p>Q<b></b>\r\n"},
            {"a comment that holds more is none", "<p><!-- QUOTE HERE x -->Jo</p>",
             "<p><!-- QUOTE HERE x -->Jo</p>\r\nQ\r\n"},
            {"typed, wrapped at a space, the next line indented",
             "<span style='color:#3C3C3B'>&lt;!-- QUOTE HERE\r\n  --&gt;<o:p></o:p></span></p>",
             "<span style='color:#3C3C3B'>Q\r\n<o:p></o:p></span></p>\r\n"},
            {"spelling marks and no-break spaces",
             "<p class=MsoNormal>&lt;!--&nbsp;<span class=SpellE>QUOTE</span> "
             "<span class=SpellE>HERE</span> --&gt;</p>",
             "<p class=MsoNormal>Q<span class=SpellE></span><span class=SpellE></span></p>\r\n"},
            {"AutoCorrect's dash and arrow as references",
             "<i>&lt;!&mdash; QUOTE HERE &rarr;</i><i>&#60;!&#x2013; QUOTE HERE &#8594;</i>",
             "<i>Q</i><i>Q</i>\r\n"},
            {"Windows-1252 bytes where the page declares no UTF-8",
             "<p>&lt;!\x97 QUOTE\xA0HERE --&gt;</p>", "<p>Q</p>\r\n"},
            {"&#151; is read as Windows-1252 too", "<p>&lt;!&#151; QUOTE HERE --&gt;</p>",
             "<p>Q</p>\r\n"},
            {"UTF-8 where the page declares it",
             "<meta charset=\"utf-8\"><p>&lt;!\xE2\x80\x94 QUOTE HERE \xE2\x86\x92</p>",
             "<meta charset=\"utf-8\"><p>Q</p>\r\n"},
            {"a UTF-8 page's lone 0x97 is no dash",
             "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">"
             "<p>&lt;!\x97 QUOTE HERE --&gt;</p>",
             "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-8\">"
             "<p>&lt;!\x97 QUOTE HERE --&gt;</p>\r\nQ\r\n"},
            {"style, script and title are not shown",
             "<title>&lt;!-- QUOTE HERE --&gt;</title><STYLE>a:before{content:\"&lt;!-- QUOTE "
             "HERE --&gt;\"}</STYLE><script>x=\"&lt;!-- QUOTE HERE --&gt;\"</script><p>Jo</p>",
             "<title>&lt;!-- QUOTE HERE --&gt;</title><STYLE>a:before{content:\"&lt;!-- QUOTE "
             "HERE --&gt;\"}</STYLE><script>x=\"&lt;!-- QUOTE HERE --&gt;\"</script><p>Jo</p>"
             "\r\nQ\r\n"},
            {"Word's conditional markup and a '>' in an attribute",
             "<![if !supportLists]><p title=\"a>b\">&lt;!-- QUOTE <![endif]>HERE --&gt;</p>",
             "<![if !supportLists]><p title=\"a>b\">Q<![endif]></p>\r\n"},
            {"an unknown reference is text", "<p>&lt;!-- QUOTE&zwnj;HERE --&gt;</p>",
             "<p>&lt;!-- QUOTE&zwnj;HERE --&gt;</p>\r\nQ\r\n"},
            {"a '<' that starts no tag is text, and the quote does not start one there",
             "<p><<!-- QUOTE HERE --></p>", "<p><&#81;</p>\r\n"},
        });
}

// Pages as browsers read them, by the HTML standard's tokenizer.
TEST(MarkerTest, WebPagesAreReadAsTheHtmlStandardsTokenizerReadsThem) {
    // Whether a marker is shown depends on where each element ends. "</scriptx>" does not end a
    // script, and after "<!--<script>" inside one the first "</script>" closes only the inner
    // level. In xmp references stay undecoded, so only the marker written with a real '<' counts.
    // "&gtx" is read as "&gt" and then x, giving "Qx". The 1100 blanks push the meta past byte
    // 1024: read as Windows-1252 the 0x97 would be a dash, but the second reading, as UTF-8, finds
    // none, and the quote goes to the end.
    expect_results(
        web_page,
        {
            {"an end tag that only begins with the element's name ends nothing",
             "<script>x</scriptx>&lt;!-- QUOTE HERE --&gt;</script><p>Jo</p>",
             "<script>x</scriptx>&lt;!-- QUOTE HERE --&gt;</script><p>Jo</p>\r\nQ\r\n"},
            {"a style ends at its own end tag only",
             "<style>a{}</styles>&lt;!-- QUOTE HERE --&gt;</style >&lt;!-- QUOTE HERE --&gt;",
             "<style>a{}</styles>&lt;!-- QUOTE HERE --&gt;</style >Q\r\n"},
            {"a script's escaped and double-escaped text",
             "<script><!--<script></script>&lt;!-- QUOTE HERE --&gt;--></script>Jo",
             "<script><!--<script></script>&lt;!-- QUOTE HERE --&gt;--></script>Jo\r\nQ\r\n"},
            {"a comment ended by --!> hides nothing after it",
             "<!-- x --!><p>&lt;!-- QUOTE HERE --&gt;</p>", "<!-- x --!><p>Q</p>\r\n"},
            {"<!--> and <!---> end at once", "<!-->&lt;!-- QUOTE HERE --&gt;<!--->",
             "<!-->Q<!--->\r\n"},
            {"raw text that is not shown",
             "<iframe>&lt;!-- QUOTE HERE --&gt;</iframe><noembed>&lt;!-- QUOTE HERE --&gt;"
             "</noembed><noframes><!-- QUOTE HERE --></noframes>",
             "<iframe>&lt;!-- QUOTE HERE --&gt;</iframe><noembed>&lt;!-- QUOTE HERE --&gt;"
             "</noembed><noframes><!-- QUOTE HERE --></noframes>\r\nQ\r\n"},
            {"xmp shows references as written, and a comment's text as text",
             "<xmp>&lt;!-- QUOTE HERE --&gt;</xmp><xmp><!-- QUOTE HERE --></xmp>",
             "<xmp>&lt;!-- QUOTE HERE --&gt;</xmp><xmp>Q</xmp>\r\n"},
            {"in a textarea <!-- is text", "<textarea><!-- x --> <!-- QUOTE HERE --></textarea>",
             "<textarea><!-- x --> Q</textarea>\r\n"},
            {"template content is not text",
             "<template><p>&lt;!-- QUOTE HERE --&gt;<!-- QUOTE HERE --></template><p>Jo",
             "<template><p>&lt;!-- QUOTE HERE --&gt;<!-- QUOTE HERE --></template><p>Jo\r\nQ\r\n"},
            {"bogus comments: </ and no letter, <?", "</ x>&lt;!-- QUOTE <?x> HERE --&gt;",
             "</ x>Q<?x>\r\n"},
            {"a CDATA section is text in SVG and a comment elsewhere",
             "<svg><text><![CDATA[<!-- QUOTE HERE -->]]></text></svg>"
             "<![CDATA[<!-- QUOTE HERE -->]]>",
             "<svg><text><![CDATA[Q]]></text></svg><![CDATA[<!-- QUOTE HERE -->]]>\r\n"},
            {"SVG ends at a tag that breaks out of it",
             "<svg><g><p><![CDATA[&lt;!-- QUOTE HERE --&gt;]]>",
             "<svg><g><p><![CDATA[&lt;!-- QUOTE HERE --&gt;]]>\r\nQ\r\n"},
            {"references in capitals, and legacy ones without ';'",
             "&LT;!-- QUOTE HERE --&GT; &lt!-- QUOTE&nbspHERE --&gt", "Q Q\r\n"},
            {"the rest of the named table", "&lt;&excl;--&Tab;QUOTE&NewLine;HERE &rightarrow;",
             "Q\r\n"},
            {"the longest legacy name that a reference starts with", "&lt;!-- QUOTE HERE --&gtx",
             "Qx\r\n"},
            {"charset= in another meta's content is no declaration",
             "<meta name=description content=\"charset=utf-8\"><p>&lt;!\x97 QUOTE HERE --&gt;",
             "<meta name=description content=\"charset=utf-8\"><p>Q\r\n"},
            {"the first meta that declares one counts",
             "<meta charset=windows-1252><meta charset=utf-8><p>&lt;!\x97 QUOTE HERE --&gt;",
             "<meta charset=windows-1252><meta charset=utf-8><p>Q\r\n"},
            {"a UTF-8 mark before a Windows-1252 declaration",
             "\xEF\xBB\xBF<meta charset=windows-1252><p>&lt;!\x97 QUOTE HERE --&gt;",
             "\xEF\xBB\xBF<meta charset=windows-1252><p>&lt;!\x97 QUOTE HERE --&gt;\r\nQ\r\n"},
            {"a declared code page's dash and no-break space",
             "<meta charset=\"macintosh\"><p>&lt;!\xD1\xCAQUOTE HERE --&gt;",
             "<meta charset=\"macintosh\"><p>Q\r\n"},
            {"a meta past the first 1024 bytes: the page is read again",
             "<p>&lt;!\x97 QUOTE HERE --&gt;" + std::string(1100, ' ') + "<meta charset=utf-8>",
             "<p>&lt;!\x97 QUOTE HERE --&gt;" + std::string(1100, ' ') +
                 "<meta charset=utf-8>\r\nQ\r\n"},
        });
}

// The quote never joins what stands before the marker.
TEST(MarkerTest, AQuoteAfterAnAmpersandOrALessThanSignStartsWithAReference) {
    // Straight after '&', "not bad" would be read as the reference "&not", which needs no ';', and
    // after '<' it would open a tag. Writing its first letter as "&#110;", 110 being the code of
    // 'n', stops both, and the rest can follow as it is. In a textarea no tag can open, but "</"
    // and a letter may still begin an end tag. "&amp;" is closed by its ';', so nothing can join
    // it and the quote goes in unchanged.
    expect_results(
        web_page,
        {
            {"after '&'", "<p>R&&lt;!-- QUOTE HERE --&gt;</p>", "<p>R&&#110;ot bad</p>\r\n"},
            {"after the start of a name", "<p>R&no<!-- QUOTE HERE --></p>",
             "<p>R&no&#110;ot bad</p>\r\n"},
            {"after '&#'", "<p>&#<!-- QUOTE HERE --></p>", "<p>&#&#110;ot bad</p>\r\n"},
            {"after '<'", "<p>R<&lt;!-- QUOTE HERE --&gt;</p>", "<p>R<&#110;ot bad</p>\r\n"},
            {"after a '</' in RCDATA", "<textarea></<!-- QUOTE HERE --></textarea>",
             "<textarea></&#110;ot bad</textarea>\r\n"},
            {"elsewhere as it is", "<p>R&amp;<!-- QUOTE HERE --></p>", "<p>R&amp;not bad</p>\r\n"},
        },
        "not bad");
}

}  // namespace
}  // namespace freshsig::quote
