// The built program under real faults: full disks, limits, refused access, every system call
// failing in turn, crashes mid-run, concurrent runs, links and odd input. After a failing run
// the report is exact, inputs and earlier results are as they were, and no temporary is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/run_tool.h"
#include "tests/small_disk.h"
#include "tests/temp_dir.h"
#include "tests/tool_test.h"

namespace freshsig::test {
namespace {

const Names documents = {".TXT", ".RTF", ".HTM"};

// An old result of 40,000 bytes that holds a few: the rest is a hole.
const std::string sparse_old = "old text\r\n" + std::string(40000 - 10, '\0');

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
    }
    return lines;
}

class FaultTest : public ToolTest {
  public:
    void SetUp() override {
        ToolTest::SetUp();
        // The results of a clean run, to tell new results from old ones.
        TempDir clean;
        for (const auto& name : {"quotes.txt", "sig.TXT", "sig.RTF", "sig.HTM"}) {
            write_bytes(clean / name, read(name));
        }
        Launch launch;
        launch.folder = clean.path().string();
        ASSERT_EQ(run_tool({"quotes.txt", "sig", "out"}, launch).status, 0);
        for (const auto& ext : documents) {
            fresh[ext] = read_bytes(clean / ("out" + ext));
        }
        basic = {{".TXT", basic_txt}, {".RTF", basic_rtf}, {".HTM", basic_htm}};
    }

    // Each result is either its old content (none when it did not exist) or the whole new one,
    // or else its old content is kept beside it.
    void expect_old_or_new(const std::string& result,
                           const std::map<std::string, std::string>& old) {
        for (const auto& ext : documents) {
            const std::string name = result + ext;
            if (!exists(name)) {
                EXPECT_FALSE(old.contains(ext)) << name << " is gone";
                continue;
            }
            const std::string now = read(name);
            if (now == fresh[ext] || (old.contains(ext) && now == old.at(ext))) {
                continue;
            }
            // Or a rewrite in place that failed and could not be undone: the old content is
            // whole in its journal, for the next run to roll back.
            const bool journaled =
                old.contains(ext) && journal_content(journal_of(name)) == old.at(ext);
            EXPECT_TRUE(journaled) << name << " is neither old nor new: " << now.size() << " bytes";
        }
    }

    static std::string journal_of(const std::string& name) {
        const auto slash = name.rfind('/');
        const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
        return name.substr(0, leaf) + "." + name.substr(leaf) + ".freshsig-journal";
    }

    // Removes what a run left: temporaries and journals.
    void remove_ours() {
        for (const auto& name : dir.names()) {
            if (is_ours(name)) {
                std::filesystem::remove(dir / name);
            }
        }
    }

    // Starts again from results "out" holding "old", each hard-linked as "other".
    void link_old_results() {
        remove_ours();
        for (const auto& ext : documents) {
            std::filesystem::remove(dir / ("out" + ext));
            std::filesystem::remove(dir / ("other" + ext));
            write("out" + ext, "old\r\n");
            std::filesystem::create_hard_link(dir / ("out" + ext), dir / ("other" + ext));
        }
    }

    // The results a clean run makes of these basic documents, with this folder's quotes.
    std::map<std::string, std::string> results_of(const std::map<std::string, std::string>& from) {
        TempDir clean;
        write_bytes(clean / "quotes.txt", read("quotes.txt"));
        for (const auto& [ext, content] : from) {
            write_bytes(clean / ("sig" + ext), content);
        }
        Launch launch;
        launch.folder = clean.path().string();
        EXPECT_EQ(run_tool({"quotes.txt", "sig", "out"}, launch).status, 0);
        std::map<std::string, std::string> results;
        for (const auto& ext : documents) {
            results[ext] = read_bytes(clean / ("out" + ext));
        }
        return results;
    }

    // After a run that was cut short, the next run puts everything right: each name whole, as
    // a clean run makes it from the old basic documents or from the new ones (once and twice),
    // all names of a file alike, nothing left.
    // (A killed run that replaces results may leave its temporary, never in place of a result:
    // then only journals count.)
    void expect_put_right(const Names& args, const Names& other_names,
                          const std::map<std::string, std::string>& once,
                          const std::map<std::string, std::string>& twice,
                          bool temporary_may_stay = false) {
        const Outcome outcome = run(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const auto& ext : documents) {
            const std::string now = read(args[2] + ext);
            EXPECT_TRUE(now == once.at(ext) || now == twice.at(ext))
                << args[2] + ext << ": " << now.size() << " bytes";
            for (const auto& other : other_names) {
                EXPECT_EQ(read(other + ext), now) << other + ext;
            }
        }
        if (!temporary_may_stay) {
            expect_no_temporaries();
        }
        for (const auto& name : dir.names()) {
            if (!temporary_may_stay || !name.ends_with(".freshsig-journal.tmp")) {
                EXPECT_EQ(name.find(".freshsig-journal"), std::string::npos) << name;
            }
        }
    }

    void expect_inputs_unchanged() {
        EXPECT_EQ(read("quotes.txt"), "Tom & Jerry {say} \"caf\xc3\xa9\" <now>\n");
        for (const auto& ext : documents) {
            EXPECT_EQ(read("sig" + ext), basic[ext]) << ext;
        }
    }

    // Any well-formed failure report; which one depends on the fault.
    static void expect_some_report(const Outcome& outcome) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.starts_with("Exception E")) << outcome.err;
        EXPECT_NE(outcome.err.find(" in module " + tool_name() + " at "), std::string::npos);
        EXPECT_TRUE(outcome.err.ends_with(".\n")) << outcome.err;
    }

    // The system calls of a run of the fault-injecting build, which leaves its results.
    std::vector<std::string> calls_of(const Names& args) {
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {"FRESHSIG_FAULT_LOG=" + dir / "calls.log"};
        EXPECT_EQ(run(args, launch).status, 0);
        const std::vector<std::string> calls = lines_in(read("calls.log"));
        std::filesystem::remove(dir / "calls.log");
        return calls;
    }

    // A launch of the fault-injecting build that stops for ms before its call number at.
    Launch held_at(std::size_t at, long ms) {
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {"FRESHSIG_HOLD_AT=" + std::to_string(at),
                              "FRESHSIG_HOLD_FILE=" + dir / "held",
                              "FRESHSIG_HOLD_MS=" + std::to_string(ms)};
        return launch;
    }

    std::map<std::string, std::string> fresh;
    std::map<std::string, std::string> basic;
};

// --- every system call failing in turn -----------------------------------------------------

// The results of a sweep row: which exist beforehand and what they hold, and what else the
// row checks after each run (succeeded: the run exited 0).
struct SweepCase {
    const char* what;
    std::string result;
    std::map<std::string, std::string> old;
    std::function<void(FaultTest&)> setup = {};
    std::function<void(FaultTest&, bool succeeded)> check = {};
    bool fifo = false;  // the plain-text result is a FIFO, read by the test
};

TEST_F(FaultTest, EverySystemCallFailingInTurnLosesNothing) {
    const std::map<std::string, std::string> old_out = {{".TXT", "old text\r\n"},
                                                        {".RTF", "{\\rtf1 old}\r\n"}};
    const auto hard_link = [](const char* content) {
        return [content](FaultTest& t) {
            t.write("out.TXT", content);
            std::filesystem::create_hard_link(t.dir / "out.TXT", t.dir / "link.TXT");
        };
    };
    const auto links_kept = [](FaultTest& t, bool) {
        EXPECT_EQ(std::filesystem::hard_link_count(t.dir / "out.TXT"), 2u);
        EXPECT_EQ(t.read("link.TXT"), t.read("out.TXT"));
    };
    const SweepCase cases[] = {
        {"new results beside old ones", "out", old_out},
        {"the basic signature rewritten", "sig", basic},
        {"a hard-linked result",
         "out",
         {{".TXT", "old text\r\n"}},
         hard_link("old text\r\n"),
         links_kept},
        {"a sparse hard-linked result",
         "out",
         {{".TXT", sparse_old}},
         [](FaultTest& t) {
             t.write("out.TXT", "old text\r\n");
             std::filesystem::resize_file(t.dir / "out.TXT", sparse_old.size());
             std::filesystem::create_hard_link(t.dir / "out.TXT", t.dir / "link.TXT");
         },
         links_kept},
        {"a dangling link",
         "out",
         {},
         [](FaultTest& t) { std::filesystem::create_symlink("made.TXT", t.dir / "out.TXT"); },
         [](FaultTest& t, bool succeeded) {
             EXPECT_TRUE(std::filesystem::is_symlink(t.dir / "out.TXT"));
             // Never an empty target: there is none until it is whole.
             if (!succeeded && t.exists("made.TXT")) {
                 EXPECT_EQ(t.read("made.TXT"), t.fresh[".TXT"]);
             }
         }},
        {"a FIFO",
         "out",
         {},
         [](FaultTest& t) { ASSERT_EQ(::mkfifo((t.dir / "out.TXT").c_str(), 0644), 0); },
         {},
         true},
    };
    for (const SweepCase& c : cases) {
        for (const bool persist : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (persist ? ", failing from then on" : ", failing once"));
            const auto reset = [&] {
                // Also a temporary that an earlier fault of removal left.
                for (const auto& name : dir.names()) {
                    if (name.starts_with("out.") || name.starts_with("link.") ||
                        name.starts_with("made.") || is_ours(name)) {
                        std::filesystem::remove(dir / name);
                    }
                }
                ToolTest::SetUp();
                if (c.setup) {
                    c.setup(*this);
                }
                for (const auto& [ext, content] : c.old) {
                    if (!c.setup || ext != ".TXT") {
                        write(c.result + ext, content);
                    }
                }
            };
            // A FIFO has its reader open before the run, and what reached it read after it.
            std::optional<int> reader;
            const auto start_reading = [&] {
                if (c.fifo) {
                    reader = ::open((dir / "out.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    ASSERT_GE(*reader, 0);
                }
            };
            const auto read_fifo = [&] {
                std::string got;
                char buffer[4096];
                for (ssize_t size; (size = ::read(*reader, buffer, sizeof buffer)) > 0;) {
                    got.append(buffer, static_cast<std::size_t>(size));
                }
                ::close(*reader);
                return got;
            };
            reset();
            start_reading();
            const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", c.result});
            if (c.fifo) {
                ASSERT_EQ(read_fifo(), fresh[".TXT"]);
            }
            ASSERT_GT(calls.size(), 20u);
            Launch launch;
            launch.program = FRESHSIG_FAULTY_EXECUTABLE;
            for (std::size_t at = 1; at <= calls.size(); ++at) {
                SCOPED_TRACE("call " + std::to_string(at) + ": " + calls[at - 1]);
                reset();
                start_reading();
                launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(at)};
                if (persist) {
                    launch.environment.push_back("FRESHSIG_FAULT_PERSIST=1");
                }
                const Outcome outcome = run({"quotes.txt", "sig", c.result}, launch);
                const std::string fifo_got = c.fifo ? read_fifo() : "";
                if (outcome.status == 0) {
                    // A fault the program may get over (an extended attribute that cannot be
                    // given, so the result is written in place, say).
                    EXPECT_EQ(outcome.err, "");
                    for (const auto& ext : documents) {
                        EXPECT_EQ(c.fifo && ext == ".TXT" ? fifo_got : read(c.result + ext),
                                  fresh[ext])
                            << ext;
                    }
                } else {
                    expect_some_report(outcome);
                    if (c.fifo) {
                        EXPECT_TRUE(fresh[".TXT"].starts_with(fifo_got)) << fifo_got;
                        std::filesystem::remove(dir / "out.TXT");
                    }
                    expect_old_or_new(c.result, c.old);
                }
                if (c.check) {
                    c.check(*this, outcome.status == 0);
                }
                if (c.result != "sig") {
                    expect_inputs_unchanged();
                }
                // Only when removing it fails as well may a temporary (or the copy of an old
                // content, once the new one is whole) stay behind.
                if (!persist && calls[at - 1] != "unlinkat") {
                    expect_no_temporaries();
                }
            }
        }
    }
}

