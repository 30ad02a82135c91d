// cut_fs: a file system in memory that knows what a disk would still hold after a power cut,
// for tests of what a program leaves when the power fails at any moment.
//
//   cut_fs MOUNTPOINT
//
// Programs see the live state. Beside it each file keeps its flushed state (content and
// metadata as of its last fsync, fdatasync keeping the content alone) and each folder its
// flushed names (as of its last fsync) followed by the name changes made since, in order. A
// name change (create, link, unlink, rename, mkdir, rmdir) is flushed only by an fsync of the
// folder that holds the name, never by an fsync of the file: the strict reading, under which a
// new file whose folder was not flushed is gone after a cut. A cut puts the flushed state in
// place of the live one, as a power cut would, with one of three policies:
//   drop  nothing that was not flushed survives;
//   keep  everything survives (a disk that had written it all back: as after a kill);
//   torn  what a disk may have written back by itself: each 4 KiB page of a file that differs
//         from its flushed content is the new or the old one, its size the new or the old one
//         (bytes past the old end that are not kept read as zeros), its metadata old or new,
//         and each folder keeps a random number of its name changes, the first ones, as a
//         journal commits them in order. Drawn from the seed, so a test can repeat it.
// From the cut on, every request but closing and forgetting is answered EIO until the power is
// switched on again, so the program that was running changes nothing more, as if it had
// stopped there.
//
// Commands come one a line on standard input; each is answered by one line on standard output:
//   sync                      flush everything (the start of a test)
//   policy drop|keep|torn [SEED]
//   arm requests|changes N    cut right after the Nth request from now (every request but
//                             FORGET and RELEASE, or only those that change something, fsync
//                             included)
//   cut                       cut now
//   status                    "on|off REQUESTS CHANGES", counted since the last arm or power-on
//   on                        switch the power on again (disarms)
// End of input unmounts and ends the program. Files are opened with direct I/O and nothing is
// cached by the kernel (time-outs of 0), so that after a cut every reader sees the new state.
#define FUSE_USE_VERSION 35

#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t page_size = 4096;

struct Meta {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::map<std::string, std::string> xattrs;
    timespec atime{};
    timespec mtime{};
    timespec ctime{};
};

// Names set (to a node) or removed (0) together, as one rename sets one and removes another.
using Change = std::vector<std::pair<std::string, fuse_ino_t>>;

struct Node {
    Meta meta;
    Meta flushed_meta;
    std::string data;  // a file's content, a link's target
    std::string flushed_data;
    std::map<std::string, fuse_ino_t> entries;  // a folder's names
    std::map<std::string, fuse_ino_t> flushed_entries;
    std::vector<Change> unflushed;  // a folder's name changes since its last flush
    fuse_ino_t parent = FUSE_ROOT_ID;
    std::uint64_t lookups = 0;  // what the kernel holds
    int opens = 0;
    int links = 0;  // live names
    int held = 0;   // flushed names and name changes that may come back with a cut

    bool is_dir() const { return S_ISDIR(meta.mode); }
};

enum class Policy { drop, keep, torn };

struct State {
    std::mutex mutex;
    std::map<fuse_ino_t, Node> nodes;
    fuse_ino_t next_ino = FUSE_ROOT_ID + 1;
    bool powered = true;
    Policy policy = Policy::drop;
    std::uint64_t seed = 0;
    std::optional<std::uint64_t> cut_after;
    bool count_changes = false;
    std::uint64_t requests = 0;
    std::uint64_t changes = 0;
};

State state;

timespec now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

Node* find(fuse_ino_t ino) {
    const auto it = state.nodes.find(ino);
    return it == state.nodes.end() ? nullptr : &it->second;
}

// A node nobody can reach any more, neither the kernel nor a name that a cut may bring back.
void forget_if_unused(fuse_ino_t ino) {
    const Node* node = find(ino);
    if (ino != FUSE_ROOT_ID && node && node->lookups == 0 && node->opens == 0 && node->links == 0 &&
        node->held == 0) {
        state.nodes.erase(ino);
    }
}

