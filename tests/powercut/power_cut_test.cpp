// The built program on a file system that loses what was not flushed (cut_fs, a FUSE file
// system of the tests' own): the power is cut after every request of a run that changes
// something, and at random moments, under three policies (nothing unflushed survives,
// everything does, or a torn mixture of pages and name changes). After each cut the state is
// checked, then a normal run, then that run's state, then a cut after it, which must change
// nothing: every result whole (its old content, or the new one: the signature with a quote),
// every name of a file alike, the basic document never mixed, nothing left over. Where a cut
// left a result mixed, the run that puts it right is cut after each of its changes too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_tool.h"
#include "tests/temp_dir.h"

namespace freshsig::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> documents = {".TXT", ".RTF", ".HTM"};
const std::vector<std::string> quotes = {"Less is more.", "Tom & Jerry {say} <now>",
                                         "A longer quote, so that results differ in size too."};
const std::string marker = "<!-- QUOTE HERE -->";
#ifdef FRESHSIG_SANITIZED
// Every run costs several times as much there: fewer recovery sweeps and random moments (the
// release and clang builds run them all).
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// cut_fs, mounted on a folder while it lives; commands are answered line by line.
class CutFs {
  public:
    explicit CutFs(const std::string& mountpoint) {
        int to[2];
        int from[2];
        const bool piped = ::pipe2(to, O_CLOEXEC) == 0;
        const bool both = piped && ::pipe2(from, O_CLOEXEC) == 0;
        if (!both) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::dup2(to[0], STDIN_FILENO);
            ::dup2(from[1], STDOUT_FILENO);
            ::execl(CUT_FS_EXECUTABLE, "cut_fs", mountpoint.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        // A file system that died is a failed write, not the end of the tests.
        ::signal(SIGPIPE, SIG_IGN);
        to_ = to[1];
        from_ = from[0];
        ready_ = read_line() == "ready";
    }
    CutFs(const CutFs&) = delete;
    CutFs& operator=(const CutFs&) = delete;
    // Its input closed, it unmounts and ends.
    ~CutFs() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        for (;;) {
            const pid_t ended = ::waitpid(pid_, &status, 0);
            if (ended >= 0 || errno != EINTR) {
                break;
            }
        }
    }

    bool ready() const { return ready_; }

    std::string say(const std::string& command) {
        const std::string line = command + "\n";
        const ssize_t written = ::write(to_, line.data(), line.size());
        if (written != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("cut_fs is gone");
        }
        const std::string answer = read_line();
        if (answer.empty() || answer.starts_with("error")) {
            throw std::runtime_error("cut_fs: " + command + ": " + answer);
        }
        return answer;
    }

  private:
    std::string read_line() {
        std::string line;
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(from_, &c, 1);
            if (got != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool ready_ = false;
};

struct Entry {
    std::string content;
    ino_t ino = 0;
    mode_t mode = 0;
    bool operator==(const Entry&) const = default;
};
// A folder's files by name.
using Snapshot = std::map<std::string, Entry>;

// A file's bytes, read in large pieces (a stream iterator is slow under the sanitizers).
std::string contents_of(const fs::path& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + name.string());
    }
    std::string content;
    char buffer[1 << 16];
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, sizeof buffer);
        content.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    } while (got > 0);
    ::close(fd);
    if (got < 0) {
        throw std::runtime_error("cannot read " + name.string());
    }
    return content;
}

Snapshot look_at(const fs::path& folder) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        const int looked = ::lstat(entry.path().c_str(), &info);
        if (looked != 0) {
            throw std::runtime_error("cannot look at " + entry.path().string());
        }
        const std::string content = S_ISREG(info.st_mode) ? contents_of(entry.path()) : "";
        files[entry.path().lexically_relative(folder).string()] = {content, info.st_ino,
                                                                   info.st_mode & 07777};
    }
    return files;
}

// The last part of a name in the folder.
std::string leaf_of(const std::string& name) {
    return fs::path(name).filename().string();
}

// A temporary's or a copy's name without its random part.
std::string kind_of(const std::string& name) {
    const std::string prefix = ".freshsig-";
    const std::string leaf = leaf_of(name);
    const std::string folder = name.substr(0, name.size() - leaf.size());
    return leaf.starts_with(prefix) && leaf.size() > prefix.size() + 10
               ? folder + prefix + "…" + leaf.substr(prefix.size() + 10)
               : name;
}

