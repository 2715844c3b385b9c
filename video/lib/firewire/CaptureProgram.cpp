/*
 * Receives video frames from the FireWire bus through linked receive descriptors (DCLs) and queues
 * them for a client. Init lays out frames, stamp words and scratch space in one shared buffer;
 * Reset links the free frames into a chain and sends the bus into it from an idle loop. When a
 * frame has filled, DoDCLCallback stamps it and either links it behind the tail again or puts it
 * in fCompleted. GrabCompletedFrame moves it on to fGrabbed, and ReinsertGrabbedFrame returns it
 * to the bus. fFrames owns the frames; the other lists only point to them.
 */
#include "firewire/CaptureProgram.h"

#include <algorithm>
#include <cmath>

#include "UI/AbsoluteTime.h"
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFormat.h"
#include "firewire/FireWireVideoFrame.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/OrvoVideoCoreAudioDevice.h"

namespace
{
// Status bits of the interface that a frame's delivery waits for.
constexpr unsigned long kCaptureStatusGenlock = 0x1;
// Either of these bits is enough to keep a frame from being delivered.
constexpr unsigned long kCaptureStatusNotReady = 0x8 | 0x200;
constexpr unsigned long kCaptureStatusAudio = 0x10;
// A time-stamp word whose bytes arrived reversed has some of these set, its reversal none.
constexpr uint32_t kCaptureStampOddBits = 0xF0000FFF;
// Input source 3: standard definition over component RGB.
constexpr unsigned long kCaptureInputSDComponentRGB = 3;
constexpr unsigned long kCaptureBlackBordersHeight = 486;

// The reset DCL's callback reference: the address of this object, never a frame.
const char kCaptureResetFrame = 0;

void ThrowCaptureLibError(IOReturn result)
{
    if (result != kIOReturnSuccess)
        throw static_cast<long>(result);
}

// Changing branches or stamp pointers needs the pool interface, so its absence is thrown as
// unsupported instead of being met later as a null pointer.
IOFireWireLibNuDCLPoolInterface& CaptureDCLSettingsOf(orvofw::NuDCLProgram& program)
{
    IOFireWireLibNuDCLPoolInterface* settings = program.GetPool();
    if (!settings)
        throw static_cast<long>(kIOReturnUnsupported);
    return *settings;
}

uint32_t CaptureStampByteReversed(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Bits 12 to 24 count cycles of 1/8000 s and the low 12 bits count 3072nds of a cycle. The seconds
// above them are dropped, so 0x00FA0000 (cycle 4000) gives 0.5 and the result wraps each second.
double CaptureCycleSeconds(uint32_t cycleTime)
{
    return ((cycleTime >> 12) & 0x1FFF) / 8000.0 + (cycleTime & 0xFFF) / 3072.0 / 8000.0;
}
} // namespace

// ---- the shared buffer

CaptureProgram::AutoIsocBuffer::AutoIsocBuffer(VideoConfigPtr config, unsigned long size) : fConfig(config)
{
    fFW = fConfig ? fConfig->GetFireWireVideoConfig(false) : nullptr;
    if (fFW)
        fAddress = fFW->AllocateClientIsocBuffer(size);
}

CaptureProgram::AutoIsocBuffer::~AutoIsocBuffer()
{
    // Only a buffer that was really obtained is given back.
    if (fFW && fAddress)
        fFW->DeallocateClientBuffer();
}

// ---- the program

uint32_t CaptureProgram::CyclesPerFrame(double frameRate)
{
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(frameRate > 0) || !std::isfinite(frameRate))
        return 0;
    // A rate of 29.97 gives 8000 / 29.97 = 266.9, rounded to 267 cycles. The cap keeps a tiny rate
    // within what the cast can hold; a rate above 16000 rounds to 0, which the constructor
    // rejects.
    return static_cast<uint32_t>(std::min(std::round(8000.0 / frameRate), 4294967295.0));
}

void* CaptureProgram::ResetReference()
{
    return const_cast<char*>(&kCaptureResetFrame);
}

