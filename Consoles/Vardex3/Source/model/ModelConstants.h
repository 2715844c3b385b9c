#pragma once
// Constants of the parameter model that the models, the meter conversions and the menus read:
// the microphone trim limit of each effects-generation model, the meter geometry and the
// decibel value of the earlier interfaces' digital volume.

namespace VardexFX
{
// The microphone inputs of each model trim from 0 to kMaxMicTrim dB.
namespace OrvoKarvomk3
{
constexpr float kMaxMicTrim = 53;
}
namespace OrvoKarvomk3USB
{
constexpr float kMaxMicTrim = 53;
constexpr float kMaxInstrumentTrim = 53;
} // namespace OrvoKarvomk3USB
namespace OrvoBriskomk3
{
constexpr float kMaxMicTrim = 53;
}
namespace OrvoBriskomk3USB
{
constexpr float kMaxMicTrim = 53;
}
namespace OrvoMolvanMk3
{
constexpr float kMaxMicTrim = 53;
}
namespace OrvoMolvanMk3USB
{
constexpr float kMaxMicTrim = 53;
constexpr float kMaxInstrumentTrim = 53;
} // namespace OrvoMolvanMk3USB
namespace OrvoPexarMk3
{
constexpr float kMaxMicTrim = 24;
}
namespace OrvoSorvik
{
constexpr float kMaxMicTrim = 53;
}
} // namespace VardexFX

// Pixels each kind of level meter draws above its 0 dB mark (the headroom argument of the
// common level-to-fraction conversion).
constexpr float kNumBusInputLevelPixelsAboveZero = 12;
constexpr float kNumMeterBridgeLevelPlusPixelsAboveZero = 9;
constexpr float kNumMeterBridgeLevelZeroPixelsAboveZero = 0;
constexpr float kNumMeterBridgeBigLevelPlusPixelsAboveZero = 11;
constexpr float kNumMeterBridgeBigLevelZeroPixelsAboveZero = 0;
constexpr float kNumOutputLevelPixelsAboveZero = 0;
constexpr float kNumDynamicsLevelPixelsAboveZero = 9;
constexpr float kNumDynamicsLevelSmallPixelsAboveZero = 6;

// The full scale of the earlier interfaces' digital volume (0 dB).
constexpr long kDigiVolFullScale = 0x8000;

// 40 x log10(v / 32768): 0 dB at full scale, about -12.04 dB at half, minus infinity at 0 and
// not-a-number below 0. (The earlier interfaces' volume law is 40, not 20, times the logarithm.)
double DigiVolToDecibelValue(long v);

// DigiVolToDecibelValue(0x8000), that is 0 dB.
extern const double kMaxDecibels;
