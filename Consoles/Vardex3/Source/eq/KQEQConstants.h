#pragma once
// The constants of the EQ maths shared by every EQ view: angles, level ratios, and the band and
// response-line colours. Each including source has its own copy.
#include "UI/UITypes.h"

#include <numbers>

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kOneOverPi = 1 / std::numbers::pi;
constexpr double kOneOverTwoPi = 1 / (2 * std::numbers::pi);
constexpr double kPiOverTwo = std::numbers::pi / 2;
constexpr double kPiOverThree = std::numbers::pi * 0.33333333333;
constexpr double kPiOverFour = std::numbers::pi / 4;
constexpr double kThreePiOverFour = 3 * std::numbers::pi / 4;
constexpr double kThreePiOverTwo = 3 * std::numbers::pi / 2;
constexpr double kDegreesToRadians = std::numbers::pi / 180;
constexpr double kRadiansToDegrees = 180 / std::numbers::pi;
constexpr double kCyclesPerDegree = 1.0 / 360;
constexpr double kCentsToOctaves = 1.0 / 1200;
constexpr double kRootTwoOverTwo = 0.70710678118655;
constexpr double kLinear3dB = 1.4125375446227502; // 10^(3/20)
constexpr double kLinear6dB = 1.9952623149688886; // 10^(6/20)

// The summed curve while the EQ is on, and while it is off.
constexpr Zorbine::RGBAColor kResponseLineColor{1, 1, 1, 1};
constexpr Zorbine::RGBAColor kBypassedResponseLineColor{0.5f, 0.5f, 0.5f, 1};
constexpr Zorbine::RGBAColor kFFTColor{1, 1, 1, 1};
constexpr Zorbine::RGBAColor kTransparent{0, 0, 0, 0};

// Per EQ section (0 HPF, 1 LF, 2 LMF, 3 MF, 4 HMF, 5 HF, 6 LPF): the translucent fill of a band's
// curve, and the opaque band colour of handles and bars. The two tables differ in more than alpha
// for LMF (0, 0.1, 1 against 0.1, 0.2, 1) and HMF (0.95, 1, 0 against 1, 1, 0).
constexpr Zorbine::RGBAColor kSectionColor[7] = {
    {0.8f, 0.8f, 0.8f, 0.4f}, {1, 0.6f, 0, 0.6f}, {0, 0.1f, 1, 0.55f},      {0.8f, 0, 0, 0.6f},
    {0.95f, 1, 0, 0.6f},      {0.4f, 1, 0, 0.6f}, {0.8f, 0.8f, 0.8f, 0.4f},
};
constexpr Zorbine::RGBAColor kSectionColorSolid[7] = {
    {0.8f, 0.8f, 0.8f, 1}, {1, 0.6f, 0, 1}, {0.1f, 0.2f, 1, 1},    {0.8f, 0, 0, 1},
    {1, 1, 0, 1},          {0.4f, 1, 0, 1}, {0.8f, 0.8f, 0.8f, 1},
};
