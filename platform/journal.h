// The journal of a rewrite in place, the same on every system: before a file is rewritten in
// place its old content is written to a journal beside it, named from the file's name
// (.NAME.freshsig-journal), whole and flushed under a temporary name
// (.NAME.freshsig-journal.tmp) before it gets that name; a file with other names (hard links)
// gets a second name for it too, from the file's identity (.freshsig-journal-DEVICE-FILE), so
// that a run given another name of it in that folder finds it. The rewrite is committed by
// removing the journal, the folder flushed. A journal found by a later run is rolled back first:
// its content written back over the file it belongs to (by identity, so that every name of a
// hard-linked file sees it), never over another file. Only the calls on files and folders
// differ by system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/in_place.h"
#include "platform/platform.h"

namespace freshsig::platform {

// What a file is, whatever its name: device and inode, or volume and file index; and how many
// names it has (not part of what it is).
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

// Why a call on a folder failed, as far as the journal cares.
enum class Refusal { none, missing, exists, refused, other };

// The folder that holds a file's name, as the system reaches it.
class JournalFolder {
  public:
    virtual ~JournalFolder() = default;
    // Whether leaf exists there: one look-up.
    virtual SystemError exists(const std::string& leaf, bool& found) noexcept = 0;
    // A new file named leaf, readable and writable by this user alone, hidden.
    virtual SystemError create(const std::string& leaf, std::unique_ptr<JournalFile>& file) = 0;
    // The existing leaf, for reading.
    virtual SystemError open(const std::string& leaf, std::unique_ptr<JournalFile>& file) = 0;
    // The file the name leads to, for reading and writing, as it is read.
    virtual SystemError open_named(std::unique_ptr<JournalFile>& file) = 0;
    virtual SystemError rename(const std::string& from, const std::string& to) noexcept = 0;
    // A second name, to, for the file named from.
    virtual SystemError link(const std::string& from, const std::string& to) noexcept = 0;
    virtual SystemError remove(const std::string& leaf) noexcept = 0;
    // Puts the folder's names on disk; 0 where the system keeps them there by itself or this
    // user cannot flush the folder.
    virtual SystemError flush() noexcept = 0;
    virtual Refusal refusal(SystemError error) const noexcept = 0;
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

// The journal of one rewrite, from the moment the old content is kept until it is committed.
class Journal {
  public:
    explicit Journal(JournalFolder& folder) noexcept : folder_(folder) {}
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Keeps the first size bytes of file, which is identity, in the journal, whole and flushed
    // under its name (and its identity's, where the file has other names). False where the folder
    // takes no new files (nothing is kept); raises EWriteError where it fails.
    bool keep(FileCalls& file, std::uint64_t size, const FileIdentity& identity);

    // The old content as kept, to undo a failed write from.
    FileCalls& content() noexcept;

    // Removes the journal, the folder flushed; raises EWriteError where that fails.
    void commit();

  private:
    JournalFolder& folder_;
    std::unique_ptr<JournalFile> file_;
    std::unique_ptr<FileCalls> content_;
    std::string second_;  // the identity's name, where the journal has it
};

// Rolls back the journal that a run cut short left for the folder's file, if there is one:
// with file (the named file, opened and locked), or with the file the name leads to now. The
// journal is looked for under the name's journal name, and, where the file has other names
// (file, or seen: the file as looked at unlocked), under its identity's. A leftover temporary
// journal is removed with it. Raises EFOpenError naming a journal that
// matches no file (left as it is), EReadError where it cannot be read, EWriteError where it
// cannot be written back or removed. Whether one was rolled back.
bool roll_back(JournalFolder& folder, JournalFile* file, const FileIdentity* seen = nullptr);

// Rewrites file (opened, locked and rolled back) in place with content. Where keep allows (its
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
