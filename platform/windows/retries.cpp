#include "platform/windows/retries.h"

namespace freshsig::platform::windows {

Failure failure_of(DWORD error, Place place) noexcept {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return Failure::held;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return Failure::other;
    }
    const bool attributes_refused =
        place.name && ::GetFileAttributesW(place.name->c_str()) == INVALID_FILE_ATTRIBUTES &&
        ::GetLastError() == ERROR_ACCESS_DENIED;
    return access_denied(place.replacing, attributes_refused);
}

}  // namespace freshsig::platform::windows
