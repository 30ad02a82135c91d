// Reading files on Windows. Inputs are opened for reading with read and delete sharing: other
// readers may look at them meanwhile, and an editor may save one the usual way (a new file
// renamed over the old), but nobody may write into it while it is read.
#include "platform/windows/read_files.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/names.h"
#include "platform/windows/retries.h"

namespace freshsig::platform {
namespace windows {

DWORD read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD read = 0;
        const DWORD error = retried(
            [&] { return error_unless(::ReadFile(file, into + got, want, &read, &at) != 0); },
            Place{});
        if (error != 0) {
            return error == ERROR_HANDLE_EOF ? 0 : error;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return 0;
}

}  // namespace windows

namespace {

using windows::Handle;
using windows::Place;
using windows::retried;

// A quotes file larger than this is read a window at a time: a 32-bit program has 2 to 4 GiB of
// address space, and a file may be larger than that. Read, not mapped: a mapped file cannot be
// replaced by an editor's save meanwhile, and a mapped view sees no byte-range locks. Each read
// costs a call through Wine's server too, so windows are not small.
constexpr std::size_t view_window = std::size_t{4} << 20;

DWORD open_input(const std::wstring& name, DWORD flags, Handle& file) {
    return retried(
        [&] {
            file = Handle(::CreateFileW(name.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | flags, nullptr));
            return windows::error_unless(static_cast<bool>(file));
        },
        Place{&name});
}

// The content of an open input, read to its end, not to its size: pipes and devices have none.
std::string read_all(HANDLE file) {
    std::string content;
    std::size_t used = 0;
    LARGE_INTEGER size{};
    const bool sized = ::GetFileSizeEx(file, &size) != 0;
    if (sized && size.QuadPart > 0) {
        if (static_cast<std::uint64_t>(size.QuadPart) >= content.max_size()) {
            out_of_memory();
        }
        // One byte more, so that the read that meets the end needs no new buffer.
        content.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    }
    for (;;) {
        if (used == content.size()) {
            content.resize(std::max<std::size_t>(64 * 1024, content.size() * 2));
        }
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - used, std::size_t{1} << 30));
        DWORD got = 0;
        const DWORD error = retried(
            [&] {
                return windows::error_unless(
                    ::ReadFile(file, content.data() + used, want, &got, nullptr) != 0);
            },
            Place{});
        if (error == ERROR_BROKEN_PIPE) {
            break;  // the writer of a pipe is done
        }
        if (error != 0) {
            read_failed();
        }
        if (got == 0) {
            break;
        }
        used += got;
    }
    content.resize(used);
    return content;
}

Handle open_for_reading(const std::string& name) {
    // A folder cannot be opened this way, so it is refused like a missing file.
    Handle file;
    const SystemError opened = open_input(windows::wide(name), FILE_FLAG_SEQUENTIAL_SCAN, file);
    if (opened != 0) {
        cannot_open(name);
    }
    return file;
}

}  // namespace

FileId windows::file_id(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    // FILETIME counts 100 ns.
    const auto ns = [](const FILETIME& time) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                         time.dwLowDateTime) *
               100;
    };
    FileId id;
    id.device = info.dwVolumeSerialNumber;
    id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    id.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    id.modified_ns = ns(info.ftLastWriteTime);
    id.changed_ns = ns(info.ftCreationTime);
    id.known = true;
    return id;
}

bool windows::read_head(HANDLE file, std::uint64_t& head) {
    char bytes[head_size];
    std::size_t got = 0;
    const DWORD error = windows::read_at(file, 0, bytes, sizeof bytes, got);
    if (error != 0) {
        return false;
    }
    head = head_digest(std::string_view(bytes, got));
    return true;
}

std::string read_file(const std::string& name) {
    // A rewrite in place that a killed run left is rolled back before it is read: the journal
    // of its name, and, where it has other names, any of the folder's that is its (through a
    // handle of its own, so this one is closed meanwhile).
    const std::unique_ptr<JournalFolder> journal = journal_folder(name);
    recover(*journal, nullptr, Beside::basic, 0);
    Handle file = open_for_reading(name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1) {
        file = Handle();
        recover(*journal, nullptr, Beside::basic, info.nNumberOfLinks);
        file = open_for_reading(name);
    }
    return read_all(file.get());
}

FileView::~FileView() {
    if (file_) {
        ::CloseHandle(file_);
    }
}

void FileView::read(std::uint64_t offset, std::size_t length, BytesReader read) {
    if (!file_) {
        read(std::string_view(owned_).substr(static_cast<std::size_t>(offset), length));
        return;
    }
    // Read, not mapped: a read that fails is an error to report, never a fault in the scan.
    if (owned_.size() < window_) {
        owned_.resize(window_);
    }
    std::size_t got = 0;
    const DWORD error = windows::read_at(file_, offset, owned_.data(), length, got);
    if (error != 0 || got < length) {
        read_failed();  // or the file got shorter meanwhile
    }
    read(std::string_view(owned_.data(), length));
}

bool leads_to(const std::string& name, const FileId& file) noexcept {
    std::wstring wname;
    try {
        wname = windows::wide(name);
    } catch (...) {
        return false;
    }
    Handle looked(::CreateFileW(wname.c_str(), FILE_READ_ATTRIBUTES | GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!looked) {
        // Readable or not, it may still be the file: looked at for its numbers alone.
        looked = Handle(::CreateFileW(wname.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool seen = looked && ::GetFileInformationByHandle(looked.get(), &info) != 0;
    try {
        return seen && same_file(file, windows::file_id(info), [&looked](std::uint64_t& head) {
                   return windows::read_head(looked.get(), head);
               });
    } catch (...) {
        return true;  // alike in all else: refused rather than risked
    }
}

// Small files are read whole (the file is then closed at once); a large one is read a window at
// a time, kept open with the same sharing until the draw is done.
FileView view_file(const std::string& name) {
    Handle file = open_for_reading(name);
    BY_HANDLE_FILE_INFORMATION info{};
    FileId id;
    if (::GetFileInformationByHandle(file.get(), &info)) {
        id = windows::file_id(info);
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > view_window &&
        ::GetFileType(file.get()) == FILE_TYPE_DISK) {
        const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
        if (!windows::read_head(file.get(), id.head)) {
            read_failed();
        }
        FileView view(file.release(), bytes, view_window);
        view.set_id(id);
        return view;
    }
    std::string content = read_all(file.get());
    id.head = head_digest(content);
    FileView view(std::move(content));
    view.set_id(id);
    return view;
}

}  // namespace freshsig::platform
