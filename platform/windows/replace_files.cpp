// Replacing files on Windows. A result is replaced whole (ReplaceFileW, which keeps its
// attributes, security and streams), or written in place where it must be, its old content
// kept beside it until the new one is on disk.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"
#include "platform/windows/in_place.h"
#include "platform/windows/names.h"
#include "platform/windows/read_files.h"
#include "platform/windows/retries.h"
#include "platform/windows/temp_file.h"

namespace freshsig::platform {
namespace {

using windows::error_unless;
using windows::Handle;
using windows::Place;
using windows::retried;
using windows::TempFile;

// Writes the whole content at the file's position.
Status write_whole(HANDLE file, const Content& content) {
    Status error;
    content.each([&](Pieces batch) {
        for (const std::string_view piece : batch) {
            error = windows::write_all(file, piece);
            if (!error) {
                return false;
            }
        }
        return true;
    });
    return error;
}

Status status_unless(bool succeeded) noexcept {
    return succeeded ? Status() : Status(SystemCode{::GetLastError()});
}

// Writes the content into temp, flushed and closed; raises EWriteError where that fails.
void write_temporary(TempFile& temp, const Content& content) {
    const Status written = write_whole(temp.get(), content);
    const Status flushed = !written ? written : status_unless(::FlushFileBuffers(temp.get()) != 0);
    const Status closed = !flushed ? flushed : temp.close();
    if (!closed) {
        write_failed(closed.error().value);
    }
}

// An existing result, opened to look at it (its type, its other names, the file a link leads
// to) and to learn whether it may be written: shared with everyone, so that it holds up no other
// run, but refused by a holder that shares no writing, and for a user who may not write.
DWORD open_result(const std::wstring& name, Handle& file) {
    return retried(
        [&] {
            file = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return error_unless(static_cast<bool>(file));
        },
        Place{&name});
}

// The same, for writing in place: nobody else may write meanwhile.
DWORD open_exclusive(const std::wstring& name, Handle& file) {
    return retried(
        [&] {
            file = Handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return error_unless(static_cast<bool>(file));
        },
        Place{&name});
}

// A result that does not exist: written to a temporary beside it, then moved to its name
// without replacing anything, so that it appears only whole and takes the place of nothing that
// came meanwhile (another run's result, a dangling link). Under Wine such a move takes a
// dangling link's place (Wine shows the link as nothing at all); a second link of the temporary
// does not. False when the name is taken by then.
bool write_new(const std::wstring& path, const std::string& name, const Content& content) {
    TempFile temp(path, L".tmp", 0);
    if (!temp) {
        cannot_create(name, temp.error().value);
    }
    write_temporary(temp, content);
    const std::wstring target = windows::usable_name(path);
    const Status placed =
        windows::under_wine()
            ? status_unless(::CreateHardLinkW(target.c_str(), temp.path().c_str(), nullptr) != 0)
            : temp.place(target);
    if (placed) {
        return true;  // a temporary linked into place goes with its own name
    }
    if (placed.error() == SystemCode{ERROR_ALREADY_EXISTS} ||
        placed.error() == SystemCode{ERROR_FILE_EXISTS}) {
        return false;
    }
    // A file system without hard links.
    const Status replaced = windows::under_wine() ? temp.replace(target, false) : placed;
    if (!replaced) {
        cannot_create(name, replaced.error().value);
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

// Makes a dangling link's target through it, as "echo > link" would; made is whether it was
// new. The error as a value.
DWORD make_target(const std::wstring& link, bool& made) {
    Handle target(::CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = ::GetLastError();  // ERROR_ALREADY_EXISTS where it was there already
    made = target && error != ERROR_ALREADY_EXISTS;
    return target ? 0 : error;
}

// The existing result opened, made first where there is none: a new result is written whole
// and moved to its name (nothing is opened then), and a dangling link's target is made through
// it and kept only if the run writes it. Looked at a few times, as other runs may make the
// result meanwhile.
Handle open_or_write_new(const std::wstring& wname, const std::string& name, const Content& content,
                         MadeTarget& made) {
    for (int look = 0;; ++look) {
        Handle result;
        DWORD error = open_result(wname, result);
        if (error == 0) {
            return result;
        }
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || look == 3) {
            cannot_create(name);  // held, refused, a folder, an invalid name
        }
        // Windows shows a dangling link itself; for Wine it is a name that a new file cannot
        // take, though nothing opens there.
        const bool nothing_there = ::GetFileAttributesW(wname.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (nothing_there && write_new(wname, name, content)) {
            return Handle();
        }
        // Another run's result may have come meanwhile: replaced as any other.
        error = nothing_there ? open_result(wname, result) : ERROR_FILE_NOT_FOUND;
        if (error == 0) {
            return result;
        }
        if (error == ERROR_FILE_NOT_FOUND) {
            // A dangling link: its target is made and looked at again, now that the link leads
            // somewhere.
            bool new_target = false;
            const SystemError made_target = make_target(wname, new_target);
            if (made_target != 0) {
                cannot_create(name);
            }
            const SystemError opened = open_result(wname, result);
            if (opened == 0) {
                if (new_target) {
                    made.set(windows::final_path(result.get()));
                }
                return result;
            }
        }
    }
}

// Writes into the file itself, with its old content kept in its journal meanwhile.
void write_in_place(JournalFolder& journal, const std::wstring& path, const std::string& name,
                    const Content& content) {
    Handle file;
    const SystemError opened = open_exclusive(path, file);
    if (opened != 0) {
        cannot_create(name);
    }
    windows::InPlaceWriter(journal, name, std::move(file)).write(content);
}

// The attributes a successor keeps where the result is moved over rather than replaced;
// read-only is refused before it gets this far.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

void write_file(const std::string& name, const Content& content, const FileId& spared) {
    // A rewrite in place that a killed run left is rolled back before anything else.
    const std::unique_ptr<JournalFolder> journal = journal_folder(name);
    recover(*journal, nullptr, Beside::replaced, 0);
    const std::wstring wname = windows::wide(name);
    MadeTarget made;
    Handle result = open_or_write_new(wname, name, content, made);
    if (!result) {
        remove_leftover(*journal);
        return;  // written new
    }
    // NUL, CON, a pipe: nothing to replace, and no folder to put a temporary in.
    if (::GetFileType(result.get()) != FILE_TYPE_DISK) {
        const Status written = write_whole(result.get(), content);
        const Status closed = result.close();
        if (!written) {
            write_failed(written.error().value);
        }
        if (!closed) {
            write_failed(closed.error().value);
        }
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool looked = ::GetFileInformationByHandle(result.get(), &info) != 0;
    // The spared file (the quotes file), decided on the handle: where only its first bytes can
    // tell, they are read through it.
    const bool refused =
        !looked ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        same_file(spared, windows::file_id(info), [&result](std::uint64_t& head) {
            return windows::read_head(result.get(), head);
        });
    if (refused) {
        cannot_create(name);  // refused as for a user who may not write it
    }
    // The file itself, any length, so that a link stays a link and its target gets the result.
    const std::wstring path = windows::final_path(result.get());
    result = Handle();  // the replace needs it closed
    if (info.nNumberOfLinks > 1 || path.empty()) {
        // Other names must show the new content; a link whose target the system does not name
        // is written through.
        write_in_place(*journal, path.empty() ? wname : path, name, content);
        made.keep();
        return;
    }
    TempFile temp(path, L".tmp", info.dwFileAttributes & kept_attributes);
    if (!temp && temp.error() != SystemCode{ERROR_ACCESS_DENIED}) {
        cannot_create(name, temp.error().value);
    }
    if (!temp) {
        // The folder takes no new files, the result may still be written.
        write_in_place(*journal, path, name, content);
        made.keep();
        return;
    }
    write_temporary(temp, content);
    // A temporary journal a killed run left beside the name holds nothing needed.
    remove_leftover(*journal);
    const Status replaced = temp.replace(path, true);
    if (!replaced) {
        cannot_create(name, replaced.error().value);
    }
    made.keep();
}

}  // namespace freshsig::platform