CaptureProgram::CaptureProgram(FireWireVideoIsoc* device, const VideoFormat& format, double frameRate,
                               unsigned long flags)
    : fDevice(device), fConfig(device ? device->VideoIsoc::GetConfig() : VideoConfigPtr()), fFormat(format),
      fFrameRate(frameRate), fCyclesPerFrame(CyclesPerFrame(frameRate)), fFlags(flags)
{
    // A frame of no length (or of a rate that is no rate) would put every frame at the same time.
    if (!device || fCyclesPerFrame == 0)
        throw -50;
    fFW = fConfig ? fConfig->GetFireWireVideoConfig(false) : nullptr;
}

CaptureProgram::~CaptureProgram()
{
    if (fFW)
        fFW->Set9PinTCState(0);
    // This covers queued and grabbed frames too, so a client must not use a grabbed frame after
    // the program is gone. The buffer holding their data is deleted last.
    for (FireWireVideoFrame* frame : fFrames)
        delete frame;
    fFrames.clear();
    fCompleted.clear();
    fGrabbed.clear();
    delete fBuffer;
    fBuffer = nullptr;
}

void CaptureProgram::Init(orvofw::IsocDevice* device)
{
    orvofw::NuDCLProgram::Init(device);
    if (!fConfig)
        throw -50;
    IOFireWireLibNuDCLPoolInterface& settings = CaptureDCLSettingsOf(*this);
    const unsigned long softwareID = fConfig->GetSoftwareID();

    // Init can run again, so the previous frames are deleted and the lists pointing to them
    // emptied before new ones are made.
    for (FireWireVideoFrame* frame : fFrames)
        delete frame;
    fFrames.clear();
    fCompleted.clear();
    fGrabbed.clear();
    fFrames.reserve(kFrameCount);
    fGrabbed.reserve(kFrameCount);
    unsigned long slots = 0;
    for (uint32_t i = 0; i < kFrameCount; ++i)
    {
        fFrames.push_back(FireWireVideoFrame::CreateFrame(softwareID, fFormat, fFrameRate));
        // Frame sizes have to be summed before the buffer is allocated, which is why the frames
        // are created in one loop and placed in a second.
        slots += fFrames.back()->GetMaxBytesPerFrame(softwareID) + kSlotExtraBytes;
    }

    // Nulled before the allocation, so that if it throws, the destructor does not delete the old
    // buffer a second time.
    delete fBuffer;
    fBuffer = nullptr;
    fBuffer = new AutoIsocBuffer(fConfig, slots + kStampBytes + kScratchBytes);
    // Without the shared buffer the frames' regions would lie at the lowest addresses of the program.
    if (!fBuffer->GetAddress())
        throw static_cast<long>(kIOReturnNoMemory);
    auto* const base = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(fBuffer->GetAddress()));

    // Layout: stamp words first, one slot per frame after them, scratch at the end. Frame data
    // starts 4 bytes into its slot, and the step at the end of the loop must match the sum made
    // above.
    unsigned char* slot = base + kStampBytes;
    for (uint32_t i = 0; i < kFrameCount; ++i)
    {
        FireWireVideoFrame* frame = fFrames[i];
        frame->Init(FireWireVideoFrame::kReceive, 4, this, slot + 4);
        frame->fTimeStampWord = reinterpret_cast<uint32_t*>(base + 4 * i);
        ThrowCaptureLibError(settings.SetDCLTimeStampPtr(frame->fFirstDCL, frame->fTimeStampWord));
        fTailDCL = frame->fLastDCL;
        SetupDCLCallbacks(frame->fLastDCL, frame);
        slot += frame->GetMaxBytesPerFrame(softwareID) + kSlotExtraBytes;
    }

    IOVirtualRange scratch{slot, kScratchBytes};
    // The reset packet and both idle packets share one scratch region, since what they receive is
    // never looked at.
    fResetDCL = AllocateReceivePacket(0, 1, &scratch);
    SetupDCLCallbacks(fResetDCL, ResetReference());
    fIdleA = AllocateReceivePacket(0, 1, &scratch);
    fIdleB = AllocateReceivePacket(0, 1, &scratch);
    // The idle packets' branches are changed while the bus runs, which requires the dynamic flag.
    GetPool()->SetDCLFlags(fIdleA, kNuDCLDynamic);
    GetPool()->SetDCLFlags(fIdleB, kNuDCLDynamic);
    // The last DCL of the program; nothing branches to or from it.
    AllocateReceivePacket(8, 1, &scratch);
    // The bus starts by circling in the first idle packet until Reset gives it a way out.
    ThrowCaptureLibError(settings.SetDCLBranch(fIdleA, fIdleA));
    fCurrentIdle = fIdleA;
}

