/*
 * Tracks progress as a percentage without dividing on each step: init sizes one percent, update
 * raises the count past each mark crossed, and coutUpdate rewrites the four printed characters in
 * place.
 */
#include "fastperc.h"

#include <cstdio>
#include <iostream>

void fastPercent::init(int max)
{
    // With max 199 one percent is 2.0, so update(2) reaches 1% and update(4) reaches 2%.
    onePercent = static_cast<float>(max + 1) / 100.0f;
    nextPercentMark = onePercent;
    percent = prevPercent = 0;
}

void fastPercent::update(unsigned current)
{
    // onePercent is at least 0.01, so the mark always moves on.
    while (onePercent > 0.0f && static_cast<float>(current) >= nextPercentMark)
    {
        if (percent < 100)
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
