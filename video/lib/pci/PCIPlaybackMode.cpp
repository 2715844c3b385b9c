/*
 * Keeps a playback card supplied with pictures whether or not the client keeps up. Start claims
 * the VideoIsoc, starts it and then launches the worker; Stop goes back the same way and ends in
 * Deactivate. GetFrame works out from the card's frame clock which frame the client should fill
 * and lends its slot, and ReleaseFrame takes it back. The worker in DoStuff runs one frame ahead
 * of the display, and ServeFrame patches slots the client missed. Both sides number frames alike,
 * and a frame's number modulo the ring size gives its slot.
 */
#include "pci/PCIPlaybackMode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/OrvoVideoCoreAudioDevice.h"
#include "pci/PCIConfigModeImpl.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"
#include "pci/PCIVideoFrame.h"
#include "pci/PCIVideoRegisters.h"

namespace
{
constexpr int32_t kFirstWorkerFrame = 2;
constexpr int32_t kLead = 2;     // the first frame handed out is this far ahead of the card
constexpr int32_t kFarAhead = 5; // no frame this far ahead
// Seven is the number of the other slots in the ring: after that many repeats the worker is back
// at the slot holding the last handed frame itself.
constexpr int32_t kRepeatsBeforeStill = 7;
constexpr unsigned long kPlaybackDMA8Bit = 0x18;
constexpr unsigned long kDMAPacked10Bit = 0x4;
constexpr unsigned long kDMAPageMode = 0x2;
constexpr unsigned long kDMAFieldMode = 0x1;
constexpr unsigned long kHDLines = 720;
constexpr unsigned long kPlaybackPALLines = 576;
constexpr unsigned long kPlaybackPALBottomFirst = 8;
constexpr double kNominalFrameSeconds = 1.0 / 30;
constexpr int kPlaybackNoMemory = -50;

// The mode mutex held for a scope.
class ModeLock
{
public:
    ModeLock(Zorbine::Mutex& m, const char* who) : fMutex(m) { fMutex.Lock(who); }
    ~ModeLock() { fMutex.Unlock(); }
    ModeLock(const ModeLock&) = delete;
    ModeLock& operator=(const ModeLock&) = delete;

private:
    Zorbine::Mutex& fMutex;
};

// 1080-line interlaced and PsF pictures are stored as two fields one after the other.
bool StoredAsFields(const VideoFormat& f)
{
    return f.Height() == 1080 &&
           (f.GetFlags() & PCIVideoFormat::kVariantMask) != PCIVideoFormat::kVariantProgressive;
}

// Also used for half and whole pictures. ServeFrame may pass one slot as both source and target,
// in which case the chosen field is copied onto itself and can be skipped.
void CopyLine(unsigned char* dst, const unsigned char* src, size_t bytes)
{
    if (dst != src)
        std::memmove(dst, src, bytes);
}
} // namespace

PCIPlaybackMode::PCIPlaybackMode(VideoIsoc& isoc) : PCIVideoMode(isoc)
{
    if (fConfig)
        BeginListening(fConfig.get());
}

PCIPlaybackMode::~PCIPlaybackMode()
{
    // Listening ends first, so that StatusChanged does not arrive while the worker and the buffers
    // are being taken apart.
    EndListening();
    Stop();
    std::free(fStillBuffer);
    fStillBuffer = nullptr;
}

double PCIPlaybackMode::GetFrameRate()
{
    return fConfig ? fConfig->GetPlaybackConfigRef().GetFWFrameRateValue() : 0.0;
}

bool PCIPlaybackMode::Start(VideoIsoc::StartFlags flags)
{
    Zorbine::GlobalMutexLocker hold("PCIPlaybackMode::Start");
    VideoIsoc& isoc = GetIsoc();
    if (!isoc.SetMode(this))
        return false;
    {
        ModeLock lock(fModeMutex, "PCIPlaybackMode::Start");
        fStillFrame = -1;
        // -1 matches neither a frame number of the worker, which begins at 2, nor the initial last
        // handed number 0, so a marked slot counts as holding no frame.
        std::fill(std::begin(fSlotFrame), std::end(fSlotFrame), -1);
    }
    if (!isoc.StartIsoc(flags))
        return false;
    {
        ModeLock lock(fModeMutex, "PCIPlaybackMode::Start");
        CheckGenlock();
        // StopWorker leaves the flag set; unless it is cleared before the thread exists, a new
        // worker would return at its first check.
        fQuit = false;
    }
    try
    {
        fWorker = new Zorbine::Thread(this, Zorbine::Thread::kThreadPriorityDefault);
    }
    catch (int)
    {
        isoc.StopIsoc();
        return false;
    }
    return true;
}