void CaptureProgram::IsocStateChanged(orvofw::IsocState state)
{
    orvofw::NuDCLProgram::IsocStateChanged(state);
    if (state == orvofw::kIsocStarting)
    {
        // The delay is a number of frames to hold back, and the deadline ends the wait for audio
        // that does not start.
        fSyncDelay = fSyncCountdown = fFW ? static_cast<uint32_t>(fFW->ReadVideoDelay()) : 0;
        fSyncDeadline = Zorbine::GetAbsoluteTime() + kSyncWaitSeconds;
    }
    else if (state == orvofw::kIsocCreated)
    {
        Reset();
    }
}

uint32_t CaptureProgram::GetMaxPacketSize()
{
    return fFrames.empty() ? 0 : fFrames.front()->GetMaxPacketSize();
}

// Appends a frame to the running chain: the old tail now leads to it, and it leads to the reset
// packet. If the bus has already run past the old tail, it reaches the reset packet, whose
// callback rebuilds the chain.
void CaptureProgram::InsertFrame(FireWireVideoFrame* frame)
{
    orvofw::LocalIsocPort* port = fDevice->GetLocalIsocPort();
    if (!frame || !port)
        return;
    if (fParked)
    {
        // The bus waits in its idle loop, not behind the tail: it is sent into the ring again.
        Reset();
        return;
    }
    IOFireWireLibNuDCLPoolInterface& settings = CaptureDCLSettingsOf(*this);
    ThrowCaptureLibError(settings.SetDCLBranch(fTailDCL, frame->fFirstDCL));
    ThrowCaptureLibError(settings.SetDCLBranch(frame->fLastDCL, fResetDCL));
    NuDCLRef changed[2] = {fTailDCL, frame->fLastDCL};
    // Branch changes reach the running program only when committed, so both altered packets are
    // named here.
    ThrowCaptureLibError(port->CommitChangedJumps(changed, 2));
    fTailDCL = frame->fLastDCL;
}

bool CaptureProgram::ReinsertGrabbedFrame(FireWireVideoFrame* frame, bool)
{
    const auto held = std::find(fGrabbed.begin(), fGrabbed.end(), frame);
    if (held == fGrabbed.end())
        return false;
    // Removed from the list before insertion, because InsertFrame may call Reset, which leaves out
    // frames still listed as grabbed.
    fGrabbed.erase(held);
    InsertFrame(frame);
    return true;
}

FireWireVideoFrame* CaptureProgram::GrabCompletedFrame()
{
    if (fCompleted.empty())
        return nullptr;
    FireWireVideoFrame* frame = fCompleted.front();
    frame->FixUpFrameData();
    fCompleted.pop_front();
    // Removing the front shifts the queue by one, so the next drop position moves with it.
    if (fDropIndex > 0)
        --fDropIndex;
    fGrabbed.push_back(frame);
    return frame;
}

void CaptureProgram::RelinkWaitingFrames()
{
    while (!fCompleted.empty())
    {
        FireWireVideoFrame* frame = fCompleted.front();
        // Taken off the queue first, as InsertFrame may end in Reset, which clears the queue.
        fCompleted.pop_front();
        InsertFrame(frame);
    }
}

void CaptureProgram::SetFlags(unsigned long flags)
{
    // Holding, resynchronising or a change in the capture type bits makes queued frames stale:
    // they go back to the bus and the sync count starts over.
    if ((flags & (kHold | kResynchronise)) || ((flags ^ fFlags) & kCaptureType))
    {
        fFirstStampPending = true;
        fSyncCountdown = fSyncDelay;
        RelinkWaitingFrames();
    }
    // kResynchronise acts once and is not stored.
    fFlags = flags & ~kResynchronise;
}

