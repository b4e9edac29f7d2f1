// The line reader: line ends, the 2048-byte buffer edge, and the parse copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TextFile.h"
#include "harness.h"

using namespace zarntest;

namespace
{
// Every line the reader delivers, in order, checking the line numbers and
// lengths on the way and that the reader ends exhausted.
std::vector<std::string> readAll(const std::string& contents)
{
    Collection c;
    c.file("t.txt", contents);
    TextFile f(c.abs("t.txt").c_str());
    std::vector<std::string> lines;
    while (!f.endOfFile())
    {
        EXPECT_TRUE(f.readNextLine());
        EXPECT_EQ(f.getLineNum(), lines.size() + 1);
        EXPECT_EQ(std::string(f.getLineBuf()).size(), std::strlen(f.getLineBuf()));
        lines.emplace_back(f.getLineBuf(), static_cast<size_t>(f.getLineLen()));
    }
    EXPECT_FALSE(f.readNextLine());
    EXPECT_STREQ(f.getLineBuf(), "");
    EXPECT_EQ(f.getLineNum(), 0u);
    return lines;
}

using Lines = std::vector<std::string>;

// Owns a file in a temporary collection and a reader positioned on its
// first line.
struct OneLine
{
    explicit OneLine(const std::string& text)
    {
        c.file("t.txt", text);
        EXPECT_TRUE(f.open(c.abs("t.txt").c_str()));
        EXPECT_TRUE(f.readNextLine());
    }
    Collection c;
    TextFile f;
};
}  // namespace

