// Taking back a run: a plan checked against the tree, then carried out.
#include "Journal.h"
#include "Overlay.h"
#include "PathParts.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <set>
#include <sys/syscall.h>
#include <unistd.h>

namespace journal
{
namespace
{
// Larger files are not read into memory to be checked: they are taken for
// changed.
const uint64_t MAX_CHECKED_SIZE = 256ULL << 20;

// --- Names beneath the collection's root ----------------------------------------

// "../A/B/c" -> directory "A/B" and name "c".
void splitCollectionPath(const std::string& path, std::string& directory, std::string& name)
{
    const std::string below = path.substr(3);
    directory = pathparts::parentOf(below);
    name = pathparts::nameOf(below);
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
        const std::string part = directory.substr(start, slash - start);
        at = filelayer::FileDescriptor(
            ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        start = slash + 1;
    }
    return at;
}

// A collection path's directory, opened, and its last component.
struct Place
{
    filelayer::FileDescriptor dir;
    std::string name;
    bool open(int rootFd, const std::string& path)
    {
        std::string directory;
        splitCollectionPath(path, directory, name);
        dir = openBeneath(rootFd, directory);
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

// --- The tree as the plan sees it ------------------------------------------------

enum class Presence
{
    ABSENT,
    FILE,       // a regular file
    DIRECTORY,
    OTHER,      // a link, a device, a name that cannot be reached
};

// What stands at a path at one point of the plan's walk back through the
// run: the tree's own entry as found, or one the plan has put back in its
// mind, its bytes those of a file in the tree or in the kept folder with
// some bytes written back.
struct Entry
{
    Presence presence = Presence::ABSENT;
    bool inKept = false;
    std::string source;                 // collection path or kept name of its bytes
    bool asFound = false;               // the tree's entry, untouched by the plan
    bool outside = false;               // its name leads out of the collection
    uint64_t size = 0;
    std::map<uint64_t, char> patches;   // bytes that differ from the source's
    struct stat found = {};             // asFound: its status
};

class Model
{
 public:
    Model(int rootFd, int keptFd) : rootFd(rootFd), keptFd(keptFd) {}

    Entry& at(const std::string& path)
    {
        auto known = entries.find(path);
        if (known != entries.end())
            return known->second;
        return entries[path] = entryInTree(path);
    }

    // The entry's bytes, with what the plan wrote back.
    bool contents(const Entry& entry, std::string& bytes) const
    {
        if (entry.presence != Presence::FILE)
            return false;
        filelayer::FileDescriptor file;
        if (entry.inKept)
            file = openFileAt(keptFd, entry.source, O_RDONLY);
        else
        {
            Place place;
            if (place.open(rootFd, entry.source))
                file = openFileAt(place.dir.get(), place.name, O_RDONLY);
        }
        if (!file || !filelayer::readWholeFile(file.get(), bytes, MAX_CHECKED_SIZE) ||
            bytes.size() != entry.size)
            return false;
        for (const auto& patch : entry.patches)
            if (patch.first < bytes.size())
                bytes[static_cast<size_t>(patch.first)] = patch.second;
        return true;
    }

    bool hasContent(const Entry& entry, const ContentId& id) const
    {
        std::string bytes;
        return entry.size == id.size && contents(entry, bytes) &&
               hashBytes(bytes.data(), bytes.size()) == id.hash;
    }

    // A kept entry as the record says it was kept.
    bool keptMatches(const std::string& name, char type, const ContentId& id) const
    {
        struct stat info;
        if (!statAt(keptFd, name, info))
            return false;
        if (type == REGULAR_FILE)
        {
            Entry kept = keptEntry(name, info);
            return S_ISREG(info.st_mode) && hasContent(kept, id);
        }
        if (type == UNREAD_FILE)
        {
            const ContentId found = unreadFileId(info);
            return S_ISREG(info.st_mode) && found == id;
        }
        if (type == SYMBOLIC_LINK)
        {
            char target[4096];
            const ssize_t length = readlinkat(keptFd, name.c_str(), target, sizeof target);
            return S_ISLNK(info.st_mode) && length >= 0 &&
                   static_cast<uint64_t>(length) == id.size &&
                   hashBytes(target, static_cast<size_t>(length)) == id.hash;
        }
        return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode);
    }

    bool keptExists(const std::string& name) const
    {
        struct stat info;
        return statAt(keptFd, name, info);
    }

    static Entry keptEntry(const std::string& name, const struct stat& info)
    {
        Entry entry;
        entry.presence = S_ISREG(info.st_mode) ? Presence::FILE : Presence::OTHER;
        entry.inKept = true;
        entry.source = name;
        entry.size = static_cast<uint64_t>(info.st_size);
        return entry;
    }

    // Everything the plan put in its mind is forgotten.
    void reset() { entries.clear(); }

 private:
    Entry entryInTree(const std::string& path) const
    {
        Entry entry;
        Place place;
        struct stat info;
        if (!place.open(rootFd, path))
        {
            entry.presence = errno == ENOENT ? Presence::ABSENT : Presence::OTHER;
            entry.outside = errno == EXDEV || errno == ELOOP;
            return entry;
        }
        if (!statAt(place.dir.get(), place.name, info))
        {
            entry.presence = errno == ENOENT ? Presence::ABSENT : Presence::OTHER;
            return entry;
        }
        entry.presence = S_ISREG(info.st_mode)   ? Presence::FILE
                         : S_ISDIR(info.st_mode) ? Presence::DIRECTORY
                                                 : Presence::OTHER;
        entry.source = path;
        entry.asFound = true;
        entry.size = static_cast<uint64_t>(info.st_size);
        entry.found = info;
        return entry;
    }

    int rootFd;
    int keptFd;
    std::map<std::string, Entry> entries;

    friend class Planner;
};

// The bytes an entry holds at offset, with the plan's own written back.
bool bytesAt(const Model& model, const Entry& entry, uint64_t offset, size_t length, std::string& bytes)
{
    std::string whole;
    if (!model.contents(entry, whole) || offset + length > whole.size())
        return false;
    bytes = whole.substr(static_cast<size_t>(offset), length);
    return true;
}

// --- The plan -----------------------------------------------------------------------

// Which changes belong to one file (or directory), following it through moves.
std::vector<size_t> chainsOf(const std::vector<Record>& changes, const std::vector<bool>& failed)
{
    std::vector<size_t> chain(changes.size(), 0);
    std::map<std::string, size_t> living;  // path -> chain living there
    size_t next = 0;
    auto chainAt = [&](const std::string& path) {
        auto found = living.find(path);
        return found != living.end() ? found->second : next++;
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        if (failed[i])
            continue;
        const Record& change = changes[i];
        switch (change.kind)
        {
            case NEW_FILE:
            case MAKE_DIR:
            case CREATE_LOG:
                chain[i] = next++;
                living[change.path] = chain[i];
                break;
            case REMOVE:
            case REMOVE_DIR:
                chain[i] = chainAt(change.path);
                living.erase(change.path);
                break;
            case MOVE:
                chain[i] = chainAt(change.path);
                living.erase(change.path);
                living[change.other] = chain[i];
                break;
            default:
                chain[i] = chainAt(change.path);
                living[change.path] = chain[i];
                break;
        }
    }
    return chain;
}

class Planner
{
 public:
    Planner(const Journal& journal, int rootFd, int keptFd, size_t from)
        : journal(journal), model(rootFd, keptFd), from(from),
          chain(chainsOf(journal.changes, journal.failed))
    {
    }