// --- a full disk ----------------------------------------------------------------------------

std::size_t pages_for(std::size_t bytes) {
    return (bytes + 4095) / 4096;
}

TEST_F(FaultTest, AFullDiskLosesNothing) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
    }
    // Variants of a few pages each, so that the space needed is plain to count.
    const std::string padding(3 * 4096, 'p');
    for (auto& [ext, content] : basic) {
        content = padding + "\r\n" + content;
    }
    // Sparse results with a second name, written in place: 40,000 bytes, one page of them held.
    const auto reset = [&] {
        for (const auto& ext : documents) {
            for (const char* name : {"disk/out", "disk/sparse", "disk/other"}) {
                std::filesystem::remove(dir / (name + ext));
            }
            write("disk/sig" + ext, basic[ext]);
            write("disk/sparse" + ext, "old text\r\n");
            std::filesystem::resize_file(dir / ("disk/sparse" + ext), sparse_old.size());
            std::filesystem::create_hard_link(dir / ("disk/sparse" + ext),
                                              dir / ("disk/other" + ext));
        }
    };
    std::size_t new_pages = 0;
    std::size_t largest = 0;
    for (const auto& ext : documents) {
        const std::size_t pages = pages_for(padding.size() + 2 + fresh[ext].size());
        new_pages += pages;
        largest = std::max(largest, pages);
    }
    struct Case {
        std::string result;
        std::size_t free_pages;
        bool succeeds;
    };
    for (const Case& c : {Case{"disk/out", 0, false}, Case{"disk/sig", 0, false},
                          Case{"disk/out", new_pages - 1, false}, Case{"disk/out", new_pages, true},
                          Case{"disk/sig", largest, true}, Case{"disk/sparse", 0, false},
                          Case{"disk/sparse", 2, false}, Case{"disk/sparse", 64, true}}) {
        SCOPED_TRACE(c.result + " with " + std::to_string(c.free_pages) + " pages free");
        reset();
        disk.fill(c.free_pages);
        const Outcome outcome = run({"quotes.txt", "disk/sig", c.result});
        if (c.succeeds) {
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            for (const auto& ext : documents) {
                EXPECT_EQ(read(c.result + ext), padding + "\r\n" + fresh[ext]) << ext;
            }
            EXPECT_EQ(read("disk/other.TXT"), read("disk/sparse.TXT"));
        } else {
            expect_failure(outcome, "EWriteError", "Stream write error");
            for (const auto& ext : documents) {
                EXPECT_EQ(read("disk/sig" + ext), basic[ext]) << ext;
                EXPECT_EQ(read("disk/other" + ext), sparse_old) << ext;
                if (c.result == "disk/out" && exists(c.result + ext)) {
                    EXPECT_EQ(read(c.result + ext), padding + "\r\n" + fresh[ext]) << ext;
                }
            }
        }
        expect_no_temporaries();
    }
}

// --- limits, I/O errors and refused access --------------------------------------------------

struct RefusalCase {
    const char* what;
    std::function<void(ToolTest&)> setup;
    std::string class_name;
    std::string message;
    Names results;  // the results that exist afterwards
    bool as_user = false;
    std::optional<long> memory_limit = {};
    Names kept = {};  // journals that are left as they were
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.what;
}

class RefusalTest : public FaultTest, public ::testing::WithParamInterface<RefusalCase> {};

// A whole journal of one byte that belongs to no file (device and inode 0).
const std::string planted_journal = std::string("fsjour1\n") + std::string(16, '\0') +
                                    std::string("\1\0\0\0\0\0\0\0", 8) + "x" + std::string(8, '\0');

