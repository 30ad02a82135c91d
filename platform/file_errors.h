// The two failures of saving a file, raised the same way on every system.
#pragma once

#include <string>

#include "platform/errors.h"

namespace freshsig::platform {

[[noreturn]] inline void cannot_create(const std::string& name) {
    raise_error<EFCreateError>("Cannot create file " + name);
}

[[noreturn]] inline void write_failed() {
    raise_error<EWriteError>("Stream write error");
}

}  // namespace freshsig::platform