    UndoPlan plan()
    {
        UndoPlan result;
        // Each walk that finds a chain out of step leaves that chain and
        // walks again without it, from the tree as it is.
        for (;;)
        {
            model.reset();
            result.steps.clear();
            size_t outOfStep = 0;
            if (walk(result.steps, outOfStep))
                break;
            leftChains.insert(chain[outOfStep]);
            const Record& change = journal.changes[outOfStep];
            const bool outside = model.at(change.path).outside ||
                                 (change.kind == MOVE && model.at(change.other).outside);
            (outside ? result.outside : result.left).push_back(pathOf(change));
        }
        return result;
    }

 private:
    static const std::string& pathOf(const Record& change)
    {
        return change.kind == MOVE ? change.other : change.path;
    }

    bool walk(std::vector<Step>& steps, size_t& outOfStep)
    {
        std::set<size_t> met;           // chains whose newest change was met
        std::set<size_t> takenBack;     // chains found as before their first change
        for (size_t i = journal.changes.size(); i > from; --i)
        {
            const size_t index = i - 1;
            if (journal.failed[index] || leftChains.count(chain[index]) != 0)
                continue;
            const bool newest = met.insert(chain[index]).second;
            if (takenBack.count(chain[index]) != 0)
            {
                steps.push_back(Step{index, false});
                continue;
            }
            const Record& change = journal.changes[index];
            // The last change may never have been made; any change may have
            // been taken back already, by the user or by an earlier undo that
            // had to leave other files. Either way there is nothing to do.
            const bool mayBeUnmade = journal.lastChangeMayBeUnmade && index + 1 == journal.changes.size();
            if (mayBeUnmade && isAsBefore(change, true))
                steps.push_back(Step{index, false});
            else if (takeBack(change))
                steps.push_back(Step{index, true});
            else if (isAsBefore(change, false))
                steps.push_back(Step{index, false});
            else if (mayBeUnmade && takeBackHalfMade(change))
                steps.push_back(Step{index, true});
            else if (newest && isTakenBackWhole(chain[index]))
            {
                takenBack.insert(chain[index]);
                steps.push_back(Step{index, false});
            }
            else
            {
                outOfStep = index;
                return false;
            }
        }
        return true;
    }

