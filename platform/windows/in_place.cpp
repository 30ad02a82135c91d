#include "platform/windows/in_place.h"

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/windows/handle_file.h"

namespace freshsig::platform::windows {

void InPlaceWriter::write(const Content& content) {
    HandleFile file(file_.get());
    const SystemError locked = file.lock();
    if (locked != 0) {
        cannot_create(name_);  // another run holds it all that time
    }
    // Looked at anew once it is this run's: another run may have been killed rewriting it.
    recover(folder_, &file, Beside::rewritten, 0);
    rewrite_with_journal(folder_, file, true, content);
    const Status closed = file_.close();
    if (!closed) {
        write_failed();
    }
}

}  // namespace freshsig::platform::windows