void PCIPlaybackMode::Stop()
{
    Zorbine::GlobalMutexLocker hold("PCIPlaybackMode::Stop");
    VideoIsoc& isoc = GetIsoc();
    if (isoc.GetActiveMode() == this)
    {
        isoc.StopIsoc();
        isoc.ReleaseMode(this);
    }
    // Runs even when another mode holds the isoc, because the worker and the buffers belong to
    // this mode. With nothing left to free it does no harm.
    Deactivate();
}

void PCIPlaybackMode::Activate()
{
    Deactivate();
    if (!fPCI)
        throw kPlaybackNoMemory;
    const VideoFormat hardware = HardwareFormat();
    const PCIVideoFormat* f = PCIFormat(hardware);
    if (!f)
        throw kPlaybackNoMemory;
    AllocateVideoBuffer(kSlots,
                        static_cast<uint32_t>(hardware.GetMaxBytesPerFrame(fConfig->GetSoftwareID())));
    // The card reads 8-bit lines, the packed 10-bit layout, or 'v210' rows as the slots hold them.
    unsigned long dma = 0;
    if (hardware.QTFormat() == PCIVideoFormat::kFourCC2vuy)
        dma = kPlaybackDMA8Bit;
    else if (f->BytesPerLine() == PCIVideoFormat::kPackedBytesPerLine)
        dma = kDMAPacked10Bit;
    // Exactly one of the two transfer modes is added to the pixel layout. An 8-bit 1080-line
    // picture gives 0x18 | 0x2 = 0x1A; a packed 10-bit PAL picture gives 0x4 | 0x1 = 0x5; 'v210'
    // rows add no layout bit.
    dma |= hardware.Height() >= kHDLines ? kDMAPageMode : kDMAFieldMode;
    fPCI->SetVideoDMAMode(dma, VideoConfig::kSendIfChanged);
    if (hardware.Height() == kPlaybackPALLines)
        fPCI->SetPALDominance(hardware.IsBottomFieldFirst() ? kPlaybackPALBottomFirst : 0);

    ModeLock lock(fModeMutex, "PCIPlaybackMode::Activate");
    // Every slot starts black: the card shows them before the client's first frame.
    for (uint32_t slot = 0; slot < kSlots; ++slot)
        f->ClearFrameToBlack(SlotOf(slot));
    // The black in slot 0 is entered as frame 0, equal to the last handed number, so it counts as
    // a delivered frame that can be repeated.
    fLastHanded = 0;
    fSlotFrame[0] = 0;
    fSlotFieldMode[0] = kStillBothFields;
    fStillBuffer = static_cast<unsigned char*>(std::malloc(GetSlotSize()));
    if (!fStillBuffer)
        throw kPlaybackNoMemory;
    f->ClearFrameToBlack(fStillBuffer);
    fRepeatCount = 0;
    // Set last: GetFrame and FramesQueued turn callers away until the ring, the tables and the
    // still buffer are ready. A throw above leaves it false.
    fActive = true;
}

void PCIPlaybackMode::StopWorker()
{
    if (!fWorker)
        return;
    {
        // Setting the flag under the mutex means a worker between its check and its wait cannot
        // miss the signal. The scope must close before the delete, since the worker needs the
        // mutex to wake and return.
        ModeLock lock(fModeMutex, "PCIPlaybackMode::StopWorker");
        fQuit = true;
        fModeMutex.SignalCondition();
    }
    delete fWorker; // waits until the body has returned
    fWorker = nullptr;
}