    // A chain that an earlier undo took back while it left others: its
    // newest change is out of step, but its file stands as before its first
    // change (by contents or time, so a file the user changed since is not
    // taken for it), and no name it moved the file to holds anything.
    bool isTakenBackWhole(size_t id)
    {
        std::vector<size_t> changes;
        for (size_t i = from; i < journal.changes.size(); ++i)
            if (!journal.failed[i] && chain[i] == id)
                changes.push_back(i);
        if (changes.size() < 2)
            return false;
        const Record& first = journal.changes[changes.front()];
        for (const size_t i : changes)
        {
            const Record& change = journal.changes[i];
            if (change.kind == MOVE && change.other != first.path &&
                model.at(change.other).presence != Presence::ABSENT)
                return false;
        }
        const Entry& entry = model.at(first.path);
        const bool sameTime = entry.asFound && static_cast<int64_t>(entry.found.st_mtim.tv_sec) == first.stat.seconds;
        switch (first.kind)
        {
            case WRITE:
                return sameTime && isAsBefore(first, false);
            case MOVE:
                return sameTime && entry.size == first.stat.size && isAsBefore(first, false);
            case REMOVE:
                return first.entryType == REGULAR_FILE && entry.presence == Presence::FILE &&
                       model.hasContent(entry, first.before);
            default:
                return isAsBefore(first, false);
        }
    }

    // The tree is as it was before the change: its record was written and
    // the change itself not made (possible for the last change only), or
    // the user took it back. A kept file is dropped then, so a removed
    // entry counts as back only with the very contents it had; other kinds
    // of entry only where the change may not have been made.
    bool isAsBefore(const Record& change, bool mayBeUnmade)
    {
        Entry& entry = model.at(change.path);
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
                       bytesAt(model, entry, change.offset, change.oldBytes.size(), bytes) &&
                       bytes == change.oldBytes;
            }
            case SAVE:
            case REWRITE:
                return entry.presence == Presence::FILE && model.hasContent(entry, change.before);
            case NEW_FILE:
            case MAKE_DIR:
            case CREATE_LOG:
                return entry.presence == Presence::ABSENT;
            case REMOVE:
                if (change.entryType == REGULAR_FILE)
                    return entry.presence == Presence::FILE && model.hasContent(entry, change.before);
                // A file known only by its length and time: still there, untouched.
                if (change.entryType == UNREAD_FILE)
                    return mayBeUnmade && entry.presence == Presence::FILE && entry.asFound &&
                           unreadFileId(entry.found) == change.before;
                return mayBeUnmade && entry.presence == Presence::OTHER && !entry.outside;
            case REMOVE_DIR:
                return entry.presence == Presence::DIRECTORY;
            case MOVE:
                return entry.presence == Presence::FILE && model.at(change.other).presence == Presence::ABSENT;
            default:
                return false;
        }
    }