// A program that runs from a file of the test's until the test is done.
class RunningProgram {
  public:
    explicit RunningProgram(const std::string& file) {
        std::filesystem::copy_file("/bin/sleep", file);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(file.c_str(), file.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Running once its file is its program: until then a write is not refused.
        const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
        for (int i = 0; i < 1000 && std::filesystem::read_symlink(exe) != file; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

std::optional<RunningProgram> running_program;

// A file the setup took every right from, read as an ordinary user can (root reads it anyway);
// its rights are left as they were.
std::string read_despite_rights(ToolTest& test, const std::string& name) {
    const std::filesystem::path path = test.dir / name;
    const std::filesystem::perms rights = std::filesystem::status(path).permissions();
    std::filesystem::permissions(path, std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::add);
    std::string bytes = test.read(name);
    std::filesystem::permissions(path, rights);
    return bytes;
}

TEST_P(RefusalTest, IsReportedAndLosesNothing) {
    const RefusalCase& c = GetParam();
#ifdef FRESHSIG_SANITIZED
    if (c.memory_limit) {
        GTEST_SKIP() << "a sanitized program reserves more address space than any such limit";
    }
    if (c.as_user) {
        // It cannot even read its own environment to be told not to check.
        GTEST_SKIP() << "the leak checker cannot inspect a process whose user was changed";
    }
#endif
    if (c.memory_limit && tool_is_emulated()) {
        // An emulated process's address-space limit would bind qemu-user itself: it keeps it.
        GTEST_SKIP() << "qemu-user does not pass an address-space limit on";
    }
    write("out.HTM", "old page\r\n");
    c.setup(*this);
    const std::string quotes = read_despite_rights(*this, "quotes.txt");
    Launch launch;
    launch.memory_limit = c.memory_limit;
    std::optional<Unprivileged> user;
    if (c.as_user) {
        launch.program = runnable_by_anyone(tool_command().back());
        user.emplace(dir);
    }

    const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
    user.reset();
    running_program.reset();
    EXPECT_EQ(read_despite_rights(*this, "quotes.txt"), quotes);
    if (c.class_name.empty()) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
        expect_failure(outcome, c.class_name, c.message);
    }
    Names results;
    for (const auto& name : dir.names()) {
        if (name.starts_with("out.")) {
            results.push_back(name);
        }
    }
    EXPECT_EQ(results, c.results);
    if (outcome.status != 0) {
        EXPECT_EQ(read("out.HTM"), "old page\r\n");
    }
    for (const auto& name : c.kept) {
        EXPECT_EQ(read(name), planted_journal) << name;
        std::filesystem::remove(dir / name);
    }
    expect_no_temporaries();
}

void chmod(ToolTest& test, const std::string& name, std::filesystem::perms perms) {
    std::filesystem::permissions(test.dir / name, perms);
}

const std::string big(64 << 20, 'q');

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusalTest,
    ::testing::Values(
        RefusalCase{"quotes file unreadable",
                    [](ToolTest& t) { chmod(t, "quotes.txt", std::filesystem::perms::none); },
                    "EFOpenError",
                    "Cannot open file quotes.txt",
                    {"out.HTM"},
                    true},
        RefusalCase{"rich text unreadable",
                    [](ToolTest& t) { chmod(t, "sig.RTF", std::filesystem::perms::none); },
                    "EFOpenError",
                    "Cannot open file sig.RTF",
                    {"out.HTM", "out.TXT"},
                    true},
        RefusalCase{"read-only result",
                    [](ToolTest& t) {
                        t.write("out.TXT", "old text\r\n");
                        chmod(t, "out.TXT", std::filesystem::perms::owner_read);
                    },
                    "EFCreateError",
                    "Cannot create file out.TXT",
                    {"out.HTM", "out.TXT"},
                    true},
        RefusalCase{"folder takes no new files",
                    [](ToolTest& t) {
                        std::filesystem::permissions(t.dir.path(),
                                                     std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
                    },
                    "EFCreateError",
                    "Cannot create file out.TXT",
                    {"out.HTM"},
                    true},
        RefusalCase{"folder takes no new files, results writable",
                    [](ToolTest& t) {
                        t.write("out.TXT", "old\r\n");
                        t.write("out.RTF", "old\r\n");
                        for (const char* name : {"out.TXT", "out.RTF", "out.HTM"}) {
                            chmod(t, name, std::filesystem::perms::all);
                        }
                        std::filesystem::permissions(t.dir.path(),
                                                     std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
                    },
                    "",
                    "",
                    {"out.HTM", "out.RTF", "out.TXT"},
                    true},
        RefusalCase{"result is another name of the quotes file",
                    [](ToolTest& t) {
                        std::filesystem::create_hard_link(t.dir / "quotes.txt", t.dir / "out.TXT");
                    },
                    "EFCreateError",
                    "Cannot create file out.TXT",
                    {"out.HTM", "out.TXT"}},
        RefusalCase{
            "result is a link to the quotes file (refused before any result is written)",
            [](ToolTest& t) { std::filesystem::create_symlink("quotes.txt", t.dir / "out.RTF"); },
            "EFCreateError",
            "Cannot create file out.RTF",
            {"out.HTM", "out.RTF"}},
        RefusalCase{"result is a socket",
                    [](ToolTest& t) {
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        std::strcpy(address.sun_path, "out.TXT");
                        const std::string here = std::filesystem::current_path();
                        std::filesystem::current_path(t.dir.path());
                        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
                                  0);
                        std::filesystem::current_path(here);
                        ::close(fd);
                    },
                    "EFCreateError",
                    "Cannot create file out.TXT",
                    {"out.HTM", "out.TXT"}},
        RefusalCase{"result is a running program's file",
                    [](ToolTest& t) { running_program.emplace(t.dir / "out.TXT"); },
                    "EFCreateError",
                    "Cannot create file out.TXT",
                    {"out.HTM", "out.TXT"}},
        RefusalCase{"I/O error reading a variant",
                    [](ToolTest& t) {
                        std::filesystem::remove(t.dir / "sig.RTF");
                        std::filesystem::create_symlink("/proc/self/mem", t.dir / "sig.RTF");
                    },
                    "EReadError",
                    "Stream read error",
                    {"out.HTM", "out.TXT"}},
        RefusalCase{"basic variant is a folder",
                    [](ToolTest& t) {
                        std::filesystem::remove(t.dir / "sig.HTM");
                        std::filesystem::create_directory(t.dir / "sig.HTM");
                    },
                    "EFOpenError",
                    "Cannot open file sig.HTM",
                    {"out.HTM", "out.RTF", "out.TXT"}},
        RefusalCase{"quotes file beyond the memory limit",
                    [](ToolTest& t) { t.write("quotes.txt", big); },
                    "EOutOfMemory",
                    "Out of memory",
                    {"out.HTM"},
                    false,
                    48l << 20},
        RefusalCase{"variant beyond the memory limit",
                    [](ToolTest& t) { t.write("sig.RTF", big); },
                    "EOutOfMemory",
                    "Out of memory",
                    {"out.HTM", "out.TXT"},
                    false,
                    48l << 20}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The 1-based place of the first call of that name in a run of the fault-injecting build.
std::size_t first_call(const std::vector<std::string>& calls, const std::string& name) {
    const auto at = std::find(calls.begin(), calls.end(), name);
    return at == calls.end() ? 0 : static_cast<std::size_t>(at - calls.begin()) + 1;
}

// --- crashes and concurrent runs ------------------------------------------------------------

TEST_F(FaultTest, AKilledRunLeavesEachResultWholeOldOrNew) {
    // Large variants rewritten, so that a run takes long enough to be cut anywhere: replaced, and
    // with a second name each, rewritten in place.
    const std::string padding(4 << 20, 'p');
    for (auto& [ext, content] : basic) {
        content = padding + "\r\n" + content;
    }
    const std::map<std::string, std::string> fresh_big = results_of(basic);
    const std::map<std::string, std::string> twice = results_of(fresh_big);
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "replaced");
        const auto reset = [&] {
            remove_ours();
            for (const auto& name : dir.names()) {
                if (name.starts_with("other.")) {
                    std::filesystem::remove(dir / name);
                }
            }
            for (const auto& ext : documents) {
                write("sig" + ext, basic[ext]);
                if (linked) {
                    std::filesystem::create_hard_link(dir / ("sig" + ext), dir / ("other" + ext));
                }
            }
        };
        reset();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(run({"quotes.txt", "sig", "sig"}).status, 0);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::set<int> outcomes;
        for (int point = 0; point < 16; ++point) {
            SCOPED_TRACE("killed after " + std::to_string(point) + "/16 of a run");
            reset();
            Launch launch;
            launch.kill_after = took * point / 16;
            outcomes.insert(run({"quotes.txt", "sig", "sig"}, launch).status);
            for (const auto& ext : documents) {
                const std::string now = read("sig" + ext);
                if (now != basic[ext] && now != fresh_big.at(ext)) {
                    // Cut while rewritten in place: the whole old content is in its journal.
                    EXPECT_TRUE(linked) << ext << ": " << now.size();
                    EXPECT_EQ(journal_content(".sig" + ext + ".freshsig-journal"), basic[ext])
                        << ext;
                }
            }
            // A killed run may leave its temporary, but never in place of a result; the next
            // run starts from the old signature or the new one, never a mixed one.
            expect_put_right({"quotes.txt", "sig", "sig"}, linked ? Names{"other"} : Names{},
                             fresh_big, twice, !linked);
        }
        EXPECT_TRUE(outcomes.contains(-1)) << "no run was cut short";
    }
}

// A kill before any system call of a rewrite in place (its journal written, named and
// removed, the rewrite itself), then a normal run: every name of each file whole and alike,
// nothing left.
TEST_F(FaultTest, AKillAtAnyCallOfARewriteInPlaceIsPutRightByTheNextRun) {
    struct KillCase {
        const char* what;
        std::string result;
        Names next;             // the run after the kill
        Names others;           // the result's other names then
        bool unlinked = false;  // its other names removed before that run
    };
    const std::map<std::string, std::string> once = results_of(basic);
    const std::map<std::string, std::string> twice = results_of(once);
    for (const KillCase& c :
         {KillCase{"a hard-linked result", "out", {"quotes.txt", "sig", "out"}, {"other"}},
          KillCase{"a hard-linked result, run next through its other name",
                   "out",
                   {"quotes.txt", "sig", "other"},
                   {"out"}},
          KillCase{"a hard-linked result, its other name removed before the next run",
                   "out",
                   {"quotes.txt", "sig", "out"},
                   {},
                   true},
          KillCase{"the basic signature, hard-linked, as its result",
                   "sig",
                   {"quotes.txt", "sig", "sig"},
                   {"other"}},
          KillCase{"the basic signature, hard-linked, as its result, run next through its other "
                   "name",
                   "sig",
                   {"quotes.txt", "other", "other"},
                   {"sig"}}}) {
        SCOPED_TRACE(c.what);
        const Names args = {"quotes.txt", "sig", c.result};
        const auto reset = [&] {
            remove_ours();
            for (const auto& name : dir.names()) {
                if (name.starts_with("out.") || name.starts_with("other.") || name == "held") {
                    std::filesystem::remove(dir / name);
                }
            }
            for (const auto& ext : documents) {
                write("sig" + ext, basic[ext]);
                if (c.result != "sig") {
                    write(c.result + ext, "old " + ext + "\r\n");
                }
                std::filesystem::create_hard_link(dir / (c.result + ext), dir / ("other" + ext));
            }
        };
        reset();
        const std::vector<std::string> calls = calls_of(args);
        const std::size_t first = first_call(calls, "flock");
        ASSERT_GT(first, 0u);
        std::set<std::string> killed_at;
        // With its other names removed, only while its first journal is still unnamed: a second
        // name given to it is looked for only where the file has other names.
        const std::size_t linked = first_call(calls, "linkat");
        const std::size_t last = c.unlinked && linked > 0 ? linked - 1 : calls.size();
        for (std::size_t at = first; at <= last; ++at) {
            SCOPED_TRACE("killed before call " + std::to_string(at) + ": " + calls[at - 1]);
            reset();
            Launch launch = held_at(at, 5000);
            launch.signal = SIGKILL;
            launch.signal_on_file = "held";
            const Outcome killed = run(args, launch);
            ASSERT_EQ(killed.signal, SIGKILL);
            killed_at.insert(calls[at - 1]);
            for (const auto& ext : documents) {
                EXPECT_EQ(read("other" + ext), read(c.result + ext)) << ext;
                if (c.unlinked) {
                    std::filesystem::remove(dir / ("other" + ext));
                }
            }
            // A temporary journal beside the killed run's name may stay until a run through
            // that name.
            const bool other_name = c.next[2] != c.result;
            expect_put_right(c.next, c.others, once, twice, other_name);
            if (other_name) {
                ASSERT_EQ(run(args).status, 0);
                expect_no_temporaries();
            }
        }
        for (const char* call :
             {"writev", "fsync", "renameat", "linkat", "unlinkat", "ftruncate"}) {
            EXPECT_TRUE(c.unlinked || killed_at.contains(call)) << call;
        }
    }
}

// --- interrupts, durability, memory ---------------------------------------------------------

// Every signal that ends a process by default and can be caught (but those of the program's own
// faults, and SIGPIPE and SIGXFSZ, which it ignores). qemu-user keeps the highest real-time
// signal for itself: a program it runs can never be sent that one.
const std::vector<int> ending_signals = [] {
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGABRT, SIGUSR1,
                                SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM,
                                SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR,  SIGRTMIN};
    if (!tool_is_emulated()) {
        signals.push_back(SIGRTMAX);
    }
    return signals;
}();

TEST_F(FaultTest, AnInterruptedRunLeavesNoTemporaryAndEndsByTheSignal) {
    // A result large enough that its temporary is there for a while.
    const std::string padding(128 << 20, 'b');
    write("sig.TXT", padding + "\r\n" + marker + "\r\n");
    const std::string new_txt = padding + "\r\n" + fresh[".TXT"].substr(basic_txt.find(marker));
    for (const bool dangling : {false, true}) {
        for (const int signal : ending_signals) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (dangling ? ", a dangling link" : ""));
            std::filesystem::remove(dir / "out.TXT");
            std::filesystem::remove(dir / "made.TXT");
            if (dangling) {
                std::filesystem::create_symlink("made.TXT", dir / "out.TXT");
            } else {
                write("out.TXT", "old text\r\n");
            }
            std::filesystem::remove(dir / "out.RTF");
            Launch launch;
            launch.signal = signal;
            launch.signal_on_file = ".freshsig-";
            const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
            EXPECT_EQ(outcome.status, -1);
            EXPECT_EQ(outcome.signal, signal);
            expect_no_temporaries();
            if (dangling) {
                // No target, not an empty one, unless it is whole.
                EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.TXT"));
                EXPECT_TRUE(!exists("made.TXT") || read("made.TXT") == new_txt);
            } else {
                const std::string now = read("out.TXT");
                EXPECT_TRUE(now == "old text\r\n" || now == new_txt) << now.size() << " bytes";
            }
            EXPECT_FALSE(exists("out.RTF"));
        }
    }
    // One ignored when the run starts (nohup, a trap in a script) stays ignored.
    std::filesystem::remove(dir / "out.TXT");
    std::string command;
    for (const std::string& word : tool_command()) {
        command += "'" + word + "' ";
    }
    write("ignoring-hup", "#!/bin/sh\ntrap '' HUP\nexec " + command + "\"$@\"\n");
    std::filesystem::permissions(dir / "ignoring-hup", std::filesystem::perms::owner_all);
    Launch launch;
    launch.program = dir / "ignoring-hup";
    launch.program_is_script = true;
    launch.signal = SIGHUP;
    launch.signal_on_file = ".freshsig-";
    const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
    EXPECT_EQ(outcome.status, 0) << strsignal(outcome.signal);
    EXPECT_EQ(read("out.TXT"), new_txt);
}

TEST_F(FaultTest, AnInterruptWaitsForAResultWrittenInPlace) {
    // A second name makes the result be written in place, over the old content.
    const auto reset = [&] {
        write("out.TXT", "old text\r\n");
        std::filesystem::remove(dir / "link.TXT");
        std::filesystem::create_hard_link(dir / "out.TXT", dir / "link.TXT");
    };
    reset();
    // The first write after the room is reserved: the rewrite, not the copy of the old content.
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    const std::size_t reserve_call = first_call(calls, "fallocate");
    ASSERT_GT(reserve_call, 0u);
    const std::size_t write_call =
        reserve_call +
        first_call(std::vector<std::string>(calls.begin() + reserve_call, calls.end()), "writev");
    ASSERT_GT(write_call, reserve_call);
    for (const int signal : ending_signals) {
        SCOPED_TRACE(strsignal(signal));
        reset();
        std::filesystem::remove(dir / "held");
        std::filesystem::remove(dir / "out.RTF");
        std::filesystem::remove(dir / "out.HTM");
        Launch launch = held_at(write_call, 100);
        launch.signal = signal;
        launch.signal_on_file = "held";
        const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
        EXPECT_EQ(outcome.signal, signal);
        // The result being written is whole and new; the run went no further.
        EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
        EXPECT_EQ(read("link.TXT"), fresh[".TXT"]);
        EXPECT_FALSE(exists("out.RTF"));
        expect_no_temporaries();
    }
    // A FIFO that nobody reads is waited for, as by the shell, but no signal is held meanwhile.
    std::filesystem::remove(dir / "out.TXT");
    ASSERT_EQ(::mkfifo((dir / "out.TXT").c_str(), 0644), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(std::string("a FIFO without a reader, ") + strsignal(signal));
        Launch launch;
        launch.signal = signal;
        launch.signal_after = std::chrono::milliseconds(200);
        const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
        EXPECT_EQ(outcome.signal, signal);
        expect_no_temporaries();
    }
}