struct Case {
    const char* name;
    bool result_is_basic;  // freshsig quotes.txt sig sig
    bool linked;           // the result has another name: written in place
    bool large;            // documents of many pages and write requests
    bool in_a_folder;      // the result (and a basic document that is the result) in res/
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// What is in the folder before a run, and every whole content a run can leave there.
class Signature {
  public:
    explicit Signature(const Case& c) : case_(c) {
        const std::string padding = c.large ? padding_lines(300 * 1024) : "";
        basic_ = {
            {".TXT", "Jo Bloggs\r\n" + padding + marker + "\r\n"},
            {".RTF", "{\\rtf1\\ansi Jo Bloggs\\par\r\n" + padding + marker + "\r\n\\par}\r\n"},
            {".HTM", "<html><body><p>Jo Bloggs</p>\r\n<!--\r\n" + padding + "-->\r\n<p>\r\n" +
                         marker + "\r\n</p></body></html>\r\n"}};
        for (const auto& ext : documents) {
            old_[ext] =
                c.result_is_basic ? basic_[ext] : "the old result " + ext + "\r\n" + padding;
        }
        const std::string folder = c.in_a_folder ? "res/" : "";
        basic_name_ = c.result_is_basic ? folder + "sig" : "sig";
        result_ = c.result_is_basic ? basic_name_ : folder + "out";
        link_ = folder + "link";
        names_ = {"quotes.txt"};
        if (c.in_a_folder) {
            names_.insert("res");
        }
        for (const auto& ext : documents) {
            names_.insert(basic_name_ + ext);
            names_.insert(result_ + ext);
            if (c.linked) {
                names_.insert(link_ + ext);
            }
        }
        // Every whole content: the old one, then what runs make of it, made by the program
        // itself in an ordinary folder one quote at a time. A separate result is the basic
        // document with one quote whatever the runs before; the basic document as the result
        // takes one more quote each run, up to three runs here.
        std::vector<std::map<std::string, std::string>> from = {basic_};
        for (const auto& ext : documents) {
            whole_[ext][old_[ext]] = {0, -1};
        }
        for (int depth = 1; depth <= (c.result_is_basic ? max_runs : 1); ++depth) {
            std::vector<std::map<std::string, std::string>> made_now;
            for (const auto& start : from) {
                for (int q = 0; q < static_cast<int>(quotes.size()); ++q) {
                    made_now.push_back(made(start, quotes[q]));
                    for (const auto& ext : documents) {
                        whole_[ext][made_now.back().at(ext)] = {depth, q};
                    }
                }
            }
            from = std::move(made_now);
        }
    }

    static constexpr int max_runs = 3;

