/*
 * Turns runs of frame slots into byte moves that carry output channels back on the input channels
 * at the same position. Pairing goes by position across the runs, so their order in each vector
 * matters, and the channel numbers stored in them play no part in it. SimLoopChannels works the
 * offsets out on each call, while SimChannelLoop keeps them from construction and replays them in
 * Apply.
 */
#include "SimModels/SimChannelMap.h"

#include <algorithm>
#include <cstring>

void SimChannelMap::Add(std::vector<SimChannelRun>& runs, uint32_t slot, uint32_t count, uint32_t channel)
{
    if (!count)
        return;
    // After a run numbered 1 with count 2, the next run given 0 starts at 3.
    if (!channel)
        channel = runs.empty() ? 1 : runs.back().channel + runs.back().count;
    runs.push_back({slot, count, channel});
}

std::map<uint32_t, uint32_t> SimChannelMap::SlotsByNumber(const std::vector<SimChannelRun>& runs)
{
    std::map<uint32_t, uint32_t> slots;
    for (const SimChannelRun& r : runs)
        for (uint32_t i = 0; i < r.count; ++i)
            slots[r.channel + i] = r.slot + i;
    return slots;
}

uint32_t SimChannelMap::Channels(const std::vector<SimChannelRun>& runs)
{
    uint32_t n = 0;
    for (const SimChannelRun& r : runs)
        n += r.count;
    return n;
}

bool SimChannelMap::SlotOf(const std::vector<SimChannelRun>& runs, uint32_t k, uint32_t& slot)
{
    for (const SimChannelRun& r : runs)
    {
        // k shrinks by the length of each run passed: with runs of 2 and 8, k = 9 becomes 7 and
        // gives the second run's slot + 7.
        if (k < r.count)
        {
            slot = r.slot + k;
            return true;
        }
        k -= r.count;
    }
    return false;
}

namespace
{
// Calls f(from, to) with the byte offsets of every channel both directions carry, in channel order:
// where it leaves the host's frame and where it lands in the interface's (both within their frames).
template <typename F>
void ForEachLoopedChannel(const SimChannelMap& map, uint32_t outBytes, uint32_t inBytes, F f)
{
    const uint32_t channels =
        std::min(SimChannelMap::Channels(map.output), SimChannelMap::Channels(map.input));
    for (uint32_t k = 0; k < channels; k++)
    {
        uint32_t from = 0, to = 0;
        if (!SimChannelMap::SlotOf(map.output, k, from) || !SimChannelMap::SlotOf(map.input, k, to))
            break;
        // The sums are done in 64 bits so a huge slot can't wrap into range. A slot outside its
        // frame skips just that channel, since a later run may lie lower.
        if (uint64_t(from) * 3 + 3 > outBytes || uint64_t(to) * 3 + 3 > inBytes)
            continue;
        f(from * 3, to * 3);
    }
}
} // namespace

void SimLoopChannels(const SimChannelMap& map, const uint8_t* out, uint32_t outBytes, uint8_t* in,
                     uint32_t inBytes)
{
    if (!out || !in)
        return;
    ForEachLoopedChannel(map, outBytes, inBytes,
                         [&](uint32_t from, uint32_t to) { std::memcpy(in + to, out + from, 3); });
}

SimChannelLoop::SimChannelLoop(const SimChannelMap& map, uint32_t outBytes, uint32_t inBytes)
{
    ForEachLoopedChannel(map, outBytes, inBytes,
                         [this](uint32_t from, uint32_t to)
                         {
                             // Neighbouring channels in both frames move as one copy.
                             if (!fMoves.empty() && fMoves.back().from + fMoves.back().bytes == from &&
                                 fMoves.back().to + fMoves.back().bytes == to)
                                 fMoves.back().bytes += 3;
                             else
                                 fMoves.push_back({from, to, 3});
                         });
}

void SimChannelLoop::Apply(const uint8_t* out, uint8_t* in) const
{
    if (!out || !in)
        return;
    // No sizes are checked here: both frames must be at least as long as the sizes given to the
    // constructor.
    for (const Move& m : fMoves)
        std::memcpy(in + m.to, out + m.from, m.bytes);
}
