// The percentage display of the interpreter loop.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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

namespace
{
// A clock that drawRun moves on by one second per script line.
std::chrono::steady_clock::time_point slowNow;
std::chrono::steady_clock::time_point slowClock()
{
    return slowNow;
}

// What a terminal shows of a one-line display: each backspace moves back
// one column, each character overwrites the column it is written to.
std::string screenOf(const std::string& drawn)
{
    std::string screen;
    size_t column = 0;
    for (const char ch : drawn)
    {
        if (ch == '\b')
        {
            column -= column > 0 ? 1 : 0;
            continue;
        }
        if (column < screen.size())
            screen[column] = ch;
        else
            screen += ch;
        ++column;
    }
    return screen;
}

std::string drawRun(ProgressStyle style, int lines, ProgressDisplay::Clock clock,
                    std::vector<std::string>* screens = nullptr)
{
    CoutCapture capture;
    ProgressDisplay display(style, lines, 0, clock);
    display.start();
    for (int line = 1; line <= lines; ++line)
    {
        slowNow += std::chrono::seconds(1);
        display.update(static_cast<unsigned>(line));
        if (screens != nullptr)
            screens->push_back(screenOf(capture.text()));
    }
    display.end();
    return capture.text();
}
}  // namespace

// A run of a few seconds shows the percentage alone, byte for byte as
// fastPercent draws it; elsewhere than at a terminal only the start and the
// end, and nothing in a quiet run.
TEST(ProgressDisplay, ShortRunsAndOtherOutputsDrawNoEstimate)
{
    EXPECT_EQ(drawRun(ProgressStyle::PERCENT, 200, std::chrono::steady_clock::now),
              "Working : " + drawFor(200) + "\n\n");
    EXPECT_EQ(drawRun(ProgressStyle::PLAIN, 200, slowClock), "Working : done\n\n");
    EXPECT_EQ(drawRun(ProgressStyle::NONE, 200, slowClock), "");
}

// On a slow run the estimate follows the percentage once a few seconds have
// passed, shrinks as the run goes on, and is wiped by the last redraw.
TEST(ProgressDisplay, ASlowRunShowsTheTimeLeftAndEndsClean)
{
    std::vector<std::string> screens;
    const std::string drawn = drawRun(ProgressStyle::PERCENT, 400, slowClock, &screens);
    EXPECT_EQ(screens[0], "Working :   0%");
    // Each line takes a second here: line 101 moves the display to 25%,
    // with 299 lines left.
    EXPECT_EQ(screens[100].substr(0, std::strlen("Working :  25% (about 5 min left)")),
              "Working :  25% (about 5 min left)");
    EXPECT_NE(screens[397].find("(about 5 s left)"), std::string::npos) << screens[397];
    // Every screen is the display and nothing more, whatever was shown before.
    for (const std::string& screen : screens)
        EXPECT_EQ(screen.rfind("Working : ", 0), 0u) << screen;
    const std::string last = screenOf(drawn.substr(0, drawn.size() - 2));
    EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), "Working : 100%");
    EXPECT_EQ(drawn.substr(drawn.size() - 6), "100%\n\n");
}

TEST(ProgressDisplay, TimeLeftIsRoundedUpInWholeUnits)
{
    const std::pair<double, const char*> cases[] = {
        {0.2, " (about 5 s left)"},         {5.0, " (about 5 s left)"},
        {5.1, " (about 10 s left)"},        {59.0, " (about 60 s left)"},
        {60.0, " (about 1 min left)"},      {61.0, " (about 2 min left)"},
        {3599.0, " (about 60 min left)"},   {3600.0, " (about 1 h 0 min left)"},
        {5000.0, " (about 1 h 24 min left)"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(timeLeftText(k.first), k.second) << k.first;
}
