// A system call's outcome as a value: what it made, or the system's own error code (errno or
// GetLastError), read at once where the call failed. Nothing here allocates or throws, so it
// may be used in noexcept code and on the paths that clean up after a failure.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace freshsig::platform {

// The system's error code: errno on Linux, GetLastError on Windows. Never 0.
struct SystemCode {
    unsigned long value;
    friend bool operator==(SystemCode, SystemCode) = default;
};

template <class T>
class [[nodiscard]] Result {
    static_assert(!std::is_reference_v<T>);

  public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    Result(SystemCode error) noexcept : error_(error) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    // The error; only when !ok().
    SystemCode error() const noexcept { return error_; }
    // The value; only when ok().
    T& value() & noexcept { return *value_; }
    const T& value() const& noexcept { return *value_; }
    T&& value() && noexcept { return std::move(*value_); }

  private:
    std::optional<T> value_;
    SystemCode error_{0};
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() noexcept = default;
    Result(SystemCode error) noexcept : error_(error) {}

    bool ok() const noexcept { return error_.value == 0; }
    explicit operator bool() const noexcept { return ok(); }
    SystemCode error() const noexcept { return error_; }

  private:
    SystemCode error_{0};
};

// A call that can only succeed or fail.
using Status = Result<void>;

}  // namespace freshsig::platform
