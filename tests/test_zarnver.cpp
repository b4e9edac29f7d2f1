// Collection version numbers and the regular-file test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "FileExists.h"
#include "harness.h"
#include "zarnver.h"

using namespace zarntest;

TEST(Zarnver, ParsesMajorDotDigit)
{
    const struct
    {
        const char* text;
        ZARNVER version;
    } cases[] = {
        {"3.9", 39},
        {"5.1", 51},
        {"  \t3.9", 39},      // leading white space
        {"3. 9", 39},         // white space before the minor digit
        {"3.10", 31},         // one minor digit only
        {"5.12", 51},
        {"5", 50},
        {"5.", 50},
        {"5.x", 50},
        {"+4.2", 42},
        {"12.3 and more", 123},
        {"3,9", 30},          // no dot: the minor part stays 0
        {"", 0},
        {"v3.9", 0},
        {".9", 0},
        {"0.0", 0},
        {"-1.5", 4294967291u},  // -10 + 5 in unsigned arithmetic
    };
    for (const auto& tc : cases)
        EXPECT_EQ(atozarnver(tc.text), tc.version) << '"' << tc.text << '"';
}

TEST(Zarnver, WritesMajorDotDigit)
{
    const struct
    {
        ZARNVER version;
        const char* text;
    } cases[] = {{39, "3.9"}, {50, "5.0"}, {0, "0.0"}, {7, "0.7"}, {99999999, "9999999.9"}};
    for (const auto& tc : cases)
    {
        char buffer[ZARNVER_TEXT_SIZE];
        zarnvertoa(buffer, tc.version);
        EXPECT_STREQ(buffer, tc.text) << tc.version;
    }
}

// A version text read back gives the same number, up to the largest major
// part of seven digits.
TEST(Zarnver, RoundTrip)
{
    for (ZARNVER v : {0u, 1u, 9u, 10u, 23u, 24u, 39u, 51u, 100u, 12345u, 9999990u, 99999998u, 99999999u})
    {
        char buffer[ZARNVER_TEXT_SIZE];
        zarnvertoa(buffer, v);
        EXPECT_EQ(atozarnver(buffer), v) << buffer;
    }
    for (ZARNVER v = 0; v < 2000; ++v)
    {
        char buffer[ZARNVER_TEXT_SIZE];
        zarnvertoa(buffer, v);
        ASSERT_EQ(atozarnver(buffer), v) << buffer;
    }
}

// Larger versions do not fit the 10-byte text; they are cut, never written
// past the buffer (the sanitizer build checks the guard bytes' neighbours).
TEST(Zarnver, OverlongVersionTextStaysInItsBuffer)
{
    char buffer[ZARNVER_TEXT_SIZE + 1];
    buffer[ZARNVER_TEXT_SIZE] = '#';
    zarnvertoa(buffer, 4294967295u);
    EXPECT_EQ(buffer[ZARNVER_TEXT_SIZE], '#');
    EXPECT_EQ(std::string(buffer).size(), static_cast<size_t>(ZARNVER_TEXT_SIZE - 1));
}

TEST(Zarnver, Compare)
{
    EXPECT_EQ(zarnvercmp(0, 0), 0);
    EXPECT_EQ(zarnvercmp(39, 51), -1);
    EXPECT_EQ(zarnvercmp(51, 39), 1);
    EXPECT_EQ(zarnvercmp(51, 51), 0);
    // Unsigned comparison: a huge value is above everything, not negative.
    EXPECT_EQ(zarnvercmp(4294967295u, 0), 1);
    EXPECT_EQ(zarnvercmp(0, 4294967295u), -1);
    EXPECT_EQ(zarnvercmp(2147483648u, 2147483647u), 1);
}

TEST(FileExists, OnlyRegularFilesFollowingLinks)
{
    Collection c;
    c.file("tune.sid", "x").file("empty.sid", "").dir("adir");
    ASSERT_EQ(symlink(c.abs("tune.sid").c_str(), c.abs("link.sid").c_str()), 0);
    ASSERT_EQ(symlink(c.abs("adir").c_str(), c.abs("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(c.abs("gone").c_str(), c.abs("dangling").c_str()), 0);

    EXPECT_TRUE(fileExists(c.abs("tune.sid").c_str()));
    EXPECT_TRUE(fileExists(c.abs("empty.sid").c_str()));
    EXPECT_TRUE(fileExists(c.abs("link.sid").c_str()));
    EXPECT_FALSE(fileExists(c.abs("adir").c_str()));
    EXPECT_FALSE(fileExists(c.abs("dirlink").c_str()));
    EXPECT_FALSE(fileExists(c.abs("dangling").c_str()));
    EXPECT_FALSE(fileExists(c.abs("missing").c_str()));
    EXPECT_FALSE(fileExists(c.abs("tune.sid/x").c_str()));
    EXPECT_FALSE(fileExists("/dev/null"));
    EXPECT_FALSE(fileExists(""));
}
