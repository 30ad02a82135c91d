// Reading files on Windows, as the rest of the Windows layer needs it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace freshsig::platform::windows {

// Reads up to size bytes at offset; a byte-range lock in the way is waited out like a hold.
// got is fewer only at the end of the file; the error as a value.
DWORD read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got);

// What the file is, as FileId holds it: its numbers, size and times (its head not read).
FileId file_id(const BY_HANDLE_FILE_INFORMATION& info) noexcept;

// The digest of the first bytes of the open file; false where they cannot be read.
bool read_head(HANDLE file, std::uint64_t& head);

}  // namespace freshsig::platform::windows
