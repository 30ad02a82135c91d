// Rewriting a regular file through its descriptor, where it may not be replaced.
#pragma once

#include <string>
#include <utility>

#include "platform/journal.h"
#include "platform/linux/file_handle.h"
#include "platform/platform.h"

namespace freshsig::platform::linux {

// Runs that rewrite the same file take turns (an advisory lock on it). The file's old content
// is first kept in its journal, where the folder takes a new file and the content can be read
// (readable); every handled signal waits from then until the journal is removed again, and a
// failure puts the old content back. Only a SIGKILL or a power cut in between, or a failure
// that cannot be undone, leaves the journal, for the next run to roll back.
class InPlaceWriter {
  public:
    InPlaceWriter(JournalFolder& folder, const std::string& name, FileHandle file,
                  bool readable) noexcept
        : folder_(folder), name_(name), file_(std::move(file)), readable_(readable) {}

    // Raises EFCreateError where another run holds the file too long, EWriteError where the
    // content cannot be written whole.
    void write(const Content& content);

  private:
    JournalFolder& folder_;
    const std::string& name_;
    FileHandle file_;
    bool readable_;
};

}  // namespace freshsig::platform::linux
