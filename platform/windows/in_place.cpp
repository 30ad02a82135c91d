#include "platform/windows/in_place.h"

#include <cstdint>
#include <optional>

#include "platform/errors.h"
#include "platform/in_place.h"
#include "platform/windows/read_files.h"
#include "platform/windows/retries.h"
#include "platform/windows/temp_file.h"

namespace freshsig::platform::windows {
namespace {

// A handle's calls as a rewrite makes them.
class HandleCalls final : public FileCalls {
  public:
    explicit HandleCalls(HANDLE file) noexcept : file_(file) {}

    SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                        std::size_t& got) noexcept override {
        return windows::read_at(file_, offset, into, size, got);
    }

    SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept override {
        const DWORD moved = move_to(offset);
        if (moved != 0) {
            return moved;
        }
        for (const std::string_view piece : pieces) {
            const DWORD written = write_all(file_, piece);
            if (written != 0) {
                return written;
            }
        }
        return 0;
    }

    SystemError set_size(std::uint64_t size) noexcept override {
        const DWORD moved = move_to(size);
        return moved != 0 ? moved : error_unless(::SetEndOfFile(file_) != 0);
    }

    // A system that cannot say (Wine) is taken at its word.
    SystemError reserve(std::uint64_t size) noexcept override {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
        const DWORD error = error_unless(::SetFileInformationByHandle(
            file_, FileAllocationInfo, &allocation, sizeof allocation));
        const bool unknown = error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
                             error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION;
        return unknown ? 0 : error;
    }

    SystemError flush() noexcept override { return error_unless(::FlushFileBuffers(file_) != 0); }

  private:
    DWORD move_to(std::uint64_t offset) noexcept {
        LARGE_INTEGER distance{};
        distance.QuadPart = static_cast<LONGLONG>(offset);
        return error_unless(::SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN) != 0);
    }

    HANDLE file_;
};

}  // namespace

void InPlaceWriter::write(const Content& content) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) {
        write_failed();
    }
    const auto old_size = static_cast<std::uint64_t>(size.QuadPart);
    HandleCalls file(file_.get());
    InPlaceRewrite rewrite(file, old_size);
    std::optional<TempFile> copy;
    std::optional<HandleCalls> copy_calls;
    if (old_size > 0) {
        copy.emplace(beside_, L".old", 0);
        if (!*copy && copy->error() != ERROR_ACCESS_DENIED) {
            write_failed();  // no room even for the copy: nothing is changed
        }
        if (!*copy) {
            copy.reset();  // a folder that takes no new files holds no copy
        }
    }
    if (copy) {
        copy_calls.emplace(copy->get());
        rewrite.keep_old_content(*copy_calls);
    }
    try {
        rewrite.write(content);
    } catch (...) {
        if (!rewrite.undone() && copy) {
            copy->keep();
        }
        throw;
    }
    if (!file_.close()) {
        write_failed();
    }
}

}  // namespace freshsig::platform::windows
