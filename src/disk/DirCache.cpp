#include "DirCache.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "Overlay.h"
#include "PathParts.h"

namespace dircache
{
namespace
{
// Estimated bytes the kept listings may take; past it they are all dropped
// before the next one is kept, which bounds the run's memory on any tree.
const size_t MEMORY_BUDGET = 6u << 20;
// Listings with at least this many entries get a hash index of their names
// once they are searched a second time; many are searched only once before
// a change drops them.
const size_t INDEXED_SIZE = 16;
// Rough cost of a kept listing beyond its texts and tables.
const size_t LISTING_OVERHEAD = 160;
const size_t ENTRY_BUFFER_SIZE = 32768;

// Hash of a name with its letters folded, eight bytes at a time. Setting
// bit 5 of every byte turns upper-case letters into lower-case ones (and
// merges a few pairs of other characters, which costs no more than a rare
// extra comparison): names that strcasecmp finds equal hash alike.
uint32_t foldedHash(const char* text, size_t length)
{
    const uint64_t FOLD = 0x2020202020202020ull;
    const uint64_t MULTIPLIER = 0x9E3779B97F4A7C15ull;
    uint64_t hash = length * MULTIPLIER;
    for (size_t done = 0; done < length; done += 8)
    {
        uint64_t word = 0;
        std::memcpy(&word, text + done, length - done < 8 ? length - done : 8);
        hash = (hash ^ (word | FOLD)) * MULTIPLIER;
        hash ^= hash >> 29;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct DirIdentity
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const DirIdentity& other) const
    {
        return dev != other.dev ? dev < other.dev : ino < other.ino;
    }
};

// One directory's entries in the order the system delivered them.
class Listing
{
 public:
    // Reads every entry of dir; false when reading stopped on an error, so
    // that only the entries before it are known.
    bool read(int dirFd);
    // Gives back what reading reserved beyond the names.
    void compact();
    const char* find(const char* name);
    // The first entry that matches name and is not in skipped.
    const char* findSkipping(const char* name, const std::set<std::string>& skipped);
    // Every entry's name in listing order.
    void allNames(std::vector<std::string>& out) const;
    // True when name is an entry and no two entries differ only in case:
    // then no order of the entries changes the answer of any lookup.
    bool holdsUniquely(const char* name);
    // Takes out the entry spelt exactly name; false when there is none.
    // Taking an entry out of a directory leaves the order of the others.
    bool remove(const char* name);
    // Adds a new entry; false, with nothing changed, when an entry equals
    // name but for case: where the new one comes in the listing order would
    // matter then, and only the system knows it.
    bool add(const char* name);
    // True when the entry spelt exactly name is known to be neither a
    // directory nor a link, which may lead to one.
    bool holdsNonDirectory(const char* name);
    // The entry spelt exactly name may be another kind of file now.
    void forgetType(const char* name);
    size_t memoryUse() const;
    const DirIdentity& getIdentity() const { return identity; }

 private:
    const char* nameAt(uint32_t entry) const { return names.data() + starts[entry]; }
    size_t nameLength(uint32_t entry) const
    {
        const size_t end = entry + 1 < starts.size() ? starts[entry + 1] : names.size();
        return end - starts[entry] - 1;
    }
    size_t indexSlots() const;
    void buildIndex();
    const char* findIndexed(const char* name) const;
    const char* findLinear(const char* name) const;
    bool isRemoved(uint32_t entry) const { return !removed.empty() && removed[entry]; }
    bool findExact(const char* name, uint32_t& entry);
    void addToIndex(uint32_t entry);

    DirIdentity identity;
    std::string names;             // every name with its terminator, in listing order
    std::vector<uint32_t> starts;  // where each entry's name begins in names
    // Open addressing over the folded names: 0 is a free slot, otherwise the
    // number of the first entry (plus one) that carries this folded name.
    std::vector<uint32_t> index;
    std::vector<bool> removed;  // entries taken out since reading; empty while none are
    std::string types;          // each entry's type as listed (DT_*); DT_UNKNOWN when added
    int searches = 0;
    enum class Twins { UNKNOWN, NONE, SOME } twins = Twins::UNKNOWN;  // names equal but for case
};

// Where a directory's entries are read into: one buffer for the run, large
// enough that most directories come in one call.
char* entryBuffer()
{
    alignas(8) static char buffer[ENTRY_BUFFER_SIZE];
    return buffer;
}

bool Listing::read(int dirFd)
{
    struct stat info;
    if (fstat(dirFd, &info) == 0)
        identity = DirIdentity{info.st_dev, info.st_ino};
    char* buffer = entryBuffer();
    for (;;)
    {
        const long got = syscall(SYS_getdents64, dirFd, buffer, ENTRY_BUFFER_SIZE);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        for (long at = 0; at < got;)
        {
            // glibc's dirent64 is the layout getdents64 fills in.
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name))
                continue;
            starts.push_back(static_cast<uint32_t>(names.size()));
            names.append(entry->d_name, std::strlen(entry->d_name) + 1);
            types.push_back(static_cast<char>(entry->d_type));
        }
    }
}

