// Reading and safely replacing files on Windows. Every file is opened without sharing, so a
// file another program holds open is refused rather than read or written half-way.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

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

// The attributes a successor keeps; read-only is refused before it gets this far.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A new file beside the target that becomes the target only once it holds the whole content;
// until then the destructor removes it.
class TempFile {
  public:
    TempFile(const std::string& target, DWORD attributes) {
        static DWORD counter = ::GetTickCount();
        const std::string folder = folder_of(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            char unique[32];
            ::wsprintfA(unique, "%08lX%04lX", ::GetCurrentProcessId(), ++counter & 0xFFFF);
            std::string path = folder + ".freshsig-" + unique + ".tmp";
            handle_ = Handle(
                ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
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
    HANDLE get() const noexcept { return handle_.get(); }
    bool close() noexcept { return handle_.close(); }

    bool replace(const std::string& target) noexcept {
        if (!::MoveFileExA(path_.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        path_.clear();
        return true;
    }

  private:
    Handle handle_;
    std::string path_;
};

bool set_position(HANDLE file, std::uint64_t at) noexcept {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

// Writes over the existing file where its folder takes no new files. The file is first grown
// to the new size, so that a disk too full for the content fails before an old byte changes.
void write_in_place(const std::string& name, std::string_view content) {
    Handle file(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) {
        cannot_create(name);
    }
    if (content.size() > static_cast<std::uint64_t>(size.QuadPart) &&
        (!set_position(file.get(), content.size()) || !::SetEndOfFile(file.get()))) {
        write_failed();
    }
    if (!set_position(file.get(), 0) || !write_all(file.get(), content) ||
        !::SetEndOfFile(file.get()) || !::FlushFileBuffers(file.get())) {
        write_failed();
    }
    if (!file.close()) {
        write_failed();
    }
}

}  // namespace

std::string read_file(const std::string& name) {
    // A folder cannot be opened this way, so it is refused like a missing file.
    Handle file(::CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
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

FileView::~FileView() = default;

// Read, not mapped: the file is held without sharing only while it is open, and a 32-bit
// program has little address space to map into.
FileView view_file(const std::string& name) {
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
    if (exists) {
        if (old & FILE_ATTRIBUTE_DIRECTORY) {
            cannot_create(name);
        }
        // A result that is read-only or that another program holds open stays as it is, and
        // no temporary is made for it.
        Handle probe(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe) {
            cannot_create(name);
        }
    }
    TempFile temp(name, exists ? old & kept_attributes : 0);
    if (!temp) {
        if (exists && ::GetLastError() == ERROR_ACCESS_DENIED) {
            write_in_place(name, content);
            return;
        }
        cannot_create(name);
    }
    if (!write_all(temp.get(), content) || !::FlushFileBuffers(temp.get()) || !temp.close()) {
        write_failed();
    }
    if (!temp.replace(name)) {
        cannot_create(name);
    }
}

}  // namespace freshsig::platform
