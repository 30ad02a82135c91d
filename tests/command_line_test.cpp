// How a Windows command line becomes the program path and its arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace freshsig::platform {
namespace {

using Words = std::vector<std::string>;

struct Case {
    std::string line;
    Words words;
};

TEST(SplitCommandLine, FollowsTheQuotingRule) {
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"freshsig.exe", {"freshsig.exe"}},
        {"\"C:\\Program Files\\freshsig.exe\" q.txt sig out",
         {"C:\\Program Files\\freshsig.exe", "q.txt", "sig", "out"}},
        // Quotes may open and close anywhere in a word and are dropped.
        {"p my\" \"quotes.txt", {"p", "my quotes.txt"}},
        {"p a\"b\"c \"d\"e", {"p", "abc", "de"}},
        // An empty pair is no argument at all, however many there are.
        {"p \"\" q \"\"\"\" \"\"", {"p", "q"}},
        // ...but an empty pair inside a word only vanishes from it.
        {"p a\"\"b", {"p", "ab"}},
        // Every byte from 1 to 32 separates; quoted, each is kept.
        {"p\ta\x01"
         "b\x1f"
         "c\rd\ne",
         {"p", "a", "b", "c", "d", "e"}},
        {"p \"a\tb\x01"
         "c\"",
         {"p",
          "a\tb\x01"
          "c"}},
        // Trailing blanks add nothing; bytes above 127 are ordinary.
        {"p  x  \t  ", {"p", "x"}},
        {"p caf\xe9 \x80\xff", {"p", "caf\xe9", "\x80\xff"}},
        // An unclosed quote runs to the end of the line.
        {"p \"my sig  ", {"p", "my sig  "}},
        // Backslashes are plain bytes, even before a quote.
        {"p a\\\"b c\"", {"p", "a\\b c"}},
        // The line ends at a NUL.
        {std::string("p a\0b", 5), {"p", "a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_command_line(c.line), c.words) << '[' << c.line << ']';
    }
}

}  // namespace
}  // namespace freshsig::platform
