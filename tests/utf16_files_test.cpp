// The built program on signature documents and quotes files saved as UTF-16 ("Unicode"), and
// the files around them that must still be read byte for byte: one case a line, bytes in and
// bytes expected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "tests/tool_test.h"

namespace freshsig::test {
namespace {

using namespace std::string_literals;

enum Order { le, be };

// The units as a file holds them, the byte-order mark first unless told otherwise.
std::string utf16(Order order, std::u16string_view units, bool mark = true) {
    std::string bytes;
    if (mark) {
        bytes = order == le ? "\xFF\xFE" : "\xFE\xFF";
    }
    for (const char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += order == le ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

// The same as UTF-32.
std::string utf32(Order order, std::u32string_view units, bool mark = true) {
    std::string bytes;
    for (const char32_t unit : mark ? U"\uFEFF"s + std::u32string(units) : std::u32string(units)) {
        for (int k = 0; k < 4; ++k) {
            bytes += static_cast<char>(unit >> (8 * (order == le ? k : 3 - k)) & 0xFF);
        }
    }
    return bytes;
}

struct Utf16Case {
    const char* what;
    std::string quotes;     // the quotes file: one line, so the draw is known
    std::string extension;  // the document under test; the other two are the usual ones
    std::string basic;
    std::string result;
};

using Utf16Test = ToolTest;

TEST_F(Utf16Test, DocumentsKeepTheirEncoding) {
    const std::string marker_line = "<!-- QUOTE HERE -->";
    const Utf16Case cases[] = {
        {"little-endian plain text with the marker", "na\xc3\xafve caf\xc3\xa9 \xe2\x9c\x93\n",
         ".TXT", utf16(le, u"J\u00f6rg D\u00f8e \U0001F600\r\n<!-- QUOTE HERE -->\r\n"),
         utf16(le, u"J\u00f6rg D\u00f8e \U0001F600\r\nna\u00efve caf\u00e9 \u2713\r\n")},
        {"big-endian web page", "Tom & caf\xc3\xa9\n", ".HTM",
         utf16(be, u"<p>\r\n<!-- QUOTE HERE -->\r\n</p>"),
         utf16(be, u"<p>\r\nTom &amp; caf&#233;\r\n</p>\r\n")},
        {"rich text without a marker", "\xc3\xa9\n", ".RTF", utf16(le, u"{\\rtf1 Jo\\par}"),
         utf16(le, u"{\\rtf1 Jo\\par\r\n{\\uc1\\u233\\'3f}\r\n}\r\n")},
        {"Windows-1252 quote", "caf\xe9 \x80 \x81 \x9f\n", ".TXT", utf16(le, u"Jo\r\n"),
         utf16(le, u"Jo\r\ncaf\u00e9 \u20ac \u0081 \u0178\r\n")},
        {"unpaired surrogates kept", "Q\n", ".TXT",
         utf16(be, u"a\xD800z\r\n\xDC00\r\n<!-- QUOTE HERE -->"),
         utf16(be, u"a\xD800z\r\n\xDC00\r\nQ\r\n")},
        {"odd last byte ignored", "Q\n", ".TXT", utf16(le, u"Jo\r\n") + "A",
         utf16(le, u"Jo\r\nQ\r\n")},
        {"a 0000 unit is kept", "Q\n", ".TXT",
         utf16(le, u"Jo\r\nx") + "\0\0"s + utf16(le, u"kept\r\n", false),
         utf16(le, u"Jo\r\nx") + "\0\0"s + utf16(le, u"kept\r\nQ\r\n", false)},
        {"lone CR and lone LF units", "Q\n", ".TXT", utf16(le, u"a\rb\nc\n\r"),
         utf16(le, u"a\r\nb\r\nc\r\n\r\nQ\r\n")},
        {"a mark and nothing else", "Q\n", ".TXT", utf16(le, u""), utf16(le, u"Q\r\n")},
        {"without a mark: bytes, NULs kept", "Q\n", ".TXT", utf16(le, u"Jo\r\n", false),
         "J\0o\0\r\n\0\r\n\0\r\nQ\r\n"s},
        {"UTF-8 mark: bytes kept", "Q\n", ".TXT", "\xEF\xBB\xBFJo\r\n" + marker_line,
         "\xEF\xBB\xBFJo\r\nQ\r\n"},
        {"UTF-16 quotes file", utf16(le, u"\u00e9t\u00e9 \U0001F600\r\n"), ".TXT", "Jo\n",
         "Jo\r\n\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\r\n"},
        {"UTF-16 quote into a UTF-16 web page", utf16(be, u"\u00e9 & \U0001F600"), ".HTM",
         utf16(le, u"<p>\r\n<!-- QUOTE HERE -->"), utf16(le, u"<p>\r\n&#233; &amp; &#128512;\r\n")},
        {"unpaired surrogate in a quote", utf16(le, u"\xD800 lone\r\n"), ".TXT", "Jo\n",
         "Jo\r\n\xef\xbf\xbd lone\r\n"},
        {"AutoCorrect's dash and arrow in the marker", "Q\n", ".TXT",
         utf16(le, u"Jo\r\nT: <!\u2014 QUOTE\u00a0HERE \u2192\r\n"), utf16(le, u"Jo\r\nQ\r\n")},
        {"UTF-32 plain text, little-endian", "caf\xc3\xa9\n", ".TXT",
         utf32(le, U"J\u00f6 \U0001F600\n<!-- QUOTE HERE -->\n"),
         utf32(le, U"J\u00f6 \U0001F600\r\ncaf\u00e9\r\n")},
        {"UTF-32 rich text, big-endian", "Q\n", ".RTF", utf32(be, U"{\\rtf1 Jo\\par}"),
         utf32(be, U"{\\rtf1 Jo\\par\r\nQ\r\n}\r\n")},
        {"UTF-32 quotes file", utf32(be, U"\u00e9t\u00e9 \U0001F600\r\n"), ".TXT", "Jo\n",
         "Jo\r\n\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\r\n"},
        {"a quotes file's UTF-8 mark is no part of its quote",
         "\xEF\xBB\xBF"
         "caf\xc3\xa9\r\n",
         ".HTM", "<p>Jo</p>\n", "<p>Jo</p>\r\ncaf&#233;\r\n"},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("quotes.txt", c.quotes);
        write("sig" + c.extension, c.basic);
        const Outcome outcome = run({"quotes.txt", "sig", "out"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(read("out" + c.extension), c.result);
    }
}

// A quote Notepad saved as "ANSI" on a Russian Windows goes into a UTF-16 document as the
// characters it saved there; the Linux program reads such bytes as Windows-1252 whatever the
// locale. The machine is made Russian by a locale of the test's own (Wine takes its code page
// from it).
TEST_F(Utf16Test, AQuoteThatIsNoUtf8IsReadInTheSystemsCodePage) {
    const std::string locales = dir / "locales";
    std::filesystem::create_directory(locales);
    const std::string make =
        "localedef -i ru_RU -f CP1251 '" + locales + "/ru_RU.CP1251' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "localedef cannot make ru_RU.CP1251 here";
    }
    write("quotes.txt", "\xcf\xf0\xe8\xe2\xe5\xf2\r\n");  // "Привет" in Windows-1251
    write("sig.TXT", utf16(le, u"Jo\r\n"));
    Launch launch;
    launch.environment = {"LOCPATH=" + locales, "LC_ALL=ru_RU.CP1251"};
    const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read("out.TXT"),
              utf16(le, tool_is_windows() ? u"Jo\r\n\u041f\u0440\u0438\u0432\u0435\u0442\r\n"
                                          : u"Jo\r\n\u00cf\u00f0\u00e8\u00e2\u00e5\u00f2\r\n"));
}

// Every line of a UTF-16 quotes file can be drawn, as itself, into single-byte documents.
TEST_F(Utf16Test, QuotesFileInEitherByteOrder) {
    const std::u16string lines[] = {u"premi\u00e8re", u"zweite Stra\u00dfe", u"\U0001F600 third"};
    const std::set<std::string> quotes = {"premi\xc3\xa8re",
                                          "zweite Stra\xc3\x9f"
                                          "e",
                                          "\xf0\x9f\x98\x80 third"};
    for (const Order order : {le, be}) {
        SCOPED_TRACE(order == le ? "little-endian" : "big-endian");
        write("quotes.txt", utf16(order, lines[0] + u"\r\n" + lines[1] + u"\n" + lines[2]));
        std::set<std::string> drawn;
        for (int run_number = 0; run_number < 100 && drawn.size() < quotes.size(); ++run_number) {
            ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
            const std::string txt = read("out.TXT");
            const std::string quote = txt.substr(11, txt.size() - 13);  // after "Jo Bloggs\r\n"
            ASSERT_TRUE(quotes.contains(quote)) << txt;
            drawn.insert(quote);
        }
        EXPECT_GE(drawn.size(), 2u);
    }
}

}  // namespace
}  // namespace freshsig::test
