#include "platform/linux/descriptor_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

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
    const Status written = write_all(fd_, pieces);
    if (!written) {
        position_ = unknown;
        return written.error().value;
    }
    for (const std::string_view piece : pieces) {
        position_ += piece.size();
    }
    return 0;
}

SystemError DescriptorFile::set_size(std::uint64_t size) noexcept {
    const int error = error_unless(sys::ftruncate(fd_, static_cast<off_t>(size)) == 0);
    if (error == 0) {
        return 0;
    }
    // Some file systems refuse the call (FAT through FUSE): a file already of that size needs
    // none.
    struct stat info {};
    const bool sized =
        sys::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size;
    return sized ? 0 : static_cast<SystemError>(error);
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

namespace {

// A mix of numbers that changes whenever one of them does.
class Mix {
  public:
    void add(std::uint64_t value) noexcept {
        state_ = (state_ ^ value) * 0x100000001B3u;
        state_ ^= state_ >> 31;
    }
    std::uint64_t value() const noexcept { return state_; }

  private:
    std::uint64_t state_ = 0xCBF29CE484222325u;
};

// Whether a line of /proc/locks is a holder's flock on the file; its process id then.
bool holds(std::string_view line, const struct stat& file, long& pid) noexcept {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the id.
    std::string_view words[6];
    std::size_t count = 0;
    for (std::size_t at = 0; at < line.size() && count < 6;) {
        const std::size_t begin = line.find_first_not_of(' ', at);
        if (begin == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find(' ', begin), line.size());
        words[count++] = line.substr(begin, end - begin);
        at = end;
    }
    if (count < 6 || words[1] != "FLOCK") {
        return false;
    }
    unsigned long major_number = 0;
    unsigned long minor_number = 0;
    std::uint64_t inode = 0;
    const std::string_view where = words[5];
    const char* const last = where.data() + where.size();
    const auto major_end = std::from_chars(where.data(), last, major_number, 16);
    const bool major_read =
        major_end.ec == std::errc() && major_end.ptr < last && *major_end.ptr == ':';
    const auto minor_end =
        major_read ? std::from_chars(major_end.ptr + 1, last, minor_number, 16) : major_end;
    const bool minor_read =
        major_read && minor_end.ec == std::errc() && minor_end.ptr < last && *minor_end.ptr == ':';
    const auto inode_end = minor_read ? std::from_chars(minor_end.ptr + 1, last, inode) : minor_end;
    const auto pid_end = std::from_chars(words[4].data(), words[4].data() + words[4].size(), pid);
    return minor_read && inode_end.ec == std::errc() && pid_end.ec == std::errc() &&
           major_number == major(file.st_dev) && minor_number == minor(file.st_dev) &&
           inode == static_cast<std::uint64_t>(file.st_ino);
}

// A process that holds the lock, as /proc/PID/stat shows it.
struct Holder {
    long pid = 0;
    std::uint64_t ticks = 0;  // processor time
    bool at_work = false;     // running, or waiting for its disk
};

Holder holder(long pid) noexcept {
    Holder found;
    found.pid = pid;
    char path[40] = "/proc/";
    char* const end = std::to_chars(path + 6, path + sizeof path - 6, pid).ptr;
    std::memcpy(end, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    const std::string_view stat(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    // After the name in parentheses: the state, then utime and stime as the 12th and 13th.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= stat.size()) {
        return found;
    }
    const char state = stat[name_end + 2];
    found.at_work = state == 'R' || state == 'D';
    std::size_t at = name_end + 2;
    for (int field = 0; field < 13 && at < stat.size(); ++field) {
        const std::size_t space = std::min(stat.find(' ', at), stat.size());
        std::uint64_t ticks = 0;
        const bool read =
            std::from_chars(stat.data() + at, stat.data() + space, ticks).ec == std::errc();
        found.ticks += field >= 11 && read ? ticks : 0;
        at = space + 1;
    }
    return found;
}

// What shows that the runs holding the file's lock go on: the file's size and times, and the
// processes that hold it (/proc/locks), with their processor time. Read by the plain calls: a
// look that fails only tells less. /proc/locks is read a part at a time, and a line may be
// missed or read twice while other locks come and go: a holder not seen once is no change.
struct Progress {
    static constexpr std::size_t most = 16;
    std::uint64_t file = 0;
    Holder holders[most];
    std::size_t count = 0;
};

Progress progress_of(int fd) noexcept {
    Progress progress;
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return progress;
    }
    Mix mix;
    for (const std::uint64_t value :
         {static_cast<std::uint64_t>(file.st_size), static_cast<std::uint64_t>(file.st_mtim.tv_sec),
          static_cast<std::uint64_t>(file.st_mtim.tv_nsec),
          static_cast<std::uint64_t>(file.st_ctim.tv_sec),
          static_cast<std::uint64_t>(file.st_ctim.tv_nsec)}) {
        mix.add(value);
    }
    progress.file = mix.value();
    const int locks = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    const long self = ::getpid();
    char buffer[4096];
    std::size_t held = 0;
    for (bool more = locks >= 0; more;) {
        const ssize_t got = ::read(locks, buffer + held, sizeof buffer - held);
        more = got > 0;
        held += more ? static_cast<std::size_t>(got) : 0;
        const std::string_view text(buffer, held);
        std::size_t begin = 0;
        for (std::size_t end = text.find('\n'); end != std::string_view::npos;
             end = text.find('\n', begin)) {
            long pid = 0;
            // A lock of this run's own is no other run's work.
            const bool other = holds(text.substr(begin, end - begin), file, pid) && pid != self;
            const bool known = std::any_of(progress.holders, progress.holders + progress.count,
                                           [pid](const Holder& one) { return one.pid == pid; });
            if (other && !known && progress.count < Progress::most) {
                progress.holders[progress.count++] = holder(pid);
            }
            begin = end + 1;
        }
        // A line longer than the buffer is no lock's: dropped.
        held = begin == 0 && held == sizeof buffer ? 0 : held - begin;
        std::memmove(buffer, buffer + begin, held);
    }
    if (locks >= 0) {
        ::close(locks);
    }
    return progress;
}

// Whether now shows work since the holders seen so far (seen, updated): the file changed, a
// holder runs or waits for its disk, has had more processor time, or is new.
bool shows_work(const Progress& now, std::uint64_t& file, Progress& seen) noexcept {
    bool work = now.file != file;
    file = now.file;
    for (std::size_t i = 0; i < now.count; ++i) {
        const Holder& one = now.holders[i];
        Holder* const before =
            std::find_if(seen.holders, seen.holders + seen.count,
                         [&one](const Holder& known) { return known.pid == one.pid; });
        const bool is_new = before == seen.holders + seen.count;
        work = work || one.at_work || is_new || one.ticks > before->ticks;
        if (!is_new) {
            before->ticks = std::max(before->ticks, one.ticks);
        } else if (seen.count < Progress::most) {
            seen.holders[seen.count++] = one;
        }
    }
    return work;
}

std::int64_t now_ms() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

Status wait_for_lock(int fd, int operation) noexcept {
    // Another run's rewrite of a signature takes moments, or minutes for a huge one on a slow
    // disk: it is waited for as long as it goes on, and given up once it has shown no sign of
    // work for ten seconds (stopped, or stuck), as a stuck run must not hold up cron for ever.
    constexpr std::int64_t most_quiet_ms = 10000;
    Progress seen = progress_of(fd);
    std::uint64_t file = seen.file;
    std::int64_t quiet_since = now_ms();
    for (long pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 20L)) {
        const int error = error_unless(sys::flock(fd, operation | LOCK_NB) == 0);
        // A system without locks (NFS without its lock daemon, some FUSE file systems): runs
        // cannot take turns there, and go on as a run without other runs does.
        if (error == 0 || error == ENOLCK || error == EOPNOTSUPP || error == EINVAL ||
            error == ENOSYS) {
            return {};
        }
        if (error != EWOULDBLOCK || now_ms() - quiet_since >= most_quiet_ms) {
            return SystemCode{static_cast<unsigned long>(error)};
        }
        const timespec pause{0, pause_ms * 1000000};
        ::nanosleep(&pause, nullptr);
        const bool work = shows_work(progress_of(fd), file, seen);
        if (work) {
            quiet_since = now_ms();
        }
    }
}

SystemError DescriptorFile::lock() noexcept {
    const Status locked = wait_for_lock(fd_, LOCK_EX);
    return locked ? 0 : locked.error().value;
}

}  // namespace freshsig::platform::linux