// Counts again which nodes flushed names and pending name changes hold, and lets go of the rest.
void recount_held() {
    for (auto& [ino, node] : state.nodes) {
        node.held = 0;
    }
    for (auto& [ino, node] : state.nodes) {
        for (const auto& [name, target] : node.flushed_entries) {
            if (Node* held = find(target)) {
                ++held->held;
            }
        }
        for (const auto& change : node.unflushed) {
            for (const auto& [name, target] : change) {
                if (Node* held = find(target)) {
                    ++held->held;
                }
            }
        }
    }
    std::vector<fuse_ino_t> all;
    for (const auto& [ino, node] : state.nodes) {
        all.push_back(ino);
    }
    for (const fuse_ino_t ino : all) {
        forget_if_unused(ino);
    }
}

void apply_change(std::map<std::string, fuse_ino_t>& entries, const Change& change) {
    for (const auto& [name, target] : change) {
        if (target == 0) {
            entries.erase(name);
        } else {
            entries[name] = target;
        }
    }
}

// A name change in folder: live at once, on disk once the folder is flushed.
void change_names(fuse_ino_t folder, Change change) {
    Node& dir = state.nodes.at(folder);
    for (const auto& [name, target] : change) {
        if (const auto old = dir.entries.find(name); old != dir.entries.end()) {
            --state.nodes.at(old->second).links;
        }
        if (target != 0) {
            Node& node = state.nodes.at(target);
            ++node.links;
            ++node.held;
        }
    }
    std::vector<fuse_ino_t> dropped;
    for (const auto& [name, target] : change) {
        if (const auto old = dir.entries.find(name); old != dir.entries.end()) {
            dropped.push_back(old->second);
        }
    }
    apply_change(dir.entries, change);
    dir.unflushed.push_back(std::move(change));
    for (const fuse_ino_t ino : dropped) {
        forget_if_unused(ino);
    }
}

void flush_file(Node& node, bool content_only) {
    node.flushed_data = node.data;
    if (!content_only) {
        node.flushed_meta = node.meta;
    }
}

void flush_folder(Node& node) {
    node.flushed_entries = node.entries;
    node.unflushed.clear();
    node.flushed_meta = node.meta;
}

void flush_all() {
    for (auto& [ino, node] : state.nodes) {
        flush_file(node, false);
        flush_folder(node);
    }
    recount_held();
}

// What a torn write-back leaves of a file: page by page the new or the old content.
std::string torn_content(const std::string& flushed, const std::string& live,
                         std::mt19937_64& random) {
    const std::size_t size = random() % 2 ? live.size() : flushed.size();
    std::string content = flushed;
    content.resize(size, '\0');
    for (std::size_t at = 0; at < size; at += page_size) {
        const std::size_t end = std::min(size, at + page_size);
        const auto page = [end, at](const std::string& text) {
            std::string bytes = at < text.size() ? text.substr(at, end - at) : std::string();
            bytes.resize(end - at, '\0');
            return bytes;
        };
        const std::string new_page = page(live);
        if (new_page != page(flushed) && random() % 2) {
            content.replace(at, end - at, new_page);
        }
    }
    return content;
}

// The power fails: what the disk holds becomes all there is.
void cut() {
    std::mt19937_64 random(state.seed);
    for (auto& [ino, node] : state.nodes) {
        const bool keep = state.policy == Policy::keep;
        const bool torn = state.policy == Policy::torn;
        std::size_t kept = keep ? node.unflushed.size() : 0;
        if (torn) {
            kept = static_cast<std::size_t>(random() % (node.unflushed.size() + 1));
        }
        for (std::size_t i = 0; i < kept; ++i) {
            apply_change(node.flushed_entries, node.unflushed[i]);
        }
        node.unflushed.clear();
        node.entries = node.flushed_entries;
        if (keep || (torn && random() % 2)) {
            node.flushed_meta = node.meta;
        }
        node.meta = node.flushed_meta;
        if (keep) {
            node.flushed_data = node.data;
        } else if (torn && node.data != node.flushed_data) {
            node.flushed_data = torn_content(node.flushed_data, node.data, random);
        }
        node.data = node.flushed_data;
    }
    // Names count only where their folder can still be reached from the root.
    for (auto& [ino, node] : state.nodes) {
        node.links = 0;
    }
    std::set<fuse_ino_t> seen{FUSE_ROOT_ID};
    std::vector<fuse_ino_t> folders{FUSE_ROOT_ID};
    while (!folders.empty()) {
        const fuse_ino_t folder = folders.back();
        folders.pop_back();
        Node& dir = state.nodes.at(folder);
        for (const auto& [name, target] : dir.entries) {
            Node& node = state.nodes.at(target);
            ++node.links;
            if (node.is_dir() && seen.insert(target).second) {
                node.parent = folder;
                folders.push_back(target);
            }
        }
    }
    for (auto& [ino, node] : state.nodes) {
        if (node.is_dir() && !seen.contains(ino)) {
            node.entries.clear();
            node.flushed_entries.clear();
        }
    }
    recount_held();
    state.powered = false;
    state.cut_after.reset();
}

