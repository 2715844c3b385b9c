/*
 * Turns volume levels and decibel values into short display text. A level is converted to decibels
 * first, then both share one chain of range checks that picks the format.
 */
#include "model/DigiVolString.h"

#include "model/ModelConstants.h"

#include <cmath>
#include <cstdio>

void DigiVolDecibelValueToString(double decibels, char* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
    {
        return;
    }
    const size_t length = static_cast<size_t>(size);
    if (decibels <= -90.0)
    {
        std::snprintf(buffer, length, "-inf");
        return;
    }
    const double magnitude = abRoller(decibels);
    if (magnitude < 0.1)
    {
        // A fixed text, since the signed format would print -0.04 as "-0.0".
        std::snprintf(buffer, length, "0.0");
    }
    else if (magnitude < 40.0)
    {
        std::snprintf(buffer, length, "%+.1f", decibels);
    }
    else
    {
        std::snprintf(buffer, length, "%+.0f", decibels);
    }
}

double abRoller(double x)
{
    return std::fabs(x);
}

void DigiVolToDecibelString(long level, char* buffer, int size)
{
    DigiVolDecibelValueToString(DigiVolToDecibelValue(level), buffer, size);
}
