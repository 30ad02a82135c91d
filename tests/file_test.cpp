// Reading and saving real files: each operation next to its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"
#include "quote/draw.h"
#include "tests/expect_error.h"
#include "tests/temp_dir.h"
#include "textfile/document.h"

namespace freshsig::textfile {
namespace {

using test::expect_error;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

mode_t mode_of(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::lstat(name.c_str(), &info), 0) << name;
    return info.st_mode;
}

class FileTest : public ::testing::Test {
  protected:
    // Every test ends with no temporary file left behind.
    void TearDown() override {
        for (const auto& name : dir.names()) {
            EXPECT_FALSE(name.starts_with(".freshsig")) << name;
        }
    }

    Document lines_ab = Document::from_text("a\nb\n");
    TempDir dir;
};

TEST_F(FileTest, LoadsTheWholeFile) {
    write_bytes(dir / "in", "one\r\ntwo\nthree");
    EXPECT_EQ(load_from_file(dir / "in").text(), "one\r\ntwo\nthree");
}

TEST_F(FileTest, LoadsFromAPipe) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "x\ny\n", 4), 4);
    ::close(ends[1]);
    const Document document = load_from_file("/dev/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    EXPECT_EQ(document.text(), "x\ny\n");
}

TEST_F(FileTest, LoadFailures) {
    std::filesystem::create_directory(dir / "folder");
    expect_error<EFOpenError>([&] { load_from_file(dir / "missing"); },
                              "Cannot open file " + dir / "missing", ENOENT);
    expect_error<EFOpenError>([&] { load_from_file(dir / "folder"); },
                              "Cannot open file " + dir / "folder");
    expect_error<EFOpenError>([] { load_from_file(""); }, "Cannot open file ");
    // Reading this process's memory from its start fails with an I/O error.
    expect_error<EReadError>([] { load_from_file("/proc/self/mem"); }, "Stream read error", EIO);
}

TEST_F(FileTest, LoadRefusedWithoutReadPermission) {
    const test::Unprivileged user(dir);
    write_bytes(dir / "secret", "x\n");
    ::chmod((dir / "secret").c_str(), 0200);
    expect_error<EFOpenError>([&] { load_from_file(dir / "secret"); },
                              "Cannot open file " + dir / "secret");
}

TEST_F(FileTest, SavesNewAndReplacesOldFiles) {
    save_to_file(lines_ab, dir / "out", {});
    EXPECT_EQ(read_bytes(dir / "out"), "a\r\nb\r\n");
    save_to_file(Document(), dir / "out", {});
    EXPECT_EQ(read_bytes(dir / "out"), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out"});
}

TEST_F(FileTest, NewFileFollowsTheUmaskAndReplacedFileKeepsItsMode) {
    const mode_t old_mask = ::umask(027);
    save_to_file(lines_ab, dir / "new", {});
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir / "new") & 07777, 0640u);

    write_bytes(dir / "private", "old\n");
    ::chmod((dir / "private").c_str(), 0600);
    save_to_file(lines_ab, dir / "private", {});
    EXPECT_EQ(mode_of(dir / "private") & 07777, 0600u);
}

TEST_F(FileTest, SaveFailures) {
    std::filesystem::create_directory(dir / "folder");
    expect_error<EFCreateError>([&] { save_to_file(lines_ab, dir / "nowhere/out", {}); },
                                "Cannot create file " + dir / "nowhere/out", ENOENT);
    // The system's code is kept, so that a full disk is told from an I/O error.
    expect_error<EWriteError>([&] { save_to_file(lines_ab, "/dev/full", {}); },
                              "Stream write error", ENOSPC);
    expect_error<EFCreateError>([&] { save_to_file(lines_ab, dir / "folder", {}); },
                                "Cannot create file " + dir / "folder");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST_F(FileTest, SymbolicLinkStaysAndItsTargetGetsTheResult) {
    std::filesystem::create_directory(dir / "real");
    write_bytes(dir / "real/sig", "old\n");
    std::filesystem::create_symlink("real/sig", dir / "link");
    std::filesystem::create_symlink("link", dir / "link2");
    save_to_file(lines_ab, dir / "link2", {});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link2"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(read_bytes(dir / "real/sig"), "a\r\nb\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"link", "link2", "real"}));

    // A link to a file that is not there yet creates it.
    std::filesystem::create_symlink("real/new", dir / "dangling");
    save_to_file(lines_ab, dir / "dangling", {});
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_bytes(dir / "real/new"), "a\r\nb\r\n");
}

