// The fault plan of the fault-injecting build of the program, from its environment:
//   FRESHSIG_FAULT_AT=N       the Nth system call of reading and saving fails (from 1)
//   FRESHSIG_FAULT_PERSIST=1  ... and so does every one after it
//   FRESHSIG_FAULT_ERRNO=E    with this errno (default EIO)
//   FRESHSIG_FAULT_LOG=FILE   appends the name of every call to FILE, one a line
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/system_calls.h"

namespace freshsig::platform::posix::sys {
namespace {

struct Plan {
    long at = 0;
    bool persist = false;
    int error = EIO;
    int log = -1;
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
    }
};

}  // namespace

bool inject_fault(const char* call) noexcept {
    static Plan plan;
    ++plan.calls;
    if (plan.log >= 0) {
        const int saved = errno;
        ::write(plan.log, call, std::strlen(call));
        ::write(plan.log, "\n", 1);
        errno = saved;
    }
    if (plan.at > 0 && (plan.calls == plan.at || (plan.persist && plan.calls > plan.at))) {
        errno = plan.error;
        return true;
    }
    return false;
}

}  // namespace freshsig::platform::posix::sys
