// The journal of a rewrite in place, the same on every system: before a file is rewritten in
// place its old content is written to a journal beside it, named from the file's name
// (.NAME.freshsig-journal), whole and flushed under a temporary name
// (.NAME.freshsig-journal.tmp) before it gets that name; a file with other names (hard links)
// gets a second name for it too (.freshsig-journal-DEVICE-FILE), so that a run given another
// name of it in that folder finds it at once. The rewrite is committed by removing the journal,
// the folder flushed.
//
// A journal found by a later run is written back only when it is provably this user's and
// provably the interrupted rewrite of this file: a regular file of the run's user that nobody
// else may write, found under the name recorded in it, and the file's present content what the
// rewrite can have left (each block the old or the new one, the size one of the two or between).
// File numbers only narrow the search; they never decide. Only the calls on files and folders
// differ by system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_place.h"
#include "platform/platform.h"
#include "platform/result.h"

namespace freshsig::platform {

// What a file is, whatever its name, as the system numbers it now: device and inode, or volume
// and file index; and how many names it has (not part of what it is). Compared only between
// two files looked at in the same run, never with numbers kept from another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::uint64_t links = 1;
    bool operator==(const FileIdentity& other) const noexcept {
        return device == other.device && file == other.file;
    }
};

// A file opened for the journal: the journal itself, or the file it belongs to.
class JournalFile : public FileCalls {
  public:
    virtual SystemError size(std::uint64_t& size) noexcept = 0;
    virtual SystemError identity(FileIdentity& identity) noexcept = 0;
    // Waits, a bounded time, until no other run rewrites the file; held until it is closed.
    virtual SystemError lock() noexcept = 0;
};

// What the system says of a journal it opened, looked at on the open handle (or, where it
// could not be opened, on the name without following it).
struct JournalFacts {
    enum class Kind { regular, link, folder, special };
    Kind kind = Kind::regular;
    bool ours = false;          // owned by the run's user
    bool others_write = false;  // someone else may write into it
    // Someone else may rename names in its folder, and so may have put this one there: a user
    // who may write a folder that is not sticky, or the folder's owner.
    bool others_rename = false;
    std::uint64_t links = 1;
    std::uint64_t size = 0;
    FileIdentity identity;
    std::string owner;  // as a report names it
};

// Why a call on a folder failed, as far as the journal cares.
enum class Refusal { none, missing, exists, refused, other };

// The folder that holds a file's name, as the system reaches it.
class JournalFolder {
  public:
    virtual ~JournalFolder() = default;
    // Whether leaf exists there (not followed): one look-up.
    virtual Result<bool> exists(const std::string& leaf) noexcept = 0;
    // What leaf is now, not followed.
    virtual Result<FileIdentity> identity_of(const std::string& leaf) noexcept = 0;
    // A new file named leaf, readable and writable by this user alone, hidden.
    virtual Result<std::unique_ptr<JournalFile>> create(const std::string& leaf) = 0;
    // The existing leaf, for reading: never through a link, never waiting (a FIFO), facts told
    // of what was opened. Fails with the system's code where it cannot be opened; facts then
    // tell what the name is, as far as it can be seen.
    virtual Result<std::unique_ptr<JournalFile>> open_journal(const std::string& leaf,
                                                              JournalFacts& facts) = 0;
    // The file the name leads to, for reading and writing, as it is read.
    virtual Result<std::unique_ptr<JournalFile>> open_named() = 0;
    // The names of the folder that journals have (not the temporaries).
    virtual Result<std::vector<std::string>> journals() = 0;
    virtual Status rename(const std::string& from, const std::string& to) noexcept = 0;
    // A second name, to, for the file named from.
    virtual Status link(const std::string& from, const std::string& to) noexcept = 0;
    virtual Status remove(const std::string& leaf) noexcept = 0;
    // Puts the folder's names on disk; done too where the system keeps them there by itself or
    // this user cannot flush the folder.
    virtual Status flush() noexcept = 0;
    virtual Refusal refusal(SystemCode error) const noexcept = 0;
    // The file's name in the folder, and the name given for it, as the report shows it.
    virtual const std::string& leaf() const noexcept = 0;
    virtual std::string shown(const std::string& leaf) const = 0;
};

