// A move-only owner of a Windows file handle. The destructor never throws and ignores close
// errors; code that must know whether the data reached the file calls close() and checks it.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace freshsig::platform::windows {

class Handle {
  public:
    Handle() noexcept = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

    // Hands the handle over to a new owner.
    HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

    // Closes the handle; the system's error where it reports one.
    [[nodiscard]] Status close() noexcept {
        const bool closed = ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
        return closed ? Status() : Status(SystemCode{::GetLastError()});
    }

  private:
    void reset() noexcept {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        }
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of data, resuming after partial writes.
[[nodiscard]] inline Status write_all(HANDLE handle, std::string_view data) noexcept {
    while (!data.empty()) {
        // WriteFile counts in 32 bits; pipes and consoles prefer modest pieces anyway.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 24));
        DWORD put = 0;
        const bool wrote = ::WriteFile(handle, data.data(), chunk, &put, nullptr) != 0;
        const DWORD error = wrote ? 0 : ::GetLastError();
        if (error != 0) {
            return SystemCode{error};
        }
        if (put == 0) {
            return SystemCode{ERROR_WRITE_FAULT};
        }
        data.remove_prefix(put);
    }
    return {};
}

}  // namespace freshsig::platform::windows
