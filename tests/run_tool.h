// Starts the built program as a user would, in a folder of the test's, and collects what it
// did. The command is the built executable (behind qemu-user in a cross build), or the words of
// FRESHSIG_COMMAND when that is set (for example an emulator followed by the program).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace freshsig::test {

enum class Output { captured, closed, full, no_reader };

struct Launch {
    std::string folder = ".";
    Output output = Output::captured;
    std::optional<long> file_size_limit;   // bytes
    std::optional<long> memory_limit;      // bytes of address space
    std::string program;                   // another build of the tool in place of the usual one
    bool program_is_script = false;        // program runs here as it is, not by the emulator
    std::vector<std::string> environment;  // NAME=value, added to the tool's
    std::optional<std::chrono::microseconds> kill_after;  // then SIGKILL, as a crash would
    // This signal, sent as soon as a file whose name starts with signal_on_file appears in the
    // folder (a temporary, say); once the program has ended without one, nothing is sent.
    int signal = 0;
    std::string signal_on_file;
    // Or that signal, sent this long after the start (a run waiting for something, say); one
    // that does not end the program is followed by SIGKILL a few seconds later.
    std::optional<std::chrono::microseconds> signal_after;
};

struct Outcome {
    int status = -1;    // the exit status, or -1 when a signal ended the process
    int signal = 0;     // the signal that ended it
    long peak_kib = 0;  // the most memory it held
    std::string out;
    std::string err;
};

std::vector<std::string> tool_command();
// Whether the tool is the Windows build (FRESHSIG_TOOL_SYSTEM=windows, run under Wine): its
// failure report is a message box, not seen here, and POSIX limits and owners mean nothing to it.
bool tool_is_windows();
// Whether the tool is a cross build run under qemu-user, which cannot give it a few things a
// real machine of its kind would: its highest real-time signal, an address-space limit.
bool tool_is_emulated();
// The name the program reports itself by: the last component of the command's last word.
std::string tool_name();
Outcome run_tool(const std::vector<std::string>& args, const Launch& launch = {});

// A copy of program, under its own name, in a folder of the tests' that every user may enter:
// an ordinary user may not reach the build, when the checkout lies in a private folder.
std::string runnable_by_anyone(const std::string& program);

// Another program started the way the tool is (the same emulator in front of it), running
// beside the tests until its standard input closes, which the destructor does.
class Companion {
  public:
    Companion(const std::string& program, const std::vector<std::string>& args,
              const std::string& folder);
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;
    ~Companion();

    // The next line it writes, without the line end; empty once it has ended.
    std::string read_line();

  private:
    int pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

}  // namespace freshsig::test
