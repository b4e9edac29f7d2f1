// Resolving collection-relative paths from the update directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "PathCreator.h"
#include "Script.h"
#include "harness.h"

using namespace zarntest;

namespace
{
// Makes <collection>/update the working directory for as long as it lives,
// as the tool runs, and restores the previous one afterwards.
class InUpdateDir
{
 public:
    explicit InUpdateDir(Collection& c)
    {
        if (getcwd(saved, sizeof saved) == nullptr)
            throw std::runtime_error("getcwd failed");
        c.dir("update");
        if (chdir(c.abs("update").c_str()) != 0)
            throw std::runtime_error("chdir failed");
    }
    ~InUpdateDir() { EXPECT_EQ(chdir(saved), 0); }
    InUpdateDir(const InUpdateDir&) = delete;
    InUpdateDir& operator=(const InUpdateDir&) = delete;

 private:
    char saved[PATH_MAX];
};

// The resolved path, or "<not found>" with a check that the result is empty.
std::string resolve(const char* path)
{
    PathCreator out("left over");
    if (getZARNpath(out, path))
        return out.get();
    EXPECT_TRUE(out.isEmpty()) << path;
    return "<not found>";
}
}  // namespace

TEST(GetZARNpath, MatchesAnyCaseAndKeepsTheDiskSpelling)
{
    Collection c;
    c.file("Documents/ZR_Sids.TXT", "release 5.0\n")
        .dir("MUSICIANS/B/Brovant_Tav")
        .file("update/UPDATE12.ZRN", "");
    InUpdateDir cwd(c);
    const struct
    {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"DOCUMENTS/zr_sids.txt", "../Documents/ZR_Sids.TXT"},
        {"documents", "../Documents"},
        {"musicians\\b\\BROVANT_TAV", "../MUSICIANS/B/Brovant_Tav"},
        {"/MUSICIANS//B/", "../MUSICIANS/B"},
        {"Update/Update12.zrn", "../update/UPDATE12.ZRN"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(resolve(tc.path), tc.resolved) << tc.path;
}

// Of two entries that differ only in case, the one listed first is taken and
// the walk goes on inside it only.
TEST(GetZARNpath, FirstListedOfTwoSpellingsWins)
{
    Collection c;
    c.file("Dup/lower.txt", "").file("DUP/upper.txt", "");
    InUpdateDir cwd(c);
    const std::string taken = resolve("dup");
    ASSERT_TRUE(taken == "../Dup" || taken == "../DUP") << taken;
    const bool lowerFirst = taken == "../Dup";
    EXPECT_EQ(resolve("DUP/LOWER.TXT"), lowerFirst ? "../Dup/lower.txt" : "<not found>");
    EXPECT_EQ(resolve("dup/upper.txt"), lowerFirst ? "<not found>" : "../DUP/upper.txt");
}

TEST(GetZARNpath, NotFound)
{
    Collection c;
    c.file("DOCUMENTS/zr_sids.txt", "").dir("MUSICIANS/B");
    InUpdateDir cwd(c);
    for (const char* path : {
             "",
             "/",
             "\\//",
             ".",
             "..",
             "update/..",
             "update/.",
             "../C64Music",
             "DOCUMENTS/./zr_sids.txt",
             "missing",
             "DOCUMENTS/missing.txt",
             "DOCUMENTS/zr_sids.txt/x",  // a regular file cannot be listed
             "DOCUMENTS/zr_sids.txt/..",
             "DOCUMENTS/zr_sids",
             "DOCUMENTS/zr_sids.txt.bak",
         })
        EXPECT_EQ(resolve(path), "<not found>") << '"' << path << '"';
    EXPECT_EQ(resolve(nullptr), "<not found>");
}

// A path whose resolved form would not fit in 2047 characters is reported as
// not found rather than cut into a shorter path.
TEST(GetZARNpath, PathTooLongToHoldIsNotFound)
{
    Collection c;
    std::string dirs;
    for (int i = 0; i < 8; ++i)
        dirs += std::string(250, static_cast<char>('a' + i)) + "/";  // 2008 characters
    c.dir(dirs);
    const std::string fits = dirs + std::string(36, 'f');     // 2044, resolved 2047
    const std::string tooLong = dirs + std::string(37, 'g');  // 2045, resolved 2048
    c.file(fits, "").file(tooLong, "");
    InUpdateDir cwd(c);

    EXPECT_EQ(resolve(fits.c_str()), "../" + fits);
    EXPECT_EQ(resolve(tooLong.c_str()), "<not found>");
    EXPECT_EQ(resolve((dirs + std::string(2048, 'h')).c_str()), "<not found>");
}
