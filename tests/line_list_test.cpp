#include "textfile/line_list.h"

#include <gtest/gtest.h>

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
        const LineList list = LineList::from_text(c.text);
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
