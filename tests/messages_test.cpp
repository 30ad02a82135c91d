#include "app/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace freshsig::app {
namespace {

TEST(MessagesTest, UsageLines) {
    EXPECT_EQ(usage_text("pick.exe"),
              "pick.exe, version 3.1, puts a random quote into an e-mail signature\r\n"
              "Not enough actual parameters.\r\n"
              "Usage: pick.exe QUOTESFILE BASICFILE RESULTFILE\r\n");
}

TEST(MessagesTest, FailureReportAddsAFullStopOnlyWhereNeeded) {
    EXPECT_EQ(failure_report("EFOpenError", "freshsig", 0xA1B2, "Cannot open file quotes.txt"),
              "Exception EFOpenError in module freshsig at 0000A1B2.\n"
              "Cannot open file quotes.txt.");
    EXPECT_EQ(failure_report("EFOpenError", "freshsig", 0, "Cannot open file quotes."),
              "Exception EFOpenError in module freshsig at 00000000.\n"
              "Cannot open file quotes.");
    EXPECT_EQ(failure_report("EWriteError", "f.exe", 0xDEADBEEF, ""),
              "Exception EWriteError in module f.exe at DEADBEEF.\n");
}

TEST(MessagesTest, ProgramFileNameIsTheLastComponent) {
    struct Case {
        const char* path;
        const char* separators;
        const char* name;
    };
    for (const auto& c : {
             Case{"/usr/bin/freshsig", "/", "freshsig"},
             Case{"freshsig", "/", "freshsig"},
             Case{"C:\\Tools\\pick.exe", "\\:", "pick.exe"},
             Case{"C:pick.exe", "\\:", "pick.exe"},
             Case{"pick.exe", "\\:", "pick.exe"},
             Case{"dir/", "/", ""},
         }) {
        EXPECT_EQ(platform::last_component(c.path, c.separators), c.name) << c.path;
    }
}

}  // namespace
}  // namespace freshsig::app
