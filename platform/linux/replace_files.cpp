// Replacing a result on Linux. Every decision is taken from the file that was looked at,
// by its descriptor: a regular file with one name is replaced by a temporary beside it, renamed
// over it once whole and flushed; one that may not be replaced, or whose rights the temporary
// cannot be given, is rewritten in place, with its old content first kept in a flushed journal
// beside it; a FIFO or a device is written as the shell writes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/linux/file_handle.h"
#include "platform/linux/file_id.h"
#include "platform/linux/in_place.h"
#include "platform/linux/links.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/temp_file.h"
#include "platform/platform.h"

namespace freshsig::platform {
namespace {

using linux::error_unless;
using linux::FileHandle;
using linux::flush_folder;
using linux::ResultPlace;
using linux::TempFile;
namespace sys = linux::sys;

bool is_refusal(SystemCode error) noexcept {
    return error == SystemCode{EACCES} || error == SystemCode{EPERM};
}

// A rename that the target refuses, where writing into it may still be allowed: a file mounted
// on its own (EBUSY, EXDEV), another user's file in a sticky folder (EPERM, EACCES).
bool is_rename_refusal(SystemCode error) noexcept {
    return error == SystemCode{EBUSY} || error == SystemCode{EXDEV} || is_refusal(error);
}

// Writes the whole content at the file's offset.
Status write_whole(int fd, const Content& content) {
    Status error;
    const bool whole = content.each([&](Pieces batch) {
        error = linux::write_all(fd, batch);
        return error.ok();
    });
    return whole || !error.ok() ? error : Status(SystemCode{EIO});
}

// One extended attribute's value, or the list of their names, into buffer.
template <class Get>
Status get_sized(std::vector<char>& buffer, Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0) {
            return linux::status_unless(false);
        }
        buffer.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : get(buffer.data(), buffer.size());
        const int error = got < 0 ? errno : 0;
        if (error != ERANGE) {  // ERANGE: it grew in between
            buffer.resize(error == 0 ? static_cast<std::size_t>(got) : 0);
            return linux::status_of(error);
        }
    }
}

constexpr std::string_view access_acl = "system.posix_acl_access";

// Gives the new file every extended attribute of the old one, its POSIX ACL among them, and
// takes off an ACL that the folder's default gave the new file where the old one had none.
// False where one is refused.
bool copy_attributes(int from, int to) {
    std::vector<char> names;
    const Status listed = get_sized(names, [from](char* buffer, std::size_t size) {
        return sys::flistxattr(from, buffer, size);
    });
    if (listed.error() == SystemCode{ENOTSUP}) {
        return true;  // a file system without them
    }
    if (!listed) {
        return false;
    }
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const Status got = get_sized(value, [from, name](char* buffer, std::size_t size) {
            return sys::fgetxattr(from, name, buffer, size);
        });
        if (got.error() == SystemCode{ENODATA}) {
            continue;  // removed meanwhile
        }
        const bool given = got && sys::fsetxattr(to, name, value.data(), value.size()) == 0;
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
    const bool attributes = copy_attributes(from, to);
    if (!attributes) {
        return false;
    }
    // A file system that keeps no modes (FAT through FUSE) refuses the call (ENOSYS, EPERM):
    // the mode the file has then decides, below, as it does for a bit the system drops.
    sys::fchmod(to, old.st_mode & 07777);
    const bool looked_again = sys::fstat(to, &made) == 0;
    if (!looked_again) {
        return false;
    }
    // A set-group-ID bit the system quietly dropped counts as refused.
    return made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
           (made.st_mode & 07777) == (old.st_mode & 07777);
}

// A FIFO or a device, written as echo > NAME writes it: opened for writing (a FIFO waits for its
// reader, and any handled signal ends the run meanwhile), written from the start, not cut.
void write_special(const ResultPlace& place, const std::string& name, const Content& content) {
    Result<FileHandle> file = linux::reopen(place, O_WRONLY);
    if (!file) {
        cannot_create(name, file.error().value);
    }
    const Status written = write_whole(file.value().get(), content);
    const Status closed = file.value().close();
    if (!written) {
        write_failed(written.error().value);
    }
    if (!closed) {
        write_failed(closed.error().value);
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
        cannot_create(name, temp.error().value);
    }
    if (file) {
        const bool given = give_rights(file->get(), temp.fd(), place.info);
        if (!given) {
            return false;
        }
    }
    const Status written = write_whole(temp.fd(), content);
    const Status flushed = !written ? written : linux::status_unless(sys::fsync(temp.fd()) == 0);
    const Status closed = !flushed ? flushed : temp.close();
    if (!closed) {
        write_failed(closed.error().value);
    }
    const Status renamed = temp.rename_to(place.leaf);
    if (!renamed) {
        if (file && is_rename_refusal(renamed.error())) {
            return false;
        }
        cannot_create(name, renamed.error().value);
    }
    // Should this fail, the result already holds the new content, and keeps it.
    flush_folder(place);
    return true;
}

// Whether the result found is the file spared, decided on the file looked at: where only its
// first bytes can tell, they are read through the same file.
bool is_spared(const ResultPlace& place, const FileId& spared) {
    return same_file(spared, linux::file_id(place.info), [&place](std::uint64_t& head) {
        if (!S_ISREG(place.info.st_mode)) {
            return false;
        }
        const Result<FileHandle> file = linux::reopen(place, O_RDONLY | O_NONBLOCK);
        return file && linux::read_head(file.value().get(), head);
    });
}

}  // namespace

void write_file(const std::string& name, const Content& content, const FileId& spared) {
    // A rewrite in place that a killed run left is rolled back before anything else; a journal
    // that may not be stops the run only where the result is then rewritten in place.
    const std::unique_ptr<JournalFolder> journal = journal_folder(name);
    recover(*journal, nullptr, Beside::replaced, 0);
    ResultPlace place = linux::find_result(name);
    if (!place.file) {
        remove_leftover(*journal);
        replace(place, nullptr, name, content);
        return;
    }
    const mode_t type = place.info.st_mode & S_IFMT;
    // The shell refuses folders and sockets too; the spared file is what the run draws from.
    if (type == S_IFDIR || type == S_IFSOCK || is_spared(place, spared)) {
        cannot_create(name);
    }
    if (type != S_IFREG) {
        write_special(place, name, content);
        return;
    }
    // Opened as a write would open it: a result the user may not write, or a running
    // program's file (ETXTBSY), is refused.
    Result<FileHandle> opened = linux::reopen(place, O_RDWR);
    const bool readable = opened || opened.error() != SystemCode{EACCES};
    if (!readable) {
        opened = linux::reopen(place, O_WRONLY);
    }
    if (!opened) {
        cannot_create(name, opened.error().value);
    }
    FileHandle file = std::move(opened).value();
    const Status looked = linux::status_unless(sys::fstat(file.get(), &place.info) == 0);
    if (!looked) {
        cannot_create(name, looked.error().value);
    }
    // Other names (hard links) must show the new content too: only writing into it does that.
    // A temporary journal left beside it goes too, its removal flushed with the rename's folder.
    const bool single = place.info.st_nlink <= 1;
    if (single) {
        remove_leftover(*journal);
    }
    const bool replaced = single && replace(place, &file, name, content);
    if (!replaced) {
        linux::InPlaceWriter(*journal, name, std::move(file), readable).write(content);
    }
}

}  // namespace freshsig::platform
