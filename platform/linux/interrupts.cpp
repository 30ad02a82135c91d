#include "platform/linux/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace freshsig::platform::linux {
namespace {

// The signals that end a process by default and can be caught. Not the ones a fault of the
// program raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which only the program
// itself causes, nor SIGPIPE and SIGXFSZ, which the program ignores to see failed writes.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR1,   SIGUSR2, SIGALRM,
                                  SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR};

std::atomic<const PendingFile*> pending_temporary{nullptr};
static_assert(std::atomic<const PendingFile*>::is_always_lock_free);

sigset_t ending_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : ending_signals) {
        sigaddset(&set, signal);
    }
    // The real-time signals the C library leaves to programs; all end a process by default.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&set, signal);
    }
    return set;
}

// Only async-signal-safe calls here. The signal stays blocked until the handler returns, so the
// raise takes effect then, with the default action: the process ends by this signal.
extern "C" void on_interrupt(int signal) {
    const PendingFile* file = pending_temporary.load();
    if (file) {
        ::unlinkat(file->folder, file->name, 0);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void handle_interrupts() noexcept {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = ending_set();  // one handler at a time
    // Each handler is set in the call that reads the old one, and put back where the signal
    // was ignored; held meanwhile, an ignored signal stays ignored.
    const InterruptsHeld held;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&action.sa_mask, signal) != 1) {
            continue;
        }
        struct sigaction old {};
        const int set = ::sigaction(signal, &action, &old);
        if (set == 0 && old.sa_handler == SIG_IGN) {
            ::sigaction(signal, &old, nullptr);
        }
    }
}

void set_pending_temporary(const PendingFile* file) noexcept {
    pending_temporary.store(file);
}

InterruptsHeld::InterruptsHeld() noexcept {
    const sigset_t set = ending_set();
    ::sigprocmask(SIG_BLOCK, &set, &old_);
}

InterruptsHeld::~InterruptsHeld() {
    ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace freshsig::platform::linux