void Listing::compact()
{
    names.shrink_to_fit();
    starts.shrink_to_fit();
    types.shrink_to_fit();
}

size_t Listing::indexSlots() const
{
    if (starts.size() < INDEXED_SIZE)
        return 0;
    size_t slots = 1;
    while (slots < 2 * starts.size())
        slots *= 2;
    return slots;
}

void Listing::buildIndex()
{
    const size_t slots = indexSlots();
    index.assign(slots, 0);
    const uint32_t mask = static_cast<uint32_t>(slots - 1);
    twins = Twins::NONE;
    for (uint32_t entry = 0; entry < starts.size(); ++entry)
    {
        if (isRemoved(entry))
            continue;
        const char* name = nameAt(entry);
        uint32_t slot = foldedHash(name, nameLength(entry)) & mask;
        // An earlier entry of the same folded name keeps the slot: the first
        // in listing order is the one that matches.
        while (index[slot] != 0 && strcasecmp(nameAt(index[slot] - 1), name) != 0)
            slot = (slot + 1) & mask;
        if (index[slot] == 0)
            index[slot] = entry + 1;
        else
            twins = Twins::SOME;
    }
}

bool Listing::holdsUniquely(const char* name)
{
    if (twins == Twins::UNKNOWN && indexSlots() != 0)
        buildIndex();
    for (uint32_t entry = 0; twins == Twins::UNKNOWN && entry < starts.size(); ++entry)
    {
        for (uint32_t later = entry + 1; !isRemoved(entry) && later < starts.size(); ++later)
        {
            if (!isRemoved(later) && strcasecmp(nameAt(entry), nameAt(later)) == 0)
                twins = Twins::SOME;
        }
    }
    if (twins == Twins::UNKNOWN)
        twins = Twins::NONE;
    const char* found = find(name);
    return twins == Twins::NONE && found != nullptr && std::strcmp(found, name) == 0;
}

const char* Listing::find(const char* name)
{
    if (index.empty() && indexSlots() != 0 && ++searches > 1)
        buildIndex();
    return index.empty() ? findLinear(name) : findIndexed(name);
}

const char* Listing::findSkipping(const char* name, const std::set<std::string>& skipped)
{
    // The first match in listing order answers unless it is skipped.
    const char* first = find(name);
    if (first == nullptr || skipped.count(first) == 0)
        return first;
    for (uint32_t entry = 0; entry < starts.size(); ++entry)
    {
        if (!isRemoved(entry) && strcasecmp(nameAt(entry), name) == 0 &&
            skipped.count(nameAt(entry)) == 0)
            return nameAt(entry);
    }
    return nullptr;
}

void Listing::allNames(std::vector<std::string>& out) const
{
    for (uint32_t entry = 0; entry < starts.size(); ++entry)
        if (!isRemoved(entry))
            out.emplace_back(nameAt(entry));
}

const char* Listing::findLinear(const char* name) const
{
    for (uint32_t entry = 0; entry < starts.size(); ++entry)
    {
        if (!isRemoved(entry) && strcasecmp(nameAt(entry), name) == 0)
            return nameAt(entry);
    }
    return nullptr;
}

const char* Listing::findIndexed(const char* name) const
{
    const uint32_t mask = static_cast<uint32_t>(index.size() - 1);
    for (uint32_t slot = foldedHash(name, std::strlen(name)) & mask; index[slot] != 0;
         slot = (slot + 1) & mask)
    {
        const char* candidate = nameAt(index[slot] - 1);
        if (!isRemoved(index[slot] - 1) && strcasecmp(candidate, name) == 0)
            return candidate;
    }
    return nullptr;
}

bool Listing::findExact(const char* name, uint32_t& entry)
{
    const char* found = find(name);
    if (found != nullptr && std::strcmp(found, name) == 0)
    {
        // Names lie in listing order: the entry is the last one starting
        // at or before the text found.
        const uint32_t offset = static_cast<uint32_t>(found - names.data());
        entry = static_cast<uint32_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                      starts.begin() - 1);
        return true;
    }
    for (entry = 0; entry < starts.size(); ++entry)  // behind a twin earlier in the order
    {
        if (!isRemoved(entry) && std::strcmp(nameAt(entry), name) == 0)
            return true;
    }
    return false;
}