void PCIPlaybackMode::Deactivate()
{
    // Must come before the lock below: StopWorker takes the same mutex and waits for a worker that
    // needs it. The buffers are freed only once that worker is gone.
    StopWorker();
    ModeLock lock(fModeMutex, "PCIPlaybackMode::Deactivate");
    FreeVideoBuffer();
    std::free(fStillBuffer);
    fStillBuffer = nullptr;
    fActive = false;
}

int32_t PCIPlaybackMode::FrameNow()
{
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    fPCI->GetFrameTimeInfo(counter, boundary, duration);
    const unsigned long long now = GetCurrentHostTime();
    int64_t frames = counter;
    // The counter is as old as the last boundary report, so whole durations since then are added.
    // With counter 100 and a boundary 70 ms ago at 33 ms a frame, the result is 102. Without a
    // duration the counter stands alone.
    if (now > boundary && duration != 0)
        frames += static_cast<int64_t>((now - boundary) / duration);
    return static_cast<int32_t>(frames);
}

unsigned long PCIPlaybackMode::FramesQueued()
{
    if (GetIsoc().GetActiveMode() != this || !fActive || !fPCI)
        return 0;
    ModeLock lock(fModeMutex, "PCIPlaybackMode::FramesQueued");
    // A yes or no, not a count. With the card at frame 100, a last handed frame of 103 gives 1 and
    // 102 gives 0.
    return FrameNow() + kLead < fLastHanded ? 1 : 0;
}

bool PCIPlaybackMode::CheckGenlock()
{
    const bool ok = fPCI && fPCI->IsVideoStarted();
    if (fIdle)
    {
        if (!ok)
            return false;
        // DoStuff sleeps without a frame clock while idle, so this signal is what gets it going
        // again once video runs. It is sent even if a pending restart makes the result false.
        fModeMutex.SignalCondition();
    }
    else if (!ok)
        return false;
    return (fConfig->GetLastStatus() & PCIVideo::kStatusRestartPending) == 0;
}

std::unique_ptr<VideoMode::AutoFrame> PCIPlaybackMode::GetFrame()
{
    Zorbine::GlobalMutexLocker hold("PCIPlaybackMode::GetFrame");
    if (!fActive || !fPCI)
        return nullptr;
    ModeLock lock(fModeMutex, "PCIPlaybackMode::GetFrame");
    if (!CheckGenlock())
    {
        // Numbering starts afresh from the frame clock afterwards; an old high number could
        // otherwise look far ahead of a counter that had been reset.
        fLastHanded = 0;
        return nullptr;
    }
    uint32_t counter = 0, duration = 0;
    unsigned long long boundary = 0;
    fPCI->GetFrameTimeInfo(counter, boundary, duration);
    const unsigned long long now = GetCurrentHostTime();
    int64_t frameNow = counter;
    if (now > boundary && duration != 0)
        frameNow += static_cast<int64_t>((now - boundary) / duration);
    const auto now32 = static_cast<int32_t>(frameNow);
    // A client that fell behind jumps to the lead, otherwise it gets the next number. With the
    // card at 100, a last frame of 90 gives 102 and 102 gives 103; after 104 the next would be
    // 105, which the test below refuses.
    const int32_t w = fLastHanded < now32 + kLead ? now32 + kLead : fLastHanded + 1;
    if (w >= now32 + kFarAhead)
        return nullptr; // the client is far enough ahead
    const auto slot = static_cast<uint32_t>(((w % int32_t(kSlots)) + int32_t(kSlots)) % int32_t(kSlots));
    if (IsSlotLent(slot))
        return nullptr; // an older frame on this slot has not come back yet

    auto* frame = new PCIVideoFrame(HardwareFormat(), SlotOf(w), 0, nullptr);
    // The time stamp is the moment frame w + 1 begins: with counter 100 and w 102, three durations
    // after the boundary. Subtracting unsigned and then reading the result as signed keeps the
    // distance right when the counter wraps.
    const auto ahead = static_cast<int32_t>(static_cast<uint32_t>(w) + 1 - counter);
    frame->fHostTime = boundary + static_cast<unsigned long long>(int64_t(ahead) * int64_t(duration));
    if (OrvoVideoCoreAudioDevice* audio = GetIsoc().GetAudioDevice(); audio && audio->WantsAVSync())
        audio->SetFrame1Timestamp(frame->fHostTime);
    Lend(frame, slot);
    fSlotFrame[slot] = w;
    fSlotFieldMode[slot] = kStillBothFields;
    fLastHanded = w;
    auto result = std::make_unique<AutoFrame>(this, frame);
    result->release = true;
    result->framesWaiting = 1;
    return result;
}

