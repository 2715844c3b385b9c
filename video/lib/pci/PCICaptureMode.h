#pragma once
// The capture mode of a PCI card: a ring of 16 slots that the card fills, one frame per vertical
// sync; the client takes the newest complete frames, numbered by the configuration's frame clock
// (frame n in slot n mod 16), and falls back towards the card when it lags.
//
// Threads: every operation runs under Zorbine::GlobalMutex; frames come back on any thread.
#include "lib/VideoIsoc.h"
#include "pci/PCIVideoMode.h"

#include <atomic>

class PCICaptureMode : public PCIVideoMode
{
public:
    // Flags (SetFlags).
    static constexpr unsigned long kNewestFrameOnly = 0x01;
    static constexpr unsigned long kDropBacklog = 0x02;
    static constexpr unsigned long kCaptureType = 0x04; // written to the card
    static constexpr unsigned long kAVSyncStart = 0x08;
    static constexpr unsigned long kResynchronise = 0x10; // never stored

    static constexpr uint32_t kSlots = 16;
    static constexpr unsigned long kQueueDepth = 14;

    explicit PCICaptureMode(VideoIsoc& isoc);
    // Stops the mode; a capture type that was set is cleared on the card.
    ~PCICaptureMode() override;

    // ^VideoMode
    double GetFrameRate() override;
    unsigned long GetQueueDepth() override { return kQueueDepth; }
    bool Start(VideoIsoc::StartFlags flags) override;
    void Stop() override;
    void SetFlags(unsigned long flags) override;
    unsigned long FramesQueued() override { return 0; }
    // The next frame to hand out, or null (see the algorithm in the source). The AutoFrame's count
    // is the frames waiting, this one included.
    std::unique_ptr<AutoFrame> GetFrame() override;
    bool ModeIsCapture() override { return true; }
    void Activate() override;
    void Deactivate() override;
    bool ReleaseFrame(VideoFrame* frame, bool release) override;

    // The newest frame that is complete and safe to read by the frame clock.
    int32_t GetCurrentFrameNumber();
    PCIVideoConfig* GetPCIVideoConfig() const { return fPCI; }

private:
    void ClearAllToBlack();

    int32_t fNextFrame = 0;
    double fSyncDeadline = 0; // seconds of Zorbine::GetAbsoluteTime
    bool fSyncPending = true;
    bool fRingHasContent = true;
};
