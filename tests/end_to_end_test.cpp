// The built program run on real files in a fresh folder, one case a line where it can be.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/run_tool.h"
#include "tests/small_disk.h"
#include "tests/temp_dir.h"
#include "tests/tool_test.h"

namespace freshsig::test {
namespace {

using EndToEndTest = ToolTest;

TEST_F(EndToEndTest, AnyOtherArgumentCountGivesTheUsageLines) {
    const Names before = dir.names();
    for (const Names& args : {Names{}, Names{"quotes.txt"}, Names{"quotes.txt", "sig"},
                              Names{"quotes.txt", "sig", "out", "extra"},
                              Names{"a", "b", "c", "d", "e"}, Names{"", ""}}) {
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.status, 0) << args.size();
        EXPECT_EQ(outcome.out, usage()) << args.size();
        EXPECT_EQ(outcome.err, "") << args.size();
    }
    EXPECT_EQ(dir.names(), before);
}

TEST_F(EndToEndTest, UsageLinesWithNowhereToGo) {
    for (const Output output : {Output::closed, Output::full, Output::no_reader}) {
        Launch launch;
        launch.output = output;
        const Outcome outcome = run({"one"}, launch);
        EXPECT_EQ(outcome.status, 0) << static_cast<int>(output);
        EXPECT_EQ(outcome.err, "") << static_cast<int>(output);
    }
}

TEST_F(EndToEndTest, WritesTheQuoteIntoAllThreeDocuments) {
    const Outcome outcome = run({"quotes.txt", "sig", "out"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(read("out.TXT"), "Jo Bloggs\r\nTom & Jerry {say} \"caf\xc3\xa9\" <now>\r\n");
    EXPECT_EQ(read("out.RTF"),
              "{\\rtf1\\ansi Jo Bloggs\\par\r\n"
              "Tom & Jerry \\{say\\} \"caf{\\uc1\\u233\\'3f}\" <now>\r\n\\par}\r\n");
    EXPECT_EQ(read("out.HTM"),
              "<html><body><p>Jo Bloggs</p>\r\n<p>\r\n"
              "Tom &amp; Jerry {say} &quot;caf&#233;&quot; &lt;now&gt;\r\n</p></body></html>\r\n");
    EXPECT_EQ(read("sig.TXT"), basic_txt);
    expect_no_temporaries();
}

TEST_F(EndToEndTest, OneQuoteIsDrawnForTheWholeRun) {
    write("quotes.txt", "alpha\r\nbeta\r\ngamma\r\ndelta\r\n");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
        const std::string txt = read("out.TXT");
        const std::string quote = txt.substr(11, txt.size() - 13);  // after "Jo Bloggs\r\n"
        EXPECT_TRUE(std::set<std::string>({"alpha", "beta", "gamma", "delta"}).contains(quote))
            << txt;
        EXPECT_NE(read("out.RTF").find("\r\n" + quote + "\r\n"), std::string::npos);
        EXPECT_NE(read("out.HTM").find("\r\n" + quote + "\r\n"), std::string::npos);
    }
}

TEST_F(EndToEndTest, WithoutMarkersTheQuoteIsAddedAtTheEnd) {
    write("sig.TXT", "Jo\n");
    write("sig.RTF", "{\\rtf1 Jo\\par}");
    write("sig.HTM", "<p>Jo</p>");
    write("quotes.txt", "Q\n");
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    EXPECT_EQ(read("out.TXT"), "Jo\r\nQ\r\n");
    EXPECT_EQ(read("out.RTF"), "{\\rtf1 Jo\\par\r\nQ\r\n}\r\n");
    EXPECT_EQ(read("out.HTM"), "<p>Jo</p>\r\nQ\r\n");
}

TEST_F(EndToEndTest, RewritesInPlace) {
    write("quotes.txt", "Q\n");
    ASSERT_EQ(run({"quotes.txt", "sig", "sig"}).status, 0);
    EXPECT_EQ(read("sig.TXT"), "Jo Bloggs\r\nQ\r\n");
    ASSERT_EQ(run({"quotes.txt", "sig", "sig"}).status, 0);
    EXPECT_EQ(read("sig.TXT"), "Jo Bloggs\r\nQ\r\nQ\r\n");
    EXPECT_EQ(read("sig.RTF"), "{\\rtf1\\ansi Jo Bloggs\\par\r\nQ\r\n\\par\r\nQ\r\n}\r\n");
    EXPECT_EQ(dir.names(), (Names{"quotes.txt", "sig.HTM", "sig.RTF", "sig.TXT"}));
}

TEST_F(EndToEndTest, NamesAreUsedAsGiven) {
    // Windows names are characters, which Wine keeps in UTF-8 here; elsewhere they are bytes.
    const std::string basic = tool_is_windows() ? "-basic \xc3\xa9" : "-basic \xe9";
    std::filesystem::create_directory(dir / "my sigs");
    write("my quotes", "Q\n");
    for (const char* ext : {".TXT", ".RTF", ".HTM"}) {
        write(basic + ext, "x\n");
    }
    ASSERT_EQ(run({"my quotes", basic, "my sigs/-out"}).status, 0);
    EXPECT_EQ(read("my sigs/-out.TXT"), "x\r\nQ\r\n");
    EXPECT_TRUE(exists("my sigs/-out.HTM"));
    EXPECT_FALSE(exists("my sigs/-out.txt"));
}

// Names in any script, for each argument: on Linux they are bytes; on Windows characters, which
// the program's manifest has the ANSI calls speak as UTF-8.
TEST_F(EndToEndTest, NamesInAnyScript) {
    for (const std::string name :
         {"\xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9",  // Cyrillic
          "\xe7\xad\xbe\xe5\x90\x8d",                                  // CJK
          "sig \xf0\x9f\x98\x80",                                      // an emoji
          "Work (jane@example.org)"}) {  // as Outlook names an account's signature
        SCOPED_TRACE(name);
        write(name + " quotes.txt", "Q\n");
        for (const char* ext : {".TXT", ".RTF", ".HTM"}) {
            write(name + ext, "x\n");
        }
        std::filesystem::create_directory(dir / name);
        const std::string result = name + "/" + name + " out";
        ASSERT_EQ(run({name + " quotes.txt", name, result}).status, 0);
        EXPECT_EQ(read(result + ".TXT"), "x\r\nQ\r\n");
        EXPECT_TRUE(exists(result + ".HTM"));
        expect_failure(run({name + " missing.txt", name, result}), "EFOpenError",
                       "Cannot open file " + name + " missing.txt");
    }
}

TEST_F(EndToEndTest, AProgramRenamedInAnyScriptNamesItselfSo) {
    const std::string extension = tool_is_windows() ? ".exe" : "";
    for (const std::string name : {"\xd1\x84\xd1\x80\xd0\xb5\xd1\x88", "\xe6\x96\xb0\xe9\xb2\x9c",
                                   "fresh\xf0\x9f\x98\x80"}) {
        SCOPED_TRACE(name);
        const std::string program = dir / (name + extension);
        std::filesystem::copy_file(tool_command().back(), program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        Launch launch;
        launch.program = program;
        const std::string called = name + extension;
        EXPECT_EQ(run({}, launch).out,
                  called + ", version 3.1, puts a random quote into an e-mail signature\r\n" +
                      "Not enough actual parameters.\r\nUsage: " + called +
                      " QUOTESFILE BASICFILE RESULTFILE\r\n");
        const Outcome failed = run({"missing.txt", "sig", "out"}, launch);
        EXPECT_EQ(failed.status, 1);
        if (!tool_is_windows()) {
            EXPECT_TRUE(
                failed.err.starts_with("Exception EFOpenError in module " + called + " at "))
                << failed.err;
        }
    }
}

// The Windows command line: an argument written as "" is no argument, and quotes keep blanks.
TEST_F(EndToEndTest, EmptyArgumentsAreSkippedOnWindows) {
    if (!tool_is_windows()) {
        GTEST_SKIP() << "only Windows drops empty arguments";
    }
    ASSERT_EQ(run({"", "quotes.txt", "", "sig", "out", ""}).status, 0);
    EXPECT_TRUE(exists("out.HTM"));
    EXPECT_EQ(run({"", "quotes.txt", "sig", ""}).out, usage());
}

// A mail client editing a signature holds its files open without sharing.
TEST_F(EndToEndTest, FilesHeldByAnotherProgramAreRefusedOnWindows) {
    const char* hold_file = std::getenv("FRESHSIG_HOLD_FILE");
    if (!tool_is_windows() || !hold_file) {
        GTEST_SKIP() << "needs the Windows build and its file holder";
    }
    const std::string holder = std::filesystem::absolute(hold_file).string();
    write("out.RTF", "old\r\n");
    {
        Companion held(holder, {"out.RTF"}, dir.path().string());
        ASSERT_EQ(held.read_line(), "held");
        expect_failure(run({"quotes.txt", "sig", "out"}), "EFCreateError",
                       "Cannot create file out.RTF");
        EXPECT_EQ(read("out.RTF"), "old\r\n");
        EXPECT_TRUE(exists("out.TXT"));
        EXPECT_FALSE(exists("out.HTM"));
        expect_no_temporaries();
    }
    {
        Companion held(holder, {"quotes.txt"}, dir.path().string());
        ASSERT_EQ(held.read_line(), "held");
        expect_failure(run({"quotes.txt", "sig", "out2"}), "EFOpenError",
                       "Cannot open file quotes.txt");
        EXPECT_FALSE(exists("out2.TXT"));
    }
    // Once the other program lets go, the run goes through.
    EXPECT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    EXPECT_NE(read("out.RTF"), "old\r\n");
}

// The file holder of the Windows tests, or nothing where there is none.
std::string holder_program() {
    const char* hold_file = std::getenv("FRESHSIG_HOLD_FILE");
    return tool_is_windows() && hold_file ? std::filesystem::absolute(hold_file).string() : "";
}

// Viewers, scanners and sync clients read with read sharing; others may read too.
TEST_F(EndToEndTest, InputsOthersAreReadingCanBeReadOnWindows) {
    const std::string holder = holder_program();
    if (holder.empty()) {
        GTEST_SKIP() << "needs the Windows build and its file holder";
    }
    Companion quotes(holder, {"quotes.txt", "read"}, dir.path().string());
    ASSERT_EQ(quotes.read_line(), "held");
    Companion page(holder, {"sig.HTM", "all"}, dir.path().string());
    ASSERT_EQ(page.read_line(), "held");
    // A program that may delete or rename it meanwhile, as an editor saving the usual way.
    Companion text(holder, {"sig.TXT", "delete"}, dir.path().string());
    ASSERT_EQ(text.read_line(), "held");
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    EXPECT_TRUE(exists("out.HTM"));
    EXPECT_EQ(read("out.TXT").substr(0, 11), "Jo Bloggs\r\n");
}

// A result that is no disk file (NUL, the device that swallows everything) is written to
// directly: no temporary in a device folder, nothing left behind.
TEST_F(EndToEndTest, TheNulDeviceAsResultOnWindows) {
    if (!tool_is_windows()) {
        GTEST_SKIP() << "NUL is a device only on Windows";
    }
    const Names before = dir.names();
    const Outcome outcome = run({"quotes.txt", "sig", "NUL"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(dir.names(), before);
}

// A result held for a moment, as a scanner does, is written once it is let go; one held for
// longer than the retries wait is refused, and keeps its old content.
TEST_F(EndToEndTest, AResultHeldForAMomentIsWrittenAfterAllOnWindows) {
    const std::string holder = holder_program();
    if (holder.empty()) {
        GTEST_SKIP() << "needs the Windows build and its file holder";
    }
    for (const auto& [ms, written] : {std::pair{"300", true}, std::pair{"5000", false}}) {
        SCOPED_TRACE(std::string("held for ") + ms + " ms");
        write("out.RTF", "old\r\n");
        Companion held(holder, {"out.RTF", "none", ms}, dir.path().string());
        ASSERT_EQ(held.read_line(), "held");
        const Outcome outcome = run({"quotes.txt", "sig", "out"});
        if (written) {
            EXPECT_EQ(outcome.status, 0);
            EXPECT_NE(read("out.RTF"), "old\r\n");
        } else {
            expect_failure(outcome, "EFCreateError", "Cannot create file out.RTF");
            EXPECT_EQ(read("out.RTF"), "old\r\n");
        }
        expect_no_temporaries();
    }
}

// Logon tasks that share the quotes file, and runs that write the same results.
TEST_F(EndToEndTest, ConcurrentRunsAllSucceed) {
    write("quotes.txt", "one\r\ntwo\r\nthree\r\n");
    for (const std::size_t runs : {2u, 4u, 16u}) {
        SCOPED_TRACE(std::to_string(runs) + " runs at once");
        std::vector<Outcome> outcomes(runs);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < runs; ++i) {
            threads.emplace_back([&, i] { outcomes[i] = run({"quotes.txt", "sig", "same"}); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
        }
        const std::string txt = read("same.TXT");
        EXPECT_TRUE(txt == "Jo Bloggs\r\none\r\n" || txt == "Jo Bloggs\r\ntwo\r\n" ||
                    txt == "Jo Bloggs\r\nthree\r\n")
            << txt;
        expect_no_temporaries();
    }
}

// A folder path near the 260 characters of Windows names: the temporary's name must fit where
// the result's does, and where even it does not, the result is written directly. On Linux, full
// names near the system's 4,096 bytes, longer than any folder's absolute path could be here, with
// a relative link in that folder: worked with by relative names, as the program is given them.
TEST_F(EndToEndTest, ResultsInLongFolders) {
    struct InFolder {
        explicit InFolder(const std::filesystem::path& folder) {
            std::filesystem::current_path(folder);
        }
        ~InFolder() { std::filesystem::current_path(here); }
        const std::filesystem::path here = std::filesystem::current_path();
    };
    const InFolder in_folder(dir.path());
    for (const std::size_t folder_length : {236u, 247u, 4000u, 4086u}) {
        if (folder_length > 300 && tool_is_windows()) {
            continue;
        }
        SCOPED_TRACE(std::to_string(folder_length) + "-character folder");
        std::string folder = "deep-" + std::to_string(folder_length);
        while (folder.size() < folder_length) {
            folder += "/" + std::string(
                                std::min<std::size_t>(200, folder_length - folder.size() - 1), 'f');
        }
        ASSERT_EQ(folder.size(), folder_length);
        std::filesystem::create_directories(folder);
        const std::string result = folder + "/out";
        ASSERT_EQ(run({"quotes.txt", "sig", result}).status, 0);
        const std::string fresh_txt = read_bytes(result + ".TXT");
        EXPECT_NE(fresh_txt.find("Jerry"), std::string::npos);
        write_bytes(result + ".TXT", "old\r\n");  // and once more, over an old result
        if (folder_length > 300) {
            write_bytes(folder + "/real.RTF", "old\r\n");
            std::filesystem::remove(result + ".RTF");
            std::filesystem::create_symlink("real.RTF", result + ".RTF");
        }
        ASSERT_EQ(run({"quotes.txt", "sig", result}).status, 0);
        EXPECT_EQ(read_bytes(result + ".TXT"), fresh_txt);
        if (folder_length > 300) {
            EXPECT_TRUE(std::filesystem::is_symlink(result + ".RTF"));
            EXPECT_EQ(read_bytes(folder + "/real.RTF"), read_bytes(result + ".RTF"));
            EXPECT_NE(read_bytes(folder + "/real.RTF"), "old\r\n");
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".freshsig"));
        }
        // Too deep for the folder's own removal, which goes by absolute names.
        std::filesystem::remove_all(folder.substr(0, folder.find('/')));
    }
}

// The other names of a hard-linked result show the new content; a result that is a symbolic
// link stays one, and the file it leads to gets the result; a result's mode stays.
TEST_F(EndToEndTest, LinksAndModesOfResultsAreKept) {
    std::filesystem::create_directory(dir / "real");
    write("real/target.TXT", "old\r\n");
    std::filesystem::create_symlink("real/target.TXT", dir / "out.TXT");
    write("out.RTF", "old\r\n");
    std::filesystem::create_hard_link(dir / "out.RTF", dir / "other.RTF");
    write("out.HTM", "old\r\n");
    const auto private_mode =
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(dir / "out.HTM", private_mode);
    ASSERT_EQ(run({"quotes.txt", "sig", "plain"}).status, 0);  // the results, for comparison
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.TXT"));
    EXPECT_EQ(read("real/target.TXT"), read("plain.TXT"));
    EXPECT_EQ(read("other.RTF"), read("plain.RTF"));
    EXPECT_EQ(std::filesystem::hard_link_count(dir / "out.RTF"), 2u);
    EXPECT_EQ(read("out.HTM"), read("plain.HTM"));
    if (!tool_is_windows()) {  // Windows files have no such modes
        EXPECT_EQ(std::filesystem::status(dir / "out.HTM").permissions(), private_mode);
    }
    expect_no_temporaries();

    // A link that leads nowhere yet gets its target made through it; one whose target's full
    // name is longer than 259 characters stays a link too.
    std::filesystem::create_symlink("real/made.TXT", dir / "far.TXT");
    std::string deep = "real";
    while (deep.size() < 270) {
        deep += "/" + std::string(60, 'd');
    }
    std::filesystem::create_directories(dir / deep);
    write(deep + "/target.RTF", "old\r\n");
    std::filesystem::create_symlink(std::filesystem::absolute(dir / (deep + "/target.RTF")),
                                    dir / "far.RTF");
    ASSERT_EQ(run({"quotes.txt", "sig", "far"}).status, 0);
    for (const char* ext : {".TXT", ".RTF"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / ("far" + std::string(ext)))) << ext;
    }
    EXPECT_EQ(read("real/made.TXT"), read("plain.TXT"));
    EXPECT_EQ(read(deep + "/target.RTF"), read("plain.RTF"));
    EXPECT_EQ(read("far.HTM"), read("plain.HTM"));
    expect_no_temporaries();
}

// Results with other names (hard links) are written in place: with too little room, for the new
// content or even for the copy of the old one kept meanwhile, the old content stays whole.
TEST_F(EndToEndTest, AResultWrittenInPlaceOnAFullDiskKeepsItsOldContent) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const std::string padding(3 * 4096, 'p');
    write("sig.TXT", padding + "\r\n" + basic_txt);
    const std::string old = "old\r\n";
    struct Case {
        std::size_t free_pages;
        bool succeeds;
    };
    for (const Case c : {Case{0, false}, Case{2, false}, Case{16, true}}) {
        SCOPED_TRACE(std::to_string(c.free_pages) + " pages free");
        for (const char* ext : {".TXT", ".RTF", ".HTM"}) {
            std::filesystem::remove(dir / ("disk/out" + std::string(ext)));
            std::filesystem::remove(dir / ("disk/other" + std::string(ext)));
            write("disk/out" + std::string(ext), old);
            std::filesystem::create_hard_link(dir / ("disk/out" + std::string(ext)),
                                              dir / ("disk/other" + std::string(ext)));
        }
        disk.fill(c.free_pages);
        const Outcome outcome = run({"quotes.txt", "sig", "disk/out"});
        if (c.succeeds) {
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(read("disk/other.TXT").starts_with(padding)) << read("disk/other.TXT");
        } else {
            expect_failure(outcome, "EWriteError", "Stream write error");
            EXPECT_EQ(read("disk/out.TXT"), old);
            EXPECT_EQ(read("disk/other.TXT"), old);
        }
        EXPECT_EQ(std::filesystem::hard_link_count(dir / "disk/out.TXT"), 2u);
        expect_no_temporaries();
    }
}

// Killed while a result is written in place (End task), a run leaves the result whole, old or
// new, or else its old content in its journal (.out.TXT.freshsig-journal); the next run rolls
// that back and writes the result: whole under every name, nothing left.
TEST_F(EndToEndTest, AResultWrittenInPlaceSurvivesAKillOnWindows) {
    if (!tool_is_windows()) {
        GTEST_SKIP() << "the Linux program is killed at every point in the fault tests";
    }
    const std::string padding(8 << 20, 'p');
    const std::string basic = padding + "\r\n" + basic_txt;
    write("quotes.txt", "Q\n");
    const std::string fresh = padding + "\r\nJo Bloggs\r\nQ\r\n";
    struct KillCase {
        const char* what;
        std::string result;
        std::string old;
        Names whole;  // what the next run may leave
        Names next;   // that run
    };
    const std::string old_out = std::string(8 << 20, 'o') + "\r\n";
    for (const KillCase& c :
         {KillCase{"a hard-linked result", "out", old_out, {fresh}, {"quotes.txt", "sig", "out"}},
          KillCase{"a hard-linked result, run next through its other name",
                   "out",
                   old_out,
                   {fresh},
                   {"quotes.txt", "sig", "other"}},
          KillCase{"the basic signature, hard-linked, as its result",
                   "sig",
                   basic,
                   {fresh, fresh + "Q\r\n"},
                   {"quotes.txt", "sig", "sig"}},
          KillCase{"the basic signature, hard-linked, as its result, run next through its other "
                   "name",
                   "sig",
                   basic,
                   {fresh, fresh + "Q\r\n"},
                   {"quotes.txt", "other", "other"}}}) {
        SCOPED_TRACE(c.what);
        const auto reset = [&] {
            for (const auto& name : dir.names()) {
                if (is_ours(name) || name.starts_with("out.") || name.starts_with("other.")) {
                    std::filesystem::remove(dir / name);
                }
            }
            write("sig.TXT", basic);
            write(c.result + ".TXT", c.old);
            std::filesystem::create_hard_link(dir / (c.result + ".TXT"), dir / "other.TXT");
            if (c.next[1] == "other") {
                // The other name is the basic signature too: all three documents.
                for (const char* ext : {".RTF", ".HTM"}) {
                    std::filesystem::create_hard_link(dir / ("sig" + std::string(ext)),
                                                      dir / ("other" + std::string(ext)));
                }
            }
        };
        const Names args = {"quotes.txt", "sig", c.result};
        reset();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run(args).status, 0);
        ASSERT_EQ(read("other.TXT"), fresh);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::set<int> statuses;
        for (int point = 1; point < 12; ++point) {
            SCOPED_TRACE("killed after " + std::to_string(point) + "/12 of a run");
            reset();
            Launch launch;
            launch.kill_after = took * point / 12;
            statuses.insert(run(args, launch).status);
            const std::string now = read("other.TXT");
            const std::string journal = "." + c.result + ".TXT.freshsig-journal";
            if (now != c.old && now != fresh) {
                ASSERT_EQ(journal_content(journal), c.old)
                    << "the result is mixed and its old content gone";
            }
            if (exists(journal)) {
                // Readable by the run's user alone: Wine gives a file the mode of its rights
                // (the user's own, it maps to the group's bits too), nothing for others.
                namespace fs = std::filesystem;
                EXPECT_EQ(fs::status(dir / journal).permissions() & fs::perms::others_all,
                          fs::perms::none);
            }
            const Outcome next = run(c.next);
            ASSERT_EQ(next.status, 0) << next.err;
            const std::string after = read(c.result + ".TXT");
            EXPECT_TRUE(std::find(c.whole.begin(), c.whole.end(), after) != c.whole.end())
                << after.size() << " bytes";
            EXPECT_EQ(read("other.TXT"), after);
            // A temporary journal beside the killed run's name may stay until a run through it.
            const bool other_name = c.next != args;
            for (const auto& name : dir.names()) {
                // The killed run's temporary of a replaced result may stay; never a journal.
                if (!other_name || !name.ends_with(".freshsig-journal.tmp")) {
                    EXPECT_EQ(name.find(".freshsig-journal"), std::string::npos) << name;
                }
            }
            if (other_name) {
                ASSERT_EQ(run(args).status, 0);
                for (const auto& name : dir.names()) {
                    EXPECT_EQ(name.find(".freshsig-journal"), std::string::npos) << name;
                }
            }
        }
        EXPECT_TRUE(statuses.contains(-1)) << "no run was cut short";
    }
}

// A quotes file larger than a 32-bit program could hold is drawn from a window at a time, its
// "Unicode" forms too (only the drawn line decoded): every line is numbered, so the quote shows
// that it is one whole line of the file.
TEST_F(EndToEndTest, AQuotesFileOfHundredsOfMegabytesOnWindows) {
    if (!tool_is_windows()) {
        GTEST_SKIP() << "the Linux program maps the file whole, and is measured in bench/compare";
    }
    const auto line_of = [](std::size_t n) {
        return "quote number " + std::to_string(n) + " of a large collection";
    };
    struct Big {
        std::size_t mib;
        std::size_t width;  // of a unit: 1, or 2 for UTF-16, 4 for UTF-32
    };
    for (const Big big : {Big{1536, 1}, Big{700, 2}, Big{64, 4}}) {
        SCOPED_TRACE(std::to_string(big.mib) + " MiB of " + std::to_string(big.width) +
                     "-byte units");
        const std::size_t size = big.mib << 20;
        std::size_t lines = 0;
        {
            std::ofstream out(dir / "big.txt", std::ios::binary);
            const std::string marks[] = {"", "\xFF\xFE", "", std::string("\xFF\xFE\0\0", 4)};
            std::string chunk = marks[big.width - 1];
            for (std::size_t written = 0; written < size; ++lines) {
                for (const char c : line_of(lines) + "\r\n") {
                    chunk += c;
                    chunk += std::string(big.width - 1, '\0');
                }
                if (chunk.size() > (1u << 20)) {
                    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                    written += chunk.size();
                    chunk.clear();
                }
            }
        }
        const Outcome outcome = run({"big.txt", "sig", "out"});
        // Removed at once, so that the system need not write it out.
        std::filesystem::remove(dir / "big.txt");
        ASSERT_EQ(outcome.status, 0);
        const std::string txt = read("out.TXT");
        ASSERT_TRUE(txt.starts_with("Jo Bloggs\r\nquote number ")) << txt;
        const std::string quote = txt.substr(11, txt.size() - 13);
        const std::size_t n = std::stoul(quote.substr(13));
        EXPECT_LT(n, lines);
        EXPECT_EQ(quote, line_of(n));
        EXPECT_LT(outcome.peak_kib * 1024, static_cast<long>(size / 3))
            << outcome.peak_kib << " KiB";
    }
}

// A whole journal of one byte that belongs to no file (device and inode 0).
const std::string planted_journal = std::string("fsjour1\n") + std::string(16, '\0') +
                                    std::string("\1\0\0\0\0\0\0\0", 8) + "x" + std::string(8, '\0');

struct FailureCase {
    const char* what;
    std::function<void(TempDir&)> setup;
    Names args;
    std::string class_name;
    std::string message;
    Names results;  // the result files that exist afterwards
    bool windows_only = false;
    Names kept = {};  // journals left as they were
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
}

class FailureTest : public EndToEndTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, StopsWithTheReportAndKeepsEarlierResults) {
    const FailureCase& c = GetParam();
    if (c.windows_only && !tool_is_windows()) {
        GTEST_SKIP() << "a case of the Windows program: " << c.what;
    }
    if (c.setup) {
        c.setup(dir);
    }
    expect_failure(run(c.args), c.class_name, c.message);
    Names results;
    for (const auto& name : dir.names()) {
        if (name.starts_with("out.")) {
            results.push_back(name);
        }
    }
    EXPECT_EQ(results, c.results);
    if (exists("sig.TXT")) {
        EXPECT_EQ(read("sig.TXT"), basic_txt);
    }
    for (const auto& name : c.kept) {
        EXPECT_EQ(read(name), planted_journal) << name;
        std::filesystem::remove(dir / name);
    }
    expect_no_temporaries();
}

