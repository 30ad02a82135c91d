#include "platform/linux/descriptor_file.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/system_calls.h"

namespace freshsig::platform::linux {

SystemError DescriptorFile::read_at(std::uint64_t offset, char* into, std::size_t size,
                                    std::size_t& got) noexcept {
    got = 0;
    while (got < size) {
        const ssize_t read =
            sys::pread(fd_, into + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return static_cast<SystemError>(errno);
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return 0;
}

SystemError DescriptorFile::write_at(std::uint64_t offset, Pieces pieces) noexcept {
    if (offset != position_) {
        const int moved = error_unless(sys::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0);
        if (moved != 0) {
            position_ = unknown;
            return static_cast<SystemError>(moved);
        }
        position_ = offset;
    }
    const bool written = write_all(fd_, pieces);
    if (!written) {
        const int error = errno;
        position_ = unknown;
        return static_cast<SystemError>(error != 0 ? error : EIO);
    }
    for (const std::string_view piece : pieces) {
        position_ += piece.size();
    }
    return 0;
}

SystemError DescriptorFile::set_size(std::uint64_t size) noexcept {
    return static_cast<SystemError>(
        error_unless(sys::ftruncate(fd_, static_cast<off_t>(size)) == 0));
}

SystemError DescriptorFile::reserve(std::uint64_t size) noexcept {
    rlimit limit{};
    const bool limited =
        sys::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited && size > limit.rlim_cur) {
        return EFBIG;
    }
    const int error =
        size == 0 ? 0 : error_unless(sys::reserve(fd_, static_cast<off_t>(size)) == 0);
    // A file system that cannot reserve space is written to as it is.
    return error == EOPNOTSUPP || error == ENOSYS ? 0 : static_cast<SystemError>(error);
}

SystemError DescriptorFile::flush() noexcept {
    return static_cast<SystemError>(error_unless(sys::fsync(fd_) == 0));
}

SystemError DescriptorFile::size(std::uint64_t& size) noexcept {
    struct stat info {};
    const int error = error_unless(sys::fstat(fd_, &info) == 0);
    size = error == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return static_cast<SystemError>(error);
}

SystemError DescriptorFile::identity(FileIdentity& identity) noexcept {
    struct stat info {};
    const int error = error_unless(sys::fstat(fd_, &info) == 0);
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                static_cast<std::uint64_t>(info.st_nlink)};
    return static_cast<SystemError>(error);
}

int wait_for_lock(int fd, int operation) noexcept {
    // Another run's rewrite of a signature takes moments: looked at again every few
    // milliseconds, for ten seconds in all, as a stuck run must not hold up cron for ever.
    long waited_ms = 0;
    for (long wait_ms = 1;; wait_ms = wait_ms < 8 ? wait_ms * 2 : 10) {
        const int error = error_unless(sys::flock(fd, operation | LOCK_NB) == 0);
        if (error != EWOULDBLOCK || waited_ms >= 10000) {
            return error;
        }
        const timespec pause{0, wait_ms * 1000000};
        ::nanosleep(&pause, nullptr);
        waited_ms += wait_ms;
    }
}

SystemError DescriptorFile::lock() noexcept {
    return static_cast<SystemError>(wait_for_lock(fd_, LOCK_EX));
}

}  // namespace freshsig::platform::linux
