// The folder of a name, as its journal needs it on Linux. Looking for a journal is one
// fstatat by the name's own path; the folder is opened only where there is more to do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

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

class Folder final : public JournalFolder {
  public:
    explicit Folder(const std::string& name) : name_(name) {
        const auto slash = name.rfind('/');
        path_ = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        leaf_ = slash == std::string::npos ? name : name.substr(slash + 1);
    }

    SystemError exists(const std::string& leaf, bool& found) noexcept override {
        found = false;
        if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
            return 0;  // a folder's name: never rewritten in place
        }
        struct stat info {};
        int error = 0;
        if (folder_) {
            error = error_unless(
                sys::fstatat(folder_.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
        } else {
            const std::string path = path_ + leaf;
            error =
                error_unless(sys::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
            if (error == ENAMETOOLONG) {
                error = open_folder();
                error = error != 0 ? error
                                   : error_unless(sys::fstatat(folder_.get(), leaf.c_str(), &info,
                                                               AT_SYMLINK_NOFOLLOW) == 0);
            }
        }
        found = error == 0;
        return error == ENOENT || error == ENOTDIR ? 0 : static_cast<SystemError>(error);
    }

    SystemError create(const std::string& leaf, std::unique_ptr<JournalFile>& file) override {
        return open_file(leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, file);
    }

    SystemError open(const std::string& leaf, std::unique_ptr<JournalFile>& file) override {
        return open_file(leaf, O_RDONLY | O_NOFOLLOW, file);
    }

    SystemError open_named(std::unique_ptr<JournalFile>& file) override {
        // Through links, as the name is read and written.
        FileHandle opened(sys::open(name_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!opened) {
            return static_cast<SystemError>(errno);
        }
        file = std::make_unique<DescriptorFile>(std::move(opened));
        return 0;
    }

    SystemError rename(const std::string& from, const std::string& to) noexcept override {
        const int error = open_folder();
        return static_cast<SystemError>(
            error != 0 ? error
                       : error_unless(sys::renameat(folder_.get(), from.c_str(), folder_.get(),
                                                    to.c_str()) == 0));
    }

    SystemError link(const std::string& from, const std::string& to) noexcept override {
        const int error = open_folder();
        return static_cast<SystemError>(
            error != 0 ? error
                       : error_unless(sys::linkat(folder_.get(), from.c_str(), folder_.get(),
                                                  to.c_str()) == 0));
    }

    SystemError remove(const std::string& leaf) noexcept override {
        if (!folder_) {
            // By the name's own path, as a look-up is: one call where nothing else is done.
            const std::string path = path_ + leaf;
            const int error = error_unless(sys::unlinkat(AT_FDCWD, path.c_str()) == 0);
            if (error != ENAMETOOLONG) {
                return static_cast<SystemError>(error);
            }
        }
        const int error = open_folder();
        return static_cast<SystemError>(
            error != 0 ? error : error_unless(sys::unlinkat(folder_.get(), leaf.c_str()) == 0));
    }

    SystemError flush() noexcept override {
        const int opened = open_folder();
        if (opened != 0) {
            return static_cast<SystemError>(opened);
        }
        // EINVAL, EOPNOTSUPP: a file system that cannot flush a folder, and so has nothing to
        // flush. A folder that could only be searched cannot be flushed by this user.
        const int error = flushable_ ? error_unless(sys::fsync(folder_.get()) == 0) : 0;
        return error == EINVAL || error == EOPNOTSUPP ? 0 : static_cast<SystemError>(error);
    }

    Refusal refusal(SystemError error) const noexcept override {
        switch (error) {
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
        Result<linux::OpenFolder> opened =
            linux::open_folder(AT_FDCWD, path_.empty() ? "." : path_.c_str());
        if (!opened) {
            return static_cast<int>(opened.error().value);
        }
        folder_ = std::move(opened.value().handle);
        flushable_ = opened.value().flushable;
        return 0;
    }

    SystemError open_file(const std::string& leaf, int flags, std::unique_ptr<JournalFile>& file) {
        const int error = open_folder();
        if (error != 0) {
            return static_cast<SystemError>(error);
        }
        FileHandle opened(sys::openat(folder_.get(), leaf.c_str(), flags | O_CLOEXEC, 0600));
        if (!opened) {
            return static_cast<SystemError>(errno);
        }
        file = std::make_unique<DescriptorFile>(std::move(opened));
        return 0;
    }

    std::string name_;
    std::string path_;  // the folder part, with its slash
    std::string leaf_;
    FileHandle folder_;
    bool flushable_ = true;
};

}  // namespace

std::unique_ptr<JournalFolder> journal_folder(const std::string& name) {
    return std::make_unique<Folder>(name);
}

}  // namespace freshsig::platform
