// The system calls of reading and saving files. They all pass through here so that a test
// build can make any one of them fail (FRESHSIG_FAULT_INJECTION); in the program each is the
// plain call.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

namespace freshsig::platform::posix::sys {

#ifdef FRESHSIG_FAULT_INJECTION
// Whether this call is to fail; sets errno when it is.
bool inject_fault(const char* call) noexcept;
// A gathered write that may fail, or write less than asked, as the plan says.
ssize_t planned_writev(int fd, const iovec* pieces, int count) noexcept;
#else
constexpr bool inject_fault(const char*) noexcept {
    return false;
}
#endif

inline int open(const char* path, int flags, mode_t mode = 0) noexcept {
    return inject_fault("open") ? -1 : ::open(path, flags, mode);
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
inline int stat(const char* path, struct stat* info) noexcept {
    return inject_fault("stat") ? -1 : ::stat(path, info);
}
inline ssize_t readlink(const char* path, char* buffer, std::size_t size) noexcept {
    return inject_fault("readlink") ? -1 : ::readlink(path, buffer, size);
}
inline int faccessat(int dir, const char* path, int mode, int flags) noexcept {
    return inject_fault("faccessat") ? -1 : ::faccessat(dir, path, mode, flags);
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
inline int getrlimit(int resource, rlimit* limit) noexcept {
    return inject_fault("getrlimit") ? -1 : ::getrlimit(resource, limit);
}
// Reserves room for size bytes without changing the file's size.
inline int reserve(int fd, off_t size) noexcept {
#ifdef __linux__
    return inject_fault("fallocate") ? -1 : ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
#else
    (void)fd, (void)size;
    errno = EOPNOTSUPP;
    return -1;
#endif
}
inline int ftruncate(int fd, off_t size) noexcept {
    return inject_fault("ftruncate") ? -1 : ::ftruncate(fd, size);
}
inline int fsync(int fd) noexcept {
    return inject_fault("fsync") ? -1 : ::fsync(fd);
}
inline int rename(const char* from, const char* to) noexcept {
    return inject_fault("rename") ? -1 : ::rename(from, to);
}
inline int unlink(const char* path) noexcept {
    return inject_fault("unlink") ? -1 : ::unlink(path);
}

}  // namespace freshsig::platform::posix::sys
