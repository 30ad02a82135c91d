// The folder of a name, as its journal needs it on Linux. Looking for a journal is one
// fstatat by the name's own path; the folder is opened only where there is more to do.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/journal.h"
#include "platform/linux/descriptor_file.h"
#include "platform/linux/file_handle.h"
#include "platform/linux/links.h"
#include "platform/linux/system_calls.h"

namespace freshsig::platform {
namespace {

using linux::DescriptorFile;
using linux::error_unless;
using linux::FileHandle;
namespace sys = linux::sys;

Status status_of(int error) noexcept {
    return error == 0 ? Status() : Status(SystemCode{static_cast<unsigned long>(error)});
}

FileIdentity identity_of(const struct stat& info) noexcept {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_nlink)};
}

// A user as a report names them: the account's name where the system's list has it.
std::string user_named(uid_t uid) {
    const std::string number = std::to_string(uid);
    std::ifstream users("/etc/passwd");
    std::string line;
    while (std::getline(users, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        const auto third = second == std::string::npos ? second : line.find(':', second + 1);
        if (third != std::string::npos &&
            line.compare(second + 1, third - second - 1, number) == 0) {
            return line.substr(0, first) + " (uid " + number + ")";
        }
    }
    return "uid " + number;
}

JournalFacts::Kind kind_of(mode_t mode) noexcept {
    if (S_ISREG(mode)) {
        return JournalFacts::Kind::regular;
    }
    if (S_ISLNK(mode)) {
        return JournalFacts::Kind::link;
    }
    return S_ISDIR(mode) ? JournalFacts::Kind::folder : JournalFacts::Kind::special;
}

void describe(const struct stat& info, JournalFacts& facts) {
    facts.kind = kind_of(info.st_mode);
    facts.ours = info.st_uid == ::geteuid();
    // The group's bits are an ACL's mask where it has one: no named user writes past them.
    facts.others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts.links = static_cast<std::uint64_t>(info.st_nlink);
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.identity = identity_of(info);
    facts.owner = user_named(info.st_uid);
}

class Folder final : public JournalFolder {
  public:
    explicit Folder(const std::string& name) : name_(name) {
        const auto slash = name.rfind('/');
        path_ = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        leaf_ = slash == std::string::npos ? name : name.substr(slash + 1);
        folder_path_ = path_.empty() ? "." : path_;
        // Room for the folder and any journal's name, so that a look-up allocates nothing.
        scratch_.reserve(path_.size() + 512);
    }

    Result<bool> exists(const std::string& leaf) noexcept override {
        struct stat info {};
        const int error = look(leaf, info);
        if (error == ENOENT || error == ENOTDIR) {
            return false;
        }
        return error == 0 ? Result<bool>(true)
                          : Result<bool>(SystemCode{static_cast<unsigned long>(error)});
    }

    Result<FileIdentity> identity_of(const std::string& leaf) noexcept override {
        struct stat info {};
        const int error = look(leaf, info);
        return error == 0 ? Result<FileIdentity>(freshsig::platform::identity_of(info))
                          : Result<FileIdentity>(SystemCode{static_cast<unsigned long>(error)});
    }

    Result<std::unique_ptr<JournalFile>> create(const std::string& leaf) override {
        const int error = open_folder();
        if (error != 0) {
            return SystemCode{static_cast<unsigned long>(error)};
        }
        FileHandle opened(sys::openat(folder_.get(), leaf.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!opened) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        return std::unique_ptr<JournalFile>(std::make_unique<DescriptorFile>(std::move(opened)));
    }

    Result<std::unique_ptr<JournalFile>> open_journal(const std::string& leaf,
                                                      JournalFacts& facts) override {
        facts = JournalFacts{};
        const int error = open_folder();
        if (error != 0) {
            return SystemCode{static_cast<unsigned long>(error)};
        }
        // Only a regular file is opened at all (a device is never touched); one swapped in
        // meanwhile is opened without following a link or waiting for a FIFO's writer, and
        // judged on what was opened.
        struct stat seen {};
        if (sys::fstatat(folder_.get(), leaf.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        describe(seen, facts);
        if (facts.kind != JournalFacts::Kind::regular) {
            return SystemCode{static_cast<unsigned long>(
                facts.kind == JournalFacts::Kind::link ? ELOOP : EINVAL)};
        }
        FileHandle opened(sys::openat(folder_.get(), leaf.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!opened) {
            const int open_error = errno;
            if (open_error == ELOOP) {
                facts.kind = JournalFacts::Kind::link;
            }
            return SystemCode{static_cast<unsigned long>(open_error)};
        }
        struct stat info {};
        if (sys::fstat(opened.get(), &info) != 0) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        describe(info, facts);
        struct stat folder {};
        if (sys::fstat(folder_.get(), &folder) != 0) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        const bool shared =
            (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
        const bool foreign = folder.st_uid != ::geteuid() && folder.st_uid != 0;
        facts.others_rename = shared || foreign;
        return std::unique_ptr<JournalFile>(std::make_unique<DescriptorFile>(std::move(opened)));
    }

    Result<std::unique_ptr<JournalFile>> open_named() override {
        // Through links, as the name is read and written.
        FileHandle opened(sys::open(name_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!opened) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        return std::unique_ptr<JournalFile>(std::make_unique<DescriptorFile>(std::move(opened)));
    }

    Result<std::vector<std::string>> journals() override {
        std::vector<std::string> names;
        const int error = open_folder();
        if (error != 0) {
            return SystemCode{static_cast<unsigned long>(error)};
        }
        if (!flushable_) {
            return names;  // a folder that may only be searched shows no names
        }
        const int copy = ::fcntl(folder_.get(), F_DUPFD_CLOEXEC, 0);
        DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!listing) {
            const int list_error = errno;
            if (copy >= 0) {
                ::close(copy);
            }
            return SystemCode{static_cast<unsigned long>(list_error)};
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> closed(listing, ::closedir);
        ::rewinddir(listing);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                break;
            }
            const std::string_view leaf(entry->d_name);
            if (is_journal_name(leaf)) {
                names.emplace_back(leaf);
            }
        }
        if (errno != 0) {
            return SystemCode{static_cast<unsigned long>(errno)};
        }
        return names;
    }

    Status rename(const std::string& from, const std::string& to) noexcept override {
        const int error = open_folder();
        return status_of(error != 0 ? error
                                    : error_unless(sys::renameat(folder_.get(), from.c_str(),
                                                                 folder_.get(), to.c_str()) == 0));
    }

    Status link(const std::string& from, const std::string& to) noexcept override {
        const int error = open_folder();
        return status_of(error != 0 ? error
                                    : error_unless(sys::linkat(folder_.get(), from.c_str(),
                                                               folder_.get(), to.c_str()) == 0));
    }

    Status remove(const std::string& leaf) noexcept override {
        if (!folder_ && by_path(leaf)) {
            // By the name's own path, as a look-up is: one call where nothing else is done.
            const int error = error_unless(sys::unlinkat(AT_FDCWD, scratch_.c_str()) == 0);
            if (error != ENAMETOOLONG) {
                return status_of(error);
            }
        }
        const int error = open_folder();
        return status_of(
            error != 0 ? error : error_unless(sys::unlinkat(folder_.get(), leaf.c_str()) == 0));
    }

    Status flush() noexcept override {
        const int opened = open_folder();
        if (opened != 0) {
            return status_of(opened);
        }
        // EINVAL, EOPNOTSUPP: a file system that cannot flush a folder, and so has nothing to
        // flush. A folder that could only be searched cannot be flushed by this user.
        const int error = flushable_ ? error_unless(sys::fsync(folder_.get()) == 0) : 0;
        return status_of(error == EINVAL || error == EOPNOTSUPP ? 0 : error);
    }

    Refusal refusal(SystemCode error) const noexcept override {
        switch (error.value) {
            case 0:
                return Refusal::none;
            case ENOENT:
            case ENOTDIR:
                return Refusal::missing;
            case EEXIST:
                return Refusal::exists;
            case EACCES:
            case EPERM:
            // A file system that gives files no second name (FAT, many FUSE ones) or no more of
            // them: refused as a folder that takes no link is.
            case ENOSYS:
            case EOPNOTSUPP:
            case EMLINK:
                return Refusal::refused;
            default:
                return Refusal::other;
        }
    }

    const std::string& leaf() const noexcept override { return leaf_; }
    std::string shown(const std::string& leaf) const override { return path_ + leaf; }

  private:
    int open_folder() noexcept {
        if (folder_) {
            return 0;
        }
        Result<linux::OpenFolder> opened = linux::open_folder(AT_FDCWD, folder_path_.c_str());
        if (!opened) {
            return static_cast<int>(opened.error().value);
        }
        folder_ = std::move(opened.value().handle);
        flushable_ = opened.value().flushable;
        return 0;
    }

    // The leaf's path in scratch_, where it fits the room kept for it (nothing is allocated).
    bool by_path(const std::string& leaf) noexcept {
        if (path_.size() + leaf.size() > scratch_.capacity()) {
            return false;
        }
        scratch_.assign(path_);
        scratch_.append(leaf);
        return true;
    }

    // The leaf's status, not followed: by its path where the folder is not open yet.
    int look(const std::string& leaf, struct stat& info) noexcept {
        if (!folder_ && by_path(leaf)) {
            const int error = error_unless(
                sys::fstatat(AT_FDCWD, scratch_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
            if (error != ENAMETOOLONG) {
                return error;
            }
        }
        const int error = open_folder();
        return error != 0 ? error
                          : error_unless(sys::fstatat(folder_.get(), leaf.c_str(), &info,
                                                      AT_SYMLINK_NOFOLLOW) == 0);
    }

    std::string name_;
    std::string path_;  // the folder part, with its slash
    std::string leaf_;
    std::string folder_path_;
    std::string scratch_;
    FileHandle folder_;
    bool flushable_ = true;
};

}  // namespace

std::unique_ptr<JournalFolder> journal_folder(const std::string& name) {
    return std::make_unique<Folder>(name);
}

}  // namespace freshsig::platform
