// The journal through its folder's calls, in memory: which states of a file a journal is written
// back over (what its rewrite can have left) and which it is refused for, and what a journal's
// header must hold.
#include "platform/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace freshsig::platform {
namespace {

// A file in memory; identities are handed out by the folder.
struct Stored {
    std::string bytes;
    FileIdentity identity;
    // Only some of these facts reach the caller: open_journal() copies them and then overwrites
    // size, identity and links with values of its own, so a test can change just the rest.
    JournalFacts facts;  // what the folder tells of it, as a journal
};

// A handle, not the file itself: handles made from one Stored share its bytes, so what one writes
// the others and the test see at once, and the bytes outlive the handle as a file outlives the run
// that wrote it.
class MemoryFile final : public JournalFile {
  public:
    explicit MemoryFile(std::shared_ptr<Stored> stored) : stored_(std::move(stored)) {}
    SystemError read_at(std::uint64_t offset, char* into, std::size_t size,
                        std::size_t& got) noexcept override {
        const std::string& bytes = stored_->bytes;
        // Reading at or past the end is a success with got 0; the offset is tested first because
        // bytes.size() - offset would wrap around. With 10 bytes, a read of 4 at offset 8 gives 2.
        got = offset >= bytes.size() ? 0 : std::min<std::size_t>(size, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, got);
        return 0;
    }
    SystemError write_at(std::uint64_t offset, Pieces pieces) noexcept override {
        for (const std::string_view piece : pieces) {
            std::string& bytes = stored_->bytes;
            if (bytes.size() < offset + piece.size()) {
                // A 2-byte piece at offset 5 of a 3-byte file makes it 7 bytes long, with zeros at
                // 3 and 4. Without this step replace() would throw for a start past the end, which
                // in a noexcept method ends the program.
                bytes.resize(static_cast<std::size_t>(offset + piece.size()), '\0');
            }
            bytes.replace(static_cast<std::size_t>(offset), piece.size(), piece);
            offset += piece.size();
        }
        return 0;
    }
    SystemError set_size(std::uint64_t size) noexcept override {
        stored_->bytes.resize(static_cast<std::size_t>(size), '\0');
        return 0;
    }
    SystemError reserve(std::uint64_t) noexcept override { return 0; }
    SystemError flush() noexcept override { return 0; }
    SystemError size(std::uint64_t& size) noexcept override {
        size = stored_->bytes.size();
        return 0;
    }
    SystemError identity(FileIdentity& identity) noexcept override {
        identity = stored_->identity;
        return 0;
    }
    SystemError lock() noexcept override { return 0; }

  private:
    std::shared_ptr<Stored> stored_;
};

// This folder's own two codes, which refusal() turns back into Refusal::missing and
// Refusal::exists; a method that failed with another number would be taken for Refusal::other.
constexpr unsigned long missing = 2;
constexpr unsigned long taken = 17;

// A folder in memory holding the file "sig.TXT" and whatever journals are made beside it.
class MemoryFolder final : public JournalFolder {
  public:
    MemoryFolder() {
        file = std::make_shared<Stored>();
        // With this identity keep() leaves the journal under two names, the one in journal and the
        // one from identity_journal_name(), which the last two tests rely on.
        file->identity = {1, 100, 2};
        names["sig.TXT"] = file;
    }

