#include "platform/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "platform/errors.h"

namespace freshsig::platform {
namespace {

// Layout: the magic, the file's device and file number, the old content's size (all 8 bytes,
// little-endian), the old content, the journal's own name (the one from the file's name) and
// its length (8 bytes), then the checksum of all that came before. The first layout (magic
// ending in 1) had no name: a run of the version before left it.
constexpr char magic[8] = {'f', 's', 'j', 'o', 'u', 'r', '2', '\n'};
constexpr char first_magic[8] = {'f', 's', 'j', 'o', 'u', 'r', '1', '\n'};
constexpr std::uint64_t header_size = 32;
constexpr std::uint64_t trailer_size = 8;
constexpr std::uint64_t longest_name = 255;
constexpr std::string_view journal_ending = ".freshsig-journal";
constexpr std::string_view temporary_ending = ".tmp";

void put_u64(char* at, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<char>(value >> (8 * i));
    }
}

std::uint64_t get_u64(const char* at) noexcept {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
    return value;
}

// A 64-bit checksum, eight bytes at a time, the same whatever the pieces it is given.
class Checksum {
  public:
    void add(std::string_view bytes) noexcept {
        for (const char byte : bytes) {
            word_[used_++] = byte;
            if (used_ == 8) {
                mix(get_u64(word_));
                used_ = 0;
            }
        }
    }
    std::uint64_t value() const noexcept {
        Checksum last = *this;
        std::memset(last.word_ + last.used_, 0, 8 - last.used_);
        last.mix(get_u64(last.word_) ^ (static_cast<std::uint64_t>(used_) << 56));
        return last.state_;
    }

  private:
    void mix(std::uint64_t word) noexcept {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15u;
        state_ ^= state_ >> 29;
    }

    std::uint64_t state_ = 0xCBF29CE484222325u;
    char word_[8] = {};
    unsigned used_ = 0;
};

// A file's calls shifted by offset: the journal's content as a file of its own.
class Shifted final : public FileCalls {
  public:
    Shifted(FileCalls& file, std::uint64_t offset) noexcept : file_(file), offset_(offset) {}
    SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                        std::size_t& got) noexcept override {
        return file_.read_at(offset_ + offset, into, size, got);
    }
    SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept override {
        return file_.write_at(offset_ + offset, pieces);
    }
    SystemError set_size(std::uint64_t size) noexcept override {
        return file_.set_size(offset_ + size);
    }
    SystemError reserve(std::uint64_t size) noexcept override {
        return file_.reserve(offset_ + size);
    }
    SystemError flush() noexcept override { return file_.flush(); }

  private:
    FileCalls& file_;
    std::uint64_t offset_;
};

SystemError write_bytes(FileCalls& file, std::uint64_t offset, std::string_view bytes) noexcept {
    return file.write_at(offset, Pieces(&bytes, 1));
}

// Copies size bytes of from, at from_offset, to to at to_offset, adding them to sum. A file cut
// short meanwhile is a failed read.
void copy_bytes(FileCalls& from, std::uint64_t from_offset, FileCalls* to, std::uint64_t to_offset,
                std::uint64_t size, Checksum& sum) {
    bool short_read = false;
    SystemError written = 0;
    const SystemError read = read_parts(
        from, from_offset, size, short_read, [&](std::uint64_t at, std::string_view part) {
            sum.add(part);
            written = to ? write_bytes(*to, to_offset + at, part) : 0;
            return written == 0;
        });
    if (read != 0 || short_read) {
        read_failed();
    }
    if (written != 0) {
        write_failed();
    }
}

// A leaf cut to at most most bytes, never inside a UTF-8 sequence.
std::string_view cut(std::string_view leaf, std::size_t most) noexcept {
    if (leaf.size() <= most) {
        return leaf;
    }
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(leaf[end]) & 0xC0) == 0x80) {
        --end;
    }
    return leaf.substr(0, end);
}

