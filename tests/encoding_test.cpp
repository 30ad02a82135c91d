// The built program on plain-text signatures and quotes files of different 8-bit encodings:
// the quote goes into the plain-text result in the basic document's encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tool_test.h"

namespace freshsig::test {
namespace {

using EncodingTest = ToolTest;

// Where nothing says otherwise (the tests run Wine in a C locale) the code page is
// Windows-1252, on Linux and on Windows alike.
TEST_F(EncodingTest, TheQuoteIsWrittenInThePlainTextDocumentsEncoding) {
    struct Case {
        const char* what;
        std::string quote;
        std::string basic;
        std::string result;
    };
    const std::string utf8_quote = "caf\xc3\xa9 \xe2\x80\x94 \xe2\x82\xac";
    const std::string ansi_quote = "caf\xe9 \x97 \x80";
    const Case cases[] = {
        {"UTF-8 quote, Windows-1252 document", utf8_quote, "J\xf6rg\r\n" + marker + "\r\n",
         "J\xf6rg\r\n" + ansi_quote + "\r\n"},
        {"appended, as the marker's line", utf8_quote, "J\xf6rg\n",
         "J\xf6rg\r\n" + ansi_quote + "\r\n"},
        {"characters Windows-1252 lacks", "\xd0\x9f\xd1\x80 \xe2\x89\xa0 \xc5\x93", "J\xf6rg\n",
         "J\xf6rg\r\n?? ? \x9c\r\n"},
        {"Windows-1252 quote, UTF-8 document", ansi_quote, "J\xc3\xb6rg\n" + marker,
         "J\xc3\xb6rg\r\n" + utf8_quote + "\r\n"},
        {"a UTF-8 mark tells UTF-8", ansi_quote, "\xef\xbb\xbfJo\n" + marker,
         "\xef\xbb\xbfJo\r\n" + utf8_quote + "\r\n"},
        {"ASCII document: UTF-8 kept", utf8_quote, "Jo\n" + marker, "Jo\r\n" + utf8_quote + "\r\n"},
        {"ASCII document: Windows-1252 kept", ansi_quote, "Jo\n", "Jo\r\n" + ansi_quote + "\r\n"},
        {"one encoding: bytes kept", ansi_quote, "J\xf6rg\n", "J\xf6rg\r\n" + ansi_quote + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("quotes.txt", c.quote + "\r\n");
        write("sig.TXT", c.basic);
        const Outcome outcome = run({"quotes.txt", "sig", "out"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(read("out.TXT"), c.result);
        // Rich text and pages carry the quote as escapes, whatever the plain text's encoding.
        EXPECT_EQ(read("out.RTF").find(c.quote), std::string::npos);
    }
}

// On a Russian Windows a document saved as "ANSI" is in Windows-1251: a UTF-8 quote is
// written in it, and a Windows-1251 quote goes into a UTF-8 document as its characters. The
// Linux program takes Windows-1252 whatever the locale. The machine is made Russian by a locale
// of the test's own (Wine takes its code page from it).
TEST_F(EncodingTest, TheSystemsCodePageIsTheDocumentsOnWindows) {
    const std::string locales = dir / "locales";
    std::filesystem::create_directory(locales);
    const std::string make =
        "localedef -i ru_RU -f CP1251 '" + locales + "/ru_RU.CP1251' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make ru_RU.CP1251 here";
    }
    Launch launch;
    launch.environment = {"LOCPATH=" + locales, "LC_ALL=ru_RU.CP1251"};
    const std::string utf8_privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
    const std::string cp1251_privet = "\xcf\xf0\xe8\xe2\xe5\xf2";

    write("quotes.txt", utf8_privet + " \xc3\xa9\r\n");
    write("sig.TXT", "\xc4\xec\xe8\xf2\xf0\xe8\xe9\r\n");  // "Дмитрий" in Windows-1251
    Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read("out.TXT"), "\xc4\xec\xe8\xf2\xf0\xe8\xe9\r\n" +
                                   (tool_is_windows() ? cp1251_privet + " ?" : "?????? \xe9") +
                                   "\r\n");

    write("quotes.txt", cp1251_privet + "\r\n");
    write("sig.TXT", "J\xc3\xb6rg\r\n");
    outcome = run({"quotes.txt", "sig", "out"}, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(
        read("out.TXT"),
        "J\xc3\xb6rg\r\n" +
            (tool_is_windows() ? utf8_privet
                               : std::string("\xc3\x8f\xc3\xb0\xc3\xa8\xc3\xa2\xc3\xa5\xc3\xb2")) +
            "\r\n");
}

}  // namespace
}  // namespace freshsig::test