// The journal's name for a file named leaf, and its temporary name: a leaf too long to take
// them is cut, a hash of the whole leaf after it.
std::string journal_name(std::string_view leaf);
std::string temporary_journal_name(std::string_view leaf);
// The journal's second name, for a file with other names.
std::string identity_journal_name(const FileIdentity& identity);
// Whether leaf is a name a journal has (its own name, or a second one).
bool is_journal_name(std::string_view leaf) noexcept;

// A 64-bit digest of bytes, eight at a time in four lanes, the same whatever the pieces it is
// given; against accidents, not against a forger (a journal is trusted only when it is ours).
class Digest {
  public:
    Digest() noexcept { reset(); }
    void add(const char* bytes, std::size_t size) noexcept;
    void add(std::string_view bytes) noexcept { add(bytes.data(), bytes.size()); }
    // The digest of all that was added; starts afresh.
    std::uint64_t finish() noexcept;

  private:
    void reset() noexcept;
    std::uint64_t lanes_[4];
    char stripe_[32];
    std::size_t held_ = 0;
    std::uint64_t total_ = 0;
};

// The journal of one rewrite, from the moment the old content is kept until it is committed.
class Journal {
  public:
    explicit Journal(JournalFolder& folder) noexcept : folder_(folder) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Keeps the first size bytes of file, which is identity, in the journal, with what each
    // block of content (the new content) is, whole and flushed under its name (and its second
    // one, where the file has other names). False where the folder takes no new files (nothing
    // is kept); raises EWriteError where it fails.
    bool keep(FileCalls& file, std::uint64_t size, const FileIdentity& identity,
              const Content& content);

    // The old content as kept, to undo a failed write from.
    FileCalls& content() noexcept;

    // The new content past the old end, as it was gone through for its blocks, where that is
    // small enough to keep in memory (else empty).
    const std::string& tail() const noexcept { return tail_; }

    // Removes the journal, the folder flushed; raises EWriteError where that fails.
    void commit();

  private:
    JournalFolder& folder_;
    std::unique_ptr<JournalFile> file_;
    std::unique_ptr<FileCalls> content_;
    std::string second_;  // the second name, where the journal has it
    std::string tail_;
};

// What a run does with a journal it may not write back: beside a basic document (whose content
// it may mean is torn) or a result to be rewritten in place, it stops; beside a result that is
// replaced whole, it goes on and leaves the journal as it is.
enum class Beside { basic, rewritten, replaced };

// The one way in to recovery: finds the journal that a run cut short left for the folder's
// file, checks it, writes it back and clears it. file is the named file, opened and locked, or
// null (the file the name leads to is then opened and locked where a journal is found); links
// is how many names the file was seen with (0: unknown, the name alone is looked at). A journal
// refused is left as it is and, as beside says, raises EFOpenError naming it, why, and whose
// it is. Raises EReadError where a journal cannot be read, EWriteError where it cannot be
// written back or removed. Whether one was written back.
bool recover(JournalFolder& folder, JournalFile* file, Beside beside, std::uint64_t links);

// Rewrites file (opened, locked and recovered) in place with content. Where keep allows (its
// old content can be read) and the folder takes new files, the old content is kept in a journal
// first, a failed write is undone from it, and the journal is committed once the new content is
// whole and flushed. Raises EWriteError where any of that fails.
void rewrite_with_journal(JournalFolder& folder, JournalFile& file, bool keep,
                          const Content& content);

// Removes the temporary journal that a run killed before it named it left for the folder's file,
// if there is one (it holds nothing that is needed); a failure leaves it for a later run.
void remove_leftover(JournalFolder& folder) noexcept;

// The system's folder of a name, for its journal (platform/linux, platform/windows).
std::unique_ptr<JournalFolder> journal_folder(const std::string& name);

}  // namespace freshsig::platform
