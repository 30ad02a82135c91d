// A descriptor's calls as a rewrite and its journal make them.
#pragma once

#include <cstdint>

#include "platform/journal.h"
#include "platform/linux/file_handle.h"
#include "platform/result.h"

namespace freshsig::platform::linux {

// Takes flock's operation (LOCK_EX, LOCK_SH) on the open file, waiting for another run's for as
// long as that run is seen at work (its file changing, its process running or waiting for its
// disk) and no more than ten seconds after it stops. Succeeds without a lock where the system
// has none (ENOLCK, EOPNOTSUPP, EINVAL). EWOULDBLOCK: the other run showed no work that long.
Status wait_for_lock(int fd, int operation) noexcept;

// Writes on from where the last write ended, so that a rewrite seeks only where it must.
class DescriptorFile final : public JournalFile {
  public:
    // A descriptor someone else owns, just opened (at its start).
    explicit DescriptorFile(int fd) noexcept : fd_(fd) {}
    explicit DescriptorFile(FileHandle owned) noexcept
        : owned_(std::move(owned)), fd_(owned_.get()) {}

    SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                        std::size_t& got) noexcept override;
    SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept override;
    SystemError set_size(std::uint64_t size) noexcept override;
    SystemError reserve(std::uint64_t size) noexcept override;
    SystemError flush() noexcept override;
    SystemError size(std::uint64_t& size) noexcept override;
    SystemError identity(FileIdentity& identity) noexcept override;
    SystemError lock() noexcept override;

  private:
    static constexpr std::uint64_t unknown = ~std::uint64_t{0};
    FileHandle owned_;
    int fd_;
    std::uint64_t position_ = 0;
};

}  // namespace freshsig::platform::linux
