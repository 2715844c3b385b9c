#pragma once
// The capture mode of a FireWire video interface: sets the interface up for the client's format,
// makes the receive program (CaptureProgram) when the engine starts, and hands the program's
// completed frames to the client and takes them back into the receive ring.
//
// Threads: every operation that touches the program holds Zorbine::GlobalMutex, as the program's
// callbacks do.
#include "firewire/CaptureProgram.h"
#include "firewire/FireWireVideoIsoc.h"

class FireWireCaptureMode : public FireWireVideoMode
{
public:
    static constexpr unsigned long kQueueDepth = 14;

    explicit FireWireCaptureMode(VideoIsoc& isoc);
    // Stops the mode first.
    ~FireWireCaptureMode() override;

    // ^VideoMode
    // Refuses (int -50) a format that is not one of the FireWire interfaces'; while the mode is
    // active nothing changes.
    void SetFormat(const VideoFormat& format, double frameRate) override;
    VideoFormat GetFormat() override;
    double GetFrameRate() override;
    unsigned long GetLatency() override;
    unsigned long GetQueueDepth() override { return kQueueDepth; }
    bool Start(VideoIsoc::StartFlags flags) override;
    void Stop() override;
    bool WantsRestart() override { return false; }
    void SetFlags(unsigned long flags) override;
    unsigned long GetFlags() override { return fFlags; }
    unsigned long FramesQueued() override;
    std::unique_ptr<AutoFrame> GetFrame() override;
    bool ModeIsCapture() override { return true; }
    // Makes the program; throws int -50 when the capture configuration's rate is not a frame rate.
    void Activate() override;
    void Deactivate() override;
    using VideoMode::ReleaseFrame;
    bool ReleaseFrame(VideoFrame* frame, bool release) override;

    // ^FireWireVideoMode
    orvofw::NuDCLProgram* GetProgram() override { return fProgram; }
    virtual void UpdateFrameBoundryTime(unsigned long) {}

    CaptureProgram* GetCaptureProgram() const { return fProgram; }

private:
    // The active mode's program, or null.
    CaptureProgram* ActiveProgram();

    CaptureProgram* fProgram = nullptr; // owned
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW = nullptr;
    unsigned long fFlags = 0;
    VideoFormat fFormat;
};
