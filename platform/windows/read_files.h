// Reading files on Windows, as the rest of the Windows layer needs it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace freshsig::platform::windows {

// Reads up to size bytes at offset; a byte-range lock in the way is waited out like a hold.
// got is fewer only at the end of the file; the error as a value.
DWORD read_at(HANDLE file, std::uint64_t offset, char* into, std::size_t size, std::size_t& got);

// Whether the file is the quotes file this run drew from.
bool is_quotes_file(const BY_HANDLE_FILE_INFORMATION& info) noexcept;

}  // namespace freshsig::platform::windows