bool Listing::remove(const char* name)
{
    uint32_t entry;
    if (!findExact(name, entry))
        return false;
    if (removed.empty())
        removed.assign(starts.size(), false);
    removed[entry] = true;
    // The index points at the first of twins only: the next one answers now.
    if (twins != Twins::NONE)
        index.clear();
    return true;
}

bool Listing::add(const char* name)
{
    if (find(name) != nullptr)
        return false;
    const auto entry = static_cast<uint32_t>(starts.size());
    starts.push_back(static_cast<uint32_t>(names.size()));
    names.append(name, std::strlen(name) + 1);
    types.push_back(static_cast<char>(DT_UNKNOWN));
    if (!removed.empty())
        removed.push_back(false);
    if (!index.empty() && indexSlots() != index.size())
        index.clear();  // grown out of it: built anew when needed
    else if (!index.empty())
        addToIndex(entry);
    return true;
}

bool Listing::holdsNonDirectory(const char* name)
{
    uint32_t entry;
    if (!findExact(name, entry))
        return false;
    const auto type = static_cast<unsigned char>(types[entry]);
    return type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN;
}

void Listing::forgetType(const char* name)
{
    uint32_t entry;
    if (findExact(name, entry))
        types[entry] = static_cast<char>(DT_UNKNOWN);
}

void Listing::addToIndex(uint32_t entry)
{
    const uint32_t mask = static_cast<uint32_t>(index.size() - 1);
    uint32_t slot = foldedHash(nameAt(entry), nameLength(entry)) & mask;
    while (index[slot] != 0)
        slot = (slot + 1) & mask;
    index[slot] = entry + 1;
}

size_t Listing::memoryUse() const
{
    return LISTING_OVERHEAD + names.capacity() + types.capacity() +
           (starts.capacity() + indexSlots()) * sizeof(uint32_t);
}

using pathparts::nameOf;

// The directory that lists path: "." for a name in the working directory.
std::string parentOf(std::string_view path)
{
    const std::string parent = pathparts::parentOf(path);
    return parent.empty() ? std::string(".") : parent;
}

class Cache
{
 public:
    const char* findEntry(const char* dirPath, const char* name);
    bool isDirectory(const char* path);
    void entryChanged(const char* path);
    void entryReplaced(const char* path);
    void entryRemoved(const char* path);
    void entryAdded(const char* path);
    void directoryRemoved(const char* path, const struct stat* info);
    bool listNames(const char* dirPath, std::vector<std::string>& out);
    void setEnabled(bool on)
    {
        enabled = on;
        clear();
    }
    void clear();
    size_t size() const { return listings.size(); }

 private:
    using ListingMap = std::map<std::string, Listing, std::less<>>;

    const char* findFresh(const char* dirPath, const char* name);
    const char* findModelled(const char* dirPath, const char* name, const overlay::DirView& view);
    Listing* listingOf(const char* dirPath);
    Listing& keep(const char* dirPath, Listing&& listing);
    void erase(ListingMap::iterator it);
    void dropKey(std::string_view key);
    void dropKeysBelow(std::string_view path);
    void dropIdentity(const DirIdentity& identity);
    bool identityOf(const std::string& dirPath, DirIdentity& identity) const;
    Listing* soleParentListing(const char* path);
    bool isKeptNonDirectory(const char* path);
    template <typename Change>
    bool changeKept(Listing& listing, Change change);

    ListingMap listings;
    std::multimap<DirIdentity, std::string> keysByIdentity;
    size_t memory = 0;
    bool enabled = false;
    std::string freshName;  // the answer of a lookup while disabled
    Listing uncached;       // a listing cut short by an error answers one lookup
};

Cache& theCache()
{
    static Cache cache;
    return cache;
}

// Opens a directory for listing, as opendir does; -1 when path is no
// directory or cannot be read.
int openDirectory(const char* path)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Reads dirPath up to its first entry that matches name.
const char* Cache::findFresh(const char* dirPath, const char* name)
{
    DIR* dir = opendir(dirPath);
    if (dir == nullptr)
        return nullptr;
    bool found = false;
    while (const dirent* entry = readdir(dir))
    {
        if (!isDotOrDotDot(entry->d_name) && strcasecmp(entry->d_name, name) == 0)
        {
            freshName = entry->d_name;
            found = true;
            break;
        }
    }
    closedir(dir);
    return found ? freshName.c_str() : nullptr;
}