TEST_F(FileTest, HardLinkedFileIsWrittenInPlace) {
    write_bytes(dir / "sig", "a much longer old content\n");
    std::filesystem::create_hard_link(dir / "sig", dir / "other");
    save_to_file(lines_ab, dir / "sig", {});
    EXPECT_EQ(read_bytes(dir / "sig"), "a\r\nb\r\n");
    EXPECT_EQ(read_bytes(dir / "other"), "a\r\nb\r\n");
}

TEST_F(FileTest, ReadOnlyResultIsRefused) {
    const test::Unprivileged user(dir);
    write_bytes(dir / "sig", "old\n");
    ::chmod((dir / "sig").c_str(), 0444);
    expect_error<EFCreateError>([&] { save_to_file(lines_ab, dir / "sig", {}); },
                                "Cannot create file " + dir / "sig");
    EXPECT_EQ(read_bytes(dir / "sig"), "old\n");
}

TEST_F(FileTest, FolderThatTakesNoNewFiles) {
    const test::Unprivileged user(dir);
    write_bytes(dir / "sig", "old\n");
    ::chmod(dir.path().c_str(), 0500);
    save_to_file(lines_ab, dir / "sig", {});  // the existing result is written in place
    expect_error<EFCreateError>([&] { save_to_file(lines_ab, dir / "new", {}); },
                                "Cannot create file " + dir / "new");
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(read_bytes(dir / "sig"), "a\r\nb\r\n");
}

// A write refused half-way (here by a file-size limit) leaves the old file whole, whether it is
// replaced or written in place.
TEST_F(FileTest, RefusedWriteKeepsTheOldFile) {
    platform::start_process();  // a file-size limit must not kill the test
    const std::string old_content = "old content\r\n";
    write_bytes(dir / "sig", old_content);
    write_bytes(dir / "linked", old_content);
    std::filesystem::create_hard_link(dir / "linked", dir / "linked2");
    Document big;
    big.append(std::string(4096, 'x'));

    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const char* name : {"sig", "linked", "new"}) {
        const bool replaced = std::string(name) != "linked";
        expect_error<EWriteError>([&] { save_to_file(big, dir / name, {}); }, "Stream write error",
                                  replaced ? std::optional<unsigned long>(EFBIG) : std::nullopt);
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(read_bytes(dir / "sig"), old_content);
    EXPECT_EQ(read_bytes(dir / "linked"), old_content);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

}  // namespace
}  // namespace freshsig::textfile

namespace freshsig::quote {
namespace {

std::uint32_t noon() {
    return 43'200'000;
}

// A mapped quotes file is read where it lies; another program may cut it short meanwhile.
TEST(ViewFileTest, AQuotesFileCutShortUnderTheDrawIsAReadError) {
#if defined(FRESHSIG_EMULATED) && defined(__s390x__)
    // Seen with Debian 13's qemu-s390x: the fault of a mapped page past the end never reaches
    // the program's handler, so the guard cannot be tried there.
    GTEST_SKIP() << "qemu-user for s390x does not deliver a mapped file's SIGBUS";
#endif
    test::TempDir dir;
    std::string quotes;
    for (int i = 0; i < 100'000; ++i) {
        quotes += "quote number " + std::to_string(i) + "\r\n";
    }
    test::write_bytes(dir / "quotes.txt", quotes);
    struct sigaction before {};
    ::sigaction(SIGBUS, nullptr, &before);
    platform::FileView view = platform::view_file(dir / "quotes.txt");
    EXPECT_EQ(pick_quote(view, noon), "quote number 37731");
    std::filesystem::resize_file(dir / "quotes.txt", 0);
    test::expect_error<EReadError>([&] { pick_quote(view, noon); }, "Stream read error");
    // The handling of later faults is as it was.
    struct sigaction after {};
    ::sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace freshsig::quote
