#include "model/ModelConstants.h"

double DigiVolToDecibelValue(long v)
{
    return GainLaws::DigiVolToDecibels(v);
}

const double kMaxDecibels = DigiVolToDecibelValue(kDigiVolFullScale);
