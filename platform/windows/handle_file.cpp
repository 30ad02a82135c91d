#include "platform/windows/handle_file.h"

#include "platform/windows/read_files.h"
#include "platform/windows/retries.h"

namespace freshsig::platform::windows {

SystemError HandleFile::read_at(std::uint64_t offset, char* into, std::size_t size,
                                std::size_t& got) noexcept {
    return windows::read_at(file_, offset, into, size, got);
}

SystemError HandleFile::write_at(std::uint64_t offset, Pieces pieces) noexcept {
    const DWORD moved = move_to(offset);
    if (moved != 0) {
        return moved;
    }
    for (const std::string_view piece : pieces) {
        const Status written = write_all(file_, piece);
        if (!written) {
            return written.error().value;
        }
    }
    return 0;
}

SystemError HandleFile::set_size(std::uint64_t size) noexcept {
    const DWORD moved = move_to(size);
    return moved != 0 ? moved : error_unless(::SetEndOfFile(file_) != 0);
}

// A system that cannot say (Wine) is taken at its word.
SystemError HandleFile::reserve(std::uint64_t size) noexcept {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    const DWORD error = error_unless(
        ::SetFileInformationByHandle(file_, FileAllocationInfo, &allocation, sizeof allocation));
    const bool unknown = error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
                         error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION;
    return unknown ? 0 : error;
}

SystemError HandleFile::flush() noexcept {
    return error_unless(::FlushFileBuffers(file_) != 0);
}

SystemError HandleFile::size(std::uint64_t& size) noexcept {
    LARGE_INTEGER bytes{};
    const DWORD error = error_unless(::GetFileSizeEx(file_, &bytes) != 0);
    size = error == 0 ? static_cast<std::uint64_t>(bytes.QuadPart) : 0;
    return error;
}

SystemError HandleFile::identity(FileIdentity& identity) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD error = error_unless(::GetFileInformationByHandle(file_, &info) != 0);
    identity = {info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
                info.nNumberOfLinks};
    return error;
}

SystemError HandleFile::lock() noexcept {
    // As a Linux run waits: for as long as the run that holds it is seen at work (here: its file
    // changing), and no more than ten seconds after it shows none. A file system without locks
    // (some network and FUSE drives) is written without: runs do not take turns there.
    constexpr ULONGLONG most_quiet_ms = 10000;
    const auto state = [this] {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool looked = ::GetFileInformationByHandle(file_, &info) != 0;
        return looked ? (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) ^
                            (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                             info.ftLastWriteTime.dwLowDateTime)
                      : 0;
    };
    std::uint64_t last = state();
    ULONGLONG quiet_since = ::GetTickCount64();
    for (DWORD wait_ms = 1;; wait_ms = wait_ms < 16 ? wait_ms * 2 : 20) {
        OVERLAPPED whole{};
        const DWORD error =
            error_unless(::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                      MAXDWORD, MAXDWORD, &whole) != 0);
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
            return 0;
        }
        const bool held = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
        if (!held || ::GetTickCount64() - quiet_since >= most_quiet_ms) {
            return error;
        }
        ::Sleep(wait_ms);
        const std::uint64_t now = state();
        if (now != last) {
            quiet_since = ::GetTickCount64();
        }
        last = now;
    }
}

DWORD HandleFile::move_to(std::uint64_t offset) noexcept {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return error_unless(::SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN) != 0);
}

}  // namespace freshsig::platform::windows