// The file examined is the file written: a link swapped in for the result while the run is held
// (after it looked, before it writes) leads nowhere, and the file it points at is untouched.
TEST_F(FaultTest, ALinkSwappedInMeanwhileIsNotFollowed) {
    struct SwapCase {
        const char* what;
        bool hard_linked;     // written in place, else replaced
        const char* held_at;  // the call before which the link is swapped in
    };
    for (const SwapCase& c : {SwapCase{"written in place", true, "fallocate"},
                              SwapCase{"replaced", false, "renameat"}}) {
        SCOPED_TRACE(c.what);
        const auto reset = [&] {
            for (const char* name : {"out.TXT", "link.TXT", "victim.TXT", "held", "released"}) {
                std::filesystem::remove(dir / name);
            }
            write("out.TXT", "old text\r\n");
            write("victim.TXT", "someone's own file\r\n");
            if (c.hard_linked) {
                std::filesystem::create_hard_link(dir / "out.TXT", dir / "link.TXT");
            }
        };
        reset();
        const std::size_t at = first_call(calls_of({"quotes.txt", "sig", "out"}), c.held_at);
        ASSERT_GT(at, 0u);
        reset();
        std::thread swap([&] {
            while (!exists("held")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::filesystem::remove(dir / "out.TXT");
            std::filesystem::create_symlink("victim.TXT", dir / "out.TXT");
            write("released", "");
        });
        // Held until the link is in place, however slow the machine (an emulator under load).
        Launch launch = held_at(at, 60000);
        launch.environment.push_back("FRESHSIG_RELEASE_FILE=" + dir / "released");
        const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
        swap.join();
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(read("victim.TXT"), "someone's own file\r\n");
        if (c.hard_linked) {
            // The file that was examined got the new content, through the name it kept.
            EXPECT_EQ(read("link.TXT"), fresh[".TXT"]);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.TXT"));
        } else {
            // The rename takes the name, whatever it holds now.
            EXPECT_FALSE(std::filesystem::is_symlink(dir / "out.TXT"));
            EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
        }
        expect_no_temporaries();
    }
}

// An extended attribute of a file, if it has it.
std::optional<std::string> attribute(const std::string& file, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// Its rights and extended attributes carry over to a replaced result, ACL included, and its
// successor has them before it holds a byte of the content.
TEST_F(FaultTest, TheTemporaryIsNeverWiderThanTheResult) {
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    const bool acl_tools = std::system("command -v setfacl setfattr >/dev/null") == 0;
    struct RightsCase {
        const char* what;
        std::optional<mode_t> old_mode;  // none: a new result
        mode_t expected;
        const char* prepare = nullptr;  // shell commands run in the folder (acl, attr)
    };
    const RightsCase cases[] = {
        {"a private result", 0600, 0600},
        {"a result others may read", 0644, 0644},
        {"a new result", std::nullopt, mode_t(0666 & ~umask_now)},
        // Named users read it by its ACL, whose mask is the mode's group bits.
        {"a result with an ACL and attributes", 0640, 0640,
         "setfacl -m u:nobody:r,g:nogroup:r out.TXT && setfattr -n user.note -v kept out.TXT && "
         "setfattr -n user.empty out.TXT"},
        // The folder's default ACL would give others the temporary; the result has no ACL.
        {"a private result in a folder with a default ACL", 0600, 0600,
         "setfacl -d -m u:nobody:rw ."},
    };
    for (const RightsCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare && !acl_tools) {
            std::cout << "skipped without setfacl and setfattr (packages acl, attr): " << c.what
                      << "\n";
            continue;
        }
        std::optional<std::string> acl;
        std::optional<std::string> note;
        const auto reset = [&] {
            std::filesystem::remove(dir / "out.TXT");
            if (c.old_mode) {
                write("out.TXT", "old text\r\n");
                ::chmod((dir / "out.TXT").c_str(), *c.old_mode);
            }
            if (c.prepare) {
                ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + c.prepare).c_str()),
                          0);
            }
            acl = attribute(dir / "out.TXT", "system.posix_acl_access");
            note = attribute(dir / "out.TXT", "user.note");
        };
        reset();
        const std::size_t write_call = first_call(calls_of({"quotes.txt", "sig", "out"}), "writev");
        reset();
        std::filesystem::remove(dir / "held");
        const Launch launch = held_at(write_call, 300);
        std::optional<mode_t> seen;
        std::optional<std::string> seen_acl;
        std::thread look([&] {
            while (!exists("held")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (const auto& name : dir.names()) {
                struct stat info {};
                if (name.starts_with(".freshsig-") && ::stat((dir / name).c_str(), &info) == 0) {
                    seen = info.st_mode & 07777;
                    seen_acl = attribute(dir / name, "system.posix_acl_access");
                }
            }
        });
        EXPECT_EQ(run({"quotes.txt", "sig", "out"}, launch).status, 0);
        look.join();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(*seen, c.expected);
        struct stat result {};
        ASSERT_EQ(::stat((dir / "out.TXT").c_str(), &result), 0);
        EXPECT_EQ(result.st_mode & 07777, c.expected);
        if (c.old_mode) {
            EXPECT_EQ(seen_acl, acl);
            EXPECT_EQ(attribute(dir / "out.TXT", "system.posix_acl_access"), acl);
            EXPECT_EQ(attribute(dir / "out.TXT", "user.note"), note);
        }
        if (note) {
            EXPECT_EQ(*note, "kept");
            EXPECT_EQ(attribute(dir / "out.TXT", "user.empty"), "");
        }
        EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
    }
}

TEST_F(FaultTest, EachRenameIsFlushedToDiskWithItsFolder) {
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    std::size_t renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "renameat") {
            ++renames;
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1], "fsync");  // the folder, open since the result was found
        }
    }
    EXPECT_EQ(renames, 3u);
    // A flush that fails is reported; the renamed result is the new one.
    const std::size_t flush = first_call(calls, "renameat") + 1;
    for (const auto& name : {"out.TXT", "out.RTF", "out.HTM"}) {
        std::filesystem::remove(dir / name);
    }
    Launch launch;
    launch.program = FRESHSIG_FAULTY_EXECUTABLE;
    launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(flush)};
    expect_failure(run({"quotes.txt", "sig", "out"}, launch), "EWriteError", "Stream write error");
    EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
    EXPECT_FALSE(exists("out.RTF"));
}

// A typical result goes out in one gathered write; one of more pieces than a call takes, or
// written short, is written whole all the same.
TEST_F(FaultTest, ResultsAreWrittenWholeInAsFewWritesAsTheSystemTakes) {
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "writev"), 3);

    // Short lines are copied together; 1,500 long ones with LF ends are a view and a CR LF
    // each, 3,000 pieces, past the 1,024 that one call takes.
    std::string many;
    for (int i = 0; i < 1500; ++i) {
        many += std::string(4096, static_cast<char>('a' + i % 26)) + "\n";
    }
    write("sig.TXT", many + marker + "\n");
    ASSERT_EQ(run({"quotes.txt", "sig", "plain"}).status, 0);
    const std::vector<std::string> more = calls_of({"quotes.txt", "sig", "out"});
    EXPECT_EQ(std::count(more.begin(), more.end(), "writev"), 3 + 2);
    EXPECT_EQ(read("out.TXT"), read("plain.TXT"));
    for (const char* bytes : {"1", "7", "4096"}) {
        SCOPED_TRACE(std::string("writes of at most ") + bytes + " bytes");
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {std::string("FRESHSIG_SHORT_WRITES=") + bytes};
        ASSERT_EQ(run({"quotes.txt", "sig", "out"}, launch).status, 0);
        EXPECT_EQ(read("out.TXT"), read("plain.TXT"));
        EXPECT_EQ(read("out.RTF"), read("plain.RTF"));
    }
}

TEST_F(FaultTest, AOneLineVariantCostsAboutItsOwnSize) {
#ifdef FRESHSIG_SANITIZED
    GTEST_SKIP() << "the sanitizer's own memory hides the program's";
#endif
    const std::size_t size = 256 << 20;
    write("sig.TXT", std::string(size, 'L'));
    const Outcome outcome = run({"quotes.txt", "sig", "out"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Generous: a result built beside its input would need twice the size.
    EXPECT_LT(static_cast<double>(outcome.peak_kib) * 1024, 1.5 * size);
    EXPECT_EQ(std::filesystem::file_size(dir / "out.TXT"), size + 2 + fresh[".TXT"].size() - 11);
}

TEST_F(FaultTest, ConcurrentRunsLeaveWholeResults) {
    const Names quotes = {"one quote", "another quote", "a third quote", "and a fourth"};
    std::string text;
    for (const auto& quote : quotes) {
        text += quote + "\r\n";
    }
    write("quotes.txt", text);
    std::set<std::string> whole;
    for (const auto& quote : quotes) {
        whole.insert(basic_txt.substr(0, basic_txt.find(marker)) + quote + "\r\n");
    }
    struct ConcurrentCase {
        const char* what;
        std::size_t runs;
        bool linked;  // each result hard-linked, so that every run rewrites it in place
        std::string result = "out";
    };
    // The basic signatures long enough that a rewrite of one takes a while.
    const std::string padding(4 << 20, 'p');
    for (auto& [ext, content] : basic) {
        content = padding + "\r\n" + content;
    }
    const std::string head = basic[".TXT"].substr(0, basic[".TXT"].find(marker));
    for (const ConcurrentCase& c :
         {ConcurrentCase{"replaced", 8, false}, ConcurrentCase{"rewritten in place", 6, true},
          ConcurrentCase{"the basic signature, hard-linked, as its result", 6, true, "sig"}}) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < (c.linked ? 5 : 1); ++round) {
            for (const auto& ext : documents) {
                std::filesystem::remove(dir / ("out" + ext));
                std::filesystem::remove(dir / ("other" + ext));
                if (c.result == "sig") {
                    write("sig" + ext, basic[ext]);
                } else if (c.linked) {
                    write("out" + ext, std::string(1 << 20, 'o') + "\r\n");
                }
                if (c.linked) {
                    std::filesystem::create_hard_link(dir / (c.result + ext),
                                                      dir / ("other" + ext));
                }
            }
            std::vector<std::thread> runs;
            std::vector<Outcome> outcomes(c.runs);
            for (std::size_t i = 0; i < c.runs; ++i) {
                runs.emplace_back([&, i] { outcomes[i] = run({"quotes.txt", "sig", c.result}); });
            }
            for (auto& thread : runs) {
                thread.join();
            }
            for (const Outcome& outcome : outcomes) {
                EXPECT_EQ(outcome.status, 0) << outcome.err;
            }
            const std::string now = read(c.result + ".TXT");
            if (c.result == "sig") {
                // Each run read a whole signature, as an earlier run left it, and added its
                // quote: the marker's line, then one more line a run.
                ASSERT_TRUE(now.starts_with(head)) << now.size();
                const std::vector<std::string> added = lines_in(now.substr(head.size()));
                EXPECT_GE(added.size(), 1u);
                EXPECT_LE(added.size(), c.runs);
                for (const std::string& line : added) {
                    EXPECT_TRUE(std::find(quotes.begin(), quotes.end(),
                                          line.substr(0, line.size() - 1)) != quotes.end() &&
                                line.ends_with('\r'))
                        << line;
                }
            } else {
                EXPECT_TRUE(whole.contains(now)) << now.size();
            }
            if (c.linked) {
                for (const auto& ext : documents) {
                    EXPECT_EQ(read("other" + ext), read(c.result + ext)) << ext;
                }
            }
            expect_no_temporaries();
        }
    }
}

// A call that a signal interrupts (EINTR) is made again, and the run goes on: the rewrite of a
// hard-linked result, interrupted at each such call in turn.
TEST_F(FaultTest, AnInterruptedCallIsMadeAgain) {
    const auto reset = [&] { link_old_results(); };
    reset();
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    const std::set<std::string> made_again = {"fsync", "ftruncate", "fallocate", "openat",
                                              "open",  "writev",    "pread",     "read"};
    std::set<std::string> seen;
    Launch launch;
    launch.program = FRESHSIG_FAULTY_EXECUTABLE;
    for (std::size_t at = 1; at <= calls.size(); ++at) {
        if (!made_again.contains(calls[at - 1])) {
            continue;
        }
        SCOPED_TRACE("call " + std::to_string(at) + ": " + calls[at - 1]);
        seen.insert(calls[at - 1]);
        reset();
        launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(at),
                              "FRESHSIG_FAULT_ERRNO=" + std::to_string(EINTR)};
        const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const auto& ext : documents) {
            EXPECT_EQ(read("other" + ext), fresh[ext]) << ext;
        }
        expect_no_temporaries();
    }
    for (const char* call : {"fsync", "ftruncate", "fallocate", "openat"}) {
        EXPECT_TRUE(seen.contains(call)) << call;
    }
}

