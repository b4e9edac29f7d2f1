#ifndef PATHTREE_H
#define PATHTREE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace journal
{
// The collection paths a journal names ("../A/B/c"), as a tree of names:
// each path and each folder above one gets a number, the collection's root
// (0) the parent of them all. A name is stored once per folder, so a
// journal of millions of changes to files in a few folders costs little
// more than its file names.
class PathTree
{
 public:
    static const uint32_t ROOT = 0;
    static const uint32_t NONE = UINT32_MAX;

    PathTree();

    // The number of a collection path, added with its folders when new.
    uint32_t add(const std::string& path);
    // The number of a path added before; NONE for one never added.
    uint32_t find(const std::string& path) const;
    // The number of name in folder, or NONE.
    uint32_t child(uint32_t folder, const char* name, size_t length) const;

    uint32_t parentOf(uint32_t node) const { return nodes[node].parent; }
    std::string nameOf(uint32_t node) const;
    // "../A/B/c"; ".." for the root.
    std::string pathOf(uint32_t node) const;
    // "A/B" for "../A/B/c": the folder below the root, "" for the root.
    std::string folderBelowRoot(uint32_t node) const;
    size_t size() const { return nodes.size(); }
    // Room for about that many paths and bytes of names, so that growing
    // copies nothing.
    void reserve(size_t paths, size_t nameBytes)
    {
        nodes.reserve(paths);
        names.reserve(nameBytes);
    }

 private:
    // A node's name runs from its nameAt to the next node's (names are
    // appended in the order of the nodes).
    struct Node
    {
        uint32_t parent;
        uint32_t nameAt;
    };
    size_t nameLengthOf(uint32_t node) const
    {
        return (node + 1 < nodes.size() ? nodes[node + 1].nameAt : names.size()) - nodes[node].nameAt;
    }

    uint32_t addChild(uint32_t folder, const char* name, size_t length);
    size_t slotOf(uint32_t folder, const char* name, size_t length) const;
    void grow();

    std::vector<Node> nodes;
    std::string names;
    std::vector<uint32_t> slots;  // open addressing; 0 is free (the root is no child)
};
}  // namespace journal

#endif
