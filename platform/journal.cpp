#include "platform/journal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace freshsig::platform {
namespace {

// Layout (numbers 8 bytes, little-endian):
//   header: the magic, the header's length, the old and the new content's sizes, the file's
//   number (narrows a search, never decides), a field kept at 0, the lengths of the file's name
//   as found, of the journal's name and of its second name (0: none), those names, and the
//   header's digest;
//   table: for each block of the rewrite (4 KiB, cut at the old and the new end), the digest of
//   the new content's block and of the old one's (0 where the content is shorter), then the
//   table's digest;
//   the old content.
// Earlier layouts (magic ending in 1 and 2) told nothing of the new content: no run can prove
// that one belongs to the file, so none is written back.
constexpr char magic[8] = {'f', 's', 'j', 'o', 'u', 'r', '3', '\n'};
constexpr char earlier_magic[6] = {'f', 's', 'j', 'o', 'u', 'r'};
constexpr std::uint64_t fixed_size = 72;
constexpr std::uint64_t longest_name = 1024;
constexpr std::uint64_t block_size = 4096;
// Far beyond any file, so that no sum of sizes below can overflow.
constexpr std::uint64_t largest_size = std::uint64_t{1} << 56;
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

// A little-endian word wherever it lies, as one load where the machine is little-endian.
std::uint64_t load_u64(const char* at) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    } else {
        return get_u64(at);
    }
}

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5u;

std::uint64_t round(std::uint64_t lane, std::uint64_t word) noexcept {
    return std::rotl(lane + word * prime2, 31) * prime1;
}

std::uint64_t merge(std::uint64_t sum, std::uint64_t lane) noexcept {
    return (sum ^ round(0, lane)) * prime1 + prime4;
}

}  // namespace

void Digest::reset() noexcept {
    lanes_[0] = prime1 + prime2;
    lanes_[1] = prime2;
    lanes_[2] = 0;
    lanes_[3] = 0 - prime1;
    held_ = 0;
    total_ = 0;
}

void Digest::add(const char* bytes, std::size_t size) noexcept {
    total_ += size;
    if (held_ > 0) {
        const std::size_t taken = std::min(size, sizeof stripe_ - held_);
        std::memcpy(stripe_ + held_, bytes, taken);
        held_ += taken;
        bytes += taken;
        size -= taken;
        if (held_ < sizeof stripe_) {
            return;
        }
        for (int lane = 0; lane < 4; ++lane) {
            lanes_[lane] = round(lanes_[lane], load_u64(stripe_ + 8 * lane));
        }
        held_ = 0;
    }
    // Four words at a time, each lane on its own, so that they go at once.
    std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; size >= 32; bytes += 32, size -= 32) {
        a = round(a, load_u64(bytes));
        b = round(b, load_u64(bytes + 8));
        c = round(c, load_u64(bytes + 16));
        d = round(d, load_u64(bytes + 24));
    }
    lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
    std::memcpy(stripe_, bytes, size);
    held_ = size;
}

std::uint64_t Digest::finish() noexcept {
    std::uint64_t sum = total_ >= 32 ? std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) +
                                           std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18)
                                     : lanes_[2] + prime5;
    if (total_ >= 32) {
        for (const std::uint64_t lane : lanes_) {
            sum = merge(sum, lane);
        }
    }
    sum += total_;
    std::size_t at = 0;
    for (; at + 8 <= held_; at += 8) {
        sum = std::rotl(sum ^ round(0, load_u64(stripe_ + at)), 27) * prime1 + prime4;
    }
    for (; at < held_; ++at) {
        sum = std::rotl(sum ^ static_cast<unsigned char>(stripe_[at]) * prime5, 11) * prime1;
    }
    sum ^= sum >> 33;
    sum *= prime2;
    sum ^= sum >> 29;
    sum *= prime3;
    sum ^= sum >> 32;
    reset();
    return sum;
}

namespace {

// The blocks of a rewrite from old_size to new_size bytes: 4 KiB each, cut where either content
// ends, so that each block of the file is wholly old, wholly new, or (past the old end) not yet
// written, whichever write a rewrite was cut short in.
struct Blocks {
    std::uint64_t old_size;
    std::uint64_t new_size;

