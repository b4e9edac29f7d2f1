#include "fastperc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

void fastPercent::init(int max)
{
    // In floating point: max + 1 overflows an int for the largest count.
    onePercent = (static_cast<float>(max) + 1.0f) / 100.0f;
    nextPercentMark = onePercent;
    percent = prevPercent = 0;
}

void fastPercent::update(unsigned current)
{
    // Nothing changes any more once 100 is reached, so the walk stops there:
    // far beyond the counted lines the mark grows so large that adding one
    // percent no longer moves it.
    while (percent < 100 && onePercent > 0.0f && static_cast<float>(current) >= nextPercentMark)
    {
        ++percent;
        nextPercentMark += onePercent;
    }
}

void fastPercent::cout() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%3d%%", percent);
    std::cout << text << std::flush;
}

void fastPercent::coutUpdate()
{
    prevPercent = percent;
    std::cout << "\b\b\b\b";
    cout();
}

void fastPercent::end()
{
    percent = 100;
    coutUpdate();
}

namespace
{
// Runs shorter than this show the percentage alone.
const double ESTIMATE_AFTER_SECONDS = 3.0;
}  // namespace

std::string timeLeftText(double seconds)
{
    const long whole = static_cast<long>(std::ceil(seconds));
    std::string amount;
    if (whole < 60)
        amount = std::to_string(std::max(5L, (whole + 4) / 5 * 5)) + " s";
    else if (whole < 3600)
        amount = std::to_string((whole + 59) / 60) + " min";
    else
    {
        const long minutes = (whole + 59) / 60;
        amount = std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
    }
    return " (about " + amount + " left)";
}

ProgressDisplay::ProgressDisplay(ProgressStyle style, int lines, unsigned firstLine, Clock clock)
    : style(style), percent(lines), lines(lines), firstLine(firstLine), clock(clock), began(clock())
{
    percent.update(firstLine);
}

void ProgressDisplay::start()
{
    if (style == ProgressStyle::NONE)
        return;
    std::cout << "Working : ";
    if (style == ProgressStyle::PERCENT)
        percent.cout();
    else
        std::cout << std::flush;
}

std::string ProgressDisplay::timeLeft(unsigned line) const
{
    const double elapsed =
        std::chrono::duration<double>(clock() - began).count();
    if (elapsed < ESTIMATE_AFTER_SECONDS || line <= firstLine || lines <= 0 ||
        line >= static_cast<unsigned>(lines))
        return std::string();
    const double done = static_cast<double>(line - firstLine);
    const double left = static_cast<double>(static_cast<unsigned>(lines) - line);
    return timeLeftText(elapsed * left / done);
}

// The percentage as fastPercent draws it; an estimate after it is wiped
// first and written again after it.
void ProgressDisplay::redraw(unsigned line)
{
    const std::string estimate = timeLeft(line);
    if (estimate.empty() && trailing == 0)
    {
        percent.coutUpdate();
        return;
    }
    std::cout << std::string(trailing, '\b');
    percent.coutUpdate();
    const size_t cover = trailing > estimate.size() ? trailing - estimate.size() : 0;
    std::cout << estimate << std::string(cover, ' ') << std::flush;
    trailing = estimate.size() + cover;
}

void ProgressDisplay::update(unsigned line)
{
    if (style != ProgressStyle::PERCENT)
        return;
    percent.update(line);
    if (percent.changed())
        redraw(line);
}

void ProgressDisplay::end()
{
    switch (style)
    {
        case ProgressStyle::NONE:
            return;
        case ProgressStyle::PLAIN:
            std::cout << "done\n\n" << std::flush;
            return;
        case ProgressStyle::PERCENT:
            if (trailing > 0)
            {
                // The estimate goes: blanks over it, back to the percentage.
                std::cout << std::string(trailing, '\b') << std::string(trailing, ' ')
                          << std::string(trailing, '\b');
                trailing = 0;
            }
            percent.end();
            std::cout << "\n\n";
            return;
    }
}
