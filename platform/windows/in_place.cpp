#include "platform/windows/in_place.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/in_place.h"
#include "platform/windows/handle_file.h"

namespace freshsig::platform::windows {

void InPlaceWriter::write(const Content& content) {
    HandleFile file(file_.get());
    if (file.lock() != 0) {
        cannot_create(name_);  // another run holds it all that time
    }
    // Looked at anew once it is this run's: another run may have been killed rewriting it.
    roll_back(folder_, &file);
    std::uint64_t old_size = 0;
    FileIdentity identity;
    if (file.size(old_size) != 0 || file.identity(identity) != 0) {
        write_failed();
    }
    InPlaceRewrite rewrite(file, old_size);
    Journal journal(folder_);
    const bool kept = old_size > 0 && journal.keep(file, old_size, identity);
    if (kept) {
        rewrite.undo_from(journal.content());
    }
    try {
        rewrite.write(content);
    } catch (...) {
        if (kept && rewrite.undone()) {
            try {
                journal.commit();  // the old content is back: nothing to roll back
            } catch (const Error&) {
                // Reported as the failed write it is; the next run rolls back the same content.
            }
        }
        throw;
    }
    if (kept) {
        journal.commit();
    }
    if (!file_.close()) {
        write_failed();
    }
}

}  // namespace freshsig::platform::windows