    // Checks that the tree (as the plan has it so far) is as the change left
    // it, and puts in the plan's mind what was there before it.
    bool takeBack(const Record& change)
    {
        Entry& entry = model.at(change.path);
        switch (change.kind)
        {
            case WRITE:
            {
                std::string bytes;
                if (entry.presence != Presence::FILE || entry.size != change.stat.size ||
                    !bytesAt(model, entry, change.offset, change.newBytes.size(), bytes) ||
                    bytes != change.newBytes)
                    return false;
                for (size_t i = 0; i < change.oldBytes.size(); ++i)
                    entry.patches[change.offset + i] = change.oldBytes[i];
                entry.asFound = false;
                return true;
            }
            case SAVE:
            case REWRITE:
            {
                if (entry.presence != Presence::FILE || !model.hasContent(entry, change.after) ||
                    !model.keptMatches(change.other, REGULAR_FILE, change.before))
                    return false;
                entry = keptEntryOf(change.other);
                return true;
            }
            case NEW_FILE:
                if (entry.presence != Presence::FILE || !model.hasContent(entry, change.after))
                    return false;
                entry = Entry();
                return true;
            case CREATE_LOG:
                if (entry.presence != Presence::FILE)
                    return false;
                entry = Entry();
                return true;
            case REMOVE:
                if (entry.presence != Presence::ABSENT ||
                    !model.keptMatches(change.other, change.entryType, change.before))
                    return false;
                entry = keptEntryOf(change.other);
                return true;
            case REMOVE_DIR:
                if (entry.presence != Presence::ABSENT)
                    return false;
                entry = Entry();
                entry.presence = Presence::DIRECTORY;
                return true;
            case MAKE_DIR:
                if (entry.presence != Presence::DIRECTORY || holdsAnything(change.path))
                    return false;
                entry = Entry();
                return true;
            case MOVE:
                return takeBackMove(change);
            default:
                return false;
        }
    }

    // A rewrite in place truncates the file, then writes it again: killed in
    // between, it leaves the file shorter than the new contents and matching
    // neither. Only the run's last change can be caught like that, and the
    // kept copy, checked against the record, gives the file back.
    bool takeBackHalfMade(const Record& change)
    {
        Entry& entry = model.at(change.path);
        if (change.kind != REWRITE || entry.presence != Presence::FILE || !entry.asFound ||
            entry.size > change.after.size ||
            !model.keptMatches(change.other, REGULAR_FILE, change.before))
            return false;
        entry = keptEntryOf(change.other);
        return true;
    }

    bool takeBackMove(const Record& change)
    {
        Entry& dest = model.at(change.other);
        Entry& source = model.at(change.path);
        if (dest.presence != Presence::FILE || source.presence != Presence::ABSENT ||
            dest.size != change.stat.size)
            return false;
        // A file no later change touched still has the time it had.
        if (dest.asFound && static_cast<int64_t>(dest.found.st_mtim.tv_sec) != change.stat.seconds)
            return false;
        source = dest;
        dest = Entry();
        return true;
    }

    Entry keptEntryOf(const std::string& name) const
    {
        struct stat info = {};
        statAt(model.keptFd, name, info);
        return Model::keptEntry(name, info);
    }