    std::uint64_t end_of(std::uint64_t at) const noexcept {
        std::uint64_t end = (at / block_size + 1) * block_size;
        for (const std::uint64_t cut : {old_size, new_size}) {
            if (cut > at && cut < end) {
                end = cut;
            }
        }
        return end;
    }
    std::uint64_t count() const noexcept {
        const std::uint64_t most = std::max(old_size, new_size);
        const std::uint64_t least = std::min(old_size, new_size);
        return (most + block_size - 1) / block_size +
               (least != most && least % block_size != 0 ? 1 : 0);
    }
    // Whether a file may be at that size while it is rewritten or written back.
    bool may_be(std::uint64_t size) const noexcept {
        return size >= std::min(old_size, new_size) && size <= std::max(old_size, new_size) &&
               (size % block_size == 0 || size == old_size || size == new_size);
    }
};

// Digests bytes that come in parts into one digest per block, from offset 0 on.
class BlockDigests {
  public:
    BlockDigests(const Blocks& blocks, std::vector<std::uint64_t>& table, int column) noexcept
        : blocks_(blocks), table_(table), column_(column), end_(blocks.end_of(0)) {}

    void add(std::string_view part) noexcept {
        while (!part.empty()) {
            const auto taken =
                static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), end_ - at_));
            digest_.add(part.data(), taken);
            part.remove_prefix(taken);
            at_ += taken;
            if (at_ == end_) {
                table_[2 * block_ + static_cast<std::size_t>(column_)] = digest_.finish();
                ++block_;
                end_ = blocks_.end_of(at_);
            }
        }
    }

  private:
    const Blocks& blocks_;
    std::vector<std::uint64_t>& table_;
    int column_;
    std::uint64_t at_ = 0;
    std::uint64_t end_;
    std::size_t block_ = 0;
    Digest digest_;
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

// Reads exactly size bytes at offset into into; a file cut short is a failed read.
void read_exactly(FileCalls& file, std::uint64_t offset, char* into, std::size_t size) {
    std::size_t got = 0;
    const SystemError read = file.read_at(offset, into, size, got);
    if (read != 0 || got != size) {
        read_failed();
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
        Digest sum;
        sum.add(leaf);
        char hash[17];
        static constexpr char digits[] = "0123456789abcdef";
        const std::uint64_t value = sum.finish();
        for (int i = 0; i < 16; ++i) {
            hash[i] = digits[(value >> (60 - 4 * i)) & 15];
        }
        hash[16] = '\0';
        name.append(cut(leaf, most - fixed - 17)).append("~").append(hash);
    }
    return name.append(ending);
}

bool is_folder_name(const std::string& leaf) noexcept {
    return leaf.empty() || leaf == "." || leaf == "..";
}

// Whether leaf is in the folder; a look-up that fails otherwise is a failed read.
bool found_in(JournalFolder& folder, const std::string& leaf) {
    const Result<bool> found = folder.exists(leaf);
    if (!found && folder.refusal(found.error()) != Refusal::missing) {
        read_failed();
    }
    return found && found.value();
}

// Removes leaf where it is; whether it is gone.
bool removed(JournalFolder& folder, const std::string& leaf) noexcept {
    const Status gone = folder.remove(leaf);
    return gone || folder.refusal(gone.error()) == Refusal::missing;
}

// What a journal's header records.
struct Header {
    std::uint64_t length = 0;
    Blocks blocks{0, 0};
    std::uint64_t file_number = 0;
    std::string leaf;    // the file's name, as found when the journal was made
    std::string name;    // the journal's own name
    std::string second;  // its second name, or empty
    std::uint64_t table_at() const noexcept { return length; }
    std::uint64_t table_size() const noexcept { return 16 * blocks.count() + 8; }
    std::uint64_t content_at() const noexcept { return table_at() + table_size(); }
    std::uint64_t journal_size() const noexcept { return content_at() + blocks.old_size; }
};

