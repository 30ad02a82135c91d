#include "platform/in_place.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace freshsig::platform {
namespace {

constexpr std::size_t page = 4096;

// Memory that starts on a page: a write from it at a page of the file is split (by a file
// system in user space, say) only at pages of the file, never inside one.
class PageBuffer {
  public:
    explicit PageBuffer(std::size_t size)
        : size_(size), bytes_(new (std::align_val_t{page}) char[std::max<std::size_t>(size, 1)]) {}
    char* data() noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }

  private:
    struct Free {
        void operator()(char* bytes) const noexcept {
            ::operator delete[](bytes, std::align_val_t{page});
        }
    };
    std::size_t size_;
    std::unique_ptr<char[], Free> bytes_;
};

}  // namespace

SystemError read_parts(FileCalls& from, std::uint64_t offset, std::uint64_t size, bool& short_read,
                       const std::function<bool(std::uint64_t, std::string_view)>& take) {
    short_read = false;
    PageBuffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
    for (std::uint64_t at = 0; at < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
        std::size_t got = 0;
        const SystemError read = from.read_at(offset + at, buffer.data(), want, got);
        if (read != 0) {
            return read;
        }
        if (got == 0) {
            short_read = true;  // cut short meanwhile
            return 0;
        }
        const bool taken = take(at, std::string_view(buffer.data(), got));
        if (!taken) {
            return 0;
        }
        at += got;
    }
    return 0;
}

SystemError copy_content(FileCalls& from, FileCalls& to, std::uint64_t size, bool& short_read) {
    SystemError written = 0;
    const SystemError read =
        read_parts(from, 0, size, short_read, [&](std::uint64_t at, std::string_view part) {
            written = to.write_at(at, Pieces(&part, 1));
            return written == 0;
        });
    return read != 0 ? read : written;
}

namespace {

// Writes the bytes handed to it in order from offset from on, each write starting and ending at
// a 4 KiB boundary (or at the part's end), so that a write cut short (which stops at a page's
// end) leaves every block wholly old or wholly new; the first, from an unaligned start, ends at
// the first boundary. Copied into memory that starts on a page first: a file system in user
// space splits a gathered write of many small pieces anywhere.
class BlockWrites {
  public:
    BlockWrites(FileCalls& file, std::uint64_t from, std::uint64_t size)
        : file_(file),
          at_(from),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size + page, 1 << 20))) {}

    SystemError add(std::string_view bytes) noexcept {
        while (!bytes.empty()) {
            const std::size_t room = limit() - used_;
            const std::size_t taken = std::min(room, bytes.size());
            std::memcpy(buffer_.data() + used_, bytes.data(), taken);
            used_ += taken;
            bytes.remove_prefix(taken);
            if (used_ == limit()) {
                const SystemError error = flush();
                if (error != 0) {
                    return error;
                }
            }
        }
        return 0;
    }

    SystemError flush() noexcept {
        if (used_ == 0) {
            return 0;
        }
        const std::string_view part(buffer_.data(), used_);
        const SystemError error = file_.write_at(at_, Pieces(&part, 1));
        at_ += used_;
        used_ = 0;
        return error;
    }

  private:
    // Where the buffer must be written: full, or at the first boundary after an unaligned start.
    std::size_t limit() const noexcept {
        return at_ % page != 0 ? static_cast<std::size_t>(page - at_ % page) : buffer_.size();
    }

    FileCalls& file_;
    std::uint64_t at_;  // where the buffer goes
    PageBuffer buffer_;
    std::size_t used_ = 0;
};

SystemError write_bytes_at(FileCalls& file, std::uint64_t from, std::string_view bytes) {
    BlockWrites writes(file, from, bytes.size());
    const SystemError error = writes.add(bytes);
    return error != 0 ? error : writes.flush();
}

}  // namespace

SystemError write_part(FileCalls& file, const Content& content, std::uint64_t from,
                       std::uint64_t to) {
    std::uint64_t at = 0;  // where the piece starts in the content
    SystemError error = 0;
    BlockWrites writes(file, from, to - from);
    content.each([&](Pieces batch) {
        for (const std::string_view piece : batch) {
            const std::uint64_t start = std::max(at, from);
            const std::uint64_t stop = std::min(at + piece.size(), to);
            if (error == 0 && start < stop) {
                error = writes.add(piece.substr(static_cast<std::size_t>(start - at),
                                                static_cast<std::size_t>(stop - start)));
            }
            at += piece.size();
        }
        return error == 0 && at < to;  // nothing more to write once past the part
    });
    return error != 0 ? error : writes.flush();
}

void InPlaceRewrite::undo() noexcept {
    if (old_size_ == 0) {
        undone_ = file_.set_size(0) == 0;
        return;
    }
    bool short_read = false;
    try {
        undone_ = copy_ && copy_content(*copy_, file_, old_size_, short_read) == 0 && !short_read &&
                  file_.set_size(old_size_) == 0 && file_.flush() == 0;
    } catch (const std::bad_alloc&) {
        undone_ = false;  // no room even to copy: the journal stays for the next run
    }
}

void InPlaceRewrite::write(const Content& content) {
    const std::uint64_t size = content.size();
    const SystemError reserved = file_.reserve(size);
    if (reserved != 0) {
        write_failed();  // nothing is changed yet
    }
    SystemError error = 0;
    try {
        if (size > old_size_ && tail_ && tail_->size() == size - old_size_) {
            error = write_bytes_at(file_, old_size_, *tail_);
        } else if (size > old_size_) {
            error = write_part(file_, content, old_size_, size);
        }
        if (error == 0) {
            error = write_part(file_, content, 0, std::min(old_size_, size));
        }
    } catch (...) {
        undo();
        throw;
    }
    if (error == 0) {
        error = file_.set_size(size);
    }
    if (error == 0) {
        error = file_.flush();
    }
    if (error != 0) {
        undo();
        write_failed();
    }
}

}  // namespace freshsig::platform
