// Rewriting a file in place, the same on every system: room for the new content is reserved
// and the part beyond the old end written first, so that a full disk fails before an old byte
// changes; a failure later puts the old content back from where it was kept (the journal).
// Only the calls on the files differ by system.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace freshsig::platform {

// The calls a rewrite makes on an open file, each returning its error (platform.h).
class FileCalls {
  public:
    virtual ~FileCalls() = default;
    // Up to size bytes from offset on; got is fewer only at the end of the file.
    virtual SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                                std::size_t& got) noexcept = 0;
    // All the pieces, one after the other, from offset on.
    virtual SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept = 0;
    virtual SystemError set_size(std::uint64_t size) noexcept = 0;
    // Every block of the first size bytes allocated, so that writing them cannot run out of
    // room half-way; 0 too where the system cannot reserve.
    virtual SystemError reserve(std::uint64_t size) noexcept = 0;
    virtual SystemError flush() noexcept = 0;
};

// Reads size bytes of from, from offset on, a part of at most 1 MiB at a time, and hands each
// to take with where it starts (counted from offset) until take returns false. Returns the
// read's error; short_read where the file ended first.
SystemError read_parts(FileCalls& from, std::uint64_t offset, std::uint64_t size, bool& short_read,
                       const std::function<bool(std::uint64_t, std::string_view)>& take);

// Copies the first size bytes of from over the start of to; a file cut short meanwhile fails
// (short is true then).
SystemError copy_content(FileCalls& from, FileCalls& to, std::uint64_t size, bool& short_read);

// Writes bytes [from, to) of content at offset from, as few pieces at a time as it comes in.
SystemError write_part(FileCalls& file, const Content& content, std::uint64_t from,
                       std::uint64_t to);

// One rewrite of a file of old_size bytes.
class InPlaceRewrite {
  public:
    InPlaceRewrite(FileCalls& file, std::uint64_t old_size) noexcept
        : file_(file), old_size_(old_size) {}
    InPlaceRewrite(const InPlaceRewrite&) = delete;
    InPlaceRewrite& operator=(const InPlaceRewrite&) = delete;

    // The old content, kept elsewhere, to undo a failed write from.
    void undo_from(FileCalls& copy) noexcept { copy_ = &copy; }

    // The new content past the old end, where it was taken already (so that the content is
    // not gone through once more for it); used where it is all of that part.
    void tail_from(const std::string& tail) noexcept { tail_ = &tail; }

    // Writes content over the file, cut to its size and flushed. Raises EWriteError where that
    // fails, the old content put back first where it can be.
    void write(const Content& content);

    // Whether a failed write was undone; the copy must stay where it was not.
    bool undone() const noexcept { return undone_; }

  private:
    void undo() noexcept;

    FileCalls& file_;
    std::uint64_t old_size_;
    FileCalls* copy_ = nullptr;
    const std::string* tail_ = nullptr;
    bool undone_ = true;
};

}  // namespace freshsig::platform
