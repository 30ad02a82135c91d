#include "platform/in_place.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace freshsig::platform {

SystemError read_parts(FileCalls& from, std::uint64_t offset, std::uint64_t size, bool& short_read,
                       const std::function<bool(std::uint64_t, std::string_view)>& take) {
    short_read = false;
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), '\0');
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

SystemError write_part(FileCalls& file, const Content& content, std::uint64_t from,
                       std::uint64_t to) {
    // Each write ends at a 4 KiB boundary (or at to), so that a write cut short, which stops at
    // a page's end, leaves every block of the file wholly old or wholly new, as a journal of the
    // rewrite can tell; the few bytes of a batch past its last boundary go with the next one.
    constexpr std::uint64_t block = 4096;
    std::uint64_t at = 0;  // where the batch starts in the content
    SystemError error = 0;
    std::string carried;  // the bytes written next, before the next batch's
    std::uint64_t carried_at = from;
    std::vector<std::string_view> part;
    content.each([&](Pieces batch) {
        std::uint64_t batch_size = 0;
        for (const std::string_view piece : batch) {
            batch_size += piece.size();
        }
        const std::uint64_t start = std::max(at, from);
        const std::uint64_t stop = std::min(at + batch_size, to);
        if (start < stop) {
            // Written up to the last boundary in it; the rest carried.
            const std::uint64_t boundary = stop == to ? stop : stop / block * block;
            const std::uint64_t write_stop = std::max(boundary, carried_at);
            part.clear();
            if (!carried.empty() && write_stop > carried_at) {
                part.emplace_back(carried);
            }
            std::string tail;
            std::uint64_t piece_at = at;
            for (const std::string_view piece : batch) {
                const std::uint64_t piece_start = std::max(piece_at, start);
                const std::uint64_t piece_stop = std::min(piece_at + piece.size(), stop);
                const std::uint64_t written_stop = std::min(piece_stop, write_stop);
                if (piece_start < written_stop) {
                    part.push_back(
                        piece.substr(static_cast<std::size_t>(piece_start - piece_at),
                                     static_cast<std::size_t>(written_stop - piece_start)));
                }
                const std::uint64_t kept_start = std::max(piece_start, write_stop);
                if (kept_start < piece_stop) {
                    tail.append(piece.substr(static_cast<std::size_t>(kept_start - piece_at),
                                             static_cast<std::size_t>(piece_stop - kept_start)));
                }
                piece_at += piece.size();
            }
            if (write_stop > carried_at) {
                error = file.write_at(carried_at, part);
                carried.clear();
                carried_at = write_stop;
            }
            carried.append(tail);
        }
        at += batch_size;
        return error == 0 && at < to;  // nothing more to write once past the part
    });
    if (error == 0 && !carried.empty()) {
        const std::string_view last(carried);
        error = file.write_at(carried_at, Pieces(&last, 1));
    }
    return error;
}

void InPlaceRewrite::undo() noexcept {
    if (old_size_ == 0) {
        undone_ = file_.set_size(0) == 0;
        return;
    }
    bool short_read = false;
    undone_ = copy_ && copy_content(*copy_, file_, old_size_, short_read) == 0 && !short_read &&
              file_.set_size(old_size_) == 0 && file_.flush() == 0;
}

void InPlaceRewrite::write(const Content& content) {
    const std::uint64_t size = content.size();
    const SystemError reserved = file_.reserve(size);
    if (reserved != 0) {
        write_failed();  // nothing is changed yet
    }
    SystemError error = 0;
    try {
        if (size > old_size_) {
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
