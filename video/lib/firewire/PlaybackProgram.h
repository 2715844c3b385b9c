// The playback transfer program of the FireWire video interfaces: four frames in an isochronous
// buffer shared with the driver, sent by a NuDCL chain that is cut so that every frame occupies the
// bus cycles between two vertical-sync boundaries of the interface. The interface's boundary reports
// drive the schedule; the first frame after a start or a loss of sync is placed by a chain of up to
// 801 skip cycles measured from a time-stamped packet, and 24-frame material on a 60-field output is
// played with a pulldown schedule built from the same reports.
//
// Everything except FramesQueued runs under the process-wide mutex. A library error of a DCL call is
// thrown as long, a parameter error as int -50.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "UI/Mutex.h"
#include "UI/RemoveLock.h"
#include "firewire/FireWireVideoIsoc.h"
#include "firewire/OrvoFWIsoc.h"
#include "lib/VideoConfig.h"
#include "lib/VideoFormat.h"

class FireWireVideoConfig;
class FireWireVideoFrame;
class VideoFrame;

class PlaybackProgram : public orvofw::NuDCLProgram, public FireWireVideoIsoc::VSyncCallbackClient
{
public:
    // The driver's isochronous buffer mapped into this process, given back when this goes.
    class AutoIsocBuffer
    {
    public:
        AutoIsocBuffer(VideoConfigPtr config, unsigned long size);
        virtual ~AutoIsocBuffer();
        AutoIsocBuffer(const AutoIsocBuffer&) = delete;
        AutoIsocBuffer& operator=(const AutoIsocBuffer&) = delete;
        // 0 when the buffer could not be had.
        mach_vm_address_t GetAddress() const { return fAddress; }

    protected:
        // A buffer of the caller's, not the driver's: nothing is given back.
        explicit AutoIsocBuffer(mach_vm_address_t address) : fAddress(address) {}

    private:
        VideoConfigPtr fConfig;
        FireWireVideoConfig* fFW = nullptr;
        mach_vm_address_t fAddress = 0;
    };

    // The alignment chain: 801 skip cycles, entered at the first, that last index + 1 cycles when cut
    // after skip index.
    class EmptyFrame
    {
    public:
        static constexpr uint32_t kSkips = 801;
        explicit EmptyFrame(FireWireVideoIsoc* device) : fDevice(device) {}
        void Init(orvofw::NuDCLProgram* program);
        // Moves the cut to index (nothing when index is out of range) and branches it to next;
        // answers the skip at the current cut.
        NuDCLRef SetDuration(orvofw::NuDCLProgram* program, unsigned long index, NuDCLRef next);
        NuDCLRef Skip(uint32_t i) const { return i < fSkips.size() ? fSkips[i] : nullptr; }
        uint32_t CurrentCut() const { return fCurrentCut; }

    private:
        std::vector<NuDCLSkipCycleRef> fSkips;
        uint32_t fCurrentCut = 0;
        uint32_t fLastIndex = 0;
        FireWireVideoIsoc* fDevice;
    };

    using FrameList = std::list<FireWireVideoFrame*>;
    using FrameIter = FrameList::iterator;

    // Sync states.
    enum SyncState : uint32_t
    {
        kSyncReset = 0,
        kSyncWaiting = 1,
        kSyncAligning = 2,
        kSyncPlaying = 3,
        kSyncLost = 4
    };
    static constexpr uint32_t kRingFrames = 4;
    // The reference of the marker DCL's callback.
    static void* MarkerReference() { return reinterpret_cast<void*>(~uintptr_t{0}); }

    PlaybackProgram(FireWireVideoIsoc* device, const VideoFormat& format, double frameRate, bool pulldown,
                    bool highRate, Zorbine::Mutex* clientMutex, VideoFrame** waitingSlot,
                    unsigned long flags);
    // Entered with the process-wide mutex held, after the channel has stopped: waits until the client
    // has given back every frame it holds, then gives the buffer back.
    ~PlaybackProgram() override;

    // Builds the send program. Throws -50 (int) for a rate that is not a rate and long
    // kIOReturnNoMemory when the shared buffer cannot be had; nothing is written then.
    void Init(orvofw::IsocDevice* device) override;
    void IsocStateChanged(orvofw::IsocState state) override;
    uint32_t GetMaxPacketSize() override;
    void DoDCLCallback(void* reference) override;
    void UpdateFrameBoundryTime(unsigned long t) override;

    // The port the chain is committed on; without one the callbacks do nothing.
    void SetLocalPort(orvofw::LocalIsocPort* port) { fLocalPort = port; }
    orvofw::LocalIsocPort* GetLocalPort() const { return fLocalPort; }