// A quotes file the address space has no room for (a 32-bit program, a file of gigabytes) is
// not mapped: it is read whole instead, and the run is the same.
TEST_F(FaultTest, AQuotesFileThatCannotBeMappedIsReadWhole) {
    const std::size_t mapping = first_call(calls_of({"quotes.txt", "sig", "out"}), "mmap");
    ASSERT_GT(mapping, 0u);
    for (const auto& ext : documents) {
        std::filesystem::remove(dir / ("out" + ext));
    }
    Launch launch;
    launch.program = FRESHSIG_FAULTY_EXECUTABLE;
    launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(mapping),
                          "FRESHSIG_FAULT_ERRNO=" + std::to_string(ENOMEM)};
    const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (const auto& ext : documents) {
        EXPECT_EQ(read("out" + ext), fresh[ext]) << ext;
    }
}

// A journal that cannot be removed (or whose removal cannot be flushed) fails the run: the
// result is new, but the journal beside it is whole, and the next run rolls it back and writes
// the result again. One whose file was replaced meanwhile is never applied.
TEST_F(FaultTest, AJournalThatCannotBeRemovedFailsTheRun) {
    const auto reset = [&] {
        remove_ours();
        for (const char* name : {"out.TXT", "out.RTF", "out.HTM", "other.TXT"}) {
            std::filesystem::remove(dir / name);
        }
        write("out.TXT", "old text\r\n");
        std::filesystem::create_hard_link(dir / "out.TXT", dir / "other.TXT");
    };
    reset();
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    // The journal's removal: the first unlinkat after the rewrite (its second name, then its
    // name), flushed.
    const std::size_t removal = first_call(calls, "unlinkat");
    ASSERT_GT(removal, 0u);
    ASSERT_EQ(calls[removal], "unlinkat");
    ASSERT_EQ(calls[removal + 1], "fsync");
    for (const std::size_t at : {removal, removal + 1, removal + 2}) {
        SCOPED_TRACE("failing call " + std::to_string(at) + ": " + calls[at - 1]);
        reset();
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(at)};
        expect_failure(run({"quotes.txt", "sig", "out"}, launch), "EWriteError",
                       "Stream write error");
        EXPECT_EQ(read("other.TXT"), fresh[".TXT"]);
        EXPECT_FALSE(exists("out.RTF"));
        if (at == removal) {
            EXPECT_EQ(journal_content(".out.TXT.freshsig-journal"), "old text\r\n");
        }
        if (calls[at - 1] == "unlinkat") {
            // Its second name goes last, so it is left by either removal failing.
            struct stat info {};
            ASSERT_EQ(::stat((dir / "out.TXT").c_str(), &info), 0);
            char second[64];
            std::snprintf(second, sizeof second, ".freshsig-journal-%llx-%llx",
                          static_cast<unsigned long long>(info.st_dev),
                          static_cast<unsigned long long>(info.st_ino));
            EXPECT_EQ(journal_content(second), "old text\r\n");
        }
        // Rolled back, then written again.
        const Outcome next = run({"quotes.txt", "sig", "out"});
        ASSERT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
        EXPECT_EQ(read("other.TXT"), fresh[".TXT"]);
        expect_no_temporaries();
    }
    // The journal left, and the result replaced meanwhile (an editor's save): the journal is
    // left alone and named, nothing is written.
    reset();
    Launch launch;
    launch.program = FRESHSIG_FAULTY_EXECUTABLE;
    launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(removal)};
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}, launch).status, 1);
    std::filesystem::remove(dir / "out.TXT");
    write("out.TXT", "saved by an editor\r\n");
    const std::string journal = read(".out.TXT.freshsig-journal");
    // Replaced whole, it is written as ever; the journal is not its content's and stays.
    const Outcome replaced = run({"quotes.txt", "sig", "out"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
    EXPECT_EQ(read(".out.TXT.freshsig-journal"), journal);
    // Rewritten in place, it would need a journal of its own: the run stops, naming it.
    std::filesystem::remove(dir / "other.TXT");
    write("out.TXT", "saved by an editor\r\n");
    std::filesystem::create_hard_link(dir / "out.TXT", dir / "other.TXT");
    expect_failure(run({"quotes.txt", "sig", "out"}), "EFOpenError",
                   "Cannot open file out.TXT: journal .out.TXT.freshsig-journal matches no file");
    EXPECT_EQ(read("out.TXT"), "saved by an editor\r\n");
    EXPECT_EQ(read(".out.TXT.freshsig-journal"), journal);
}

// --- what a journal is trusted with ---------------------------------------------------------

// A journal that a run left beside a hard-linked result (out.TXT, other.TXT): its removal failed,
// so the result is new and the journal whole, with one name (.out.TXT.freshsig-journal).
class JournalTrustTest : public FaultTest {
  protected:
    static constexpr const char* journal = ".out.TXT.freshsig-journal";
    // Three blocks and more, so that a journal holds a table of several.
    const std::string old_text = std::string(3 * 4096 + 100, 'o') + "\r\n";

    void leave_journal() {
        remove_ours();
        for (const char* name : {"out.TXT", "out.RTF", "out.HTM", "other.TXT", "kept", "res.TXT"}) {
            std::filesystem::remove_all(dir / name);
        }
        write("out.TXT", old_text);
        std::filesystem::create_hard_link(dir / "out.TXT", dir / "other.TXT");
        if (removal == 0) {
            const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
            removal = first_call(calls, "unlinkat");
            ASSERT_GT(removal, 0u);
            leave_journal();
            return;
        }
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(removal)};
        ASSERT_EQ(run({"quotes.txt", "sig", "out"}, launch).status, 1);
        ASSERT_EQ(journal_content(journal), old_text);
        ASSERT_EQ(read("out.TXT"), fresh[".TXT"]);
        // One name alone, so that each row changes one thing.
        for (const auto& name : dir.names()) {
            if (name.starts_with(".freshsig-journal-")) {
                std::filesystem::remove(dir / name);
            }
        }
    }

    // The report's owner of a file of this user's.
    static std::string owner() {
        const passwd* user = ::getpwuid(::geteuid());
        const std::string uid = std::to_string(::geteuid());
        return user ? std::string(user->pw_name) + " (uid " + uid + ")" : "uid " + uid;
    }

    std::size_t removal = 0;
};

constexpr off_t sparse_size = (off_t{1} << 44) - (off_t{1} << 20);

struct ForgedCase {
    const char* what;
    std::function<void(JournalTrustTest&, const std::filesystem::path&)> forge;
    std::string why;         // empty: "matches no file"
    std::string owner = {};  // as the report names it; empty: this user
    bool root = false;       // needs root to forge
};

// Each row changes one thing of a journal the run would otherwise write back: the run stops,
// naming the journal, why it is refused and whose it is, and changes nothing: never hangs, never
// reads past a header it does not trust.
TEST_F(JournalTrustTest, AJournalFailingAnyCheckIsNeverAppliedAndLeftAsItIs) {
    const auto flip = [](std::size_t at) {
        return [at](JournalTrustTest& t, const std::filesystem::path& path) {
            std::string bytes = t.read(journal);
            const std::size_t where = at < bytes.size() ? at : bytes.size() - 1;
            bytes[where] = static_cast<char>(bytes[where] ^ 1);
            write_bytes(path, bytes);
        };
    };
    const auto replace_by = [](std::function<void(const std::filesystem::path&)> make) {
        return [make](JournalTrustTest&, const std::filesystem::path& path) {
            std::filesystem::remove(path);
            make(path);
        };
    };
    const std::vector<ForgedCase> cases = {
        {"its group may write it",
         [](JournalTrustTest&, const std::filesystem::path& path) { ::chmod(path.c_str(), 0620); },
         "others may write into it"},
        {"anyone may write it",
         [](JournalTrustTest&, const std::filesystem::path& path) { ::chmod(path.c_str(), 0602); },
         "others may write into it"},
        {"another user's",
         [](JournalTrustTest&, const std::filesystem::path& path) {
             ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
         },
         "it is not this user's", "uid 4242", true},
        {"a symbolic link to it",
         [](JournalTrustTest& t, const std::filesystem::path& path) {
             std::filesystem::rename(path, t.dir / "kept");
             std::filesystem::create_symlink("kept", path);
         },
         "it is a symbolic link"},
        {"a second name elsewhere",
         [](JournalTrustTest& t, const std::filesystem::path& path) {
             std::filesystem::create_hard_link(path, t.dir / "kept");
         },
         "it has a name that is not its own"},
        {"a FIFO", replace_by([](const std::filesystem::path& path) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }),
         "it is not a regular file"},
        {"a socket", replace_by([](const std::filesystem::path& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }),
         "it is not a regular file"},
        {"a folder", replace_by([](const std::filesystem::path& path) {
             std::filesystem::create_directory(path);
         }),
         "it is a folder"},
        {"empty", replace_by([](const std::filesystem::path& path) { write_bytes(path, ""); }),
         "it is not a journal of freshsig"},
        {"garbage", replace_by([](const std::filesystem::path& path) {
             write_bytes(path, std::string(5000, 'g'));
         }),
         "it is not a journal of freshsig"},
        {"a byte of its header changed", flip(20), "it is not whole"},
        {"a byte of its table changed", flip(200), "it is not whole"},
        {"a byte of its old content changed", flip(~std::size_t{0}),
         "its old content is not what it records"},
        {"a byte more",
         [](JournalTrustTest& t, const std::filesystem::path& path) {
             write_bytes(path, t.read(journal) + "x");
         },
         "its size is not the one its header records"},
        {"sparse, 16 TiB",
         [](JournalTrustTest&, const std::filesystem::path& path) {
             // As large as ext4 takes.
             ASSERT_EQ(::truncate(path.c_str(), sparse_size), 0);
         },
         "its size is not the one its header records"},
        {"the file changed since (an edit on the same inode)",
         [](JournalTrustTest& t, const std::filesystem::path&) {
             t.write("out.TXT", "edited\r\n");
         },
         ""},
    };
    for (const ForgedCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root && ::geteuid() != 0) {
            std::cout << "skipped \"" << c.what << "\": only root can give a file away\n";
            continue;
        }
        leave_journal();
        const std::filesystem::path path = dir / journal;
        c.forge(*this, path);
        const std::string file_before = read("out.TXT");
        const bool regular =
            std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
        const bool small = regular && std::filesystem::file_size(path) < (1u << 20);
        const std::string journal_before = small ? read(journal) : "";
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = run({"quotes.txt", "sig", "out"});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        const std::string named = "Cannot open file out.TXT: journal .out.TXT.freshsig-journal";
        expect_failure(outcome, "EFOpenError",
                       c.why.empty() ? named + " matches no file"
                                     : named + " (owner: " + (c.owner.empty() ? owner() : c.owner) +
                                           ") is refused: " + c.why);
        EXPECT_EQ(read("out.TXT"), file_before);
        EXPECT_EQ(read("other.TXT"), file_before);
        if (regular) {
            // Never changed; an oversized one never read past its header either.
            const auto size = std::filesystem::file_size(path);
            EXPECT_EQ(size, c.what == std::string("sparse, 16 TiB")
                                ? static_cast<std::uintmax_t>(sparse_size)
                                : journal_before.size());
            if (small) {
                EXPECT_EQ(read(journal), journal_before);
            }
        }
        EXPECT_FALSE(exists("out.RTF"));
        std::filesystem::remove_all(path);
    }
}

