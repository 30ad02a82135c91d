#include "platform/posix/in_place.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/errors.h"
#include "platform/in_place.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/temp_file.h"

namespace freshsig::platform::posix {
namespace {

// A descriptor's calls as a rewrite makes them, writing on from where the last write ended.
class DescriptorCalls final : public FileCalls {
  public:
    explicit DescriptorCalls(int fd) noexcept : fd_(fd) {}

    SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                        std::size_t& got) noexcept override {
        got = 0;
        while (got < size) {
            const ssize_t read =
                sys::pread(fd_, into + got, size - got, static_cast<off_t>(offset + got));
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read < 0) {
                return static_cast<SystemError>(errno);
            }
            if (read == 0) {
                break;
            }
            got += static_cast<std::size_t>(read);
        }
        return 0;
    }

    SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept override {
        if (offset != position_) {
            const int moved =
                error_unless(sys::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0);
            if (moved != 0) {
                return static_cast<SystemError>(moved);
            }
            position_ = offset;
        }
        const bool written = write_all(fd_, pieces);
        if (!written) {
            const int error = errno;
            position_ = unknown;
            return static_cast<SystemError>(error != 0 ? error : EIO);
        }
        for (const std::string_view piece : pieces) {
            position_ += piece.size();
        }
        return 0;
    }

    SystemError set_size(std::uint64_t size) noexcept override {
        return static_cast<SystemError>(
            error_unless(sys::ftruncate(fd_, static_cast<off_t>(size)) == 0));
    }

    SystemError reserve(std::uint64_t size) noexcept override {
        rlimit limit{};
        const bool limited =
            sys::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
        if (limited && size > limit.rlim_cur) {
            return EFBIG;
        }
        const int error =
            size == 0 ? 0 : error_unless(sys::reserve(fd_, static_cast<off_t>(size)) == 0);
        // A file system that cannot reserve space is written to as it is.
        return error == EOPNOTSUPP || error == ENOSYS ? 0 : static_cast<SystemError>(error);
    }

    SystemError flush() noexcept override {
        return static_cast<SystemError>(error_unless(sys::fsync(fd_) == 0));
    }

  private:
    static constexpr std::uint64_t unknown = ~std::uint64_t{0};
    int fd_;
    std::uint64_t position_ = 0;  // a file just opened is at its start
};

bool is_refusal(int error) noexcept {
    return error == EACCES || error == EPERM;
}

}  // namespace

void InPlaceWriter::write(const Content& content) {
    const auto old_size = static_cast<std::uint64_t>(place_.info.st_size);
    DescriptorCalls file(file_.get());
    InPlaceRewrite rewrite(file, old_size);
    std::optional<TempFile> copy;
    std::optional<DescriptorCalls> copy_calls;
    if (old_size > 0 && readable_) {
        copy.emplace(place_.folder.get(), ".old", 0600);
        if (!*copy && !is_refusal(copy->error())) {
            write_failed();  // no room even for the copy: nothing is changed
        }
        if (!*copy) {
            copy.reset();  // a folder that takes no new files holds no copy
        }
    }
    if (copy) {
        copy_calls.emplace(copy->fd());
        rewrite.keep_old_content(*copy_calls);
        // Its name on disk too, where this user can flush the folder.
        if (place_.flushable) {
            flush_folder(place_);
        }
    }
    {
        const InterruptsHeld held;
        try {
            rewrite.write(content);
        } catch (...) {
            if (!rewrite.undone() && copy) {
                copy->keep();
            }
            throw;
        }
        if (copy) {
            copy->discard();
        }
    }
    const bool closed = file_.close();
    if (!closed) {
        write_failed();
    }
}

}  // namespace freshsig::platform::posix
