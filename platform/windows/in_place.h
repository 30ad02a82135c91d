// Rewriting a file on Windows where it may not be replaced.
#pragma once

#include <string>
#include <utility>

#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/windows/handle.h"

namespace freshsig::platform::windows {

// Writes over the file itself: it has other names (hard links) that must show the new content
// too, its folder takes no new files, or it is a link whose target the system does not name.
// Runs take turns (a lock on the whole file); the old content is first kept in its journal,
// where the folder takes a file; a write that fails is undone from it, and the journal stays
// where even that fails, or when the run is killed meanwhile, for the next run to roll back.
class InPlaceWriter {
  public:
    InPlaceWriter(JournalFolder& folder, const std::string& name, Handle file) noexcept
        : folder_(folder), name_(name), file_(std::move(file)) {}

    // Raises EFCreateError where another run holds the file too long, EWriteError where the
    // content cannot be written whole.
    void write(const Content& content);

  private:
    JournalFolder& folder_;
    const std::string& name_;
    Handle file_;
};

}  // namespace freshsig::platform::windows
