// The fast reading of lines against a plain, byte-by-byte reading of the same rule.
#include "textfile/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "quote/draw.h"
#include "tests/saved_text.h"
#include "textfile/utf16.h"

namespace freshsig::textfile {
namespace {

// The reading rule as it is written: the end of the text counts as a NUL.
std::vector<std::string> reference_lines(const std::string& text) {
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (at(pos) != '\0') {
        std::string line;
        while (at(pos) != '\0' && at(pos) != '\r' && at(pos) != '\n') {
            line += at(pos++);
        }
        lines.push_back(line);
        if (at(pos) == '\r') {
            ++pos;
        }
        if (at(pos) == '\n') {
            ++pos;
        }
    }
    return lines;
}

// Texts that stress the scanners: dense and sparse line ends, CR LF pairs split at every
// place a block of the fast scan can stop, long lines and a NUL now and then.
std::vector<std::string> texts() {
    std::mt19937 random(20261218);
    std::vector<std::string> out = {"", "\r", "\n", "\r\n", "\n\r", "x", "\0x"};
    const std::string alphabets[] = {"ab\r\n", "abcdefgh\r\n", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
                                     "\r\r\n\n", "ab\r\n\0"};
    for (int round = 0; round < 300; ++round) {
        const std::string& alphabet = alphabets[round % 5];
        const std::size_t size = random() % (round % 3 == 0 ? 40000 : 300);
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            const char c = alphabet[random() % alphabet.size()];
            // NULs stay rare, so that most texts run on past the first block.
            text += c == '\0' && random() % 50 != 0 ? 'z' : c;
        }
        out.push_back(text);
    }
    // Past the first notes of where line ends lie, with a CR LF split at each.
    const std::size_t stretch = LineCount::stretch;
    for (std::size_t shift = 0; shift < 3; ++shift) {
        std::string text;
        while (text.size() < 3 * stretch + 5000) {
            text += "line " + std::to_string(text.size()) + (text.size() % 3 ? "\r\n" : "\n");
        }
        for (std::size_t note = 1; note <= 3; ++note) {
            text[note * stretch - 2 + shift] = '\r';
            text[note * stretch - 1 + shift] = '\n';
        }
        out.push_back(text);
    }
    for (std::size_t block_end : {8160u, 16320u}) {
        for (std::size_t shift = 0; shift < 3; ++shift) {
            std::string text(block_end + 100, 'q');
            text[block_end - 2 + shift] = '\r';
            text[block_end - 1 + shift] = '\n';
            out.push_back(text);
            text[block_end - 1 + shift] = '\r';
            out.push_back(text);
        }
    }
    return out;
}

TEST(ScanTest, AgreesWithThePlainReadingRule) {
    for (const std::string& text : texts()) {
        SCOPED_TRACE(::testing::Message() << "text of " << text.size() << " bytes");
        const std::vector<std::string> expected = reference_lines(text);
        ASSERT_EQ(count_lines(text), expected.size());
        ASSERT_EQ(test::saved_lines(test::saved_text(Document::from_text(text))), expected);
        std::vector<std::size_t> notes(LineCount::notes_for(text.size()));
        const LineCount noted = count_lines(text, notes);
        ASSERT_EQ(noted.lines, expected.size());
        // Found with and without notes: every line of short texts; of long ones, a spread
        // that crosses every block and stretch.
        for (const LineCount& count : {noted, count_lines(text, {})}) {
            const std::size_t step = expected.size() < 500 ? 1 : expected.size() / 61;
            for (std::size_t i = 0; i < expected.size(); i += step) {
                ASSERT_EQ(line_at(count, i), expected[i]) << "line " << i;
            }
            if (!expected.empty()) {
                ASSERT_EQ(line_at(count, expected.size() - 1), expected.back());
            }
        }
    }
}

std::uint32_t clock_ms = 0;
std::uint32_t test_clock() {
    return clock_ms;
}

TEST(ScanTest, DrawingFromTheTextGivesTheDrawnLineOfThePlainReading) {
    for (const std::string& text : texts()) {
        const std::vector<std::string> lines = reference_lines(text);
        if (lines.empty()) {
            continue;
        }
        for (std::uint32_t ms : {0u, 43'200'000u, 86'399'999u, 12'345u}) {
            clock_ms = ms;
            std::uint32_t seed = ms;
            const std::uint32_t index =
                quote::draw_index(seed, static_cast<std::uint32_t>(lines.size()));
            ASSERT_EQ(quote::pick_quote(text, test_clock), lines[index]);
        }
    }
}

// A file read a window at a time (as the 32-bit Windows program reads a large one) gives the
// same draw as the whole text, wherever the windows split it: between the CR and LF of a pair,
// at a NUL, inside the drawn line.
TEST(ScanTest, DrawingAWindowAtATimeMatchesDrawingFromTheWholeText) {
    for (const std::string& text : texts()) {
        SCOPED_TRACE(::testing::Message() << "text of " << text.size() << " bytes");
        const bool empty = reference_lines(text).empty();
        for (const std::size_t window : {1u, 2u, 3u, 7u, 64u, 8161u, 100'000u}) {
            if (window < 8 && text.size() > 2000) {
                continue;  // as well covered by the short texts, and slow
            }
            SCOPED_TRACE(window);
            for (std::uint32_t ms : {0u, 43'200'000u, 86'399'999u, 12'345u}) {
                clock_ms = ms;
                platform::FileView view(text, window);
                if (empty) {
                    EXPECT_THROW(quote::pick_quote(view, test_clock), EStringListError);
                } else {
                    ASSERT_EQ(quote::pick_quote(view, test_clock),
                              quote::pick_quote(text, test_clock));
                }
            }
        }
    }
}

// The UTF-16 form of an 8-bit test text, a unit a byte, some of them beyond ASCII: 'a' is
// U+00E9, 'b' a surrogate pair, 'z' an unpaired lead surrogate; an odd last byte at times.
std::string utf16_of(const std::string& text, Encoding encoding, bool odd_byte) {
    std::string out(byte_order_mark(encoding));
    const auto put = [&](char16_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += encoding == Encoding::utf16le ? std::string{low, high} : std::string{high, low};
    };
    for (const char c : text) {
        if (c == 'a') {
            put(0x00E9);
        } else if (c == 'b') {
            put(0xD83D);
            put(0xDE00);
        } else if (c == 'z') {
            put(0xD800);
        } else {
            put(static_cast<unsigned char>(c));
        }
    }
    return odd_byte ? out + "Q" : out;
}

// A UTF-16 quotes file gives the draw its decoded text gives, read whole or a window at a time,
// though only the drawn line is decoded.
TEST(ScanTest, DrawingFromUtf16UnitsMatchesDrawingFromTheDecodedText) {
    std::size_t round = 0;
    for (const std::string& text : texts()) {
        if (text.size() > 50'000 && round++ % 4 != 0) {
            continue;  // the long ones are alike
        }
        for (const Encoding encoding : {Encoding::utf16le, Encoding::utf16be}) {
            const std::string file = utf16_of(text, encoding, text.size() % 3 == 0);
            SCOPED_TRACE(::testing::Message() << "file of " << file.size() << " bytes");
            const std::string decoded = decode_utf16(file, encoding, LoneSurrogates::replace);
            const std::size_t lines = reference_lines(decoded).size();
            const bool empty = lines == 0;
            // The units counted straight from the file give the decoded text's lines.
            const bool big_endian = encoding == Encoding::utf16be;
            const std::string units = file.substr(2, (file.size() - 2) & ~std::size_t{1});
            const UnitLines counted = count_unit_lines(units, big_endian, false);
            const auto unit_before = [&](std::size_t at) {
                const auto byte = [&](std::size_t i) {
                    return static_cast<unsigned char>(units[i]);
                };
                return big_endian ? byte(at - 2) << 8 | byte(at - 1)
                                  : byte(at - 1) << 8 | byte(at - 2);
            };
            const bool open_last = counted.bytes > 0 && unit_before(counted.bytes) != '\r' &&
                                   unit_before(counted.bytes) != '\n';
            EXPECT_EQ(counted.ends + open_last, lines);
            for (std::uint32_t ms : {0u, 43'200'000u, 86'399'999u}) {
                clock_ms = ms;
                if (empty) {
                    EXPECT_THROW(quote::pick_quote(file, test_clock), EStringListError);
                    continue;
                }
                const std::string expected = quote::pick_quote(decoded, test_clock);
                ASSERT_EQ(quote::pick_quote(file, test_clock), expected);
                for (const std::size_t window : {2u, 3u, 8u, 66u, 8162u}) {
                    if (window < 66 && file.size() > 2000) {
                        continue;
                    }
                    platform::FileView view(file, window);
                    ASSERT_EQ(quote::pick_quote(view, test_clock), expected) << window;
                }
            }
        }
    }
}

}  // namespace
}  // namespace freshsig::textfile
