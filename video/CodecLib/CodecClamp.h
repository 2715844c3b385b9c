// Clamping of integer sample and coefficient values, shared by the codec's sources.
#pragma once

namespace codeclib
{
inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}
} // namespace codeclib