// Rebuilds the chain from all frames the client does not hold, queued ones included, then moves
// the bus from its idle loop into it. The two idle packets swap roles each time, so the one being
// left is never the one the new chain ends in.
void CaptureProgram::Reset()
{
    orvofw::LocalIsocPort* port = fDevice->GetLocalIsocPort();
    if (!port)
        return;
    fDropIndex = 0;
    fCompleted.clear();
    if (fFrames.empty() || !fCurrentIdle)
        return;
    // A frame the client holds stays out of the ring: the bus would write into it while it is read,
    // and its return would link it a second time.
    std::vector<FireWireVideoFrame*> ring;
    ring.reserve(fFrames.size());
    for (FireWireVideoFrame* frame : fFrames)
        if (std::find(fGrabbed.begin(), fGrabbed.end(), frame) == fGrabbed.end())
            ring.push_back(frame);
    // With every frame held by the client there is nothing to fill; the bus stays idle until
    // InsertFrame sees fParked and calls back here.
    fParked = ring.empty();
    if (fParked)
        return;
    IOFireWireLibNuDCLPoolInterface& settings = CaptureDCLSettingsOf(*this);
    NuDCLRef park = fCurrentIdle == fIdleA ? fIdleB : fIdleA;

    std::vector<NuDCLRef> changed;
    changed.reserve(kFrameCount + 3);
    for (size_t i = 0; i < ring.size(); ++i)
    {
        fTailDCL = ring[i]->fLastDCL;
        if (i + 1 < ring.size())
        {
            ThrowCaptureLibError(settings.SetDCLBranch(fTailDCL, ring[i + 1]->fFirstDCL));
            changed.push_back(fTailDCL);
        }
    }
    ThrowCaptureLibError(settings.SetDCLBranch(fTailDCL, fResetDCL));
    changed.push_back(fTailDCL);
    ThrowCaptureLibError(settings.SetDCLBranch(fResetDCL, park));
    changed.push_back(fResetDCL);
    ThrowCaptureLibError(settings.SetDCLBranch(park, park));
    changed.push_back(park);
    ThrowCaptureLibError(settings.SetDCLBranch(fCurrentIdle, ring.front()->fFirstDCL));

    // The whole new chain is committed before the exit from the current idle packet, so the bus
    // cannot enter it while its links are still old.
    ThrowCaptureLibError(port->CommitChangedJumps(changed.data(), static_cast<uint32_t>(changed.size())));
    NuDCLRef leave[1] = {fCurrentIdle};
    ThrowCaptureLibError(port->CommitChangedJumps(leave, 1));
    fCurrentIdle = park;
}

// Counts down only once audio runs or the deadline has passed. When the count reaches 0, the audio
// device is told the time of the following frame, the first one that can be delivered.
void CaptureProgram::HoldBackForAVSync(uint32_t next)
{
    OrvoVideoCoreAudioDevice* audio = fDevice->GetAudioDevice();
    if (!(Zorbine::GetAbsoluteTime() >= fSyncDeadline || (audio && audio->IsAudioRunning())))
        return;
    --fSyncCountdown;
    if (fSyncCountdown != 0 || !fFirstStampPending)
        return;
    fFirstStampPending = false;
    if (!audio)
        return;
    if (!audio->TimeStampIsAbsoluteTime())
    {
        audio->SetFrame1Timestamp(next);
        return;
    }
    // The frame's cycle time as host time: the distance from the bus's cycle time now, within
    // half a second either way (the seconds fields are not compared).
    const uint32_t now = fDevice->GetCycleTime();
    const unsigned long long host = GetCurrentHostTime();
    // With next at cycle 100 and now at cycle 7900, d is 0.0125 - 0.9875 = -0.975; adding 1 gives
    // 0.025 s ahead, the shorter way round the second.
    double d = CaptureCycleSeconds(next) - CaptureCycleSeconds(now);
    if (d > 0.5)
        d -= 1.0;
    else if (d < -0.5)
        d += 1.0;
    const auto amount =
        static_cast<unsigned long long>(ConvertNanosToHostTime(static_cast<long long>(std::fabs(d) * 1e9)));
    // The amount is unsigned, so the sign of d selects subtraction or addition.
    audio->SetFrame1Timestamp(d < 0 ? host - amount : host + amount);
}

