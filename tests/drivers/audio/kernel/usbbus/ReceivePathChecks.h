// The checks the fuzz targets and the randomized tests run on the two receive paths of the USB
// provider: a received interrupt-in packet as the provider classifies it, and the mixer blocks
// among a run of packets as the effects boxes queue them for their client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "device/bus/BusRegisterMessages.h"
#include "device/DataQueue.h"

namespace receivecheck
{
constexpr UInt32 kStatus = 0x222200;
constexpr UInt32 kBlock = 0x444400;

// True when the classification of one received packet keeps to the message forms.
inline bool CheckPacket(const uint8_t* bytes, size_t size)
{
    namespace M = BusRegisterMessages;
    const M::Received r = M::Classify(bytes, size, kStatus, kBlock, true);
    switch (r.fKind)
    {
    case M::Received::kStatusQuadlet:
        return size == 12 && bytes[1] == 0x00 && M::GetLE32(bytes + 4) == kStatus &&
               r.fValue == M::GetLE32(bytes + 8);
    case M::Received::kMixerBlock:
    {
        if (bytes[1] != 0x01 || M::GetLE32(bytes + 4) != kBlock || r.fData != bytes + 8 ||
            r.fLength != bytes[2] || r.fLength > M::kMaxBlockBytes || 8 + size_t(r.fLength) > size)
            return false;
        // Built again, the block gives the same bytes (byte 3 is not read).
        uint8_t again[256];
        const size_t n = M::BuildWriteBlockRequest(again, sizeof again, bytes[0], kBlock, r.fData, r.fLength);
        if (n != 8 + size_t(r.fLength))
            return false;
        for (size_t i = 0; i < n; ++i)
            if (i != 3 && again[i] != bytes[i])
                return false;
        return true;
    }
    case M::Received::kResponse:
    {
        const AsyncResponseData& a = r.fResponse;
        const bool read = bytes[1] == 0x06;
        return (bytes[1] == 0x02 || read) && a.fLength == (read ? 12u : 7u) && a.fLength <= size &&
               a.fSequence == bytes[0] && a.fType == bytes[1] &&
               a.fAddress == M::GetLE32(bytes + (read ? 4 : 3)) &&
               a.fValue == (read ? M::GetLE32(bytes + 8) : 0u);
    }
    case M::Received::kIgnored:
        // Nothing well formed is ignored unless it is addressed elsewhere.
        if (size == 12 && bytes[1] == 0x00 && M::GetLE32(bytes + 4) == kStatus)
            return false;
        if (size >= 8 && bytes[1] == 0x01 && bytes[2] <= 248 && 8 + size_t(bytes[2]) <= size &&
            M::GetLE32(bytes + 4) == kBlock)
            return false;
        return true;
    }
    return false;
}

// Splits input into packets (each led by a length byte), takes the mixer blocks among them into a
// box's packet queue of capacity packets (the oldest dropped when full) and reads the queue out.
// True when what comes out is the last blocks received, whole and in order.
inline bool CheckMixerBlocks(const uint8_t* data, size_t size, UInt32 capacity)
{
    namespace M = BusRegisterMessages;
    OrvoPacketQueue queue;
    queue.Init(capacity);
    std::deque<std::vector<uint8_t>> expected;
    for (size_t at = 0; at < size;)
    {
        const size_t n = std::min<size_t>(size - at - 1, data[at]);
        const uint8_t* packet = data + at + 1;
        at += 1 + n;
        const M::Received r = M::Classify(packet, n, kStatus, kBlock, true);
        if (r.fKind != M::Received::kMixerBlock || r.fLength == 0)
            continue;
        if (queue.EnQueue(r.fData, r.fLength, true) != r.fLength)
            return false;
        expected.emplace_back(r.fData, r.fData + r.fLength);
        if (expected.size() > capacity)
            expected.pop_front();
    }
    uint8_t out[256];
    for (const std::vector<uint8_t>& want : expected)
    {
        const UInt32 got = queue.DeQueue(out, sizeof out);
        if (got != want.size() || !std::equal(want.begin(), want.end(), out))
            return false;
    }
    return queue.DeQueue(out, sizeof out) == 0;
}
} // namespace receivecheck
