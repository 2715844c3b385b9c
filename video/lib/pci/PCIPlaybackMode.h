#pragma once
// The playback mode of a PCI card: a ring of 8 slots that the client fills ahead of the card, and a
// worker thread that, frame by frame, repeats the newest frame delivered when the client falls
// behind and applies the card's paused-field settings (a still shows one field, line-doubled).
//
// A frame handed out reserves its slot until it comes back: the worker never touches a reserved
// slot, and GetFrame never hands out a slot that is still reserved. No lock is held while the
// client has a frame, so the client may fill and give back its frame on any thread, and the worker,
// status changes and other threads go on meanwhile.
//
// Threads: GetFrame, starts, stops and format changes under Zorbine::GlobalMutex, then the mode
// mutex; the worker under the mode mutex only; StatusChanged on the main thread.
#include "UI/Mutex.h"
#include "UI/Thread.h"
#include "lib/VideoConfig.h"
#include "lib/VideoIsoc.h"
#include "pci/PCIVideoMode.h"

#include <atomic>
#include <cstdint>

class PCIPlaybackMode : public PCIVideoMode, public VideoConfig::Listener, public Zorbine::Thread::RunHandler
{
public:
    static constexpr uint32_t kSlots = 8;
    static constexpr unsigned long kQueueDepth = 5;
    // Still modes: both fields, or one field shown on every line.
    static constexpr int32_t kStillBothFields = 0;
    static constexpr int32_t kStillField1 = 1;
    static constexpr int32_t kStillField2 = 2;

    explicit PCIPlaybackMode(VideoIsoc& isoc);
    ~PCIPlaybackMode() override;

    // ^VideoMode
    double GetFrameRate() override;
    unsigned long GetQueueDepth() override { return kQueueDepth; }
    bool Start(VideoIsoc::StartFlags flags) override;
    void Stop() override;
    unsigned long FramesQueued() override;
    // The slot of the next frame the card will want, reserved for the client; null without genlock,
    // when the client is far enough ahead, or when that slot is still out with an older frame.
    std::unique_ptr<AutoFrame> GetFrame() override;
    bool ModeIsCapture() override { return false; }
    void Activate() override;
    void Deactivate() override;
    // Ends the frame's reservation (any thread) and deletes the frame.
    bool ReleaseFrame(VideoFrame* frame, bool release) override;

    // ^VideoConfig::Listener
    void StatusChanged(unsigned long status) override;

    // ^Zorbine::Thread::RunHandler: the worker's body.
    void DoStuff() override;

    // Guards the slot tables, the still buffer and the worker's flags (held by the worker except
    // while it waits).
    Zorbine::Mutex& GetModeMutex() { return fModeMutex; }

protected:
    // The mode's configuration, not the listener's copy of it.
    using PCIVideoMode::fConfig;

    // What the worker does for frame i while it has genlock (the mode mutex held).
    void ServeFrame(int32_t i);
    // Genlock as the worker needs it (the mode mutex held); wakes an idle worker when video runs.
    bool CheckGenlock();
    // The still mode the card's paused-field settings ask for now; true when it changed.
    bool CheckForStillFrameModeChange();
    // dst := src shown as `wanted` asks, src having been made with `srcMode`.
    void DeinterlaceStillFrame(unsigned char* dst, const unsigned char* src, int32_t wanted, int32_t srcMode);
    // Every slot not reserved shows the last handed frame with the still treatment.
    void DeinterlaceLastFrameToAllBuffers();
    // The newest frame the card shows now, by the frame clock.
    int32_t FrameNow();

    // For the worker and its tests (the mode mutex held).
    int32_t SlotFrame(uint32_t slot) const { return fSlotFrame[slot % kSlots]; }
    int32_t SlotFieldMode(uint32_t slot) const { return fSlotFieldMode[slot % kSlots]; }
    int32_t GetLastHanded() const { return fLastHanded; }
    int32_t GetRepeatCount() const { return fRepeatCount; }
    int32_t GetStillMode() const { return fStillMode; }
    bool IsIdle() const { return fIdle; }

private:
    void StopWorker();

    Zorbine::Thread* fWorker = nullptr; // owned; null while stopped
    Zorbine::Mutex fModeMutex;
    int32_t fLastHanded = 0;
    int32_t fSlotFrame[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t fSlotFieldMode[kSlots] = {};
    bool fQuit = false;
    int32_t fStillMode = kStillBothFields;
    int32_t fRepeatCount = 0;
    unsigned char* fStillBuffer = nullptr; // one slot, owned
    int32_t fStillFrame = -1;
    bool fIdle = false;
};