    Result<bool> exists(const std::string& leaf) noexcept override { return names.contains(leaf); }
    Result<FileIdentity> identity_of(const std::string& leaf) noexcept override {
        const auto found = names.find(leaf);
        if (found == names.end()) {
            return SystemCode{missing};
        }
        return found->second->identity;
    }
    Result<std::unique_ptr<JournalFile>> create(const std::string& leaf) override {
        if (names.contains(leaf)) {
            return SystemCode{taken};
        }
        auto stored = std::make_shared<Stored>();
        stored->identity = {1, next_number++, 1};
        stored->facts.ours = true;
        names[leaf] = stored;
        return std::unique_ptr<JournalFile>(std::make_unique<MemoryFile>(stored));
    }
    Result<std::unique_ptr<JournalFile>> open_journal(const std::string& leaf,
                                                      JournalFacts& facts) override {
        const auto found = names.find(leaf);
        if (found == names.end()) {
            return SystemCode{missing};
        }
        // The copy has to come first: the three values set after it are worked out from the folder
        // as it is now, and would be lost under the stored ones.
        facts = found->second->facts;
        facts.size = found->second->bytes.size();
        facts.identity = found->second->identity;
        // Links are counted, not stored: each name that leads to the same Stored adds one, so a
        // journal under two names has 2, and 1 once either name is erased.
        facts.links = 0;
        for (const auto& [name, stored] : names) {
            facts.links += stored == found->second ? 1 : 0;
        }
        return std::unique_ptr<JournalFile>(std::make_unique<MemoryFile>(found->second));
    }
    Result<std::unique_ptr<JournalFile>> open_named() override {
        // Takes file itself and does not look up leaf_name, so a test that gives the file another
        // name changes names and leaf_name and can leave file as it is.
        return std::unique_ptr<JournalFile>(std::make_unique<MemoryFile>(file));
    }
    Result<std::vector<std::string>> journals() override {
        std::vector<std::string> found;
        for (const auto& [name, stored] : names) {
            if (is_journal_name(name)) {
                found.push_back(name);
            }
        }
        return found;
    }
    Status rename(const std::string& from, const std::string& to) noexcept override {
        names[to] = names[from];
        names.erase(from);
        return Status();
    }
    Status link(const std::string& from, const std::string& to) noexcept override {
        names[to] = names[from];
        return Status();
    }
    Status remove(const std::string& leaf) noexcept override {
        return names.erase(leaf) == 1 ? Status() : Status(SystemCode{missing});
    }
    Status flush() noexcept override { return Status(); }
    Refusal refusal(SystemCode error) const noexcept override {
        return error.value == missing ? Refusal::missing
               : error.value == taken ? Refusal::exists
                                      : Refusal::other;
    }
    const std::string& leaf() const noexcept override { return leaf_name; }
    std::string shown(const std::string& leaf) const override { return leaf; }

    std::map<std::string, std::shared_ptr<Stored>> names;
    std::shared_ptr<Stored> file;
    std::string leaf_name = "sig.TXT";  // the file's name, as the run was given it

  private:
    std::uint64_t next_number = 200;
};

class Bytes final : public Content {
  public:
    explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // Everything goes out in a single call, whose answer is passed on. The view lives only for
    // that call, so write must not keep the pieces.
    bool each(const std::function<bool(Pieces)>& write) const override {
        const std::string_view all(bytes_);
        return write(Pieces(&all, 1));
    }