// A throwaway account of the system's own (useradd), removed again at the end.
class ThrowawayUser {
  public:
    explicit ThrowawayUser(const std::string& name) : name_(name) {
        const std::string add = "useradd -M -N -s /usr/sbin/nologin " + name + " 2>/dev/null";
        made_ = std::system(add.c_str()) == 0;
        const passwd* user = made_ ? ::getpwnam(name_.c_str()) : nullptr;
        uid_ = user ? user->pw_uid : 0;
    }
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;
    ~ThrowawayUser() {
        if (made_) {
            const std::string remove = "userdel " + name_ + " 2>/dev/null";
            // Left for the system's tools where it fails: nothing here can do better.
            const int removed = std::system(remove.c_str());
            static_cast<void>(removed);
        }
    }
    explicit operator bool() const noexcept { return uid_ != 0; }
    uid_t uid() const noexcept { return uid_; }

  private:
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
};

// Acting as another user (the effective user and group), for the runs it starts.
class ActingAs {
  public:
    explicit ActingAs(uid_t uid) {
        if (::setegid(static_cast<gid_t>(uid)) != 0 || ::seteuid(uid) != 0) {
            throw std::runtime_error("cannot act as another user");
        }
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    ~ActingAs() {
        if (::seteuid(0) != 0 || ::setegid(0) != 0) {
            std::abort();  // the rest of the run would not be what it claims to be
        }
    }
};

// Two real accounts in a sticky world-writable folder (as /tmp): the forger plants a whole
// journal of the right form beside the user's hard-linked signature. The user's run stops,
// naming the forger, and writes nothing; the journal (which the user cannot remove there)
// stays, and so does the signature.
TEST_F(JournalTrustTest, AnotherUsersJournalIsNeverWrittenBack) {
#ifdef FRESHSIG_SANITIZED
    GTEST_SKIP() << "the leak checker cannot inspect a process whose user was changed";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to make two accounts and act as each";
    }
    // Named for this process, so that runs at once do not share them.
    const std::string forger_name = "fsj-forger-" + std::to_string(::getpid());
    const ThrowawayUser user("fsj-user-" + std::to_string(::getpid()));
    const ThrowawayUser forger(forger_name);
    if (!user || !forger) {
        GTEST_SKIP() << "useradd cannot make accounts here";
    }
    leave_journal();
    const std::string forged = read(journal);
    std::filesystem::create_directory(dir / "drop");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "drop").c_str(), 01777);
    for (const char* name : {"quotes.txt", "sig.TXT", "sig.RTF", "sig.HTM"}) {
        ::chmod((dir / name).c_str(), 0644);
    }
    const std::string basic = read("other.TXT");
    {
        const ActingAs as_user(user.uid());
        write("drop/out.TXT", basic);
        std::filesystem::create_hard_link(dir / "drop/out.TXT", dir / "drop/link.TXT");
    }
    {
        const ActingAs as_forger(forger.uid());
        write("drop/.out.TXT.freshsig-journal", forged);
        ::chmod((dir / "drop/.out.TXT.freshsig-journal").c_str(), 0600);
    }
    Launch launch;
    launch.program = runnable_by_anyone(tool_command().back());
    Outcome outcome;
    {
        const ActingAs as_user(user.uid());
        outcome = run({"quotes.txt", "sig", "drop/out"}, launch);
    }
    expect_failure(
        outcome, "EFOpenError",
        "Cannot open file drop/out.TXT: journal drop/.out.TXT.freshsig-journal (owner: " +
            forger_name + " (uid " + std::to_string(forger.uid()) +
            ")) is refused: it is not this user's");
    EXPECT_EQ(read("drop/out.TXT"), basic);
    EXPECT_EQ(read("drop/.out.TXT.freshsig-journal"), forged);
    EXPECT_FALSE(exists("drop/out.RTF"));
    std::filesystem::remove_all(dir / "drop");
}

// Found under a name it was not made for (a journal of out.TXT beside sig.TXT): the basic
// document is not read, and neither journal nor document changes.
TEST_F(JournalTrustTest, AJournalUnderAnotherNameIsRefused) {
    leave_journal();
    const std::string bytes = read(journal);
    std::filesystem::rename(dir / journal, dir / ".sig.TXT.freshsig-journal");
    expect_failure(run({"quotes.txt", "sig", "res"}), "EFOpenError",
                   "Cannot open file sig.TXT: journal .sig.TXT.freshsig-journal (owner: " +
                       owner() + ") is refused: it was made for another name");
    EXPECT_EQ(read(".sig.TXT.freshsig-journal"), bytes);
    EXPECT_EQ(read("sig.TXT"), basic_txt);
    EXPECT_FALSE(exists("res.TXT"));
}