std::string encode(const Header& header) {
    std::string bytes(fixed_size, '\0');
    std::memcpy(bytes.data(), magic, sizeof magic);
    put_u64(bytes.data() + 8,
            fixed_size + header.leaf.size() + header.name.size() + header.second.size() + 8);
    put_u64(bytes.data() + 16, header.blocks.old_size);
    put_u64(bytes.data() + 24, header.blocks.new_size);
    put_u64(bytes.data() + 32, header.file_number);
    put_u64(bytes.data() + 48, header.leaf.size());
    put_u64(bytes.data() + 56, header.name.size());
    put_u64(bytes.data() + 64, header.second.size());
    bytes.append(header.leaf).append(header.name).append(header.second);
    Digest digest;
    digest.add(bytes);
    char sum[8];
    put_u64(sum, digest.finish());
    return bytes.append(sum, sizeof sum);
}

std::string encode(const std::vector<std::uint64_t>& table) {
    std::string bytes(8 * table.size() + 8, '\0');
    for (std::size_t i = 0; i < table.size(); ++i) {
        put_u64(bytes.data() + 8 * i, table[i]);
    }
    Digest digest;
    digest.add(bytes.data(), 8 * table.size());
    put_u64(bytes.data() + 8 * table.size(), digest.finish());
    return bytes;
}

// A journal found, and why it may not be written back where it may not.
struct Found {
    Found(std::string found_under, bool own_name) : leaf(std::move(found_under)), own(own_name) {}
    std::string leaf;  // the name it was found under
    bool own = false;  // under the file's name, or its second name now: not one of the scan
    std::unique_ptr<JournalFile> journal;
    JournalFacts facts;
    Header header;
    std::vector<std::uint64_t> table;
    std::string why;       // empty: trusted
    bool matches = false;  // the file's content is what its rewrite can have left
};

std::string refused_open(const JournalFacts& facts, Refusal refusal) {
    switch (facts.kind) {
        case JournalFacts::Kind::link:
            return "it is a symbolic link";
        case JournalFacts::Kind::folder:
            return "it is a folder";
        case JournalFacts::Kind::special:
            return "it is not a regular file";
        case JournalFacts::Kind::regular:
            break;
    }
    if (!facts.ours && !facts.owner.empty()) {
        return "it is not this user's";  // a colleague's, say, that this user may not read
    }
    return refusal == Refusal::refused ? "this user may not read it" : "it cannot be opened";
}

