// The path builder and the path splitter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PathCreator.h"

namespace
{
// The components of a path as a walk from the first to the last delivers
// them.
std::vector<std::string> walk(PathSplitter& s)
{
    std::vector<std::string> parts;
    s.firstFile();
    if (*s.getFile() == '\0')
        return parts;
    do
        parts.emplace_back(s.getFile());
    while (s.nextFile());
    return parts;
}
}  // namespace

TEST(PathCreator, BuildsAndEmpties)
{
    PathCreator none(nullptr);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_STREQ(none.get(), "");

    PathCreator p("..");
    EXPECT_FALSE(p.isEmpty());
    EXPECT_TRUE(p.append(""));
    EXPECT_STREQ(p.get(), "..");
    EXPECT_TRUE(p.append("/"));
    EXPECT_TRUE(p.append("DOCUMENTS"));
    EXPECT_STREQ(p.get(), "../DOCUMENTS");
    p.empty();
    EXPECT_TRUE(p.isEmpty());
    EXPECT_TRUE(p.append("x"));
    EXPECT_STREQ(p.get(), "x");

    std::snprintf(p.getWritable(), static_cast<size_t>(p.getMaxLen()), "%s/Update%02d.zrn", "update", 5);
    EXPECT_STREQ(p.get(), "update/Update05.zrn");
    EXPECT_EQ(p.getMaxLen(), 2048);
}

// A path that would not fit is never cut into a shorter one, which could name
// another file: the text stays as it was and the append reports false.
TEST(PathCreator, AppendThatDoesNotFitChangesNothing)
{
    const std::string base(2000, 'a');
    PathCreator p(base.c_str());
    EXPECT_FALSE(p.append(std::string(48, 'b').c_str()));
    EXPECT_EQ(std::string(p.get()), base);
    EXPECT_TRUE(p.append(std::string(47, 'b').c_str()));
    EXPECT_EQ(std::string(p.get()).size(), 2047u);
    EXPECT_FALSE(p.append("c"));
    EXPECT_EQ(std::string(p.get()), base + std::string(47, 'b'));
    EXPECT_TRUE(p.append(""));

    // Construction from a text that is too long gives the empty text.
    EXPECT_TRUE(PathCreator(std::string(2048, 'z').c_str()).isEmpty());
    EXPECT_EQ(std::string(PathCreator(std::string(2047, 'z').c_str()).get()).size(), 2047u);
}

TEST(PathSplitter, Components)
{
    const struct
    {
        const char* path;
        std::vector<std::string> parts;
        const char* last;
    } cases[] = {
        {"MUSICIANS/B/Brovant_Tav", {"MUSICIANS", "B", "Brovant_Tav"}, "Brovant_Tav"},
        {"update\\Update05.zrn", {"update", "Update05.zrn"}, "Update05.zrn"},
        {"a\\/b", {"a", "b"}, "b"},
        {"/a/b/", {"a", "b"}, "b"},
        {"a//b/", {"a", "b"}, "b"},
        {"a/b//", {"a", "b"}, "b"},
        {"\\\\x", {"x"}, "x"},
        {"update", {"update"}, "update"},
        {"../x", {"..", "x"}, "x"},
        {"a b/c\td", {"a b", "c\td"}, "c\td"},
    };
    for (const auto& tc : cases)
    {
        PathSplitter s(tc.path);
        EXPECT_TRUE(s.isGood()) << tc.path;
        EXPECT_EQ(walk(s), tc.parts) << tc.path;
        s.lastFile();
        EXPECT_STREQ(s.getFile(), tc.last) << tc.path;
        EXPECT_TRUE(s.isLastFile()) << tc.path;
    }
}

TEST(PathSplitter, OneComponentIsFirstAndLast)
{
    PathSplitter s("update");
    EXPECT_TRUE(s.isLastFile());
    EXPECT_STREQ(s.getFile(), "update");
    EXPECT_FALSE(s.nextFile());
}

// The walk used to build a directory part: first component, then every
// further one that is not the last.
TEST(PathSplitter, IsLastFileDuringTheWalk)
{
    PathSplitter s("/x/y/z/");
    std::vector<bool> last;
    do
        last.push_back(s.isLastFile());
    while (s.nextFile());
    EXPECT_EQ(last, (std::vector<bool>{false, false, true}));
}

TEST(PathSplitter, AfterTheEnd)
{
    PathSplitter s("a/b/");
    EXPECT_TRUE(s.nextFile());
    EXPECT_FALSE(s.nextFile());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(s.getFile(), "");
        EXPECT_FALSE(s.nextFile());
        EXPECT_FALSE(s.isLastFile());
    }
    // The walk can start over.
    s.firstFile();
    EXPECT_STREQ(s.getFile(), "a");
    s.lastFile();
    EXPECT_STREQ(s.getFile(), "b");
    EXPECT_FALSE(s.nextFile());
    EXPECT_STREQ(s.getFile(), "");
}

TEST(PathSplitter, PathsWithoutComponents)
{
    PathSplitter empty("");
    EXPECT_FALSE(empty.isGood());
    EXPECT_STREQ(empty.getFile(), "");
    EXPECT_FALSE(empty.nextFile());
    empty.firstFile();
    empty.lastFile();
    EXPECT_STREQ(empty.getFile(), "");

    for (const char* path : {"/", "\\", "//\\/"})
    {
        PathSplitter s(path);
        EXPECT_TRUE(s.isGood()) << path;
        EXPECT_STREQ(s.getFile(), "") << path;
        EXPECT_FALSE(s.nextFile()) << path;
        EXPECT_FALSE(s.nextFile()) << path;
        s.lastFile();
        EXPECT_FALSE(s.nextFile()) << path;
    }
}

TEST(PathSplitter, LongestPaths)
{
    // 2047 characters is the longest path: its last component ends right at
    // the end of the working copy.
    const std::string longest = std::string(1000, 'a') + "/" + std::string(1046, 'b');
    PathSplitter s(longest.c_str());
    ASSERT_TRUE(s.isGood());
    EXPECT_EQ(std::string(s.getFile()), std::string(1000, 'a'));
    EXPECT_TRUE(s.nextFile());
    EXPECT_EQ(std::string(s.getFile()), std::string(1046, 'b'));
    EXPECT_TRUE(s.isLastFile());
    EXPECT_FALSE(s.nextFile());

    PathSplitter seps(std::string(2047, '/').c_str());
    EXPECT_FALSE(seps.nextFile());

    // A longer text is no path at all.
    PathSplitter tooLong(std::string(2048, 'c').c_str());
    EXPECT_FALSE(tooLong.isGood());
    EXPECT_STREQ(tooLong.getFile(), "");
    EXPECT_FALSE(tooLong.nextFile());
}