// Beside a result that is replaced whole a refused journal is no reason to stop: the result is
// written and the journal stays as it is.
TEST_F(JournalTrustTest, BesideAResultReplacedWholeTheRunGoesOn) {
    leave_journal();
    ::chmod((dir / journal).c_str(), 0666);
    const std::string bytes = read(journal);
    std::filesystem::remove(dir / "other.TXT");
    const Outcome outcome = run({"quotes.txt", "sig", "out"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
    EXPECT_EQ(read(journal), bytes);
}

// A torn hard-linked file (new bytes followed by old ones, as a rewrite killed before it cut the
// file leaves it) is put right through another of its names after its disk was renumbered (the
// file now has other numbers than the journal's second name tells), before it is read.
TEST_F(JournalTrustTest, ATornFileIsPutRightThroughAnyNameAfterARenumbering) {
    leave_journal();
    const std::string torn = fresh[".TXT"] + old_text.substr(fresh[".TXT"].size());
    // New numbers for the file, the journal's names as they were (its second name, from the
    // old numbers, too).
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out.TXT").c_str(), &info), 0);
    char second[64];
    std::snprintf(second, sizeof second, ".freshsig-journal-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::filesystem::create_hard_link(dir / journal, dir / second);
    std::filesystem::remove(dir / "out.TXT");
    std::filesystem::remove(dir / "other.TXT");
    write("out.TXT", torn);
    std::filesystem::create_hard_link(dir / "out.TXT", dir / "other.TXT");
    ASSERT_EQ(::stat((dir / "out.TXT").c_str(), &info), 0);
    // Read through the other name: the old content whole, the quote after it.
    write("other.RTF", basic_rtf);
    write("other.HTM", basic_htm);
    const Outcome outcome = run({"quotes.txt", "other", "res"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read("out.TXT"), old_text);
    EXPECT_EQ(read("other.TXT"), old_text);
    EXPECT_TRUE(read("res.TXT").starts_with(old_text));
    EXPECT_FALSE(exists(journal));
    EXPECT_FALSE(exists(second));
}

// The output of a shell command, or nothing where it failed.
std::string output_of(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return status == 0 ? out : std::string();
}

// A torn hard-linked file on a real disk (ext4 in a file, through a loop device) that comes back
// on another loop device, so with another device number, as a USB disk after a reboot: a run
// through its other name finds the journal and puts it right before reading it.
TEST_F(JournalTrustTest, ATornFileOnARenumberedDiskIsPutRight) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to attach and mount a disk image";
    }
    const std::string image = dir / "disk.img";
    const std::string spare = dir / "spare.img";
    const std::string mount_point = dir / "disk";
    const bool made = std::system(("truncate -s 16M " + image + " " + spare + " && mkfs.ext4 -q " +
                                   image + " 2>/dev/null")
                                      .c_str()) == 0;
    std::filesystem::create_directory(mount_point);
    std::string first = made ? output_of("losetup -f --show " + image) : "";
    if (first.empty() || std::system(("mount " + first + " " + mount_point).c_str()) != 0) {
        if (!first.empty()) {
            (void)output_of("losetup -d " + first);
        }
        GTEST_SKIP() << "no loop device to mount a disk image on";
    }
    std::string second;
    std::string occupied;
    const auto detach = [&] {
        (void)output_of("umount " + mount_point);
        for (const std::string& device : {first, second, occupied}) {
            if (!device.empty()) {
                (void)output_of("losetup -d " + device);
            }
        }
    };
    // The journal left beside disk/out.TXT (hard-linked to disk/other.TXT), its file torn.
    const auto place = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(mount_point)) {
            if (entry.path().filename() != "lost+found") {
                std::filesystem::remove_all(entry.path());
            }
        }
        write("disk/out.TXT", old_text);
        std::filesystem::create_hard_link(dir / "disk/out.TXT", dir / "disk/other.TXT");
        write("disk/other.RTF", basic_rtf);
        write("disk/other.HTM", basic_htm);
    };
    place();
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "disk/out"});
    place();
    Launch launch;
    launch.program = FRESHSIG_FAULTY_EXECUTABLE;
    launch.environment = {"FRESHSIG_FAULT_AT=" + std::to_string(first_call(calls, "unlinkat"))};
    const Outcome killed = run({"quotes.txt", "sig", "disk/out"}, launch);
    EXPECT_EQ(killed.status, 1);
    ASSERT_EQ(journal_content("disk/.out.TXT.freshsig-journal"), old_text) << killed.err;
    write("disk/out.TXT", fresh[".TXT"] + old_text.substr(fresh[".TXT"].size()));
    struct stat before {};
    ASSERT_EQ(::stat((dir / "disk/out.TXT").c_str(), &before), 0);
    // Back on another device: the freed one taken first by a spare image.
    (void)output_of("umount " + mount_point);
    (void)output_of("losetup -d " + first);
    first.clear();
    occupied = output_of("losetup -f --show " + spare);
    second = output_of("losetup -f --show " + image);
    if (second.empty() || std::system(("mount " + second + " " + mount_point).c_str()) != 0) {
        detach();
        GTEST_SKIP() << "no second loop device";
    }
    struct stat after {};
    ASSERT_EQ(::stat((dir / "disk/out.TXT").c_str(), &after), 0);
    EXPECT_NE(after.st_dev, before.st_dev);
    const Outcome outcome = run({"quotes.txt", "disk/other", "res"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(read("disk/out.TXT"), old_text);
    EXPECT_TRUE(read("res.TXT").starts_with(old_text));
    for (const auto& entry : std::filesystem::directory_iterator(mount_point)) {
        EXPECT_EQ(entry.path().filename().string().find("freshsig"), std::string::npos)
            << entry.path();
    }
    detach();
}

// A new hard-linked signature under the old name (an editor's save twice, its inode perhaps
// the old one again): the journal of the old file is not its content's, so it is never written
// over it; the run stops, naming it.
TEST_F(JournalTrustTest, AJournalOfAReusedInodeIsLeftAlone) {
    leave_journal();
    const std::string bytes = read(journal);
    std::filesystem::remove(dir / "out.TXT");
    std::filesystem::remove(dir / "other.TXT");
    write("out.TXT", "a new signature\r\n");
    std::filesystem::create_hard_link(dir / "out.TXT", dir / "other.TXT");
    expect_failure(run({"quotes.txt", "sig", "out"}), "EFOpenError",
                   "Cannot open file out.TXT: journal .out.TXT.freshsig-journal matches no file");
    EXPECT_EQ(read("out.TXT"), "a new signature\r\n");
    EXPECT_EQ(read(journal), bytes);
}

// The journal changed after it was checked and before its old content is written back (in the
// fault-injecting build, held there): what is written is what is checked, so nothing reaches
// the file unchecked, and the file is still what its rewrite can have left.
TEST_F(JournalTrustTest, AJournalChangedBetweenReadsIsNotWrittenBack) {
    leave_journal();
    const std::string bytes = read(journal);
    write("other.RTF", basic_rtf);
    write("other.HTM", basic_htm);
    const std::vector<std::string> calls = calls_of({"quotes.txt", "other", "res"});
    // That run rolled it back; from the same state again, held at the read of its content (the
    // first pread after the file's room is reserved for it).
    leave_journal();
    const std::size_t reserved = first_call(calls, "fallocate");
    ASSERT_GT(reserved, 0u);
    std::size_t content_read = reserved + 1;
    while (content_read <= calls.size() && calls[content_read - 1] != "pread") {
        ++content_read;
    }
    ASSERT_LE(content_read, calls.size());
    Launch launch = held_at(content_read, 20000);
    launch.environment.push_back("FRESHSIG_RELEASE_FILE=" + dir / "release");
    std::thread change([&] {
        for (int i = 0; i < 20000 && !exists("held"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string changed = bytes;
        changed[changed.size() - 1] = 'X';
        // In place, as the same file: the run holds it open.
        std::FILE* file = std::fopen((dir / journal).c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, static_cast<long>(changed.size() - 1), SEEK_SET);
        std::fputc('X', file);
        std::fclose(file);
        write("release", "");
    });
    const Outcome outcome = run({"quotes.txt", "other", "res"}, launch);
    change.join();
    expect_failure(outcome, "EFOpenError",
                   "Cannot open file other.TXT: journal .out.TXT.freshsig-journal (owner: " +
                       owner() + ") is refused: its old content is not what it records");
    EXPECT_EQ(read("out.TXT"), fresh[".TXT"]);
    EXPECT_FALSE(exists("res.TXT"));
    std::filesystem::remove(dir / "held");
    std::filesystem::remove(dir / "release");
}

// --- links and modes ------------------------------------------------------------------------

// --- shared folders and mounts ---------------------------------------------------------------

// One file mounted over another, as a container gets a single file of its host's.
class BindMount {
  public:
    BindMount(const std::string& source, const std::string& target) : target_(target) {
        mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    ~BindMount() {
        if (mounted_) {
            ::umount2(target_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    std::string target_;
    bool mounted_ = false;
};

TEST_F(FaultTest, ABindMountedResultIsWrittenInPlace) {
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "mounting needs root: " << std::strerror(errno);
    }
    // A result of a few pages, so that a full disk cannot take it.
    const std::string padding(3 * 4096, 'p');
    write("sig.TXT", padding + "\r\n" + basic_txt);
    write("disk/source.TXT", "old text\r\n");
    write("out.TXT", "");
    const BindMount bound(dir / "disk/source.TXT", dir / "out.TXT");
    ASSERT_TRUE(bound.mounted()) << std::strerror(errno);

    disk.fill(0);
    expect_failure(run({"quotes.txt", "sig", "out"}), "EWriteError", "Stream write error");
    EXPECT_EQ(read("out.TXT"), "old text\r\n");
    expect_no_temporaries();

    disk.fill(8);
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    EXPECT_EQ(read("out.TXT"), padding + "\r\n" + fresh[".TXT"]);
    EXPECT_EQ(read("disk/source.TXT"), padding + "\r\n" + fresh[".TXT"]);
    expect_no_temporaries();
}

// Runs as an ordinary user need root to set them up, and a program that user can reach.
class OtherUsersTest : public FaultTest {
  protected:
    static constexpr uid_t someone_else = 4242;

    void SetUp() override {
#ifdef FRESHSIG_SANITIZED
        GTEST_SKIP() << "the leak checker cannot inspect a process whose user was changed";
#endif
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root, to act as two users";
        }
        FaultTest::SetUp();
        // A world-writable folder with the sticky bit, as /tmp or a shared drop folder.
        std::filesystem::create_directory(dir / "drop");
        ::chmod((dir / "drop").c_str(), 01777);
        launch.program = runnable_by_anyone(tool_command().back());
    }

    Outcome run_as_user(const Names& args) {
        const Unprivileged user(dir);
        return run(args, launch);
    }

    Launch launch;
};

// A result whose owner or group the user cannot give a new file is written in place, and
// keeps them: another user's writable file in a sticky folder (which refuses the rename too),
// and the user's own file whose group the user is not in.
TEST_F(OtherUsersTest, AResultKeepsAnOwnerAndGroupTheUserCannotGive) {
    constexpr uid_t user = 65534;  // the one the program runs as
    struct OwnerCase {
        const char* what;
        const char* result;
        uid_t owner;
        gid_t group;
    };
    for (const OwnerCase& c :
         {OwnerCase{"another user's file in a sticky folder", "drop/out", someone_else,
                    someone_else},
          OwnerCase{"a group the user is not in", "out", user, someone_else}}) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.result) + ".TXT";
        write(name, "old text\r\n");
        ASSERT_EQ(::chown((dir / name).c_str(), c.owner, c.group), 0);
        ::chmod((dir / name).c_str(), 0666);
        const Outcome outcome = run_as_user({"quotes.txt", "sig", c.result});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(read(name), fresh[".TXT"]);
        struct stat info {};
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.owner);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        expect_no_temporaries();
    }
}

// The kernel's protection of sticky world-writable folders, as the host has it: a test never
// changes a setting of the whole machine.
bool protected_symlinks_on() {
    try {
        return read_bytes("/proc/sys/fs/protected_symlinks").substr(0, 1) == "1";
    } catch (const std::exception&) {
        return false;
    }
}

TEST_F(OtherUsersTest, LinksAreFollowedOnlyWhereTheSystemWouldFollowThem) {
    if (!protected_symlinks_on()) {
        GTEST_SKIP() << "fs.protected_symlinks is off on this machine (Debian's default is on: "
                        "sysctl fs.protected_symlinks=1)";
    }
    constexpr uid_t user = 65534;  // the one the program runs as
    struct LinkCase {
        const char* what;
        const char* result;  // in the sticky folder
        const char* target;  // in the user's own folder
        bool target_exists;
        uid_t link_owner;
        bool followed;
    };
    const LinkCase cases[] = {
        {"another user's link to the user's file", "drop/planted", "victim.TXT", true, someone_else,
         false},
        {"another user's dangling link", "drop/dangling", "new.TXT", false, someone_else, false},
        {"the user's own link", "drop/mine", "mine.TXT", true, user, true},
        {"the user's own dangling link", "drop/mine-new", "mine-new.TXT", false, user, true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string link = std::string(c.result) + ".TXT";
        if (c.target_exists) {
            write(c.target, "the user's own signature\r\n");
            ASSERT_EQ(::chown((dir / c.target).c_str(), user, user), 0);
            ::chmod((dir / c.target).c_str(), 0600);
        }
        std::filesystem::create_symlink(dir / c.target, dir / link);
        ASSERT_EQ(::lchown((dir / link).c_str(), c.link_owner, c.link_owner), 0);
        const Outcome outcome = run_as_user({"quotes.txt", "sig", c.result});
        EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
        if (c.followed) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(read(c.target), fresh[".TXT"]);
        } else {
            expect_failure(outcome, "EFCreateError", "Cannot create file " + link);
            if (c.target_exists) {
                EXPECT_EQ(read(c.target), "the user's own signature\r\n");
            } else {
                EXPECT_FALSE(exists(c.target));
            }
        }
        expect_no_temporaries();
    }
}

TEST_F(FaultTest, AProgramReplacedWhileItRunsNamesItselfAsUsual) {
    std::filesystem::create_directory(dir / "bin");
    const std::string program = dir / "bin/freshsig";
    std::filesystem::copy_file(FRESHSIG_FAULTY_EXECUTABLE, program);
    // Held before its first call, the run has its program file replaced, as by an upgrade.
    Launch launch = held_at(1, 300);
    launch.program = program;
    std::thread upgrade([&] {
        while (!exists("held")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::filesystem::remove(program);
        write_bytes(program, "#!/bin/sh\n");
    });
    const Outcome outcome = run({"missing.txt", "sig", "out"}, launch);
    upgrade.join();
    expect_failure(outcome, "EFOpenError", "Cannot open file missing.txt");
}

// --- odd input ------------------------------------------------------------------------------

struct OddCase {
    const char* what;
    std::string quotes;
    std::string quote;  // the plain-text line the quote becomes
};

TEST_F(FaultTest, OddQuotesFilesAreReadByTheRule) {
    using namespace std::string_literals;
    const OddCase cases[] = {
        {"UTF-16 with a byte-order mark, decoded", "\xff\xfeH\0i\0\n\0"s, "Hi"},
        {"UTF-16 without a mark, cut at its first NUL", "H\0i\0\n\0"s, "H"},
        {"UTF-8 mark before the first quote, not in it", "\xef\xbb\xbfHello\r\n", "Hello"},
        {"invalid UTF-8", "caf\xe9 \xc3\x28 \xed\xa0\x80\n", "caf\xe9 \xc3\x28 \xed\xa0\x80"},
        {"millions of empty lines", std::string(3'000'000, '\n'), ""},
        {"one line of 64 MiB", std::string(64 << 20, 'L'), std::string(64 << 20, 'L')},
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(c.what);
        write("quotes.txt", c.quotes);
        const Outcome outcome = run({"quotes.txt", "sig", "out"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(read("out.TXT") == "Jo Bloggs\r\n" + c.quote + "\r\n");
        EXPECT_EQ(read("out.RTF").find(marker), std::string::npos);
        EXPECT_EQ(read("out.HTM").find(marker), std::string::npos);
    }
}

TEST_F(FaultTest, OddBasicVariantsAreReadByTheRule) {
    const std::string nuls(100'000, '\0');  // a line of NULs, kept as any other
    write("sig.TXT", nuls);
    const std::string long_line(200 << 20, 'R');
    write("sig.RTF", long_line + "\r\n" + marker + "\r\n");
    ASSERT_EQ(run({"quotes.txt", "sig", "out"}).status, 0);
    const std::string jo = "Jo Bloggs\r\n";
    EXPECT_EQ(read("out.TXT"), nuls + "\r\n" + fresh[".TXT"].substr(jo.size()));
    // The escaped quote as the clean run put it into the rich text.
    const std::string head = "{\\rtf1\\ansi Jo Bloggs\\par\r\n";
    const std::string tail = "\\par}\r\n";
    const std::string quote_line =
        fresh[".RTF"].substr(head.size(), fresh[".RTF"].size() - head.size() - tail.size());
    EXPECT_TRUE(read("out.RTF") == long_line + "\r\n" + quote_line);
}

// --- file systems that lack a call -----------------------------------------------------------

// A run goes on where the system lacks a call or refuses it where it is not needed: no locks
// (NFS without its lock daemon), no modes (FAT through FUSE), no second names, no flush of a
// folder. Each row fails every call of one name with one error, as such a system does.
TEST_F(FaultTest, ASystemThatLacksACallStillWorks) {
    enum class Result { hard_linked, private_replaced, shared_replaced, same_size_linked };
    struct LackCase {
        const char* call;
        int error;
        Result result;
    };
    const std::vector<LackCase> cases = {
        // Locks: the basic document is read under a shared one, a result in place under its own.
        {"flock", ENOLCK, Result::hard_linked},
        {"flock", EOPNOTSUPP, Result::hard_linked},
        {"flock", EINVAL, Result::hard_linked},
        // A mode the new file already has needs no fchmod: replaced all the same. One it has
        // not keeps the result in place, as a right that cannot be given does.
        {"fchmod", ENOSYS, Result::private_replaced},
        {"fchmod", EPERM, Result::private_replaced},
        {"fchmod", ENOSYS, Result::shared_replaced},
        // The journal without its second name: found under the name's own.
        {"linkat", ENOSYS, Result::hard_linked},
        {"linkat", EOPNOTSUPP, Result::hard_linked},
        {"linkat", EMLINK, Result::hard_linked},
        {"linkat", EPERM, Result::hard_linked},
        {"fsync-folder", EOPNOTSUPP, Result::hard_linked},
        {"fsync-folder", EINVAL, Result::hard_linked},
        {"fsync-folder", EOPNOTSUPP, Result::private_replaced},
        // A file already of the size it is cut to.
        {"ftruncate", EPERM, Result::same_size_linked},
    };
    for (const LackCase& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " failing with " + std::strerror(c.error) + ", case " +
                     std::to_string(static_cast<int>(c.result)));
        remove_ours();
        std::map<std::string, ino_t> inodes;
        for (const auto& ext : documents) {
            const std::string name = "out" + ext;
            std::filesystem::remove(dir / name);
            std::filesystem::remove(dir / ("other" + ext));
            write(name, c.result == Result::same_size_linked ? std::string(fresh[ext].size(), 'o')
                                                             : "old\r\n");
            const bool linked =
                c.result == Result::hard_linked || c.result == Result::same_size_linked;
            if (linked) {
                std::filesystem::create_hard_link(dir / name, dir / ("other" + ext));
            }
            ASSERT_EQ(
                ::chmod((dir / name).c_str(), c.result == Result::private_replaced ? 0600 : 0644),
                0);
            struct stat info {};
            ASSERT_EQ(::stat((dir / name).c_str(), &info), 0);
            inodes[ext] = info.st_ino;
        }
        Launch launch;
        launch.program = FRESHSIG_FAULTY_EXECUTABLE;
        launch.environment = {std::string("FRESHSIG_FAULT_CALL=") + c.call,
                              "FRESHSIG_FAULT_ERRNO=" + std::to_string(c.error)};
        const Outcome outcome = run({"quotes.txt", "sig", "out"}, launch);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        for (const auto& ext : documents) {
            EXPECT_EQ(read("out" + ext), fresh[ext]) << ext;
            struct stat info {};
            ASSERT_EQ(::stat((dir / ("out" + ext)).c_str(), &info), 0);
            const bool replaced = c.result == Result::private_replaced;
            EXPECT_EQ(info.st_ino != inodes[ext], replaced) << ext;
            EXPECT_EQ(info.st_mode & 07777, c.result == Result::private_replaced ? 0600u : 0644u);
            if (c.result == Result::hard_linked || c.result == Result::same_size_linked) {
                EXPECT_EQ(read("other" + ext), fresh[ext]) << ext;
            }
        }
        expect_inputs_unchanged();
        expect_no_temporaries();
    }
}

// Runs that rewrite the same file take turns: a run waits for another for as long as that one
// is at work, however long, and gives up ten seconds after it stops doing anything (stopped,
// stuck), failing before it changes a byte.
TEST_F(FaultTest, ARunWaitsForAnotherAsLongAsThatOneIsAtWork) {
    const auto reset = [&] { link_old_results(); };
    reset();
    // Held right after it took the plain-text result's lock: the second flock of the run, the
    // first being the basic document's.
    const std::vector<std::string> calls = calls_of({"quotes.txt", "sig", "out"});
    std::vector<std::size_t> flocks;
    for (std::size_t at = 1; at <= calls.size(); ++at) {
        if (calls[at - 1] == "flock") {
            flocks.push_back(at);
        }
    }
    ASSERT_GE(flocks.size(), 2u);
    for (const bool at_work : {true, false}) {
        SCOPED_TRACE(at_work ? "the holder at work for 13 s" : "the holder asleep for 13 s");
        reset();
        std::filesystem::remove(dir / "held");
        Launch holder = held_at(flocks[1] + 1, 13000);
        if (at_work) {
            holder.environment.push_back("FRESHSIG_HOLD_SPIN=1");
        }
        Outcome held;
        std::thread holding([&] { held = run({"quotes.txt", "sig", "out"}, holder); });
        for (int waited = 0; waited < 10000 && !exists("held"); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(exists("held"));
        const auto start = std::chrono::steady_clock::now();
        const Outcome waiter = run({"quotes.txt", "sig", "out"});
        const auto waited = std::chrono::steady_clock::now() - start;
        holding.join();
        EXPECT_EQ(held.status, 0) << held.err;
        if (at_work) {
            EXPECT_EQ(waiter.status, 0) << waiter.err;
            EXPECT_GT(waited, std::chrono::seconds(11));
        } else {
            expect_failure(waiter, "EFCreateError", "Cannot create file out.TXT");
            EXPECT_GE(waited, std::chrono::seconds(10));
        }
        for (const auto& ext : documents) {
            EXPECT_EQ(read("out" + ext), fresh[ext]) << ext;
            EXPECT_EQ(read("other" + ext), fresh[ext]) << ext;
        }
        expect_no_temporaries();
    }
}

// Sixteen runs at once on hard-linked results and on the basic signature as its own hard-linked
// result, on a machine kept busy besides: every one waits its turn and succeeds.
TEST_F(FaultTest, SixteenRunsAtOnceAllTakeTheirTurn) {
    const std::string padding(1 << 20, 'p');
    for (auto& [ext, content] : basic) {
        content = padding + "\r\n" + content;
        write("sig" + ext, content);
    }
    std::atomic<bool> busy = true;
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&busy] {
            volatile unsigned long work = 0;
            while (busy) {
                work = work + 1;
            }
        });
    }
    for (const std::string result : {"out", "sig"}) {
        SCOPED_TRACE(result);
        for (const auto& ext : documents) {
            std::filesystem::remove(dir / ("other" + ext));
            if (result == "out") {
                write("out" + ext, std::string(1 << 20, 'o') + "\r\n");
            }
            std::filesystem::create_hard_link(dir / (result + ext), dir / ("other" + ext));
        }
        std::vector<Outcome> outcomes(16);
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            runs.emplace_back([&, i] { outcomes[i] = run({"quotes.txt", "sig", result}); });
        }
        for (auto& thread : runs) {
            thread.join();
        }
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
        }
        for (const auto& ext : documents) {
            EXPECT_EQ(read("other" + ext), read(result + ext)) << ext;
        }
        expect_no_temporaries();
    }
    busy = false;
    for (auto& thread : load) {
        thread.join();
    }
}

// --- file systems mounted for real -------------------------------------------------------------

// A FAT or exFAT image mounted through FUSE, as the machine allows (root, /dev/fuse and the
// tools; exfat-fuse needs a block device, so a loop device is made for it); unmounted at the end.
class FuseImage {
  public:
    FuseImage(const std::string& folder, const std::string& make, const std::string& mount,
              bool block)
        : folder_(folder), image_(folder + ".img") {
        std::filesystem::create_directory(folder);
        const std::string device =
            block ? "$(losetup -f --show '" + image_ + "')" : "'" + image_ + "'";
        const std::string command = "truncate -s 32M '" + image_ + "' && " + make + " '" + image_ +
                                    "' >/dev/null 2>&1 && " + mount + " " + device + " '" + folder +
                                    "' >/dev/null 2>&1";
        mounted_ = std::system(command.c_str()) == 0;
        // The FUSE daemon answers once it is mounted.
        for (int tries = 0; mounted_ && tries < 200 && !is_mount(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mounted_ = mounted_ && is_mount();
    }
    FuseImage(const FuseImage&) = delete;
    FuseImage& operator=(const FuseImage&) = delete;
    ~FuseImage() {
        const std::string command = "fusermount -u '" + folder_ + "' 2>/dev/null || umount -l '" +
                                    folder_ + "' 2>/dev/null; losetup -j '" + image_ +
                                    "' | cut -d: -f1 | xargs -r losetup -d";
        [[maybe_unused]] const int unmounted = std::system(command.c_str());
    }
    bool mounted() const { return mounted_; }

  private:
    bool is_mount() const {
        struct stat inside {};
        struct stat outside {};
        return ::stat(folder_.c_str(), &inside) == 0 &&
               ::stat(std::filesystem::path(folder_).parent_path().c_str(), &outside) == 0 &&
               inside.st_dev != outside.st_dev;
    }

    std::string folder_;
    std::string image_;
    bool mounted_ = false;
};

bool has_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// FAT and exFAT through FUSE: no modes, no second names, no cut of a file, and a file number for
// each spelling of a name. Results are written and replaced there, and the quotes file is never
// a result, under any spelling of its name.
TEST_F(FaultTest, OnFatAndExfatThroughFuseResultsAreWrittenAndTheQuotesFileIsKept) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "mounting a FUSE file system needs root and /dev/fuse";
    }
    struct MountCase {
        const char* what;
        const char* make;
        const char* mount;
        bool block;  // mounted from a loop device
    };
    int tried = 0;
    for (const MountCase& c :
         {MountCase{"FAT through fusefat", "mkfs.vfat", "fusefat -o rw+", false},
          MountCase{"exFAT through exfat-fuse", "mkfs.exfat", "mount.exfat-fuse", true}}) {
        SCOPED_TRACE(c.what);
        const std::string make = std::string(c.make).substr(0, std::string(c.make).find(' '));
        const std::string mount = std::string(c.mount).substr(0, std::string(c.mount).find(' '));
        if (!has_program(make) || !has_program(mount) || (c.block && !has_program("losetup"))) {
            std::cerr << "not tried (no " << make << " or " << mount << "): " << c.what << "\n";
            continue;
        }
        const std::string folder = dir / "mounted";
        const FuseImage image(folder, c.make, c.mount, c.block);
        if (!image.mounted()) {
            std::cerr << "not tried (the image did not mount here): " << c.what << "\n";
            continue;
        }
        ++tried;
        const std::string quotes = read("quotes.txt");
        write_bytes(folder + "/quotes.txt", quotes);
        for (const auto& ext : documents) {
            write_bytes(folder + "/sig" + ext, basic[ext]);
        }
        Launch launch;
        launch.folder = folder;
        // New results, then the same replaced, then the basic signature as its own result.
        for (int round = 0; round < 2; ++round) {
            const Outcome outcome = run_tool({"quotes.txt", "sig", "out"}, launch);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            for (const auto& ext : documents) {
                EXPECT_EQ(read_bytes(folder + "/out" + ext), fresh[ext]) << ext;
            }
        }
        const Outcome own = run_tool({"quotes.txt", "sig", "sig"}, launch);
        ASSERT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(read_bytes(folder + "/sig.TXT"), fresh[".TXT"]);
        // Each spelling of the quotes file's name is the quotes file.
        for (const Names& args :
             {Names{"quotes.txt", "sig", "QUOTES"}, Names{"quotes.txt", "sig", "Quotes"},
              Names{"QUOTES.TXT", "sig", "quotes"}}) {
            SCOPED_TRACE(args[0] + " " + args[2]);
            const Outcome outcome = run_tool(args, launch);
            expect_failure(outcome, "EFCreateError", "Cannot create file " + args[2] + ".TXT");
            EXPECT_EQ(read_bytes(folder + "/quotes.txt"), quotes);
        }
        // A copy of it is another file.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // FAT counts 2 s
        write_bytes(folder + "/copy.TXT", quotes);
        const Outcome copy = run_tool({"quotes.txt", "sig", "copy"}, launch);
        EXPECT_EQ(copy.status, 0) << copy.err;
        for (const auto& name : std::filesystem::directory_iterator(folder)) {
            EXPECT_FALSE(is_ours(name.path().filename().string())) << name.path();
        }
    }
    if (tried == 0) {
        GTEST_SKIP() << "neither fusefat nor exfat-fuse (with mkfs.vfat, mkfs.exfat) is installed "
                        "and mounts here";
    }
}

}  // namespace
}  // namespace freshsig::test
