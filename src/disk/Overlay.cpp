/*
 * Keeps an in-memory model of file system changes, so a run can remove, make, move and rewrite
 * files without touching the disk and still get answers as if those changes had happened. Each
 * path becomes a key through keyOf. lookup answers PRESENT (the model holds it), ABSENT (removed,
 * or under something removed or new) or REAL (ask the disk), and caches its answers until
 * modelChanged clears them. New files are built in a slot: stageCreate, then stageWrite or
 * stageCopyFrom, optionally stageOwnerAndMode, and finally stageCommit or stageDrop. Reads of
 * modelled files open the real file when it is unchanged, or else an anonymous memory file that
 * materialize fills; the public operations count what they did in the Summary.
 */
#include "Overlay.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

#include "FileLayer.h"
#include "PathParts.h"

namespace overlay
{
namespace
{
// A file's contents as the model has them: a real file's first length
// bytes or a whole image, with header bytes written over either.
struct Contents
{
    std::string source;                  // a real file; empty with an image
    // Treated as immutable: stageWrite builds a new string instead of appending in place, so
    // copies of these Contents already handed out, such as those in openFiles, keep their bytes.
    std::shared_ptr<const std::string> image;
    // How many bytes the contents cover; with a source, materialize reads only the first length
    // bytes and fails if the real file ends sooner.
    uint64_t length = 0;
    std::map<size_t, std::string> patches;  // offset -> bytes
    // True when opening source directly yields exactly these bytes: no image, no patches, and the
    // real file still has the recorded length. A file that has grown or shrunk since must be
    // materialized instead.
    bool isPlainReal(uint64_t realSize) const
    {
        return !image && patches.empty() && length == realSize;
    }
};

// A path's entry in the model; exists false records a removal and hides any real file of that
// name, because lookupNow checks nodes before the disk.
struct Node
{
    bool exists = false;
    struct stat info = {};
    Contents contents;  // for a file
};

// Edits to one directory's listing: isNew marks a directory made in the run, so nothing real lies
// beneath it; removed holds real names taken out; added holds names made, in the order they were
// made.
struct DirEdits
{
    bool isNew = false;
    std::set<std::string> removed;
    std::vector<std::string> added;
};

// A file being built in a slot before stageCommit names it; directory is the parent key checked by
// stageCreate, and owner carries the mode, and for root the ids, of a file it replaces.
struct Staged
{
    std::string directory;
    mode_t mode = 0;
    bool keepOwner = false;
    struct stat owner = {};
    Contents contents;
};

// The last real file opened for reading, as the disk showed it: the run
// saves a tune right after it loaded it, and asks again for what it just
// learnt. Forgotten whenever the model changes.
struct RecentFile
{
    std::string key;  // empty: none
    struct stat info = {};
    bool linkFree = false;  // opened refusing links: the name is no link itself
    bool writable = false;
};

// What the disk said about a real directory. The run changes no real
// directory's permissions or place, so the answers hold for the whole run.
struct RealDirectory
{
    int entriesError = -1;  // faccessat's errno for adding names, 0 allowed; -1 not asked
    bool deviceKnown = false;
    dev_t device = 0;
};

// All overlay state, one instance per process through model(); on is set only by enable.
struct Model
{
    bool on = false;
    std::unordered_map<std::string, Node> nodes;
    std::unordered_map<std::string, DirEdits> dirs;
    RecentFile recent;
    std::unordered_map<std::string, RealDirectory> realDirectories;
    // What lookup answered since the model last changed: resolving a path
    // asks about each of its directories again and again.
    struct Answered
    {
        Answer answer;
        struct stat info;
    };
    std::unordered_map<std::string, Answered> answered;
    // Keyed by slot numbers from nextSlot, which only grows, so a slot number is never given out
    // twice.
    std::map<int, Staged> staged;
    int nextSlot = 0;
    // Counts up; newStatus subtracts it from the largest ino_t, so invented inode numbers run
    // downward from the top.
    ino_t nextInode = 1;
    Summary summary;
};

Model& model()
{
    static Model m;
    return m;
}

// The key of a path: no empty or "." components, no trailing separator.
std::string keyOf(const char* path)
{
    std::string key;
    const char* at = path;
    while (*at != '\0')
    {
        const char* end = std::strchr(at, '/');
        const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        if (length != 0 && !(length == 1 && at[0] == '.'))
        {
            // A separator goes before every component except the first one of a relative path.
            if (!key.empty() || path[0] == '/')
                key += '/';
            key.append(at, length);
        }
        at += length;
        if (*at == '/')
            ++at;
    }
    return key.empty() ? (path[0] == '/' ? "/" : ".") : key;
}

std::string parentKey(const std::string& key)
{
    const std::string parent = pathparts::parentOf(key);
    // An empty parent from pathparts::parentOf becomes ".", so every key has a directory that
    // lookup can ask about.
    return parent.empty() ? "." : parent;
}

// The effective ids, which a dry run never changes.
struct Ids
{
    uid_t user = geteuid();
    gid_t group = getegid();
    std::vector<gid_t> groups;
    Ids()
    {
        // getgroups with size 0 returns the count; the second call may return fewer, so the vector
        // is shrunk to what was actually filled.
        const int count = getgroups(0, nullptr);
        groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        const int got = groups.empty() ? 0 : getgroups(count, groups.data());
        groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
};

const Ids& ids()
{
    static const Ids effective;
    return effective;
}

bool inGroups(gid_t gid)
{
    const Ids& mine = ids();
    return gid == mine.group || std::find(mine.groups.begin(), mine.groups.end(), gid) != mine.groups.end();
}

// access(2) on status bits with the effective ids (R_OK, W_OK, X_OK).
bool mayAccess(const struct stat& info, int how)
{
    // For root, reading and writing always pass; execute passes only if some execute bit is set or
    // the entry is a directory.
    if (ids().user == 0)
        return (how & X_OK) == 0 || (info.st_mode & 0111) != 0 || S_ISDIR(info.st_mode);
    // Picks the owner (6), group (3) or other (0) bit triple; an owner match decides alone even
    // when the owner bits deny. Example: mode 0640 and the user is the owner, so bits are 6 and
    // read and write pass; for a stranger, bits are 0 and everything fails.
    int shift = 0;
    if (info.st_uid == ids().user)
        shift = 6;
    else if (inGroups(info.st_gid))
        shift = 3;
    const mode_t bits = (info.st_mode >> shift) & 7;
    return ((how & R_OK) == 0 || (bits & 4)) && ((how & W_OK) == 0 || (bits & 2)) &&
           ((how & X_OK) == 0 || (bits & 1));
}

// Declared ahead because lookup and lookupNow call each other.
Answer lookupNow(const std::string& key, struct stat& info);

const size_t MAX_ANSWERED = 4096;

// What the model says about key. Links make no difference: the model holds
// none, and a real name is the disk's to resolve.
Answer lookup(const std::string& key, struct stat& info)
{
    Model& m = model();
    const auto known = m.answered.find(key);
    if (known != m.answered.end())
    {
        if (known->second.answer == Answer::PRESENT)
            info = known->second.info;
        return known->second.answer;
    }
    const Answer answer = lookupNow(key, info);
    if (m.answered.size() >= MAX_ANSWERED)
        m.answered.clear();  // a long stretch without changes: memory stays small
    Model::Answered& kept = m.answered[key];
    kept.answer = answer;
    if (answer == Answer::PRESENT)
        kept.info = info;
    return answer;
}

// Resolution order: a node for the key decides first; then the roots; then the parent, looked up
// recursively, so a key under a removed or non-directory entry is absent. Example: with "a"
// removed, "a/b" is ABSENT, and so is "a/b/c".
Answer lookupNow(const std::string& key, struct stat& info)
{
    Model& m = model();
    const auto node = m.nodes.find(key);
    if (node != m.nodes.end())
    {
        if (!node->second.exists)
            return Answer::ABSENT;
        info = node->second.info;
        return Answer::PRESENT;
    }
    // Roots and ".." are never modelled further up, which ends the recursion on the parent.
    if (key == "." || key == "/" || key == "..")
        return Answer::REAL;
    const std::string parentPath = parentKey(key);
    struct stat parent;
    const Answer above = lookup(parentPath, parent);
    if (above == Answer::ABSENT || (above == Answer::PRESENT && !S_ISDIR(parent.st_mode)))
        return Answer::ABSENT;
    const auto edits = m.dirs.find(parentPath);
    // In a directory made during the run, any name without a node is absent; in a real directory,
    // only names recorded as removed are.
    if (edits != m.dirs.end() &&
        (edits->second.isNew || edits->second.removed.count(pathparts::nameOf(key)) != 0))
        return Answer::ABSENT;
    return Answer::REAL;
}

// The status of key as the run would find it, from the model or the disk.
bool statNow(const std::string& key, struct stat& info, bool followLinks)
{
    switch (lookup(key, info))
    {
        case Answer::PRESENT:
            return true;
        case Answer::ABSENT:
            errno = ENOENT;
            return false;
        default:
            break;
    }
    const RecentFile& recent = model().recent;
    // The remembered status serves an lstat only when the file was opened with O_NOFOLLOW, since
    // only then is the name known to be no symbolic link itself.
    if (recent.key == key && (followLinks || recent.linkFree))
    {
        info = recent.info;
        return true;
    }
    return (followLinks ? stat(key.c_str(), &info) : lstat(key.c_str(), &info)) == 0;
}

// Every change of the model goes through here: what was learnt before it
// may no longer hold.
void modelChanged()
{
    model().recent.key.clear();
    model().answered.clear();
}

RealDirectory& realDirectory(const std::string& dirKey)
{
    return model().realDirectories[dirKey];
}

// Whether the run could add or remove a name in directory dirKey.
bool mayChangeEntries(const std::string& dirKey)
{
    struct stat info;
    const Answer answer = lookup(dirKey, info);
    if (answer == Answer::ABSENT)
    {
        errno = ENOENT;
        return false;
    }
    if (answer == Answer::PRESENT)
    {
        if (!S_ISDIR(info.st_mode))
            return errno = ENOTDIR, false;
        // The comma expression sets errno to EACCES and yields false.
        return mayAccess(info, W_OK | X_OK) || (errno = EACCES, false);
    }
    RealDirectory& real = realDirectory(dirKey);
    if (real.entriesError < 0)
        real.entriesError = faccessat(AT_FDCWD, dirKey.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    errno = real.entriesError;
    return real.entriesError == 0;
}

// For a modelled file, info's mode bits decide; a file just opened for reading reuses the
// writability found then; anything else is asked of the disk.
bool mayWriteFile(const std::string& key, const struct stat& info)
{
    const auto node = model().nodes.find(key);
    if (node != model().nodes.end())
        return mayAccess(info, W_OK);
    if (model().recent.key == key)
        return model().recent.writable || (errno = EACCES, false);
    return faccessat(AT_FDCWD, key.c_str(), W_OK, AT_EACCESS) == 0;
}

bool mayReadFile(const std::string& key, const struct stat& info)
{
    const auto node = model().nodes.find(key);
    if (node != model().nodes.end())
        return mayAccess(info, R_OK);
    return faccessat(AT_FDCWD, key.c_str(), R_OK, AT_EACCESS) == 0;
}

// ABSENT gives 0; a modelled directory gives the device it was given when made, which is its
// parent's; a real one is stat-ed once, with 0 when stat fails.
dev_t deviceOfDirectory(const std::string& dirKey)
{
    struct stat info;
    const Answer answer = lookup(dirKey, info);
    if (answer != Answer::REAL)
        return answer == Answer::PRESENT ? info.st_dev : 0;
    RealDirectory& real = realDirectory(dirKey);
    if (!real.deviceKnown)
    {
        real.device = stat(dirKey.c_str(), &info) == 0 ? info.st_dev : 0;
        real.deviceKnown = true;
    }
    return real.device;
}

// Example: remove real "x" and make "x" again, and x leaves removed without entering added, so the
// listing shows the real entry's position.
void noteAdded(const std::string& key)
{
    modelChanged();
    DirEdits& edits = model().dirs[parentKey(key)];
    const std::string name = pathparts::nameOf(key);
    // A real name taken out and made again keeps its place in the listing.
    if (edits.removed.erase(name) == 0)
        edits.added.push_back(name);
}

// A name added during the run is simply dropped from added; only real names are recorded as
// removed.
void noteRemoved(const std::string& key)
{
    modelChanged();
    DirEdits& edits = model().dirs[parentKey(key)];
    const std::string name = pathparts::nameOf(key);
    for (auto it = edits.added.begin(); it != edits.added.end(); ++it)
    {
        if (*it == name)
        {
            edits.added.erase(it);
            return;
        }
    }
    edits.removed.insert(name);
}

// True when the directory holds no entry in the model.
bool isEmptyDirectory(const std::string& key)
{
    const auto edits = model().dirs.find(key);
    if (edits != model().dirs.end() && !edits->second.added.empty())
        return false;
    if (edits != model().dirs.end() && edits->second.isNew)
        return true;
    DIR* dir = opendir(key.c_str());
    if (dir == nullptr)
        return true;
    bool empty = true;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (edits == model().dirs.end() || edits->second.removed.count(name) == 0)
        {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// For a real file, contents that read the whole file at the size info gives.
Contents contentsOf(const std::string& key, const struct stat& info)
{
    const auto node = model().nodes.find(key);
    if (node != model().nodes.end())
        return node->second.contents;
    Contents contents;
    contents.source = key;
    contents.length = static_cast<uint64_t>(info.st_size);
    return contents;
}

// The descriptors this module opened, with what they hold.
std::map<int, Contents>& openFiles()
{
    static std::map<int, Contents> files;
    return files;
}

// An anonymous file in memory with the contents: nothing in any tree.
int materialize(const Contents& contents)
{
    const int fd = memfd_create("zarnupdate-dry-run", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    bool good = true;
    if (contents.image)
        good = filelayer::writeAllAt(fd, contents.image->data(), contents.image->size(), 0);
    else if (!contents.source.empty())
    {
        const int source = open(contents.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        good = source >= 0;
        char buffer[65536];
        uint64_t done = 0;
        while (good && done < contents.length)
        {
            const size_t want = static_cast<size_t>(
                std::min<uint64_t>(sizeof buffer, contents.length - done));
            const long long got = filelayer::readAt(source, buffer, want, static_cast<off_t>(done));
            // A read of 0 bytes (the file ended before length) or an error stops the copy as a
            // failure.
            good = got > 0 &&
                   filelayer::writeAllAt(fd, buffer, static_cast<size_t>(got), static_cast<off_t>(done));
            done += got > 0 ? static_cast<uint64_t>(got) : 0;
        }
        if (source >= 0)
            close(source);
    }
    for (const auto& patch : contents.patches)
        good = good && filelayer::writeAllAt(fd, patch.second.data(), patch.second.size(),
                                             static_cast<off_t>(patch.first));
    if (!good)
    {
        close(fd);
        errno = EIO;
        return -1;
    }
    return fd;
}

void putFile(const std::string& key, const struct stat& info, Contents contents)
{
    modelChanged();
    Node& node = model().nodes[key];
    node.exists = true;
    node.info = info;
    node.contents = std::move(contents);
}

// The node stays with exists false so the removal hides the real file; its old info is never read,
// because lookupNow returns ABSENT first.
void putAbsent(const std::string& key)
{
    modelChanged();
    Node& node = model().nodes[key];
    node.exists = false;
    node.contents = Contents();
}

mode_t currentUmask()
{
    // The mask can only be read by setting it, so 022 is set and the old value put back; static,
    // so this happens once, and enable triggers it early.
    static const mode_t mask = [] {
        const mode_t m = umask(022);
        umask(m);
        return m;
    }();
    return mask;
}

struct stat newStatus(const std::string& dirKey, mode_t type, mode_t mode, uint64_t size)
{
    struct stat info = {};
    info.st_dev = deviceOfDirectory(dirKey);
    // Example: the first node gets the largest ino_t minus 1 and the next one minus 2.
    info.st_ino = static_cast<ino_t>(-1) - model().nextInode++;  // no real file has it
    // Masked by the umask as open and mkdir would; the bits kept are permissions, setuid, setgid
    // and sticky.
    info.st_mode = type | (mode & ~currentUmask() & 07777);
    info.st_nlink = 1;
    info.st_uid = ids().user;
    info.st_gid = ids().group;
    info.st_size = static_cast<off_t>(size);
    clock_gettime(CLOCK_REALTIME, &info.st_mtim);
    info.st_ctim = info.st_atim = info.st_mtim;
    return info;
}
}  // namespace

void enable()
{
    model().on = true;
    currentUmask();
}

bool active()
{
    return model().on;
}

const Summary& summary()
{
    return model().summary;
}

void clearSummary()
{
    model().summary = Summary();
}

Answer statusOf(const char* path, struct stat& info)
{
    return lookup(keyOf(path), info);
}

// The removed and added pointers refer into the model's map; removeDirectory erases that
// directory's entry.
DirView viewOf(const char* dirPath)
{
    DirView view;
    const std::string key = keyOf(dirPath);
    struct stat info;
    view.answer = lookup(key, info);
    if (view.answer == Answer::PRESENT && !S_ISDIR(info.st_mode))
        view.answer = Answer::ABSENT;
    const auto edits = model().dirs.find(key);
    if (view.answer == Answer::ABSENT || edits == model().dirs.end())
        return view;
    view.isNew = edits->second.isNew;
    view.removed = &edits->second.removed;
    view.added = &edits->second.added;
    // A real directory with listing edits is reported PRESENT, so the caller merges the edits with
    // the disk listing.
    if (view.answer == Answer::REAL)
        view.answer = Answer::PRESENT;
    return view;
}

// A real file is opened from the disk, checked to be regular and remembered as the recent file. A
// modelled one must be regular and readable, then is opened from its source if unchanged, or else
// materialized.
int openForReading(const char* path, struct stat& info, bool refuseLink, bool& writable)
{
    writable = false;
    std::memset(&info, 0, sizeof info);
    const std::string key = keyOf(path);
    const Answer answer = lookup(key, info);
    int fd = -1;
    if (answer == Answer::ABSENT)
    {
        std::memset(&info, 0, sizeof info);
        errno = ENOENT;
        return -1;
    }
    if (answer == Answer::REAL)
    {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (refuseLink ? O_NOFOLLOW : 0));
        if (fd < 0)
            return -1;
        // A failing fstat or any non-regular file is reported as EISDIR.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        {
            close(fd);
            errno = EISDIR;
            return -1;
        }
        writable = faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
        openFiles()[fd] = contentsOf(key, info);
        RecentFile& recent = model().recent;
        recent.key = key;
        recent.info = info;
        recent.linkFree = refuseLink;
        recent.writable = writable;
        return fd;
    }
    if (!S_ISREG(info.st_mode))
        return errno = EISDIR, -1;
    if (!mayReadFile(key, info))
        return errno = EACCES, -1;
    // A PRESENT answer comes only from nodes, so this finds the existing node rather than making
    // one.
    const Contents& contents = model().nodes[key].contents;
    struct stat real;
    if (!contents.source.empty() && stat(contents.source.c_str(), &real) == 0 &&
        contents.isPlainReal(static_cast<uint64_t>(real.st_size)))
        fd = open(contents.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    else
        fd = materialize(contents);
    if (fd < 0)
        return -1;
    writable = mayWriteFile(key, info);
    openFiles()[fd] = contents;
    return fd;
}

// Checked without following links, so a symbolic link itself is removed, not its target;
// directories go to removeDirectory.
int removeEntry(const char* path)
{
    const std::string key = keyOf(path);
    struct stat info;
    if (!statNow(key, info, false))
        return -1;
    if (S_ISDIR(info.st_mode))
        return removeDirectory(path);
    if (!mayChangeEntries(parentKey(key)))
        return -1;
    putAbsent(key);
    noteRemoved(key);
    ++model().summary.removed;
    return 0;
}

int removeDirectory(const char* path)
{
    const std::string key = keyOf(path);
    struct stat info;
    if (!statNow(key, info, false))
        return -1;
    if (!S_ISDIR(info.st_mode))
        return errno = ENOTDIR, -1;
    if (!isEmptyDirectory(key))
        return errno = ENOTEMPTY, -1;
    if (!mayChangeEntries(parentKey(key)))
        return -1;
    putAbsent(key);
    // Drops the removed directory's listing edits; makeDirectory starts a fresh set if the name is
    // made again.
    model().dirs.erase(key);
    noteRemoved(key);
    ++model().summary.dirsRemoved;
    return 0;
}

int makeDirectory(const char* path, mode_t mode)
{
    const std::string key = keyOf(path);
    struct stat info;
    if (statNow(key, info, false))
        return errno = EEXIST, -1;
    if (!mayChangeEntries(parentKey(key)))
        return -1;
    modelChanged();
    Node& node = model().nodes[key];
    node.exists = true;
    node.info = newStatus(parentKey(key), S_IFDIR, mode, 4096);
    // Two links: the parent's entry and the directory's own ".".
    node.info.st_nlink = 2;
    DirEdits& edits = model().dirs[key];
    edits = DirEdits();
    edits.isNew = true;
    noteAdded(key);
    ++model().summary.dirsMade;
    return 0;
}

// Renames without replacing, and only within one device as the parent directories report it.
// Contents and status, inode included, travel with the file.
bool moveFile(const char* source, const char* dest)
{
    const std::string from = keyOf(source);
    const std::string to = keyOf(dest);
    struct stat info;
    struct stat taken;
    if (!statNow(from, info, false))
        return false;
    if (statNow(to, taken, false))
        return errno = EEXIST, false;
    if (!mayChangeEntries(parentKey(from)) || !mayChangeEntries(parentKey(to)))
        return false;
    if (deviceOfDirectory(parentKey(to)) != info.st_dev)
        return errno = EXDEV, false;
    Contents contents = contentsOf(from, info);
    putAbsent(from);
    noteRemoved(from);
    putFile(to, info, std::move(contents));
    noteAdded(to);
    ++model().summary.moved;
    return true;
}

// Only the target directory's permission is checked now; whether the name is taken is checked at
// stageCommit.
int stageCreate(const char* target, mode_t mode)
{
    const std::string directory = parentKey(keyOf(target));
    if (!mayChangeEntries(directory))
        return -1;
    const int slot = model().nextSlot++;
    Staged& staged = model().staged[slot];
    staged.directory = directory;
    staged.mode = mode;
    return slot;
}

bool stageWrite(int slot, const void* data, size_t length)
{
    Staged& staged = model().staged[slot];
    Contents& contents = staged.contents;
    if (!contents.source.empty())
        return errno = EINVAL, false;  // not a mix the program makes
    // Copies the whole image and appends, so earlier shared copies stay unchanged.
    auto image = std::make_shared<std::string>(contents.image ? *contents.image : std::string());
    image->append(static_cast<const char*>(data), length);
    contents.length = image->size();
    contents.image = std::move(image);
    return true;
}

bool stageCopyFrom(int slot, int fd, uint64_t length)
{
    Staged& staged = model().staged[slot];
    const auto source = openFiles().find(fd);
    // Only into an empty slot, only from a descriptor this module opened, and never for more bytes
    // than it holds.
    if (source == openFiles().end() || staged.contents.length != 0 ||
        source->second.length < length)
        return errno = EIO, false;
    staged.contents = source->second;
    staged.contents.length = length;
    return true;
}

void stageOwnerAndMode(int slot, const struct stat& existing)
{
    Staged& staged = model().staged[slot];
    staged.keepOwner = true;
    staged.owner = existing;
}

// Returns an errno value rather than -1, with 0 on success. The slot is gone even when the name is
// taken.
int stageCommit(int slot, const char* target, bool replace)
{
    Staged staged = std::move(model().staged[slot]);
    model().staged.erase(slot);
    const std::string key = keyOf(target);
    struct stat old;
    const bool exists = statNow(key, old, false);
    if (exists && !replace)
        return EEXIST;
    struct stat info = newStatus(staged.directory, S_IFREG, staged.mode, staged.contents.length);
    if (staged.keepOwner)
    {
        // The replaced file's permission bits win over the requested mode; its owner and group
        // carry over only for root.
        info.st_mode = S_IFREG | (staged.owner.st_mode & 07777);
        if (ids().user == 0)
        {
            info.st_uid = staged.owner.st_uid;
            info.st_gid = staged.owner.st_gid;
        }
    }
    model().summary.bytes += staged.contents.length;
    // A replacement counts as rewritten and leaves the listing alone; a new name counts as created
    // and is added.
    ++(exists ? model().summary.rewritten : model().summary.created);
    putFile(key, info, std::move(staged.contents));
    if (!exists)
        noteAdded(key);
    return 0;
}

void stageDrop(int slot)
{
    model().staged.erase(slot);
}

// True when the file is missing (ENOENT) so it can be made, or when it is a regular file the run
// may write.
bool openTarget(const char* path, bool& exists, struct stat& info)
{
    const std::string key = keyOf(path);
    exists = statNow(key, info, true);
    if (!exists)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) && mayWriteFile(key, info);
}

bool writeHead(const char* path, size_t offset, const void* bytes, size_t length)
{
    const std::string key = keyOf(path);
    struct stat info;
    if (!statNow(key, info, true))
        return false;
    Contents contents = contentsOf(key, info);
    const char* data = static_cast<const char*>(bytes);
    // Earlier patches that this one touches merge with it into one.
    size_t begin = offset;
    // Example: patches at 0 "ab" and 5 "xy", then 3 bytes at offset 2: both patches touch 2..5, so
    // begin becomes 0 and end 7, and one patch "ab" + new bytes + "xy" is stored at 0.
    size_t end = offset + length;
    // Patches are visited in ascending offset order while end grows, so a patch that touches only
    // the widened range still joins.
    for (const auto& patch : contents.patches)
    {
        if (patch.first <= end && patch.first + patch.second.size() >= begin)
        {
            begin = std::min(begin, patch.first);
            end = std::max(end, patch.first + patch.second.size());
        }
    }
    std::string merged(end - begin, '\0');
    for (auto it = contents.patches.begin(); it != contents.patches.end();)
    {
        if (it->first >= begin && it->first + it->second.size() <= end)
        {
            merged.replace(it->first - begin, it->second.size(), it->second);
            it = contents.patches.erase(it);
        }
        else
            ++it;
    }
    merged.replace(offset - begin, length, data, length);
    contents.patches[begin] = std::move(merged);
    model().summary.bytes += length;
    ++model().summary.headersWritten;
    // The size stays as it was; only the modification time changes.
    clock_gettime(CLOCK_REALTIME, &info.st_mtim);
    putFile(key, info, std::move(contents));
    return true;
}

int replaceWhole(const char* path, const void* image, size_t length, struct stat& info)
{
    const std::string key = keyOf(path);
    struct stat old;
    const bool exists = statNow(key, old, true);
    // Builds a new file and swaps it in. A new file gets 0664 before the umask; an existing one's
    // mode comes from stageOwnerAndMode.
    const int slot = stageCreate(path, exists ? 0600 : 0664);
    if (slot >= 0)
    {
        if (exists)
            stageOwnerAndMode(slot, old);
        stageWrite(slot, image, length);
        stageCommit(slot, path, true);
        statNow(key, info, true);
        return 0;
    }
    // The directory takes no new name: the file can only be rewritten in place, and 1 reports that
    // this was not possible either.
    if (!exists || !mayReadFile(key, old))
        return 1;
    // Rewritten in place: the same file with new contents.
    Contents contents;
    contents.image = std::make_shared<std::string>(static_cast<const char*>(image), length);
    contents.length = length;
    old.st_size = static_cast<off_t>(length);
    clock_gettime(CLOCK_REALTIME, &old.st_mtim);
    putFile(key, old, std::move(contents));
    model().summary.bytes += length;
    ++model().summary.rewritten;
    info = old;
    return 0;
}

// A file with other names is given back its bytes as a new file, where its
// directory takes one: the other names keep what they hold.
bool savedAsNewFile(const std::string& key, const struct stat& info)
{
    return info.st_nlink > 1 && mayChangeEntries(parentKey(key));
}

// Writes bytes over the file and then sets its modification time to modified. Write permission is
// not needed when a file with more than one link is saved as a new file instead.
bool restoreBytes(const char* path, size_t offset, const void* bytes, size_t length,
                  const struct timespec& modified)
{
    struct stat info;
    const std::string key = keyOf(path);
    if (!statNow(key, info, false))
        return false;
    if (!S_ISREG(info.st_mode))
        return errno = EINVAL, false;
    if (!mayReadFile(key, info) || (!savedAsNewFile(key, info) && !mayWriteFile(key, info)) ||
        !writeHead(path, offset, bytes, length))
        return false;
    modelChanged();
    model().nodes[key].info.st_mtim = modified;
    return true;
}

bool restoreContents(const char* path, const char* from)
{
    const std::string key = keyOf(path);
    const std::string source = keyOf(from);
    struct stat info;
    struct stat sourceInfo;
    if (!statNow(key, info, false) || !statNow(source, sourceInfo, false))
        return false;
    if (!S_ISREG(info.st_mode) || !S_ISREG(sourceInfo.st_mode))
        return errno = EINVAL, false;
    // A file with more than one link is unlinked, and from is moved into its place, so its other
    // names keep their bytes.
    if (savedAsNewFile(key, info))
        return removeEntry(path) == 0 && moveFile(from, path);
    if (!mayReadFile(key, info) || !mayWriteFile(key, info))
        return false;
    info.st_size = sourceInfo.st_size;
    clock_gettime(CLOCK_REALTIME, &info.st_mtim);
    // Otherwise path keeps its own status and takes from's contents, copied before from is
    // removed.
    putFile(key, info, contentsOf(source, sourceInfo));
    return removeEntry(from) == 0;
}

}  // namespace overlay
