// The decisions of freshsig.exe that Wine cannot show: what a refusal means, when the plain move
// stands in for ReplaceFileW, and where the failure report goes.
#include <gtest/gtest.h>

#include "platform/windows/rules.h"

namespace freshsig::platform::windows {
namespace {

// Byte-range locks and sharing violations pass; "access denied" passes only where a replace may
// be in progress: at a result being replaced, or where the name cannot even be looked at (a file
// pending deletion). A folder or a file the user may not read is refused at once.
TEST(WindowsRulesTest, OnlyWhatPassesIsWaitedFor) {
    struct Case {
        Failure failure;
        bool waited;
    };
    for (const Case c : {Case{Failure::held, true}, Case{Failure::being_replaced, true},
                         Case{Failure::refused, false}, Case{Failure::other, false}}) {
        EXPECT_EQ(passes(c.failure), c.waited) << static_cast<int>(c.failure);
    }
    EXPECT_EQ(access_denied(false, false), Failure::refused);  // rights, a folder as input
    EXPECT_EQ(access_denied(false, true), Failure::being_replaced);
    EXPECT_EQ(access_denied(true, false), Failure::being_replaced);
}

// ReplaceFileW keeps attributes, security and streams; the move is for where it is refused, but
// not while another program holds the result, when only waiting helps.
TEST(WindowsRulesTest, TheMoveStandsInForARefusedReplace) {
    EXPECT_FALSE(move_after_refused_replace(Failure::held));
    EXPECT_TRUE(move_after_refused_replace(Failure::being_replaced));
    EXPECT_TRUE(move_after_refused_replace(Failure::refused));
    EXPECT_TRUE(move_after_refused_replace(Failure::other));
}

// A task run whether the user is logged on or not has an invisible window station: a message
// box there is never answered, so the report goes to standard error, or nowhere; the exit
// status tells in every case.
TEST(WindowsRulesTest, TheReportGoesWhereSomeoneCanSeeIt) {
    EXPECT_EQ(report_sink(true, true), ReportSink::message_box);
    EXPECT_EQ(report_sink(true, false), ReportSink::message_box);
    EXPECT_EQ(report_sink(false, true), ReportSink::standard_error);
    EXPECT_EQ(report_sink(false, false), ReportSink::nowhere);
}

}  // namespace
}  // namespace freshsig::platform::windows
