#include "quote/plain_text_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "quote/utf8.h"

namespace freshsig::quote {
namespace {

// Every byte read as Windows-1252 and written back is the same byte, the five it leaves
// undefined too; what it lacks is its '?'.
TEST(PlainTextEncodingTest, Windows1252BothWays) {
    std::string every_byte;
    for (int b = 1; b < 256; ++b) {
        every_byte += static_cast<char>(b);
    }
    EXPECT_EQ(utf8::to_windows_1252(utf8::from_windows_1252(every_byte)), every_byte);
    EXPECT_EQ(utf8::to_windows_1252("\xd0\x9f \xe2\x89\xa0 \xf0\x9f\x98\x80 \xc5\x93"),
              "? ? ? \x9c");
}

// Well-formed UTF-8 at the edges of each sequence's range, and a bad byte at every place of a
// run of ASCII (which is checked eight bytes at a time).
TEST(PlainTextEncodingTest, Utf8IsTheWellFormedSequencesAlone) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"\x7f", true},
        {"\xc2\x80", true},
        {"\xdf\xbf", true},
        {"\xc0\x80", false},
        {"\xc1\xbf", false},
        {"\xe0\xa0\x80", true},
        {"\xe0\x9f\xbf", false},
        {"\xed\x9f\xbf", true},
        {"\xed\xa0\x80", false},
        {"\xef\xbf\xbf", true},
        {"\xf0\x90\x80\x80", true},
        {"\xf0\x8f\xbf\xbf", false},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xf4\x90\x80\x80", false},
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},
        {"\xe2\x82", false},
        {"\xe2\x82\x41", false},
        {"\xf0\x9f\x98", false},
        {"abc\xe2\x82\xac", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(utf8::is_valid(c.text), c.valid);
    }
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'a');
        EXPECT_TRUE(utf8::is_valid(text));
        text[at] = '\xff';
        EXPECT_FALSE(utf8::is_valid(text)) << at;
        text.replace(at, 1, "\xc3\xa9");
        EXPECT_TRUE(utf8::is_valid(text)) << at;
    }
}

TEST(PlainTextEncodingTest, TheQuoteTakesTheDocumentsEncoding) {
    struct Case {
        const char* what;
        std::string document;
        std::string quote;
        std::string result;
    };
    const std::string utf8_quote = "caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac";
    const std::string ansi_quote = "caf\xe9 \x97 \x80";
    const Case cases[] = {
        {"UTF-8 quote into Windows-1252", "J\xf6rg\r\n", utf8_quote, ansi_quote},
        {"Windows-1252 quote into UTF-8", "J\xc3\xb6rg\r\n", ansi_quote, utf8_quote},
        {"a UTF-8 mark alone tells UTF-8", "\xef\xbb\xbfJo\r\n", ansi_quote, utf8_quote},
        {"ASCII document: bytes kept", "Jo\r\n", utf8_quote, utf8_quote},
        {"ASCII document, other quote: bytes kept", "Jo\r\n", ansi_quote, ansi_quote},
        {"both UTF-8", "J\xc3\xb6rg", utf8_quote, utf8_quote},
        {"both Windows-1252", "J\xf6rg", ansi_quote, ansi_quote},
        {"ASCII quote", "J\xf6rg", "Tom & Jerry", "Tom & Jerry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quote_in_encoding_of(c.document, c.quote), c.result);
    }
}

}  // namespace
}  // namespace freshsig::quote
