// The collection paths a journal names, numbered as a tree of names.
#include "PathTree.h"

#include "JournalFormat.h"

#include <cstring>

namespace journal
{
namespace
{
// The root's name and the start of every path that pathOf builds.
const char* const ROOT_PATH = "..";

uint64_t hashOf(uint32_t folder, const char* name, size_t length)
{
    // Mixes the folder number into the name's hash, so the same name in different folders usually
    // lands in different slots.
    return hashBytes(name, length) ^ (static_cast<uint64_t>(folder) * 0x9E3779B97F4A7C15ULL);
}
}  // namespace

// Node 0 is the root: its parent is NONE and its name is empty. It is never put into slots, so a
// slot holding 0 can mean "free". The table starts at 64 slots, a power of two, which the masks
// depend on.
PathTree::PathTree() : nodes{Node{NONE, 0}}, slots(64, 0) {}

size_t PathTree::slotOf(uint32_t folder, const char* name, size_t length) const
{
    // Correct only while slots.size() is a power of two: it starts at 64 and grow doubles it.
    const size_t mask = slots.size() - 1;
    size_t slot = static_cast<size_t>(hashOf(folder, name, length)) & mask;
    // Linear probing. It always ends, because addChild keeps at least a quarter of the slots free.
    for (;; slot = (slot + 1) & mask)
    {
        const uint32_t node = slots[slot];
        // A free slot means the name is absent. addChild stores the new node in this same slot.
        if (node == 0)
            return slot;
        const Node& known = nodes[node];
        if (known.parent == folder && nameLengthOf(node) == length &&
            std::memcmp(names.data() + known.nameAt, name, length) == 0)
            return slot;
    }
}

void PathTree::grow()
{
    // After the swap, old holds the previous table and slots holds the doubled, empty one.
    std::vector<uint32_t> old(slots.size() * 2, 0);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const uint32_t node : old)
    {
        if (node == 0)
            continue;
        const Node& known = nodes[node];
        size_t slot =
            static_cast<size_t>(hashOf(known.parent, names.data() + known.nameAt, nameLengthOf(node))) & mask;
        // The rehashed nodes are all distinct, so no name comparison is needed, only a free slot.
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = node;
    }
}

uint32_t PathTree::child(uint32_t folder, const char* name, size_t length) const
{
    const uint32_t node = slots[slotOf(folder, name, length)];
    return node == 0 ? NONE : node;
}

uint32_t PathTree::addChild(uint32_t folder, const char* name, size_t length)
{
    size_t slot = slotOf(folder, name, length);
    // An existing name in that folder is returned, not added again.
    if (slots[slot] != 0)
        return slots[slot];
    // Three quarters full at most: probes stay short.
    if ((nodes.size() + 1) * 4 > slots.size() * 3)
    {
        grow();
        // Growing moves every node, so the slot found before is stale.
        slot = slotOf(folder, name, length);
    }
    const uint32_t node = static_cast<uint32_t>(nodes.size());
    // The name is appended right after, in node order, which nameLengthOf relies on.
    nodes.push_back(Node{folder, static_cast<uint32_t>(names.size())});
    names.append(name, length);
    slots[slot] = node;
    return node;
}

uint32_t PathTree::add(const std::string& path)
{
    uint32_t node = ROOT;
    // Assumes the path begins with "../". Both ".." and "../" give ROOT, and a trailing slash ends
    // the loop at the last name.
    size_t start = 3;  // after "../"
    while (start < path.size())
    {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        // Example: "../A/B/c" adds A under the root, B under A and c under B, and returns c.
        node = addChild(node, path.data() + start, slash - start);
        start = slash + 1;
    }
    return node;
}

uint32_t PathTree::find(const std::string& path) const
{
    uint32_t node = ROOT;
    size_t start = 3;
    // Stops at the first missing component, leaving NONE.
    while (start < path.size() && node != NONE)
    {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        node = child(node, path.data() + start, slash - start);
        start = slash + 1;
    }
    return node;
}

std::string PathTree::nameOf(uint32_t node) const
{
    return node == ROOT ? std::string(ROOT_PATH) : names.substr(nodes[node].nameAt, nameLengthOf(node));
}

std::string PathTree::folderBelowRoot(uint32_t node) const
{
    std::string folder;
    // Walks up from the node's parent and prepends each name. For a child of the root, or for the
    // root itself (whose parent is NONE), the result is "".
    for (uint32_t at = parentOf(node); at != ROOT && at != NONE; at = parentOf(at))
        folder = folder.empty() ? nameOf(at) : nameOf(at) + "/" + folder;
    return folder;
}

std::string PathTree::pathOf(uint32_t node) const
{
    if (node == ROOT)
        return ROOT_PATH;
    const std::string folder = folderBelowRoot(node);
    // Example: for c in "../A/B/c" the folder is "A/B", giving "../A/B/c". A child of the root
    // gives "../c".
    return std::string(ROOT_PATH) + "/" + (folder.empty() ? "" : folder + "/") + nameOf(node);
}
}  // namespace journal
