// The run sequence: the argument count decides between the quote insertion and the usage lines.
#pragma once

namespace freshsig::app {

// Runs freshsig for the process's command line and returns its exit status: 0 after a
// completed run or the usage lines, 1 after a failure report.
int run_program(int argc, char** argv) noexcept;

}  // namespace freshsig::app