struct stat attributes(fuse_ino_t ino, const Node& node) {
    struct stat info {};
    info.st_ino = ino;
    info.st_mode = node.meta.mode;
    info.st_nlink = node.is_dir() ? 2 : static_cast<nlink_t>(node.links);
    info.st_uid = node.meta.uid;
    info.st_gid = node.meta.gid;
    info.st_size = node.is_dir() ? 4096 : static_cast<off_t>(node.data.size());
    info.st_blksize = page_size;
    info.st_blocks = static_cast<blkcnt_t>((node.data.size() + 511) / 512);
    info.st_atim = node.meta.atime;
    info.st_mtim = node.meta.mtime;
    info.st_ctim = node.meta.ctime;
    return info;
}

fuse_entry_param entry_of(fuse_ino_t ino, Node& node) {
    fuse_entry_param entry{};
    entry.ino = ino;
    entry.attr = attributes(ino, node);
    entry.attr_timeout = 0;
    entry.entry_timeout = 0;
    ++node.lookups;
    return entry;
}

// Runs a request's body unless the power is off; the body answers it and says whether it
// changed anything. A cut armed for this request follows its answer.
template <class Body>
void serve(fuse_req_t req, Body body) {
    const std::lock_guard lock(state.mutex);
    if (!state.powered) {
        fuse_reply_err(req, EIO);
        return;
    }
    const bool changed = body();
    ++state.requests;
    state.changes += changed ? 1 : 0;
    const std::uint64_t count = state.count_changes ? state.changes : state.requests;
    const bool counts = changed || !state.count_changes;
    if (state.cut_after && counts && count >= *state.cut_after) {
        cut();
    }
}

// A reply of an error that changed nothing.
bool fail(fuse_req_t req, int error) {
    fuse_reply_err(req, error);
    return false;
}

Node* folder_of(fuse_req_t req, fuse_ino_t parent) {
    Node* dir = find(parent);
    if (!dir) {
        fuse_reply_err(req, ESTALE);
        return nullptr;
    }
    if (!dir->is_dir()) {
        fuse_reply_err(req, ENOTDIR);
        return nullptr;
    }
    return dir;
}

fuse_ino_t name_in(const Node& dir, const char* name) {
    const auto it = dir.entries.find(name);
    return it == dir.entries.end() ? 0 : it->second;
}

// A new node named name in parent, or 0 with the error answered.
fuse_ino_t make_node(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    Node* dir = folder_of(req, parent);
    if (!dir) {
        return 0;
    }
    if (name_in(*dir, name) != 0) {
        fuse_reply_err(req, EEXIST);
        return 0;
    }
    const fuse_ctx* who = fuse_req_ctx(req);
    const fuse_ino_t ino = state.next_ino++;
    Node& node = state.nodes[ino];
    node.meta.mode = mode;
    node.meta.uid = who->uid;
    node.meta.gid = (dir->meta.mode & S_ISGID) ? dir->meta.gid : who->gid;
    node.meta.atime = node.meta.mtime = node.meta.ctime = now();
    // Made, so on disk as made, empty, should a flush of its folder take its name there.
    node.flushed_meta = node.meta;
    node.parent = parent;
    change_names(parent, {{name, ino}});
    return ino;
}

void on_init(void*, fuse_conn_info* conn) {
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Small writes, so that a file of a few hundred KiB takes several: a cut can fall between.
    conn->max_write = 64 * 1024;
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    serve(req, [&] {
        Node* dir = folder_of(req, parent);
        if (!dir) {
            return false;
        }
        const fuse_ino_t ino = name_in(*dir, name);
        if (ino == 0) {
            return fail(req, ENOENT);
        }
        const fuse_entry_param entry = entry_of(ino, state.nodes.at(ino));
        fuse_reply_entry(req, &entry);
        return false;
    });
}

void forget_one(fuse_ino_t ino, std::uint64_t count) {
    if (Node* node = find(ino)) {
        node->lookups -= std::min(node->lookups, count);
        forget_if_unused(ino);
    }
}

