// A move-only owner of a file descriptor. The destructor never throws and ignores close errors;
// code that must know whether the data reached the file calls close() and checks it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/posix/system_calls.h"

namespace freshsig::platform::posix {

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

    // Closes the descriptor; false (with errno set) when the system reports an error.
    bool close() noexcept {
        const int result = sys::close(std::exchange(fd_, -1));
        return result == 0;
    }

  private:
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

    int fd_ = -1;
};

// Writes all of data, resuming after partial writes and interruptions; false (with errno set)
// when the system refuses the rest.
inline bool write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        // Linux moves at most about 2 GiB per call; stay well below on every system.
        const std::size_t chunk = std::min<std::size_t>(data.size(), std::size_t{1} << 30);
        const ssize_t put = sys::write(fd, data.data(), chunk);
        if (put > 0) {
            data.remove_prefix(static_cast<std::size_t>(put));
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace freshsig::platform::posix
