// Replacing a result on POSIX systems. Every decision is taken from the file that was looked at,
// by its descriptor: a regular file with one name is replaced by a temporary beside it, renamed
// over it once whole and flushed; one that may not be replaced, or whose rights the temporary
// cannot be given, is rewritten in place, with its old content first kept in a flushed copy
// beside it; a FIFO or a device is written as the shell writes it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/posix/file_handle.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/links.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/viewed_files.h"

namespace freshsig::platform {
namespace {

using posix::error_unless;
using posix::FileHandle;
using posix::ResultPlace;
namespace sys = posix::sys;

bool is_refusal(int error) noexcept {
    return error == EACCES || error == EPERM;
}

// A rename that the target refuses, where writing into it may still be allowed: a file mounted
// on its own (EBUSY, EXDEV), another user's file in a sticky folder (EPERM, EACCES).
bool is_rename_refusal(int error) noexcept {
    return error == EBUSY || error == EXDEV || is_refusal(error);
}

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

// A new file in the result's folder, .freshsig-XXXXXXXXXX followed by ending. The destructor
// removes it unless it was renamed or kept, and so does an interrupt while it is published.
class TempFile {
  public:
    TempFile(int folder, const char* ending, mode_t mode) noexcept {
        static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        pending_.folder = folder;
        pending_.name = name_;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char* at = std::copy_n(".freshsig-", 10, name_);
            std::uint64_t bits = next_random();
            for (int i = 0; i < 10; ++i, bits /= 36) {
                *at++ = alphabet[bits % 36];
            }
            std::strncpy(at, ending, sizeof name_ - 21);
            // Published before it exists: an interrupt right after the open still finds it.
            posix::set_pending_temporary(&pending_);
            handle_ = FileHandle(sys::openat(
                folder, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            error_ = handle_ ? 0 : errno;
            if (error_ == 0) {
                made_ = true;
                return;
            }
            posix::set_pending_temporary(nullptr);
            if (error_ != EEXIST) {
                return;
            }
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    explicit operator bool() const noexcept { return made_; }
    // Why it could not be made.
    int error() const noexcept { return error_; }
    int fd() const noexcept { return handle_.get(); }

    // Removes it now.
    void discard() noexcept {
        if (made_) {
            handle_ = FileHandle();
            sys::unlinkat(pending_.folder, name_);
            forget();
        }
    }

    // Leaves it where it is, for good.
    void keep() noexcept { forget(); }

    // Closes it; the error as a value.
    int close() noexcept { return error_unless(handle_.close()); }

    // Puts it in place of leaf; the error as a value.
    int rename_to(const std::string& leaf) noexcept {
        const int error =
            error_unless(sys::renameat(pending_.folder, name_, pending_.folder, leaf.c_str()) == 0);
        if (error == 0) {
            // An interrupt from here on would remove a name that no longer exists: harmless.
            forget();
        }
        return error;
    }

  private:
    void forget() noexcept {
        if (made_) {
            posix::set_pending_temporary(nullptr);
            made_ = false;
        }
    }

    FileHandle handle_;
    char name_[32] = {};
    posix::PendingFile pending_;
    bool made_ = false;
    int error_ = 0;
};

// Writes the whole content at the file's offset; the error as a value.
int write_whole(int fd, const Content& content) {
    int error = 0;
    const bool whole = content.each([&](Pieces batch) {
        const bool written = posix::write_all(fd, batch);
        error = written ? 0 : errno;
        return written;
    });
    return whole ? 0 : (error != 0 ? error : EIO);
}

// A rename, and the file made by it, are on disk only once the folder that holds the name is.
void flush_folder(const ResultPlace& place) {
    // EINVAL: a file system that cannot flush a folder, and so has nothing to flush. A folder
    // that could only be searched cannot be flushed by this user.
    const int error = place.flushable ? error_unless(sys::fsync(place.folder.get()) == 0) : EBADF;
    if (error != 0 && error != EINVAL) {
        write_failed();
    }
}

// One extended attribute's value, or the list of their names; the error as a value.
template <class Get>
int get_sized(std::vector<char>& buffer, Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return errno;
        }
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : get(buffer.data(), buffer.size());
        const int error = got < 0 ? errno : 0;
        if (error != ERANGE) {  // ERANGE: it grew in between
            buffer.resize(error == 0 ? static_cast<std::size_t>(got) : 0);
            return error;
        }
    }
}

constexpr std::string_view access_acl = "system.posix_acl_access";

// Gives the new file every extended attribute of the old one, its POSIX ACL among them, and
// takes off an ACL that the folder's default gave the new file where the old one had none.
// False where one is refused.
bool copy_attributes(int from, int to) {
    std::vector<char> names;
    const int listed = get_sized(names, [from](char* buffer, std::size_t size) {
        return sys::flistxattr(from, buffer, size);
    });
    if (listed == ENOTSUP) {
        return true;  // a file system without them
    }
    if (listed != 0) {
        return false;
    }
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const int got = get_sized(value, [from, name](char* buffer, std::size_t size) {
            return sys::fgetxattr(from, name, buffer, size);
        });
        if (got == ENODATA) {
            continue;  // removed meanwhile
        }
        const bool given = got == 0 && sys::fsetxattr(to, name, value.data(), value.size()) == 0;
        if (!given) {
            return false;
        }
        had_acl = had_acl || name == access_acl;
    }
    const int removed = had_acl ? 0 : error_unless(sys::fremovexattr(to, access_acl.data()) == 0);
    return removed == 0 || removed == ENODATA || removed == ENOTSUP;
}

// Gives the successor the old file's owner, group, extended attributes (its ACL among them) and
// mode, in that order, since a change of owner clears some of the others. False where any of
// them does not take, as for a user who is not in the file's group.
bool give_rights(int from, int to, const struct stat& old) {
    struct stat made {};
    const bool looked = sys::fstat(to, &made) == 0;
    if (!looked) {
        return false;
    }
    const bool owned = (made.st_uid == old.st_uid && made.st_gid == old.st_gid) ||
                       sys::fchown(to, old.st_uid, old.st_gid) == 0;
    if (!owned) {
        return false;
    }
    const bool given = copy_attributes(from, to) && sys::fchmod(to, old.st_mode & 07777) == 0 &&
                       sys::fstat(to, &made) == 0;
    if (!given) {
        return false;
    }
    // A set-group-ID bit the system quietly dropped counts as refused.
    return made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
           (made.st_mode & 07777) == (old.st_mode & 07777);
}

// Copies the first size bytes of from into to, from the start of both.
int copy_content(int from, int to, std::uint64_t size) {
    const int rewound = error_unless(sys::lseek(to, 0, SEEK_SET) == 0);
    if (rewound != 0) {
        return rewound;
    }
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), '\0');
    for (std::uint64_t at = 0; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        const ssize_t got = sys::pread(from, buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 ? errno : EIO;  // cut short meanwhile
        }
        const int written = error_unless(
            posix::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))));
        if (written != 0) {
            return written;
        }
        at += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// Whether size bytes can be written over the file without being refused half-way: every block
