// Shared helpers of the FireWire stream tests: a fake box and a host output stream driven through
// the simulated link, cycle by cycle.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/FireWireOutputProgram.h"
#include "engine/InputBufferWatcher.h"
#include "SimFireWire/SimAudioStream.h"
#include "SimFireWire/SimDCLRunner.h"

// The isochronous ticks of one frame (65536ths of a tick) at 48 kHz and at 44.1 kHz.
constexpr uint32_t kIst48k = 512u * 65536u;
constexpr uint32_t kIst44k = 36571248u; // 24576000 / 44100 ticks x 65536, truncated

struct FakeBox : OutputProgramClient, InputBufferWatcherBox
{
    int GetOutputPreQueueCycles() override { return fOutputPreQueue; }
    void OutputProgramStarted() override { ++fStarted; }
    void OutputProgramOverran() override { ++fOverran; }
    UInt32 GetAddressSource() const override { return fAddressSource; }
    int GetInputPreQueueCycles() const override { return fInputPreQueue; }

    int fOutputPreQueue = 4;
    int fInputPreQueue = 0;
    int fStarted = 0;
    int fOverran = 0;
    UInt32 fAddressSource = 0;
};

// The cycle-time register at an absolute bus cycle.
inline uint32_t CycleRegister(uint64_t cycle)
{
    return uint32_t((cycle / 8000) & 127) << 25 | uint32_t(cycle % 8000) << 12;
}

// A distinct 24-bit value per frame and channel.
inline int32_t PatternSample(uint64_t frame, uint32_t channel)
{
    uint32_t v = uint32_t((frame + 1) * 7919u + channel * 131u) & 0xFFFFFFu;
    return int32_t(v << 8) >> 8;
}

// Runs a host transmit program on the simulated link into an interface's stream model, refreshing
// each half when it has been sent and writing the pattern into it, as the device and engine would.
class TxHarness
{
public:
    TxHarness(int framesPerPacket, int packetsPerBuffer, int quadletsPerFrame, int channels,
              uint32_t interSampleTime, uint64_t firstCycle, UInt32 alignMask = 0xF000);
    // One bus cycle; answers the packet's length (0 when the program sent none).
    size_t Step();
    void Run(int cycles)
    {
        for (int i = 0; i < cycles; ++i)
            Step();
    }

    FireWireOutputProgram fProgram;
    FakeBox fBox;
    SimAudioStreamModel fModel;
    SimDCLRunner* fRunner = nullptr;
    std::vector<uint8_t> fPacket;
    std::vector<std::vector<uint8_t>> fLog; // every packet sent, when fKeepLog
    bool fKeepLog = false;
    bool fRefresh = true;
    uint64_t fCycle;
    uint64_t fFramesWritten = 0;
    int fChannels;
    int fQuadlets;

    ~TxHarness() { delete fRunner; }

private:
    void WriteHalf(int index);
    int fLeft = 3 + 78; // packets before buffer A
    int fSegment = -1;
};
