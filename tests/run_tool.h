// Starts the built program as a user would, in a folder of the test's, and collects what it
// did. The command is the built executable, or the words of FRESHSIG_COMMAND when that is set
// (for example an emulator followed by the program).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace freshsig::test {

enum class Output { captured, closed, full, no_reader };

struct Launch {
    std::string folder = ".";
    Output output = Output::captured;
    std::optional<long> file_size_limit;  // bytes
};

struct Outcome {
    int status = -1;  // the exit status, or -1 when a signal ended the process
    std::string out;
    std::string err;
};

std::vector<std::string> tool_command();
// The name the program reports itself by: the last component of the command's last word.
std::string tool_name();
Outcome run_tool(const std::vector<std::string>& args, const Launch& launch = {});

}  // namespace freshsig::test
