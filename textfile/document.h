// A text file as freshsig reads it, changes it and writes it back, by the one text-file format of
// all its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "textfile/encoding.h"

namespace freshsig::textfile {

// Changes to a text in order of position, a byte or a few each however many there are. Each
// puts in place of bytes [begin, end) the insert (the one text that all edits of a document put
// in) if inserts; apart: what comes there must be kept apart from the bytes before it (an RTF
// control word without its delimiting space, a page's '&' or '<' that would take it in), a space
// where nothing is inserted; form: which of the insert's forms goes there (0 its usual one; a
// page's raw text takes another), up to 7. The line ends among those bytes stay. Made with named
// fields: {.begin = b, .end = e, .inserts = true}.
class Edits {
  public:
    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool apart = false;
        bool inserts = false;
        std::uint8_t form = 0;
    };

    // In order of position: an edit that starts before the last one's end starts there.
    void add(Edit edit) {
        if (open_) {
            edit.begin = edit.begin < last_.end ? last_.end : edit.begin;
            encode(last_);
        }
        edit.end = edit.end < edit.begin ? edit.begin : edit.end;
        last_ = edit;
        open_ = true;
    }
    // The last edit reaches to end as well (end past its own).
    void extend_last(std::size_t end) noexcept { last_.end = end > last_.end ? end : last_.end; }
    // Adds more, which must start at or after this one's end.
    void append(const Edits& more);
    void append(Edits&& more);
    void clear() noexcept {
        bytes_.clear();
        encoded_end_ = 0;
        last_ = Edit();
        open_ = false;
    }

    bool empty() const noexcept { return !open_; }
    std::size_t last_end() const noexcept { return last_.end; }

    // The edits from the first, one at a time.
    class Reader {
      public:
        explicit Reader(const Edits& edits) noexcept : edits_(edits) {}
        bool next(Edit& edit) noexcept;

      private:
        const Edits& edits_;
        std::size_t at_ = 0;    // in the bytes
        std::size_t done_ = 0;  // where the edit before ends
        bool last_read_ = false;
    };

  private:
    void encode(const Edit& edit) {
        const std::size_t gap = edit.begin - encoded_end_;
        const std::size_t length = edit.end - edit.begin;
        if (gap < 8 && length < 4 && edit.form == 0) {
            bytes_.push_back(static_cast<char>(gap << 4 | length << 2 | flags_of(edit)));
        } else {
            encode_long(gap, length, flags_of(edit));
        }
        encoded_end_ = edit.end;
    }
    static unsigned flags_of(const Edit& edit) noexcept {
        return (edit.apart ? 1u : 0u) | (edit.inserts ? 2u : 0u) | (edit.form & 7u) << 2;
    }
    void encode_long(std::size_t gap, std::size_t length, unsigned flags);

    // All but the last edit, each as the gap since the end of the one before, its length and its
    // two flags: in one byte where they are small, else a flag byte (with the form) and two
    // numbers of 7 bits a byte. The last one is kept open, so that it can still grow.
    std::string bytes_;
    std::size_t encoded_end_ = 0;  // where the last encoded edit ends
    Edit last_;
    bool open_ = false;
};

// What a document's edits put in, made as the result is written, a piece at a time (a quote
// written for its kind of document on the way, so that no copy of it is kept however long it
// is), between two fixed texts.
class Insert {
  public:
    // A piece of less than 64 bytes may be gone once the call returns; a longer one must stay
    // as long as the document (a view of the quote).
    using Put = std::function<void(std::string_view piece)>;
    // Hands the text to put a piece at a time; apart: in the form kept apart from what stands
    // before it; form: the edit's (see Edits).
    using Writer = std::function<void(const Put& put, bool apart, std::uint8_t form)>;

    Insert() = default;
    // A text as it is in every form, a space before it where it is kept apart.
    explicit Insert(std::string text);
    explicit Insert(Writer writer) : writer_(std::move(writer)) {}

    // The same between before and after.
    Insert between(std::string before, std::string after) &&;

    void write(const Put& put, bool apart, std::uint8_t form) const;

  private:
    Writer writer_;
    std::string before_;
    std::string after_;
};

// A document is the text read from a file, the edits made to it and the lines added after it,
// so that it costs about its text's size however many edits it holds. Move-only: a copy would
// be a second document in memory.
class Document {
  public:
    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // A document of text: CR LF, a lone CR and a lone LF each end a line, a last line needs no
    // line end. A NUL byte is a byte of the text like any other: a document is written back
    // whole (the quotes file's lines end at one; see scan.h). Text that starts with a UTF-16 or
    // UTF-32 mark is read by the same rule over its units, and held as 8-bit text.
    static Document from_text(std::string text);

    Encoding encoding() const noexcept { return encoding_; }

    // The text (as 8-bit text for a Unicode file).
    std::string_view text() const noexcept { return text_; }
    // The same: all that was read.
    std::string_view content() const noexcept { return text_; }

    // Byte ranges [begin, end) of the text that are data, not text (RTF's \bin): their CRs and
    // LFs are kept as they are, not made line ends. Sorted, not overlapping; given before any
    // edit.
    using Range = std::pair<std::size_t, std::size_t>;
    void keep_as_data(std::vector<Range> ranges);

    // The document's edits become these, each putting in insert where it says so. One at the
    // LF of a CR LF starts at its CR; one after the last line end belongs to the last line.
    void edit(Edits edits, Insert insert);

    // A line after the last.
    void append(Insert line);
    void append(std::string line) { append(Insert(std::move(line))); }

    // Every line followed by CR LF, the last one too, in the encoding the text was read in (a
    // UTF-16 or UTF-32 text with its mark first). Made a batch at a time as it is written: runs
    // of the text that need no change as views of it, and what changes (line ends, edits,
    // Unicode units) in a buffer of fixed size, so that the whole is never in memory. Valid
    // while the document is unchanged.
    class Output;

  private:
    friend class Output;

    std::string text_;         // all that was read
    std::vector<Range> data_;  // see keep_as_data
    Encoding encoding_ = Encoding::bytes;
    Edits edits_;
    Insert insert_;
    std::vector<Insert> appended_;
};

class Document::Output final : public platform::Content {
  public:
    explicit Output(const Document& document) noexcept : document_(document) {}
    std::uint64_t size() const override;
    bool each(const std::function<bool(platform::Pieces)>& write) const override;

  private:
    const Document& document_;
    mutable std::uint64_t size_ = 0;
    mutable bool sized_ = false;
};

// The document in the named file (the name used exactly as given).
Document load_from_file(const std::string& name);

// Creates or replaces the named file with the document; never the file spared (raises
// EFCreateError where the name leads to it).
void save_to_file(const Document& document, const std::string& name,
                  const platform::FileId& spared);

}  // namespace freshsig::textfile
