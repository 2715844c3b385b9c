#pragma once
// The geometry the rotary controls share: the pointer frame of a position (61 frames, 8 cells per
// row of the sprite) and the pointer angle (radians in view coordinates, 0 right, pi/2 down).
#include "model/Saturate.h"

#include "UI/UITypes.h"

#include <algorithm>
#include <cstdint>

constexpr double kKnobPi = 3.14159265358979323846;
constexpr uint32_t kKnobLastFrame = 60;
constexpr uint32_t kKnobFramesPerRow = 8;

struct KnobFrame
{
    uint32_t n = 0;
    Zorbine::Point shift; // where the sprite goes so that frame n lands on the cell's origin
};

// Frame max(0, 56 v + 4) truncated (at most 60), for cells of `cell` pixels.
inline KnobFrame KnobFrameNumber(uint32_t n, float cell)
{
    n = std::min(n, kKnobLastFrame);
    return KnobFrame{
        n, Zorbine::Point{-cell * float(n % kKnobFramesPerRow), -cell * float(n / kKnobFramesPerRow)}};
}

inline KnobFrame KnobFrameFor(float position, float cell)
{
    const double f = 56.0 * double(position) + 4.0;
    return KnobFrameNumber(SaturateToUInt32(f > 0 ? f : 0), cell);
}

// 3 pi / 4 + 3 pi / 2 v: lower left at 0, straight up at 0.5, lower right at 1.
inline double PointerAngle(float position)
{
    return 0.75 * kKnobPi + 1.5 * kKnobPi * double(position);
}
