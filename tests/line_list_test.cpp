#include "textfile/line_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/expect_error.h"

namespace freshsig::textfile {
namespace {

using namespace std::string_literals;
using freshsig::test::expect_error;

std::vector<std::string> lines_of(const LineList& list) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.count(); ++i) {
        lines.push_back(list.at(static_cast<std::ptrdiff_t>(i)));
    }
    return lines;
}

struct ReadCase {
    std::string text;
    std::vector<std::string> lines;
    std::string saved;  // what writing the lines back gives
};

TEST(LineListTest, ReadsEveryLineEndAndStopsAtNul) {
    const std::vector<ReadCase> cases = {
        {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
        {"a\nb", {"a", "b"}, "a\r\nb\r\n"},
        {"a\rb", {"a", "b"}, "a\r\nb\r\n"},
        {"a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
        {"\r\n", {""}, "\r\n"},
        {"\n\n\n", {"", "", ""}, "\r\n\r\n\r\n"},
        {"", {}, ""},
        {"ab\0cd\nef"s, {"ab"}, "ab\r\n"},
        {"\0x"s, {}, ""},
        {"a\n\0b"s, {"a"}, "a\r\n"},
        {"a\r\0\nb"s, {"a"}, "a\r\n"},
        {" \t tabs and blanks stay \t",
         {" \t tabs and blanks stay \t"},
         " \t tabs and blanks stay \t\r\n"},
        {"caf\xc3\xa9\n\xff\xfe", {"caf\xc3\xa9", "\xff\xfe"}, "caf\xc3\xa9\r\n\xff\xfe\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // Written as read, and again once its lines have been looked at one by one.
        const LineList list = LineList::from_text(c.text);
        EXPECT_EQ(list.to_text(), c.saved);
        EXPECT_EQ(lines_of(list), c.lines);
        EXPECT_EQ(list.to_text(), c.saved);
        // What was saved reads back as the same lines.
        EXPECT_EQ(lines_of(LineList::from_text(c.saved)), c.lines);
    }
}

TEST(LineListTest, EditsKeepOrderAndDuplicates) {
    LineList list = LineList::from_text("a\nb\na\n");
    list.replace(1, "B");
    list.insert(0, "first");
    list.insert(4, "last");
    list.append("a");
    EXPECT_EQ(lines_of(list), (std::vector<std::string>{"first", "a", "B", "a", "last", "a"}));
}

TEST(LineListTest, TextEditsStayOnTheirLine) {
    struct Case {
        std::string text;
        std::vector<LineList::Edit> edits;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"ab\ncd", {{1, 1, "X"}}, "aXb\r\ncd\r\n"},
        {"ab\ncd", {{0, 2, "X"}, {3, 5, "Y"}}, "X\r\nY\r\n"},
        // An edit reaching past its line's end stops there; one in a line end belongs to the
        // line before; one after the last line end to the last line.
        {"ab\r\ncd\n", {{1, 4, "X"}}, "aX\r\ncd\r\n"},
        {"ab\r\ncd\n", {{3, 3, "X"}}, "abX\r\ncd\r\n"},
        {"ab\ncd\n", {{6, 6, "X"}}, "ab\r\ncdX\r\n"},
        {"ab", {{2, 2, "X"}}, "abX\r\n"},
        // A line end put in by an edit is kept as written.
        {"a}", {{1, 1, "\r\nq\r\n"}}, "a\r\nq\r\n}\r\n"},
        {"a\rb\n\n\nc", {{3, 3, "X"}}, "a\r\nbX\r\n\r\n\r\nc\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        LineList list = LineList::from_text(c.text);
        list.apply(c.edits);
        list.append("end");
        EXPECT_EQ(list.to_text(), c.saved + "end\r\n");
        EXPECT_EQ(list.at(static_cast<std::ptrdiff_t>(list.count()) - 1), "end");
        EXPECT_EQ(list.to_text(), c.saved + "end\r\n");
    }
}

// Results of several megabytes go out in batches of fixed size: every line shape, edits, and
// Unicode text whose characters straddle the batches, give what the lines one by one give.
TEST(LineListTest, LargeOutputIsBatchedAndWhole) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{5} << 20); ++i) {
        text += i % 3 == 0 ? std::string(static_cast<std::size_t>(i % 9000), 'x') : "caf\xc3\xa9";
        text += i % 5 == 0 ? "\r\n" : i % 5 == 1 ? "\r" : "\n";
        text += i % 7 == 0 ? "\n\n\n" : "\xf0\x9f\x98\x80";
    }
    for (const std::string& mark : {""s, "\xff\xfe"s, "\xfe\xff"s, "\xff\xfe\0\0"s}) {
        SCOPED_TRACE(testing::PrintToString(mark));
        std::string content = mark;
        if (mark.empty()) {
            content += text;
        } else {
            append_units(content, text, encoding_of(mark));
        }
        LineList list = LineList::from_text(content);
        list.apply({{100, 200, "edit"}, {text.size() / 2, text.size() / 2, "middle"}});
        list.append("appended");
        std::string streamed;
        std::size_t most = 0;
        EXPECT_TRUE(LineList::Output(list).each([&](platform::Pieces batch) {
            most = std::max(most, batch.size());
            for (const std::string_view piece : batch) {
                streamed += piece;
            }
            return true;
        }));
        EXPECT_LE(most, 1024u);
        EXPECT_EQ(LineList::Output(list).size(), streamed.size());
        lines_of(list);
        EXPECT_TRUE(streamed == list.to_text());
    }
}

// Looking at the lines changes nothing of what later edits do; changing them line by line
// makes them the content, which edits of the text can then no longer reach.
TEST(LineListTest, EditsInAnyOrderAndAroundLooksAllCount) {
    LineList list = LineList::from_text("abc\r\ndef\r\n");
    list.apply({{5, 8, "UVW"}});
    EXPECT_EQ(list.count(), 2u);
    list.apply({{0, 3, "XYZ"}});
    list.append("tail");
    EXPECT_EQ(list.at(2), "tail");
    list.apply({{1, 1, "+"}});
    EXPECT_EQ(list.to_text(), "XYZ+\r\nUVW\r\ntail\r\n");  // the overlap starts after
    EXPECT_EQ(lines_of(list), (std::vector<std::string>{"XYZ+", "UVW", "tail"}));

    list.replace(0, "first");
    EXPECT_THROW(list.apply({{0, 1, "x"}}), std::logic_error);
    list.append("more");
    EXPECT_EQ(list.to_text(), "first\r\nUVW\r\ntail\r\nmore\r\n");
}

TEST(LineListTest, IndexOutsideTheListIsAnError) {
    LineList list = LineList::from_text("a\nb\n");
    expect_error<EStringListError>([&] { list.at(-1); }, "List index out of bounds (-1)");
    expect_error<EStringListError>([&] { list.at(2); }, "List index out of bounds (2)");
    expect_error<EStringListError>([&] { list.replace(2, "x"); }, "List index out of bounds (2)");
    expect_error<EStringListError>([&] { list.insert(3, "x"); }, "List index out of bounds (3)");
    expect_error<EStringListError>([] { LineList().at(0); }, "List index out of bounds (0)");
    EXPECT_EQ(list.count(), 2u);
}

}  // namespace
}  // namespace freshsig::textfile
