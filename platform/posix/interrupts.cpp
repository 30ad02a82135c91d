#include "platform/posix/interrupts.h"

#include <unistd.h>

#include <atomic>

namespace freshsig::platform::posix {
namespace {

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<const char*> pending_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

sigset_t interrupt_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : interrupts) {
        sigaddset(&set, signal);
    }
    return set;
}

// Only async-signal-safe calls here. The signal stays blocked until the handler returns, so the
// raise takes effect then, with the default action: the process ends by this signal.
extern "C" void on_interrupt(int signal) {
    const char* path = pending_temporary.load();
    if (path) {
        ::unlink(path);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void handle_interrupts() noexcept {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();  // one handler at a time
    for (const int signal : interrupts) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

void set_pending_temporary(const char* path) noexcept {
    pending_temporary.store(path);
}

InterruptsHeld::InterruptsHeld() noexcept {
    const sigset_t set = interrupt_set();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

InterruptsHeld::~InterruptsHeld() {
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace freshsig::platform::posix
