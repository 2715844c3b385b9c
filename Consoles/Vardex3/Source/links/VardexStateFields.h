#pragma once
// Readers of the fields of the earlier interfaces' 4468-byte mixer-state block that the device
// links use (the block's layout is the driver plug-in's VardexState). Inputs are 0 to 31 and buses
// 0 to 15; callers keep to those ranges.
#include "HalPlugIn/FireWireDevice.h"

namespace VardexStateFields
{
constexpr unsigned kBuses = 16;
constexpr unsigned kInputs = 32;

inline VardexChannel const& Entry(VardexState const& s, unsigned bus, unsigned input)
{
    return s.fBuses[bus].fInputs[input];
}
inline bool Mute(VardexChannel const& e)
{
    return (e.fFlags & 0x1) != 0;
}
inline bool Solo(VardexChannel const& e)
{
    return (e.fFlags & 0x2) != 0;
}
inline bool PrefersWidth(VardexChannel const& e)
{
    return (e.fStereoFlags & 0x1) != 0;
}
// The output pair the bus feeds (1-based; 0 none).
inline unsigned BusAssignment(VardexState const& s, unsigned bus)
{
    return s.fBuses[bus].fFlags & 0xFu;
}
inline bool BusMute(VardexState const& s, unsigned bus)
{
    return (s.fBuses[bus].fFlags & 0x10) != 0;
}
// Boost and reference level exist for inputs 0 to 7 only.
inline bool Boost(VardexState const& s, unsigned input)
{
    return input < 8 && ((s.fGlobalFlags >> input) & 1u) != 0;
}
inline bool ReferenceLevel(VardexState const& s, unsigned input)
{
    return input < 8 && ((s.fGlobalFlags >> (8 + input)) & 1u) != 0;
}
inline bool MixReturn(VardexState const& s)
{
    return ((s.fGlobalFlags >> 16) & 1u) != 0;
}
// The console's pairing of an even input and the next.
inline bool PairingBit(VardexState const& s, unsigned evenInput)
{
    return ((s.fStereoPairs >> (evenInput / 2)) & 1u) != 0;
}
inline unsigned Trim(VardexState const& s, unsigned input)
{
    return s.fInputOptions[input].fTrim;
}
// The interface pairs the input with its partner itself (its front panel's pairing).
inline bool PairedByInterface(VardexState const& s, unsigned input)
{
    return (s.fInputOptions[input].fOptions & 0x1) != 0;
}
inline bool Pad(VardexState const& s, unsigned input)
{
    return (s.fInputOptions[input].fOptions & 0x4) != 0;
}
inline bool PhaseInvert(VardexState const& s, unsigned input)
{
    return (s.fInputOptions[input].fOptions & 0x8) != 0;
}
} // namespace VardexStateFields