TEST(TextFile, LineEnds)
{
    const struct
    {
        const char* name;
        std::string contents;
        Lines lines;
    } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"mixed", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"CR CR gives an empty line", "a\r\rb", {"a", "", "b"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"last line without line end", "A\nB", {"A", "B"}},
        {"final line end adds no line", "A\n", {"A"}},
        {"final lone CR adds no line", "A\r", {"A"}},
        {"only a line end", "\n", {""}},
        {"empty lines", "\n\n\r\n", {"", "", ""}},
        {"NUL bytes stay inside the line", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(readAll(tc.contents), tc.lines) << tc.name;
}

TEST(TextFile, LinesAtTheBufferEdge)
{
    const std::string x2047(2047, 'x');
    const std::string x2048(2048, 'y');
    const struct
    {
        const char* name;
        std::string contents;
        Lines lines;
    } cases[] = {
        {"2047 + LF fits", x2047 + "\nz", {x2047, "z"}},
        {"2047 + CR fits", x2047 + "\rz", {x2047, "z"}},
        // The LF of a CR LF pair falls outside the full buffer and ends a
        // line of its own.
        {"2047 + CR LF", x2047 + "\r\nz", {x2047, "", "z"}},
        {"2048 + LF", x2048 + "\nz", {x2048, "", "z"}},
        {"2048 without line end", x2048, {x2048}},
        {"3000", std::string(3000, 'w') + "\n", {std::string(2048, 'w'), std::string(952, 'w')}},
        {"3000 + CR LF", std::string(3000, 'w') + "\r\nz",
         {std::string(2048, 'w'), std::string(952, 'w'), "z"}},
        {"many pieces", std::string(5000, 'v'),
         {std::string(2048, 'v'), std::string(2048, 'v'), std::string(904, 'v')}},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(readAll(tc.contents), tc.lines) << tc.name;
}

// Lines that straddle buffer loads: the pending bytes are moved to the start
// and topped up, so lines of every length come out whole over many refills.
TEST(TextFile, ManyLinesAcrossRefills)
{
    std::string contents;
    Lines expected;
    for (int i = 0; i < 600; ++i)
    {
        expected.push_back(std::string(static_cast<size_t>(i * 7 % 301), static_cast<char>('a' + i % 26)));
        contents += expected.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    }
    EXPECT_EQ(readAll(contents), expected);
}

TEST(TextFile, EmptyFileIsAtItsEndAtOnce)
{
    Collection c;
    c.file("empty.txt", "");
    TextFile f(c.abs("empty.txt").c_str());
    EXPECT_TRUE(f.endOfFile());
    EXPECT_FALSE(f.readNextLine());
    EXPECT_EQ(f.getLineNum(), 0u);
    EXPECT_STREQ(f.getLineBuf(), "");
}

TEST(TextFile, NoFileDeliversNoLine)
{
    Collection c;
    TextFile unnamed;
    EXPECT_TRUE(unnamed.endOfFile());
    EXPECT_FALSE(unnamed.readNextLine());
    EXPECT_TRUE(unnamed.isBlank());
    EXPECT_FALSE(unnamed.isKey("x", true));

    TextFile missing(c.abs("missing.txt").c_str());
    EXPECT_TRUE(missing.endOfFile());
    EXPECT_FALSE(missing.readNextLine());
    EXPECT_FALSE(missing.open(nullptr));

    // A directory where a text file was expected delivers no line.
    c.dir("adir");
    TextFile dir;
    dir.open(c.abs("adir").c_str());
    EXPECT_FALSE(dir.readNextLine());
    EXPECT_STREQ(dir.getLineBuf(), "");
}

// open() starts over from the beginning, even in the middle of a file or
// after a failed open.
TEST(TextFile, ReopenStartsOver)
{
    Collection c;
    c.file("a.txt", "one\ntwo\nthree\n").file("b.txt", "bee\n");
    TextFile f(c.abs("a.txt").c_str());
    ASSERT_TRUE(f.readNextLine());
    ASSERT_TRUE(f.readNextLine());
    EXPECT_STREQ(f.getLineBuf(), "two");

    ASSERT_TRUE(f.open(c.abs("a.txt").c_str()));
    EXPECT_EQ(f.getLineNum(), 0u);
    ASSERT_TRUE(f.readNextLine());
    EXPECT_STREQ(f.getLineBuf(), "one");
    EXPECT_EQ(f.getLineNum(), 1u);

    EXPECT_FALSE(f.open(c.abs("none.txt").c_str()));
    EXPECT_TRUE(f.endOfFile());
    EXPECT_FALSE(f.readNextLine());

    ASSERT_TRUE(f.open(c.abs("b.txt").c_str()));
    ASSERT_TRUE(f.readNextLine());
    EXPECT_STREQ(f.getLineBuf(), "bee");
    EXPECT_TRUE(f.endOfFile());
    f.close();
    EXPECT_FALSE(f.readNextLine());
}

TEST(TextFile, ParseCopyDropsAllWhiteSpace)
{
    OneLine l(" #Previous Version:\t3.9 \v\f\n");
    EXPECT_STREQ(l.f.getLineBuf(), " #Previous Version:\t3.9 \v\f");
    EXPECT_STREQ(l.f.getParseBuf(), "#PreviousVersion:3.9");
    EXPECT_STREQ(l.f.getCurParseBuf(), "#PreviousVersion:3.9");

    // Bytes 128 to 255 are never white space (0x85 and 0xA0 are in some
    // character sets).
    std::string high;
    for (int b = 128; b < 256; ++b)
        high += static_cast<char>(b);
    OneLine h(high + " \x85 \xa0\n");
    EXPECT_EQ(std::string(h.f.getParseBuf()), high + "\x85\xa0");
}

TEST(TextFile, BlankAndComment)
{
    const struct
    {
        const char* line;
        bool blank;
        bool comment;
    } cases[] = {
        {"", true, false},
        {" \t \t", true, false},
        {"\v\f", true, false},
        {"#PreviousVersion: 3.9", false, true},
        {"  \t; note", false, true},
        {"\t#", false, true},
        {"x # not a comment", false, false},
        {"DELETE", false, false},
    };
    for (const auto& tc : cases)
    {
        OneLine l(std::string(tc.line) + "\n");
        EXPECT_EQ(l.f.isBlank(), tc.blank) << '"' << tc.line << '"';
        EXPECT_EQ(l.f.isComment(), tc.comment) << '"' << tc.line << '"';
    }
}

TEST(TextFile, IsKey)
{
    OneLine l("#previousversion: 3.9\n");
    EXPECT_FALSE(l.f.isKey("#Previous Version:", true)) << "a key with white space never matches";
    EXPECT_FALSE(l.f.isKey("#PreviousVersion:3.9x", true)) << "key longer than the rest";
    EXPECT_TRUE(l.f.isKey("#PREVIOUSVERSION:", false));
    EXPECT_STREQ(l.f.getCurParseBuf(), "#previousversion:3.9") << "no advance without the flag";
    EXPECT_TRUE(l.f.isKey("#PreviousVersion:", true));
    EXPECT_STREQ(l.f.getCurParseBuf(), "3.9");
    EXPECT_FALSE(l.f.isKey("3.9x", true));
    EXPECT_TRUE(l.f.isKey("3.", true)) << "successive keys";
    EXPECT_TRUE(l.f.isKey("9", true));
    EXPECT_STREQ(l.f.getCurParseBuf(), "");
    EXPECT_TRUE(l.f.isKey("", true)) << "the empty key matches anywhere";
    EXPECT_FALSE(l.f.isKey("x", true));
    EXPECT_STREQ(l.f.getParseBuf(), "#previousversion:3.9") << "the copy itself is untouched";
}

// The parse position belongs to the line: the next line starts over, and a
// parse copy is never carried over from the line before.
TEST(TextFile, ParseStateIsPerLine)
{
    OneLine l("release 5.0\n  \nrelease\t5.1");
    EXPECT_TRUE(l.f.isKey("release", true));
    EXPECT_STREQ(l.f.getCurParseBuf(), "5.0");
    ASSERT_TRUE(l.f.readNextLine());
    EXPECT_TRUE(l.f.isBlank());
    EXPECT_STREQ(l.f.getCurParseBuf(), "");
    ASSERT_TRUE(l.f.readNextLine());
    EXPECT_STREQ(l.f.getCurParseBuf(), "release5.1");
    EXPECT_TRUE(l.f.isKey("RELEASE", true));
    EXPECT_STREQ(l.f.getCurParseBuf(), "5.1");
}

// A full 2048-byte line without white space fills the parse copy completely;
// keys can be consumed up to its very end and no further.
TEST(TextFile, KeysOnAFullLengthLine)
{
    const std::string full(2048, 'k');
    OneLine l(full + "\n");
    EXPECT_EQ(std::string(l.f.getParseBuf()), full);
    EXPECT_TRUE(l.f.isKey(std::string(2000, 'K').c_str(), true));
    EXPECT_FALSE(l.f.isKey(std::string(49, 'k').c_str(), true));
    EXPECT_TRUE(l.f.isKey(std::string(48, 'k').c_str(), true));
    EXPECT_STREQ(l.f.getCurParseBuf(), "");
    EXPECT_FALSE(l.f.isKey("k", true));
}
