#include "textfile/line_list.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/platform.h"
#include "textfile/scan.h"

namespace freshsig::textfile {
namespace {

constexpr std::string_view line_end = "\r\n";

// Where the line that holds pos stops; a position within a line end belongs to the line
// before it.
std::size_t line_stop(std::string_view text, std::size_t pos) noexcept {
    if (pos >= text.size()) {
        pos = text.size();
        if (pos > 0 && (text[pos - 1] == '\n' || text[pos - 1] == '\r')) {
            --pos;  // after the last line end: the last line's
        } else {
            return pos;
        }
    }
    if (text[pos] == '\n' && pos > 0 && text[pos - 1] == '\r') {
        return pos - 1;
    }
    return find_line_end(text, pos);
}

// Gathers the output into batches for write: long runs as the views they are, everything else
// copied (or encoded) into one buffer that is never reallocated while views point into it.
class Batches {
  public:
    Batches(const std::function<bool(platform::Pieces)>& write, Encoding encoding)
        : write_(write), encoding_(encoding) {
        buffer_.reserve(buffer_size);
    }

    // 8-bit text, put out in the list's encoding.
    void put(std::string_view text) {
        if (encoding_ != Encoding::bytes) {
            encode(text);
        } else if (text.size() >= least_view) {
            // Room for this view, the copy before it and the copy after it.
            if (pieces_.size() + 3 > most_pieces) {
                flush();
            }
            end_piece();
            pieces_.push_back(text);
        } else {
            if (buffer_.size() + text.size() > buffer_size) {
                flush();
            }
            buffer_.append(text);
        }
    }

    // Bytes as they are (a byte-order mark).
    void put_raw(std::string_view bytes) { buffer_.append(bytes); }

    // n line ends in a row.
    void put_line_ends(std::size_t n) {
        if (encoding_ != Encoding::bytes) {
            for (; n > 0; --n) {
                encode(line_end);
            }
            return;
        }
        while (n > 0) {
            const std::size_t room = (buffer_size - buffer_.size()) / line_end.size();
            if (room == 0) {
                flush();
                continue;
            }
            const std::size_t now = std::min(n, room);
            for (std::size_t k = 0; k < now; ++k) {
                buffer_.append(line_end);
            }
            n -= now;
        }
    }

    // Hands the last batch over; false once write has refused one.
    bool finish() {
        flush();
        return ok_;
    }

  private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    static constexpr std::size_t least_view = 4096;
    static constexpr std::size_t most_pieces = 1024;
    static constexpr std::size_t widest_unit = 4;  // bytes per 8-bit byte at most (UTF-32)

    void end_piece() {
        if (buffer_.size() > piece_start_) {
            pieces_.emplace_back(buffer_.data() + piece_start_, buffer_.size() - piece_start_);
        }
        piece_start_ = buffer_.size();
    }

    void flush() {
        end_piece();
        if (!pieces_.empty() && ok_) {
            ok_ = write_(pieces_);
        }
        pieces_.clear();
        buffer_.clear();
        piece_start_ = 0;
    }

