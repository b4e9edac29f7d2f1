// Collection-relative paths of the script, resolved regardless of letter case.
#include "DirCache.h"
#include "Script.h"

namespace
{
// Appends "/" and the first entry of directory outPath that matches
// component regardless of letter case.
bool appendMatchingEntry(PathCreator& outPath, const char* component)
{
    const char* name = dircache::findEntry(outPath.get(), component);
    return name != nullptr && outPath.append("/") && outPath.append(name);
}
}  // namespace

bool getZARNpath(PathCreator& outPath, const char* path)
{
    outPath.empty();
    if (path == nullptr || path[0] == '\0')
        return false;
    PathSplitter splitter(path);
    if (!splitter.isGood())
        return false;
    outPath.append("..");
    do
    {
        if (!appendMatchingEntry(outPath, splitter.getFile()))
        {
            outPath.empty();
            return false;
        }
    } while (splitter.nextFile());
    return true;
}
