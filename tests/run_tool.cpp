#include "tests/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/temp_dir.h"

namespace freshsig::test {
namespace {

void drain(int out_fd, int err_fd, Outcome& outcome) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = (out_fd >= 0) + 1;
    if (out_fd < 0) {
        fds[0].fd = -1;
    }
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// One fork at a time: under qemu-user, which runs the cross-built tests, a child forked by one
// thread while another thread forks can hang before it reaches exec.
pid_t fork_alone() {
    static std::mutex forking;
    const std::lock_guard lock(forking);
    return ::fork();
}

// The words as the null-ended array that exec takes; they must outlive it.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool has_file_starting_with(const std::string& folder, const std::string& prefix) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Polls the folder while the child runs; the child is left to be reaped by the caller.
void signal_when_file_appears(pid_t child, const Launch& launch) {
    for (;;) {
        if (has_file_starting_with(launch.folder, launch.signal_on_file)) {
            ::kill(child, launch.signal);
            return;
        }
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

std::vector<std::string> tool_command() {
    std::vector<std::string> words;
    const auto add_words = [&words](const char* text) {
        std::istringstream in(text);
        for (std::string word; in >> word;) {
            words.push_back(word);
        }
    };
    if (const char* command = std::getenv("FRESHSIG_COMMAND"); command && *command) {
        add_words(command);
    } else {
        // A cross build's program is run by the emulator that runs these tests.
        add_words(FRESHSIG_EMULATOR);
        words.emplace_back(FRESHSIG_EXECUTABLE);
    }
    return words;
}

bool tool_is_windows() {
    const char* system = std::getenv("FRESHSIG_TOOL_SYSTEM");
    return system && std::string_view(system) == "windows";
}

bool tool_is_emulated() {
    const char* command = std::getenv("FRESHSIG_COMMAND");
    return (!command || !*command) && *FRESHSIG_EMULATOR;
}

std::string tool_name() {
    const std::string last = tool_command().back();
    return last.substr(last.find_last_of('/') + 1);
}

Outcome run_tool(const std::vector<std::string>& args, const Launch& launch) {
    std::vector<std::string> words = tool_command();
    if (launch.program_is_script) {
        words = {launch.program};
    } else if (!launch.program.empty()) {
        words.back() = launch.program;
    }
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char*> argv = pointers_to(words);
    // The launch's variables in place of the test's own of the same names (Wine takes the
    // last of two, the C library the first).
    std::vector<std::string> variables = launch.environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view own(*variable);
        const bool replaced = std::any_of(
            launch.environment.begin(), launch.environment.end(), [own](const std::string& given) {
                const std::size_t name = given.find('=');
                return own.substr(0, name + 1) == std::string_view(given).substr(0, name + 1);
            });
        if (!replaced) {
            variables.emplace_back(own);
        }
    }
    const std::vector<char*> envp = pointers_to(variables);

    int out[2] = {-1, -1};
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0 ||
        (launch.output != Output::closed && launch.output != Output::full &&
         ::pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    if (launch.output == Output::no_reader) {
        ::close(out[0]);
        out[0] = -1;
    }

    const pid_t child = fork_alone();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
        // Run by a test acting as another user (Unprivileged): the program gets that user's
        // ids alone, every one of them, and none of root's groups, as a login of the user would.
        const uid_t user = ::geteuid();
        const gid_t group = ::getegid();
        if (user != ::getuid() &&
            (::seteuid(0) != 0 || ::setgroups(1, &group) != 0 ||
             ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)) {
            ::_exit(125);
        }
        if (::chdir(launch.folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(err[1], STDERR_FILENO);
        switch (launch.output) {
            case Output::closed:
                ::close(STDOUT_FILENO);
                break;
            case Output::full: {
                const int full = ::open("/dev/full", O_WRONLY);
                ::dup2(full, STDOUT_FILENO);
                break;
            }
            default:
                ::dup2(out[1], STDOUT_FILENO);
        }
        if (launch.file_size_limit) {
            const rlimit limit{static_cast<rlim_t>(*launch.file_size_limit),
                               static_cast<rlim_t>(*launch.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (launch.memory_limit) {
            const rlimit limit{static_cast<rlim_t>(*launch.memory_limit),
                               static_cast<rlim_t>(*launch.memory_limit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // Earlier entries win, so the launch's own variables come first.
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    if (out[1] >= 0) {
        ::close(out[1]);
    }
    if (launch.kill_after) {
        std::this_thread::sleep_for(*launch.kill_after);
        ::kill(child, SIGKILL);
    }
    if (launch.signal != 0 && launch.signal_after) {
        std::this_thread::sleep_for(*launch.signal_after);
        ::kill(child, launch.signal);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            siginfo_t info{};
            const bool ended = ::waitid(P_PID, static_cast<id_t>(child), &info,
                                        WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               info.si_pid == child;
            if (ended) {
                break;
            }
            if (std::chrono::steady_clock::now() > give_up) {
                ::kill(child, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else if (launch.signal != 0) {
        signal_when_file_appears(child, launch);
    }
    Outcome outcome;
    drain(out[0], err[0], outcome);
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

std::string runnable_by_anyone(const std::string& program) {
    namespace fs = std::filesystem;
    static const TempDir folder;  // one for the whole test process
    const fs::path copy = folder.path() / fs::path(program).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(program, copy);
    }
    const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder.path(), everyone);
    fs::permissions(copy, everyone);
    return copy.string();
}

Companion::Companion(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder) {
    std::vector<std::string> words = tool_command();
    words.back() = program;
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char*> argv = pointers_to(words);
    int to[2];
    int from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork_alone();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(to[0], STDIN_FILENO);
        ::dup2(from[1], STDOUT_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
}

Companion::~Companion() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string Companion::read_line() {
    std::string line;
    char c = 0;
    while (::read(from_, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace freshsig::test
