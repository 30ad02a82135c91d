// The system calls of reading and replacing files. They all pass through here so that a test
// build can make any one of them fail (FRESHSIG_FAULT_INJECTION); in the program each is the
// plain call.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace freshsig::platform::linux::sys {

#ifdef FRESHSIG_FAULT_INJECTION
// Whether this call is to fail; sets errno when it is. fd is the descriptor it is made on, where
// the plan may tell one kind of file from another.
bool inject_fault(const char* call, int fd = -1) noexcept;
// A gathered write that may fail, or write less than asked, as the plan says.
ssize_t planned_writev(int fd, const iovec* pieces, int count) noexcept;
#else
constexpr bool inject_fault(const char*, int = -1) noexcept {
    return false;
}
#endif

// Calls that a handled signal may interrupt (EINTR) are made again: the run goes on.
template <class Call>
auto again_if_interrupted(Call call) noexcept {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

inline int open(const char* path, int flags, mode_t mode = 0) noexcept {
    return again_if_interrupted(
        [&] { return inject_fault("open") ? -1 : ::open(path, flags, mode); });
}
inline int close(int fd) noexcept {
    if (inject_fault("close")) {
        ::close(fd);  // a failed close still frees the descriptor
        return -1;
    }
    return ::close(fd);
}
inline ssize_t read(int fd, void* buffer, std::size_t size) noexcept {
    return inject_fault("read") ? -1 : ::read(fd, buffer, size);
}
// The standard outputs are not files being saved: their writes are left alone.
inline ssize_t writev(int fd, const iovec* pieces, int count) noexcept {
#ifdef FRESHSIG_FAULT_INJECTION
    if (fd > 2) {
        return planned_writev(fd, pieces, count);
    }
#endif
    return ::writev(fd, pieces, count);
}
inline int fstat(int fd, struct stat* info) noexcept {
    return inject_fault("fstat") ? -1 : ::fstat(fd, info);
}
inline int openat(int dir, const char* path, int flags, mode_t mode = 0) noexcept {
    return again_if_interrupted(
        [&] { return inject_fault("openat") ? -1 : ::openat(dir, path, flags, mode); });
}
inline int fstatat(int dir, const char* path, struct stat* info, int flags) noexcept {
    return inject_fault("fstatat") ? -1 : ::fstatat(dir, path, info, flags);
}
// Takes or gives up an advisory lock on the whole file (flock(2)), held by the open file.
inline int flock(int fd, int operation) noexcept {
    return again_if_interrupted(
        [&] { return inject_fault("flock") ? -1 : ::flock(fd, operation); });
}
inline ssize_t readlinkat(int dir, const char* path, char* buffer, std::size_t size) noexcept {
    return inject_fault("readlinkat") ? -1 : ::readlinkat(dir, path, buffer, size);
}
inline ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) noexcept {
    return inject_fault("pread") ? -1 : ::pread(fd, buffer, size, offset);
}
inline off_t lseek(int fd, off_t offset, int whence) noexcept {
    return inject_fault("lseek") ? -1 : ::lseek(fd, offset, whence);
}
inline void* mmap(std::size_t size, int fd) noexcept {
    return inject_fault("mmap") ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
}
inline int fchown(int fd, uid_t owner, gid_t group) noexcept {
    return inject_fault("fchown") ? -1 : ::fchown(fd, owner, group);
}
inline int fchmod(int fd, mode_t mode) noexcept {
    return inject_fault("fchmod") ? -1 : ::fchmod(fd, mode);
}
// The names of the file's extended attributes, each ended by a NUL; its POSIX ACL is one.
inline ssize_t flistxattr(int fd, char* names, std::size_t size) noexcept {
    return inject_fault("flistxattr") ? -1 : ::flistxattr(fd, names, size);
}
inline ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) noexcept {
    return inject_fault("fgetxattr") ? -1 : ::fgetxattr(fd, name, value, size);
}
inline int fsetxattr(int fd, const char* name, const void* value, std::size_t size) noexcept {
    return inject_fault("fsetxattr") ? -1 : ::fsetxattr(fd, name, value, size, 0);
}
inline int fremovexattr(int fd, const char* name) noexcept {
    return inject_fault("fremovexattr") ? -1 : ::fremovexattr(fd, name);
}
inline int getrlimit(int resource, rlimit* limit) noexcept {
    return inject_fault("getrlimit") ? -1 : ::getrlimit(resource, limit);
}
// Allocates every block of the first size bytes that the file does not hold yet (holes
// included), without changing its size.
inline int reserve(int fd, off_t size) noexcept {
    return again_if_interrupted([&] {
        return inject_fault("fallocate") ? -1 : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    });
}
inline int ftruncate(int fd, off_t size) noexcept {
    return again_if_interrupted(
        [&] { return inject_fault("ftruncate") ? -1 : ::ftruncate(fd, size); });
}
inline int fsync(int fd) noexcept {
    return again_if_interrupted([&] { return inject_fault("fsync", fd) ? -1 : ::fsync(fd); });
}
inline int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    return inject_fault("renameat") ? -1 : ::renameat(from_dir, from, to_dir, to);
}
inline int linkat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    return inject_fault("linkat") ? -1 : ::linkat(from_dir, from, to_dir, to, 0);
}
inline int unlinkat(int dir, const char* path) noexcept {
    return inject_fault("unlinkat") ? -1 : ::unlinkat(dir, path, 0);
}

}  // namespace freshsig::platform::linux::sys
