// Following a result name to the file it leads to, by descriptors: the folder that holds it is
// opened once, the file there looked at once, and each link read relative to its own folder, so
// that no path longer than the name is ever built and nothing changed meanwhile is taken for
// what was examined.
#include "platform/linux/links.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/linux/system_calls.h"

namespace freshsig::platform::linux {
namespace {

// The folder part of a name (with its slash) and its last part; "." stands for either when it is
// empty, so that a name ending in a slash is taken for the folder it names.
void split(std::string_view name, std::string& folder, std::string& leaf) {
    const auto slash = name.rfind('/');
    folder = slash == std::string_view::npos ? "." : std::string(name.substr(0, slash + 1));
    leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (leaf.empty()) {
        leaf = ".";
    }
}

// Looks at the place's name without following a link; ENOENT when there is none.
Status look(ResultPlace& place) {
    place.file = FileHandle(
        sys::openat(place.folder.get(), place.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!place.file) {
        return status_unless(false);
    }
    const int error = error_unless(sys::fstat(place.file.get(), &place.info) == 0);
    if (error != 0) {
        place.file = FileHandle();
    }
    return status_of(error == ENOENT ? EIO : error);  // it exists: it was just opened
}

bool is_missing(const Status& status) noexcept {
    return status.error() == SystemCode{ENOENT};
}

// The text of the link the place holds, read from the link that was looked at.
Result<std::string> read_link(const ResultPlace& place) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = sys::readlinkat(place.file.get(), "", buffer.data(), buffer.size());
        if (length < 0) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The kernel's rule for links in sticky world-writable folders (fs.protected_symlinks), kept for
// every link read here: it is followed only when it belongs to this user or to the folder's
// owner, so that a link planted by another user leads nowhere.
bool may_follow(const ResultPlace& link) {
    struct stat folder {};
    const bool looked = sys::fstat(link.folder.get(), &folder) == 0;
    if (!looked) {
        return false;
    }
    const bool shared = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !shared || link.info.st_uid == ::geteuid() || link.info.st_uid == folder.st_uid;
}

bool same_file(const struct stat& one, const struct stat& other) noexcept {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

Result<OpenFolder> open_folder(int base, const char* folder) noexcept {
    OpenFolder opened;
    opened.handle = FileHandle(sys::openat(base, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int error = opened.handle ? 0 : errno;
    if (error == EACCES) {
        opened.handle = FileHandle(sys::openat(base, folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
        opened.flushable = false;
        if (!opened.handle) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
    } else if (error != 0) {
        return SystemCode{static_cast<unsigned long>(error)};
    }
    return opened;
}

// Opens the folder of place.
Status open_place_folder(int base, const std::string& folder, ResultPlace& place) noexcept {
    Result<OpenFolder> opened = open_folder(base, folder.c_str());
    if (!opened) {
        return opened.error();
    }
    place.folder = std::move(opened.value().handle);
    place.flushable = opened.value().flushable;
    return {};
}

ResultPlace find_result(const std::string& name) {
    ResultPlace place;
    std::string folder;
    split(name, folder, place.leaf);
    const Status opened = open_place_folder(AT_FDCWD, folder, place);
    if (!opened) {
        cannot_create(name, opened.error().value);
    }
    const Status looked = look(place);
    if (is_missing(looked)) {
        return place;
    }
    if (!looked) {
        cannot_create(name, looked.error().value);
    }
    if (!S_ISLNK(place.info.st_mode)) {
        return place;
    }
    // The kernel follows the link first, so that its rules hold; then the links are read one by
    // one to find the folder the file is in, and the file found must be the one it reached.
    const FileHandle reached(
        sys::openat(place.folder.get(), place.leaf.c_str(), O_PATH | O_CLOEXEC));
    const int reach_error = reached ? 0 : errno;
    struct stat reached_info {};
    const int reached_looked =
        reached ? error_unless(sys::fstat(reached.get(), &reached_info) == 0) : reach_error;
    if (reached_looked != 0 && reached_looked != ENOENT) {
        cannot_create(name, static_cast<unsigned long>(reached_looked));
    }
    for (int hops = 0; S_ISLNK(place.info.st_mode); ++hops) {
        const bool followed = hops < 40 && may_follow(place);
        Result<std::string> target = followed ? read_link(place) : SystemCode{ELOOP};
        if (!target) {
            cannot_create(name, target.error().value);
        }
        ResultPlace next;
        split(target.value(), folder, next.leaf);
        const Status opened = open_place_folder(place.folder.get(), folder, next);
        if (!opened) {
            cannot_create(name, opened.error().value);
        }
        place = std::move(next);
        const Status next_looked = look(place);
        if (is_missing(next_looked) && !reached) {
            return place;  // a dangling link: the file is made there, once it is whole
        }
        if (!next_looked) {
            cannot_create(name, next_looked.error().value);
        }
    }
    if (!reached || !same_file(reached_info, place.info)) {
        cannot_create(name);  // the link was changed meanwhile
    }
    return place;
}

Result<FileHandle> reopen(const ResultPlace& place, int flags) noexcept {
    // Through the descriptor: the same file, whatever has its name now.
    char self[32] = "/proc/self/fd/";
    constexpr std::size_t prefix = sizeof "/proc/self/fd/" - 1;
    const auto end = std::to_chars(self + prefix, self + sizeof self - 1, place.file.get()).ptr;
    *end = '\0';
    flags |= O_CLOEXEC | O_NOCTTY;
    FileHandle opened(sys::open(self, flags));
    const int error = opened ? 0 : errno;
    if (error == 0) {
        return opened;
    }
    if (error != ENOENT) {
        return SystemCode{static_cast<unsigned long>(error)};
    }
    // No /proc: by name, and only while the name still leads to that file.
    opened = FileHandle(sys::openat(place.folder.get(), place.leaf.c_str(), flags | O_NOFOLLOW));
    if (!opened) {
        return SystemCode{static_cast<unsigned long>(errno)};
    }
    struct stat now {};
    const int looked = sys::fstat(opened.get(), &now) == 0 ? 0 : errno;
    if (looked != 0) {
        return SystemCode{static_cast<unsigned long>(looked)};
    }
    if (!same_file(now, place.info)) {
        return SystemCode{ESTALE};
    }
    return opened;
}

}  // namespace freshsig::platform::linux
