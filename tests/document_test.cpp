#include "textfile/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/saved_text.h"

namespace freshsig::textfile {
namespace {

using namespace std::string_literals;
using test::saved_lines;
using test::saved_text;

struct ReadCase {
    std::string text;
    std::vector<std::string> lines;
    std::string saved;
};

TEST(DocumentTest, ReadsEveryLineEndAndKeepsNulBytes) {
    const std::vector<ReadCase> cases = {
        {"a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
        {"a\nb", {"a", "b"}, "a\r\nb\r\n"},
        {"a\rb", {"a", "b"}, "a\r\nb\r\n"},
        {"a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
        {"a\r\n\r\n", {"a", ""}, "a\r\n\r\n"},
        {"\r\n", {""}, "\r\n"},
        {"\n\n\n", {"", "", ""}, "\r\n\r\n\r\n"},
        {"", {}, ""},
        // A NUL is a byte like any other: what follows it stays.
        {"ab\0cd\nef"s, {"ab\0cd"s, "ef"}, "ab\0cd\r\nef\r\n"s},
        {"\0x"s, {"\0x"s}, "\0x\r\n"s},
        {"a\n\0b"s, {"a", "\0b"s}, "a\r\n\0b\r\n"s},
        {"a\r\0\nb"s, {"a", "\0"s, "b"}, "a\r\n\0\r\nb\r\n"s},
        {" \t tabs and blanks stay \t",
         {" \t tabs and blanks stay \t"},
         " \t tabs and blanks stay \t\r\n"},
        {"caf\xc3\xa9\n\xff\xfe", {"caf\xc3\xa9", "\xff\xfe"}, "caf\xc3\xa9\r\n\xff\xfe\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const std::string saved = saved_text(Document::from_text(c.text));
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(saved_lines(saved), c.lines);
        // What was saved reads back as the same.
        EXPECT_EQ(saved_text(Document::from_text(saved)), c.saved);
    }
}

TEST(DocumentTest, EditsKeepTheLineEndsTheyReachOver) {
    using Edit = Edits::Edit;
    struct Case {
        std::string text;
        std::vector<Edit> edits;
        std::string insert;
        std::string saved;
    };
    const std::vector<Case> cases = {
        {"ab\ncd", {{1, 1, false, true}}, "X", "aXb\r\ncd\r\n"},
        {"ab\ncd", {{0, 2, false, true}, {3, 5, true, false}}, "X", "X\r\n \r\n"},
        {"ab cd", {{2, 3, true, true}, {3, 4}}, "X", "ab Xd\r\n"},
        // The line ends an edit reaches over stay; one at the LF of a CR LF starts at its CR;
        // one after the last line end belongs to the last line.
        {"ab\r\ncd\n", {{1, 4, false, true}}, "X", "aX\r\ncd\r\n"},
        {"ab\r\ncd\n\ref", {{1, 9, false, true}}, "X", "aX\r\n\r\n\r\nf\r\n"},
        {"ab\r\ncd", {{1, 3, false, true}}, "X", "aX\r\ncd\r\n"},
        {"ab\r\ncd\n", {{3, 3, false, true}}, "X", "abX\r\ncd\r\n"},
        {"ab\ncd\n", {{6, 6, false, true}}, "X", "ab\r\ncdX\r\n"},
        {"ab", {{2, 2, false, true}}, "X", "abX\r\n"},
        // One that starts inside the one before starts where that one ends.
        {"abcdef", {{0, 3, false, true}, {1, 4, false, true}}, "X", "XXef\r\n"},
        // A line end in the insert is kept as written.
        {"a}", {{1, 1, false, true}}, "\r\nq\r\n", "a\r\nq\r\n}\r\n"},
        {"a\rb\n\n\nc", {{3, 3, false, true}}, "X", "a\r\nbX\r\n\r\n\r\nc\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Document document = Document::from_text(c.text);
        Edits edits;
        for (const Edit& edit : c.edits) {
            edits.add(edit);
        }
        document.edit(std::move(edits), textfile::Insert(c.insert));
        document.append("end");
        EXPECT_EQ(saved_text(document), c.saved + "end\r\n");
    }
}

// Held a byte or a few each, edits read back as they went in, however far apart or long.
TEST(DocumentTest, EditsReadBackAsTheyWentIn) {
    std::vector<Edits::Edit> added;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t gap = i % 5 == 0 ? i * 977 : i % 9;
        const std::size_t length = i % 7 == 0 ? i * i * 131 : i % 4;
        added.push_back({at + gap, at + gap + length, i % 2 == 0, i % 3 == 0});
        at += gap + length;
    }
    Edits edits;
    for (const Edits::Edit& edit : added) {
        edits.add(edit);
    }
    edits.extend_last(at + 5);
    added.back().end = at + 5;
    EXPECT_EQ(edits.last_end(), at + 5);
    Edits copy;
    copy.append(edits);
    Edits::Reader reader(copy);
    for (const Edits::Edit& edit : added) {
        Edits::Edit read;
        ASSERT_TRUE(reader.next(read));
        EXPECT_EQ(read.begin, edit.begin);
        EXPECT_EQ(read.end, edit.end);
        EXPECT_EQ(read.apart, edit.apart);
        EXPECT_EQ(read.inserts, edit.inserts);
    }
    Edits::Edit read;
    EXPECT_FALSE(reader.next(read));
}

// The text of the test, the plain way: edits applied, then every line ended by CR LF.
std::string plain_saved(std::string text, const std::vector<Edits::Edit>& edits,
                        const std::string& insert) {
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        text.replace(edit->begin, edit->end - edit->begin, edit->inserts ? insert : "");
    }
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
        out.append(text, pos, end - pos).append("\r\n");
        pos = end;
        pos += pos < text.size() && text[pos] == '\r';
        pos += pos < text.size() && text[pos] == '\n';
    }
    return out;
}

// Results of several megabytes go out in batches of fixed size: every line shape, edits, and
// Unicode text whose characters straddle the batches, give what the plain way gives.
TEST(DocumentTest, LargeOutputIsBatchedAndWhole) {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{5} << 20); ++i) {
        text += i % 3 == 0 ? std::string(static_cast<std::size_t>(i % 9000), 'x') : "caf\xc3\xa9";
        text += i % 5 == 0 ? "\r\n" : i % 5 == 1 ? "\r" : "\n";
        text += i % 7 == 0 ? "\n\n\n" : "\xf0\x9f\x98\x80";
    }
    const std::string run(300, 'x');
    const std::size_t first = text.find(run);
    const std::size_t middle = text.find(run, text.size() / 2);
    const std::vector<Edits::Edit> edits = {{first + 10, first + 110, false, true},
                                            {first + 120, first + 130},
                                            {middle, middle, false, true}};
    const std::string insert(5000, 'i');  // long enough to go out as a view of its own
    const std::string expected = plain_saved(text, edits, insert) + "appended\r\n";
    for (const std::string& mark : {""s, "\xff\xfe"s, "\xfe\xff"s, "\xff\xfe\0\0"s}) {
        SCOPED_TRACE(testing::PrintToString(mark));
        std::string content = mark;
        std::string wanted = mark;
        if (mark.empty()) {
            content += text;
            wanted += expected;
        } else {
            append_units(content, text, encoding_of(mark));
            append_units(wanted, expected, encoding_of(mark));
        }
        Document document = Document::from_text(content);
        Edits made;
        for (const Edits::Edit& edit : edits) {
            made.add(edit);
        }
        document.edit(std::move(made), textfile::Insert(insert));
        document.append("appended");
        std::string streamed;
        std::size_t most = 0;
        const Document::Output output(document);
        EXPECT_TRUE(output.each([&](platform::Pieces batch) {
            most = std::max(most, batch.size());
            for (const std::string_view piece : batch) {
                streamed += piece;
            }
            return true;
        }));
        EXPECT_LE(most, 1024u);
        EXPECT_EQ(output.size(), streamed.size());
        EXPECT_TRUE(streamed == wanted);
    }
}

// Each edit costs about the same however many share its line: a line of a hundred thousand
// takes a moment, not the minutes that looking from each to its line's end took.
TEST(DocumentTest, ManyEditsOnOneLine) {
    const std::string marker = "<!-- QUOTE HERE -->";
    std::string text;
    std::vector<Edits::Edit> edits;
    for (int i = 0; i < 100'000; ++i) {
        edits.push_back({text.size(), text.size() + marker.size(), false, true});
        text += marker;
    }
    Edits made;
    for (const Edits::Edit& edit : edits) {
        made.add(edit);
    }
    Document document = Document::from_text(text);
    document.edit(std::move(made), textfile::Insert("Q"));
    EXPECT_EQ(saved_text(document), std::string(edits.size(), 'Q') + "\r\n");
}

}  // namespace
}  // namespace freshsig::textfile