// A dry run: the real listing (which the run never changes) with the
// overlay's names taken out and added.
const char* Cache::findModelled(const char* dirPath, const char* name, const overlay::DirView& view)
{
    if (view.answer == overlay::Answer::ABSENT)
        return nullptr;
    if (!view.isNew)
    {
        Listing* listing = listingOf(dirPath);
        if (listing == nullptr)
            return nullptr;
        const char* found = listing->findSkipping(name, *view.removed);
        if (found != nullptr)
            return found;
    }
    for (const std::string& added : *view.added)
    {
        if (strcasecmp(added.c_str(), name) == 0)
        {
            freshName = added;
            return freshName.c_str();
        }
    }
    return nullptr;
}

bool Cache::listNames(const char* dirPath, std::vector<std::string>& out)
{
    const overlay::DirView view = overlay::viewOf(dirPath);
    if (view.answer == overlay::Answer::ABSENT)
        return false;
    if (!view.isNew)
    {
        Listing* listing = listingOf(dirPath);
        if (listing == nullptr)
            return false;
        std::vector<std::string> real;
        listing->allNames(real);
        for (std::string& each : real)
            if (view.removed == nullptr || view.removed->count(each) == 0)
                out.push_back(std::move(each));
    }
    if (view.added != nullptr)
        out.insert(out.end(), view.added->begin(), view.added->end());
    return true;
}

const char* Cache::findEntry(const char* dirPath, const char* name)
{
    if (overlay::active())
    {
        const overlay::DirView view = overlay::viewOf(dirPath);
        if (view.answer != overlay::Answer::REAL)
            return findModelled(dirPath, name, view);
    }
    if (!enabled)
        return findFresh(dirPath, name);
    Listing* listing = listingOf(dirPath);
    return listing == nullptr ? nullptr : listing->find(name);
}

// The kept listing of dirPath, read now when there is none; nullptr when
// dirPath cannot be listed. A listing cut short by an error is not kept: it
// answers the one lookup it was read for.
Listing* Cache::listingOf(const char* dirPath)
{
    auto it = listings.find(std::string_view(dirPath));
    if (it != listings.end())
        return &it->second;
    const int dirFd = openDirectory(dirPath);
    if (dirFd < 0)
        return nullptr;
    Listing listing;
    const bool complete = listing.read(dirFd);
    close(dirFd);
    if (!complete)
    {
        uncached = std::move(listing);
        return &uncached;
    }
    return &keep(dirPath, std::move(listing));
}

// A kept listing shows the directory opened when it was read, and nothing
// has removed it since; the kept listing of its parent may tell that it is
// a plain file.
bool Cache::isDirectory(const char* path)
{
    struct stat info;
    if (overlay::active())
    {
        const overlay::Answer answer = overlay::statusOf(path, info);
        if (answer != overlay::Answer::REAL)
            return answer == overlay::Answer::PRESENT && S_ISDIR(info.st_mode);
    }
    if (enabled && listings.find(std::string_view(path)) != listings.end())
        return true;
    if (enabled && isKeptNonDirectory(path))
        return false;
    const int dirFd = openDirectory(path);
    if (dirFd < 0)
        return false;
    close(dirFd);
    return true;
}

Listing& Cache::keep(const char* dirPath, Listing&& listing)
{
    listing.compact();
    const size_t cost = listing.memoryUse() + std::strlen(dirPath);
    if (memory + cost > MEMORY_BUDGET)
        clear();
    auto inserted = listings.emplace(dirPath, std::move(listing));
    keysByIdentity.emplace(inserted.first->second.getIdentity(), inserted.first->first);
    memory += cost;
    return inserted.first->second;
}

void Cache::erase(ListingMap::iterator it)
{
    auto range = keysByIdentity.equal_range(it->second.getIdentity());
    for (auto key = range.first; key != range.second; ++key)
    {
        if (key->second == it->first)
        {
            keysByIdentity.erase(key);
            break;
        }
    }
    memory -= it->second.memoryUse() + it->first.size();
    listings.erase(it);
}

void Cache::dropKey(std::string_view key)
{
    auto it = listings.find(key);
    if (it != listings.end())
        erase(it);
}

// Listings kept under path itself or under any path inside it: path may
// have been a directory or a link to one.
void Cache::dropKeysBelow(std::string_view path)
{
    dropKey(path);
    std::string prefix(path);
    prefix += '/';
    auto it = listings.lower_bound(std::string_view(prefix));
    while (it != listings.end() && it->first.compare(0, prefix.size(), prefix) == 0)
    {
        auto next = std::next(it);
        erase(it);
        it = next;
    }
}

