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