// they need is reserved, holes of a sparse file too, so that a full disk fails before a byte
// changes.
bool room_for(int fd, std::uint64_t size) noexcept {
    rlimit limit{};
    const bool limited =
        sys::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    if (limited && size > limit.rlim_cur) {
        return false;
    }
    const int error = size == 0 ? 0 : error_unless(sys::reserve(fd, static_cast<off_t>(size)) == 0);
    // A file system that cannot reserve space is written to as it is.
    return error == 0 || error == EOPNOTSUPP || error == ENOSYS;
}

// Rewrites a regular file through its descriptor. Its old content is first copied beside it
// and flushed, where the folder takes a new file and the content can be read; while the new
// content is written every handled signal waits, and a failure puts the old content back. The
// copy is removed once the new content is whole and flushed: only a SIGKILL or a power cut in
// between, or a failure that cannot be undone, leaves it, holding the whole old content.
void write_in_place(const ResultPlace& place, FileHandle file, bool readable,
                    const Content& content) {
    const auto old_size = static_cast<std::uint64_t>(place.info.st_size);
    std::optional<TempFile> copy;
    if (old_size > 0 && readable) {
        copy.emplace(place.folder.get(), ".old", 0600);
        if (!*copy && !is_refusal(copy->error())) {
            write_failed();  // no room even for the copy: nothing is changed
        }
        if (!*copy) {
            copy.reset();  // a folder that takes no new files holds no copy
        }
    }
    if (copy) {
        const int kept = copy_content(file.get(), copy->fd(), old_size);
        const int flushed = kept != 0 ? kept : error_unless(sys::fsync(copy->fd()) == 0);
        if (flushed != 0) {
            write_failed();
        }
        // Its name on disk too, where this user can flush the folder.
        if (place.flushable) {
            flush_folder(place);
        }
    }
    const auto undo = [&] {
        const bool undone =
            old_size == 0 ? sys::ftruncate(file.get(), 0) == 0
                          : copy && copy_content(copy->fd(), file.get(), old_size) == 0 &&
                                sys::ftruncate(file.get(), static_cast<off_t>(old_size)) == 0 &&
                                sys::fsync(file.get()) == 0;
        if (!undone && copy) {
            copy->keep();
        }
    };
    {
        const posix::InterruptsHeld held;
        const std::uint64_t size = content.size();
        const bool room = room_for(file.get(), size);
        if (!room) {
            write_failed();  // nothing is changed yet
        }
        int error = 0;
        try {
            error = write_whole(file.get(), content);
        } catch (...) {
            undo();
            throw;
        }
        if (error == 0) {
            error = error_unless(sys::ftruncate(file.get(), static_cast<off_t>(size)) == 0);
        }
        if (error == 0) {
            error = error_unless(sys::fsync(file.get()) == 0);
        }
        if (error != 0) {
            undo();
            write_failed();
        }
        if (copy) {
            copy->discard();
        }
    }
    const bool closed = file.close();
    if (!closed) {
        write_failed();
    }
}

