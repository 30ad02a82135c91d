#include "platform/linux/in_place.h"

#include "platform/errors.h"
#include "platform/journal.h"
#include "platform/linux/descriptor_file.h"
#include "platform/linux/interrupts.h"

namespace freshsig::platform::linux {

void InPlaceWriter::write(const Content& content) {
    DescriptorFile file(file_.get());
    const SystemError locked = file.lock();
    if (locked != 0) {
        cannot_create(name_);  // another run holds it all that time
    }
    const InterruptsHeld held;
    // Looked at anew once it is this run's: another run may have rewritten it meanwhile, or
    // been killed doing so.
    recover(folder_, &file, Beside::rewritten, 0);
    rewrite_with_journal(folder_, file, readable_, content);
    const Status closed = file_.close();
    if (!closed) {
        write_failed();
    }
}

}  // namespace freshsig::platform::linux