std::string named_from(std::string_view leaf, std::string_view ending) {
    // 255 bytes (or UTF-16 units) is what most file systems take for one name.
    constexpr std::size_t most = 255;
    const std::size_t fixed = 1 + journal_ending.size() + temporary_ending.size();
    std::string name = ".";
    if (leaf.size() + fixed <= most) {
        name.append(leaf);
    } else {
        Checksum sum;
        sum.add(leaf);
        char hash[17];
        static constexpr char digits[] = "0123456789abcdef";
        const std::uint64_t value = sum.value();
        for (int i = 0; i < 16; ++i) {
            hash[i] = digits[(value >> (60 - 4 * i)) & 15];
        }
        hash[16] = '\0';
        name.append(cut(leaf, most - fixed - 17)).append("~").append(hash);
    }
    return name.append(ending);
}

[[noreturn]] void matches_no_file(const JournalFolder& folder, const std::string& journal) {
    journal_matches_no_file(folder.shown(folder.leaf()), folder.shown(journal));
}

// Whether leaf is in the folder; a look-up that fails otherwise is a failed read.
bool found_in(JournalFolder& folder, const std::string& leaf) {
    bool found = false;
    const SystemError looked = folder.exists(leaf, found);
    if (looked != 0 && folder.refusal(looked) != Refusal::missing) {
        read_failed();
    }
    return found;
}

// The journal of the folder's file, if it has one: under the name's journal name, or, where
// the file (as identity says) has other names, under its identity's.
bool find_journal(JournalFolder& folder, const FileIdentity* identity, std::string& journal) {
    journal = journal_name(folder.leaf());
    if (found_in(folder, journal)) {
        return true;
    }
    if (!identity || identity->links <= 1) {
        return false;
    }
    journal = identity_journal_name(*identity);
    return found_in(folder, journal);
}

// Removes leaf where it is; whether it is gone.
bool removed(JournalFolder& folder, const std::string& leaf) noexcept {
    const SystemError error = folder.remove(leaf);
    return error == 0 || folder.refusal(error) == Refusal::missing;
}

// A journal's own name as recorded in it: one this program makes, in the same folder.
bool is_journal_name(std::string_view leaf) noexcept {
    return leaf.size() > 1 + journal_ending.size() && leaf.front() == '.' &&
           leaf.ends_with(journal_ending) && leaf.find_first_of("/\\:") == std::string::npos &&
           leaf.find('\0') == std::string::npos;
}

}  // namespace

std::string journal_name(std::string_view leaf) {
    return named_from(leaf, journal_ending);
}

std::string temporary_journal_name(std::string_view leaf) {
    return named_from(leaf, std::string(journal_ending) + std::string(temporary_ending));
}

std::string identity_journal_name(const FileIdentity& identity) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto hex = [](std::uint64_t value) {
        std::string text;
        do {
            text.insert(text.begin(), digits[value & 15]);
            value >>= 4;
        } while (value != 0);
        return text;
    };
    return std::string(journal_ending) + "-" + hex(identity.device) + "-" + hex(identity.file);
}

