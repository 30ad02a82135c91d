// The fault plan of the fault-injecting build of the program, from its environment:
//   FRESHSIG_FAULT_AT=N       the Nth system call of reading and saving fails (from 1)
//   FRESHSIG_FAULT_PERSIST=1  ... and so does every one after it
//   FRESHSIG_FAULT_ERRNO=E    with this errno (default EIO)
//   FRESHSIG_FAULT_LOG=FILE   appends the name of every call to FILE, one a line
//   FRESHSIG_HOLD_AT=N        before the Nth call, creates the file FRESHSIG_HOLD_FILE and
//   FRESHSIG_HOLD_MS=MS       waits that long, so that a test can look at the run or signal it
//   FRESHSIG_RELEASE_FILE=F   ... or, given, until the test creates F (MS still bounds the wait),
//                             so that a slow machine cannot let the run go on too soon
//   FRESHSIG_SHORT_WRITES=N   each gathered write writes at most N bytes, as a short write does
//   FRESHSIG_FAULT_CALL=NAME  every call of that name fails (with FRESHSIG_FAULT_ERRNO), as on a
//                             system that lacks it; "fsync-folder" is an fsync of a folder alone
//   FRESHSIG_HOLD_SPIN=1      the hold keeps the processor busy, as a run hard at work does
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/system_calls.h"

namespace freshsig::platform::linux::sys {
namespace {

struct Plan {
    long at = 0;
    bool persist = false;
    int error = EIO;
    int log = -1;
    long hold_at = 0;
    const char* hold_file = nullptr;
    const char* release_file = nullptr;
    long hold_ms = 0;
    std::size_t short_writes = 0;
    const char* failing_call = nullptr;
    bool spin = false;
    long calls = 0;

    Plan() {
        if (const char* at_text = std::getenv("FRESHSIG_FAULT_AT")) {
            at = std::strtol(at_text, nullptr, 10);
        }
        persist = std::getenv("FRESHSIG_FAULT_PERSIST") != nullptr;
        if (const char* error_text = std::getenv("FRESHSIG_FAULT_ERRNO")) {
            error = static_cast<int>(std::strtol(error_text, nullptr, 10));
        }
        if (const char* log_name = std::getenv("FRESHSIG_FAULT_LOG")) {
            log = ::open(log_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        }
        if (const char* hold_text = std::getenv("FRESHSIG_HOLD_AT")) {
            hold_at = std::strtol(hold_text, nullptr, 10);
        }
        hold_file = std::getenv("FRESHSIG_HOLD_FILE");
        release_file = std::getenv("FRESHSIG_RELEASE_FILE");
        if (const char* ms_text = std::getenv("FRESHSIG_HOLD_MS")) {
            hold_ms = std::strtol(ms_text, nullptr, 10);
        }
        if (const char* short_text = std::getenv("FRESHSIG_SHORT_WRITES")) {
            short_writes = std::strtoul(short_text, nullptr, 10);
        }
        failing_call = std::getenv("FRESHSIG_FAULT_CALL");
        spin = std::getenv("FRESHSIG_HOLD_SPIN") != nullptr;
    }
};

long now_ms() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void hold(const Plan& plan) noexcept {
    const int saved = errno;
    if (plan.hold_file) {
        ::close(::open(plan.hold_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    if (plan.spin) {
        const long until = now_ms() + plan.hold_ms;
        volatile unsigned long work = 0;
        while (now_ms() < until) {
            for (int i = 0; i < 100000; ++i) {
                work = work + 1;
            }
        }
    } else if (plan.release_file) {
        const timespec step{0, 1000000};
        for (long waited = 0; waited < plan.hold_ms; ++waited) {
            if (::access(plan.release_file, F_OK) == 0) {
                break;
            }
            ::nanosleep(&step, nullptr);
        }
    } else {
        const timespec wait{plan.hold_ms / 1000, plan.hold_ms % 1000 * 1000000};
        ::nanosleep(&wait, nullptr);  // a signal may end it early, as it would end the call
    }
    errno = saved;
}

Plan& the_plan() noexcept {
    static Plan plan;
    return plan;
}

// Whether the plan fails every call of this name; fd tells a folder's fsync from a file's.
bool always_fails(const Plan& plan, const char* call, int fd) noexcept {
    if (!plan.failing_call) {
        return false;
    }
    if (std::strcmp(plan.failing_call, call) == 0) {
        return true;
    }
    struct stat info {};
    return std::strcmp(plan.failing_call, "fsync-folder") == 0 && std::strcmp(call, "fsync") == 0 &&
           ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool inject_fault(const char* call, int fd) noexcept {
    Plan& plan = the_plan();
    ++plan.calls;
    if (plan.calls == plan.hold_at) {
        hold(plan);
    }
    if (plan.log >= 0) {
        const int saved = errno;
        // The log is the test's own; a short write there only shortens what it reads.
        [[maybe_unused]] const ssize_t name_put = ::write(plan.log, call, std::strlen(call));
        [[maybe_unused]] const ssize_t end_put = ::write(plan.log, "\n", 1);
        errno = saved;
    }
    const bool planned =
        plan.at > 0 && (plan.calls == plan.at || (plan.persist && plan.calls > plan.at));
    if (planned || always_fails(plan, call, fd)) {
        errno = plan.error;
        return true;
    }
    return false;
}

ssize_t planned_writev(int fd, const iovec* pieces, int count) noexcept {
    if (inject_fault("writev")) {
        return -1;
    }
    const std::size_t most = the_plan().short_writes;
    if (most == 0) {
        return ::writev(fd, pieces, count);
    }
    // The first pieces, cut to at most that many bytes.
    iovec cut[IOV_MAX];
    int kept = 0;
    std::size_t bytes = 0;
    for (; kept < count && bytes < most; ++kept) {
        cut[kept] = pieces[kept];
        cut[kept].iov_len = std::min(cut[kept].iov_len, most - bytes);
        bytes += cut[kept].iov_len;
    }
    return ::writev(fd, cut, kept);
}

}  // namespace freshsig::platform::linux::sys
