// The quotes file this run drew from, by device and inode: a result may never replace it.
#pragma once

#include <sys/stat.h>

namespace freshsig::platform::linux {

void note_quotes_file(const struct stat& info);
bool is_quotes_file(const struct stat& info) noexcept;

}  // namespace freshsig::platform::linux
