#include "textfile/document.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "textfile/scan.h"

namespace freshsig::textfile {
namespace {

constexpr std::string_view line_end = "\r\n";

// Where the last line end starts (or the size, where the text ends without one): what an edit
// puts in after it goes on the last line.
std::size_t last_line_end(std::string_view text) noexcept {
    std::size_t pos = text.size();
    if (pos > 0 && (text[pos - 1] == '\n' || text[pos - 1] == '\r')) {
        --pos;
        if (text[pos] == '\n' && pos > 0 && text[pos - 1] == '\r') {
            --pos;
        }
    }
    return pos;
}

// Whether text [from, to) holds no line end, for the few bytes between or inside most edits,
// where a byte at a time beats setting up a search.
bool short_without_line_end(std::string_view text, std::size_t from, std::size_t to) noexcept {
    constexpr std::size_t short_run = 64;
    return to - from <= short_run && std::none_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                  text.begin() + static_cast<std::ptrdiff_t>(to),
                                                  [](char c) { return c == '\r' || c == '\n'; });
}

// How many line ends text [from, to) holds, a CR LF one; a byte at a time, since an edit that
// holds any holds little else (a marker whose spaces run over lines).
std::size_t line_ends_in(std::string_view text, std::size_t from, std::size_t to) noexcept {
    std::size_t count = 0;
    for (std::size_t at = from; at < to; ++at) {
        const char c = text[at];
        count += c == '\r' || (c == '\n' && (at == from || text[at - 1] != '\r'));
    }
    return count;
}

// Gathers the output into batches for write: long runs as the views they are, everything else
// copied (or encoded) into one buffer that is never reallocated while views point into it.
class Batches {
  public:
    Batches(const std::function<bool(platform::Pieces)>& write, Encoding encoding)
        : write_(write), encoding_(encoding) {
        buffer_.reserve(buffer_size);
    }

