#pragma once
// The console's gain and level maths: decibels, the pan, balance and width laws and the gains a
// mix input contributes to its mix, the compressor's static curve (dsp/CompressorCurve.h, shared
// with the simulated interfaces), the drawn height of level meters, and small functions over
// sample rates and the driver's optical setting. Pure functions; single-precision arithmetic
// unless noted.
#include "model/FXLayout.h"

#include "dsp/CompressorCurve.h"

#include "UString/UString.h"

// 20 x log10(x); minus infinity for 0.
float LinearToDecibel(float x);
// 10^(dB / 20), computed in double.
float DecibelToLinear(float dB);
// "%0.1f" of LinearToDecibel(x) (at most 15 characters).
UString LinearToDecibelUString(float x);

// The fader is already a linear gain.
float ComputeFader(float fader);
float ComputeFader(bool mute, float fader);

// Pan law, p from -1 (left) to 1 (right): the centre gives 0.75 on both sides.
void ComputePan(float pan, float& left, float& right);
// Width law, w from 0 (mono) to 1 (full width): direct and cross gains.
void ComputeWidth(float width, float& direct, float& cross);
// Balance law, b from -1 to 1: the side away from the balance is cut.
void ComputeBalance(float balance, float& left, float& right);

// Gains of a mono source into the two sides of a mix.
void ComputeMonoMixGains(float fader, float pan, float& left, float& right);
// The same, 0 and 0 when muted, when another source is soloed (anySolo without solo), or at fader 0.
void ComputeMonoMixGains(bool mute, bool solo, bool anySolo, float fader, float pan, float& left,
                         float& right);

// Gains of a stereo source: g1 left into left, g2 right into right, g3 and g4 the cross gains.
void ComputeStereoMixBalanceGains(float fader, float balance, float& g1, float& g2, float& g3, float& g4);
void ComputeStereoMixWidthGains(float fader, float width, float& g1, float& g2, float& g3, float& g4);
void ComputeStereoMixGains(float fader, bool useBalance, float balance, float width, float& g1, float& g2,
                           float& g3, float& g4);
void ComputeStereoMixGains(bool mute, bool solo, bool anySolo, float fader, bool useBalance, float balance,
                           float width, float& g1, float& g2, float& g3, float& g4);

// The drawn fraction of a meter for a level given as a power (1.0 is full scale): whole pixels,
// the region above full scale reaching the top at 4.0; levels at or below -72 dB show one pixel
// with showFloor, else nothing. A level that is not a number shows nothing.
float ConvertMeterLevelToFraction(float level, bool showFloor, float totalPixels, float pixelsToZero,
                                  float pixelsAboveZero);
float ConvertBusInputLevelToFraction(float level, bool showFloor);
float ConvertMeterBridgeLevelPlusToFraction(float level, bool showFloor);
float ConvertMeterBridgeLevelZeroToFraction(float level, bool showFloor);
float ConvertMeterBridgeBigLevelPlusToFraction(float level, bool showFloor);
float ConvertMeterBridgeBigLevelZeroToFraction(float level, bool showFloor);
float ConvertOutputLevelToFraction(float level, bool showFloor);
float ConvertDynamicsLevelToFraction(float level, bool showFloor);
float ConvertDynamicsLevelSmallToFraction(float level, bool showFloor);

// 44100 -> 0 ... 192000 -> 5; any other rate -> -1.
VardexFX::SampleRateMode ConvertSampleRateToSampleRateMode(unsigned long rate);
// rate / 44100 truncated (negative and not-a-number as 0): 1, 2 or 4 for the standard rates.
unsigned long GetSRMultFromSR(float rate);
// The multiplier of a standard rate; 0 for any other rate.
VardexFX::SampleRateMult GetSRMultEnumFromSR(float rate);
bool SRIsEqualTo(float rate, VardexFX::SampleRateMult mult);
// Above the top of the multiplier's band (48000, 96000, 192000); false for other multipliers.
bool SRIsGreaterThan(float rate, VardexFX::SampleRateMult mult);
// Below the bottom of the multiplier's band (44100, 88200, 176400); false for other multipliers.
bool SRIsLessThan(float rate, VardexFX::SampleRateMult mult);

// The driver's optical type as a bank mode: 0 -> 0 (off), 1 -> 2 (ADAT), 2 -> 1 (TOSLink), other -> -1.
int FireWireAudioAPIOpticalSettingToBankMode(unsigned long opticalType);
// 0 when setting has none of enableMask's bits; else 1 (TOSLink) with a bit of toslinkMask, else 2.
int FireWireAudioAPIOpticalSettingToBankMode(long setting, unsigned long enableMask,
                                             unsigned long toslinkMask);
