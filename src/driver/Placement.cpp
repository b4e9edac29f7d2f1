// Hints for a start in the wrong folder.
#include "Placement.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "DirCache.h"
#include "FileExists.h"

namespace
{
// How far up the main folder is looked for.
const int MAX_LEVELS = 8;

bool holdsScript(const std::string& dir)
{
    std::vector<std::string> names;
    if (!dircache::listNames(dir.c_str(), names))
        return false;
    for (const std::string& name : names)
        if (placement::isScriptName(name))
            return true;
    return false;
}

// A folder directly in dir that holds a script; empty when there is none.
std::string scriptFolderIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (!dircache::listNames(dir.c_str(), names))
        return std::string();
    for (const std::string& name : names)
    {
        const std::string sub = dir == "." ? name : dir + "/" + name;
        if (name != "." && name != ".." && dircache::isDirectory(sub.c_str()) && holdsScript(sub))
            return sub;
    }
    return std::string();
}

// "..", "../..", ...: the folder levels above the working directory.
std::string levelsUp(int levels)
{
    std::string path = ".";
    for (int i = 0; i < levels; ++i)
        path = i == 0 ? ".." : path + "/..";
    return path;
}

// The shortest way from the working directory to dir: ".." and so on when
// dir is a folder above it.
std::string shortWayTo(const std::string& dir)
{
    for (int levels = 1; levels <= MAX_LEVELS; ++levels)
        if (filestat::isSameFile(levelsUp(levels).c_str(), dir.c_str()))
            return levelsUp(levels);
    return dir;
}

void printTooDeep(const std::string& nested, const std::string& updateDir)
{
    const bool here = filestat::isSameFile(nested.c_str(), ".");
    const std::string whereTo = updateDir == "."
                                    ? std::string("this folder and start again.")
                                    : "``" + updateDir + "'', then start in it (cd " + updateDir + ").";
    std::cerr << "The update is one folder too deep, in ``" << (here ? "." : nested)
              << "'': move what it holds into " << whereTo << std::endl;
}
}  // namespace

namespace placement
{
// "dir/name" as the directory spells the name; empty when it has none.
std::string entryIn(const std::string& dir, const char* name)
{
    const char* found = dircache::findEntry(dir.c_str(), name);
    return found != nullptr ? (dir == "." ? std::string(found) : dir + "/" + found) : std::string();
}

// A script name the tool searches for: Update, two to four digits, .zrn.
bool isScriptName(const std::string& name)
{
    const size_t digits = name.size() - std::strlen("Update.zrn");
    if (name.size() < std::strlen("Update00.zrn") || digits > 4 ||
        strncasecmp(name.c_str(), "update", 6) != 0 ||
        strcasecmp(name.c_str() + name.size() - 4, ".zrn") != 0)
        return false;
    for (size_t i = 6; i < 6 + digits; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

void printWhereToStart()
{
    // The nearest folder, the working directory included, that holds the
    // documents folder is the collection's main folder.
    for (int levels = 0; levels <= MAX_LEVELS; ++levels)
    {
        const std::string main = levelsUp(levels);
        if (placement::entryIn(main, "DOCUMENTS").empty())
            continue;
        const std::string updateDir = placement::entryIn(main, "update");
        if (updateDir.empty() || !dircache::isDirectory(updateDir.c_str()))
        {
            std::cerr << "There is no update folder in the collection's main folder ``" << main
                      << "'': unpack the update into a folder named update there, or start with --from."
                      << std::endl;
            return;
        }
        if (filestat::isSameFile(updateDir.c_str(), "."))
            return;
        const std::string way = shortWayTo(updateDir);
        const std::string nested = holdsScript(updateDir) ? std::string() : scriptFolderIn(updateDir);
        if (!nested.empty())
            printTooDeep(nested, way);
        else
            std::cerr << "The collection's update folder is ``" << way << "'': cd " << way << std::endl;
        return;
    }
}

void printWhereTheScriptIs()
{
    const std::string nested = scriptFolderIn(".");
    if (!nested.empty())
        printTooDeep(nested, ".");
}
}  // namespace placement