    // 8-bit text, put out in the document's encoding.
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
    if (from >= to) {
        return;
    }
    if (short_without_line_end(text, from, to)) {
        out.put(text.substr(from, to - from));
        return;
    }
    const std::string_view part = text.substr(0, to);
    std::size_t run = from;
    std::size_t at = find_line_end(part, from);
    while (at < to) {
        if (part[at] == '\r' && at + 1 < to && part[at + 1] == '\n') {
            at = find_line_end(part, at + 2);
            continue;
        }
        out.put(part.substr(run, at - run));
        // Empty lines come in rows: a document of them costs a copy, not a call, each. In a row
        // of CRs, the last one and an LF after it are one line end.
        const char end = part[at];
        const std::size_t row_end = std::find_if(part.begin() + static_cast<std::ptrdiff_t>(at),
                                                 part.end(), [end](char c) { return c != end; }) -
                                    part.begin();
        const std::size_t ends = row_end - at;
        const std::size_t next =
            end == '\r' && row_end < to && part[row_end] == '\n' ? row_end + 1 : row_end;
        out.put_line_ends(ends);
        run = next;
        at = find_line_end(part, next);
    }
    out.put(part.substr(run, to - run));
}

// The same, but the data ranges among [from, to) as they are.
void put_text(Batches& out, std::string_view text, std::size_t from, std::size_t to,
              const std::vector<Document::Range>& data) {
    for (const Document::Range& range : data) {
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

void Edits::encode_long(std::size_t gap, std::size_t length, unsigned flags) {
    bytes_ += static_cast<char>(0x80 | flags);
    for (std::size_t n : {gap, length}) {
        for (; n >= 0x80; n >>= 7) {
            bytes_ += static_cast<char>(0x80 | (n & 0x7F));
        }
        bytes_ += static_cast<char>(n);
    }
}

void Edits::append(Edits&& more) {
    if (empty()) {
        *this = std::move(more);
    } else {
        append(std::as_const(more));
    }
}

void Edits::append(const Edits& more) {
    Reader reader(more);
    Edit edit;
    for (bool found = reader.next(edit); found; found = reader.next(edit)) {
        add(edit);
    }
}

bool Edits::Reader::next(Edit& edit) noexcept {
    const std::string& bytes = edits_.bytes_;
    if (at_ >= bytes.size()) {
        if (last_read_ || !edits_.open_) {
            return false;
        }
        last_read_ = true;
        edit = edits_.last_;
        return true;
    }
    const auto head = static_cast<unsigned char>(bytes[at_++]);
    std::size_t gap = head >> 4;
    std::size_t length = (head >> 2) & 3;
    if (head & 0x80) {
        for (std::size_t* n : {&gap, &length}) {
            *n = 0;
            for (unsigned shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(bytes[at_++]);
                *n |= std::size_t{byte & 0x7Fu} << shift;
                if (!(byte & 0x80)) {
                    break;
                }
            }
        }
    }
    edit.begin = done_ + gap;
    edit.end = edit.begin + length;
    edit.apart = head & 1;
    edit.inserts = head & 2;
    edit.form = head & 0x80 ? static_cast<std::uint8_t>(head >> 2 & 7) : 0;
    done_ = edit.end;
    return true;
}

Document Document::from_text(std::string text) {
    Document document;
    document.encoding_ = encoding_of(text);
    if (document.encoding_ != Encoding::bytes) {
        const std::string_view units =
            std::string_view(text).substr(byte_order_mark(document.encoding_).size());
        text = decode_units(units, document.encoding_, LoneSurrogates::keep);
    }
    document.text_ = std::move(text);
    return document;
}

void Document::keep_as_data(std::vector<Range> ranges) {
    const std::size_t end = text_.size();
    std::erase_if(ranges, [end](const Range& r) { return r.first >= end; });
    for (Range& range : ranges) {
        range.second = std::min(range.second, end);
    }
    data_ = std::move(ranges);
}

Insert::Insert(std::string text)
    : writer_([text = std::move(text)](const Put& put, bool apart, std::uint8_t) {
          if (apart) {
              put(" ");
          }
          put(text);
      }) {}

Insert Insert::between(std::string before, std::string after) && {
    before_ = std::move(before);
    after_ = std::move(after);
    return std::move(*this);
}

void Insert::write(const Put& put, bool apart, std::uint8_t form) const {
    if (!before_.empty()) {
        put(before_);
    }
    if (writer_) {
        writer_(put, apart, form);
    }
    if (!after_.empty()) {
        put(after_);
    }
}

void Document::edit(Edits edits, Insert insert) {
    edits_ = std::move(edits);
    insert_ = std::move(insert);
}

void Document::append(Insert line) {
    appended_.push_back(std::move(line));
}

std::uint64_t Document::Output::size() const {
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

bool Document::Output::each(const std::function<bool(platform::Pieces)>& write) const {
    Batches out(write, document_.encoding_);
    const Insert::Put put = [&out](std::string_view piece) { out.put(piece); };
    out.put_raw(byte_order_mark(document_.encoding_));
    const std::string_view text = document_.text();
    const std::size_t last = last_line_end(text);
    std::size_t from = 0;
    Edits::Reader edits(document_.edits_);
    Edits::Edit edit;
    for (bool found = edits.next(edit); found; found = edits.next(edit)) {
        // An edit neither splits a CR LF nor takes in the last line end.
        std::size_t begin = std::min(std::max(edit.begin, from), last);
        std::size_t end = std::min(std::max(edit.end, begin), last);
        if (begin > from && begin < text.size() && text[begin] == '\n' && text[begin - 1] == '\r') {
            --begin;
        }
        if (end > begin && end < text.size() && text[end - 1] == '\r' && text[end] == '\n') {
            ++end;
        }
        put_text(out, text, from, begin, document_.data_);
        if (edit.inserts) {
            document_.insert_.write(put, edit.apart, edit.form);
        } else if (edit.apart) {
            out.put(" ");
        }
        out.put_line_ends(line_ends_in(text, begin, end));
        from = end;
    }
    put_text(out, text, from, text.size(), document_.data_);
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') {
        out.put_line_ends(1);  // the last line's
    }
    for (const Insert& line : document_.appended_) {
        line.write(put, false, 0);
        out.put_line_ends(1);
    }
    return out.finish();
}

Document load_from_file(const std::string& name) {
    return Document::from_text(platform::read_file(name));
}

void save_to_file(const Document& document, const std::string& name,
                  const platform::FileId& spared) {
    platform::write_file(name, Document::Output(document), spared);
}

}  // namespace freshsig::textfile
