// A move-only owner of a file descriptor. The destructor never throws and ignores close errors;
// code that must know whether the data reached the file calls close() and checks it.
#pragma once

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <utility>

#include "platform/linux/system_calls.h"
#include "platform/result.h"

namespace freshsig::platform::linux {

// The error of the call just made, read at once and kept as a value: 0 when it succeeded.
inline int error_unless(bool succeeded) noexcept {
    return succeeded ? 0 : errno;
}

// The same as a Status.
inline Status status_unless(bool succeeded) noexcept {
    return succeeded ? Status() : Status(SystemCode{static_cast<unsigned long>(errno)});
}

// A code of the system as a Status (0: success).
inline Status status_of(int error) noexcept {
    return error == 0 ? Status() : Status(SystemCode{static_cast<unsigned long>(error)});
}

class FileHandle {
  public:
    FileHandle() noexcept = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Closes the descriptor; the system's error where it reports one.
    [[nodiscard]] Status close() noexcept {
        return status_unless(sys::close(std::exchange(fd_, -1)) == 0);
    }

  private:
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

    int fd_ = -1;
};

// Writes all the pieces, one after the other, in as few gathered writes as the system takes,
// resuming after partial writes and interruptions; the system's error where it refuses the rest
// (EIO where it writes nothing and says nothing).
[[nodiscard]] inline Status write_all(int fd, std::span<const std::string_view> pieces) noexcept {
    constexpr std::size_t most_pieces = IOV_MAX;
    // Linux moves at most about 2 GiB per call; stay well below.
    constexpr std::size_t most_bytes = std::size_t{1} << 30;
    std::size_t next = 0;     // the first piece not yet written whole
    std::size_t written = 0;  // how much of it is
    for (;;) {
        while (next < pieces.size() && written == pieces[next].size()) {
            ++next;
            written = 0;
        }
        if (next == pieces.size()) {
            return {};
        }
        iovec batch[most_pieces];
        int count = 0;
        std::size_t bytes = 0;
        for (std::size_t i = next;
             i < pieces.size() && static_cast<std::size_t>(count) < most_pieces &&
             bytes < most_bytes;
             ++i) {
            const std::string_view rest = pieces[i].substr(i == next ? written : 0);
            const std::size_t size = std::min(rest.size(), most_bytes - bytes);
            batch[count++] = {const_cast<char*>(rest.data()), size};
            bytes += size;
        }
        const ssize_t put = sys::writev(fd, batch, count);
        const int error = put < 0 ? errno : 0;
        if (put == 0) {
            return SystemCode{EIO};
        }
        if (put < 0 && error != EINTR) {
            return status_of(error);
        }
        if (put < 0) {
            continue;
        }
        for (auto left = static_cast<std::size_t>(put); left > 0;) {
            const std::size_t step = std::min(left, pieces[next].size() - written);
            written += step;
            left -= step;
            if (written == pieces[next].size() && left > 0) {
                ++next;
                written = 0;
            }
        }
    }
}

[[nodiscard]] inline Status write_all(int fd, std::string_view data) noexcept {
    return write_all(fd, std::span(&data, 1));
}

}  // namespace freshsig::platform::linux
