#ifndef PATHPARTS_H
#define PATHPARTS_H

#include <string>
#include <string_view>

// The parent and the last component of a path, trailing separators ignored:
// the one place that splits a path of the disk layer and of the journal.
// (Script lines are split by PathSplitter, by the script's own rules.)
namespace pathparts
{
inline std::string_view withoutTrailingSeparators(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The text before the last '/': "" when there is none, "/" for an entry of
// the root.
inline std::string parentOf(std::string_view path)
{
    path = withoutTrailingSeparators(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// The last component.
inline std::string nameOf(std::string_view path)
{
    path = withoutTrailingSeparators(path);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Calls visit with every text between the '/' of path, first to last, the
// empty ones too; stops at the first for which visit gives false. True when
// every component passed.
template <class Visit>
bool everyComponent(std::string_view path, Visit visit)
{
    for (size_t start = 0;;)
    {
        const size_t slash = path.find('/', start);
        if (!visit(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}
}  // namespace pathparts

#endif