// Decides, on what was opened and its header alone, whether the journal at found.leaf is
// this user's and whole; found.why says why not. False where it is gone meanwhile.
bool trust(JournalFolder& folder, Found& found) {
    Result<std::unique_ptr<JournalFile>> opened = folder.open_journal(found.leaf, found.facts);
    if (!opened) {
        const Refusal refusal = folder.refusal(opened.error());
        if (refusal == Refusal::missing && found.facts.kind == JournalFacts::Kind::regular) {
            return false;
        }
        found.why = refused_open(found.facts, refusal);
        return true;
    }
    found.journal = std::move(opened).value();
    const JournalFacts& facts = found.facts;
    if (facts.kind != JournalFacts::Kind::regular) {
        found.why = refused_open(facts, Refusal::none);
        return true;
    }
    if (!facts.ours) {
        found.why = "it is not this user's";
        return true;
    }
    if (facts.others_write) {
        found.why = "others may write into it";
        return true;
    }
    if (facts.others_rename) {
        // A copy of a journal this user once had could have been renamed to this name.
        found.why = "others may rename files in its folder";
        return true;
    }
    char fixed[fixed_size];
    std::size_t got = 0;
    const SystemError read = found.journal->read_at(
        0, fixed, static_cast<std::size_t>(std::min(facts.size, fixed_size)), got);
    if (read != 0) {
        read_failed();
    }
    if (got < sizeof magic || std::memcmp(fixed, earlier_magic, sizeof earlier_magic) != 0) {
        found.why = "it is not a journal of freshsig";
        return true;
    }
    if (std::memcmp(fixed, magic, sizeof magic) != 0) {
        found.why = fixed[6] < magic[6] ? "it is of an earlier version of freshsig, which "
                                          "recorded too little to prove that it belongs to the file"
                                        : "it is of a later version of freshsig";
        return true;
    }
    if (got != fixed_size) {
        found.why = "it is not whole";
        return true;
    }
    Header& header = found.header;
    header.length = get_u64(fixed + 8);
    header.blocks = {get_u64(fixed + 16), get_u64(fixed + 24)};
    header.file_number = get_u64(fixed + 32);
    const std::uint64_t lengths[3] = {get_u64(fixed + 48), get_u64(fixed + 56),
                                      get_u64(fixed + 64)};
    const bool plausible = lengths[0] <= longest_name && lengths[1] <= longest_name &&
                           lengths[2] <= longest_name &&
                           header.length == fixed_size + lengths[0] + lengths[1] + lengths[2] + 8 &&
                           header.blocks.old_size < largest_size &&
                           header.blocks.new_size < largest_size && header.length <= facts.size;
    if (!plausible) {
        found.why = "it is not whole";
        return true;
    }
    std::string rest(static_cast<std::size_t>(header.length - fixed_size), '\0');
    read_exactly(*found.journal, fixed_size, rest.data(), rest.size());
    Digest digest;
    digest.add(fixed, sizeof fixed);
    digest.add(rest.data(), rest.size() - 8);
    if (digest.finish() != get_u64(rest.data() + rest.size() - 8)) {
        found.why = "it is not whole";
        return true;
    }
    const auto leaf_size = static_cast<std::size_t>(lengths[0]);
    const auto name_size = static_cast<std::size_t>(lengths[1]);
    header.leaf = rest.substr(0, leaf_size);
    header.name = rest.substr(leaf_size, name_size);
    header.second = rest.substr(leaf_size + name_size, static_cast<std::size_t>(lengths[2]));
    if (facts.size != header.journal_size()) {
        found.why = "its size is not the one its header records";
        return true;
    }
    // Found under a name of its own, not one a forger or a mistake gave it.
    const bool named =
        is_journal_name(header.name) && header.name == journal_name(header.leaf) &&
        (header.second.empty() || is_journal_name(header.second)) &&
        (found.leaf == header.name || (!header.second.empty() && found.leaf == header.second));
    if (!named || (found.leaf == header.name && found.own && header.leaf != folder.leaf())) {
        found.why = "it was made for another name";
        return true;
    }
    // Its one other name, where it has two, is its own other name.
    // (A run killed before it named its journal leaves the temporary and the second name.)
    const auto is_partner = [&](const std::string& other) {
        const Result<FileIdentity> partner =
            other.empty() ? Result<FileIdentity>(SystemCode{1}) : folder.identity_of(other);
        return partner && partner.value() == facts.identity;
    };
    const std::string& other = found.leaf == header.name ? header.second : header.name;
    const bool paired = facts.links == 1 ||
                        (facts.links == 2 &&
                         (is_partner(other) || (found.leaf == header.second &&
                                                is_partner(temporary_journal_name(header.leaf)))));
    if (!paired) {
        found.why = "it has a name that is not its own";
        return true;
    }
    return true;
}

// Whether the file's present content is what the journal's rewrite can have left: its size one
// of the two sizes or between them at a block's end, each block the old or the new one, or,
// past the shorter content's end, zeros. The journal's table is read and checked first.
bool ties(Found& found, JournalFile& file) {
    const Blocks& blocks = found.header.blocks;
    std::uint64_t size = 0;
    if (file.size(size) != 0) {
        read_failed();
    }
    if (!blocks.may_be(size)) {
        return false;
    }
    std::string table(static_cast<std::size_t>(found.header.table_size()), '\0');
    read_exactly(*found.journal, found.header.table_at(), table.data(), table.size());
    Digest digest;
    digest.add(table.data(), table.size() - 8);
    if (digest.finish() != get_u64(table.data() + table.size() - 8)) {
        found.why = "it is not whole";
        return false;
    }
    found.table.resize(static_cast<std::size_t>(2 * blocks.count()));
    for (std::size_t i = 0; i < found.table.size(); ++i) {
        found.table[i] = get_u64(table.data() + 8 * i);
    }
    bool tied = true;
    bool short_read = false;
    std::uint64_t end = blocks.end_of(0);
    std::size_t block = 0;
    bool zeros = true;
    Digest present;
    const SystemError read =
        read_parts(file, 0, size, short_read, [&](std::uint64_t at, std::string_view part) {
            while (!part.empty() && tied) {
                const auto taken =
                    static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), end - at));
                present.add(part.data(), taken);
                // Past the shorter content's end a block may read as zeros: reserved and not
                // written yet, or, after a power cut, cut off by the rewrite and not flushed.
                zeros = zeros && end > std::min(blocks.old_size, blocks.new_size) &&
                        std::all_of(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(taken),
                                    [](char byte) { return byte == 0; });
                part.remove_prefix(taken);
                at += taken;
                if (at == end) {
                    const std::uint64_t value = present.finish();
                    const bool is_new = end <= blocks.new_size && value == found.table[2 * block];
                    const bool is_old =
                        end <= blocks.old_size && value == found.table[2 * block + 1];
                    const bool unwritten = zeros;
                    tied = is_new || is_old || unwritten;
                    ++block;
                    end = blocks.end_of(at);
                    zeros = true;
                }
            }
            return tied;
        });
    if (read != 0 || short_read) {
        read_failed();
    }
    return tied;
}

