// Rewriting a file on Windows where it may not be replaced.
#pragma once

#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace freshsig::platform::windows {

// Writes over the file itself: it has other names (hard links) that must show the new content
// too, its folder takes no new files, or it is a link whose target the system does not name.
// The old content is first copied beside it, flushed, where the folder takes a file (beside
// names a file there); a write that fails is undone from the copy, and the copy stays where
// even that fails, or when the run is killed meanwhile.
class InPlaceWriter {
  public:
    InPlaceWriter(Handle file, std::wstring beside) noexcept
        : file_(std::move(file)), beside_(std::move(beside)) {}

    // Raises EWriteError where the content cannot be written whole.
    void write(const Content& content);

  private:
    Handle file_;
    std::wstring beside_;
};

}  // namespace freshsig::platform::windows
