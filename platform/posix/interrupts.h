// What a run stopped by SIGINT, SIGTERM or SIGHUP leaves behind: no temporary file. The one
// temporary being written is published here before it is made, so that the handler removes it
// by a name it need not build, and then ends the process as the signal would have.
#pragma once

#include <signal.h>

namespace freshsig::platform::posix {

// Installs the handler for the three signals, except where one is ignored (as under nohup).
void handle_interrupts() noexcept;

// The temporary now being written, or nullptr; the name must stay valid until it is taken back.
void set_pending_temporary(const char* path) noexcept;

// Holds the three signals back while it lives, so that a file written in place is written
// whole before the process ends; one that came meanwhile is delivered at the end.
class InterruptsHeld {
  public:
    InterruptsHeld() noexcept;
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    ~InterruptsHeld();

  private:
    sigset_t old_{};
};

}  // namespace freshsig::platform::posix
