// Taking back a run: a plan checked against the tree, then carried out.
//
// The plan walks the journal once, newest change first, in a model of the
// tree that holds only what the plan has put back in its mind; everything
// else is asked of the tree. A chain found out of step is left whole: what
// its newer changes had put in the model is rolled back, together with every
// chain whose check read something it had put there, and the walk goes on.
// Each chain is left at most once, so time and memory grow with the number
// of changes.
#include "Journal.h"
#include "Overlay.h"
#include "PathParts.h"
#include "PathTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace journal
{
namespace
{
// Larger files are not read into memory to be checked: they are taken for
// changed.
const uint64_t MAX_CHECKED_SIZE = 256ULL << 20;
const uint32_t NONE = PathTree::NONE;
// A long walk tells its progress every so many changes.
const size_t PROGRESS_STEP = 4096;

// --- Names beneath the collection's root ----------------------------------------

// "../A/B/c" -> directory "A/B" and name "c".
void splitCollectionPath(const std::string& path, std::string& directory, std::string& name)
{
    const std::string below = path.substr(3);
    directory = pathparts::parentOf(below);
    name = pathparts::nameOf(below);
}

filelayer::FileDescriptor openDirectoryAt(int dirFd, const char* name)
{
    return filelayer::FileDescriptor(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens a directory below the root, never leaving it: a symbolic link on the
// way may lead elsewhere in the collection, but not out of it.
filelayer::FileDescriptor openBeneath(int rootFd, const std::string& directory)
{
    if (directory.empty())
        return filelayer::FileDescriptor(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, directory.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return filelayer::FileDescriptor(static_cast<int>(fd));
    // Without openat2: one component at a time, following no link.
    filelayer::FileDescriptor at(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    while (at && start <= directory.size())
    {
        size_t slash = directory.find('/', start);
        if (slash == std::string::npos)
            slash = directory.size();
        at = openDirectoryAt(at.get(), directory.substr(start, slash - start).c_str());
        start = slash + 1;
    }
    return at;
}

// The permission bits a folder made again gets: those mkdir gives.
mode_t folderMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0777 & ~mask;
}

// Opens a directory below the root as openBeneath does, first making the
// folders of it that are missing (what mkdir -p does).
filelayer::FileDescriptor openMaking(int rootFd, const std::string& directory)
{
    filelayer::FileDescriptor dir = openBeneath(rootFd, directory);
    if (dir || errno != ENOENT)
        return dir;
    std::vector<std::string> parts;
    for (size_t start = 0; start <= directory.size();)
    {
        size_t slash = directory.find('/', start);
        if (slash == std::string::npos)
            slash = directory.size();
        parts.push_back(directory.substr(start, slash - start));
        start = slash + 1;
    }
    // The deepest folder there is (the root at least), then the rest made.
    size_t have = parts.size() - 1;
    for (;; --have)
    {
        std::string prefix;
        for (size_t i = 0; i < have; ++i)
            prefix += (i == 0 ? "" : "/") + parts[i];
        dir = openBeneath(rootFd, prefix);
        if (dir || errno != ENOENT || have == 0)
            break;
    }
    for (size_t i = have; dir && i < parts.size(); ++i)
    {
        if (filelayer::makeDirectoryAt(dir.get(), parts[i].c_str(), folderMode()) != 0 && errno != EEXIST)
            return filelayer::FileDescriptor();
        dir = openDirectoryAt(dir.get(), parts[i].c_str());
    }
    return dir;
}

// A collection path's directory, opened, and its last component.
struct Place
{
    filelayer::FileDescriptor dir;
    std::string name;
    bool open(int rootFd, const std::string& path, bool makeFolders = false)
    {
        std::string directory;
        splitCollectionPath(path, directory, name);
        dir = makeFolders ? openMaking(rootFd, directory) : openBeneath(rootFd, directory);
        return dir.isOpen();
    }
};

bool statAt(int dirFd, const std::string& name, struct stat& info)
{
    return fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

filelayer::FileDescriptor openFileAt(int dirFd, const std::string& name, int access)
{
    return filelayer::FileDescriptor(
        ::openat(dirFd, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Whether a new name can be made in the directory: where it cannot, a file
// is written back in place, as the run itself writes one.
bool takesNewNames(int dirFd)
{
    return faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// --- The tree as the plan sees it ------------------------------------------------

enum class Presence : uint8_t
{
    ABSENT,
    FILE,       // a regular file
    DIRECTORY,
    OTHER,      // a link, a device, a name that cannot be reached
};

// What stands at a path at one point of the plan's walk back through the
// run: the tree's own entry as found, or one the plan has put there in its
// mind, its bytes those of a file in the tree or in the kept folder with
// some bytes written back.
struct Entry
{
    Presence presence = Presence::ABSENT;
    bool inKept = false;      // its bytes are the kept entry of change `source`
    bool asFound = false;     // the tree's file, untouched by the plan (maybe moved in it)
    bool outside = false;     // its name leads out of the collection
    uint32_t source = NONE;   // inKept: a change; else the path (node) of its file in the tree
    uint32_t writer = NONE;   // the chain whose step put it in the model
    uint32_t patches = NONE;  // the bytes the plan wrote back (Model::patchSets)
    uint64_t size = 0;
    int64_t seconds = 0;      // asFound: the whole seconds of its modification time
};

// The identity a removed file the run could not read was kept by.
ContentId unreadIdOf(const Entry& entry)
{
    ContentId id;
    id.size = entry.size;
    id.hash = static_cast<uint64_t>(entry.seconds);
    return id;
}

// A byte written back. Header writes lie within the first MAX_WRITTEN_BYTES.
struct Patch
{
    uint16_t at;
    char byte;
};
using PatchSet = std::vector<Patch>;  // ordered by offset

class Model
{
 public:
    Model(const Journal& journal, const PathTree& paths, int rootFd, int keptFd, size_t chains)
        : journal(journal), paths(paths), rootFd(rootFd), keptFd(keptFd), slotOf(paths.size(), 0),
          chains(chains), entries(1)
    {
    }

    // What stands at node as the plan has it; chain's check reads it, and so
    // depends on the chain that put it there.
    Entry read(uint32_t node, uint32_t chain)
    {
        const uint32_t slot = slotOf[node];
        if (slot == 0)
            return entryInTree(node);
        const Entry& entry = entries[slot];
        if (entry.writer != NONE && entry.writer != chain)
        {
            uint32_t& last = lastDependentOf(entry.writer);
            if (last == NONE || dependents[last].chain != chain)
            {
                dependents.push_back(Link{chain, last});
                last = static_cast<uint32_t>(dependents.size() - 1);
            }
        }
        return entry;
    }

    // As read, for a look that decides nothing.
    Entry peek(uint32_t node) { return slotOf[node] == 0 ? entryInTree(node) : entries[slotOf[node]]; }

    bool isTouched(uint32_t node) const { return slotOf[node] != 0; }

    // Puts entry at node for chain's step. What stood there goes to a
    // roll-back record when it was the tree's or another chain's.
    void put(uint32_t node, uint32_t chain, Entry entry)
    {
        entry.writer = chain;
        uint32_t& slot = slotOf[node];
        if (slot == 0 || entries[slot].writer != chain)
        {
            uint32_t kept = NONE;
            if (slot != 0)
            {
                kept = static_cast<uint32_t>(saved.size());
                saved.push_back(copyOf(entries[slot]));
            }
            uint32_t& last = lastHandoffOf(chain);
            handoffs.push_back(Handoff{node, last, kept});
            last = static_cast<uint32_t>(handoffs.size() - 1);
        }
        place(node, entry);
    }

    // A folder the undo will make again: the same for every chain that
    // needs it, so no chain's roll-back takes it away.
    void makeFolder(uint32_t node)
    {
        Entry folder;
        folder.presence = Presence::DIRECTORY;
        place(node, folder);
    }

    // Writes bytes back at offset of the entry at node, which a step of its
    // chain has just put there.
    void patch(uint32_t node, uint64_t offset, const std::string& bytes)
    {
        Entry& entry = entries[slotOf[node]];
        if (entry.patches == NONE)
        {
            entry.patches = static_cast<uint32_t>(patchSets.size());
            patchSets.emplace_back();
        }
        PatchSet& set = patchSets[entry.patches];
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const uint16_t at = static_cast<uint16_t>(offset + i);
            auto found = std::lower_bound(set.begin(), set.end(), at,
                                          [](const Patch& p, uint16_t value) { return p.at < value; });
            if (found != set.end() && found->at == at)
                found->byte = bytes[i];
            else
                set.insert(found, Patch{at, bytes[i]});
        }
    }

    // The chains whose checks read what chain put in the model.
    std::vector<uint32_t> dependentsOf(uint32_t chain)
    {
        std::vector<uint32_t> found;
        for (uint32_t at = lastDependentOf(chain); at != NONE; at = dependents[at].previous)
            found.push_back(dependents[at].chain);
        return found;
    }

    // Takes out of the model everything the chains put there, back to what
    // stood there before the first of them. A chain that read anything they
    // put there must be among them.
    void rollBack(const std::vector<uint32_t>& left)
    {
        std::vector<uint32_t> undo;
        for (const uint32_t chain : left)
        {
            uint32_t& last = lastHandoffOf(chain);
            for (uint32_t at = last; at != NONE; at = handoffs[at].previous)
                undo.push_back(at);
            last = NONE;
        }
        std::sort(undo.begin(), undo.end(), std::greater<uint32_t>());
        for (const uint32_t at : undo)
        {
            const Handoff& handoff = handoffs[at];
            if (handoff.saved == NONE)
            {
                countPresence(handoff.node, -1);
                slotOf[handoff.node] = 0;
            }
            else
                place(handoff.node, saved[handoff.saved]);
        }
    }

    // Modified entries present directly in the folder at node.
    uint32_t presentIn(uint32_t node) const
    {
        const auto found = presentBelow.find(node);
        return found == presentBelow.end() ? 0 : found->second;
    }

    // --- Contents ---

    // The entry's bytes, with what the plan wrote back.
    bool contents(const Entry& entry, std::string& bytes) const
    {
        const filelayer::FileDescriptor file = openSource(entry);
        if (!file || !filelayer::readWholeFile(file.get(), bytes, MAX_CHECKED_SIZE) ||
            bytes.size() != entry.size)
            return false;
        if (entry.patches != NONE)
            for (const Patch& p : patchSets[entry.patches])
                if (p.at < bytes.size())
                    bytes[p.at] = p.byte;
        return true;
    }

    // length bytes at offset, with what the plan wrote back.
    bool bytesAt(const Entry& entry, uint64_t offset, size_t length, std::string& bytes) const
    {
        const filelayer::FileDescriptor file = openSource(entry);
        struct stat info;
        if (!file || fstat(file.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) != entry.size ||
            offset + length > entry.size)
            return false;
        bytes.assign(length, '\0');
        if (filelayer::readAt(file.get(), &bytes[0], length, static_cast<off_t>(offset)) !=
            static_cast<long long>(length))
            return false;
        if (entry.patches != NONE)
            for (const Patch& p : patchSets[entry.patches])
                if (p.at >= offset && p.at < offset + length)
                    bytes[p.at - offset] = p.byte;
        return true;
    }

    bool hasContent(const Entry& entry, const ContentId& id) const
    {
        std::string bytes;
        return entry.presence == Presence::FILE && entry.size == id.size && contents(entry, bytes) &&
               hashBytes(bytes.data(), bytes.size()) == id.hash;
    }

    // The kept entry of change, as the record says it was kept.
    bool keptMatches(uint32_t change, const std::string& name, char type, const ContentId& id) const
    {
        struct stat info;
        if (keptFd < 0 || !statAt(keptFd, name, info))
            return false;
        if (type == REGULAR_FILE)
            return S_ISREG(info.st_mode) && hasContent(keptEntry(change, info), id);
        if (type == UNREAD_FILE)
        {
            const ContentId found = unreadFileId(info);
            return S_ISREG(info.st_mode) && found == id;
        }
        if (type == SYMBOLIC_LINK)
        {
            char target[4096];
            const ssize_t length = readlinkat(keptFd, name.c_str(), target, sizeof target);
            return S_ISLNK(info.st_mode) && length >= 0 && static_cast<uint64_t>(length) == id.size &&
                   hashBytes(target, static_cast<size_t>(length)) == id.hash;
        }
        return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
    }

    // Whether the user may add and remove names in the folder at node.
    bool mayChangeEntriesIn(uint32_t node)
    {
        const auto known = mayChangeIn.find(node);
        if (known != mayChangeIn.end())
            return known->second;
        const int folder = folderOf(node);
        const bool may = folder >= 0 && faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
        mayChangeIn.emplace(node, may);
        return may;
    }

    // Whether the user may read and write the file whose bytes the entry
    // has (in the tree, or the kept entry that the take-back puts there).
    bool mayWrite(const Entry& entry) const
    {
        std::string name;
        const int folder = folderOfSource(entry, name);
        return folder >= 0 && faccessat(folder, name.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    }

    // Whether that file has names besides this one (hard links).
    bool hasOtherNames(const Entry& entry) const
    {
        std::string name;
        struct stat info;
        const int folder = folderOfSource(entry, name);
        return folder >= 0 && statAt(folder, name, info) && info.st_nlink > 1;
    }

    bool keptExists(const std::string& name) const
    {
        struct stat info;
        return keptFd >= 0 && statAt(keptFd, name, info);
    }

    Entry keptEntryOf(uint32_t change, const std::string& name) const
    {
        struct stat info = {};
        statAt(keptFd, name, info);
        return keptEntry(change, info);
    }

 private:
    struct Handoff
    {
        uint32_t node;
        uint32_t previous;  // the chain's handoff before it
        uint32_t saved;     // what stood there (index into saved), NONE: the tree's
    };
    struct Link
    {
        uint32_t chain;
        uint32_t previous;
    };

    static Entry keptEntry(uint32_t change, const struct stat& info)
    {
        Entry entry;
        entry.presence = S_ISREG(info.st_mode) ? Presence::FILE : Presence::OTHER;
        entry.inKept = true;
        entry.source = change;
        entry.size = static_cast<uint64_t>(info.st_size);
        return entry;
    }

    void place(uint32_t node, const Entry& entry)
    {
        uint32_t& slot = slotOf[node];
        if (slot == 0)
        {
            slot = static_cast<uint32_t>(entries.size());
            entries.push_back(entry);
        }
        else
        {
            countPresence(node, -1);
            entries[slot] = entry;
        }
        countPresence(node, +1);
    }

    void countPresence(uint32_t node, int step)
    {
        const uint32_t slot = slotOf[node];
        if (slot != 0 && node != PathTree::ROOT && entries[slot].presence != Presence::ABSENT)
            presentBelow[paths.parentOf(node)] += static_cast<uint32_t>(step);
    }

    // The records of every chain, made when the first is needed: a plan
    // that only finds changes as before needs none.
    uint32_t& lastHandoffOf(uint32_t chain)
    {
        if (lastHandoff.empty())
            lastHandoff.assign(chains, NONE);
        return lastHandoff[chain];
    }

    uint32_t& lastDependentOf(uint32_t chain)
    {
        if (lastDependent.empty())
            lastDependent.assign(chains, NONE);
        return lastDependent[chain];
    }

    // A copy whose written-back bytes are its own.
    Entry copyOf(const Entry& entry)
    {
        Entry copy = entry;
        if (entry.patches != NONE)
        {
            copy.patches = static_cast<uint32_t>(patchSets.size());
            patchSets.push_back(patchSets[entry.patches]);
        }
        return copy;
    }

    // The folder that holds the file whose bytes the entry has, and its name there.
    int folderOfSource(const Entry& entry, std::string& name) const
    {
        if (entry.presence != Presence::FILE)
            return errno = ENOENT, -1;
        if (entry.inKept)
        {
            name = journal.changes[entry.source].other;
            return keptFd < 0 ? (errno = ENOENT, -1) : keptFd;
        }
        name = paths.nameOf(entry.source);
        return folderOf(paths.parentOf(entry.source));
    }

    filelayer::FileDescriptor openSource(const Entry& entry) const
    {
        std::string name;
        const int folder = folderOfSource(entry, name);
        return folder < 0 ? filelayer::FileDescriptor() : openFileAt(folder, name, O_RDONLY);
    }

    // The folder at node, opened beneath the root (-1 with errno set when it
    // cannot be). The folders asked for last stay open: the tree does not
    // change while the plan is made, and most changes are in a few folders.
    int folderOf(uint32_t node) const
    {
        OpenFolder& slot = openFolders[node % OPEN_FOLDERS];
        if (slot.node != node)
        {
            slot.node = node;
            slot.dir = openBeneath(rootFd, node == PathTree::ROOT ? std::string() : paths.pathOf(node).substr(3));
            slot.error = slot.dir ? 0 : errno;
        }
        errno = slot.error;
        return slot.dir.get();
    }

    Entry entryInTree(uint32_t node)
    {
        Cached& cached = cache[node % CACHE_SIZE];
        if (cached.node == node)
            return cached.entry;
        Entry entry;
        struct stat info;
        const int folder = folderOf(paths.parentOf(node));
        if (folder < 0)
        {
            entry.presence = errno == ENOENT ? Presence::ABSENT : Presence::OTHER;
            entry.outside = errno == EXDEV || errno == ELOOP;
        }
        else if (!statAt(folder, paths.nameOf(node), info))
            entry.presence = errno == ENOENT ? Presence::ABSENT : Presence::OTHER;
        else
        {
            entry.presence = S_ISREG(info.st_mode)   ? Presence::FILE
                             : S_ISDIR(info.st_mode) ? Presence::DIRECTORY
                                                     : Presence::OTHER;
            entry.source = node;
            entry.asFound = true;
            entry.size = static_cast<uint64_t>(info.st_size);
            entry.seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
        }
        cached = Cached{node, entry};
        return entry;
    }

    // The tree does not change while the plan is made: a few of its answers
    // are kept, for the paths a step asks about more than once.
    struct Cached
    {
        uint32_t node = NONE;
        Entry entry;
    };
    static const size_t CACHE_SIZE = 1024;
    struct OpenFolder
    {
        uint32_t node = NONE;
        filelayer::FileDescriptor dir;
        int error = 0;
    };
    static const size_t OPEN_FOLDERS = 16;

    const Journal& journal;
    const PathTree& paths;
    int rootFd;
    int keptFd;
    std::vector<uint32_t> slotOf;         // per node: its modified entry, 0 for the tree's
    std::unordered_map<uint32_t, uint32_t> presentBelow;  // folder node -> modified entries present in it
    std::unordered_map<uint32_t, bool> mayChangeIn;        // folder node -> names may be added and removed
    size_t chains;
    std::vector<uint32_t> lastHandoff;    // per chain, once needed
    std::vector<uint32_t> lastDependent;  // per chain, once needed
    std::vector<Entry> entries;           // [0] unused
    std::vector<Entry> saved;
    std::vector<Handoff> handoffs;
    std::vector<Link> dependents;
    std::vector<PatchSet> patchSets;
    std::vector<Cached> cache = std::vector<Cached>(CACHE_SIZE);
    mutable std::vector<OpenFolder> openFolders = std::vector<OpenFolder>(OPEN_FOLDERS);
};

// --- The plan -----------------------------------------------------------------------

// The path of the file a change leaves: a move's destination.
const std::string& fileOf(const Record& change)
{
    return change.kind == MOVE ? change.other : change.path;
}

class Planner
{
 public:
    Planner(const Journal& journal, int rootFd, int keptFd, size_t from, const Progress& progress)
        : journal(journal), from(from), progress(progress), rootFd(rootFd)
    {
        buildChains();
        model.reset(new Model(journal, paths, rootFd, keptFd, newestOf.size()));
    }

    UndoPlan plan()
    {
        const size_t total = journal.changes.size() > from ? journal.changes.size() - from : 0;
        for (size_t i = journal.changes.size(); i > from; --i)
        {
            const size_t index = i - 1;
            const uint32_t chain = chainOf[index];
            if (chain != NONE && (state[chain] & LEFT) == 0)
                visit(static_cast<uint32_t>(index), chain);
            const size_t done = journal.changes.size() - index;
            if (progress && (done % PROGRESS_STEP == 0 || done == total))
                progress(done, total);
        }
        UndoPlan result;
        steps.erase(std::remove_if(steps.begin(), steps.end(),
                                   [&](const Step& step) { return (state[step.chain] & LEFT) != 0; }),
                    steps.end());
        result.steps.swap(steps);
        result.left = std::move(left);
        for (const LeftChain& chain : result.left)
            result.leftChanges += chain.changes;
        return result;
    }

 private:
    enum ChainState : uint8_t
    {
        MET = 1,         // its newest change was met
        LEFT = 2,        // left as found
        TAKEN_BACK = 4,  // found as before its first change: taken back whole already
        SKIPPING = 8,    // taken back down to a change already (takenBackTo)
    };

    // Which changes belong to one file (or directory), following it through
    // moves; changes marked failed belong to none.
    void buildChains()
    {
        const size_t count = journal.changes.size();
        // Reserved, not touched: what a vector that grows would copy.
        paths.reserve(2 * count + 1, journal.changes.payloadBytes());
        newestOf.reserve(count);
        steps.reserve(count - from);
        chainOf.assign(count, NONE);
        olderInChain.assign(count, NONE);
        std::vector<uint32_t> living;  // path node -> the chain living there
        std::vector<uint32_t> lastAt;  // path node -> the last change there
        living.reserve(2 * count + 1);
        lastAt.reserve(2 * count + 1);
        auto at = [&](uint32_t node) -> uint32_t& {
            if (node >= living.size())
            {
                living.resize(paths.size(), NONE);
                lastAt.resize(paths.size(), NONE);
            }
            return living[node];
        };
        auto newChain = [&]() {
            newestOf.push_back(NONE);
            return static_cast<uint32_t>(newestOf.size() - 1);
        };
        for (size_t i = 0; i < count; ++i)
        {
            if (journal.failed[i])
                continue;
            const Record change = journal.changes[i];
            const uint32_t node = paths.add(change.path);
            uint32_t chain = at(node);
            switch (change.kind)
            {
                case NEW_FILE:
                case MAKE_DIR:
                case CREATE_LOG:
                    chain = newChain();
                    at(node) = chain;
                    break;
                case REMOVE:
                case REMOVE_DIR:
                    chain = chain == NONE ? newChain() : chain;
                    at(node) = NONE;
                    break;
                case MOVE:
                {
                    chain = chain == NONE ? newChain() : chain;
                    at(node) = NONE;
                    const uint32_t dest = paths.add(change.other);
                    at(dest) = chain;
                    break;
                }
                default:
                    chain = chain == NONE ? newChain() : chain;
                    at(node) = chain;
                    break;
            }
            chainOf[i] = chain;
            olderInChain[i] = newestOf[chain];
            newestOf[chain] = static_cast<uint32_t>(i);
            const uint32_t made = change.kind == MOVE ? paths.find(change.other) : node;
            if (createsEntry(change.kind) && lastAt[made] != NONE)
                olderAtPlace[static_cast<uint32_t>(i)] = lastAt[made];
            lastAt[node] = static_cast<uint32_t>(i);
            lastAt[made] = static_cast<uint32_t>(i);
        }
        living.resize(paths.size(), NONE);
        livingAtEnd.swap(living);
        state.assign(newestOf.size(), 0);
    }

    uint32_t nodeOf(const std::string& path) const { return paths.find(path); }

    // Changes whose place was free before them: a new file, folder or log,
    // a move's destination.
    static bool createsEntry(char kind)
    {
        return kind == NEW_FILE || kind == MAKE_DIR || kind == CREATE_LOG || kind == MOVE;
    }

    // The change of another chain that came last before this one in the
    // place it created its entry in (a file removed, a folder removed, a
    // file moved away), when that change is taken back too.
    bool olderChangeAtPlace(uint32_t index, Record& older) const
    {
        const auto found = olderAtPlace.find(index);
        if (found == olderAtPlace.end() || found->second < from)
            return false;
        const uint32_t at = found->second;
        older = journal.changes[at];
        return true;
    }

    // The place holds the entry an older change removed, put back by an
    // earlier undo: its kept entry is gone, and entry is what it kept.
    bool holdsRemovedEntryPutBack(uint32_t index, const Entry& entry) const
    {
        Record older;
        if (!olderChangeAtPlace(index, older) || older.kind != REMOVE || model->keptExists(older.other))
            return false;
        if (older.entryType == REGULAR_FILE)
            return model->hasContent(entry, older.before);
        if (older.entryType == UNREAD_FILE)
            return entry.presence == Presence::FILE && entry.asFound && unreadIdOf(entry) == older.before;
        return entry.presence == Presence::OTHER;
    }

    // The place holds what the older change there had before it: the
    // change in hand is as before already, and the older change checks the
    // rest when its turn comes.
    bool holdsWhatCameBefore(uint32_t index, const Entry& entry) const
    {
        Record older;
        if (entry.presence == Presence::ABSENT || !olderChangeAtPlace(index, older))
            return false;
        switch (older.kind)
        {
            case REMOVE: return holdsRemovedEntryPutBack(index, entry);
            case REMOVE_DIR: return entry.presence == Presence::DIRECTORY;
            case MOVE: return entry.presence == Presence::FILE && nodeOf(older.path) == placeOf(index);
            default: return false;
        }
    }

    // Where a change created its entry.
    uint32_t placeOf(uint32_t index) const
    {
        const Record change = journal.changes[index];
        return nodeOf(change.kind == MOVE ? change.other : change.path);
    }

    void addStep(uint32_t index, uint32_t chain, StepAction action)
    {
        Step step;
        step.change = index;
        step.chain = chain;
        step.action = action;
        steps.push_back(step);
    }

    void visit(uint32_t index, uint32_t chain)
    {
        const Record change = journal.changes[index];
        const bool newest = (state[chain] & MET) == 0;
        state[chain] |= MET;
        if (state[chain] & TAKEN_BACK)
        {
            addStep(index, chain, StepAction::AS_BEFORE);
            return;
        }
        if (state[chain] & SKIPPING)
        {
            if (index > takenBackTo[chain])
            {
                addStep(index, chain, StepAction::AS_BEFORE);
                return;
            }
            state[chain] &= static_cast<uint8_t>(~SKIPPING);
        }
        reason = LeftChain();
        reason.path = fileOf(change);
        reason.kind = change.kind;
        // The last change may never have been made; any change may have
        // been taken back already, by the user or by an earlier undo that
        // had to leave other files. Either way there is nothing to do.
        const bool mayBeUnmade = journal.lastChangeMayBeUnmade && index + 1 == journal.changes.size();
        if (mayBeUnmade && isAsBefore(change, index, chain, true))
            addStep(index, chain, StepAction::AS_BEFORE);
        else if (takeBack(change, index, chain))
            addStep(index, chain, StepAction::TAKE_BACK);
        else if (isAsBefore(change, index, chain, false))
            addStep(index, chain, StepAction::AS_BEFORE);
        else if (change.kind == MOVE && isMovedCopy(change, chain))
            addStep(index, chain, StepAction::OVER_COPY);
        else if (mayBeUnmade && takeBackHalfMade(change, index, chain))
            addStep(index, chain, StepAction::TAKE_BACK);
        else if (newest && takenBackDownTo(chain))
        {
            state[chain] |= SKIPPING;
            addStep(index, chain, StepAction::AS_BEFORE);
        }
        else if (newest && isTakenBackWhole(chain))
        {
            state[chain] |= TAKEN_BACK;
            addStep(index, chain, StepAction::AS_BEFORE);
        }
        else
        {
            if (leadsOut(change))
                reason.why = LeftBecause::OUTSIDE;
            leave(chain, reason);
        }
    }

    bool leadsOut(const Record& change)
    {
        return model->peek(nodeOf(change.path)).outside ||
               (change.kind == MOVE && model->peek(nodeOf(change.other)).outside);
    }

    // The chain is left as found, whole, with every chain whose check relied
    // on what it had put in the model.
    void leave(uint32_t chain, const LeftChain& why)
    {
        std::vector<uint32_t> bound{chain};
        state[chain] |= LEFT;
        left.push_back(why);
        left.back().changes = changesOf(chain);
        for (size_t k = 0; k < bound.size(); ++k)
            for (const uint32_t other : model->dependentsOf(bound[k]))
            {
                if (state[other] & LEFT)
                    continue;
                state[other] |= LEFT;
                bound.push_back(other);
                LeftChain tied;
                tied.why = LeftBecause::BOUND_UP;
                const Record newestChange = journal.changes[newestOf[other]];
                tied.path = fileOf(newestChange);
                tied.kind = newestChange.kind;
                tied.changes = changesOf(other);
                left.push_back(tied);
            }
        model->rollBack(bound);
    }

    size_t changesOf(uint32_t chain) const
    {
        size_t count = 0;
        for (uint32_t at = newestOf[chain]; at != NONE && at >= from; at = olderInChain[at])
            ++count;
        return count;
    }

    // What stands at node, for a message.
    Obstacle obstacleAt(uint32_t node, const Entry& entry) const
    {
        const uint32_t owner = livingAtEnd[node];
        if (!model->isTouched(node) && owner != NONE && (state[owner] & LEFT) != 0)
            return Obstacle::LEFT_FILE;
        switch (entry.presence)
        {
            case Presence::FILE: return Obstacle::OTHER_FILE;
            case Presence::DIRECTORY: return Obstacle::FOLDER;
            default: return Obstacle::NOT_A_FILE;
        }
    }

    void blame(LeftBecause why, uint32_t node, const Entry& entry)
    {
        if (entry.outside)
        {
            reason.why = LeftBecause::OUTSIDE;
            return;
        }
        reason.why = why;
        reason.obstacle = paths.pathOf(node);
        reason.what = obstacleAt(node, entry);
    }

    // The folders an entry at node goes back into, checked: each is there,
    // or can be made because nothing stands in its place. Those to make are
    // added to folders; there is the folder that holds the first of them (or
    // the entry itself, when none is missing), which must let the user add
    // a name.
    bool foldersCanBeMade(uint32_t node, uint32_t chain, std::vector<uint32_t>& folders, uint32_t& there)
    {
        there = PathTree::ROOT;
        for (uint32_t folder = paths.parentOf(node); folder != PathTree::ROOT; folder = paths.parentOf(folder))
        {
            const Entry entry = model->read(folder, chain);
            if (entry.presence == Presence::DIRECTORY)
            {
                there = folder;
                break;
            }
            if (entry.presence != Presence::ABSENT)
            {
                blame(LeftBecause::FOLDER_IN_THE_WAY, folder, entry);
                return false;
            }
            folders.push_back(folder);
        }
        return mayChangeEntriesIn(there);
    }

    // Whether the user may add and remove names in the folder at node: a
    // folder the plan makes again is the user's own.
    bool mayChangeEntriesIn(uint32_t folder)
    {
        if (model->isTouched(folder) && !model->peek(folder).asFound)
            return true;
        if (model->mayChangeEntriesIn(folder))
            return true;
        reason.why = LeftBecause::NO_PERMISSION;
        reason.obstacle = paths.pathOf(folder);
        return false;
    }

    // Whether the user may write the file at node in place (or, for a file
    // with other names, save it whole in its folder, as the take-back does).
    bool mayWriteBack(uint32_t node, const Entry& entry)
    {
        const uint32_t folder = paths.parentOf(node);
        if (model->hasOtherNames(entry) && model->mayChangeEntriesIn(folder))
            return true;
        if (model->mayWrite(entry))
            return true;
        reason.why = LeftBecause::NO_PERMISSION;
        reason.obstacle = paths.pathOf(node);
        return false;
    }

    void makeFolders(const std::vector<uint32_t>& folders)
    {
        for (const uint32_t folder : folders)
            model->makeFolder(folder);
    }

    // Nothing stands in the folder at node but what the plan has taken out.
    bool isEmptyFolder(uint32_t node, const Entry& folder, uint32_t chain)
    {
        if (model->presentIn(node) > 0)
            return false;
        if (!folder.asFound)
            return true;
        const filelayer::FileDescriptor folderFd = openBeneath(rootFd, paths.pathOf(node).substr(3));
        if (!folderFd)
            return false;
        const int listFd = ::openat(folderFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (dir == nullptr)
        {
            if (listFd >= 0)
                ::close(listFd);
            return false;
        }
        bool empty = true;
        while (const dirent* found = readdir(dir))
        {
            const char* name = found->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || filelayer::isTemporaryName(name))
                continue;
            const uint32_t child = paths.child(node, name, std::strlen(name));
            // What the plan has not touched stands there; what it has is counted above.
            if (child == NONE || !model->isTouched(child))
            {
                empty = false;
                break;
            }
            model->read(child, chain);
        }
        closedir(dir);
        return empty;
    }

    // Checks that the tree (as the plan has it so far) is as the change left
    // it, and that the user may take it back; puts in the plan's mind what
    // was there before it.
    bool takeBack(const Record& change, uint32_t index, uint32_t chain)
    {
        const uint32_t node = nodeOf(change.path);
        const uint32_t folder = paths.parentOf(node);
        const Entry entry = model->read(node, chain);
        std::vector<uint32_t> folders;
        uint32_t there = PathTree::ROOT;
        switch (change.kind)
        {
            case WRITE:
            {
                std::string bytes;
                if (entry.presence != Presence::FILE || entry.size != change.stat.size ||
                    !model->bytesAt(entry, change.offset, change.newBytes.size(), bytes) ||
                    bytes != change.newBytes || !mayWriteBack(node, entry))
                    return false;
                Entry written = entry;
                written.asFound = false;
                model->put(node, chain, written);
                model->patch(node, change.offset, change.oldBytes);
                return true;
            }
            case SAVE:
            case REWRITE:
                if (!model->hasContent(entry, change.after))
                    return false;
                if (!model->keptMatches(index, change.other, REGULAR_FILE, change.before))
                {
                    reason.why = LeftBecause::KEPT_CHANGED;
                    return false;
                }
                if (change.kind == SAVE ? !mayChangeEntriesIn(folder) : !mayWriteBack(node, entry))
                    return false;
                model->put(node, chain, model->keptEntryOf(index, change.other));
                return true;
            case NEW_FILE:
                if (!model->hasContent(entry, change.after) || holdsRemovedEntryPutBack(index, entry) ||
                    !mayChangeEntriesIn(folder))
                    return false;
                model->put(node, chain, Entry());
                return true;
            case CREATE_LOG:
                if (entry.presence != Presence::FILE || holdsRemovedEntryPutBack(index, entry) ||
                    !mayChangeEntriesIn(folder))
                    return false;
                model->put(node, chain, Entry());
                return true;
            case REMOVE:
                if (!foldersCanBeMade(node, chain, folders, there))
                    return false;
                if (entry.presence != Presence::ABSENT)
                {
                    blame(LeftBecause::IN_THE_WAY, node, entry);
                    return false;
                }
                if (!model->keptMatches(index, change.other, change.entryType, change.before))
                {
                    reason.why = LeftBecause::KEPT_CHANGED;
                    return false;
                }
                makeFolders(folders);
                model->put(node, chain, model->keptEntryOf(index, change.other));
                return true;
            case REMOVE_DIR:
            {
                if (!foldersCanBeMade(node, chain, folders, there))
                    return false;
                if (entry.presence != Presence::ABSENT)
                {
                    if (entry.presence != Presence::DIRECTORY)
                        blame(LeftBecause::IN_THE_WAY, node, entry);
                    return false;
                }
                makeFolders(folders);
                Entry made;
                made.presence = Presence::DIRECTORY;
                model->put(node, chain, made);
                return true;
            }
            case MAKE_DIR:
                if (entry.presence != Presence::DIRECTORY)
                    return false;
                if (!isEmptyFolder(node, entry, chain))
                {
                    reason.why = LeftBecause::NOT_EMPTY;
                    return false;
                }
                if (!mayChangeEntriesIn(folder))
                    return false;
                model->put(node, chain, Entry());
                return true;
            case MOVE:
                return takeBackMove(change, index, chain);
            default:
                return false;
        }
    }

    // The moved file stands at the destination as the run left it.
    bool isMovedFile(const Record& change, const Entry& dest) const
    {
        // A file no later change touched still has the time it had.
        return dest.presence == Presence::FILE && dest.size == change.stat.size &&
               (!dest.asFound || dest.seconds == change.stat.seconds);
    }

    bool takeBackMove(const Record& change, uint32_t index, uint32_t chain)
    {
        const uint32_t destNode = nodeOf(change.other);
        const uint32_t sourceNode = nodeOf(change.path);
        const Entry dest = model->read(destNode, chain);
        if (!isMovedFile(change, dest) || holdsRemovedEntryPutBack(index, dest))
        {
            if (dest.outside)
                reason.why = LeftBecause::OUTSIDE;
            return false;
        }
        std::vector<uint32_t> folders;
        uint32_t there = PathTree::ROOT;
        if (!foldersCanBeMade(sourceNode, chain, folders, there))
            return false;
        const Entry source = model->read(sourceNode, chain);
        if (source.presence != Presence::ABSENT)
        {
            blame(LeftBecause::IN_THE_WAY, sourceNode, source);
            return false;
        }
        if (!mayChangeEntriesIn(paths.parentOf(destNode)))
            return false;
        makeFolders(folders);
        model->put(sourceNode, chain, dest);
        model->put(destNode, chain, Entry());
        return true;
    }

    // The source of a move holds the very bytes the moved file holds (the
    // update unpacked again): the tree is as before the move already, but
    // for the moved file, which goes back over that copy (with its own time,
    // which a later undo knows it by).
    bool isMovedCopy(const Record& change, uint32_t chain)
    {
        const uint32_t destNode = nodeOf(change.other);
        const uint32_t sourceNode = nodeOf(change.path);
        const Entry dest = model->read(destNode, chain);
        const Entry source = model->read(sourceNode, chain);
        std::string destBytes, sourceBytes;
        if (!isMovedFile(change, dest) || source.presence != Presence::FILE || source.size != dest.size ||
            !model->contents(dest, destBytes) || !model->contents(source, sourceBytes) ||
            destBytes != sourceBytes || !mayChangeEntriesIn(paths.parentOf(destNode)) ||
            !mayChangeEntriesIn(paths.parentOf(sourceNode)))
            return false;
        model->put(sourceNode, chain, dest);
        model->put(destNode, chain, Entry());
        return true;
    }

    // A rewrite in place truncates the file, then writes it again: killed in
    // between, it leaves the file shorter than the new contents and matching
    // neither. Only the run's last change can be caught like that, and the
    // kept copy, checked against the record, gives the file back.
    bool takeBackHalfMade(const Record& change, uint32_t index, uint32_t chain)
    {
        const uint32_t node = nodeOf(change.path);
        const Entry entry = model->read(node, chain);
        if (change.kind != REWRITE || entry.presence != Presence::FILE || !entry.asFound ||
            entry.size > change.after.size ||
            !model->keptMatches(index, change.other, REGULAR_FILE, change.before))
            return false;
        model->put(node, chain, model->keptEntryOf(index, change.other));
        return true;
    }

    // The tree is as it was before the change: its record was written and
    // the change itself not made (possible for the last change only), or
    // the user took it back. A kept file is dropped then, so a removed
    // entry counts as back only with the very contents it had; other kinds
    // of entry only where the change may not have been made.
    bool isAsBefore(const Record& change, uint32_t index, uint32_t chain, bool mayBeUnmade)
    {
        const Entry entry = model->read(nodeOf(change.path), chain);
        // A name that cannot be reached beneath the root tells nothing of
        // what is there: taking it for the state before would drop the
        // kept file of a removal that was never put back.
        if (entry.outside || (entry.presence == Presence::OTHER && !entry.asFound && !entry.inKept))
            return false;
        switch (change.kind)
        {
            case WRITE:
            {
                std::string bytes;
                return entry.presence == Presence::FILE && entry.size == change.stat.size &&
                       model->bytesAt(entry, change.offset, change.oldBytes.size(), bytes) &&
                       bytes == change.oldBytes;
            }
            case SAVE:
            case REWRITE:
                return model->hasContent(entry, change.before);
            case NEW_FILE:
            case MAKE_DIR:
            case CREATE_LOG:
                return entry.presence == Presence::ABSENT || holdsWhatCameBefore(index, entry);
            case REMOVE:
                if (change.entryType == REGULAR_FILE)
                    return model->hasContent(entry, change.before);
                // A file known only by its length and time: still there, untouched.
                if (change.entryType == UNREAD_FILE)
                    return mayBeUnmade && entry.presence == Presence::FILE && entry.asFound &&
                           unreadIdOf(entry) == change.before;
                return mayBeUnmade && entry.presence == Presence::OTHER && !entry.outside;
            case REMOVE_DIR:
                return entry.presence == Presence::DIRECTORY;
            case MOVE:
            {
                if (entry.presence != Presence::FILE)
                    return false;
                const Entry dest = model->read(nodeOf(change.other), chain);
                return dest.presence == Presence::ABSENT ||
                       (!isMovedFile(change, dest) && holdsWhatCameBefore(index, dest));
            }
            default:
                return false;
        }
    }

    // How surely the tree (as the plan has it) is as the change left it.
    enum class Match
    {
        NONE,
        BY_BYTES,     // a header write: the bytes it wrote are there
        BY_TIME,      // a move: a file of its size and time at the destination
        BY_CONTENTS,  // the whole contents the change left
    };

    Match leftAsBy(const Record& change, uint32_t chain)
    {
        const Entry entry = model->read(nodeOf(change.path), chain);
        std::string bytes;
        switch (change.kind)
        {
            case WRITE:
                return entry.presence == Presence::FILE && entry.size == change.stat.size &&
                               model->bytesAt(entry, change.offset, change.newBytes.size(), bytes) &&
                               bytes == change.newBytes
                           ? Match::BY_BYTES
                           : Match::NONE;
            case SAVE:
            case REWRITE:
            case NEW_FILE:
                return model->hasContent(entry, change.after) ? Match::BY_CONTENTS : Match::NONE;
            case MOVE:
                return entry.presence == Presence::ABSENT &&
                               isMovedFile(change, model->read(nodeOf(change.other), chain))
                           ? Match::BY_TIME
                           : Match::NONE;
            default:
                return Match::NONE;
        }
    }

    // Whether a change can have been taken back by an earlier undo: one that
    // kept an entry gave it back, so its kept entry is gone.
    bool mayBeTakenBack(const Record& change) const
    {
        switch (change.kind)
        {
            case WRITE:
            case MOVE:
            case REMOVE_DIR:
                return true;
            case SAVE:
            case REWRITE:
            case REMOVE:
                return !model->keptExists(change.other);
            default:
                return false;
        }
    }

    // The header writes newer than a change, all taken back: where they
    // wrote, the file (at the place of the change) holds what the oldest of
    // them found there. Only writes and moves may be among them.
    bool writesTakenBack(const std::vector<uint32_t>& newer, const Record& change, uint32_t chain)
    {
        std::map<uint64_t, char> found;
        for (const uint32_t at : newer)  // newest first: the oldest write of a byte stays
        {
            const Record write = journal.changes[at];
            if (write.kind == MOVE)
                continue;
            if (write.kind != WRITE)
                return false;
            for (size_t i = 0; i < write.oldBytes.size(); ++i)
                found[write.offset + i] = write.oldBytes[i];
        }
        const Entry entry = model->read(nodeOf(change.path), chain);
        std::string bytes;
        for (const auto& byte : found)
            if (!model->bytesAt(entry, byte.first, 1, bytes) || bytes[0] != byte.second)
                return false;
        return true;
    }

    // An earlier undo, stopped on its way (a kill, a failure), took back the
    // chain's newest changes: the file stands as an older change left it,
    // every change after that one is as before, and it is taken back from
    // there. Found by the contents where the change has them, by size and
    // time for a move, and for a header write by its bytes and those the
    // newer writes found. Records the change in takenBackTo.
    bool takenBackDownTo(uint32_t chain)
    {
        std::vector<uint32_t> newer;
        for (uint32_t at = newestOf[chain]; at != NONE && at >= from; at = olderInChain[at])
        {
            const Record change = journal.changes[at];
            if (!newer.empty())
            {
                const Match match = leftAsBy(change, chain);
                if (match == Match::BY_CONTENTS || match == Match::BY_TIME ||
                    (match == Match::BY_BYTES && writesTakenBack(newer, change, chain)))
                {
                    takenBackTo[chain] = at;
                    return true;
                }
            }
            if (!mayBeTakenBack(change))
                return false;
            newer.push_back(at);
        }
        return false;
    }

    // A chain that an earlier undo took back while it left others: its
    // newest change is out of step, but its file stands as before its first
    // change (by contents or time, so a file the user changed since is not
    // taken for it), and no name it moved the file to holds anything.
    bool isTakenBackWhole(uint32_t chain)
    {
        uint32_t firstIndex = NONE;
        size_t count = 0;
        for (uint32_t at = newestOf[chain]; at != NONE && at >= from; at = olderInChain[at])
        {
            firstIndex = at;
            ++count;
        }
        if (count < 2)
            return false;
        const Record first = journal.changes[firstIndex];
        const uint32_t firstNode = nodeOf(first.path);
        for (uint32_t at = newestOf[chain]; at != NONE && at >= from; at = olderInChain[at])
        {
            const Record change = journal.changes[at];
            if (change.kind == MOVE && nodeOf(change.other) != firstNode &&
                model->read(nodeOf(change.other), chain).presence != Presence::ABSENT)
                return false;
        }
        const Entry entry = model->read(firstNode, chain);
        const bool sameTime = entry.asFound && entry.seconds == first.stat.seconds;
        switch (first.kind)
        {
            case WRITE:
                return sameTime && isAsBefore(first, firstIndex, chain, false);
            case MOVE:
                return sameTime && entry.size == first.stat.size && isAsBefore(first, firstIndex, chain, false);
            case REMOVE:
                return first.entryType == REGULAR_FILE && model->hasContent(entry, first.before);
            default:
                return isAsBefore(first, firstIndex, chain, false);
        }
    }

    const Journal& journal;
    const size_t from;
    const Progress& progress;
    const int rootFd;
    PathTree paths;
    std::vector<uint32_t> chainOf;       // per change; NONE for a failed one
    std::vector<uint32_t> olderInChain;  // per change: its chain's change before it
    // Changes that created an entry where an older change had been: that change.
    std::unordered_map<uint32_t, uint32_t> olderAtPlace;
    std::unordered_map<uint32_t, uint32_t> takenBackTo;  // chain -> the change it stands as left by
    std::vector<uint32_t> newestOf;      // per chain: its newest change
    std::vector<uint32_t> livingAtEnd;   // per path node: the chain whose entry the run left there
    std::vector<uint8_t> state;          // per chain: ChainState bits
    std::unique_ptr<Model> model;
    std::vector<Step> steps;
    std::vector<LeftChain> left;
    LeftChain reason;                    // why the change in hand cannot be taken back
};

// --- Carrying it out -------------------------------------------------------------

std::string failure(const std::string& path)
{
    return path + " (" + std::strerror(errno) + ")";
}

// Gives the kept entry name its place back: a rename, or a copy where the
// kept folder lies on another file system.
bool restoreKept(int keptFd, const std::string& name, const Place& place, bool replace)
{
    if (filelayer::renameAt(keptFd, name.c_str(), place.dir.get(), place.name.c_str(), replace) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    struct stat info;
    const filelayer::FileDescriptor kept = openFileAt(keptFd, name, O_RDONLY);
    if (!kept || fstat(kept.get(), &info) != 0 ||
        filelayer::restoreCopy(kept.get(), info, place.dir.get(), place.name.c_str(), replace) != 0)
        return false;
    filelayer::removeAt(keptFd, name.c_str());
    return true;
}

// The file at place, open for writing in place, when it is still the file
// first found there (info).
filelayer::FileDescriptor openSameForWriting(const Place& place, const struct stat& info)
{
    filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDWR);
    struct stat now;
    if (file && (fstat(file.get(), &now) != 0 || !(filelayer::identityOf(now) == filelayer::identityOf(info))))
    {
        errno = ESTALE;
        return filelayer::FileDescriptor();
    }
    return file;
}

// Header bytes written back. A file with other names (a hard link outside
// the collection, a snapshot) is saved whole, as the run saves such a file,
// so that the other names keep what they hold; where its folder takes no new
// name it is written in place, as the run would write it.
bool undoWrite(const Record& change, const Place& place)
{
    const filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDONLY);
    struct stat info;
    std::string found(change.newBytes.size(), '\0');
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        filelayer::readAt(file.get(), &found[0], found.size(), static_cast<off_t>(change.offset)) !=
            static_cast<long long>(found.size()) ||
        found != change.newBytes)
    {
        errno = errno == 0 ? ESTALE : errno;
        return false;
    }
    if (info.st_nlink > 1 && takesNewNames(place.dir.get()))
        return filelayer::restoreBytesAsNewFile(file.get(), info, change.oldBytes.data(),
                                                change.oldBytes.size(), static_cast<off_t>(change.offset),
                                                change.stat.seconds, change.nanoseconds,
                                                place.dir.get(), place.name.c_str()) == 0;
    const filelayer::FileDescriptor writable = openSameForWriting(place, info);
    return writable && filelayer::restoreBytes(writable.get(), change.oldBytes.data(), change.oldBytes.size(),
                                               static_cast<off_t>(change.offset), change.stat.seconds,
                                               change.nanoseconds) == 0;
}

// A file rewritten in place gets its old contents back from the kept copy,
// in place; a file with other names gets the kept copy in its place instead,
// as undoWrite does it.
bool undoRewrite(const Record& change, const Place& place, int keptFd)
{
    const filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDONLY);
    struct stat info;
    if (!file || fstat(file.get(), &info) != 0)
        return false;
    if (info.st_nlink > 1 && takesNewNames(place.dir.get()))
        return restoreKept(keptFd, change.other, place, true);
    const filelayer::FileDescriptor writable = openSameForWriting(place, info);
    const filelayer::FileDescriptor kept = openFileAt(keptFd, change.other, O_RDONLY);
    struct stat keptInfo;
    if (!writable || !kept || fstat(kept.get(), &keptInfo) != 0 ||
        filelayer::restoreContents(writable.get(), kept.get(), keptInfo) != 0)
        return false;
    filelayer::removeAt(keptFd, change.other.c_str());
    return true;
}

// Changes that put an entry back in a place: the folders on its way are
// made again where they are missing (the update folder deleted after the
// run, say).
bool putsBack(char kind)
{
    return kind == REMOVE || kind == REMOVE_DIR || kind == MOVE;
}

bool undoMade(const Record& change, int rootFd, int keptFd)
{
    Place place;
    if (!place.open(rootFd, change.path, putsBack(change.kind)))
        return false;
    switch (change.kind)
    {
        case WRITE: return undoWrite(change, place);
        case SAVE: return restoreKept(keptFd, change.other, place, true);
        case REWRITE: return undoRewrite(change, place, keptFd);
        case REMOVE: return restoreKept(keptFd, change.other, place, false);
        case NEW_FILE:
        case CREATE_LOG: return filelayer::removeAt(place.dir.get(), place.name.c_str()) == 0;
        case REMOVE_DIR:
            return filelayer::makeDirectoryAt(place.dir.get(), place.name.c_str(), change.mode) == 0;
        case MAKE_DIR: return filelayer::removeDirectoryAt(place.dir.get(), place.name.c_str()) == 0;
        case MOVE:
        {
            Place dest;
            return dest.open(rootFd, change.other) &&
                   filelayer::renameAt(dest.dir.get(), dest.name.c_str(), place.dir.get(),
                                       place.name.c_str(), false) == 0;
        }
        default: return false;
    }
}

bool readWholeAt(const Place& place, std::string& bytes)
{
    const filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDONLY);
    return file && filelayer::readWholeFile(file.get(), bytes, MAX_CHECKED_SIZE);
}

// The source of a move holds the bytes of the moved file again: the moved
// file goes back over that copy, once they are seen to be the same still.
bool moveBackOverCopy(const Record& change, int rootFd)
{
    Place source;
    Place dest;
    std::string sourceBytes, destBytes;
    if (!source.open(rootFd, change.path) || !dest.open(rootFd, change.other) ||
        !readWholeAt(source, sourceBytes) || !readWholeAt(dest, destBytes))
        return false;
    if (sourceBytes != destBytes)
    {
        errno = ESTALE;
        return false;
    }
    return filelayer::renameAt(dest.dir.get(), dest.name.c_str(), source.dir.get(), source.name.c_str(),
                               true) == 0;
}


// A change recorded but never made may still have kept the old file.
void dropUnusedKept(const Record& change, int keptFd)
{
    if (keepsOldEntry(change.kind) && keptFd >= 0)
        filelayer::removeAt(keptFd, change.other.c_str());
}

// The folders (below the root) of the changes from index from on, each once.
std::vector<std::string> foldersOfChanges(const Journal& journal, size_t from)
{
    PathTree folders;
    std::vector<bool> seen;
    std::vector<std::string> found;
    for (size_t i = from; i < journal.changes.size(); ++i)
    {
        const std::string parent = pathparts::parentOf(journal.changes[i].path);
        const uint32_t node = parent == ".." ? PathTree::ROOT : folders.add(parent);
        if (node >= seen.size())
            seen.resize(folders.size(), false);
        if (seen[node])
            continue;
        seen[node] = true;
        found.push_back(node == PathTree::ROOT ? std::string() : parent.substr(3));
    }
    return found;
}

// Temporary names the run's layer made in the directories it changed, left
// by a kill: complete new files never renamed, or stand-ins being written.
// Each directory (relative to the root) with the names found in it.
std::vector<std::pair<std::string, std::vector<std::string>>> findStrays(const Journal& journal, int rootFd)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> strays;
    for (const std::string& directory : foldersOfChanges(journal, 0))
    {
        filelayer::FileDescriptor dirFd = openBeneath(rootFd, directory);
        if (!dirFd)
            continue;
        const int listFd = ::openat(dirFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (dir == nullptr)
        {
            if (listFd >= 0)
                ::close(listFd);
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir))
            if (filelayer::isTemporaryName(entry->d_name))
                names.push_back(entry->d_name);
        closedir(dir);
        if (!names.empty())
            strays.emplace_back(directory, std::move(names));
    }
    return strays;
}

std::string collectionPath(const std::string& directory, const std::string& name)
{
    return "../" + (directory.empty() ? name : directory + "/" + name);
}

void removeStrays(const Journal& journal, int rootFd, std::vector<std::string>& removed)
{
    for (const auto& found : findStrays(journal, rootFd))
    {
        filelayer::FileDescriptor dirFd = openBeneath(rootFd, found.first);
        for (const std::string& name : found.second)
            if (dirFd && filelayer::removeAt(dirFd.get(), name.c_str()) == 0)
                removed.push_back(collectionPath(found.first, name));
    }
}

// The steps of a plan, newest first: each taken back by undo(change), its
// unused kept entry dropped by drop(change), or moved back over a copy by
// overCopy(change). A step that fails ends its chain: the chain's older
// steps are not tried, and count as failed with it.
template <typename Undo, typename Drop, typename OverCopy>
void carryOutSteps(const Journal& journal, const UndoPlan& plan, UndoSummary& summary,
                   const Progress& progress, Undo undo, Drop drop, OverCopy overCopy)
{
    std::unordered_set<uint32_t> ended;
    size_t done = 0;
    for (const Step& step : plan.steps)
    {
        ++done;
        if (progress && (done % PROGRESS_STEP == 0 || done == plan.steps.size()))
            progress(done, plan.steps.size());
        if (ended.count(step.chain) != 0)
        {
            ++summary.failedSteps;
            continue;
        }
        const Record change = journal.changes[step.change];
        errno = 0;
        bool made = true;
        switch (step.action)
        {
            case StepAction::AS_BEFORE:
                drop(change);
                ++summary.asBefore;
                break;
            case StepAction::OVER_COPY:
                made = overCopy(change);
                summary.asBefore += made ? 1 : 0;
                break;
            case StepAction::TAKE_BACK:
                made = undo(change);
                summary.reverted += made ? 1 : 0;
                break;
        }
        if (made)
            continue;
        summary.failed.push_back(failure(fileOf(change)));
        ++summary.failedSteps;
        ended.insert(step.chain);
    }
}

UndoSummary summaryOf(const UndoPlan& plan)
{
    UndoSummary summary;
    summary.left = plan.left;
    summary.leftChanges = plan.leftChanges;
    return summary;
}

// --- In a dry run's model ----------------------------------------------------------

// The folders of a collection path that are missing, made in the model.
void makeFoldersInModel(const std::string& path)
{
    for (size_t slash = path.find('/', 3); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (overlay::makeDirectory(path.substr(0, slash).c_str(), folderMode()) != 0 && errno != EEXIST)
            return;
}

// A change taken back in the model of the tree (Overlay.h), by the names the
// journal gives; kept names are in the folder keptPath.
bool undoInModel(const Record& change, const std::string& keptPath)
{
    const char* path = change.path.c_str();
    const std::string kept = keptPath + "/" + change.other;
    if (putsBack(change.kind))
        makeFoldersInModel(change.path);
    switch (change.kind)
    {
        case WRITE:
        {
            const struct timespec modified = {static_cast<time_t>(change.stat.seconds),
                                              static_cast<long>(change.nanoseconds)};
            return overlay::restoreBytes(path, static_cast<size_t>(change.offset), change.oldBytes.data(),
                                         change.oldBytes.size(), modified);
        }
        case SAVE:
            return overlay::removeEntry(path) == 0 && overlay::moveFile(kept.c_str(), path);
        case REWRITE: return overlay::restoreContents(path, kept.c_str());
        case REMOVE: return overlay::moveFile(kept.c_str(), path);
        case NEW_FILE:
        case CREATE_LOG: return overlay::removeEntry(path) == 0;
        case REMOVE_DIR: return overlay::makeDirectory(path, change.mode) == 0;
        case MAKE_DIR: return overlay::removeDirectory(path) == 0;
        case MOVE: return overlay::moveFile(change.other.c_str(), path);
        default: return false;
    }
}
}  // namespace

UndoPlan planUndo(const Journal& journal, int rootFd, int keptFd, size_t from, const Progress& progress)
{
    Planner planner(journal, rootFd, keptFd, from, progress);
    return planner.plan();
}

UndoSummary carryOut(const Journal& journal, const UndoPlan& plan, int rootFd, int keptFd,
                     const Progress& progress)
{
    UndoSummary summary = summaryOf(plan);
    removeStrays(journal, rootFd, summary.strays);
    carryOutSteps(
        journal, plan, summary, progress,
        [&](const Record& change) { return undoMade(change, rootFd, keptFd); },
        [&](const Record& change) { dropUnusedKept(change, keptFd); },
        [&](const Record& change) { return moveBackOverCopy(change, rootFd); });
    return summary;
}

UndoSummary carryOutInModel(const Journal& journal, const UndoPlan& plan, int rootFd,
                            const std::string& keptPath)
{
    UndoSummary summary = summaryOf(plan);
    for (const auto& found : findStrays(journal, rootFd))
        for (const std::string& name : found.second)
            if (overlay::removeEntry(collectionPath(found.first, name).c_str()) == 0)
                summary.strays.push_back(collectionPath(found.first, name));
    carryOutSteps(
        journal, plan, summary, Progress(),
        [&](const Record& change) { return undoInModel(change, keptPath); },
        [&](const Record& change) {
            if (keepsOldEntry(change.kind))
                overlay::removeEntry((keptPath + "/" + change.other).c_str());
        },
        [&](const Record& change) {
            return overlay::removeEntry(change.path.c_str()) == 0 &&
                   overlay::moveFile(change.other.c_str(), change.path.c_str());
        });
    return summary;
}

}  // namespace journal
