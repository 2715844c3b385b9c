// FireWire video modes whose transfer programs move frames over the user-space FireWire library.
// Capture: one receive DCL per packet into one frame region (the first waits for the frame's
// start), the last calling back and branching to the first. Playback: one send DCL per packet from
// one frame region (the first with sync bits 1), skip cycles to the frame's length, the last
// calling back and branching to the first.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoIsoc.h"

namespace fwisoctest
{
class FrameReceiveProgram : public orvofw::NuDCLProgram
{
public:
    FrameReceiveProgram(uint32_t frameBytes, uint32_t packetBytes)
        : fRegion(frameBytes + 4), fPacketBytes(packetBytes)
    {
    }
    uint32_t GetMaxPacketSize() override { return fPacketBytes; }
    void Init(orvofw::IsocDevice* device) override
    {
        orvofw::NuDCLProgram::Init(device);
        NuDCLRef first = nullptr, last = nullptr;
        for (size_t at = 0; at < fRegion.size(); at += fPacketBytes)
        {
            IOVirtualRange range = {fRegion.data() + at, std::min<size_t>(fPacketBytes, fRegion.size() - at)};
            last = AllocateReceivePacket(0, 1, &range);
            if (!first)
                first = last;
        }
        if (GetPool()->SetDCLWaitControl(first, 1) != kIOReturnSuccess ||
            GetPool()->SetDCLBranch(last, first) != kIOReturnSuccess)
            throw -50L;
        SetupDCLCallbacks(last, this);
    }
    // Under the process-wide mutex, as the callback runs.
    void DoDCLCallback(void*) override
    {
        ++fFrames;
        fLast = fRegion;
    }
    int Frames() const { return fFrames; }
    const std::vector<uint8_t>& LastFrame() const { return fLast; }

private:
    std::vector<uint8_t> fRegion;
    uint32_t fPacketBytes;
    int fFrames = 0;
    std::vector<uint8_t> fLast;
};

class FrameSendProgram : public orvofw::NuDCLProgram
{
public:
    // The region: the header 01 02 03 04, then bytes counting up from 0.
    FrameSendProgram(uint32_t frameBytes, uint32_t packetBytes, uint32_t cyclesPerFrame)
        : fRegion(frameBytes + 4), fPacketBytes(packetBytes), fCycles(cyclesPerFrame)
    {
        for (size_t i = 0; i < fRegion.size(); ++i)
            fRegion[i] = i < 4 ? uint8_t(i + 1) : uint8_t(i - 4);
    }
    uint32_t GetMaxPacketSize() override { return fPacketBytes; }
    const std::vector<uint8_t>& Region() const { return fRegion; }
    void Init(orvofw::IsocDevice* device) override
    {
        orvofw::NuDCLProgram::Init(device);
        NuDCLRef first = nullptr, last = nullptr;
        uint32_t packets = 0;
        for (size_t at = 0; at < fRegion.size(); at += fPacketBytes, ++packets)
        {
            IOVirtualRange range = {fRegion.data() + at, std::min<size_t>(fPacketBytes, fRegion.size() - at)};
            last = AllocateSendPacket(1, &range);
            if (!first)
                first = last;
        }
        for (; packets < fCycles; ++packets)
            last = AllocateSkipCycle();
        if (GetPool()->SetDCLSyncBits(first, 1) != kIOReturnSuccess ||
            GetPool()->SetDCLBranch(last, first) != kIOReturnSuccess)
            throw -50L;
        SetupDCLCallbacks(last, this);
    }
    void DoDCLCallback(void*) override { ++fFrames; }
    int Frames() const { return fFrames; }

private:
    std::vector<uint8_t> fRegion;
    uint32_t fPacketBytes, fCycles;
    int fFrames = 0;
};

// A capture or playback mode with one of those programs (made at activation, kept until the mode
// goes).
class FrameStreamMode : public FireWireVideoMode
{
public:
    FrameStreamMode(VideoIsoc& isoc, bool capture, uint32_t frameBytes, uint32_t packetBytes,
                    uint32_t cyclesPerFrame = 0)
        : FireWireVideoMode(isoc), fCapture(capture), fFrameBytes(frameBytes), fPacketBytes(packetBytes),
          fCyclesPerFrame(cyclesPerFrame), fFormat(FireWireVideoFormat::GetNthPlaybackFormat(0))
    {
    }
    orvofw::NuDCLProgram* GetProgram() override { return fProgram.get(); }
    FrameReceiveProgram* Program() const { return dynamic_cast<FrameReceiveProgram*>(fProgram.get()); }
    FrameSendProgram* SendProgram() const { return dynamic_cast<FrameSendProgram*>(fProgram.get()); }
    void SetFormat(const VideoFormat&, double) override {}
    VideoFormat GetFormat() override { return fFormat; }
    double GetFrameRate() override { return 29.97; }
    unsigned long GetLatency() override { return 0; }
    unsigned long GetQueueDepth() override { return 0; }
    bool Start(VideoIsoc::StartFlags) override { return true; }
    void Stop() override {}
    bool WantsRestart() override { return false; }
    void SetFlags(unsigned long) override {}
    unsigned long GetFlags() override { return 0; }
    unsigned long FramesQueued() override { return 0; }
    std::unique_ptr<AutoFrame> GetFrame() override { return nullptr; }
    bool ModeIsCapture() override { return fCapture; }
    void Activate() override
    {
        if (fCapture)
            fProgram = std::make_unique<FrameReceiveProgram>(fFrameBytes, fPacketBytes);
        else
            fProgram = std::make_unique<FrameSendProgram>(fFrameBytes, fPacketBytes, fCyclesPerFrame);
    }
    void Deactivate() override {}
    bool ReleaseFrame(VideoFrame*, bool) override { return false; }

private:
    bool fCapture;
    uint32_t fFrameBytes, fPacketBytes, fCyclesPerFrame;
    VideoFormat fFormat;
    std::unique_ptr<orvofw::NuDCLProgram> fProgram;
};
} // namespace fwisoctest