// Handled with the power off too: the kernel lets go of what a dead program held.
void on_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t count) {
    {
        const std::lock_guard lock(state.mutex);
        forget_one(ino, count);
    }
    fuse_reply_none(req);
}

void on_forget_multi(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
    {
        const std::lock_guard lock(state.mutex);
        for (std::size_t i = 0; i < count; ++i) {
            forget_one(forgets[i].ino, forgets[i].nlookup);
        }
    }
    fuse_reply_none(req);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    serve(req, [&] {
        const Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const struct stat info = attributes(ino, *node);
        fuse_reply_attr(req, &info, 0);
        return false;
    });
}

void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        if (to_set & FUSE_SET_ATTR_SIZE) {
            if (node->is_dir()) {
                return fail(req, EISDIR);
            }
            node->data.resize(static_cast<std::size_t>(attr->st_size), '\0');
            node->meta.mtime = now();
        }
        if (to_set & FUSE_SET_ATTR_MODE) {
            node->meta.mode = (node->meta.mode & S_IFMT) | (attr->st_mode & 07777);
        }
        if (to_set & FUSE_SET_ATTR_UID) {
            node->meta.uid = attr->st_uid;
        }
        if (to_set & FUSE_SET_ATTR_GID) {
            node->meta.gid = attr->st_gid;
        }
        if (to_set & FUSE_SET_ATTR_ATIME) {
            node->meta.atime = attr->st_atim;
        }
        if (to_set & FUSE_SET_ATTR_MTIME) {
            node->meta.mtime = attr->st_mtim;
        }
        if (to_set & FUSE_SET_ATTR_ATIME_NOW) {
            node->meta.atime = now();
        }
        if (to_set & FUSE_SET_ATTR_MTIME_NOW) {
            node->meta.mtime = now();
        }
        node->meta.ctime = now();
        const struct stat info = attributes(ino, *node);
        fuse_reply_attr(req, &info, 0);
        return true;
    });
}

void on_readlink(fuse_req_t req, fuse_ino_t ino) {
    serve(req, [&] {
        const Node* node = find(ino);
        if (!node || !S_ISLNK(node->meta.mode)) {
            return fail(req, node ? EINVAL : ESTALE);
        }
        fuse_reply_readlink(req, node->data.c_str());
        return false;
    });
}

void reply_new_entry(fuse_req_t req, fuse_ino_t ino) {
    const fuse_entry_param entry = entry_of(ino, state.nodes.at(ino));
    fuse_reply_entry(req, &entry);
}

void on_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
    serve(req, [&] {
        if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
            return fail(req, EPERM);
        }
        const fuse_ino_t ino = make_node(req, parent, name, mode);
        if (ino == 0) {
            return false;
        }
        reply_new_entry(req, ino);
        return true;
    });
}

void on_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    serve(req, [&] {
        const fuse_ino_t ino = make_node(req, parent, name, S_IFDIR | (mode & 07777));
        if (ino == 0) {
            return false;
        }
        reply_new_entry(req, ino);
        return true;
    });
}

void on_symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
    serve(req, [&] {
        const fuse_ino_t ino = make_node(req, parent, name, S_IFLNK | 0777);
        if (ino == 0) {
            return false;
        }
        Node& node = state.nodes.at(ino);
        node.data = node.flushed_data = target;  // written with the link
        reply_new_entry(req, ino);
        return true;
    });
}

void remove_name(fuse_req_t req, fuse_ino_t parent, const char* name, bool folder) {
    serve(req, [&] {
        Node* dir = folder_of(req, parent);
        if (!dir) {
            return false;
        }
        const fuse_ino_t ino = name_in(*dir, name);
        if (ino == 0) {
            return fail(req, ENOENT);
        }
        const Node& node = state.nodes.at(ino);
        if (folder && !node.is_dir()) {
            return fail(req, ENOTDIR);
        }
        if (!folder && node.is_dir()) {
            return fail(req, EISDIR);
        }
        if (folder && !node.entries.empty()) {
            return fail(req, ENOTEMPTY);
        }
        change_names(parent, {{name, 0}});
        fuse_reply_err(req, 0);
        return true;
    });
}

void on_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    remove_name(req, parent, name, false);
}

void on_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    remove_name(req, parent, name, true);
}

