// A small file system of its own (a 1 MiB tmpfs), so that a full disk can be made for real.
// Mounting needs root: mounted() says whether it worked.
#pragma once

#include <cstddef>
#include <string>

namespace freshsig::test {

class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path);
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk();
    bool mounted() const { return mounted_; }

    // Fills the disk up to all but free_pages pages of 4 KiB.
    void fill(std::size_t free_pages);

  private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace freshsig::test
