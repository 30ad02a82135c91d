// Reading files on Linux: whole, or mapped into memory as a view.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/linux/descriptor_file.h"
#include "platform/linux/file_handle.h"
#include "platform/linux/file_id.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace freshsig::platform {
namespace {

using linux::FileHandle;
namespace sys = linux::sys;

FileHandle open_for_reading(const std::string& name, struct stat& info) {
    FileHandle file(sys::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int error = file ? 0 : errno;
    if (error != 0) {
        cannot_open(name, static_cast<unsigned long>(error));
    }
    const Status looked = linux::status_unless(sys::fstat(file.get(), &info) == 0);
    if (!looked) {
        read_failed(looked.error().value);
    }
    if (S_ISDIR(info.st_mode)) {
        cannot_open(name);
    }
    return file;
}

std::string read_all(const FileHandle& file, const struct stat& info) {
    std::string content;
    std::size_t used = 0;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const auto size = static_cast<std::uintmax_t>(info.st_size);
        if (size >= content.max_size()) {
            out_of_memory();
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
            read_failed(static_cast<unsigned long>(errno));
        }
    }
    content.resize(used);
    return content;
}

// The jump out of a read whose mapped file lost pages; one read at a time in this program.
sigjmp_buf* read_exit = nullptr;

void on_lost_pages(int) {
    if (read_exit) {
        siglongjmp(*read_exit, 1);
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

// Reads mapped bytes so that pages lost meanwhile (the file cut short by another program) make
// it return false instead of ending the process; read is then left half-way.
bool read_guarded(std::string_view bytes, BytesReader read) noexcept {
    struct sigaction guard {};
    struct sigaction old {};
    guard.sa_handler = on_lost_pages;
    sigemptyset(&guard.sa_mask);
    ::sigaction(SIGBUS, &guard, &old);
    sigjmp_buf jump;
    volatile bool whole = false;
    if (sigsetjmp(jump, 1) == 0) {
        read_exit = &jump;
        read(bytes);
        whole = true;
    }
    read_exit = nullptr;
    ::sigaction(SIGBUS, &old, nullptr);
    return whole;
}

}  // namespace

std::string read_file(const std::string& name) {
    struct stat info {};
    const FileHandle file = open_for_reading(name, info);
    // A rewrite in place that a killed run left is rolled back before it is read: the journal
    // of its name, and, where it has other names, any of the folder's that is its.
    if (S_ISREG(info.st_mode)) {
        const bool rolled_back = recover(*journal_folder(name), nullptr, Beside::basic,
                                         static_cast<std::uint64_t>(info.st_nlink));
        const bool looked = !rolled_back || sys::fstat(file.get(), &info) == 0;
        if (!looked) {
            read_failed();
        }
    }
    // Read while no other run rewrites it in place (they take the lock for that), so that it is
    // never read half rewritten.
    const Status locked =
        S_ISREG(info.st_mode) ? linux::wait_for_lock(file.get(), LOCK_SH) : Status();
    if (!locked) {
        cannot_open(name, locked.error().value);
    }
    return read_all(file, info);
}

FileView::~FileView() {
    if (mapped_) {
        ::munmap(const_cast<char*>(mapped_), static_cast<std::size_t>(size_));
    }
}

// Mapped whole or not at all, so one read can hand out any part: where the address space has no
// room for the file (a 32-bit program), it was read whole instead.
void FileView::read(std::uint64_t offset, std::size_t length, BytesReader read) {
    if (!mapped_) {
        read(std::string_view(owned_).substr(static_cast<std::size_t>(offset), length));
        return;
    }
    const std::string_view bytes(mapped_ + offset, length);
    if (!read_guarded(bytes, read)) {
        read_failed();
    }
    // The pages of a long read leave the process (they stay in the file cache, and come back
    // if read again), so that the count and the drawn line of a huge file, read in slices,
    // never hold more than a slice of it in memory. Where the system refuses, they stay.
    constexpr std::size_t worth_releasing = std::size_t{1} << 20;
    if (length >= worth_releasing) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto from = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
        const auto to = (reinterpret_cast<std::uintptr_t>(bytes.data()) + length) / page * page;
        if (to > from) {
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        }
    }
}

FileView view_file(const std::string& name) {
    struct stat info {};
    const FileHandle file = open_for_reading(name, info);
    FileId id = linux::file_id(info);
    if (S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) < SIZE_MAX) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* mapped = sys::mmap(size, file.get());
        if (mapped != MAP_FAILED) {
            FileView view(static_cast<const char*>(mapped), size);
            auto digest = [&id](std::string_view bytes) noexcept { id.head = head_digest(bytes); };
            const std::string_view head(static_cast<const char*>(mapped),
                                        std::min(size, head_size));
            if (!read_guarded(head, BytesReader(digest))) {
                read_failed();
            }
            view.set_id(id);
            return view;
        }
        // Some files cannot be mapped (special file systems, no room in a 32-bit address
        // space); they can still be read, or fail as out of memory.
    }
    std::string content = read_all(file, info);
    id.head = head_digest(content);
    FileView view(std::move(content));
    view.set_id(id);
    return view;
}

bool leads_to(const std::string& name, const FileId& file) noexcept {
    const FileHandle looked(sys::open(name.c_str(), O_PATH | O_CLOEXEC));
    struct stat info {};
    const bool seen = looked && sys::fstat(looked.get(), &info) == 0;
    return seen && same_file(file, linux::file_id(info), [&name](std::uint64_t& head) {
               const FileHandle opened(
                   sys::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
               return opened && linux::read_head(opened.get(), head);
           });
}

}  // namespace freshsig::platform