void on_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
               const char* new_name, unsigned int flags) {
    serve(req, [&] {
        Node* from = folder_of(req, parent);
        Node* to = from ? folder_of(req, new_parent) : nullptr;
        if (!to) {
            return false;
        }
        const fuse_ino_t moved = name_in(*from, name);
        const fuse_ino_t replaced = name_in(*to, new_name);
        if (moved == 0) {
            return fail(req, ENOENT);
        }
        if (flags & ~static_cast<unsigned>(RENAME_NOREPLACE | RENAME_EXCHANGE)) {
            return fail(req, EINVAL);
        }
        if ((flags & RENAME_NOREPLACE) && replaced != 0) {
            return fail(req, EEXIST);
        }
        if ((flags & RENAME_EXCHANGE) && replaced == 0) {
            return fail(req, ENOENT);
        }
        if (replaced == moved) {
            fuse_reply_err(req, 0);  // two names of one file: nothing to do
            return false;
        }
        const bool moves_dir = state.nodes.at(moved).is_dir();
        if (replaced != 0 && !(flags & RENAME_EXCHANGE)) {
            const Node& old = state.nodes.at(replaced);
            if (old.is_dir() != moves_dir) {
                return fail(req, old.is_dir() ? EISDIR : ENOTDIR);
            }
            if (old.is_dir() && !old.entries.empty()) {
                return fail(req, ENOTEMPTY);
            }
        }
        const fuse_ino_t left = (flags & RENAME_EXCHANGE) ? replaced : 0;
        if (parent == new_parent) {
            change_names(parent, {{new_name, moved}, {name, left}});
        } else {
            change_names(new_parent, {{new_name, moved}});
            change_names(parent, {{name, left}});
        }
        if (moves_dir) {
            state.nodes.at(moved).parent = new_parent;
        }
        if (left != 0 && state.nodes.at(left).is_dir()) {
            state.nodes.at(left).parent = parent;
        }
        fuse_reply_err(req, 0);
        return true;
    });
}

void on_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t new_parent, const char* new_name) {
    serve(req, [&] {
        Node* dir = folder_of(req, new_parent);
        if (!dir) {
            return false;
        }
        const Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        if (node->is_dir()) {
            return fail(req, EPERM);
        }
        if (name_in(*dir, new_name) != 0) {
            return fail(req, EEXIST);
        }
        change_names(new_parent, {{new_name, ino}});
        reply_new_entry(req, ino);
        return true;
    });
}

// The open flags are kept with the handle: a write through an O_SYNC or O_DSYNC handle is
// flushed as it is made.
void opened(Node& node, fuse_file_info* fi) {
    ++node.opens;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    fi->fh = static_cast<std::uint64_t>(fi->flags);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const bool truncates = (fi->flags & O_TRUNC) && !node->data.empty();
        if (truncates) {
            node->data.clear();
        }
        opened(*node, fi);
        fuse_reply_open(req, fi);
        return truncates;
    });
}

void on_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
               fuse_file_info* fi) {
    serve(req, [&] {
        const fuse_ino_t ino = make_node(req, parent, name, S_IFREG | (mode & 07777));
        if (ino == 0) {
            return false;
        }
        Node& node = state.nodes.at(ino);
        opened(node, fi);
        const fuse_entry_param entry = entry_of(ino, node);
        fuse_reply_create(req, &entry, fi);
        return true;
    });
}

void on_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info*) {
    serve(req, [&] {
        const Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t length =
            at < node->data.size() ? std::min(size, node->data.size() - at) : 0;
        fuse_reply_buf(req, node->data.data() + std::min(at, node->data.size()), length);
        return false;
    });
}

void on_write(fuse_req_t req, fuse_ino_t ino, const char* buffer, std::size_t size, off_t offset,
              fuse_file_info* fi) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const auto at = static_cast<std::size_t>(offset);
        if (node->data.size() < at + size) {
            node->data.resize(at + size, '\0');
        }
        node->data.replace(at, size, buffer, size);
        node->meta.mtime = node->meta.ctime = now();
        const auto flags = static_cast<int>(fi->fh);
        if (flags & O_DSYNC) {
            flush_file(*node, (flags & O_SYNC) != O_SYNC);
        }
        fuse_reply_write(req, size);
        return size > 0;
    });
}

void on_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    serve(req, [&] {
        fuse_reply_err(req, 0);
        return false;
    });
}

