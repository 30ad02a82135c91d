#include "quote/draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "platform/errors.h"
#include "quote/result_signature.h"
#include "tests/byte_windows.h"
#include "tests/expect_error.h"
#include "tests/temp_dir.h"

namespace freshsig::quote {
namespace {

constexpr std::uint32_t noon = 43'200'000;  // 12:00:00.000 UTC

TEST(DrawTest, MidnightDrawsTheFirstIndexForAnyRange) {
    for (const std::uint32_t range : {0u, 1u, 2u, 10u, 1'000'000u, 0xFFFFFFFFu}) {
        std::uint32_t seed = 0;
        EXPECT_EQ(draw_index(seed, range), 0u) << range;
        EXPECT_EQ(seed, 1u);
    }
}

TEST(DrawTest, NoonDrawsIndexThreeOfTen) {
    std::uint32_t seed = noon;
    EXPECT_EQ(draw_index(seed, 10), 3u);
    EXPECT_EQ(seed, 1'620'567'553u);
}

TEST(DrawTest, IndexStaysInsideTheRange) {
    std::uint32_t seed = 86'399'999;
    for (int i = 0; i < 10000; ++i) {
        const std::uint32_t range = static_cast<std::uint32_t>(i % 97) + 1;
        EXPECT_LT(draw_index(seed, range), range);
    }
    // Past 2^31 lines the index is still a line of the list, never a negative one.
    seed = 0xFFFFFFFEu;
    EXPECT_GT(draw_index(seed, 0xFFFFFFFFu), 0x80000000u);
}

std::uint32_t clock_ms = 0;
std::uint32_t test_clock() {
    return clock_ms;
}

// The quote drawn from content at a clock reading, read whole (as a mapped file) and a few
// bytes at a time (as freshsig.exe reads a large one): both must give the same.
std::string drawn(const std::string& content, std::uint32_t ms) {
    clock_ms = ms;
    test::ByteWindows whole(content);
    const std::string quote = pick_quote(whole, test_clock);
    test::ByteWindows windows(content, 4);
    EXPECT_EQ(pick_quote(windows, test_clock), quote);
    return quote;
}

TEST(DrawTest, PicksTheDrawnLine) {
    const std::string ten = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    EXPECT_EQ(drawn(ten, noon), "3");
    EXPECT_EQ(drawn(ten, 0), "0");
    // Every line can be drawn, the last one included.
    std::set<std::string> lines;
    for (std::uint32_t ms = 0; ms < 1000; ++ms) {
        lines.insert(drawn(ten, ms * 86'399));
    }
    EXPECT_EQ(lines.size(), 10u);
    for (const std::uint32_t ms : {0u, 1u, noon, 86'399'999u}) {
        EXPECT_EQ(drawn("only\r\n", ms), "only");
    }
}

TEST(DrawTest, AFileWithoutLinesIsAnIndexError) {
    using namespace std::string_literals;
    for (const std::string& content : {""s, "\xFF\xFE"s, "\xFE\xFF\x00"s, "\x00x"s}) {
        clock_ms = noon;
        test::ByteWindows quotes(content);
        test::expect_error<EStringListError>([&] { pick_quote(quotes, test_clock); },
                                             "List index out of bounds (0)");
    }
}

// What a Unicode quotes file's line becomes: UTF-8, an unpaired surrogate or a unit beyond
// Unicode as U+FFFD; and the UTF-8 mark some editors put first, which is no part of a quote.
TEST(DrawTest, AQuoteIsUtf8) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string content;
        std::string quote;  // drawn at midnight: the first line
    } cases[] = {
        {"8-bit, as it is", "caf\xe9 \xc3\xa9\r\nx", "caf\xe9 \xc3\xa9"},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "caf\xc3\xa9\r\n",
         "caf\xc3\xa9"},
        {"UTF-16, little-endian", "\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE\r\x00"s,
         "\xc3\xa9\xf0\x9f\x98\x80"},
        {"UTF-16, big-endian", "\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00\x00\n"s,
         "\xc3\xa9\xf0\x9f\x98\x80"},
        {"UTF-16 lone surrogate", "\xFF\xFE\x00\xD8x\x00"s, "\xef\xbf\xbdx"},
        // A UTF-16 file's first quote keeps a U+FEFF after the mark, as it always has.
        {"UTF-16 with U+FEFF first", "\xFF\xFE\xFF\xFEx\x00"s, "\xEF\xBB\xBFx"},
        {"UTF-32 with U+FEFF first", "\xFF\xFE\x00\x00\xFF\xFE\x00\x00x\x00\x00\x00"s, "x"},
        {"UTF-32 beyond Unicode", "\x00\x00\xFE\xFF\x0D\x00\x00\x00\x00\x00\x00\x0D"s,
         "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drawn(c.content, 0), c.quote);
    }
}

TEST(ResultSignatureTest, ClockChoosesTheQuoteForAllThreeDocuments) {
    test::TempDir dir;
    test::write_bytes(dir / "quotes", "q0\nq1\nq2\nq3 & <b>\nq4\nq5\nq6\nq7\nq8\nq9\n");
    test::write_bytes(dir / "sig.TXT", "Jo\n");
    test::write_bytes(dir / "sig.RTF", "{\\rtf1 Jo\\par\n}\n");
    test::write_bytes(dir / "sig.HTM", "<p>Jo</p>\n<!-- QUOTE HERE -->\n");
    write_result_signature(dir / "quotes", dir / "sig", dir / "out", [] { return noon; });
    EXPECT_EQ(test::read_bytes(dir / "out.TXT"), "Jo\r\nq3 & <b>\r\n");
    EXPECT_EQ(test::read_bytes(dir / "out.RTF"), "{\\rtf1 Jo\\par\r\nq3 & <b>\r\n}\r\n");
    EXPECT_EQ(test::read_bytes(dir / "out.HTM"), "<p>Jo</p>\r\nq3 &amp; &lt;b&gt;\r\n");
}

}  // namespace
}  // namespace freshsig::quote
