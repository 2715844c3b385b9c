/*
 * Supplies compile-time factors that convert by multiplication; they are doubles, so a float
 * expression using one is evaluated in double from there on.
 */
#pragma once
// The constants of the EQ maths: angles and level ratios. Each including source has its own copy.
#include <numbers>

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kOneOverPi = 1 / std::numbers::pi;
constexpr double kOneOverTwoPi = 1 / (2 * std::numbers::pi);
constexpr double kPiOverTwo = std::numbers::pi / 2;
// The shortened third leaves this about 1e-11 below π/3.
constexpr double kPiOverThree = std::numbers::pi * 0.33333333333;
constexpr double kPiOverFour = std::numbers::pi / 4;
constexpr double kThreePiOverFour = 3 * std::numbers::pi / 4;
constexpr double kThreePiOverTwo = 3 * std::numbers::pi / 2;
constexpr double kDegreesToRadians = std::numbers::pi / 180;
constexpr double kRadiansToDegrees = 180 / std::numbers::pi;
constexpr double kCyclesPerDegree = 1.0 / 360;
// For example, 100 cents gives 1/12 octave.
constexpr double kCentsToOctaves = 1.0 / 1200;
constexpr double kRootTwoOverTwo = 0.70710678118655;
// Amplitude ratios, not power ratios.
constexpr double kLinear3dB = 1.4125375446227502; // 10^(3/20)
constexpr double kLinear6dB = 1.9952623149688886; // 10^(6/20)
