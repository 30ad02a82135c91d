// What a run ended by a signal leaves behind: no temporary file. Every catchable signal whose
// default is to end the process is handled; the one temporary being written is published here
// before it is made, by its folder's descriptor and its name, so that the handler removes it
// without building a path, and then ends the process as the signal would have.
#pragma once

#include <signal.h>

namespace freshsig::platform::linux {

// Installs the handler for those signals, except where one is ignored (as under nohup).
void handle_interrupts() noexcept;

// A file that an interrupt removes: name, in the folder open as folder.
struct PendingFile {
    int folder = -1;
    const char* name = nullptr;
};

// The temporary now being written, or nullptr; it must stay valid until it is taken back.
void set_pending_temporary(const PendingFile* file) noexcept;

// Holds the handled signals back while it lives, so that a file rewritten in place is written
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

}  // namespace freshsig::platform::linux
