#include "platform/linux/temp_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/errors.h"
#include "platform/linux/system_calls.h"
#include "platform/random_letters.h"

namespace freshsig::platform::linux {
namespace {

std::uint64_t seed() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(::getpid()) << 40 ^
           static_cast<std::uint64_t>(now.tv_sec) << 20 ^ static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

TempFile::TempFile(int folder, const char* ending, mode_t mode) noexcept {
    pending_.folder = folder;
    pending_.name = name_;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char* at = std::copy_n(".freshsig-", 10, name_);
        random_letters(std::span(at, 10), seed);
        std::strncpy(at + 10, ending, sizeof name_ - 21);
        // Published before it exists: an interrupt right after the open still finds it.
        set_pending_temporary(&pending_);
        handle_ = FileHandle(
            sys::openat(folder, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        error_ = handle_ ? 0 : errno;
        if (error_ == 0) {
            made_ = true;
            return;
        }
        set_pending_temporary(nullptr);
        if (error_ != EEXIST) {
            return;
        }
    }
}

void TempFile::discard() noexcept {
    if (made_) {
        handle_ = FileHandle();
        sys::unlinkat(pending_.folder, name_);
        forget();
    }
}

Status TempFile::rename_to(const std::string& leaf) noexcept {
    const Status renamed =
        status_unless(sys::renameat(pending_.folder, name_, pending_.folder, leaf.c_str()) == 0);
    if (renamed) {
        // An interrupt from here on would remove a name that no longer exists: harmless.
        forget();
    }
    return renamed;
}

void TempFile::forget() noexcept {
    if (made_) {
        set_pending_temporary(nullptr);
        made_ = false;
    }
}

void flush_folder(const ResultPlace& place) {
    // EINVAL, EOPNOTSUPP: a file system that cannot flush a folder, and so has nothing to
    // flush. A folder that could only be searched cannot be flushed by this user.
    const int error = place.flushable ? error_unless(sys::fsync(place.folder.get()) == 0) : EBADF;
    if (error != 0 && error != EINVAL && error != EOPNOTSUPP) {
        write_failed();
    }
}

}  // namespace freshsig::platform::linux
