// A handle's calls as a rewrite and its journal make them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/journal.h"
#include "platform/windows/handle.h"

namespace freshsig::platform::windows {

class HandleFile final : public JournalFile {
  public:
    // A handle someone else owns.
    explicit HandleFile(HANDLE file) noexcept : file_(file) {}
    explicit HandleFile(Handle owned) noexcept : owned_(std::move(owned)), file_(owned_.get()) {}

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
    DWORD move_to(std::uint64_t offset) noexcept;

    Handle owned_;
    HANDLE file_;
};

}  // namespace freshsig::platform::windows