bool Journal::keep(FileCalls& file, std::uint64_t size, const FileIdentity& identity) {
    const std::string temporary = temporary_journal_name(folder_.leaf());
    std::unique_ptr<JournalFile> journal;
    SystemError error = folder_.create(temporary, journal);
    if (error != 0 && folder_.refusal(error) == Refusal::exists) {
        // Left by a run killed while it wrote it: nothing was changed then.
        folder_.remove(temporary);
        error = folder_.create(temporary, journal);
    }
    if (error != 0 && folder_.refusal(error) == Refusal::refused) {
        return false;  // a folder that takes no new files holds no journal
    }
    if (error != 0) {
        write_failed();  // no room even for the journal: nothing is changed
    }
    // Removed again on every failure until it has its name.
    struct Unnamed {
        JournalFolder& folder;
        const std::string& name;
        std::unique_ptr<JournalFile>& file;
        std::string& second;
        bool named = false;
        ~Unnamed() {
            if (!named) {
                file.reset();
                folder.remove(name);
                if (!second.empty()) {
                    folder.remove(second);
                    second.clear();
                }
            }
        }
    } unnamed{folder_, temporary, journal, second_};
    const std::string named = journal_name(folder_.leaf());
    char header[header_size];
    std::memcpy(header, magic, sizeof magic);
    put_u64(header + 8, identity.device);
    put_u64(header + 16, identity.file);
    put_u64(header + 24, size);
    Checksum sum;
    sum.add(std::string_view(header, sizeof header));
    const std::uint64_t trailer_at = header_size + size;
    const SystemError reserved = journal->reserve(trailer_at + named.size() + 2 * trailer_size);
    const SystemError started =
        reserved != 0 ? reserved
                      : write_bytes(*journal, 0, std::string_view(header, sizeof header));
    if (started != 0) {
        write_failed();
    }
    copy_bytes(file, 0, journal.get(), header_size, size, sum);
    char trailer[longest_name + 2 * trailer_size];
    std::memcpy(trailer, named.data(), named.size());
    put_u64(trailer + named.size(), named.size());
    sum.add(std::string_view(trailer, named.size() + trailer_size));
    put_u64(trailer + named.size() + trailer_size, sum.value());
    const SystemError ended = write_bytes(
        *journal, trailer_at, std::string_view(trailer, named.size() + 2 * trailer_size));
    const SystemError flushed = ended != 0 ? ended : journal->flush();
    if (flushed != 0) {
        write_failed();
    }
    // Only a whole journal ever has a name: the second one is given while it is still the
    // temporary, so that the one folder flush below puts both on disk.
    if (identity.links > 1) {
        const std::string second = identity_journal_name(identity);
        error = folder_.link(temporary, second);
        if (error != 0 && folder_.refusal(error) == Refusal::exists) {
            // Left by a run killed before it named its journal: nothing was changed then.
            folder_.remove(second);
            error = folder_.link(temporary, second);
        }
        if (error != 0 && folder_.refusal(error) != Refusal::refused) {
            write_failed();
        }
        // A file system that gives files no second name keeps the name's journal alone.
        second_ = error == 0 ? second : std::string();
    }
    const SystemError renamed = folder_.rename(temporary, named);
    if (renamed != 0) {
        write_failed();
    }
    unnamed.named = true;
    file_ = std::move(journal);
    content_ = std::make_unique<Shifted>(*file_, header_size);
    const SystemError named_flushed = folder_.flush();
    if (named_flushed != 0) {
        commit();  // the file is not changed yet; the journal goes again
        write_failed();
    }
    return true;
}

FileCalls& Journal::content() noexcept {
    return *content_;
}

void Journal::commit() {
    content_.reset();
    file_.reset();
    // The name's journal first: one that a kill in between leaves is then under the second
    // name, which a run given any of the file's names in this folder finds.
    const bool named_gone = folder_.remove(journal_name(folder_.leaf())) == 0;
    const bool gone = named_gone && (second_.empty() || folder_.remove(second_) == 0);
    second_.clear();
    const bool flushed = gone && folder_.flush() == 0;
    if (!flushed) {
        write_failed();  // the journal, whole, is rolled back by the next run
    }
}