bool PCIPlaybackMode::ReleaseFrame(VideoFrame* frame, bool)
{
    if (frame)
    {
        TakeBack(frame);
        delete frame;
    }
    return true;
}

void PCIPlaybackMode::StatusChanged(unsigned long)
{
    Zorbine::GlobalMutexLocker hold("PCIPlaybackMode::StatusChanged");
    ModeLock lock(fModeMutex, "PCIPlaybackMode::StatusChanged");
    // Called for its side effect of waking an idle worker; the result is not needed.
    CheckGenlock();
}

void PCIPlaybackMode::DoStuff()
{
    ModeLock lock(fModeMutex, "PCIPlaybackMode worker");
    int32_t i = kFirstWorkerFrame;
    for (;;)
    {
        while (CheckGenlock())
        {
            // Until the card has begun frame i - 1 (a wake-up before then waits again).
            for (;;)
            {
                uint32_t counter = 0, duration = 0;
                unsigned long long boundary = 0;
                fPCI->GetFrameTimeInfo(counter, boundary, duration);
                if (duration == 0)
                {
                    // No frame clock yet: frames cannot be told apart, so wait a nominal frame.
                    fModeMutex.WaitForConditionEx(kNominalFrameSeconds);
                    break;
                }
                // Frame i is prepared when frame i - 1 begins, one frame before it is due. A
                // worker that is late finds the time already past and serves the missed numbers
                // without waiting.
                const unsigned long long due = fPCI->GetTimeOfNthFrame(i - 1);
                const unsigned long long now = GetCurrentHostTime();
                if (fQuit || due <= now)
                    break;
                fModeMutex.WaitForConditionEx(static_cast<double>(due - now) * 1e-9);
            }
            if (fQuit)
                return;
            ServeFrame(i);
            ++i;
        }
        if (fQuit)
            return;
        // With no clock to follow, every free slot gets the same picture, so it does not matter
        // which one the card shows.
        DeinterlaceLastFrameToAllBuffers();
        fIdle = true;
        while (!fQuit && !(fPCI && fPCI->IsVideoStarted()))
            fModeMutex.WaitForConditionEx(-1);
        fIdle = false;
        if (fQuit)
            return;
    }
}

void PCIPlaybackMode::ServeFrame(int32_t i)
{
    // The check must stand first, since it also refreshes fStillMode for the code below. Slots are
    // redone at once only if the card has passed the client's last frame and is showing repeats.
    if (CheckForStillFrameModeChange() && i > fLastHanded)
        DeinterlaceLastFrameToAllBuffers();
    const int32_t count = kSlots;
    const auto m = static_cast<uint32_t>(((i % count) + count) % count);
    if (IsSlotLent(m))
        return; // the client is filling this slot
    unsigned char* slot = SlotOf(m);
    if (!slot)
        return;
    if (fSlotFrame[m] == i || fSlotFrame[m] == fLastHanded)
    {
        // Applies the still treatment to the last handed frame's own slot after a full turn. If
        // frame 10 in slot 2 was the last, frames 11 to 17 are seven repeats, and frame 18 comes
        // back to slot 2. The untreated picture is saved first, so a later change of settings can
        // start from both fields.
        if (fSlotFieldMode[m] != fStillMode && fRepeatCount == kRepeatsBeforeStill &&
            fSlotFrame[m] == fLastHanded && fStillBuffer)
        {
            std::memcpy(fStillBuffer, slot, GetSlotSize());
            fStillFrame = fSlotFrame[m];
            DeinterlaceStillFrame(slot, fStillBuffer, fStillMode, kStillBothFields);
            fSlotFieldMode[m] = fStillMode;
        }
        fRepeatCount = 0;
        return;
    }
    // The client missed frame i: the newest frame delivered before it is shown again.
    uint32_t source = m;
    for (int32_t k = 1; k < count; ++k)
    {
        const auto u = static_cast<uint32_t>((static_cast<int32_t>(m) - k + count) % count);
        if (IsSlotLent(u))
            continue;
        if (fSlotFrame[u] == i - k + 1 || fSlotFrame[u] == fLastHanded)
        {
            source = u;
            break;
        }
    }
    // If the search found nothing, source is still m and the slot is treated in place. The copy
    // keeps its source's frame number rather than i, so it is still recognised as that older
    // frame.
    DeinterlaceStillFrame(slot, SlotOf(source), fStillMode, fSlotFieldMode[source]);
    fSlotFrame[m] = fSlotFrame[source];
    fSlotFieldMode[m] = fStillMode;
    ++fRepeatCount;
}

