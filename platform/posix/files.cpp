// Reading and safely replacing files on POSIX systems.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/posix/file_handle.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/system_calls.h"

namespace freshsig::platform {
namespace {

using posix::FileHandle;
using posix::write_all;
namespace sys = posix::sys;

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads the text of a symbolic link; false when path is none.
bool read_link(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = sys::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows symbolic links, so that the file they lead to is replaced and the links stay links.
std::string resolve_links(const std::string& name) {
    std::string path = name;
    std::string target;
    for (int hops = 0; hops < 40; ++hops) {
        if (!read_link(path, target)) {
            return path;
        }
        path = target.starts_with('/') ? target : folder_of(path) + target;
    }
    cannot_create(name);
}

// The path of the file an open descriptor refers to, where the system tells it.
bool path_of(const FileHandle& file, std::string& path) {
    if (!read_link("/proc/self/fd/" + std::to_string(file.get()), path) || !path.starts_with('/')) {
        return false;
    }
    // The name of a file removed meanwhile; following the link again is as good as any.
    return !path.ends_with(" (deleted)");
}

bool is_refusal(int error) noexcept {
    return error == EACCES || error == EPERM;
}

// The file a result name leads to, and the one it made there, if any: a dangling link's target
// is created through the link, and removed again unless the result is written into it.
class ResultTarget {
  public:
    // A name that is a symbolic link is opened through the kernel first, for writing and
    // without truncating, so that its rules for following links hold (a link another user
    // planted in a sticky world-writable folder is refused where fs.protected_symlinks is on,
    // as it would be for any program); then the link is taken where that open led, so that
    // it cannot be changed in between.
    explicit ResultTarget(const std::string& name) : path(name) {
        std::string link;
        if (!read_link(name, link)) {
            return;
        }
        const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        FileHandle opened(sys::open(name.c_str(), flags));
        if (!opened && errno == ENOENT) {
            // A dangling link: its target is made where the kernel lets this user create
            // through it, as a shell's "> name" would.
            opened = FileHandle(sys::open(name.c_str(), flags | O_CREAT, 0666));
            made_ = static_cast<bool>(opened);
        }
        if (!opened) {
            // A FIFO without a reader (ENXIO) or a folder (EISDIR) is judged further on.
            if (is_refusal(errno) || errno == ENOENT || errno == ELOOP) {
                cannot_create(name);
            }
            path = resolve_links(name);
            return;
        }
        if (!path_of(opened, path)) {
            path = resolve_links(name);
        }
    }
    ResultTarget(const ResultTarget&) = delete;
    ResultTarget& operator=(const ResultTarget&) = delete;
    ~ResultTarget() {
        if (made_) {
            sys::unlink(path.c_str());
        }
    }

    void keep() noexcept { made_ = false; }

    std::string path;

  private:
    bool made_ = false;
};

std::uint64_t next_random() noexcept {
    static std::uint64_t state = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<std::uint64_t>(::getpid()) << 40 ^
               static_cast<std::uint64_t>(now.tv_sec) << 20 ^
               static_cast<std::uint64_t>(now.tv_nsec);
    }();
    // splitmix64: cheap, and O_EXCL makes a clash harmless anyway.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// A new file beside the target that becomes the target only once it holds the whole content;
// until then the destructor removes it, and so does an interrupt.
class TempFile {
  public:
    // mode: what the result will have, so that its successor is never readable by more users
    // while it is written.
    TempFile(const std::string& target, mode_t mode) {
        static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        const std::string folder = folder_of(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = folder + ".freshsig-";
            std::uint64_t bits = next_random();
            for (int i = 0; i < 10; ++i, bits /= 36) {
                path_ += alphabet[bits % 36];
            }
            path_ += ".tmp";
            // Published before it exists: an interrupt right after the open still finds it.
            posix::set_pending_temporary(path_.c_str());
            handle_ =
                FileHandle(sys::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
            if (handle_) {
                return;
            }
            const int error = errno;
            posix::set_pending_temporary(nullptr);
            path_.clear();
            errno = error;
            if (error != EEXIST) {
                return;
            }
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // Removes the temporary now, as when it is not needed after all.
    void discard() noexcept {
        if (!path_.empty()) {
            handle_ = FileHandle();
            sys::unlink(path_.c_str());
            posix::set_pending_temporary(nullptr);
            path_.clear();
        }
    }

    explicit operator bool() const noexcept { return !path_.empty(); }
    int fd() const noexcept { return handle_.get(); }
    bool close() noexcept { return handle_.close(); }

    bool replace(const std::string& target) noexcept {
        if (sys::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        // An interrupt from here on would remove a name that no longer exists: harmless.
        posix::set_pending_temporary(nullptr);
        path_.clear();
        return true;
    }

  private:
    FileHandle handle_;
    std::string path_;
};

// The replaced file's owner and permission bits carry over to its successor.
void keep_owner_and_mode(int fd, const struct stat& old) noexcept {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (sys::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner's group or root may do this; the file then belongs to us.
        }
    }
    if (sys::fchmod(fd, old.st_mode & 07777) != 0) {
        // Keeps the mode the file was created with.
    }
}

// Whether size bytes can be written to the file without being refused half-way: the old
// content must stay whole when they cannot.
bool room_for(int fd, const struct stat& old, std::uint64_t size) noexcept {
    rlimit limit{};
    if (sys::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur) {
        return false;
    }
    if (static_cast<std::uintmax_t>(size) <= static_cast<std::uintmax_t>(old.st_size)) {
        return true;
    }
    if (sys::reserve(fd, static_cast<off_t>(size)) != 0) {
        // A file system that cannot reserve space is written to as it is.
        return errno == EOPNOTSUPP || errno == ENOSYS;
    }
    return true;
}

bool write_all(int fd, const Content& content) {
    return content.each([fd](Pieces batch) { return posix::write_all(fd, batch); });
}

// Writes over the existing file where replacing it would do harm (it is shared through hard
// links, or is no regular file) or is not allowed (the folder takes no new files). An interrupt
// waits until the file is written whole.
void write_in_place(const std::string& path, const std::string& name, const Content& content) {
    const posix::InterruptsHeld held;
    FileHandle file(sys::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    struct stat old {};
    if (!file || sys::fstat(file.get(), &old) != 0) {
        cannot_create(name);
    }
    const std::uint64_t size = content.size();
    if (S_ISREG(old.st_mode)) {
        if (!room_for(file.get(), old, size) || !write_all(file.get(), content) ||
            sys::ftruncate(file.get(), static_cast<off_t>(size)) != 0 ||
            sys::fsync(file.get()) != 0) {
            write_failed();
        }
    } else if (!write_all(file.get(), content)) {
        write_failed();
    }
    if (!file.close()) {
        write_failed();
    }
}

// A rename is on disk only once the folder that holds the name is.
void flush_folder(const std::string& path) {
    const std::string folder = folder_of(path);
    FileHandle handle(
        sys::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system that cannot flush a folder, and so has nothing to flush.
    if (!handle || (sys::fsync(handle.get()) != 0 && errno != EINVAL) || !handle.close()) {
        write_failed();
    }
}

// A rename that the target refuses, where writing into it may still be allowed: a file mounted
// on its own (EBUSY, EXDEV), another user's file in a sticky folder (EPERM, EACCES).
bool is_rename_refusal(int error) noexcept {
    return error == EBUSY || error == EXDEV || is_refusal(error);
}

FileHandle open_for_reading(const std::string& name, struct stat& info) {
    FileHandle file(sys::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        raise_error<EFOpenError>("Cannot open file " + name);
    }
    if (sys::fstat(file.get(), &info) != 0) {
        raise_error<EReadError>("Stream read error");
    }
    if (S_ISDIR(info.st_mode)) {
        raise_error<EFOpenError>("Cannot open file " + name);
    }
    return file;
}

std::string read_all(const FileHandle& file, const struct stat& info) {
    std::string content;
    std::size_t used = 0;
    try {
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            const auto size = static_cast<std::uintmax_t>(info.st_size);
            if (size >= content.max_size()) {
                raise_error<EOutOfMemory>("Out of memory");
            }
            // One byte more, so that the read that meets the end needs no new buffer.
            content.resize(static_cast<std::size_t>(size) + 1);
        }
        // Read to the end, not to the size: pipes, /proc files and growing files have none.
        for (;;) {
            if (used == content.size()) {
                content.resize(std::max<std::size_t>(64 * 1024, content.size() * 2));
            }
            const ssize_t got = sys::read(file.get(), content.data() + used, content.size() - used);
            if (got > 0) {
                used += static_cast<std::size_t>(got);
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                raise_error<EReadError>("Stream read error");
            }
        }
    } catch (const std::bad_alloc&) {
        raise_error<EOutOfMemory>("Out of memory");
    } catch (const std::length_error&) {
        raise_error<EOutOfMemory>("Out of memory");
    }
    content.resize(used);
    return content;
}

// The jump out of a scan whose mapped file lost pages; one scan at a time in this program.
sigjmp_buf* scan_exit = nullptr;

void on_lost_pages(int) {
    if (scan_exit) {
        siglongjmp(*scan_exit, 1);
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

// Writes content to path, the file the result name leads to: through a temporary renamed over
// it, or in place where it may not be replaced.
void write_to(const std::string& path, const std::string& name, const Content& content) {
    struct stat old {};
    const bool exists = sys::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            cannot_create(name);
        }
        if (!S_ISREG(old.st_mode) || old.st_nlink > 1) {
            write_in_place(path, name, content);
            return;
        }
        // A result the user may not write stays refused, as if it were opened for writing.
        if (sys::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            cannot_create(name);
        }
    }
    // 0666 for a new result lets the umask decide, as for any new file.
    TempFile temp(path, exists ? old.st_mode & 0777 : 0666);
    if (!temp) {
        if (exists && is_refusal(errno)) {
            write_in_place(path, name, content);
            return;
        }
        cannot_create(name);
    }
    if (exists) {
        keep_owner_and_mode(temp.fd(), old);
    }
    if (!write_all(temp.fd(), content) || sys::fsync(temp.fd()) != 0 || !temp.close()) {
        write_failed();
    }
    if (!temp.replace(path)) {
        // Replacing is refused, writing into the file may not be (checked above for a result
        // that existed): the result is then written in place, as for a folder that takes no
        // new files.
        if (!exists || !is_rename_refusal(errno)) {
            cannot_create(name);
        }
        temp.discard();
        write_in_place(path, name, content);
        return;
    }
    flush_folder(path);
}

}  // namespace

std::string read_file(const std::string& name) {
    struct stat info {};
    const FileHandle file = open_for_reading(name, info);
    return read_all(file, info);
}

FileView::~FileView() {
    if (mapped_) {
        ::munmap(const_cast<char*>(mapped_), static_cast<std::size_t>(size_));
    }
}

// Mapped whole (a 64-bit address space holds any file), so every view is part of the text.
std::string_view FileView::view(std::uint64_t offset, std::size_t length) {
    const std::string_view whole = text();
    return offset >= whole.size() ? std::string_view()
                                  : whole.substr(offset, std::min<std::uint64_t>(length, window()));
}

FileView view_file(const std::string& name) {
    struct stat info {};
    const FileHandle file = open_for_reading(name, info);
    if (S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) < SIZE_MAX) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = sys::mmap(size, file.get());
        if (mapped != MAP_FAILED) {
            return FileView(static_cast<const char*>(mapped), size);
        }
        // Some files cannot be mapped (special file systems); they can still be read.
    }
    return FileView(read_all(file, info));
}

bool scan_guarded(void (*scan)(void* context) noexcept, void* context) noexcept {
    struct sigaction guard {};
    struct sigaction old {};
    guard.sa_handler = on_lost_pages;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGBUS, &guard, &old);
    sigjmp_buf jump;
    volatile bool whole = false;
    if (sigsetjmp(jump, 1) == 0) {
        scan_exit = &jump;
        scan(context);
        whole = true;
    }
    scan_exit = nullptr;
    ::sigaction(SIGBUS, &old, nullptr);
    return whole;
}

void write_file(const std::string& name, const Content& content) {
    ResultTarget target(name);
    write_to(target.path, name, content);
    target.keep();
}

}  // namespace freshsig::platform