const Names args = {"quotes.txt", "sig", "out"};
auto remove_file(const char* name) {
    return [name](TempDir& dir) { std::filesystem::remove(dir / name); };
}
auto make_folder(const char* name) {
    return [name](TempDir& dir) {
        std::filesystem::remove(dir / name);
        std::filesystem::create_directory(dir / name);
    };
}
// An old result with only read permission: read-only, to Windows too.
auto read_only_result(const char* name) {
    return [name](TempDir& dir) {
        write_bytes(dir / name, "old\r\n");
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    };
}
// A result, and a journal beside it that belongs to no file.
auto planted_journal_of(const char* name) {
    return [name](TempDir& dir) {
        if (std::string(name).starts_with("out")) {
            write_bytes(dir / name, "old\r\n");
        }
        write_bytes(dir / ("." + std::string(name) + ".freshsig-journal"), planted_journal);
    };
}
// A journal that cannot be proved the file's (one of an earlier version) is never written back:
// beside a basic document the run stops, naming it and why; beside a result that is replaced
// whole the run goes on. Either way it is left as it is.
TEST_F(EndToEndTest, AJournalThatIsNotProvablyTheFilesIsLeftAlone) {
    planted_journal_of("sig.HTM")(dir);
    const Outcome stopped = run(args);
    EXPECT_EQ(stopped.status, 1);
    // The owner is named as the system names it; on Windows the report is a message box.
    const std::string refused = "Cannot open file sig.HTM: journal .sig.HTM.freshsig-journal";
    if (!tool_is_windows()) {
        EXPECT_NE(stopped.err.find(refused), std::string::npos) << stopped.err;
        EXPECT_NE(stopped.err.find(" is refused: it is of an earlier version of freshsig, which "
                                   "recorded too little to prove that it belongs to the file.\n"),
                  std::string::npos)
            << stopped.err;
    }
    EXPECT_EQ(read("sig.HTM"), basic_htm);
    EXPECT_EQ(read(".sig.HTM.freshsig-journal"), planted_journal);
    std::filesystem::remove(dir / ".sig.HTM.freshsig-journal");

    planted_journal_of("out.RTF")(dir);
    const Outcome went_on = run(args);
    ASSERT_EQ(went_on.status, 0) << went_on.err;
    EXPECT_NE(read("out.RTF"), "old\r\n");
    EXPECT_EQ(read(".out.RTF.freshsig-journal"), planted_journal);
}

