// The files this run has viewed (the quotes file): a result may never replace one of them.
#pragma once

#include <sys/stat.h>

namespace freshsig::platform::posix {

void note_viewed(const struct stat& info);
bool was_viewed(const struct stat& info) noexcept;

}  // namespace freshsig::platform::posix
