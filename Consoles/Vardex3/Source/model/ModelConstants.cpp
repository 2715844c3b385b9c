#include "model/ModelConstants.h"
#include "gains/GainLaws.h"

// The digital volume's full scale is that of the shared laws.
static_assert(kDigiVolFullScale == GainLaws::kDigiVolFullScale);

double DigiVolToDecibelValue(long v)
{
    return GainLaws::DigiVolToDecibels(v);
}

const double kMaxDecibels = DigiVolToDecibelValue(kDigiVolFullScale);
