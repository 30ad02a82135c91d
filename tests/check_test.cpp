// The check before the first run (freshsig-check, built beside freshsig) on real files: what it
// says of each, its exit status, and that it leaves the folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tool_test.h"

namespace freshsig::test {
namespace {

// freshsig-check beside the program under test (freshsig-check.exe beside freshsig.exe).
std::string check_program() {
    const std::string tool = tool_command().back();
    const std::string folder = tool.substr(0, tool.find_last_of('/') + 1);
    return folder + (tool.ends_with(".exe") ? "freshsig-check.exe" : "freshsig-check");
}

// The output's lines, each without its line end.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t end = out.find('\n', pos);
        end = end == std::string::npos ? out.size() : end;
        std::string line = out.substr(pos, end - pos);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// Every file of the folder with its content.
std::map<std::string, std::string> folder_content(const std::filesystem::path& folder) {
    std::map<std::string, std::string> content;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            content[entry.path().string()] = read_bytes(entry.path());
        }
    }
    return content;
}

class CheckTest : public ToolTest {
  public:
    void SetUp() override {
        ToolTest::SetUp();
        write("quotes.txt", "Short and sweet.\r\nAnother one.\r\n");
        write("sig.TXT", "-- \r\nJo Bloggs\r\n" + marker + "\r\n");
    }
    Outcome check(const Names& args) {
        Launch launch;
        launch.program = check_program();
        const auto before = folder_content(dir.path());
        Outcome outcome = run(args, launch);
        EXPECT_EQ(folder_content(dir.path()), before) << "the check changed a file";
        return outcome;
    }
};

TEST_F(CheckTest, SaysWhatNeedsAttentionALineEach) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // over the fixture's
        int status;
        std::vector<std::string> said;  // whole lines, among others
    };
    const std::string no_marker_tail =
        ", and where the result is the basic signature itself, one more each run";
    const std::string long_line(81, 'x');
    const Case cases[] = {
        {"a good set-up",
         {},
         0,
         {"quotes.txt: 2 quotes, ASCII: a run draws each 1 in 2",
          "sig.TXT: the marker on line 3: the quote takes its place",
          "sig.TXT: 2 lines with the quote after \"-- \", within the custom of 4",
          "sig.RTF: the marker found: the quote takes its place",
          "sig.HTM: the marker found: the quote takes its place", "Nothing needs attention."}},
        {"no marker in any document",
         {{"sig.TXT", "-- \r\nJo\r\n"}, {"sig.RTF", "{\\rtf1 Jo\\par}"}, {"sig.HTM", "<p>Jo</p>"}},
         1,
         {"sig.TXT: no marker <!-- QUOTE HERE -->: the quote is added as the last line" +
              no_marker_tail,
          "sig.RTF: no marker <!-- QUOTE HERE -->: the quote is added before the closing brace" +
              no_marker_tail,
          "sig.HTM: no marker <!-- QUOTE HERE -->: the quote is added after the last line" +
              no_marker_tail,
          "3 things need attention."}},
        {"empty, duplicate and over-long quotes",
         {{"quotes.txt",
           "One.\n\nTwo.\nOne.\n" + long_line + "\n" + std::string(80, 'y') + "\n\t \nOne.\n"}},
         1,
         {"quotes.txt: 8 quotes, ASCII: a run draws each 1 in 8",
          "quotes.txt:2: empty line: drawn like a quote, it leaves the quote's place empty",
          "quotes.txt:4: the same as line 1: that quote is drawn 3 in 8",
          "quotes.txt:5: 81 columns, over 80: mail readers wrap it, or it runs off the screen",
          "quotes.txt:7: empty line: drawn like a quote, it leaves the quote's place empty",
          "quotes.txt:8: the same as line 1: that quote is drawn 3 in 8",
          "5 things need attention."}},
        {"a quote of one line",
         {{"quotes.txt", "Only.\n"}},
         0,
         {"quotes.txt: 1 quote, ASCII: every run draws it"}},
        {"no quotes",
         {{"quotes.txt", ""}},
         1,
         {"quotes.txt: no quotes: freshsig stops with \"List index out of bounds (0)\" and "
          "writes nothing"}},
        {"a long signature, and \"--\" without its space",
         {{"sig.TXT",
           "Jo\r\n--\r\nJo Bloggs\r\nExample Ltd.\r\n+44 20 7946 0000\r\n" + long_line + "\r\n"}},
         1,
         {"sig.TXT:2: \"--\" without its space: mail readers know where a signature starts by "
          "\"-- \"",
          "sig.TXT:6: 81 columns, over 80: mail readers wrap it",
          "sig.TXT: 5 lines with the quote after \"-- \": the custom is 4 at most",
          "4 things need attention."}},
        {"UTF-8 quotes into an ANSI plain text: converted",
         {{"quotes.txt", "caf\xc3\xa9\r\nna\xc3\xafve\r\nplain\r\n"},
          {"sig.TXT", "-- \r\nJ\xf6rg\r\n" + marker + "\r\n"}},
         0,
         {"quotes.txt: 3 quotes, UTF-8: a run draws each 1 in 3",
          "sig.TXT: ANSI (a code page, not UTF-8)",
          "sig.TXT: 2 quotes are converted from the quotes file's UTF-8 to its encoding"}},
        {"characters its code page lacks",
         {{"quotes.txt", "caf\xc3\xa9\r\n\xd0\x9f\xd1\x80\xd0\xb8\r\n\xe2\x89\xa0\r\n"},
          {"sig.TXT", "-- \r\nJ\xf6rg\r\n" + marker + "\r\n"}},
         1,
         {"sig.TXT: 2 quotes have characters its code page lacks, written as '?' (line 2 of "
          "the quotes file first): save it as UTF-8"}},
        {"ANSI quotes into a UTF-8 plain text with its mark",
         {{"quotes.txt", "caf\xe9\r\n"}, {"sig.TXT", "\xef\xbb\xbf-- \r\nJo\r\n" + marker}},
         0,
         {"quotes.txt: 1 quote, ANSI (a code page, not UTF-8): every run draws it",
          "sig.TXT: UTF-8 with its mark",
          "sig.TXT: 1 quote is converted from the quotes file's ANSI (a code page, not UTF-8) "
          "to its encoding"}},
        {"a UTF-16 document",
         {{"sig.HTM", std::string("\xff\xfe<\0p\0>\0", 8)}},
         1,
         {"sig.HTM: UTF-16LE (\"Unicode\")"}},
        {"a missing document",
         {},
         1,
         {"sig.RTF: cannot be read (Cannot open file sig.RTF): freshsig stops at it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto& [name, bytes] : c.files) {
            write(name, bytes);
        }
        if (std::string_view(c.what) == "a missing document") {
            std::filesystem::remove(dir / "sig.RTF");
        }
        const Outcome outcome = check({"quotes.txt", "sig"});
        EXPECT_EQ(outcome.status, c.status) << outcome.out;
        const std::vector<std::string> lines = lines_of(outcome.out);
        for (const std::string& line : c.said) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << "not said: " << line << "\nin:\n"
                << outcome.out;
        }
    }
}

TEST_F(CheckTest, AnotherArgumentCountGivesTheUsageLine) {
    for (const Names& args : {Names{}, Names{"quotes.txt"}, Names{"quotes.txt", "sig", "out"}}) {
        const Outcome outcome = check(args);
        EXPECT_EQ(outcome.status, 2);
        const std::vector<std::string> lines = lines_of(outcome.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with("Usage: freshsig-check")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" QUOTESFILE BASICFILE")) << lines[0];
    }
}

}  // namespace
}  // namespace freshsig::test
