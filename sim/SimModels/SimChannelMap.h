// How an interface numbers its audio channels within its frames, for loopback by channel number:
// per direction, runs of 3-byte frame slots (counted from the frame's first data byte, status
// channels included) in the order of the channel numbers, as the interface's driver publishes its
// streams. Loopback then sends output channel k back on input channel k, whatever slots the two
// directions give them; status, meter and scope slots belong to no run and are left alone.
// A run also carries the interface's number of its first channel, which may leave gaps (channels
// the interface does not have at a rate or bank setting): transports that loop by those numbers
// rather than by the order of the runs take them from here.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct SimChannelRun
{
    uint32_t slot = 0;    // of the run's first channel
    uint32_t count = 0;   // channels
    uint32_t channel = 0; // the interface's number of the run's first channel (from 1)
};

struct SimChannelMap
{
    std::vector<SimChannelRun> output, input;

    bool Empty() const { return output.empty() && input.empty(); }
    // Appends the next run of a direction (nothing for no channels): its channels are numbered
    // from `channel`, or from just after the previous run's when that is 0.
    static void Add(std::vector<SimChannelRun>& runs, uint32_t slot, uint32_t count, uint32_t channel = 0);
    // Channels of a direction (all its runs).
    static uint32_t Channels(const std::vector<SimChannelRun>& runs);
    // Slot of each channel of a direction by its number.
    static std::map<uint32_t, uint32_t> SlotsByNumber(const std::vector<SimChannelRun>& runs);
    // The slot of channel k (from 0) of a direction; false when it has no such channel.
    static bool SlotOf(const std::vector<SimChannelRun>& runs, uint32_t k, uint32_t& slot);
};

// Loopback of one frame by channel number: input channel k of `in` carries output channel k of
// `out` for every k both directions have, where both slots lie inside their frames (the data
// after the time stamp: outBytes and inBytes long). Other input bytes are not touched.
void SimLoopChannels(const SimChannelMap& map, const uint8_t* out, uint32_t outBytes, uint8_t* in,
                     uint32_t inBytes);

// SimLoopChannels for frames of fixed sizes, worked out once (a stream loops every frame the same
// way): the same bytes move, in runs where neighbouring channels are neighbours in both frames.
class SimChannelLoop
{
public:
    SimChannelLoop() = default;
    SimChannelLoop(const SimChannelMap& map, uint32_t outBytes, uint32_t inBytes);
    void Apply(const uint8_t* out, uint8_t* in) const;

private:
    struct Move
    {
        uint32_t from, to, bytes;
    };
    std::vector<Move> fMoves;
};