    const std::set<std::string>& names() const { return names_; }
    const std::string& result() const { return result_; }
    const std::string& basic_name() const { return basic_name_; }
    const std::string& link() const { return link_; }
    const std::map<std::string, std::string>& basic() const { return basic_; }
    // The runs a whole content took from the old one (0: it is the old one) and the quote it
    // ends with, or nothing for content that is not whole.
    std::optional<std::pair<int, int>> whole(const std::string& ext,
                                             const std::string& content) const {
        const auto& all = whole_.at(ext);
        const auto it = all.find(content);
        if (it == all.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    // The most runs a result can hold after runs runs.
    int most_runs(int runs) const { return case_.result_is_basic ? runs : std::min(runs, 1); }
    // Whether bytes hold a whole content of at most runs runs.
    bool holds_whole(const std::string& ext, const std::string& bytes, int runs) const {
        for (const auto& [content, made] : whole_.at(ext)) {
            if (made.first <= most_runs(runs) && bytes.find(content) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void lay_out(const fs::path& folder) const {
        fs::create_directory(folder);
        std::string lines;
        for (const auto& quote : quotes) {
            lines += quote + "\n";
        }
        write_bytes(folder / "quotes.txt", lines);
        if (case_.in_a_folder) {
            fs::create_directory(folder / "res");
        }
        for (const auto& ext : documents) {
            write_bytes(folder / (basic_name_ + ext), basic_.at(ext));
            if (!case_.result_is_basic) {
                write_bytes(folder / (result_ + ext), old_.at(ext));
            }
            // Not the mode a new file gets, so that a result made anew shows.
            fs::permissions(folder / (result_ + ext), result_mode);
            if (case_.linked) {
                fs::create_hard_link(folder / (result_ + ext), folder / (link_ + ext));
            }
        }
    }

    static constexpr fs::perms result_mode =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

  private:
    static std::string padding_lines(std::size_t size) {
        std::string lines;
        for (int i = 0; lines.size() < size; ++i) {
            lines += "line " + std::to_string(i) + " of the padding, to span many pages\r\n";
        }
        return lines;
    }

    static std::map<std::string, std::string> made(const std::map<std::string, std::string>& from,
                                                   const std::string& quote) {
        TempDir dir;
        write_bytes(dir / "quotes.txt", quote + "\n");
        for (const auto& [ext, content] : from) {
            write_bytes(dir / ("sig" + ext), content);
        }
        Launch launch;
        launch.folder = dir.path().string();
        if (run_tool({"quotes.txt", "sig", "out"}, launch).status != 0) {
            throw std::runtime_error("the program failed in an ordinary folder");
        }
        std::map<std::string, std::string> results;
        for (const auto& ext : documents) {
            results[ext] = read_bytes(dir / ("out" + ext));
        }
        return results;
    }

    Case case_;
    std::map<std::string, std::string> basic_;
    std::map<std::string, std::string> old_;
    std::string result_;
    std::string basic_name_;
    std::string link_;
    std::set<std::string> names_;
    std::map<std::string, std::map<std::string, std::pair<int, int>>> whole_;
};

// When the power fails during a run.
struct Cut {
    std::string policy;  // drop, keep or torn SEED
    std::optional<std::uint64_t> after_change;
    std::optional<std::chrono::microseconds> at;
};

class PowerCutTest : public ::testing::TestWithParam<Case> {
  public:
    void SetUp() override {
        if (::access("/dev/fuse", F_OK) != 0) {
            GTEST_SKIP() << "no /dev/fuse: the power-cut test needs FUSE";
        }
        // libfuse opens the device itself before it asks fusermount3 to mount.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "/dev/fuse is not open to this user (mode 0666 on Debian): the "
                            "power-cut test needs FUSE";
        }
        mountpoint_ = std::make_unique<TempDir>();
        fs_ = std::make_unique<CutFs>(mountpoint_->path().string());
        ASSERT_TRUE(fs_->ready()) << "cut_fs did not mount";
        signature_ = std::make_unique<Signature>(GetParam());
    }
    void TearDown() override {
        fs_.reset();
        mountpoint_.reset();
    }

  protected:
    // Runs cut as told, one after another, the state checked after each; then a normal run,
    // checked; then a cut after it, which must change nothing. False when the last of the cut
    // runs ended before its cut came.
    bool round(const std::vector<Cut>& cuts) {
        const fs::path folder = mountpoint_->path() / ("round" + std::to_string(++rounds_));
        signature_->lay_out(folder);
        fs_->say("sync");
        Launch launch;
        launch.folder = folder.string();
        const std::vector<std::string> args = {"quotes.txt", signature_->basic_name(),
                                               signature_->result()};
        int runs = 0;
        bool was_cut = false;
        bool mixed = false;
        cut_label_.clear();
        for (const Cut& cut : cuts) {
            ++runs;
            policy_ = cut.policy.substr(0, cut.policy.find(' '));
            cut_label_ += (cut_label_.empty() ? "" : ", then ") + cut.policy;
            cut_label_ += cut.after_change ? " after change " + std::to_string(*cut.after_change)
                          : cut.at         ? " at " + std::to_string(cut.at->count()) + " µs"
                                           : " after the run";
            fs_->say("policy " + cut.policy);
            if (cut.after_change) {
                fs_->say("arm changes " + std::to_string(*cut.after_change));
            }
            std::thread timer;
            if (cut.at) {
                timer = std::thread([this, &cut] {
                    std::this_thread::sleep_for(*cut.at);
                    fs_->say("cut");
                });
            }
            const auto start = std::chrono::steady_clock::now();
            const Outcome cut_run = run_tool(args, launch);
            run_took_ = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            if (timer.joinable()) {
                timer.join();
            }
            was_cut = fs_->say("status").starts_with("off");
            if (!was_cut) {
                // The power fails right after it ended: having exited 0, it changes nothing.
                if (cut_run.status != 0) {
                    note("a run that was not cut failed: " + report_of(cut_run.err));
                }
                const Snapshot before = look_at(folder);
                fs_->say("cut");
                fs_->say("on");
                expect_unchanged(before, look_at(folder), "a cut after a run that exited 0");
            }
            fs_->say("on");
            const Snapshot after_cut = look_at(folder);
            left_mixed_ = check(after_cut, cut_run.status == 0 ? Stage::exited : Stage::cut, runs);
            mixed = mixed || left_mixed_;
        }
        const Outcome next = run_tool(args, launch);
        if (next.status != 0) {
            note("the run after the cut failed: " + report_of(next.err));
        }
        const Snapshot after_run = look_at(folder);
        if (check(after_run, Stage::next_run, runs + 1) && mixed && GetParam().result_is_basic) {
            note("the run after the cut made a mixed basic document permanent");
        }
        fs_->say("policy drop");
        fs_->say("cut");
        fs_->say("on");
        expect_unchanged(after_run, look_at(folder), "a cut after the next run (exit 0)");
        fs::remove_all(folder);
        fs_->say("sync");
        return was_cut;
    }

    // A run cut after each of its changes in turn, until one ends before its cut; after the
    // cuts given first, when there are any (the recovery from them cut in turn).
    void sweep(const std::string& policy, std::uint64_t step = 1,
               const std::vector<Cut>& first = {}) {
        for (std::uint64_t n = 1; n < 5000; n += step) {
            const std::string seeded = policy == "torn" ? "torn " + std::to_string(n) : policy;
            std::vector<Cut> cuts = first;
            cuts.push_back({seeded, n, std::nullopt});
            if (!round(cuts)) {
                changes_ = first.empty() ? n - 1 : changes_;
                return;
            }
            ++cut_rounds_;
            if (first.empty() && left_mixed_) {
                mixed_points_.push_back(cuts.back());
            }
        }
        note("the sweep did not end");
    }

    // The same, in the run after a cut that left a result mixed (its old content beside it):
    // a few such cuts, spread over the run.
    void sweep_recovery(std::size_t points) {
        if (mixed_points_.empty()) {
            return;
        }
        for (std::size_t i = 0; i < points; ++i) {
            const Cut& first = mixed_points_[i * (mixed_points_.size() - 1) /
                                             std::max<std::size_t>(points - 1, 1)];
            for (const char* policy : {"drop", "torn"}) {
                sweep(policy, 1, {first});
            }
        }
    }

    // Cuts at random moments of a run, seeded so that a failure can be repeated.
    void at_random_moments(int count, std::uint64_t seed) {
        round({{"drop", std::nullopt, std::nullopt}});  // how long a run takes
        const std::chrono::microseconds took = run_took_;
        std::mt19937_64 random(seed);
        for (int i = 0; i < count; ++i) {
            const auto at = std::chrono::microseconds(random() % (took.count() + 1));
            const std::string policy =
                i % 2 ? "drop" : "torn " + std::to_string(random() % 1000000);
            cut_rounds_ += round({{policy, std::nullopt, at}}) ? 1 : 0;
        }
    }

    void report() {
        std::cout << GetParam().name << ": " << changes_ << " changes in a run, " << rounds_
                  << " rounds, " << cut_rounds_ << " cut mid-run, " << mixed_
                  << " results mixed after a cut with the old "
                  << "content whole beside them, " << temporaries_
                  << " temporaries left by cuts that kept unflushed names\n";
        for (const auto& [finding, count] : findings_) {
            std::cout << "  " << count << " x " << finding << " (first: " << first_[finding]
                      << ")\n";
        }
        EXPECT_TRUE(findings_.empty()) << findings_.size() << " kinds of fault, listed above";
    }

  private:
    // When a folder is looked at: after a cut during a run, after a run that exited 0 (cut
    // then or not), after the normal run that follows.
    enum class Stage { cut, exited, next_run };

    void note(const std::string& finding) {
        const std::string kind = policy_ + ": " + finding;
        if (++findings_[kind] == 1) {
            first_[kind] = cut_label_;
        }
    }

    // The failure report's class and message, without the address.
    static std::string report_of(const std::string& err) {
        const std::string head = "Exception ";
        const std::size_t line = err.find('\n');
        if (!err.starts_with(head) || line == std::string::npos) {
            return err;
        }
        const std::size_t name = head.size();
        return err.substr(name, err.find(' ', name) - name) + " \"" +
               err.substr(line + 1, err.find('\n', line + 1) - line - 1) + "\"";
    }

    void expect_unchanged(const Snapshot& before, const Snapshot& after, const std::string& what) {
        std::set<std::string> names;
        for (const auto& [name, entry] : before) {
            names.insert(name);
        }
        for (const auto& [name, entry] : after) {
            names.insert(name);
        }
        for (const auto& name : names) {
            const auto was = before.find(name);
            const auto is = after.find(name);
            if (was == before.end()) {
                note(what + " brought back " + kind_of(name));
            } else if (is == after.end()) {
                note(what + " lost " + kind_of(name));
            } else if (was->second.content != is->second.content) {
                note(what + " changed " + kind_of(name));
            }
        }
    }

    // Checks a folder after runs runs; returns whether a result (the basic document, when it
    // is the result) holds no whole content.
    bool check(const Snapshot& files, Stage stage, int runs) {
        const std::string when = stage == Stage::cut      ? "after a cut: "
                                 : stage == Stage::exited ? "after a run that exited 0: "
                                                          : "after the next run: ";
        const Signature& sig = *signature_;
        for (const auto& name : sig.names()) {
            if (!files.contains(name)) {
                note(when + name + " lost");
            }
        }
        for (const auto& [name, entry] : files) {
            if (sig.names().contains(name)) {
                continue;
            }
            if (stage == Stage::cut && leaf_of(name).starts_with(".")) {
                continue;  // a journal or a temporary: the results are checked below
            }
            if (stage == Stage::next_run && policy_ != "drop" && is_temporary(leaf_of(name))) {
                // A cut that kept names not yet flushed leaves one as a kill does: a rename's
                // temporary, never in place of a result. No run looks for them.
                ++temporaries_;
                continue;
            }
            note(when + "left over: " + kind_of(name));
        }
        bool mixed = false;
        std::set<int> last_quotes;
        for (const auto& ext : documents) {
            const std::string basic = sig.basic_name() + ext;
            const std::string result = sig.result() + ext;
            if (!files.contains(result) || !files.contains(basic)) {
                continue;
            }
            if (sig.result() != sig.basic_name() &&
                files.at(basic).content != sig.basic().at(ext)) {
                note(when + "the basic document " + basic + " changed");
            }
            const std::string& content = files.at(result).content;
            const auto made = sig.whole(ext, content);
            // After a cut: as the cut run found it, or as it made it; after a run that
            // exited 0: as it made it.
            const int least = stage == Stage::cut ? 0 : 1;
            if (made && made->first >= least && made->first <= sig.most_runs(runs)) {
                last_quotes.insert(made->second);
            } else if (made) {
                note(when + result + " holds an older content");
            } else if (stage == Stage::cut && old_content_kept(files, ext, runs - 1)) {
                ++mixed_;
                mixed = true;
            } else {
                note(when + result + " is neither whole old nor whole new content");
                mixed = true;
            }
            if (files.at(result).mode != static_cast<mode_t>(Signature::result_mode)) {
                note(when + result + " lost its mode");
            }
            if (files.contains(sig.link() + ext)) {
                const Entry& link = files.at(sig.link() + ext);
                if (link.ino != files.at(result).ino || link.content != content) {
                    note(when + sig.link() + ext + " and " + result + " differ");
                }
            }
        }
        if (stage != Stage::cut && last_quotes.size() > 1) {
            note(when + "the three results hold different quotes");
        }
        return mixed;
    }

    // A result's temporary, .freshsig-XXXXXXXXXX.tmp.
    static bool is_temporary(const std::string& name) {
        return name.size() == 24 && name.starts_with(".freshsig-") && name.ends_with(".tmp");
    }

    // Whether a hidden file beside the result holds a whole content of at most runs runs: the
    // one the cut run found.
    bool old_content_kept(const Snapshot& files, const std::string& ext, int runs) const {
        for (const auto& [name, entry] : files) {
            if (leaf_of(name).starts_with(".") &&
                signature_->holds_whole(ext, entry.content, runs)) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<TempDir> mountpoint_;
    std::unique_ptr<CutFs> fs_;
    std::unique_ptr<Signature> signature_;
    std::string policy_;
    std::chrono::microseconds run_took_{};
    std::uint64_t changes_ = 0;
    bool left_mixed_ = false;
    std::vector<Cut> mixed_points_;  // first cuts that left a result mixed
    int rounds_ = 0;
    int cut_rounds_ = 0;
    int mixed_ = 0;
    int temporaries_ = 0;
    std::map<std::string, int> findings_;
    std::map<std::string, std::string> first_;  // the first cut that showed each
    std::string cut_label_;
};

// The file system itself: what a cut keeps of what was, and was not, flushed.
class CutFsTest : public ::testing::Test {
  public:
    void SetUp() override {
        if (::access("/dev/fuse", F_OK) != 0) {
            GTEST_SKIP() << "no /dev/fuse: the power-cut test needs FUSE";
        }
        // libfuse opens the device itself before it asks fusermount3 to mount.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "/dev/fuse is not open to this user (mode 0666 on Debian): the "
                            "power-cut test needs FUSE";
        }
        mountpoint_ = std::make_unique<TempDir>();
        fs_ = std::make_unique<CutFs>(mountpoint_->path().string());
        ASSERT_TRUE(fs_->ready()) << "cut_fs did not mount";
    }
    void TearDown() override {
        fs_.reset();
        mountpoint_.reset();
    }

  protected:
    // A fresh folder holding a = "old", all flushed.
    fs::path fresh_folder() {
        const fs::path folder = mountpoint_->path() / ("f" + std::to_string(++folders_));
        fs::create_directory(folder);
        write_bytes(folder / "a", "old");
        fs_->say("sync");
        return folder;
    }

    static void flush(const fs::path& name) {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::fsync(fd), 0) << name;
        ::close(fd);
    }

    static void overwrite(const fs::path& name, const std::string& bytes, int flags = 0) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | flags);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // The folder's names and contents after a cut under policy.
    std::map<std::string, std::string> after_cut(const fs::path& folder,
                                                 const std::string& policy) {
        fs_->say("policy " + policy);
        fs_->say("cut");
        fs_->say("on");
        std::map<std::string, std::string> files;
        for (const auto& [name, entry] : look_at(folder)) {
            files[name] = entry.content;
        }
        return files;
    }

    std::unique_ptr<TempDir> mountpoint_;
    std::unique_ptr<CutFs> fs_;
    int folders_ = 0;
};

TEST_F(CutFsTest, ACutKeepsWhatWasFlushedAndNameChangesOnlyWithTheirFolder) {
    using Files = std::map<std::string, std::string>;
    struct Row {
        const char* what;
        void (*change)(const fs::path& folder);
        Files dropped;  // after a cut that keeps nothing unflushed
        Files kept;     // after one that keeps everything
    };
    const Row rows[] = {
        {"an overwrite",
         [](const fs::path& f) { overwrite(f / "a", "new"); },
         {{"a", "old"}},
         {{"a", "new"}}},
        {"a flushed overwrite",
         [](const fs::path& f) {
             overwrite(f / "a", "new");
             flush(f / "a");
         },
         {{"a", "new"}},
         {{"a", "new"}}},
        {"a new file flushed, its folder not",
         [](const fs::path& f) {
             write_bytes(f / "b", "b");
             flush(f / "b");
         },
         {{"a", "old"}},
         {{"a", "old"}, {"b", "b"}}},
        {"a new file whose folder was flushed, its content not",
         [](const fs::path& f) {
             write_bytes(f / "b", "b");
             flush(f);
         },
         {{"a", "old"}, {"b", ""}},
         {{"a", "old"}, {"b", "b"}}},
        {"a rename over a, its folder not flushed",
         [](const fs::path& f) {
             write_bytes(f / "b", "new");
             flush(f / "b");
             flush(f);
             fs::rename(f / "b", f / "a");
         },
         {{"a", "old"}, {"b", "new"}},
         {{"a", "new"}}},
        {"a rename with its folder flushed",
         [](const fs::path& f) {
             write_bytes(f / "b", "new");
             flush(f / "b");
             fs::rename(f / "b", f / "a");
             flush(f);
         },
         {{"a", "new"}},
         {{"a", "new"}}},
        {"an overwrite through an O_DSYNC handle",
         [](const fs::path& f) { overwrite(f / "a", "new", O_DSYNC); },
         {{"a", "new"}},
         {{"a", "new"}}},
        {"an unlink", [](const fs::path& f) { fs::remove(f / "a"); }, {{"a", "old"}}, {}},
        {"a hard link",
         [](const fs::path& f) { fs::create_hard_link(f / "a", f / "c"); },
         {{"a", "old"}},
         {{"a", "old"}, {"c", "old"}}},
        {"a new folder flushed, with a file in it",
         [](const fs::path& f) {
             fs::create_directory(f / "d");
             write_bytes(f / "d" / "e", "e");
             flush(f / "d" / "e");
             flush(f / "d");
         },
         {{"a", "old"}},
         {{"a", "old"}, {"d", ""}, {"d/e", "e"}}},
    };
    for (const auto& row : rows) {
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (keep ? ", all kept" : ", unflushed dropped"));
            const fs::path folder = fresh_folder();
            row.change(folder);
            EXPECT_EQ(after_cut(folder, keep ? "keep" : "drop"), keep ? row.kept : row.dropped);
        }
    }
}

TEST_F(CutFsTest, ATornCutKeepsWholePagesOfEitherContent) {
    const std::string old(16 * 4096, 'o');
    const std::string now(16 * 4096, 'n');
    std::set<std::string> seen;
    for (int seed = 1; seed <= 20; ++seed) {
        const fs::path folder = fresh_folder();
        write_bytes(folder / "a", old);
        fs_->say("sync");
        overwrite(folder / "a", now);
        const std::string after = after_cut(folder, "torn " + std::to_string(seed)).at("a");
        ASSERT_EQ(after.size(), old.size());
        std::string pages;
        for (std::size_t at = 0; at < after.size(); at += 4096) {
            const std::string page = after.substr(at, 4096);
            ASSERT_TRUE(page == old.substr(0, 4096) || page == now.substr(0, 4096)) << at;
            pages += page[0];
        }
        seen.insert(pages);
    }
    EXPECT_GT(seen.size(), 10u) << "the seeds tear the file in different ways";
}

TEST_F(CutFsTest, ACutArmedForTheNthRequestComesRightAfterIt) {
    const fs::path folder = fresh_folder();
    struct stat info {};
    fs_->say("arm requests 3");
    int answered = 0;
    int error = 0;
    for (; answered < 10 && error == 0; ++answered) {
        error = ::stat((folder / "a").c_str(), &info) == 0 ? 0 : errno;
    }
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(fs_->say("status"), "off 3 0");
    EXPECT_NE(::stat((folder / "a").c_str(), &info), 0) << "off until switched on";
    fs_->say("on");
    EXPECT_EQ(::stat((folder / "a").c_str(), &info), 0);

    fs_->say("arm changes 2");
    overwrite(folder / "a", "new");  // a write, and an fsync
    flush(folder / "a");
    EXPECT_TRUE(fs_->say("status").starts_with("off"));
    fs_->say("on");
    EXPECT_EQ(read_bytes(folder / "a"), "new");
}

TEST_P(PowerCutTest, EveryResultIsWholeAfterACutAndTheNextRunLeavesNothing) {
    if (GetParam().large) {
        sweep("drop", 2);
        sweep("torn", 3);
    } else {
        for (const char* policy : {"drop", "keep", "torn"}) {
            sweep(policy);
        }
        sweep_recovery(sanitized ? 1 : 3);
    }
    at_random_moments(GetParam().large || sanitized ? 10 : 30,
                      std::hash<std::string>()(GetParam().name));
    report();
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, PowerCutTest,
    ::testing::Values(Case{"Replaced", false, false, false, false},
                      Case{"HardLinked", false, true, false, false},
                      Case{"BasicRewritten", true, false, false, false},
                      Case{"BasicRewrittenHardLinked", true, true, false, false},
                      Case{"HardLinkedInAFolder", false, true, false, true},
                      Case{"BasicRewrittenHardLinkedInAFolder", true, true, false, true},
                      Case{"LargeReplaced", false, false, true, false},
                      Case{"LargeHardLinked", false, true, true, false},
                      Case{"LargeBasicRewritten", true, false, true, false},
                      Case{"LargeBasicRewrittenHardLinked", true, true, true, false}),
    case_name);

}  // namespace
}  // namespace freshsig::test
