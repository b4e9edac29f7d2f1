#include "DirCache.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    bool read(DIR* dir);
    // Gives back what reading reserved beyond the names.
    void compact();
    const char* find(const char* name);
    // True when name is an entry and no two entries differ only in case:
    // then no order of the entries changes the answer of any lookup.
    bool holdsUniquely(const char* name);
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

    DirIdentity identity;
    std::string names;             // every name with its terminator, in listing order
    std::vector<uint32_t> starts;  // where each entry's name begins in names
    // Open addressing over the folded names: 0 is a free slot, otherwise the
    // number of the first entry (plus one) that carries this folded name.
    std::vector<uint32_t> index;
    int searches = 0;
    enum class Twins { UNKNOWN, NONE, SOME } twins = Twins::UNKNOWN;  // names equal but for case
};

bool Listing::read(DIR* dir)
{
    struct stat info;
    if (fstat(dirfd(dir), &info) == 0)
        identity = DirIdentity{info.st_dev, info.st_ino};
    for (;;)
    {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (isDotOrDotDot(entry->d_name))
            continue;
        starts.push_back(static_cast<uint32_t>(names.size()));
        names.append(entry->d_name, std::strlen(entry->d_name) + 1);
    }
    const bool complete = errno == 0;
    return complete;
}

void Listing::compact()
{
    names.shrink_to_fit();
    starts.shrink_to_fit();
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
        for (uint32_t later = entry + 1; later < starts.size(); ++later)
        {
            if (strcasecmp(nameAt(entry), nameAt(later)) == 0)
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

const char* Listing::findLinear(const char* name) const
{
    for (uint32_t entry = 0; entry < starts.size(); ++entry)
    {
        if (strcasecmp(nameAt(entry), name) == 0)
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
        if (strcasecmp(candidate, name) == 0)
            return candidate;
    }
    return nullptr;
}

size_t Listing::memoryUse() const
{
    return LISTING_OVERHEAD + names.capacity() + (starts.capacity() + indexSlots()) * sizeof(uint32_t);
}

// The text before the last '/' of path (trailing separators ignored): "."
// when there is none, "/" for an entry of the root.
std::string parentOf(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

class Cache
{
 public:
    const char* findEntry(const char* dirPath, const char* name);
    void entryChanged(const char* path);
    void entryReplaced(const char* path);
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
    Listing& keep(const char* dirPath, Listing&& listing);
    void erase(ListingMap::iterator it);
    void dropKey(std::string_view key);
    void dropKeysBelow(std::string_view path);
    void dropIdentity(const DirIdentity& identity);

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

const char* Cache::findEntry(const char* dirPath, const char* name)
{
    if (!enabled)
        return findFresh(dirPath, name);
    auto it = listings.find(std::string_view(dirPath));
    if (it != listings.end())
        return it->second.find(name);
    DIR* dir = opendir(dirPath);
    if (dir == nullptr)
        return nullptr;
    Listing listing;
    const bool complete = listing.read(dir);
    closedir(dir);
    if (!complete)
    {
        uncached = std::move(listing);
        return uncached.find(name);
    }
    return keep(dirPath, std::move(listing)).find(name);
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

void Cache::entryChanged(const char* path)
{
    if (listings.empty())
        return;
    const std::string parent = parentOf(path);
    dropKey(parent);
    dropKeysBelow(path);
    // The same directory may be kept under another name (a link on the way,
    // or "." for the working directory).
    struct stat info;
    if (stat(parent.c_str(), &info) == 0)
        dropIdentity(DirIdentity{info.st_dev, info.st_ino});
    else
        clear();
}

// A file renamed over path leaves the names of its directory as they were;
// only their order may change, which matters to no lookup when no two names
// differ only in case. A listing kept under another name as well is dropped
// the usual way.
void Cache::entryReplaced(const char* path)
{
    std::string_view name(path);
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    auto it = listings.find(std::string_view(parentOf(path)));
    const bool unaffected = it != listings.end() &&
                            keysByIdentity.count(it->second.getIdentity()) == 1 &&
                            it->second.holdsUniquely(std::string(name).c_str());
    if (!unaffected)
        entryChanged(path);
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

void entryChanged(const char* path)
{
    theCache().entryChanged(path);
}

void entryReplaced(const char* path)
{
    theCache().entryReplaced(path);
}

void directoryRemoved(const char*)
{
    theCache().clear();
}

void enable()
{
    theCache().setEnabled(true);
}

void disable()
{
    theCache().setEnabled(false);
}

size_t listingCount()
{
    return theCache().size();
}
}  // namespace dircache
