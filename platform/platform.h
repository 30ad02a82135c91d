// The operating system as freshsig needs it: one interface, one implementation per system
// (platform/linux, platform/windows). Nothing outside platform/ knows which system it runs on.
//
// Errors: what this interface cannot do it raises as the named failure (platform/errors.h, one
// helper per message), with the system's code where there is one. Inside platform/, a system
// call's error is read at once and carried as a value: a call that can fail returns Result<T> or
// Status (platform/result.h) holding the system's own code, errno or GetLastError. No caller
// reads errno or GetLastError after a call of ours.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace freshsig::platform {

// A system call's error as a bare value, as the journal's file and folder calls return it: 0
// when it succeeded, else errno or GetLastError.
using SystemError = unsigned long;

// Prepares the process once, before anything else: output must never kill it or be reported.
void start_process() noexcept;

// The command-line arguments after the program path, as the system delivers them.
std::vector<std::string> arguments(int argc, char** argv);

// Splits a Windows command line into its words, the program path first: bytes 1 to 32 separate
// words, double quotes open and close a stretch where they do not and are dropped, and a word
// that comes out empty (written as "") is skipped.
std::vector<std::string> split_command_line(std::string_view line);

// The last component of the program's own path; argv0 is the fallback where that is unknown.
std::string program_file_name(const char* argv0);

// The whole content of the named file, put right first where a run killed while it rewrote the
// file in place left its journal. Raises EFOpenError when it cannot be opened (or is a folder)
// or a journal beside it may not be written back (left as it is), EReadError when reading
// fails, EOutOfMemory when it does not fit in memory, EWriteError where a journal cannot be
// written back or removed.
std::string read_file(const std::string& name);

// What a file that was read is, so that a later step can tell whether a name leads to it: the
// system's numbers for it and, for a file system that gives one file other numbers under other
// spellings of its name (FAT and exFAT through FUSE, which fold case), what it is: its size,
// times and a digest of its first bytes. None (known false) where it could not be looked at.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // the status change, or on Windows the creation
    std::uint64_t head = 0;       // head_digest of its first bytes
    bool known = false;
};

// How many of a file's first bytes FileId::head covers.
constexpr std::size_t head_size = 4096;

// The digest FileId::head holds of a file's first head_size bytes (all of them in a shorter
// file): FNV-1a, against accidents, not against a forger.
inline std::uint64_t head_digest(std::string_view bytes) noexcept {
    std::uint64_t digest = 0xCBF29CE484222325u;
    for (const char byte : bytes.substr(0, head_size)) {
        digest = (digest ^ static_cast<unsigned char>(byte)) * 0x100000001B3u;
    }
    return digest;
}

// Whether the file looked at as seen, whose head read_head reads only where it matters, is the
// file one: the same numbers, or on the same device another number with the same size, times
// and first bytes. A file system that folds case may give one file a number for each spelling
// of its name, so that numbers alone would take it for another file. Where the first bytes
// cannot be read (read_head false), a file alike in all else is taken for the same one.
template <class ReadHead>
bool same_file(const FileId& one, FileId seen, ReadHead read_head) {
    if (!one.known || !seen.known || one.device != seen.device) {
        return false;
    }
    if (one.file == seen.file) {
        return true;
    }
    const bool alike = one.size == seen.size && one.modified_ns == seen.modified_ns &&
                       one.changed_ns == seen.changed_ns;
    return alike && (!read_head(seen.head) || seen.head == one.head);
}

// A call on bytes that are valid only while it runs (see ByteSource::read). It must neither
// throw nor allocate: where the bytes are a mapped file, another program may cut the file short
// under it, and it is then left half-way.
class BytesReader {
  public:
    template <class Read>
    requires(!std::is_same_v<std::remove_cv_t<Read>, BytesReader>) BytesReader(Read& read)
    noexcept
        : context_(&read), call_([](void* context, std::string_view bytes) noexcept {
              (*static_cast<Read*>(context))(bytes);
          }) {
        static_assert(std::is_nothrow_invocable_v<Read&, std::string_view>);
    }
    void operator()(std::string_view bytes) const noexcept { call_(context_, bytes); }

  private:
    void* context_;
    void (*call_)(void* context, std::string_view bytes) noexcept;
};

// Bytes read a window at a time: a file's content, as the line scanner reads it.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const noexcept = 0;
    // The most bytes one read hands out: the whole size where it fits in one, else at least 4.
    virtual std::size_t window() const noexcept = 0;
    // Calls read with the length bytes from offset on, which must lie inside the size and be no
    // more than a window. Raises EReadError when they cannot all be read (the file got shorter
    // meanwhile).
    virtual void read(std::uint64_t offset, std::size_t length, BytesReader read) = 0;
};

