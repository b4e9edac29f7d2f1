#ifndef PATHCREATOR_H
#define PATHCREATOR_H

#include <memory>

// A path text of fixed capacity (2047 characters and the terminator), built
// by appending pieces or by formatting into getWritable().
class PathCreator
{
 public:
    PathCreator();
    explicit PathCreator(const char* text);
    PathCreator(const PathCreator&) = delete;
    PathCreator& operator=(const PathCreator&) = delete;

    const char* get() const { return path.get(); }
    // The buffer itself, for formatting a whole path into it; writers must
    // stay within getMaxLen() bytes including the terminator.
    char* getWritable() { return path.get(); }
    int getMaxLen() const { return maxPathLen; }

    void empty() { path[0] = '\0'; }
    // Appends text. A text that would not fit is not cut into a shorter
    // path, which could name another file: the path stays as it was and the
    // result is false.
    bool append(const char* text);
    bool isEmpty() const { return path[0] == '\0'; }

 private:
    int maxPathLen;
    std::unique_ptr<char[]> path;
};

// A path cut at '/' and '\' into its non-empty components, walked from the
// first to the last, with direct access to the last one.
class PathSplitter
{
 public:
    explicit PathSplitter(const char* inPath);
    PathSplitter(const PathSplitter&) = delete;
    PathSplitter& operator=(const PathSplitter&) = delete;

    // False for an empty path and for one too long to be a path at all.
    bool isGood() const { return splitPath.len != 0; }
    const char* getFile() const { return splitPath.ptr.get() + splitOffset; }
    void firstFile();
    bool nextFile();
    void lastFile() { splitOffset = lastSplitOffset; }
    bool isLastFile() const { return splitOffset == lastSplitOffset; }

    struct charBuffer
    {
        std::unique_ptr<char[]> ptr;
        int len;
    };

 private:
    static bool isSeparator(char c) { return c == '/' || c == '\\'; }
    void skipSeparators();

    int maxPathLen;
    charBuffer splitPath;
    int splitOffset;
    int lastSplitOffset;
};

#endif
