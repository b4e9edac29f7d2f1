#include "fastperc.h"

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
