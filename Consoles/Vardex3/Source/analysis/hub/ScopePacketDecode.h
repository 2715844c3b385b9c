// The scope records of an interface's own scope stream as the console reads them: a 32-bit byte
// count per channel in host order (at most 192; 0 when the driver's queue is empty), then 64 left
// and 64 right samples of three bytes, most significant first.
#pragma once

#include <cstdint>

struct ScopePacket;

namespace ScopeRecord
{
inline constexpr uint32_t kRecordBytes = 388;
inline constexpr uint32_t kRightOffset = 196;
inline constexpr uint32_t kMaxFrames = 64;
inline constexpr uint32_t kMaxBytesPerChannel = 3 * kMaxFrames;
// 2^-31: a 24-bit sample placed in the top of a 32-bit word becomes -1.0 to just below +1.0.
inline constexpr double kScaleFactor = 4.656612873077393e-10;

// The frames a record claims (byte count / 3) and the frames it can hold (at most 64).
uint32_t ClaimedFrames(ScopePacket const& packet);
uint32_t Frames(ScopePacket const& packet);
// Whether the count is one a record can carry (at most 192).
bool CountFits(ScopePacket const& packet);
// One sample: the signed 32-bit word (a << 24 | b << 16 | c << 8) x 2^-31, rounded to float.
float Sample(uint8_t const* bytes);
// Decodes the record's frames (Frames) into left and right (64 floats each); answers their number.
uint32_t Decode(ScopePacket const& packet, float* left, float* right);
} // namespace ScopeRecord