bool PCIPlaybackMode::CheckForStillFrameModeChange()
{
    const VideoFormat hardware = HardwareFormat();
    bool interlaced = hardware.Height() < kHDLines;
    if (auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(fConfig->GetPCIConfigMode()))
        interlaced = interlaced ||
                     (mode->GetFormat() & PCIConfigModeImpl::kFormatMask) == PCIConfigModeImpl::kFormat1080i;
    int32_t still = kStillBothFields;
    if (interlaced && fConfig->GetPauseInterlacedMode())
        still = fConfig->GetPauseInterlacedField() ? kStillField2 : kStillField1;
    const bool changed = still != fStillMode;
    fStillMode = still;
    return changed;
}

void PCIPlaybackMode::DeinterlaceStillFrame(unsigned char* dst, const unsigned char* src, int32_t wanted,
                                            int32_t srcMode)
{
    if (!dst || !src)
        return;
    if (wanted == srcMode)
    {
        CopyLine(dst, src, GetSlotSize());
        return;
    }
    const VideoFormat hardware = HardwareFormat();
    const PCIVideoFormat* f = PCIFormat(hardware);
    if (!f || f->BytesPerLine() == 0)
        return;
    const size_t l = f->BytesPerLine();
    const size_t h = hardware.Height();
    const size_t above = f->GetNumberOfExtraLinesAbove();
    // Field 2 is the odd lines or second half when the top field comes first; with the bottom
    // field first the choice is swapped. If both fields are wanted from an already doubled source,
    // either choice gives the same picture, as its line pairs are equal.
    const bool second = (wanted == kStillField2) != hardware.IsBottomFieldFirst();
    const unsigned char* s = src + above * l;
    unsigned char* d = dst + above * l;
    if (StoredAsFields(hardware))
    {
        // Each field is one half of the slot: the chosen one fills both halves.
        const size_t half = h / 2 * l;
        const unsigned char* field = s + (second ? half : 0);
        CopyLine(d, field, half);
        CopyLine(d + half, field, half);
        return;
    }
    // Interleaved lines: each line of the chosen field is shown on its own line and the next.
    const size_t offset = second ? 1 : 0;
    for (size_t k = 0; 2 * k < h; ++k)
    {
        const size_t from = std::min(2 * k + offset, h - 1);
        const unsigned char* line = s + from * l;
        CopyLine(d + 2 * k * l, line, l);
        if (2 * k + 1 < h)
            CopyLine(d + (2 * k + 1) * l, line, l);
    }
}

void PCIPlaybackMode::DeinterlaceLastFrameToAllBuffers()
{
    if (!fStillBuffer || !GetRing())
        return;
    const int32_t count = kSlots;
    const auto last = static_cast<uint32_t>(((fLastHanded % count) + count) % count);
    // The buffer is refreshed only for a new last frame, because the slot of an already saved one
    // may have been reduced to one field. While the client holds that slot, the earlier still is
    // used and the slots are labelled with its number.
    if (fLastHanded != fStillFrame && !IsSlotLent(last))
    {
        std::memcpy(fStillBuffer, SlotOf(last), GetSlotSize());
        fStillFrame = fLastHanded;
    }
    for (uint32_t slot = 0; slot < kSlots; ++slot)
    {
        if (IsSlotLent(slot))
            continue;
        DeinterlaceStillFrame(SlotOf(slot), fStillBuffer, fStillMode, kStillBothFields);
        fSlotFrame[slot] = fStillFrame;
        fSlotFieldMode[slot] = fStillMode;
    }
}
