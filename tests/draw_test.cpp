#include "quote/draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "quote/insert.h"
#include "tests/expect_error.h"
#include "tests/temp_dir.h"

namespace freshsig::quote {
namespace {

constexpr std::uint32_t noon = 43'200'000;  // 12:00:00.000 UTC

std::uint32_t clock_ms = 0;
std::uint32_t test_clock() {
    return clock_ms;
}

std::string drawn_at(std::string_view quotes, std::uint32_t ms) {
    clock_ms = ms;
    return pick_quote(quotes, test_clock);
}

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
    // Past 2^31 lines the index is still a line of the file, never a negative one.
    seed = 0xFFFFFFFEu;
    EXPECT_GT(draw_index(seed, 0xFFFFFFFFu), 0x80000000u);
}

TEST(DrawTest, PicksTheDrawnLine) {
    const std::string_view ten = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    EXPECT_EQ(drawn_at(ten, noon), "3");
    EXPECT_EQ(drawn_at(ten, 0), "0");
    // Every line can be drawn, the last one included.
    std::set<std::string> drawn;
    for (std::uint32_t ms = 0; ms < 1000; ++ms) {
        drawn.insert(drawn_at(ten, ms * 86'399));
    }
    EXPECT_EQ(drawn.size(), 10u);

    for (const std::uint32_t ms : {0u, 1u, noon, 86'399'999u}) {
        EXPECT_EQ(drawn_at("only\n", ms), "only");
    }
    test::expect_error<EStringListError>([] { drawn_at("", noon); },
                                         "List index out of bounds (0)");
}

TEST(InsertQuoteTest, ClockChoosesTheQuoteForAllThreeDocuments) {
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
