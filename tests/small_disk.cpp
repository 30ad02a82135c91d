#include "tests/small_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace freshsig::test {

SmallDisk::SmallDisk(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
}

void SmallDisk::fill(std::size_t free_pages) {
    const std::string filler = path_ + "/filler";
    std::filesystem::remove(filler);
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    std::size_t pages = 0;
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
        ++pages;
    }
    const bool cut = ::ftruncate(fd, static_cast<off_t>((pages - free_pages) * 4096)) == 0;
    ::close(fd);
    ASSERT_GE(pages, free_pages);
    ASSERT_TRUE(cut);
}

}  // namespace freshsig::test
