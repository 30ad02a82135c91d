// The new file beside a result that becomes the result, and the flush that puts its name on
// disk.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/file_handle.h"
#include "platform/linux/interrupts.h"
#include "platform/linux/links.h"
#include "platform/result.h"

namespace freshsig::platform::linux {

// A new file in a folder, .freshsig-XXXXXXXXXX followed by ending. The destructor removes it
// unless it was renamed, and so does an interrupt while it is published.
class TempFile {
  public:
    TempFile(int folder, const char* ending, mode_t mode) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    explicit operator bool() const noexcept { return made_; }
    // Why it could not be made.
    SystemCode error() const noexcept { return SystemCode{static_cast<unsigned long>(error_)}; }
    int fd() const noexcept { return handle_.get(); }

    // Removes it now.
    void discard() noexcept;
    // Closes it.
    [[nodiscard]] Status close() noexcept { return handle_.close(); }
    // Puts it in place of leaf.
    [[nodiscard]] Status rename_to(const std::string& leaf) noexcept;

  private:
    void forget() noexcept;

    FileHandle handle_;
    char name_[32] = {};
    PendingFile pending_;
    bool made_ = false;
    int error_ = 0;
};

// Puts the place's folder on disk, and with it the names made or renamed there; raises
// EWriteError where that fails.
void flush_folder(const ResultPlace& place);

}  // namespace freshsig::platform::linux
