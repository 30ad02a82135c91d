// Rewriting a regular file through its descriptor, where it may not be replaced.
#pragma once

#include <utility>

#include "platform/platform.h"
#include "platform/posix/file_handle.h"
#include "platform/posix/links.h"

namespace freshsig::platform::posix {

// The file's old content is first copied beside it and flushed, where the folder takes a new
// file and the content can be read (readable); while the new content is written every handled
// signal waits, and a failure puts the old content back. The copy is removed once the new
// content is whole and flushed: only a SIGKILL or a power cut in between, or a failure that
// cannot be undone, leaves it, holding the whole old content.
class InPlaceWriter {
  public:
    InPlaceWriter(const ResultPlace& place, FileHandle file, bool readable) noexcept
        : place_(place), file_(std::move(file)), readable_(readable) {}

    // Raises EWriteError where the content cannot be written whole.
    void write(const Content& content);

  private:
    const ResultPlace& place_;
    FileHandle file_;
    bool readable_;
};

}  // namespace freshsig::platform::posix
