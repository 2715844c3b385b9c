#include "model/ModelConstants.h"

#include <cmath>

double DigiVolToDecibelValue(long v)
{
    return 40.0 * std::log10(static_cast<double>(v) / static_cast<double>(kDigiVolFullScale));
}

const double kMaxDecibels = DigiVolToDecibelValue(kDigiVolFullScale);