    // Whether the plan has anything standing below directory path.
    bool holdsAnything(const std::string& path) const
    {
        const std::string prefix = path + "/";
        for (auto it = model.entries.lower_bound(prefix);
             it != model.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (it->second.presence != Presence::ABSENT)
                return true;
        return false;
    }

    const Journal& journal;
    Model model;
    size_t from;
    std::vector<size_t> chain;
    std::set<size_t> leftChains;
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

bool undoWrite(const Record& change, const Place& place)
{
    const filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDWR);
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
    return filelayer::restoreBytes(file.get(), change.oldBytes.data(), change.oldBytes.size(),
                                   static_cast<off_t>(change.offset), change.stat.seconds,
                                   change.nanoseconds) == 0;
}

bool undoRewrite(const Record& change, const Place& place, int keptFd)
{
    const filelayer::FileDescriptor file = openFileAt(place.dir.get(), place.name, O_RDWR);
    const filelayer::FileDescriptor kept = openFileAt(keptFd, change.other, O_RDONLY);
    struct stat info;
    if (!file || !kept || fstat(kept.get(), &info) != 0 ||
        filelayer::restoreContents(file.get(), kept.get(), info) != 0)
        return false;
    filelayer::removeAt(keptFd, change.other.c_str());
    return true;
}

bool undoMade(const Record& change, int rootFd, int keptFd)
{
    Place place;
    if (!place.open(rootFd, change.path))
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


// A change recorded but never made may still have kept the old file.
void dropUnusedKept(const Record& change, int keptFd)
{
    if (keepsOldEntry(change.kind) && keptFd >= 0)
        filelayer::removeAt(keptFd, change.other.c_str());
}

// Temporary names the run's layer made in the directories it changed, left
// by a kill: complete new files never renamed, or stand-ins being written.
// Each directory (relative to the root) with the names found in it.
std::map<std::string, std::vector<std::string>> findStrays(const Journal& journal, size_t from, int rootFd)
{
    std::set<std::string> directories;
    for (size_t i = from; i < journal.changes.size(); ++i)
    {
        std::string directory, name;
        splitCollectionPath(journal.changes[i].path, directory, name);
        directories.insert(directory);
    }
    std::map<std::string, std::vector<std::string>> strays;
    for (const std::string& directory : directories)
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
        while (const dirent* entry = readdir(dir))
            if (filelayer::isTemporaryName(entry->d_name))
                strays[directory].push_back(entry->d_name);
        closedir(dir);
    }
    return strays;
}

std::string collectionPath(const std::string& directory, const std::string& name)
{
    return "../" + (directory.empty() ? name : directory + "/" + name);
}

void removeStrays(const Journal& journal, size_t from, int rootFd, std::vector<std::string>& removed)
{
    for (const auto& found : findStrays(journal, from, rootFd))
    {
        filelayer::FileDescriptor dirFd = openBeneath(rootFd, found.first);
        for (const std::string& name : found.second)
            if (dirFd && filelayer::removeAt(dirFd.get(), name.c_str()) == 0)
                removed.push_back(collectionPath(found.first, name));
    }
}

// The steps of a plan, each taken back by undo(change) when it was made,
// its unused kept entry dropped by drop(change) when it was not.
template <typename Undo, typename Drop>
void carryOutSteps(const Journal& journal, const UndoPlan& plan, UndoSummary& summary, Undo undo,
                   Drop drop)
{
    for (const Step& step : plan.steps)
    {
        const Record& change = journal.changes[step.change];
        if (!step.made)
        {
            drop(change);
            ++summary.asBefore;
            continue;
        }
        errno = 0;
        if (undo(change))
            ++summary.reverted;
        else
            summary.failed.push_back(failure(change.kind == MOVE ? change.other : change.path));
    }
}

// --- In a dry run's model ----------------------------------------------------------

// A change taken back in the model of the tree (Overlay.h), by the names the
// journal gives; kept names are in the folder keptPath.
bool undoInModel(const Record& change, const std::string& keptPath)
{
    const char* path = change.path.c_str();
    const std::string kept = keptPath + "/" + change.other;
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
        case REWRITE:
            return overlay::restoreContents(path, kept.c_str()) && overlay::removeEntry(kept.c_str()) == 0;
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

UndoPlan planUndo(const Journal& journal, int rootFd, int keptFd, size_t from)
{
    Planner planner(journal, rootFd, keptFd, from);
    return planner.plan();
}

UndoSummary carryOut(const Journal& journal, const UndoPlan& plan, int rootFd, int keptFd)
{
    UndoSummary summary;
    summary.left = plan.left;
    summary.outside = plan.outside;
    removeStrays(journal, 0, rootFd, summary.strays);
    carryOutSteps(
        journal, plan, summary, [&](const Record& change) { return undoMade(change, rootFd, keptFd); },
        [&](const Record& change) { dropUnusedKept(change, keptFd); });
    return summary;
}

UndoSummary carryOutInModel(const Journal& journal, const UndoPlan& plan, int rootFd,
                            const std::string& keptPath)
{
    UndoSummary summary;
    summary.left = plan.left;
    summary.outside = plan.outside;
    for (const auto& found : findStrays(journal, 0, rootFd))
        for (const std::string& name : found.second)
            if (overlay::removeEntry(collectionPath(found.first, name).c_str()) == 0)
                summary.strays.push_back(collectionPath(found.first, name));
    carryOutSteps(
        journal, plan, summary, [&](const Record& change) { return undoInModel(change, keptPath); },
        [&](const Record& change) {
            if (keepsOldEntry(change.kind))
                overlay::removeEntry((keptPath + "/" + change.other).c_str());
        });
    return summary;
}

}  // namespace journal