void closed(fuse_req_t req, fuse_ino_t ino) {
    {
        const std::lock_guard lock(state.mutex);
        if (Node* node = find(ino)) {
            --node->opens;
            forget_if_unused(ino);
        }
    }
    fuse_reply_err(req, 0);
}

// With the power off too, and not counted: the kernel closes what a dead program held.
void on_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    closed(req, ino);
}

void on_fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info*) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        flush_file(*node, datasync != 0);
        fuse_reply_err(req, 0);
        return true;
    });
}

// The names of a folder as they were when it was opened, so that reading it goes on steadily.
struct Listing {
    std::vector<std::pair<std::string, struct stat>> entries;
};

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    serve(req, [&] {
        Node* dir = folder_of(req, ino);
        if (!dir) {
            return false;
        }
        auto listing = std::make_unique<Listing>();
        listing->entries.emplace_back(".", attributes(ino, *dir));
        listing->entries.emplace_back("..", attributes(dir->parent, state.nodes.at(dir->parent)));
        for (const auto& [name, target] : dir->entries) {
            listing->entries.emplace_back(name, attributes(target, state.nodes.at(target)));
        }
        ++dir->opens;
        fi->fh = reinterpret_cast<std::uint64_t>(listing.release());
        fuse_reply_open(req, fi);
        return false;
    });
}

void on_readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi) {
    serve(req, [&] {
        const auto* listing = reinterpret_cast<const Listing*>(fi->fh);
        std::string buffer(size, '\0');
        std::size_t used = 0;
        for (auto at = static_cast<std::size_t>(offset); at < listing->entries.size(); ++at) {
            const auto& [name, info] = listing->entries[at];
            const std::size_t length =
                fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &info,
                                  static_cast<off_t>(at + 1));
            if (length > size - used) {
                break;
            }
            used += length;
        }
        fuse_reply_buf(req, buffer.data(), used);
        return false;
    });
}

void on_releasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    delete reinterpret_cast<Listing*>(fi->fh);
    closed(req, ino);
}

void on_fsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
    serve(req, [&] {
        Node* dir = folder_of(req, ino);
        if (!dir) {
            return false;
        }
        flush_folder(*dir);
        recount_held();
        fuse_reply_err(req, 0);
        return true;
    });
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
    serve(req, [&] {
        struct statvfs info {};
        info.f_bsize = info.f_frsize = page_size;
        info.f_blocks = info.f_bfree = info.f_bavail = 1 << 20;
        info.f_files = info.f_ffree = info.f_favail = 1 << 20;
        info.f_namemax = 255;
        fuse_reply_statfs(req, &info);
        return false;
    });
}

void on_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value,
                 std::size_t size, int flags) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const bool has = node->meta.xattrs.contains(name);
        if ((flags & XATTR_CREATE) && has) {
            return fail(req, EEXIST);
        }
        if ((flags & XATTR_REPLACE) && !has) {
            return fail(req, ENODATA);
        }
        node->meta.xattrs[name] = std::string(value, size);
        node->meta.ctime = now();
        fuse_reply_err(req, 0);
        return true;
    });
}

// A value or a list, or its size when asked with a size of 0.
void reply_sized(fuse_req_t req, const std::string& bytes, std::size_t size) {
    if (size == 0) {
        fuse_reply_xattr(req, bytes.size());
    } else if (size < bytes.size()) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, bytes.data(), bytes.size());
    }
}

void on_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
    serve(req, [&] {
        const Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        const auto it = node->meta.xattrs.find(name);
        if (it == node->meta.xattrs.end()) {
            return fail(req, ENODATA);
        }
        reply_sized(req, it->second, size);
        return false;
    });
}

void on_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
    serve(req, [&] {
        const Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        std::string names;
        for (const auto& [name, value] : node->meta.xattrs) {
            names += name;
            names += '\0';
        }
        reply_sized(req, names, size);
        return false;
    });
}

void on_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        if (node->meta.xattrs.erase(name) == 0) {
            return fail(req, ENODATA);
        }
        node->meta.ctime = now();
        fuse_reply_err(req, 0);
        return true;
    });
}

void on_fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                  fuse_file_info*) {
    serve(req, [&] {
        Node* node = find(ino);
        if (!node) {
            return fail(req, ESTALE);
        }
        if (mode & ~FALLOC_FL_KEEP_SIZE) {
            return fail(req, EOPNOTSUPP);
        }
        // Memory holds every byte already: only the size can change.
        const auto end = static_cast<std::size_t>(offset + length);
        const bool grows = !(mode & FALLOC_FL_KEEP_SIZE) && end > node->data.size();
        if (grows) {
            node->data.resize(end, '\0');
        }
        fuse_reply_err(req, 0);
        return grows;
    });
}

