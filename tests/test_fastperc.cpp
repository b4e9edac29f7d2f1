// The percentage display of the interpreter loop.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "fastperc.h"

namespace
{
// Sends std::cout into a string for as long as it lives.
class CoutCapture
{
 public:
    CoutCapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return captured.str(); }

 private:
    std::ostringstream captured;
    std::streambuf* saved;
};

// Drives the display as the loop does for a script whose every line the loop
// reads itself, and returns what it drew.
std::string drawFor(int lines)
{
    CoutCapture capture;
    fastPercent p(lines);
    p.cout();
    for (int line = 1; line <= lines; ++line)
    {
        p.update(static_cast<unsigned>(line));
        if (p.changed())
            p.coutUpdate();
    }
    p.end();
    return capture.text();
}

std::string frame(int percent)
{
    char text[16];
    std::snprintf(text, sizeof text, "\b\b\b\b%3d%%", percent);
    return text;
}
}  // namespace

TEST(FastPercent, TwoHundredLines)
{
    CoutCapture capture;
    fastPercent p(200);
    p.cout();
    EXPECT_EQ(capture.text(), "  0%");

    const struct
    {
        unsigned line;
        bool changed;
        const char* drawn;
    } steps[] = {
        {1, false, ""},
        {2, false, ""},
        {3, true, "\b\b\b\b  1%"},
        {4, false, ""},
        {5, true, "\b\b\b\b  2%"},
        {200, true, "\b\b\b\b 99%"},
        {200, false, ""},
    };
    for (const auto& step : steps)
    {
        const std::string before = capture.text();
        p.update(step.line);
        EXPECT_EQ(p.changed(), step.changed) << step.line;
        if (p.changed())
            p.coutUpdate();
        EXPECT_EQ(capture.text().substr(before.size()), step.drawn) << step.line;
    }
    p.end();
    EXPECT_TRUE(capture.text().size() >= 8);
    EXPECT_EQ(capture.text().substr(capture.text().size() - 8), "\b\b\b\b100%");
    EXPECT_FALSE(p.changed());
}

// Every line of a 200-line script, drawn as the loop draws it: each percent
// from 1 to 99 once, then 100 from the end.
TEST(FastPercent, FullRunDrawsEachPercentOnce)
{
    std::string expected = "  0%";
    for (int percent = 1; percent <= 99; ++percent)
        expected += frame(percent);
    expected += frame(100);
    EXPECT_EQ(drawFor(200), expected);
}

// Short scripts jump by several percent; the last line stays below 100.
TEST(FastPercent, ShortScriptsJump)
{
    EXPECT_EQ(drawFor(0), "  0%" + frame(100));
    EXPECT_EQ(drawFor(2), "  0%" + frame(33) + frame(66) + frame(100));  // one percent is 0.03 lines
}

// Line numbers past the count (lines consumed beyond what was counted) and
// huge jumps never take the display above 100.
TEST(FastPercent, NeverAboveOneHundred)
{
    CoutCapture capture;
    fastPercent p(10);
    p.update(1000);
    p.coutUpdate();
    EXPECT_EQ(capture.text(), frame(100));
    p.update(5000);
    EXPECT_FALSE(p.changed());

    fastPercent again(10);
    again.init(200);
    again.update(3);
    again.coutUpdate();
    EXPECT_EQ(capture.text().substr(8), frame(1));
}

// A line number far beyond the counted lines (a script that grew after it
// was counted) must not hang the display: once past 100 the mark can grow so
// large that adding one percent no longer moves it.
TEST(FastPercent, HugeLineNumberReturns)
{
    CoutCapture capture;
    for (int max : {0, 1, 200})
    {
        fastPercent p(max);
        p.update(4294967295u);
        EXPECT_TRUE(p.changed()) << max;
        p.coutUpdate();
        EXPECT_EQ(capture.text().substr(capture.text().size() - 8), frame(100)) << max;
    }
}

// The largest line count there is: one percent is computed without integer
// overflow.
TEST(FastPercent, LargestLineCount)
{
    fastPercent p(INT_MAX);
    p.update(20000000);
    EXPECT_FALSE(p.changed());
    p.update(21474837);  // the first whole percent of 2^31 lines
    EXPECT_TRUE(p.changed());
}