[[noreturn]] void refuse(const JournalFolder& folder, const Found& found) {
    if (found.why.empty()) {
        journal_matches_no_file(folder.shown(folder.leaf()), folder.shown(found.leaf));
    }
    journal_refused(folder.shown(folder.leaf()), folder.shown(found.leaf), found.facts.owner,
                    found.why);
}

// The journals that may be the file's: under its name's journal name, and, where it has other
// names, under its second name and any other in the folder (a renumbered disk renames nothing).
std::vector<Found> find(JournalFolder& folder, const FileIdentity* identity, std::uint64_t links) {
    std::vector<Found> found;
    const std::string named = journal_name(folder.leaf());
    if (found_in(folder, named)) {
        found.emplace_back(named, true);
    }
    if (links <= 1) {
        return found;
    }
    const std::string second = identity ? identity_journal_name(*identity) : std::string();
    if (identity && found_in(folder, second)) {
        found.emplace_back(second, true);
    }
    Result<std::vector<std::string>> all = folder.journals();
    if (!all) {
        read_failed();
    }
    for (std::string& leaf : all.value()) {
        if (leaf != named && leaf != second) {
            found.emplace_back(std::move(leaf), false);
        }
    }
    return found;
}

// Writes the journal's old content back over the file, each part checked against the journal's
// table as it was read (the bytes written are the bytes checked), the file cut to the old size
// and flushed. A part that differs (the journal changed meanwhile) stops it there: the file is
// then still what the rewrite can have left.
void apply(const JournalFolder& folder, Found& found, JournalFile& file) {
    const Blocks& blocks = found.header.blocks;
    if (file.reserve(blocks.old_size) != 0) {
        write_failed();  // nothing is changed yet
    }
    std::vector<std::uint64_t> digests(found.table.size());
    BlockDigests old(blocks, digests, 1);
    bool short_read = false;
    bool same = true;
    SystemError written = 0;
    std::size_t block = 0;
    std::uint64_t checked = 0;  // where the blocks checked end
    const SystemError read =
        read_parts(*found.journal, found.header.content_at(), blocks.old_size, short_read,
                   [&](std::uint64_t at, std::string_view part) {
                       old.add(part);
                       const std::uint64_t end = at + part.size();
                       for (; same && checked < end && blocks.end_of(checked) <= end; ++block) {
                           same = digests[2 * block + 1] == found.table[2 * block + 1];
                           checked = blocks.end_of(checked);
                       }
                       // A part ends at a block's end unless the journal got shorter meanwhile.
                       same = same && checked == end;
                       written = same ? write_bytes(file, at, part) : 0;
                       return same && written == 0;
                   });
    if (read != 0 || short_read) {
        read_failed();
    }
    if (written != 0) {
        write_failed();
    }
    if (!same) {
        found.why = "its old content is not what it records";
        refuse(folder, found);
    }
    const SystemError cut = file.set_size(blocks.old_size);
    const SystemError flushed = cut != 0 ? cut : file.flush();
    if (flushed != 0) {
        write_failed();
    }
}