void Cache::dropIdentity(const DirIdentity& identity)
{
    std::vector<std::string> keys;
    auto range = keysByIdentity.equal_range(identity);
    for (auto key = range.first; key != range.second; ++key)
        keys.push_back(key->second);
    for (const std::string& key : keys)
        dropKey(key);
}

// Which directory dirPath is: its kept listing tells, else the system.
bool Cache::identityOf(const std::string& dirPath, DirIdentity& identity) const
{
    auto kept = listings.find(std::string_view(dirPath));
    if (kept != listings.end())
    {
        identity = kept->second.getIdentity();
        return true;
    }
    struct stat info;
    if (stat(dirPath.c_str(), &info) != 0)
        return false;
    identity = DirIdentity{info.st_dev, info.st_ino};
    return true;
}

void Cache::entryChanged(const char* path)
{
    if (listings.empty())
        return;
    const std::string parent = parentOf(path);
    // The same directory may be kept under another name too (a link on the
    // way, or "." for the working directory).
    DirIdentity identity;
    if (!identityOf(parent, identity))
    {
        clear();
        return;
    }
    dropKey(parent);
    dropKeysBelow(path);
    dropIdentity(identity);
}

// A file renamed over path leaves the names of its directory as they were;
// only their order may change, which matters to no lookup when no two names
// differ only in case. A listing kept under another name as well is dropped
// the usual way.
void Cache::entryReplaced(const char* path)
{
    const std::string name = nameOf(path);
    Listing* parent = soleParentListing(path);
    if (parent == nullptr || !parent->holdsUniquely(name.c_str()))
        entryChanged(path);
    else
        parent->forgetType(name.c_str());
}

bool Cache::isKeptNonDirectory(const char* path)
{
    auto parent = listings.find(std::string_view(parentOf(path)));
    return parent != listings.end() && parent->second.holdsNonDirectory(nameOf(path).c_str());
}

// The listing of the directory holding path, when it is kept under that one
// name only: then it can follow a change itself instead of being read again.
Listing* Cache::soleParentListing(const char* path)
{
    auto it = listings.find(std::string_view(parentOf(path)));
    if (it == listings.end() || keysByIdentity.count(it->second.getIdentity()) != 1)
        return nullptr;
    return &it->second;
}

void Cache::entryRemoved(const char* path)
{
    const std::string name = nameOf(path);
    Listing* parent = soleParentListing(path);
    if (parent == nullptr ||
        !changeKept(*parent, [&](Listing& listing) { return listing.remove(name.c_str()); }))
    {
        entryChanged(path);
        return;
    }
    dropKeysBelow(path);
}

void Cache::entryAdded(const char* path)
{
    const std::string name = nameOf(path);
    Listing* parent = soleParentListing(path);
    if (parent == nullptr ||
        !changeKept(*parent, [&](Listing& listing) { return listing.add(name.c_str()); }))
        entryChanged(path);
}

// Applies change to a kept listing, keeping the count of memory right.
template <typename Change>
bool Cache::changeKept(Listing& listing, Change change)
{
    memory -= listing.memoryUse();
    const bool changed = change(listing);
    memory += listing.memoryUse();
    return changed;
}

// An empty directory went: it is dropped under every name it was kept by.
void Cache::directoryRemoved(const char* path, const struct stat* info)
{
    if (info == nullptr)
    {
        clear();
        return;
    }
    entryRemoved(path);
    dropIdentity(DirIdentity{info->st_dev, info->st_ino});
}

void Cache::clear()
{
    listings.clear();
    keysByIdentity.clear();
    memory = 0;
}
}  // namespace

const char* findEntry(const char* dirPath, const char* name)
{
    return theCache().findEntry(dirPath, name);
}

bool isDirectory(const char* path)
{
    return theCache().isDirectory(path);
}

void entryChanged(const char* path)
{
    theCache().entryChanged(path);
}

void entryReplaced(const char* path)
{
    theCache().entryReplaced(path);
}

void directoryRemoved(const char* path, const struct stat* info)
{
    theCache().directoryRemoved(path, info);
}

void entryRemoved(const char* path)
{
    theCache().entryRemoved(path);
}

void entryAdded(const char* path)
{
    theCache().entryAdded(path);
}

void enable()
{
    theCache().setEnabled(true);
}

void disable()
{
    theCache().setEnabled(false);
}

bool listNames(const char* dirPath, std::vector<std::string>& names)
{
    return theCache().listNames(dirPath, names);
}

size_t listingCount()
{
    return theCache().size();
}
}  // namespace dircache