void CaptureProgram::BlackBorders(FireWireVideoFrame& frame)
{
    if (frame.Height() != kCaptureBlackBordersHeight || !frame.fPictureData || !fFW)
        return;
    if (!fFW->IsHDInput() && fFW->GetInputSource() != kCaptureInputSDComponentRGB)
        return;
    if (frame.QTFormat() == FireWireVideo::k2vuy)
        FireWireVideoFrame::BlackU8Frame(frame.fPictureData);
    else if (frame.QTFormat() == FireWireVideo::kv210)
        FireWireVideoFrame::BlackU10Frame(frame.fPictureData);
}

// Thins a full queue instead of always losing its oldest frame: successive drops take positions 0,
// 1, 2 and so on, and at the limit the index steps back and position 0 goes.
void CaptureProgram::DropOneWaitingFrame()
{
    uint32_t k;
    if (fDropIndex < kQueueLimit)
        k = fDropIndex++;
    else
    {
        k = 0;
        --fDropIndex;
    }
    FireWireVideoFrame* frame = fCompleted[k];
    fCompleted.erase(fCompleted.begin() + k);
    InsertFrame(frame);
}

void CaptureProgram::DoDCLCallback(void* refcon)
{
    if (refcon == ResetReference())
    {
        // The bus has run out of frames; the chain is rebuilt only while the program still runs.
        if (IsRunning())
            Reset();
        return;
    }
    if (!refcon)
        return;
    auto* frame = static_cast<FireWireVideoFrame*>(refcon);
    if (orvofw::LocalIsocPort* port = fDevice->GetLocalIsocPort())
        port->UpdateDCL(frame->fFirstDCL);

    uint32_t t = 0;
    if (frame->fTimeStampWord)
    {
        t = *frame->fTimeStampWord;
        *frame->fTimeStampWord = 0;
    }
    // 0x0010640A has odd bits set and its reversal 0x0A641000 has none, so it is swapped. A word
    // whose reversal also has odd bits stays as read.
    if ((t & kCaptureStampOddBits) && !(CaptureStampByteReversed(t) & kCaptureStampOddBits))
        t = CaptureStampByteReversed(t);
    frame->fHostTime = t;

    // The frame length is shifted into the cycle field, so 267 cycles are added to t to give the
    // start of the following frame.
    const uint32_t next = orvofw::AddTimestamp((fCyclesPerFrame & 0x1FFF) << 12, t);
    if (fFW)
        fFW->Set9PinTCState((next & 0xFFFFF000) | (fCyclesPerFrame & 0xFFF));

    // No configuration reads as status 0, which is never ready, so fConfig is not null in the code
    // below the readiness test.
    const unsigned long status = fConfig ? fConfig->GetLastStatus() : 0;
    const bool ready = (status & kCaptureStatusGenlock) && !(status & kCaptureStatusNotReady) &&
                       (!(fFlags & kAVSyncStart) || (status & kCaptureStatusAudio));
    if (!ready)
    {
        InsertFrame(frame);
        return;
    }

    if ((fFlags & kAVSyncStart) && fSyncCountdown > 0)
    {
        HoldBackForAVSync(next);
        InsertFrame(frame);
        return;
    }

    if (fFlags & kHold)
    {
        InsertFrame(frame);
        return;
    }
    if (fFlags & kNewestFrameOnly)
    {
        // Older waiting frames return to the bus first, leaving this one alone in the queue.
        RelinkWaitingFrames();
        fDropIndex = 0;
    }
    unsigned long word = 0;
    unsigned long long stamp = 0;
    fConfig->GetCaptureTimecode(word, stamp);
    frame->fTimecode = static_cast<uint32_t>(word);
    frame->fTimecodeTimestamp = stamp;
    BlackBorders(*frame);
    fCompleted.push_back(frame);
    // Checked after each push, so the queue is brought back to one below the limit and the bus
    // regains a frame.
    if (fCompleted.size() == kQueueLimit)
        DropOneWaitingFrame();
}