// The content of a file, read-only, for as long as the object lives: mapped into memory where
// the system allows (no copy, no memory beyond the system's file cache), read whole otherwise
// (EOutOfMemory where memory cannot hold it). The Windows program maps none: it reads a large
// file a window at a time, its file kept open until the object goes.
class FileView final : public ByteSource {
  public:
    // A file read whole.
    explicit FileView(std::string content) noexcept : owned_(std::move(content)) {
        size_ = owned_.size();
    }
    FileView(const char* mapped, std::size_t size) noexcept : mapped_(mapped), size_(size) {}
    // A file read a window at a time, by the system's handle of it.
    FileView(void* file, std::uint64_t size, std::size_t window) noexcept
        : size_(size), file_(file), window_(window) {}
    FileView(FileView&& other) noexcept
        : owned_(std::move(other.owned_)),
          mapped_(std::exchange(other.mapped_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          file_(std::exchange(other.file_, nullptr)),
          window_(other.window_),
          id_(other.id_) {}
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    FileView& operator=(FileView&&) = delete;
    ~FileView() override;

    // What the file viewed is, so that no result replaces it.
    const FileId& id() const noexcept { return id_; }
    void set_id(const FileId& id) noexcept { id_ = id; }

    std::uint64_t size() const noexcept override { return size_; }
    std::size_t window() const noexcept override {
        return window_ ? window_ : static_cast<std::size_t>(size_);
    }
    // A mapped file's bytes are read under a guard: pages lost to a file cut short meanwhile
    // make this raise EReadError instead of ending the process.
    void read(std::uint64_t offset, std::size_t length, BytesReader read) override;

  private:
    std::string owned_;
    const char* mapped_ = nullptr;
    std::uint64_t size_ = 0;
    void* file_ = nullptr;  // of a file read a window at a time, into owned_
    std::size_t window_ = 0;
    FileId id_;
};

// The named file's content as a view; raises what read_file raises.
FileView view_file(const std::string& name);

// Whether name leads (through links) to the file that was read as file (same_file). False where
// it leads nowhere or cannot be looked at.
bool leads_to(const std::string& name, const FileId& file) noexcept;

// A file's new content as the pieces it is made of, one after the other, so that it is written
// from where its parts already are, without a copy of the whole.
using Pieces = std::span<const std::string_view>;

// A file's new content, handed out a batch of pieces at a time so that it never has to be whole
// in memory.
class Content {
  public:
    virtual ~Content() = default;
    virtual std::uint64_t size() const = 0;
    // Calls write with each batch in order, until one call returns false (then false). A batch is
    // valid only during its call; the content can be gone through again.
    virtual bool each(const std::function<bool(Pieces)>& write) const = 0;
};

// Replaces the named file by content, so that it holds either its old content or the whole new
// one, never a part, and (where the system allows) so that the new one survives a power cut
// once this returns. The file spared (the quotes file) is never written: raises EFCreateError
// where the name leads to it, and where the file cannot be created or replaced; EWriteError
// when the content cannot be written out or flushed to disk.
void write_file(const std::string& name, const Content& content, const FileId& spared);

// Bytes that are no UTF-8 (a quote saved as "ANSI") as UTF-8, read in the machine's ANSI code
// page where the system has one other than UTF-8 (Windows: the system locale's, as Notepad
// saves "ANSI"). None elsewhere, or where the code page does not take them: the caller reads
// them as Windows-1252 then.
std::optional<std::string> ansi_as_utf8(std::string_view bytes);

// UTF-8 text in the machine's ANSI code page, where the system has one other than UTF-8, as
// above: a character the code page lacks becomes its replacement character (never a
// look-alike). None elsewhere: the caller writes Windows-1252 then.
std::optional<std::string> utf8_as_ansi(std::string_view text);

// Milliseconds since midnight UTC, 0 to 86,399,999.
std::uint32_t utc_ms_since_midnight() noexcept;

// Writes text to standard output. Unchecked: a missing or failing output is ignored.
void write_stdout(std::string_view text) noexcept;

// Shows the failure report to the user; title names the window it is shown in, where the
// system shows it in one (the report's words are the app's).
void show_failure(const char* title, std::string_view report) noexcept;

// A code address relative to the program's load address, as the failure report shows it.
std::uint32_t code_offset(const void* address) noexcept;

// The part of path after the last of the separator bytes (the whole path when it has none).
std::string_view last_component(std::string_view path, std::string_view separators) noexcept;

}  // namespace freshsig::platform
