#pragma once
// The receive program of a FireWire capture: sixteen frames in one buffer shared with the interface's
// driver, each frame's chain of receive DCLs linked into a ring that the bus walks, and a callback at
// the end of every frame that hands the frame to the client's queue or links it straight back in
// (interface not ready, an A/V-sync start holding frames back, capture held, a full queue). A reset
// DCL behind the last linked frame catches the bus when every frame is full; it then waits in one of
// two idle loops until the ring is relinked, without stopping the channel.
//
// Threads: the callbacks run on the engine's isochronous thread under Zorbine::GlobalMutex; every
// other operation is called by the capture mode under the same mutex. Errors are thrown: a parameter
// error as int -50, a library error as long.
#include <cstdint>
#include <deque>
#include <vector>

#include "firewire/OrvoFWIsoc.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"

class FireWireVideoConfig;
class FireWireVideoFrame;
class FireWireVideoIsoc;

class CaptureProgram : public orvofw::NuDCLProgram
{
public:
    // Capture flags (the mode's SetFlags).
    static constexpr unsigned long kNewestFrameOnly = 0x01;
    static constexpr unsigned long kHold = 0x02;
    static constexpr unsigned long kCaptureType = 0x04; // a change restarts the A/V-sync start
    static constexpr unsigned long kAVSyncStart = 0x08;
    static constexpr unsigned long kResynchronise = 0x10; // one-shot, never stored

    static constexpr uint32_t kFrameCount = 16;
    // Completed frames waiting for the client: at this many, one goes back to the ring.
    static constexpr uint32_t kQueueLimit = 14;
    // The shared buffer: one time-stamp word per frame, then the frames' slots, then 4 bytes of scratch.
    static constexpr uint32_t kStampBytes = 64;
    static constexpr uint32_t kSlotExtraBytes = 8; // an unused word and the frame's 4-byte header
    static constexpr uint32_t kScratchBytes = 4;
    static constexpr double kSyncWaitSeconds = 5.0;

    // The driver's isochronous buffer mapped into this program, given back when this goes.
    class AutoIsocBuffer
    {
    public:
        AutoIsocBuffer(VideoConfigPtr config, unsigned long size);
        virtual ~AutoIsocBuffer();
        AutoIsocBuffer(const AutoIsocBuffer&) = delete;
        AutoIsocBuffer& operator=(const AutoIsocBuffer&) = delete;
        // 0 when the allocation failed.
        mach_vm_address_t GetAddress() const { return fAddress; }

    private:
        VideoConfigPtr fConfig;
        FireWireVideoConfig* fFW = nullptr;
        mach_vm_address_t fAddress = 0;
    };

    // Bus cycles of one frame: round(8000 / rate); 0 for a rate that is not a frame rate (0,
    // negative, not finite).
    static uint32_t CyclesPerFrame(double frameRate);

    // Throws int -50 for a frame rate that is not one.
    CaptureProgram(FireWireVideoIsoc* device, const VideoFormat& format, double frameRate,
                   unsigned long flags);
    // After the channel has stopped: deletes the frames and gives the shared buffer back.
    ~CaptureProgram() override;

    // Builds the frames, the shared buffer and the receive chain (the engine's StartIsoc calls it).
    // A shared buffer that cannot be had is thrown as long kIOReturnNoMemory.
    void Init(orvofw::IsocDevice* device) override;
    // 3 (starting) arms the A/V-sync hold-back; 0 relinks the ring.
    void IsocStateChanged(orvofw::IsocState state) override;
    // The first frame's packet size; 0 before Init.
    uint32_t GetMaxPacketSize() override;
    void DoDCLCallback(void* refcon) override;

    // Links a frame at the end of the receive chain; nothing for null or without the engine's port.
    void InsertFrame(FireWireVideoFrame* frame);
    // Links a frame that the client held back into the ring; false (nothing done) for a frame that
    // is not held, or no longer.
    bool ReinsertGrabbedFrame(FireWireVideoFrame* frame, bool release = false);
    // The oldest completed frame, repaired for the client and out of the queue; null when none waits.
    // It is held by the client until it comes back.
    FireWireVideoFrame* GrabCompletedFrame();
    uint32_t GetNumFramesReady() const { return static_cast<uint32_t>(fCompleted.size()); }
    void SetFlags(unsigned long flags);
    // Relinks every frame that the client does not hold behind the idle loop the bus waits in, and
    // parks it in the other loop next. With every frame held the bus stays in its loop until one
    // comes back.
    void Reset();

    unsigned long GetFlags() const { return fFlags; }
    uint32_t GetCyclesPerFrame() const { return fCyclesPerFrame; }
    uint32_t GetSyncDelay() const { return fSyncDelay; }
    uint32_t GetSyncCountdown() const { return fSyncCountdown; }
    uint32_t GetDropIndex() const { return fDropIndex; }
    double GetFrameRate() const { return fFrameRate; }
    const std::vector<FireWireVideoFrame*>& GetFrames() const { return fFrames; }
    const std::deque<FireWireVideoFrame*>& GetCompletedFrames() const { return fCompleted; }
    const std::vector<FireWireVideoFrame*>& GetGrabbedFrames() const { return fGrabbed; }
    mach_vm_address_t GetBufferAddress() const { return fBuffer ? fBuffer->GetAddress() : 0; }
    NuDCLRef GetResetDCL() const { return fResetDCL; }
    NuDCLRef GetIdleDCL(int which) const { return which == 0 ? fIdleA : fIdleB; }
    NuDCLRef GetCurrentIdleDCL() const { return fCurrentIdle; }
    NuDCLRef GetTailDCL() const { return fTailDCL; }
    // The callback reference of the reset DCL (never a frame).
    static void* ResetReference();

private:
    void RelinkWaitingFrames();
    void DropOneWaitingFrame();
    void HoldBackForAVSync(uint32_t nextFrameTime);
    void BlackBorders(FireWireVideoFrame& frame);

    FireWireVideoIsoc* fDevice;
    VideoConfigPtr fConfig;
    FireWireVideoConfig* fFW = nullptr;
    VideoFormat fFormat;
    double fFrameRate;
    uint32_t fCyclesPerFrame;
    AutoIsocBuffer* fBuffer = nullptr; // owned
    std::deque<FireWireVideoFrame*> fCompleted;
    std::vector<FireWireVideoFrame*> fFrames;  // owned
    std::vector<FireWireVideoFrame*> fGrabbed; // held by the client, out of the ring
    NuDCLRef fTailDCL = nullptr;
    NuDCLRef fResetDCL = nullptr;
    NuDCLRef fIdleA = nullptr;
    NuDCLRef fIdleB = nullptr;
    NuDCLRef fCurrentIdle = nullptr;
    uint32_t fDropIndex = 0;
    unsigned long fFlags;
    uint32_t fSyncDelay = 0;
    uint32_t fSyncCountdown = 0;
    double fSyncDeadline = 0; // seconds of Zorbine::GetAbsoluteTime
    bool fFirstStampPending = true;
    bool fParked = false; // every frame was held at the last reset
};
