// Reading and safely replacing files on Windows. Inputs are opened for reading with read and
// delete sharing: other readers may look at them meanwhile, and an editor may save one the usual
// way (a new file renamed over the old), but nobody may write into it while it is read. A result
// is replaced whole (ReplaceFileW, which keeps its attributes, security and streams), or written
// in place where it must be, its old content kept beside it until the new one is on disk.
// Scanners, indexers and sync clients hold files for a moment; what they refuse now is tried
// again a moment later.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file_errors.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/rules.h"

namespace freshsig::platform {
namespace {

using windows::Failure;
using windows::Handle;
using windows::write_all;

// Names are converted as the ANSI calls convert them (UTF-8 where the manifest is honoured).
std::wstring wide(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    const int units =
        ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), out.data(), units);
    return out;
}

std::wstring folder_of(const std::wstring& path) {
    const auto end = path.find_last_of(L"\\/:");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

// A full name longer than this, in UTF-16 units, is refused unless it is written in the long
// form, \\?\ first (or the program is long-path aware on a Windows with long paths on).
constexpr std::size_t path_limit = MAX_PATH - 1;

// A name the system takes at any length: the long form of its full name, where it is too long
// for the plain form.
std::wstring usable_name(const std::wstring& name) {
    if (name.starts_with(L"\\\\?\\")) {
        return name;
    }
    const DWORD units = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (units == 0 || units - 1 <= path_limit) {
        return name;
    }
    std::wstring full(units, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), units, full.data(), nullptr);
    if (length == 0 || length >= units) {
        return name;
    }
    full.resize(length);
    return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

// A quotes file larger than this is read a window at a time: a 32-bit program has 2 to 4 GiB of
// address space, and a file may be larger than that. Read, not mapped: a mapped file cannot be
// replaced by an editor's save meanwhile, and a mapped view sees no byte-range locks. Each read
// costs a call through Wine's server too, so windows are not small.
constexpr std::size_t view_window = std::size_t{4} << 20;

// Where a failure happened: at a name that is looked at when access is denied, and whether that
// is a result being replaced.
struct Place {
    const std::wstring* name = nullptr;
    bool replacing = false;
};

// What a failure means. The last error is kept.
Failure failure_of(DWORD error, Place place) noexcept {
    Failure failure = Failure::other;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        failure = Failure::held;
    } else if (error == ERROR_ACCESS_DENIED) {
        const bool attributes_refused =
            place.name && ::GetFileAttributesW(place.name->c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetLastError() == ERROR_ACCESS_DENIED;
        failure = windows::access_denied(place.replacing, attributes_refused);
    }
    ::SetLastError(error);
    return failure;
}

// Tries again while the failure is one that passes, after waits of 10, 20, 40 ... ms, a second
// in all. The last error is left as the last attempt set it.
template <class Attempt>
auto retried(Attempt attempt, Place place) {
    constexpr DWORD waits[] = {10, 20, 40, 80, 160, 320, 370};
    for (const DWORD wait : waits) {
        auto result = attempt();
        if (result || !windows::passes(failure_of(::GetLastError(), place))) {
            return result;
        }
        ::Sleep(wait);
    }
    return attempt();
}

Handle open_input(const std::wstring& name, DWORD flags) {
    return retried(
        [&] {
            return Handle(::CreateFileW(name.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | flags, nullptr));
        },
        Place{&name});
}

// Reads up to size bytes at offset; a byte-range lock in the way is waited out like a hold.
// Fewer bytes only at the end of the file; false when reading fails.
bool read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD read = 0;
        const bool ok =
            retried([&] { return ::ReadFile(file, into + got, want, &read, &at) != 0; }, Place{});
        if (!ok) {
            return ::GetLastError() == ERROR_HANDLE_EOF;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return true;
}

// Wine's ReplaceFileW moves the old file away before it moves the new one in, so that the name
// is missing meanwhile, and keeps nothing there that the move would not: Wine gets the move.
bool under_wine() noexcept {
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// A name beside target, .freshsig-XXXX plus suffix, for a new file that the destructor removes
// unless it is kept. Its name is short, so that it fits wherever the target's name does in all
// but the longest folders, and is written in the long form there.
class TempFile {
  public:
    TempFile(const std::wstring& target, const wchar_t* suffix, DWORD attributes) {
        static constexpr wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
        static DWORD state = [] {
            LARGE_INTEGER now{};
            ::QueryPerformanceCounter(&now);
            return static_cast<DWORD>(now.QuadPart) ^ (::GetCurrentProcessId() << 16);
        }();
        const std::wstring folder = folder_of(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            state = state * 1664525u + 1013904223u;
            std::wstring path = folder + L".freshsig-";
            for (DWORD bits = state >> 8, i = 0; i < 4; ++i, bits /= 36) {
                path += alphabet[bits % 36];
            }
            path = usable_name(path + suffix);
            handle_ = retried(
                [&] {
                    return Handle(::CreateFileW(
                        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
                },
                Place{});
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
            ::DeleteFileW(path_.c_str());
        }
    }

    explicit operator bool() const noexcept { return !path_.empty(); }
    HANDLE get() const noexcept { return handle_.get(); }
    bool close() noexcept { return handle_.close(); }
    const std::wstring& path() const noexcept { return path_; }
    // Leaves the file where it is, closed.
    void keep() noexcept {
        handle_ = Handle();
        path_.clear();
    }

    // Makes the file the target: ReplaceFileW for an existing one, the move where that is
    // refused or there is none.
    bool replace(const std::wstring& target, bool existing) noexcept {
        existing = existing && !under_wine();
        const bool moved = retried(
            [&] {
                if (existing &&
                    ::ReplaceFileW(target.c_str(), path_.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                   nullptr, nullptr)) {
                    return true;
                }
                if (existing && !windows::move_after_refused_replace(
                                    failure_of(::GetLastError(), Place{&target, true}))) {
                    return false;
                }
                return ::MoveFileExW(path_.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            },
            Place{&target, true});
        if (moved) {
            path_.clear();
        }
        return moved;
    }

    // Moves the file to a name nothing holds, with the move on disk when this returns.
    bool place(const std::wstring& target) noexcept {
        const bool moved = retried(
            [&] {
                return ::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            },
            Place{&target});
        if (moved) {
            path_.clear();
        }
        return moved;
    }

  private:
    Handle handle_;
    std::wstring path_;
};

bool set_end(HANDLE file, std::uint64_t at) noexcept {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

bool write_at(HANDLE file, std::uint64_t at, std::string_view data) noexcept {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(at);
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) && write_all(file, data);
}

// Writes bytes [from, to) of content at the file's position, piece by piece: the content is
// never gathered whole.
bool write_part(HANDLE file, const Content& content, std::uint64_t from, std::uint64_t to) {
    std::uint64_t at = 0;  // where the next piece starts in the content
    bool failed = false;
    content.each([&](Pieces batch) {
        for (const std::string_view piece : batch) {
            const std::uint64_t start = std::max(at, from);
            const std::uint64_t stop = std::min(at + piece.size(), to);
            if (start < stop) {
                const std::string_view part = piece.substr(static_cast<std::size_t>(start - at),
                                                           static_cast<std::size_t>(stop - start));
                failed = !write_all(file, part);
                if (failed) {
                    return false;
                }
            }
            at += piece.size();
        }
        return at < to;  // nothing more to write once past the part
    });
    return !failed;
}

bool write_all(HANDLE file, const Content& content) {
    return write_part(file, content, 0, std::numeric_limits<std::uint64_t>::max());
}

bool write_part_at(HANDLE file, const Content& content, std::uint64_t from, std::uint64_t to) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(from);
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) &&
           write_part(file, content, from, to);
}

// Copies the first size bytes of from into to, flushed.
bool copy_content(HANDLE from, HANDLE to, std::uint64_t size) {
    std::string buffer(std::min<std::uint64_t>(size, std::uint64_t{1} << 20), '\0');
    for (std::uint64_t at = 0; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        std::size_t got = 0;
        if (!read_at(from, at, buffer.data(), want, got) || got != want ||
            !write_at(to, at, std::string_view(buffer.data(), got))) {
            return false;
        }
        at += got;
    }
    return ::FlushFileBuffers(to) != 0;
}

// Space for size bytes, truly allocated, so that the write cannot run out of it half-way.
// False when there is no room; a system that cannot say (Wine) is taken at its word.
bool reserve(HANDLE file, std::uint64_t size) noexcept {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION;
}

// Writes over the file itself where it may not be replaced: it has other names (hard links)
// that must show the new content too, its folder takes no new files, or it is a link whose
// target the system does not name. The old content is first copied beside it, flushed, where
// the folder takes a file (beside names a file there); space for the new content is reserved
// and the part beyond the old end written first, so that a full disk fails before an old byte
// changes; a write that fails later is undone from the copy, and the copy stays where even
// that fails, or when the run is killed meanwhile.
void write_in_place(Handle file, const std::wstring& beside, const Content& content) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        write_failed();
    }
    const auto old_size = static_cast<std::uint64_t>(size.QuadPart);
    std::optional<TempFile> copy;
    if (old_size > 0) {
        copy.emplace(beside, L".old", 0);
        if (!*copy && ::GetLastError() != ERROR_ACCESS_DENIED) {
            write_failed();  // no room even for the copy: nothing is changed
        }
        if (*copy && !copy_content(file.get(), copy->get(), old_size)) {
            write_failed();
        }
    }
    const bool kept = copy && *copy;
    const std::uint64_t new_size = content.size();
    if (new_size > old_size) {
        if (!reserve(file.get(), new_size) ||
            !write_part_at(file.get(), content, old_size, new_size)) {
            set_end(file.get(), old_size);
            write_failed();
        }
    }
    if (!write_part_at(file.get(), content, 0, std::min(old_size, new_size)) ||
        !set_end(file.get(), new_size) || !::FlushFileBuffers(file.get())) {
        const bool undone = old_size == 0
                                ? set_end(file.get(), 0)
                                : (kept && copy_content(copy->get(), file.get(), old_size) &&
                                   set_end(file.get(), old_size) && ::FlushFileBuffers(file.get()));
        if (!undone && kept) {
            copy->keep();
        }
        write_failed();
    }
    if (!file.close()) {
        write_failed();
    }
}

// An existing result, opened to look at it (its type, its other names, the file a link leads
// to) and to learn whether it may be written: shared with everyone, so that it holds up no other
// run, but refused by a holder that shares no writing, and for a user who may not write.
Handle open_result(const std::wstring& name) {
    return retried(
        [&] {
            return Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        },
        Place{&name});
}

// The same, for writing in place: nobody else may write meanwhile.
Handle open_exclusive(const std::wstring& name) {
    return retried(
        [&] {
            return Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        },
        Place{&name});
}

std::wstring final_path(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
}

// The content of an open input, read to its end, not to its size: pipes and devices have none.
std::string read_all(HANDLE file) {
    std::string content;
    std::size_t used = 0;
    try {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
            if (static_cast<std::uint64_t>(size.QuadPart) >= content.max_size()) {
                raise_error<EOutOfMemory>("Out of memory");
            }
            // One byte more, so that the read that meets the end needs no new buffer.
            content.resize(static_cast<std::size_t>(size.QuadPart) + 1);
        }
        for (;;) {
            if (used == content.size()) {
                content.resize(std::max<std::size_t>(64 * 1024, content.size() * 2));
            }
            const DWORD want = static_cast<DWORD>(
                std::min<std::size_t>(content.size() - used, std::size_t{1} << 30));
            DWORD got = 0;
            const bool ok = retried(
                [&] { return ::ReadFile(file, content.data() + used, want, &got, nullptr) != 0; },
                Place{});
            if (!ok) {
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

Handle open_for_reading(const std::string& name) {
    // A folder cannot be opened this way, so it is refused like a missing file.
    Handle file = open_input(wide(name), FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) {
        raise_error<EFOpenError>("Cannot open file " + name);
    }
    return file;
}

// A result that does not exist: written to a temporary beside it, then moved to its name
// without replacing anything, so that it appears only whole and takes the place of nothing that
// came meanwhile (another run's result, a dangling link). Under Wine such a move takes a
// dangling link's place (Wine shows the link as nothing at all); a second link of the temporary
// does not. False when the name is taken by then.
bool write_new(const std::wstring& path, const std::string& name, const Content& content) {
    TempFile temp(path, L".tmp", 0);
    if (!temp) {
        cannot_create(name);
    }
    if (!write_all(temp.get(), content) || !::FlushFileBuffers(temp.get()) || !temp.close()) {
        write_failed();
    }
    const std::wstring target = usable_name(path);
    if (under_wine() ? ::CreateHardLinkW(target.c_str(), temp.path().c_str(), nullptr) != 0
                     : temp.place(target)) {
        return true;  // a temporary linked into place goes with its own name
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return false;
    }
    // A file system without hard links.
    if (!under_wine() || !temp.replace(target, false)) {
        cannot_create(name);
    }
    return true;
}

// The file a dangling link's target was made for; removed again unless the run wrote into it.
class MadeTarget {
  public:
    MadeTarget() = default;
    MadeTarget(const MadeTarget&) = delete;
    MadeTarget& operator=(const MadeTarget&) = delete;
    ~MadeTarget() {
        if (!path_.empty()) {
            ::DeleteFileW(path_.c_str());
        }
    }
    void set(std::wstring path) { path_ = std::move(path); }
    void keep() noexcept { path_.clear(); }

  private:
    std::wstring path_;
};

// The attributes a successor keeps where the result is moved over rather than replaced;
// read-only is refused before it gets this far.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

std::string read_file(const std::string& name) {
    const Handle file = open_for_reading(name);
    return read_all(file.get());
}

FileView::~FileView() {
    if (file_) {
        ::CloseHandle(file_);
    }
}

std::string_view FileView::view(std::uint64_t offset, std::size_t length) {
    if (offset >= size_) {
        return {};
    }
    length = static_cast<std::size_t>(std::min<std::uint64_t>({length, window(), size_ - offset}));
    if (!file_) {
        return text().substr(static_cast<std::size_t>(offset), length);
    }
    // Read, not mapped: a read that fails is an error to report, never a fault in the scan.
    if (owned_.size() < window_) {
        owned_.resize(window_);
    }
    std::size_t got = 0;
    if (!read_at(file_, offset, owned_.data(), length, got)) {
        raise_error<EReadError>("Stream read error");
    }
    return std::string_view(owned_.data(), got);
}

// Small files are read whole (the file is then closed at once); a large one is read a window at
// a time, kept open with the same sharing until the draw is done.
namespace {

// The files this run has viewed, by volume and file index.
std::vector<std::tuple<DWORD, DWORD, DWORD>> viewed;

std::tuple<DWORD, DWORD, DWORD> identity(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

bool was_viewed(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return std::find(viewed.begin(), viewed.end(), identity(info)) != viewed.end();
}

}  // namespace

bool is_viewed_file(const std::string& name) noexcept {
    std::wstring wname;
    try {
        wname = wide(name);
    } catch (...) {
        return false;
    }
    Handle file(::CreateFileW(wname.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file && ::GetFileInformationByHandle(file.get(), &info) && was_viewed(info);
}

FileView view_file(const std::string& name) {
    Handle file = open_for_reading(name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info)) {
        viewed.push_back(identity(info));
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > view_window &&
        ::GetFileType(file.get()) == FILE_TYPE_DISK) {
        const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
        return FileView(file.release(), bytes, view_window);
    }
    return FileView(read_all(file.get()));
}

bool scan_guarded(void (*scan)(void* context) noexcept, void* context) noexcept {
    scan(context);  // views are read into memory: nothing can fault
    return true;
}

void write_file(const std::string& name, const Content& content) {
    const std::wstring wname = wide(name);
    MadeTarget made;
    Handle result;
    for (int look = 0; !result; ++look) {
        result = open_result(wname);
        const DWORD error = result ? ERROR_SUCCESS : ::GetLastError();
        if (result) {
            break;
        }
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || look == 3) {
            cannot_create(name);  // held, refused, a folder, an invalid name
        }
        // Windows shows a dangling link itself; for Wine it is a name that a new file cannot
        // take, though nothing opens there.
        if (::GetFileAttributesW(wname.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (write_new(wname, name, content)) {
                return;
            }
            result = open_result(wname);
            if (result || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
                continue;  // another run's result came meanwhile: replaced as any other
            }
        }
        // A dangling link: its target is made through it, as "echo > link" would, and looked
        // at again, now that the link leads somewhere.
        Handle target(::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!target) {
            cannot_create(name);
        }
        const bool new_target = ::GetLastError() != ERROR_ALREADY_EXISTS;
        target = Handle();
        result = open_result(wname);
        if (result && new_target) {
            made.set(final_path(result.get()));
        }
    }
    // NUL, CON, a pipe: nothing to replace, and no folder to put a temporary in.
    if (::GetFileType(result.get()) != FILE_TYPE_DISK) {
        if (!write_all(result.get(), content) || !result.close()) {
            write_failed();
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(result.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        was_viewed(info)) {
        cannot_create(name);  // refused as for a user who may not write it
    }
    // The file itself, any length, so that a link stays a link and its target gets the result.
    const std::wstring path = final_path(result.get());
    result = Handle();  // the replace needs it closed
    if (info.nNumberOfLinks > 1 || path.empty()) {
        // Other names must show the new content; a link whose target the system does not name
        // is written through.
        Handle file = open_exclusive(path.empty() ? wname : path);
        if (!file) {
            cannot_create(name);
        }
        write_in_place(std::move(file), path.empty() ? usable_name(wname) : path, content);
        made.keep();
        return;
    }
    TempFile temp(path, L".tmp", info.dwFileAttributes & kept_attributes);
    if (!temp) {
        if (::GetLastError() != ERROR_ACCESS_DENIED) {
            cannot_create(name);
        }
        // The folder takes no new files, the result may still be written.
        Handle file = open_exclusive(path);
        if (!file) {
            cannot_create(name);
        }
        write_in_place(std::move(file), path, content);
        made.keep();
        return;
    }
    if (!write_all(temp.get(), content) || !::FlushFileBuffers(temp.get()) || !temp.close()) {
        write_failed();
    }
    if (!temp.replace(path, true)) {
        cannot_create(name);
    }
    made.keep();
}

}  // namespace freshsig::platform