    // In slices that fit the buffer, each cut before a character's first byte.
    void encode(std::string_view text) {
        while (!text.empty()) {
            std::size_t take = std::min(text.size(), (buffer_size - buffer_.size()) / widest_unit);
            while (take > 0 && take < text.size() &&
                   (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) {
                --take;
            }
            if (take == 0) {
                flush();
                continue;
            }
            append_units(buffer_, text.substr(0, take), encoding_);
            text.remove_prefix(take);
        }
    }

    const std::function<bool(platform::Pieces)>& write_;
    Encoding encoding_;
    std::string buffer_;
    std::size_t piece_start_ = 0;
    std::vector<std::string_view> pieces_;
    bool ok_ = true;
};

// Text [from, to) with every lone CR and lone LF made a CR LF; a CR LF never straddles to.
void put_with_line_ends(Batches& out, std::string_view text, std::size_t from, std::size_t to) {
    const std::string_view part = text.substr(0, to);
    std::size_t run = from;
    std::size_t at = find_line_end(part, from);
    while (at < to) {
        if (part[at] == '\r' && at + 1 < to && part[at + 1] == '\n') {
            at = find_line_end(part, at + 2);
            continue;
        }
        out.put(part.substr(run, at - run));
        // Empty lines come in rows: a document of them costs a copy, not a call, each.
        std::size_t next = at + 1;
        if (part[at] == '\n') {
            next = std::find_if(part.begin() + static_cast<std::ptrdiff_t>(next), part.end(),
                                [](char c) { return c != '\n'; }) -
                   part.begin();
        }
        out.put_line_ends(next - at);
        run = next;
        at = find_line_end(part, next);
    }
    out.put(part.substr(run, to - run));
}

// The same, but the data ranges among [from, to) as they are.
void put_text(Batches& out, std::string_view text, std::size_t from, std::size_t to,
              const std::vector<LineList::Range>& data) {
    for (const LineList::Range& range : data) {
        if (range.second <= from) {
            continue;
        }
        if (range.first >= to) {
            break;
        }
        const std::size_t begin = std::max(range.first, from);
        put_with_line_ends(out, text, from, begin);
        const std::size_t end = std::min(range.second, to);
        out.put(text.substr(begin, end - begin));
        from = end;
    }
    put_with_line_ends(out, text, from, to);
}

}  // namespace

LineList LineList::from_text(std::string text) {
    LineList list;
    list.encoding_ = encoding_of(text);
    if (list.encoding_ != Encoding::bytes) {
        text = decode_units(text, list.encoding_, LoneSurrogates::keep);
    }
    list.text_ = std::make_unique<const std::string>(std::move(text));
    return list;
}

std::string LineList::to_text() const {
    std::string text;
    Output(*this).each([&](platform::Pieces batch) {
        for (const std::string_view piece : batch) {
            text.append(piece);
        }
        return true;
    });
    return text;
}

void raise_index_error(std::ptrdiff_t index) {
    index_out_of_bounds(index);
}

void LineList::check_index(std::ptrdiff_t index, std::size_t end) const {
    if (index < 0 || static_cast<std::size_t>(index) >= end) {
        raise_index_error(index);
    }
}

std::string_view LineList::keep(std::string line) const {
    return added_.emplace_back(std::move(line));
}

std::string_view LineList::text() const noexcept {
    if (!text_) {
        return {};
    }
    return text_end_ == std::string_view::npos ? text_before_nul(*text_)
                                               : std::string_view(*text_).substr(0, text_end_);
}

std::string_view LineList::content() const noexcept {
    return text_ ? std::string_view(*text_) : std::string_view();
}

void LineList::keep_as_data(std::vector<Range> ranges) {
    const std::string_view all = content();
    // The text ends at the first NUL that is no data.
    std::size_t end = text_before_nul(all).size();
    for (const Range& range : ranges) {
        if (end < range.first) {
            break;
        }
        if (end < range.second) {
            end = std::min(all.find('\0', range.second), all.size());
        }
    }
    std::erase_if(ranges, [end](const Range& r) { return r.first >= end; });
    for (Range& range : ranges) {
        range.second = std::min(range.second, end);
    }
    data_ = std::move(ranges);
    text_end_ = end;
    indexed_ = false;
    lines_.clear();
}

void LineList::apply(std::vector<Edit> edits) {
    if (by_index_) {
        throw std::logic_error("edits of the text of a list changed line by line");
    }
    edits_.insert(edits_.end(), std::make_move_iterator(edits.begin()),
                  std::make_move_iterator(edits.end()));
    std::stable_sort(edits_.begin(), edits_.end(),
                     [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    const std::string_view all = text();
    std::size_t done = 0;
    for (Edit& edit : edits_) {
        const std::size_t stop = line_stop(all, std::min(edit.begin, all.size()));
        edit.begin = std::clamp(std::min(edit.begin, stop), std::min(done, stop), stop);
        edit.end = std::clamp(edit.end, edit.begin, stop);
        done = edit.end;
    }
    indexed_ = false;  // the lines are found anew when next asked for
    lines_.clear();
}

const std::vector<std::string_view>& LineList::lines() const {
    if (indexed_) {
        return lines_;
    }
    std::string_view rest = text();
    if (!edits_.empty()) {
        std::string edited;
        std::size_t from = 0;
        for (const Edit& edit : edits_) {
            edited.append(rest.substr(from, edit.begin - from)).append(edit.with);
            from = edit.end;
        }
        edited.append(rest.substr(from));
        rest = keep(std::move(edited));
    }
    for (std::size_t pos = 0; pos < rest.size();) {
        const std::size_t end = find_line_end(rest, pos);
        lines_.push_back(rest.substr(pos, end - pos));
        pos = skip_line_end(rest, end);
    }
    lines_.insert(lines_.end(), appended_.begin(), appended_.end());
    indexed_ = true;
    return lines_;
}

std::vector<std::string_view>& LineList::lines_to_change() {
    lines();
    by_index_ = true;  // from now on the lines are the content, not the text and its edits
    return lines_;
}

std::string_view LineList::view(std::ptrdiff_t index) const {
    check_index(index, lines().size());
    return lines_[static_cast<std::size_t>(index)];
}

void LineList::replace(std::ptrdiff_t index, std::string line) {
    std::vector<std::string_view>& lines = lines_to_change();
    check_index(index, lines.size());
    lines[static_cast<std::size_t>(index)] = keep(std::move(line));
}

void LineList::insert(std::ptrdiff_t index, std::string line) {
    std::vector<std::string_view>& lines = lines_to_change();
    check_index(index, lines.size() + 1);
    const std::string_view kept = keep(std::move(line));
    lines.insert(lines.begin() + index, kept);
}

void LineList::append(std::string line) {
    if (by_index_) {
        lines_.push_back(keep(std::move(line)));
        return;
    }
    appended_.push_back(std::move(line));
    if (indexed_) {
        lines_.push_back(appended_.back());  // a deque never moves its elements
    }
}

std::uint64_t LineList::Output::size() const {
    if (!sized_) {
        std::uint64_t size = 0;
        each([&](platform::Pieces batch) {
            for (const std::string_view piece : batch) {
                size += piece.size();
            }
            return true;
        });
        size_ = size;
        sized_ = true;
    }
    return size_;
}

bool LineList::Output::each(const std::function<bool(platform::Pieces)>& write) const {
    Batches out(write, list_.encoding_);
    out.put_raw(byte_order_mark(list_.encoding_));
    if (list_.by_index_) {
        for (const std::string_view line : list_.lines_) {
            out.put(line);
            out.put_line_ends(1);
        }
        return out.finish();
    }
    const std::string_view text = list_.text();
    std::size_t from = 0;
    for (const Edit& edit : list_.edits_) {
        put_text(out, text, from, edit.begin, list_.data_);
        out.put(edit.with);
        from = edit.end;
    }
    put_text(out, text, from, text.size(), list_.data_);
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') {
        out.put_line_ends(1);  // the last line's
    }
    for (const std::string& line : list_.appended_) {
        out.put(line);
        out.put_line_ends(1);
    }
    return out.finish();
}

LineList load_from_file(const std::string& name) {
    return LineList::from_text(platform::read_file(name));
}

void save_to_file(const LineList& lines, const std::string& name) {
    platform::write_file(name, LineList::Output(lines));
}

}  // namespace freshsig::textfile
