// The scanner against a plain, unit-by-unit reading of the same rule, in every encoding and
// through windows of many sizes; the splitting of a document's text against it too.
#include "textfile/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/byte_windows.h"
#include "tests/saved_text.h"
#include "textfile/document.h"
#include "textfile/encoding.h"

namespace freshsig::textfile {
namespace {

// The reading rule as it is written: the end of the text counts as a NUL.
// The lines of a text, by the quotes file's rule (a NUL ends the text) or a document's (where
// it is a byte like any other).
std::vector<std::string> reference_lines(const std::string& text, bool nul_ends = true) {
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto ended = [&](std::size_t i) {
        return i >= text.size() || (nul_ends && text[i] == '\0');
    };
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (!ended(pos)) {
        std::string line;
        while (!ended(pos) && at(pos) != '\r' && at(pos) != '\n') {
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

// Texts that stress the scanner: dense and sparse line ends, CR LF pairs split at every place
// a block or a note of the scan can stop, long lines and a NUL now and then.
std::vector<std::string> texts() {
    std::mt19937 random(20261218);
    std::vector<std::string> out = {
        "", "\r", "\n", "\r\n", "\n\r", "x", std::string("\0x", 2), std::string("x\0\ny", 4)};
    const std::string alphabets[] = {"ab\r\n",
                                     "abcdefgh\r\n",
                                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
                                     "\r\r\n\n",
                                     std::string("ab\r\n\0", 5),
                                     "cdeq\r\n"};
    for (int round = 0; round < 300; ++round) {
        const std::string& alphabet = alphabets[round % 6];
        const std::size_t size = random() % (round % 3 == 0 ? 40000 : 300);
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            const char c = alphabet[random() % alphabet.size()];
            // NULs stay rare, so that most texts run on past the first block.
            text += c == '\0' && random() % 50 != 0 ? 'z' : c;
        }
        out.push_back(text);
    }
    // Past the places where a count notes its line ends (every 64 blocks of 8160 bytes, after
    // the first unit), with a CR LF split at each.
    const std::size_t note = 64 * 8160;
    for (std::size_t shift = 0; shift < 3; ++shift) {
        std::string text;
        while (text.size() < 3 * note + 5000) {
            text += "line " + std::to_string(text.size()) + (text.size() % 3 ? "\r\n" : "\n");
        }
        for (std::size_t k = 1; k <= 3; ++k) {
            text[k * note - 1 + shift] = '\r';
            text[k * note + shift] = '\n';
        }
        out.push_back(text);
    }
    for (std::size_t block_end : {8161u, 16321u}) {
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

// The units of each character of a test text: CR, LF and NUL as themselves; a few letters as
// units whose bytes hold a CR, an LF or a zero in the other byte order (read that way, they
// would end lines or the text); 'b' a surrogate pair and 'z' a lone surrogate.
std::vector<char32_t> units_of(char c, Encoding encoding) {
    const bool wide = unit_width(encoding) == 4;
    switch (c) {
        case 'a':
            return {0x00E9};
        case 'b':
            return wide ? std::vector<char32_t>{0x1F600} : std::vector<char32_t>{0xD83D, 0xDE00};
        case 'c':
            return {wide ? 0x0D000000u : 0x0D00u};  // the first above U+10FFFF
        case 'd':
            return {wide ? 0x000A0000u : 0x0A00u};
        case 'e':
            return {wide ? 0x0D0A0000u : 0x0D0Au};
        case 'z':
            return {0xD800};
        default:
            return {static_cast<unsigned char>(c)};
    }
}

// 8-bit test text as a file of the encoding, its mark first.
std::string encode(const std::string& text, Encoding encoding, bool with_mark = true) {
    if (encoding == Encoding::bytes) {
        return text;
    }
    const std::size_t width = unit_width(encoding);
    const bool big = encoding == Encoding::utf16be || encoding == Encoding::utf32be;
    std::string out(with_mark ? byte_order_mark(encoding) : "");
    for (const char c : text) {
        for (const char32_t unit : units_of(c, encoding)) {
            for (std::size_t k = 0; k < width; ++k) {
                out += static_cast<char>(unit >> (8 * (big ? width - 1 - k : k)) & 0xFF);
            }
        }
    }
    return out;
}

constexpr Encoding encodings[] = {Encoding::bytes, Encoding::utf16le, Encoding::utf16be,
                                  Encoding::utf32le, Encoding::utf32be};

TEST(ScanTest, UnitsAreReadTheSameInEitherByteOrder) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(unit_at(bytes, Encoding::bytes), 0x12u);
    EXPECT_EQ(unit_at(bytes, Encoding::utf16le), 0x3412u);
    EXPECT_EQ(unit_at(bytes, Encoding::utf16be), 0x1234u);
    EXPECT_EQ(unit_at(bytes, Encoding::utf32le), 0x78563412u);
    EXPECT_EQ(unit_at(bytes, Encoding::utf32be), 0x12345678u);
}

// Every line of every text, in every encoding, read whole and through windows small enough to
// split a CR LF, a unit's run of blocks or the drawn line anywhere.
TEST(ScanTest, AgreesWithThePlainReadingRule) {
    std::size_t round = 0;
    for (const std::string& text : texts()) {
        const std::vector<std::string> expected = reference_lines(text);
        ASSERT_EQ(test::saved_lines(test::saved_text(Document::from_text(text))),
                  reference_lines(text, false));
        const bool long_text = text.size() > 2000;
        for (const Encoding encoding : encodings) {
            if (long_text && encoding != Encoding::bytes && round++ % 3 != 0) {
                continue;  // the long ones are alike
            }
            // A last part unit is no unit.
            const std::size_t part = text.size() % 3 ? 0 : unit_width(encoding) - 1;
            const std::string file = encode(text, encoding) + std::string(part, 'Q');
            if (encoding_of(file) != encoding) {
                continue;  // a UTF-16 text that starts with a zero unit has a UTF-32 mark
            }
            for (const std::size_t window : {0u, 4u, 5u, 7u, 64u, 8163u, 100'000u}) {
                if (window > 0 && window < (text.size() > 50'000 ? 8000 : 64) && long_text) {
                    continue;  // as well covered by the shorter texts, and slow
                }
                SCOPED_TRACE(::testing::Message()
                             << "text of " << text.size() << " bytes, "
                             << "encoding " << static_cast<int>(encoding) << ", window " << window);
                test::ByteWindows source(file, window);
                const LineScanner scanner(source);
                ASSERT_EQ(scanner.encoding(), encoding);
                ASSERT_EQ(scanner.lines(), expected.size());
                // Every line of short texts; of long ones, a spread that crosses every block and
                // note, and the last.
                const std::size_t step = long_text ? expected.size() / 17 + 1 : 1;
                for (std::size_t i = 0; i < expected.size(); i += step) {
                    ASSERT_EQ(scanner.line(i), encode(expected[i], encoding, false)) << i;
                }
                if (!expected.empty()) {
                    ASSERT_EQ(scanner.line(expected.size() - 1),
                              encode(expected.back(), encoding, false));
                }
            }
        }
    }
}

}  // namespace
}  // namespace freshsig::textfile