bool roll_back(JournalFolder& folder, JournalFile* file, const FileIdentity* seen) {
    FileIdentity identity;
    if (file) {
        const SystemError looked = file->identity(identity);
        if (looked != 0) {
            read_failed();
        }
        seen = &identity;
    }
    std::string named;
    if (!find_journal(folder, seen, named)) {
        return false;
    }
    std::unique_ptr<JournalFile> own;
    if (!file) {
        const SystemError opened = folder.open_named(own);
        if (opened != 0 && folder.refusal(opened) == Refusal::missing) {
            matches_no_file(folder, named);  // the file is gone
        }
        if (opened != 0) {
            cannot_open(folder.shown(folder.leaf()));
        }
        const SystemError locked = own->lock();
        if (locked != 0) {
            cannot_open(folder.shown(folder.leaf()));  // held by another run all that time
        }
        // That run may have committed its own meanwhile.
        const SystemError looked = own->identity(identity);
        if (looked != 0) {
            read_failed();
        }
        if (!find_journal(folder, &identity, named)) {
            return false;
        }
        file = own.get();
    }
    std::unique_ptr<JournalFile> journal;
    const SystemError opened = folder.open(named, journal);
    if (opened != 0) {
        read_failed();
    }
    char header[header_size];
    std::size_t got = 0;
    std::uint64_t journal_size = 0;
    const SystemError read = journal->read_at(0, header, sizeof header, got);
    const SystemError looked = read != 0 ? read : journal->size(journal_size);
    if (looked != 0) {
        read_failed();
    }
    const std::uint64_t size = get_u64(header + 24);
    const bool first = got == sizeof header && std::memcmp(header, first_magic, sizeof magic) == 0;
    const bool current = got == sizeof header && std::memcmp(header, magic, sizeof magic) == 0;
    // What follows the content: the journal's name and its length, then the checksum.
    const bool sized = journal_size >= header_size && journal_size - header_size >= size;
    const std::uint64_t after = sized ? journal_size - header_size - size : 0;
    const bool shaped = sized && (first ? after == trailer_size
                                        : current && after >= 2 * trailer_size &&
                                              after <= longest_name + 2 * trailer_size);
    if (!shaped) {
        matches_no_file(folder, named);  // not a journal this program wrote whole
    }
    char tail[longest_name + 2 * trailer_size];
    if (journal->read_at(header_size + size, tail, static_cast<std::size_t>(after), got) != 0 ||
        got != after) {
        read_failed();
    }
    const char* checksum = tail + after - trailer_size;
    std::string recorded_name = journal_name(folder.leaf());
    if (current) {
        const std::size_t name_size = static_cast<std::size_t>(after - 2 * trailer_size);
        if (get_u64(checksum - trailer_size) != name_size) {
            matches_no_file(folder, named);
        }
        recorded_name.assign(tail, name_size);
    }
    Checksum sum;
    sum.add(std::string_view(header, sizeof header));
    copy_bytes(*journal, header_size, nullptr, 0, size, sum);
    if (current) {
        sum.add(std::string_view(tail, static_cast<std::size_t>(after - trailer_size)));
    }
    if (file->identity(identity) != 0) {
        read_failed();
    }
    const FileIdentity recorded{get_u64(header + 8), get_u64(header + 16)};
    if (get_u64(checksum) != sum.value() || identity != recorded ||
        !is_journal_name(recorded_name)) {
        matches_no_file(folder, named);  // replaced meanwhile: never written over another file
    }
    Checksum again;
    copy_bytes(*journal, header_size, file, 0, size, again);
    const SystemError cut = file->set_size(size);
    const SystemError flushed = cut != 0 ? cut : file->flush();
    if (flushed != 0) {
        write_failed();
    }
    journal.reset();
    // Every name it may have (the one found is one of them), the name's journal before the
    // second as a commit removes them, and the temporaries a killed run may have left.
    const bool cleared = removed(folder, recorded_name) &&
                         removed(folder, identity_journal_name(recorded)) &&
                         removed(folder, recorded_name + std::string(temporary_ending)) &&
                         removed(folder, temporary_journal_name(folder.leaf()));
    const bool gone = cleared && folder.flush() == 0;
    if (!gone) {
        write_failed();
    }
    return true;
}

void remove_leftover(JournalFolder& folder) noexcept {
    const std::string& leaf = folder.leaf();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return;  // a folder's name: never rewritten in place
    }
    try {
        folder.remove(temporary_journal_name(leaf));
    } catch (const std::bad_alloc&) {
        // Left for a later run.
    }
}

void roll_back_journal(const std::string& name) {
    const std::unique_ptr<JournalFolder> folder = journal_folder(name);
    roll_back(*folder, nullptr);
}

void rewrite_with_journal(JournalFolder& folder, JournalFile& file, bool keep,
                          const Content& content) {
    std::uint64_t old_size = 0;
    FileIdentity identity;
    const SystemError sized = file.size(old_size);
    const SystemError looked = sized != 0 ? sized : file.identity(identity);
    if (looked != 0) {
        write_failed();
    }
    InPlaceRewrite rewrite(file, old_size);
    Journal journal(folder);
    const bool kept = keep && old_size > 0 && journal.keep(file, old_size, identity);
    if (kept) {
        rewrite.undo_from(journal.content());
    }
    try {
        rewrite.write(content);
    } catch (...) {
        if (kept && rewrite.undone()) {
            try {
                journal.commit();  // the old content is back: nothing to roll back
            } catch (const Error&) {
                // Reported as the failed write it is; the next run rolls back the same content.
            }
        }
        throw;
    }
    if (kept) {
        journal.commit();
    }
}

}  // namespace freshsig::platform