    // A free frame for the client (one use of the frames-out lock), or null.
    VideoFrame* GetQueueFrame();
    // Gives back the client's use and, when queue is set and frame is the one to fill, queues it.
    bool QueueFrame(VideoFrame* frame, bool queue);
    // Frames filled and not yet sent, 0 to 3; 0 unless the channel runs.
    unsigned long FramesQueued();
    // Queues the last picture again when nothing waits to be sent.
    void MaybeResendLastFrame();
    FrameIter NextFrameIter(FrameIter it);
    void SetCompletedFrame(VideoFrame* frame);
    bool ScheduleVideoFrame(FireWireVideoFrame* frame);
    void ScheduleAvailableFrames();
    void MaybeStartSync();
    void DoSyncLost();
    void UpdateFrameBoundryTimeGuts(unsigned long t);
    bool Generate24HzFrameBoundary(unsigned long& t);
    unsigned long ConvertTo24HzFrameDuration(unsigned long d);

    // Read-outs for the mode and for tests.
    bool IsPulldown() const { return fPulldown; }
    uint32_t GetSyncState() const { return fSyncState; }
    uint32_t GetPeriod() const { return fPeriod; }
    uint32_t GetNominalPeriod() const { return fNominalPeriod; }
    uint32_t GetCyclesPerFrame() const { return fCyclesPerFrame; }
    uint32_t GetLastBoundary() const { return fLastBoundary; }
    uint32_t GetNextStart() const { return fNextStart; }
    bool Is24HzMode() const { return f24HzMode; }
    uint32_t GetPulldownCountdown() const { return fPulldownCountdown; }
    const FrameList& Frames() const { return fFrames; }
    const EmptyFrame& GetEmptyFrame() const { return fEmptyFrame; }
    NuDCLRef GetMarkerDCL() const { return fMarkerDCL; }
    NuDCLRef GetIdleDCL() const { return fIdleDCL; }
    NuDCLRef GetTimeStampDCL() const { return fTimeStampDCL; }
    NuDCLRef GetLinkDCL() const { return fLinkDCL; }
    uint32_t* GetTimeStampWord() const { return fTimeStampWord; }

protected:
    // The shared buffer of `size` bytes; the driver's unless a program that is not sent over a bus
    // supplies its own.
    virtual std::unique_ptr<AutoIsocBuffer> MakeIsocBuffer(VideoConfigPtr config, unsigned long size);

private:
    IOFireWireLibNuDCLPoolInterface& Settings();
    void Branch(NuDCLRef dcl, NuDCLRef to);
    void BranchAndCommit(NuDCLRef dcl, NuDCLRef to);
    void RestartRing();
    FireWireVideoConfig* FWConfig() const;
    size_t PlaceOf(FrameIter it);
    bool FilledFrameWaits() const { return fQueuePos != fSchedulePos; }
    void TellAudioPartner(uint32_t start);

    FireWireVideoIsoc* fDevice;
    VideoFormat fFormat;
    double fFrameRate;
    uint32_t fCyclesPerFrame;
    uint32_t fFlags;
    std::unique_ptr<AutoIsocBuffer> fBuffer;
    FrameList fFrames;
    FrameIter fQueuePos;
    FrameIter fSchedulePos;
    FrameIter fCompletedPos;
    FrameIter fLastQueued;
    NuDCLRef fMarkerDCL = nullptr;
    NuDCLRef fIdleDCL = nullptr;
    NuDCLRef fTimeStampDCL = nullptr;
    EmptyFrame fEmptyFrame;
    NuDCLRef fLinkDCL = nullptr;
    orvofw::IsocState fChannelState = orvofw::kIsocCreated;
    uint32_t* fTimeStampWord = nullptr;
    uint32_t fLastBoundary = 0;
    uint32_t fNextStart = 0;
    uint32_t fPeriod = 0;
    uint32_t fSyncState = kSyncReset;
    Zorbine::RemoveLock fFramesOut;
    // Uses of the frames-out lock the client holds: only those are given back.
    uint32_t fFramesHeld = 0;
    bool fSkipNextBoundary = true;
    bool fOddBoundary = true;
    bool fPulldown;
    uint32_t fPulldownCountdown = 0;
    bool f24HzMode = false;
    uint32_t f24HzCounter = 0;
    bool fHighRate;
    uint32_t fLast24HzReport = 0;
    uint32_t fLastReport = 0;
    uint32_t fNominalPeriod = 0;
    Zorbine::Mutex* fClientMutex;
    VideoFrame** fWaitingSlot;
    // A frame of this program left late once: the next late one loses sync.
    bool fFailedOnce = false;
    orvofw::IsocDevice* fIsocDevice = nullptr;
    orvofw::LocalIsocPort* fLocalPort = nullptr;
};