// Removes every name the journal may have: its own two (where they still are this journal), the
// temporaries a killed run may have left; the folder flushed.
void clear(JournalFolder& folder, Found& found) {
    const FileIdentity journal = found.facts.identity;
    found.journal.reset();
    const auto own = [&](const std::string& leaf) {
        if (leaf.empty()) {
            return true;
        }
        const Result<FileIdentity> now = folder.identity_of(leaf);
        if (!now) {
            return folder.refusal(now.error()) == Refusal::missing;
        }
        return !(now.value() == journal) || removed(folder, leaf);
    };
    // The name's journal before the second, as a commit removes them.
    const bool cleared = own(found.header.name) && own(found.header.second) &&
                         removed(folder, temporary_journal_name(found.header.leaf)) &&
                         removed(folder, temporary_journal_name(folder.leaf()));
    const bool gone = cleared && folder.flush();
    if (!gone) {
        write_failed();
    }
}

}  // namespace

bool is_journal_name(std::string_view leaf) noexcept {
    const bool named = leaf.size() > 1 + journal_ending.size() && leaf.front() == '.' &&
                       leaf.ends_with(journal_ending);
    const bool second = leaf.starts_with(std::string_view(journal_ending).substr(0)) &&
                        leaf.size() > journal_ending.size() + 1 &&
                        leaf[journal_ending.size()] == '-';
    return (named || second) && leaf.find_first_of("/\\:") == std::string::npos &&
           leaf.find('\0') == std::string::npos;
}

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

bool Journal::keep(FileCalls& file, std::uint64_t size, const FileIdentity& identity,
                   const Content& content) {
    const std::string temporary = temporary_journal_name(folder_.leaf());
    Result<std::unique_ptr<JournalFile>> created = folder_.create(temporary);
    if (!created && folder_.refusal(created.error()) == Refusal::exists) {
        // Left by a run killed while it wrote it: nothing was changed then.
        (void)folder_.remove(temporary);
        created = folder_.create(temporary);
    }
    if (!created && folder_.refusal(created.error()) == Refusal::refused) {
        return false;  // a folder that takes no new files holds no journal
    }
    if (!created) {
        write_failed();  // no room even for the journal: nothing is changed
    }
    std::unique_ptr<JournalFile> journal = std::move(created).value();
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
                (void)folder.remove(name);
                if (!second.empty()) {
                    (void)folder.remove(second);
                    second.clear();
                }
            }
        }
    } unnamed{folder_, temporary, journal, second_};
    Header header;
    header.blocks = {size, content.size()};
    header.file_number = identity.file;
    header.leaf = folder_.leaf();
    header.name = journal_name(folder_.leaf());
    if (identity.links > 1) {
        header.second = identity_journal_name(identity);
    }
    const std::string head = encode(header);
    header.length = head.size();
    std::vector<std::uint64_t> table(static_cast<std::size_t>(2 * header.blocks.count()));
    BlockDigests fresh(header.blocks, table, 0);
    // What goes past the old end is kept, where it is small (a quote added, say), so that the
    // rewrite writes it first without going through the content again.
    constexpr std::uint64_t kept_tail = 16 << 20;
    const bool keep_tail = content.size() > size && content.size() - size <= kept_tail;
    tail_.clear();
    std::uint64_t at = 0;
    content.each([&](Pieces batch) {
        for (const std::string_view piece : batch) {
            fresh.add(piece);
            if (keep_tail && at + piece.size() > size) {
                const std::uint64_t skip = at < size ? size - at : 0;
                tail_.append(piece.substr(static_cast<std::size_t>(skip)));
            }
            at += piece.size();
        }
        return true;
    });
    const SystemError reserved = journal->reserve(header.journal_size());
    const SystemError started = reserved != 0 ? reserved : write_bytes(*journal, 0, head);
    if (started != 0) {
        write_failed();
    }
    BlockDigests old(header.blocks, table, 1);
    bool short_read = false;
    SystemError written = 0;
    const SystemError read =
        read_parts(file, 0, size, short_read, [&](std::uint64_t at, std::string_view part) {
            old.add(part);
            written = write_bytes(*journal, header.content_at() + at, part);
            return written == 0;
        });
    if (read != 0 || short_read) {
        read_failed();
    }
    const SystemError ended =
        written != 0 ? written : write_bytes(*journal, header.table_at(), encode(table));
    const SystemError flushed = ended != 0 ? ended : journal->flush();
    if (flushed != 0) {
        write_failed();
    }
    // Only a whole journal ever has a name: the second one is given while it is still the
    // temporary, so that the one folder flush below puts both on disk.
    if (!header.second.empty()) {
        Status linked = folder_.link(temporary, header.second);
        if (!linked && folder_.refusal(linked.error()) == Refusal::exists) {
            // Left by a run killed before it named its journal: nothing was changed then.
            (void)folder_.remove(header.second);
            linked = folder_.link(temporary, header.second);
        }
        if (!linked && folder_.refusal(linked.error()) != Refusal::refused &&
            folder_.refusal(linked.error()) != Refusal::exists) {
            write_failed();
        }
        // A file system that gives files no second name keeps the name's journal alone.
        second_ = linked ? header.second : std::string();
    }
    const Status renamed = folder_.rename(temporary, header.name);
    if (!renamed) {
        write_failed();
    }
    unnamed.named = true;
    file_ = std::move(journal);
    content_ = std::make_unique<Shifted>(*file_, header.content_at());
    const Status named_flushed = folder_.flush();
    if (!named_flushed) {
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
    const bool named_gone = static_cast<bool>(folder_.remove(journal_name(folder_.leaf())));
    const bool gone = named_gone && (second_.empty() || folder_.remove(second_));
    second_.clear();
    const bool flushed = gone && folder_.flush();
    if (!flushed) {
        write_failed();  // the journal, whole, is rolled back by the next run
    }
}

