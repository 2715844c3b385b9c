#pragma once
// The streaming engine of a PCI video card: claims the card's video hardware by priority, and for
// its active mode (capture or playback) activates the mode, hands its frame ring to the driver and
// starts video DMA; stopping stops DMA, takes the ring back and deactivates the mode.
//
// Threads: StartIsoc and StopIsoc run under Zorbine::GlobalMutex (the modes' starts and stops);
// AcquireHW on the caller's thread (it may pause up to 800 ms while the driver asks for retries).
#include "lib/VideoIsoc.h"

class PCIVideoConfig;

class PCIVideoIsoc : public VideoIsoc
{
public:
    PCIVideoIsoc(VideoConfigPtr config, unsigned long priority);
    // Stops both modes while the engine is whole.
    ~PCIVideoIsoc() override;

    // ^VideoIsoc
    bool AcquireHW() override;
    // The active mode's ring goes to the driver and video starts; false (with everything stopped
    // again) when a step fails. True without an active mode.
    bool StartIsoc(StartFlags flags) override;
    void StopIsoc() override;
    unsigned long long TimestampToHostTime(unsigned long long nanoseconds) override;

    PCIVideoConfig* GetPCIVideoConfig() const { return fPCI; }

    // The genlock wait of a start with kWaitForGenlock, in ms.
    static constexpr unsigned long kGenlockWaitMs = 2000;

private:
    PCIVideoConfig* fPCI = nullptr; // the config's, once acquired
};

// Installs the card's engine, modes and formats in the video library core (PCIVideoConfig's
// library set-up calls it).
void InstallPCIVideoStreamingMakers();