  private:
    std::string bytes_;
};

constexpr const char* journal = ".sig.TXT.freshsig-journal";

// A journal of a rewrite from old_text to new_text, as a run killed after keeping it leaves it.
void keep(MemoryFolder& folder, const std::string& old_text, const std::string& new_text) {
    folder.file->bytes = old_text;
    MemoryFile file(folder.file);
    // Goes out of scope at the end of this function with no commit, and the journal must still be
    // in the folder then: that is the killed run.
    Journal kept(folder);
    // ASSERT_TRUE leaves only this helper when it fails; the test that called it goes on, so the
    // first test asserts for itself that the journal exists.
    ASSERT_TRUE(kept.keep(file, old_text.size(), folder.file->identity, Bytes(new_text)));
}

std::string old_of(std::size_t size) {
    std::string text(size, 'o');
    // Marks at every 97th byte keep the blocks of one text from being alike: with blocks of 4096
    // bytes, the first block has its first mark at 0 and the second at 75 (43 * 97 = 4171). The
    // letter goes by position, so byte 97 is 't' (97 % 26 = 19).
    for (std::size_t i = 0; i < size; i += 97) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

std::string new_of(std::size_t size) {
    std::string text(size, 'n');
    // Another step, another filler and capitals, so that a block of the new text is not taken for
    // one of the old: byte 0 is 'A' against 'a', byte 1 is 'n' against 'o'.
    for (std::size_t i = 0; i < size; i += 89) {
        text[i] = static_cast<char>('A' + i % 26);
    }
    return text;
}

struct TieCase {
    const char* what;
    std::size_t old_size;
    std::size_t new_size;
    // The file as the interrupted rewrite (or anything since) left it.
    std::function<std::string(const std::string& old_text, const std::string& new_text)> state;
    bool applies;
};

// What a rewrite can leave: each block old or new (zeros past the shorter end), the size one of
// the two or between at a block's end. Anything else is refused, the file and journal as they
// were.
TEST(JournalTest, IsWrittenBackOnlyOverWhatItsRewriteCanHaveLeft) {
    const auto mix = [](std::size_t cut) {
        return [cut](const std::string& o, const std::string& n) {
            // Both cuts are held to the texts' lengths, since substr() throws for a start past the
            // end. mix(5000) takes 5000 new bytes and then the old ones from 5000 on, so the block
            // from 4096 to 8191 is new for 904 bytes and old for the rest.
            const std::size_t common = std::min(o.size(), n.size());
            return n.substr(0, std::min(cut, common)) + o.substr(std::min(cut, o.size()));
        };
    };
    // Blocks are 4096 bytes here. A file of 12288 bytes stops at a block's end between 10000 and
    // 13000 and is accepted; one of 10000 + 2000 = 12000 does not and is refused. 8192 is a
    // block's end too, but below both 9000 and 10000. Zeros count only past the shorter end, so a
    // zeroed first block is refused, while zeros from 9000 or from 10000 on are accepted.
    const std::vector<TieCase> cases = {
        {"untouched", 10000, 9000, [](auto& o, auto&) { return o; }, true},
        {"rewritten, not yet committed", 10000, 9000, [](auto&, auto& n) { return n; }, true},
        {"new up to a block's end, old after it", 10000, 9000, mix(4096), true},
        {"new up to a byte inside a block", 10000, 9000, mix(5000), false},
        {"shorter, not yet cut", 10000, 9000,
         [](auto& o, auto& n) { return n + o.substr(n.size()); }, true},
        {"shorter, cut but the old size kept (a power cut)", 10000, 9000,
         [](auto& o, auto& n) { return n + std::string(o.size() - n.size(), '\0'); }, true},
        {"longer, its room reserved and not yet written", 10000, 13000,
         [](auto& o, auto& n) { return o + std::string(n.size() - o.size(), '\0'); }, true},
        {"longer, the part past the old end written first", 10000, 13000,
         [](auto& o, auto& n) { return o + n.substr(o.size()); }, true},
        {"longer, part of the part past the old end written", 10000, 13000,
         [](auto& o, auto& n) { return o + n.substr(o.size(), 12288 - o.size()); }, true},
        {"longer, grown to a byte inside a block", 10000, 13000,
         [](auto& o, auto& n) { return o + n.substr(o.size(), 2000); }, false},
        {"a block neither old nor new", 10000, 9000,
         [](auto& o, auto&) {
             std::string edited = o;
             edited[5000] = '!';
             return edited;
         },
         false},
        {"saved by an editor since", 10000, 9000,
         [](auto&, auto&) { return std::string("edited\r\n"); }, false},
        {"cut short of both sizes", 10000, 9000, [](auto& o, auto&) { return o.substr(0, 8192); },
         false},
        {"zeros below both ends", 10000, 9000,
         [](auto& o, auto&) { return std::string(4096, '\0') + o.substr(4096); }, false},
        {"grown from nothing, untouched", 0, 5000, [](auto&, auto&) { return std::string(); },
         true},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFolder folder;
        const std::string old_text = old_of(c.old_size);
        const std::string new_text = new_of(c.new_size);
        keep(folder, old_text, new_text);
        ASSERT_TRUE(folder.names.contains(journal));
        const std::string kept = folder.names[journal]->bytes;
        folder.file->bytes = c.state(old_text, new_text);
        const std::string before = folder.file->bytes;
        MemoryFile file(folder.file);
        if (c.applies) {
            EXPECT_TRUE(recover(folder, &file, Beside::rewritten, 0));
            EXPECT_EQ(folder.file->bytes, old_text);
            EXPECT_FALSE(folder.names.contains(journal));
        } else {
            try {
                recover(folder, &file, Beside::rewritten, 0);
                ADD_FAILURE() << "written back";
            } catch (const EFOpenError& error) {
                EXPECT_STREQ(error.what(),
                             "Cannot open file sig.TXT: journal "
                             ".sig.TXT.freshsig-journal matches no file");
            }
            EXPECT_EQ(folder.file->bytes, before);
            // Has to be an ASSERT: if the journal were gone, [] in the next line would add a null
            // entry and the test would read through it.
            ASSERT_TRUE(folder.names.contains(journal));
            EXPECT_EQ(folder.names[journal]->bytes, kept);
            // Beside a result replaced whole it is no reason to stop.
            EXPECT_FALSE(recover(folder, &file, Beside::replaced, 0));
        }
    }
}

struct HeaderCase {
    const char* what;
    std::function<void(Stored&)> change;
    std::string why;
};

// What the folder tells of a journal, and what its header holds, each wrong on its own.
TEST(JournalTest, IsTrustedOnlyWhenOursAndWhole) {
    const auto byte = [](std::size_t at, char value) {
        return [at, value](Stored& stored) { stored.bytes[at] = value; };
    };
    // Byte 6 holds the format's digit: '2' is earlier and '4' later, so the format written now is
    // '3'. A changed first byte makes it no journal at all, while changes at 8, 16 and 80 all give
    // "it is not whole". Cutting off a byte changes the size, but flipping a bit of the last byte
    // keeps it, so that case gets as far as the check of the old content.
    const std::vector<HeaderCase> cases = {
        {"another user's", [](Stored& s) { s.facts.ours = false; }, "it is not this user's"},
        {"writable by others", [](Stored& s) { s.facts.others_write = true; },
         "others may write into it"},
        {"in a folder others may rename in", [](Stored& s) { s.facts.others_rename = true; },
         "others may rename files in its folder"},
        {"a link", [](Stored& s) { s.facts.kind = JournalFacts::Kind::link; },
         "it is a symbolic link"},
        {"a FIFO", [](Stored& s) { s.facts.kind = JournalFacts::Kind::special; },
         "it is not a regular file"},
        {"format 2", byte(6, '2'),
         "it is of an earlier version of freshsig, which recorded too little to prove that it "
         "belongs to the file"},
        {"format 4", byte(6, '4'), "it is of a later version of freshsig"},
        {"no magic", byte(0, 'F'), "it is not a journal of freshsig"},
        {"its header's length", byte(8, 99), "it is not whole"},
        {"its old size", byte(16, 1), "it is not whole"},
        {"a name of its header", byte(80, 'X'), "it is not whole"},
        {"cut short", [](Stored& s) { s.bytes.resize(s.bytes.size() - 1); },
         "its size is not the one its header records"},
        {"a byte of its old content", [](Stored& s) { s.bytes.back() ^= 1; },
         "its old content is not what it records"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFolder folder;
        keep(folder, old_of(9000), new_of(5000));
        c.change(*folder.names[journal]);
        // A finished rewrite is a state the first test accepts, so only the change made to the
        // journal can be the reason it is refused.
        folder.file->bytes = new_of(5000);
        MemoryFile file(folder.file);
        try {
            recover(folder, &file, Beside::basic, 0);
            ADD_FAILURE() << "written back";
        } catch (const EFOpenError& error) {
            EXPECT_EQ(
                std::string(error.what()),
                "Cannot open file sig.TXT: journal .sig.TXT.freshsig-journal is refused: " + c.why);
        }
        EXPECT_TRUE(folder.names.contains(journal));
        EXPECT_EQ(folder.file->bytes, new_of(5000));
    }
}

// A hard-linked file's journal under its second name, found by a look over the folder when the
// file has other numbers now (a renumbered disk), and cleared under both names.
TEST(JournalTest, IsFoundOverTheFolderWhenTheFileHasOtherNumbers) {
    MemoryFolder folder;
    keep(folder, old_of(9000), new_of(5000));
    const std::string second = identity_journal_name(folder.file->identity);
    ASSERT_TRUE(folder.names.contains(second));
    folder.names.erase(journal);  // a kill between the commit's two removals
    // The journal's second name was made from the old numbers and its first name is erased, so
    // neither can be worked out from the file any more.
    folder.file->identity = {7, 300, 2};
    folder.file->bytes = new_of(5000);
    MemoryFile file(folder.file);
    EXPECT_TRUE(recover(folder, &file, Beside::basic, 0));
    EXPECT_EQ(folder.file->bytes, old_of(9000));
    EXPECT_FALSE(folder.names.contains(second));
}

// A journal under the second name of this file's number, made for a name that is another file
// now (the number reused): that file's, never written back here.
TEST(JournalTest, UnderASecondNameMadeForAnotherFileIsRefused) {
    MemoryFolder folder;
    keep(folder, old_of(9000), new_of(5000));
    folder.names.erase(journal);  // left under its second name alone
    auto other = std::make_shared<Stored>();
    other->identity = {1, 500, 1};
    // The name the journal was made for now leads to a file numbered 500, while the old file keeps
    // its number 100 and moves to "b.TXT".
    folder.names["sig.TXT"] = other;
    folder.names["b.TXT"] = folder.file;
    folder.leaf_name = "b.TXT";
    // The content is just what the rewrite leaves, so it gives no reason to refuse; the name the
    // journal was made for does.
    folder.file->bytes = new_of(5000);
    MemoryFile file(folder.file);
    const std::string second = identity_journal_name(folder.file->identity);
    try {
        recover(folder, &file, Beside::basic, 0);
        ADD_FAILURE() << "written back";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file b.TXT: journal " + second +
                                                 " is refused: it was made for another file");
    }
    EXPECT_EQ(folder.file->bytes, new_of(5000));
    EXPECT_FALSE(recover(folder, &file, Beside::replaced, 0));
}

}  // namespace
}  // namespace freshsig::platform