bool recover(JournalFolder& folder, JournalFile* file, Beside beside, std::uint64_t links) {
    if (is_folder_name(folder.leaf())) {
        return false;  // never rewritten in place
    }
    FileIdentity identity;
    if (file && file->identity(identity) != 0) {
        read_failed();
    }
    std::vector<Found> found =
        find(folder, file ? &identity : nullptr, file ? identity.links : links);
    if (found.empty()) {
        return false;
    }
    std::unique_ptr<JournalFile> own;
    if (!file) {
        Result<std::unique_ptr<JournalFile>> opened = folder.open_named();
        // A result not there yet, or one replaced whole, has nothing to write back into; nor
        // has a file this user may only read where the journals found are those of a look over
        // the folder (another file's, most likely).
        const bool own_found = std::any_of(found.begin(), found.end(),
                                           [](const Found& candidate) { return candidate.own; });
        if (!opened && (beside == Beside::replaced || !own_found)) {
            return false;
        }
        if (!opened) {
            cannot_open(folder.shown(folder.leaf()));
        }
        own = std::move(opened).value();
        if (own->lock() != 0) {
            cannot_open(folder.shown(folder.leaf()));  // held by another run all that time
        }
        // That run may have committed its own meanwhile.
        if (own->identity(identity) != 0) {
            read_failed();
        }
        found = find(folder, &identity, std::max(identity.links, links));
        file = own.get();
    }
    const bool strict = beside != Beside::replaced;
    for (Found& candidate : found) {
        if (!trust(folder, candidate)) {
            continue;  // gone meanwhile
        }
        if (!candidate.why.empty()) {
            if (candidate.own && strict) {
                refuse(folder, candidate);
            }
            continue;
        }
        if (!candidate.own || candidate.header.leaf != folder.leaf()) {
            // One made for a name that is another file now is that file's, also where it is
            // under the second name of this file's number (a number reused).
            const Result<FileIdentity> named = folder.identity_of(candidate.header.leaf);
            if (named && !(named.value() == identity)) {
                if (candidate.own && strict) {
                    candidate.why = "it was made for another file";
                    refuse(folder, candidate);
                }
                continue;
            }
        }
        if (!ties(candidate, *file)) {
            if (candidate.own && strict) {
                refuse(folder, candidate);
            }
            continue;
        }
        apply(folder, candidate, *file);
        clear(folder, candidate);
        return true;
    }
    return false;
}

void remove_leftover(JournalFolder& folder) noexcept {
    const std::string& leaf = folder.leaf();
    if (is_folder_name(leaf)) {
        return;  // a folder's name: never rewritten in place
    }
    try {
        (void)folder.remove(temporary_journal_name(leaf));
    } catch (const std::bad_alloc&) {
        // Left for a later run.
    }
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
    const bool kept = keep && old_size > 0 && journal.keep(file, old_size, identity, content);
    if (kept) {
        rewrite.undo_from(journal.content());
        rewrite.tail_from(journal.tail());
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