// The commands on standard input, each answered by a line.
std::string command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    const std::lock_guard lock(state.mutex);
    if (verb == "sync") {
        flush_all();
    } else if (verb == "policy") {
        std::string name;
        std::uint64_t seed = 0;
        words >> name >> seed;
        if (name == "drop") {
            state.policy = Policy::drop;
        } else if (name == "keep") {
            state.policy = Policy::keep;
        } else if (name == "torn") {
            state.policy = Policy::torn;
        } else {
            return "error: no policy " + name;
        }
        state.seed = seed;
    } else if (verb == "arm") {
        std::string what;
        std::uint64_t count = 0;
        words >> what >> count;
        if ((what != "requests" && what != "changes") || count == 0) {
            return "error: arm requests|changes N";
        }
        state.count_changes = what == "changes";
        state.cut_after = count;
        state.requests = state.changes = 0;
    } else if (verb == "cut") {
        if (state.powered) {
            cut();
        }
    } else if (verb == "status") {
        return (state.powered ? "on " : "off ") + std::to_string(state.requests) + " " +
               std::to_string(state.changes);
    } else if (verb == "on") {
        state.powered = true;
        state.cut_after.reset();
        state.requests = state.changes = 0;
    } else {
        return "error: unknown command " + verb;
    }
    return "ok";
}

fuse_session* session = nullptr;
pthread_t loop_thread;

void read_commands() {
    std::string line;
    for (;;) {
        std::getline(std::cin, line);
        if (!std::cin) {
            break;
        }
        std::cout << command(line) << std::endl;
    }
    // Input closed: the test is over (or gone). The signal ends the loop, which unmounts.
    fuse_session_exit(session);
    pthread_kill(loop_thread, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: cut_fs MOUNTPOINT (commands on standard input)\n";
        return 2;
    }
    {
        Node& root = state.nodes[FUSE_ROOT_ID];
        root.meta.mode = S_IFDIR | 0755;
        root.meta.atime = root.meta.mtime = root.meta.ctime = now();
        root.flushed_meta = root.meta;
        root.links = 1;
    }
    fuse_lowlevel_ops ops{};
    ops.init = on_init;
    ops.lookup = on_lookup;
    ops.forget = on_forget;
    ops.forget_multi = on_forget_multi;
    ops.getattr = on_getattr;
    ops.setattr = on_setattr;
    ops.readlink = on_readlink;
    ops.mknod = on_mknod;
    ops.mkdir = on_mkdir;
    ops.unlink = on_unlink;
    ops.rmdir = on_rmdir;
    ops.symlink = on_symlink;
    ops.rename = on_rename;
    ops.link = on_link;
    ops.open = on_open;
    ops.read = on_read;
    ops.write = on_write;
    ops.flush = on_flush;
    ops.release = on_release;
    ops.fsync = on_fsync;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.releasedir = on_releasedir;
    ops.fsyncdir = on_fsyncdir;
    ops.statfs = on_statfs;
    ops.setxattr = on_setxattr;
    ops.getxattr = on_getxattr;
    ops.listxattr = on_listxattr;
    ops.removexattr = on_removexattr;
    ops.create = on_create;
    ops.fallocate = on_fallocate;

    char name[] = "cut_fs";
    char option[] = "-o";
    char options[] = "default_permissions,fsname=cut_fs,subtype=cut_fs";
    char* words[] = {name, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, words);
    session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!session) {
        return 1;
    }
    const bool handled = fuse_set_signal_handlers(session) == 0;
    const bool mounted = handled && fuse_session_mount(session, argv[1]) == 0;
    if (!mounted) {
        fuse_session_destroy(session);
        return 1;
    }
    loop_thread = pthread_self();
    // The commands' thread leaves the signals to the loop, which they end.
    sigset_t all;
    sigfillset(&all);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread commands(read_commands);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::cout << "ready" << std::endl;
    const int ended = fuse_session_loop(session);
    fuse_session_unmount(session);
    fuse_remove_signal_handlers(session);
    // The commands' thread may still wait for input that never comes: the process ends anyway.
    commands.detach();
    fuse_session_destroy(session);
    std::_Exit(ended == 0 ? 0 : 1);
}
