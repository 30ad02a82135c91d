// Reading and safely replacing files on Windows. Inputs are opened for reading with read
// sharing only: other readers may look at them meanwhile, writers may not change them. A result
// is written with exclusive access. Scanners, indexers and sync clients hold files for a moment;
// what they refuse now is tried again a moment later.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace freshsig::platform {
namespace {

using windows::Handle;
using windows::write_all;

std::string folder_of(const std::string& path) {
    const auto end = path.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// A full name longer than this is refused by the ANSI calls, unless the program is long-path
// aware on a Windows with long paths switched on.
constexpr std::size_t path_limit = MAX_PATH - 1;

// A quotes file larger than this is mapped a window at a time: a 32-bit program has 2 to 4 GiB
// of address space, and a file may be larger than that.
constexpr std::size_t view_window = std::size_t{64} << 20;

// Another program holds the file for a moment (a scanner, an indexer, a sync client), or
// replaces it just now (a file pending deletion is refused with access denied).
bool is_held(DWORD error) noexcept {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool is_held_or_being_replaced(DWORD error) noexcept {
    return is_held(error) || error == ERROR_ACCESS_DENIED;
}

// Tries again while the failure is one that passes, after waits of 10, 20, 40 ... ms, a second
// in all. The last error is left as the last attempt set it.
template <class Attempt>
auto retried(Attempt attempt, bool (*passes)(DWORD)) {
    constexpr DWORD waits[] = {10, 20, 40, 80, 160, 320, 370};
    for (const DWORD wait : waits) {
        auto result = attempt();
        if (result || !passes(::GetLastError())) {
            return result;
        }
        ::Sleep(wait);
    }
    return attempt();
}

Handle open_input(const std::string& name, DWORD flags) {
    return retried(
        [&] {
            return Handle(::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
        },
        is_held_or_being_replaced);
}

// The attributes a successor keeps; read-only is refused before it gets this far.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A new file beside the target that becomes the target only once it holds the whole content;
// until then the destructor removes it. Its name is short, so that it fits where the target's
// name does in all but the longest folders.
class TempFile {
  public:
    TempFile(const std::string& target, DWORD attributes) {
        static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        static DWORD state = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
        const std::string folder = folder_of(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            state = state * 1664525u + 1013904223u;
            std::string path = folder + ".freshsig-";
            for (DWORD bits = state >> 8, i = 0; i < 4; ++i, bits /= 36) {
                path += alphabet[bits % 36];
            }
            path += ".tmp";
            too_long_ = path.size() > path_limit;
            handle_ = retried(
                [&] {
                    return Handle(::CreateFileA(
                        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
                },
                is_held);
            if (handle_) {
                path_ = std::move(path);
                return;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) {
                return;
            }
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!path_.empty()) {
            handle_ = Handle();
            ::DeleteFileA(path_.c_str());
        }
    }

    explicit operator bool() const noexcept { return !path_.empty(); }
    // Whether it could not be made because its name is longer than Windows takes.
    bool too_long() const noexcept { return too_long_; }
    HANDLE get() const noexcept { return handle_.get(); }
    bool close() noexcept { return handle_.close(); }

    bool replace(const std::string& target) noexcept {
        const bool moved = retried(
            [&] {
                return ::MoveFileExA(path_.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            },
            is_held_or_being_replaced);
        if (moved) {
            path_.clear();
        }
        return moved;
    }

  private:
    Handle handle_;
    std::string path_;
    bool too_long_ = false;
};

bool set_position(HANDLE file, std::uint64_t at) noexcept {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

// Writes over the file itself where it may not be replaced: its folder takes no new files, its
// temporary's name would be too long, or it has other names (hard links) that must show the new
// content too. The file is first grown to the new size, so that a disk too full for the content
// fails before an old byte changes; it is closed, and a failure to close is reported.
void write_in_place(Handle file, std::string_view content) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        write_failed();
    }
    if (content.size() > static_cast<std::uint64_t>(size.QuadPart) &&
        (!set_position(file.get(), content.size()) || !::SetEndOfFile(file.get()))) {
        write_failed();
    }
    if (!set_position(file.get(), 0) || !write_all(file.get(), content) ||
        !::SetEndOfFile(file.get()) || !::FlushFileBuffers(file.get()) || !file.close()) {
        write_failed();
    }
}

// A new result made directly, where its temporary's name would be too long: there is no old
// content to keep, and a result that could not be written whole is removed again.
void write_new(const std::string& path, const std::string& name, std::string_view content) {
    Handle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        cannot_create(name);
    }
    const bool whole = write_all(file.get(), content) && ::FlushFileBuffers(file.get());
    if (!file.close() || !whole) {
        ::DeleteFileA(path.c_str());
        write_failed();
    }
}

// The file a result name stands for: the target of a symbolic link, found through the open
// file, so that the link stays a link and its target gets the result.
std::string final_path(HANDLE file, const std::string& name) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleA(file, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            return name;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    // "\\?\C:\..." and "\\?\UNC\server\..." name the file as the system does; drop the prefix
    // where the name fits without it, as the rest of the program passes names.
    if (path.size() - 4 <= path_limit && path.starts_with("\\\\?\\UNC\\")) {
        return "\\" + path.substr(7);
    }
    if (path.size() - 4 <= path_limit && path.starts_with("\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

}  // namespace

std::string read_file(const std::string& name) {
    // A folder cannot be opened this way, so it is refused like a missing file.
    const Handle file = open_input(name, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) {
        raise_error<EFOpenError>("Cannot open file " + name);
    }
    std::string content;
    std::size_t used = 0;
    try {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
            if (static_cast<std::uint64_t>(size.QuadPart) >= content.max_size()) {
                raise_error<EOutOfMemory>("Out of memory");
            }
            // One byte more, so that the read that meets the end needs no new buffer.
            content.resize(static_cast<std::size_t>(size.QuadPart) + 1);
        }
        // Read to the end, not to the size: pipes and devices have none.
        for (;;) {
            if (used == content.size()) {
                content.resize(std::max<std::size_t>(64 * 1024, content.size() * 2));
            }
            const DWORD want = static_cast<DWORD>(
                std::min<std::size_t>(content.size() - used, std::size_t{1} << 30));
            DWORD got = 0;
            if (!::ReadFile(file.get(), content.data() + used, want, &got, nullptr)) {
                if (::GetLastError() == ERROR_BROKEN_PIPE) {
                    break;  // the writer of a pipe is done
                }
                raise_error<EReadError>("Stream read error");
            }
            if (got == 0) {
                break;
            }
            used += got;
        }
    } catch (const std::bad_alloc&) {
        raise_error<EOutOfMemory>("Out of memory");
    } catch (const std::length_error&) {
        raise_error<EOutOfMemory>("Out of memory");
    }
    content.resize(used);
    return content;
}

FileView::~FileView() {
    if (viewed_) {
        ::UnmapViewOfFile(viewed_);
    }
    if (mapping_) {
        ::CloseHandle(mapping_);
    }
}

std::string_view FileView::view(std::uint64_t offset, std::size_t length) {
    if (offset >= size_) {
        return {};
    }
    length = static_cast<std::size_t>(std::min<std::uint64_t>({length, window(), size_ - offset}));
    if (!mapping_) {
        return text().substr(static_cast<std::size_t>(offset), length);
    }
    if (viewed_) {
        ::UnmapViewOfFile(std::exchange(viewed_, nullptr));
    }
    // Views start at a multiple of the allocation granularity.
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::uint64_t start = offset - offset % system.dwAllocationGranularity;
    const auto lead = static_cast<std::size_t>(offset - start);
    viewed_ = static_cast<const char*>(::MapViewOfFile(mapping_, FILE_MAP_READ,
                                                       static_cast<DWORD>(start >> 32),
                                                       static_cast<DWORD>(start), lead + length));
    if (!viewed_) {
        raise_error<EReadError>("Stream read error");
    }
    return std::string_view(viewed_ + lead, length);
}

// Small files are read (the file is then closed at once); a large one is mapped a window at a
// time, the mapping keeping it open, with the same sharing, until the draw is done.
FileView view_file(const std::string& name) {
    const Handle file = open_input(name, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) {
        raise_error<EFOpenError>("Cannot open file " + name);
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > view_window) {
        HANDLE mapping = ::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            return FileView(mapping, static_cast<std::uint64_t>(size.QuadPart), view_window);
        }
    }
    return FileView(read_file(name));
}

bool scan_guarded(void (*scan)(void* context) noexcept, void* context) noexcept {
    scan(context);
    return true;
}

void write_file(const std::string& name, Pieces pieces) {
    // One buffer, written in one call: Windows gathers writes only for unbuffered files.
    std::string content;
    for (const std::string_view piece : pieces) {
        content += piece;
    }
    const DWORD old = ::GetFileAttributesA(name.c_str());
    const bool exists = old != INVALID_FILE_ATTRIBUTES;
    if (exists && (old & FILE_ATTRIBUTE_DIRECTORY)) {
        cannot_create(name);
    }
    // A result that is read-only, or that another program keeps holding, stays as it is, and
    // no temporary is made for it. Held open, the result is the file a link leads to.
    Handle result;
    if (exists) {
        result = retried(
            [&] {
                return Handle(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            },
            is_held_or_being_replaced);
        if (!result) {
            cannot_create(name);
        }
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (exists && ::GetFileInformationByHandle(result.get(), &info) && info.nNumberOfLinks > 1) {
        write_in_place(std::move(result), content);
        return;
    }
    const std::string path = exists ? final_path(result.get(), name) : name;
    result = Handle();  // the move needs it closed
    TempFile temp(path, exists ? old & kept_attributes : 0);
    if (!temp) {
        const DWORD error = ::GetLastError();
        if (exists && (error == ERROR_ACCESS_DENIED || temp.too_long())) {
            Handle in_place(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!in_place) {
                cannot_create(name);
            }
            write_in_place(std::move(in_place), content);
            return;
        }
        if (!exists && temp.too_long()) {
            write_new(path, name, content);
            return;
        }
        cannot_create(name);
    }
    if (!write_all(temp.get(), content) || !::FlushFileBuffers(temp.get()) || !temp.close()) {
        write_failed();
    }
    if (!temp.replace(path)) {
        cannot_create(name);
    }
}

}  // namespace freshsig::platform
