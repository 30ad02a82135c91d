// Where a result name leads: the folder that holds the file, opened once, and the file there,
// looked at once. Every later step works from these descriptors, so the file written is the
// file examined, whatever is renamed or linked meanwhile, and no path is built from the name.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux/file_handle.h"
#include "platform/result.h"

namespace freshsig::platform::linux {

struct ResultPlace {
    FileHandle folder;      // the folder holding the file's name
    bool flushable = true;  // false where the folder could be opened only to be searched
    std::string leaf;       // the file's name in it
    FileHandle file;        // the file, opened only to be looked at (O_PATH); none for a new one
    struct stat info {};    // what fstat said of it
};

// The file the result name leads to. A symbolic link is followed as the kernel follows it for
// this user (its rules for links in sticky folders hold), to the file it leads to, which is then
// the one replaced; a dangling link leads to a new file where its target would be. Raises
// EFCreateError for any failure but "it does not exist", and where a link changed meanwhile.
ResultPlace find_result(const std::string& name);

// A folder open for use.
struct OpenFolder {
    FileHandle handle;
    bool flushable = true;  // false where it could be opened only to be searched
};

// Opens a folder, relative to base, for reading so that it can be flushed; where it may only be
// searched, for that alone.
Result<OpenFolder> open_folder(int base, const char* folder) noexcept;

// The examined file opened anew for use (flags as for open): the same file, not whatever has its
// name now.
Result<FileHandle> reopen(const ResultPlace& place, int flags) noexcept;

}  // namespace freshsig::platform::linux
