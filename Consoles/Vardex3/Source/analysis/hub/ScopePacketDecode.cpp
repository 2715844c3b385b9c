#include "hub/ScopePacketDecode.h"

#include "HalPlugIn/FireWireDevice.h"

static_assert(sizeof(ScopePacket) == ScopeRecord::kRecordBytes);
static_assert(offsetof(ScopePacket, fRight) == ScopeRecord::kRightOffset);

namespace ScopeRecord
{
uint32_t ClaimedFrames(ScopePacket const& packet)
{
    return packet.fCount / 3;
}

uint32_t Frames(ScopePacket const& packet)
{
    const uint32_t n = ClaimedFrames(packet);
    return n < kMaxFrames ? n : kMaxFrames;
}

bool CountFits(ScopePacket const& packet)
{
    return packet.fCount <= kMaxBytesPerChannel;
}

float Sample(uint8_t const* b)
{
    // The word has at most 24 significant bits, so the float holds it exactly and the scaling by a
    // power of two is exact too: the same float as the product taken in double and rounded.
    const int32_t word = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8);
    return float(word) * float(kScaleFactor);
}

uint32_t Decode(ScopePacket const& packet, float* left, float* right)
{
    const uint32_t n = Frames(packet);
    for (uint32_t i = 0; i < n; ++i)
    {
        left[i] = Sample(packet.fLeft + 3 * i);
        right[i] = Sample(packet.fRight + 3 * i);
    }
    return n;
}
} // namespace ScopeRecord
