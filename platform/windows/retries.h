// Scanners, indexers and sync clients hold files for a moment; what they refuse now is tried
// again a moment later.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/rules.h"

namespace freshsig::platform::windows {

// Where a failure happened: at a name that is looked at when access is denied, and whether that
// is a result being replaced.
struct Place {
    const std::wstring* name = nullptr;
    bool replacing = false;
};

// What a failure means.
Failure failure_of(DWORD error, Place place) noexcept;

// Runs attempt, which returns its error (0 when it succeeded), again while the failure is one
// that passes, after waits of 10, 20, 40 ... ms, a second in all. The last attempt's error.
template <class Attempt>
DWORD retried(Attempt attempt, Place place) {
    constexpr DWORD waits[] = {10, 20, 40, 80, 160, 320, 370};
    for (const DWORD wait : waits) {
        const DWORD error = attempt();
        if (error == 0 || !passes(failure_of(error, place))) {
            return error;
        }
        ::Sleep(wait);
    }
    return attempt();
}

// The error of the call just made, read at once: 0 when it succeeded.
inline DWORD error_unless(bool succeeded) noexcept {
    return succeeded ? 0 : ::GetLastError();
}

}  // namespace freshsig::platform::windows
