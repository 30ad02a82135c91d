// The new file beside a result that becomes the result.
#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/handle.h"

namespace freshsig::platform::windows {

// A name beside target, .freshsig-XXXX plus suffix, for a new file that the destructor removes
// unless it was moved into the target's place. Its name is short, so that it fits wherever the
// target's name does in all but the longest folders, and is written in the long form there.
class TempFile {
  public:
    TempFile(const std::wstring& target, const wchar_t* suffix, DWORD attributes);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    explicit operator bool() const noexcept { return !path_.empty(); }
    // Why it could not be made.
    SystemCode error() const noexcept { return SystemCode{error_}; }
    HANDLE get() const noexcept { return handle_.get(); }
    [[nodiscard]] Status close() noexcept { return handle_.close(); }
    const std::wstring& path() const noexcept { return path_; }

    // Makes the file the target: ReplaceFileW for an existing one, the move where that is
    // refused or there is none.
    [[nodiscard]] Status replace(const std::wstring& target, bool existing) noexcept;

    // Moves the file to a name nothing holds, with the move on disk when this returns.
    [[nodiscard]] Status place(const std::wstring& target) noexcept;

  private:
    Handle handle_;
    std::wstring path_;
    DWORD error_ = 0;
};

}  // namespace freshsig::platform::windows