auto replace_quotes(std::string bytes) {
    return [bytes](TempDir& dir) { write_bytes(dir / "quotes.txt", bytes); };
}

const std::string utf32_mark("\xFF\xFE\0\0", 4);

INSTANTIATE_TEST_SUITE_P(Failures, FailureTest,
                         ::testing::Values(FailureCase{"missing quotes file",
                                                       remove_file("quotes.txt"),
                                                       args,
                                                       "EFOpenError",
                                                       "Cannot open file quotes.txt",
                                                       {}},
                                           FailureCase{"quotes file is a folder",
                                                       make_folder("quotes.txt"),
                                                       args,
                                                       "EFOpenError",
                                                       "Cannot open file quotes.txt",
                                                       {}},
                                           FailureCase{"empty quotes file",
                                                       replace_quotes(""),
                                                       args,
                                                       "EStringListError",
                                                       "List index out of bounds (0)",
                                                       {}},
                                           FailureCase{"quotes file of a UTF-8 mark alone",
                                                       replace_quotes("\xEF\xBB\xBF"),
                                                       args,
                                                       "EStringListError",
                                                       "List index out of bounds (0)",
                                                       {}},
                                           FailureCase{"quotes file of a UTF-16 mark alone",
                                                       replace_quotes("\xFF\xFE"),
                                                       args,
                                                       "EStringListError",
                                                       "List index out of bounds (0)",
                                                       {}},
                                           FailureCase{"quotes file of a UTF-32 mark alone",
                                                       replace_quotes(utf32_mark),
                                                       args,
                                                       "EStringListError",
                                                       "List index out of bounds (0)",
                                                       {}},
                                           FailureCase{"quotes file starts with NUL",
                                                       replace_quotes(std::string("\0a\n", 3)),
                                                       args,
                                                       "EStringListError",
                                                       "List index out of bounds (0)",
                                                       {}},
                                           FailureCase{"a result is the quotes file",
                                                       [](TempDir& dir) {
                                                           std::filesystem::copy_file(
                                                               dir / "quotes.txt", dir / "out.HTM");
                                                       },
                                                       {"out.HTM", "sig", "out"},
                                                       "EFCreateError",
                                                       "Cannot create file out.HTM",
                                                       {"out.HTM"}},
                                           // Windows folds case: another spelling is the file.
                                           FailureCase{"a result is the quotes file spelt "
                                                       "otherwise",
                                                       {},
                                                       {"quotes.txt", "sig", "QUOTES"},
                                                       "EFCreateError",
                                                       "Cannot create file QUOTES.TXT",
                                                       {},
                                                       true},
                                           FailureCase{"missing plain text",
                                                       remove_file("sig.TXT"),
                                                       args,
                                                       "EFOpenError",
                                                       "Cannot open file sig.TXT",
                                                       {}},
                                           FailureCase{"missing rich text",
                                                       remove_file("sig.RTF"),
                                                       args,
                                                       "EFOpenError",
                                                       "Cannot open file sig.RTF",
                                                       {"out.TXT"}},
                                           FailureCase{"missing web page",
                                                       remove_file("sig.HTM"),
                                                       args,
                                                       "EFOpenError",
                                                       "Cannot open file sig.HTM",
                                                       {"out.RTF", "out.TXT"}},
                                           FailureCase{"result folder missing",
                                                       nullptr,
                                                       {"quotes.txt", "sig", "nowhere/out"},
                                                       "EFCreateError",
                                                       "Cannot create file nowhere/out.TXT",
                                                       {}},
                                           FailureCase{"rich-text result is a folder",
                                                       make_folder("out.RTF"),
                                                       args,
                                                       "EFCreateError",
                                                       "Cannot create file out.RTF",
                                                       {"out.RTF", "out.TXT"}},
                                           FailureCase{"read-only rich-text result, as root",
                                                       read_only_result("out.RTF"),
                                                       args,
                                                       "EFCreateError",
                                                       "Cannot create file out.RTF",
                                                       {"out.RTF", "out.TXT"},
                                                       true}),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

// A refused write (here a file-size limit) must not cost the old result.
TEST_F(EndToEndTest, RefusedWriteKeepsTheOldResult) {
    if (tool_is_windows()) {
        GTEST_SKIP() << "a POSIX file-size limit stops Wine itself";
    }
    const std::string big = std::string(8000, 'x') + "\r\n" + marker + "\r\n";
    write("sig.TXT", big);
    Launch limited;
    limited.file_size_limit = 4096;
    for (const char* result : {"sig", "out"}) {
        SCOPED_TRACE(result);
        expect_failure(run({"quotes.txt", "sig", result}, limited), "EWriteError",
                       "Stream write error");
        EXPECT_EQ(read("sig.TXT"), big);
        EXPECT_FALSE(exists("out.TXT"));
        expect_no_temporaries();
    }
}

// Where the rich text's outermost group closes, or npos.
std::size_t end_of_first_group(const std::string& rtf) {
    int depth = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
        } else if (rtf[i] == '{') {
            ++depth;
        } else if (rtf[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(EndToEndTest, RunsOnTheExampleSignature) {
    const std::filesystem::path examples = FRESHSIG_SOURCE_DIR "/examples";
    ASSERT_EQ(
        run({(examples / "quotes.txt").string(), (examples / "signature").string(), "out"}).status,
        0);
    // The rich text is still one group: the quote's braces were escaped, and it went inside.
    const std::string rtf = read("out.RTF");
    EXPECT_EQ(end_of_first_group(rtf), rtf.size() - 3);
    for (const char* name : {"out.TXT", "out.RTF", "out.HTM"}) {
        EXPECT_EQ(read(name).find(marker), std::string::npos) << name;
    }
}

// Signatures as Writer and Word save them: the quote goes where the typed marker was, once in
// each document, inside the document (the rest is checked in readers by tests/editor).
TEST_F(EndToEndTest, RunsOnSignaturesEditorsSaved) {
    const std::filesystem::path editor = FRESHSIG_SOURCE_DIR "/tests/editor";
    write("quotes.txt", "Carpe diem\n");
    const std::string utf16_quote{"C\0a\0r\0p\0e\0 \0d\0i\0e\0m\0", 20};
    for (const char* set :
         {"signature", "word/paragraph", "word/line-break", "word/runs", "word/autocorrect"}) {
        SCOPED_TRACE(set);
        ASSERT_EQ(run({"quotes.txt", (editor / set).string(), "out"}).status, 0);
        const std::string txt = read("out.TXT");
        EXPECT_EQ(occurrences(txt, "Carpe diem") + occurrences(txt, utf16_quote), 1u);
        EXPECT_EQ(occurrences(txt, "QUOTE") + occurrences(txt, {"Q\0U\0O\0T\0E\0", 10}), 0u);
        const std::string rtf = read("out.RTF");
        EXPECT_EQ(occurrences(rtf, "Carpe diem"), 1u);
        EXPECT_EQ(end_of_first_group(rtf), rtf.find_last_of('}'));
        EXPECT_EQ(occurrences(rtf, "QUOTE"), rtf.find("\\title") == std::string::npos ? 0u : 1u);
        const std::string htm = read("out.HTM");
        EXPECT_EQ(occurrences(htm, "Carpe diem"), 1u);
        EXPECT_LT(htm.find("Carpe diem"), htm.find("</body>"));
        EXPECT_EQ(occurrences(htm, "QUOTE"),
                  htm.find("<title>&lt;!--") == std::string::npos ? 0u : 1u);
    }
}

}  // namespace
}  // namespace freshsig::test
