// What a file is on Linux, as FileId holds it: from what fstat said of it, and its first bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string_view>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"

namespace freshsig::platform::linux {

// The file's numbers, size and times; its head is not read here.
inline FileId file_id(const struct stat& info) noexcept {
    const auto ns = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    FileId id;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.file = static_cast<std::uint64_t>(info.st_ino);
    id.size = static_cast<std::uint64_t>(info.st_size);
    id.modified_ns = ns(info.st_mtim);
    id.changed_ns = ns(info.st_ctim);
    id.known = true;
    return id;
}

// The digest of the first bytes of the file open as fd, read from its start; false where they
// cannot be read.
inline bool read_head(int fd, std::uint64_t& head) noexcept {
    char bytes[head_size];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t read =
            sys::pread(fd, bytes + got, sizeof bytes - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return false;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    head = head_digest(std::string_view(bytes, got));
    return true;
}

}  // namespace freshsig::platform::linux