// A FIFO or a device, written as echo > NAME writes it: opened for writing (a FIFO waits for its
// reader, and any handled signal ends the run meanwhile), written from the start, not cut.
void write_special(const ResultPlace& place, const std::string& name, const Content& content) {
    FileHandle file;
    const int opened = posix::reopen(place, O_WRONLY, file);
    if (opened != 0) {
        cannot_create(name);
    }
    const int written = write_whole(file.get(), content);
    const bool closed = file.close();
    if (written != 0 || !closed) {
        write_failed();
    }
}

// Writes the content to a temporary beside the result and renames it over the result, or makes
// a new result so. Returns false, having changed nothing, where an existing result (old, open
// as file) is to be written in place instead: its folder takes no new files, its rights cannot
// be given to the temporary, or the rename over it is refused.
bool replace(const ResultPlace& place, const FileHandle* file, const std::string& name,
             const Content& content) {
    // A new result gets the rights of any new file there (the umask, the folder's default ACL);
    // a successor is only its maker's until it has the old file's, before any content.
    TempFile temp(place.folder.get(), ".tmp", file ? 0600 : 0666);
    if (!temp) {
        if (file && is_refusal(temp.error())) {
            return false;
        }
        cannot_create(name);
    }
    if (file) {
        const bool given = give_rights(file->get(), temp.fd(), place.info);
        if (!given) {
            return false;
        }
    }
    const int written = write_whole(temp.fd(), content);
    const int flushed = written != 0 ? written : error_unless(sys::fsync(temp.fd()) == 0);
    const int closed = flushed != 0 ? flushed : temp.close();
    if (closed != 0) {
        write_failed();
    }
    const int renamed = temp.rename_to(place.leaf);
    if (renamed != 0) {
        if (file && is_rename_refusal(renamed)) {
            return false;
        }
        cannot_create(name);
    }
    // Should this fail, the result already holds the new content, and keeps it.
    flush_folder(place);
    return true;
}

}  // namespace

void write_file(const std::string& name, const Content& content) {
    ResultPlace place = posix::find_result(name);
    if (!place.file) {
        replace(place, nullptr, name, content);
        return;
    }
    const mode_t type = place.info.st_mode & S_IFMT;
    // The shell refuses folders and sockets too; the quotes file is what the run draws from.
    if (type == S_IFDIR || type == S_IFSOCK || posix::was_viewed(place.info)) {
        cannot_create(name);
    }
    if (type != S_IFREG) {
        write_special(place, name, content);
        return;
    }
    // Opened as a write would open it: a result the user may not write, or a running
    // program's file (ETXTBSY), is refused.
    FileHandle file;
    bool readable = true;
    int error = posix::reopen(place, O_RDWR, file);
    if (error == EACCES) {
        readable = false;
        error = posix::reopen(place, O_WRONLY, file);
    }
    const int looked = error != 0 ? error : error_unless(sys::fstat(file.get(), &place.info) == 0);
    if (looked != 0) {
        cannot_create(name);
    }
    // Other names (hard links) must show the new content too: only writing into it does that.
    const bool replaced = place.info.st_nlink <= 1 && replace(place, &file, name, content);
    if (!replaced) {
        write_in_place(place, std::move(file), readable, content);
    }
}

}  // namespace freshsig::platform
