#include "quote/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace freshsig::quote {
namespace {

struct EscapeCase {
    std::string quote;
    std::string rtf;
    std::string html;
};

TEST(EscapeTest, QuoteBecomesTextOfEachDocument) {
    using namespace std::string_literals;
    const std::vector<EscapeCase> cases = {
        {"Plain words, 42.", "Plain words, 42.", "Plain words, 42."},
        {"", "", ""},
        {R"(\par {\b bold})", R"(\\par \{\\b bold\})", R"(\par {\b bold})"},
        {"a\tb", "a\\tab b", "a\tb"},
        {"bell\x07 del\x7f", "bell\\'07 del\\'7f", "bell\x07 del\x7f"},
        {R"(<a href="x">Tom & Jerry's</a>)", R"(<a href="x">Tom & Jerry's</a>)",
         "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
        // UTF-8: two, three and four bytes; past U+7FFF the RTF number is negative. Each run of
        // them is a group that says \uc1, so that any \ucN of the document reads them right.
        {"caf\xc3\xa9", "caf{\\uc1\\u233\\'3f}", "caf&#233;"},
        {"\xe2\x82\xac 5", "{\\uc1\\u8364\\'3f} 5", "&#8364; 5"},
        {"\xef\xbf\xbd", "{\\uc1\\u-3\\'3f}", "&#65533;"},
        {"\xf0\x9f\x98\x80!", "{\\uc1\\u-10179\\'3f\\u-8704\\'3f}!", "&#128512;!"},
        {"\xef\xbb\xbfhi", "{\\uc1\\u-257\\'3f}hi", "&#65279;hi"},
        {"\xc3\xa9\xc3\xa8 a \xc3\xa0", "{\\uc1\\u233\\'3f\\u232\\'3f} a {\\uc1\\u224\\'3f}",
         "&#233;&#232; a &#224;"},
        // Not UTF-8 (Latin-1 bytes, a lone continuation, overlong, a surrogate): bytes as they are.
        {"caf\xe9 {x}", "caf\\'e9 \\{x\\}", "caf\xe9 {x}"},
        {"\x80<", "\\'80<", "\x80&lt;"},
        {"\xc0\xaf", "\\'c0\\'af", "\xc0\xaf"},
        {"\xed\xa0\x80", "\\'ed\\'a0\\'80", "\xed\xa0\x80"},
        {"\xc3\xa9\xff", "\\'c3\\'a9\\'ff", "\xc3\xa9\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.quote));
        const Quote quote(c.quote);
        EXPECT_EQ(escaped(write_plain, quote), c.quote);
        EXPECT_EQ(escaped(write_rtf, quote), c.rtf);
        EXPECT_EQ(escaped(write_html, quote), c.html);
    }
}

}  // namespace
}  // namespace freshsig::quote
