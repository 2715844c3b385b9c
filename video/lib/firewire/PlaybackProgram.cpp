/*
 * Feeds a FireWire transmit program from a ring of video frames and times it to the frame
 * boundaries that arrive as reports. The client fills the slot from GetQueueFrame, QueueFrame
 * moves the ring on, ScheduleVideoFrame links the frame behind the last one, and the callback of
 * its last DCL marks it sent. The DCLs loop on an idle skip until a filled frame and a measured
 * period exist; then a time-stamp packet and a chain of skip cycles, cut to length, place the
 * first frame. Each linked frame ends at the marker DCL until another follows. fSyncState ties
 * reports, client calls and DCL callbacks together.
 */
#include "firewire/PlaybackProgram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoFrame.h"
#include "lib/OrvoVideoCoreAudioDevice.h"

namespace
{
constexpr uint32_t kPbMasked = 0x1FFFFFF; // a cycle time without its seconds
constexpr uint32_t kPbWholeCycles = 0xFFFFF000;
constexpr uint32_t kPbOneCycle = 1u << 12;
constexpr uint32_t kPbHalfCycle = 1536; // offsets: from here a cycle rounds up
// At 8000 cycles a second a frame at 24 Hz takes about 333 cycles and passes; a longer gap between
// two boundaries is not taken as a period.
constexpr uint32_t kPbLongestBoundaryGap = 399;
// Equals two periods of the longest accepted length, 2 * 399, plus one cycle for rounding.
constexpr uint32_t kPbLongestAlignment = 799; // empty cycles before the first frame of a run
constexpr uint32_t kPbMissedBoundaryLimit = 15;
constexpr uint32_t kPbHeaderBytes = 4;
// Counted in bytes, so it makes 5 words: word 0 is the program's own stamp and word 1 + i belongs
// to frame i. That leaves room for four frames' stamps; a longer ring needs a larger value, or the
// stamps run into the first frame's region.
constexpr uint32_t kPbBufferWords = 20; // time-stamp words in front of the frames' regions
constexpr unsigned long kPbPulldownSyncLost = 64;
constexpr unsigned long kPbAVSyncStamps = 0x08;

constexpr uint32_t PbCycles(uint32_t t)
{
    return (t >> 12) & 0x1FFF;
}

constexpr uint32_t PbOffset(uint32_t t)
{
    return t & 0xFFF;
}

// A double into 0 .. 4294967295 (not a number gives 0).
uint32_t PbClampToU32(double x)
{
    if (!(x > 0))
        return 0;
    if (x >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<uint32_t>(x);
}

uint32_t PbSwapBytes(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The library may hand a time stamp over in the other byte order: a stamp that does not look like a
// cycle time near ref (its seconds' low bits, no stray bits) is taken reversed when that looks right.
uint32_t PbStampInHostOrder(uint32_t b, uint32_t ref)
{
    // Stamps are expected in whole cycles, so the offset bits and the top four must be zero. For
    // example 0x00C01202 has stray low bits 0x202, while its reverse 0x0212C000 has none and is
    // taken. Bits 20 to 23, compared with ref, lie in the cycle field.
    constexpr uint32_t kStray = 0xF0000FFF;
    if ((((b ^ ref) & 0x00F00000) != 0 || (b & kStray) != 0) && (PbSwapBytes(b) & kStray) == 0)
        return PbSwapBytes(b);
    return b;
}

// The seconds field is left out, so the result runs from 0 to just under 1 and differences have to
// be wrapped by the caller. Cycle 4000 with offset 1536 gives 0.5000625.
double PbCycleSeconds(uint32_t t)
{
    return PbCycles(t) / 8000.0 + PbOffset(t) / 3072.0 / 8000.0;
}

void PbThrowIfFailed(IOReturn result)
{
    if (result != kIOReturnSuccess)
        throw static_cast<long>(result);
}

// Gives the process-wide mutex up completely and takes it back at the same depth.
class PbGlobalMutexRelease
{
public:
    // The mutex can be held several times over by one thread, and one Unlock would still leave it
    // locked. Held twice, it is unlocked twice here and locked twice again by the destructor.
    PbGlobalMutexRelease()
    {
        while (Zorbine::GlobalMutex::IsLockedByCurrentThread())
        {
            Zorbine::GlobalMutex::Unlock();
            ++fDepth;
        }
    }
    ~PbGlobalMutexRelease()
    {
        for (int i = 0; i < fDepth; ++i)
            Zorbine::GlobalMutex::Lock("~PlaybackProgram");
    }
    PbGlobalMutexRelease(const PbGlobalMutexRelease&) = delete;
    PbGlobalMutexRelease& operator=(const PbGlobalMutexRelease&) = delete;

private:
    int fDepth = 0;
};
} // namespace

// ---- the shared buffer

PlaybackProgram::AutoIsocBuffer::AutoIsocBuffer(VideoConfigPtr config, unsigned long size)
    : fConfig(config), fFW(config ? config->GetFireWireVideoConfig(false) : nullptr)
{
    if (fFW)
        fAddress = fFW->AllocateClientIsocBuffer(size);
}

PlaybackProgram::AutoIsocBuffer::~AutoIsocBuffer()
{
    if (fFW && fAddress)
        fFW->DeallocateClientBuffer();
}

// ---- the alignment chain

void PlaybackProgram::EmptyFrame::Init(orvofw::NuDCLProgram* program)
{
    // The skips are allocated one after another because a DCL without a branch goes on to the one
    // allocated next: the chain needs no links of its own.
    fSkips.clear();
    fSkips.reserve(kSkips);
    for (uint32_t i = 0; i < kSkips; ++i)
        fSkips.push_back(program->AllocateSkipCycle());
    fCurrentCut = 0;
    fLastIndex = kSkips - 1;
}

// Makes the chain run skips 0 to index and then go to next, by branching only the skip at the cut.
// The skip of the previous cut is first pointed back at its successor, or the chain would still
// end there. Both jumps are committed together. Returns the skip now at the cut, which is where
// the caller links whatever follows; an index past the end changes nothing and returns the present
// cut.
NuDCLRef PlaybackProgram::EmptyFrame::SetDuration(orvofw::NuDCLProgram* program, unsigned long index,
                                                  NuDCLRef next)
{
    if (fSkips.empty() || index > fLastIndex)
        return Skip(fCurrentCut);
    auto* owner = dynamic_cast<PlaybackProgram*>(program);
    orvofw::LocalIsocPort* port = owner ? owner->GetLocalPort() : nullptr;
    if (!owner || !port)
        throw static_cast<long>(kIOReturnNotReady);
    IOFireWireLibNuDCLPoolInterface& settings = owner->Settings();
    const auto cut = static_cast<uint32_t>(index);
    if (cut == fCurrentCut)
    {
        PbThrowIfFailed(settings.SetDCLBranch(fSkips[cut], next));
        NuDCLRef changed[1] = {fSkips[cut]};
        PbThrowIfFailed(port->CommitChangedJumps(changed, 1));
        return fSkips[fCurrentCut];
    }
    const uint32_t old = fCurrentCut;
    PbThrowIfFailed(settings.SetDCLBranch(fSkips[old], old == fLastIndex ? next : fSkips[old + 1]));
    PbThrowIfFailed(settings.SetDCLBranch(fSkips[cut], next));
    fCurrentCut = cut;
    NuDCLRef changed[2] = {fSkips[old], fSkips[cut]};
    PbThrowIfFailed(port->CommitChangedJumps(changed, 2));
    return fSkips[fCurrentCut];
}

// ---- the program

PlaybackProgram::PlaybackProgram(FireWireVideoIsoc* device, const VideoFormat& format, double frameRate,
                                 bool pulldown, bool highRate, Zorbine::Mutex* clientMutex,
                                 VideoFrame** waitingSlot, unsigned long flags)
    : fDevice(device), fFormat(format), fFrameRate(frameRate),
      fCyclesPerFrame(PbClampToU32(std::round(8000.0 / frameRate))), fFlags(static_cast<uint32_t>(flags)),
      fEmptyFrame(device), fPulldown(pulldown), fHighRate(highRate), fClientMutex(clientMutex),
      fWaitingSlot(waitingSlot)
{
    // List iterators equal to end() stand for "no frame" in all four positions until Init has
    // built the ring.
    fQueuePos = fSchedulePos = fCompletedPos = fLastQueued = fFrames.end();
    double p = 8000.0 / frameRate;
    // With pulldown the boundaries come faster than the frames: 5 for every 4 frames, or 10 at the
    // high rate. At 24 frames a second, 333 1/3 cycles become 266 2/3, or 133 1/3 at the high
    // rate. The whole cycles go into bits 12 and up, the fraction into the offset in 3072ths.
    if (pulldown)
        p /= highRate ? 2.5 : 1.25;
    const double whole = std::floor(p);
    // An infinite or undefined period has no fraction.
    const double fraction = std::isfinite(p) ? (p - whole) * 3072.0 : 0.0;
    fNominalPeriod = (PbClampToU32(whole) << 12) | (PbClampToU32(fraction) & 0xFFF);
}

PlaybackProgram::~PlaybackProgram()
{
    {
        // The client gives its frames back through calls that need the process-wide mutex.
        PbGlobalMutexRelease released;
        // GetQueueFrame takes a hold for each frame it hands out and QueueFrame gives it back; the
        // frames and their buffer may go only when no hold is left.
        fFramesOut.WaitToRemove();
    }
    // Switched off before the frames and the buffer are deleted, since a boundary report can start
    // a run and so reach both.
    EnableVSyncCallback(nullptr, false);
    if (FireWireVideoConfig* fw = FWConfig())
        fw->Set9PinTCState(0);
    fQueuePos = fSchedulePos = fCompletedPos = fLastQueued = fFrames.end();
    for (FireWireVideoFrame* frame : fFrames)
        delete frame;
    fFrames.clear();
    fBuffer.reset();
    if (fClientMutex)
    {
        fClientMutex->Lock("~PlaybackProgram");
        // A client still waiting for its frame to be scheduled is woken, because no later
        // ScheduleVideoFrame will signal it.
        if (fWaitingSlot && *fWaitingSlot)
            fClientMutex->SignalCondition();
        fClientMutex->Unlock();
    }
}

FireWireVideoConfig* PlaybackProgram::FWConfig() const
{
    VideoConfigPtr config = fDevice ? fDevice->VideoIsoc::GetConfig() : VideoConfigPtr();
    return config ? config->GetFireWireVideoConfig(false) : nullptr;
}

IOFireWireLibNuDCLPoolInterface& PlaybackProgram::Settings()
{
    IOFireWireLibNuDCLPoolInterface* settings = GetPool();
    if (!settings)
        throw static_cast<long>(kIOReturnUnsupported);
    return *settings;
}

void PlaybackProgram::Branch(NuDCLRef dcl, NuDCLRef to)
{
    PbThrowIfFailed(Settings().SetDCLBranch(dcl, to));
}

// Changing the branch alone edits the program's description; a running channel follows the new
// jump only after the port has been told of it. Throws when there is no local port, with the
// branch already changed.
void PlaybackProgram::BranchAndCommit(NuDCLRef dcl, NuDCLRef to)
{
    Branch(dcl, to);
    if (!fLocalPort)
        throw static_cast<long>(kIOReturnNotReady);
    NuDCLRef changed[1] = {dcl};
    PbThrowIfFailed(fLocalPort->CommitChangedJumps(changed, 1));
}

void PlaybackProgram::Init(orvofw::IsocDevice* device)
{
    // Every duration derives from the rate: one that is not a rate cannot be played.
    if (!std::isfinite(fFrameRate) || fFrameRate <= 0 || fNominalPeriod == 0)
        throw -50;
    orvofw::NuDCLProgram::Init(device);
    fIsocDevice = device;
    VideoConfigPtr config = fDevice ? fDevice->VideoIsoc::GetConfig() : VideoConfigPtr();
    const unsigned long softwareID = config ? config->GetSoftwareID() : 0;

    fQueuePos = fSchedulePos = fCompletedPos = fLastQueued = fFrames.end();
    for (FireWireVideoFrame* frame : fFrames)
        delete frame;
    fFrames.clear();
    // Adds up to the stamp words, a header for each frame and each frame's largest size, which is
    // the same layout that the region pointer steps through below.
    unsigned long size = kPbBufferWords + kRingFrames * kPbHeaderBytes;
    for (uint32_t i = 0; i < kRingFrames; ++i)
    {
        fFrames.push_back(FireWireVideoFrame::CreateFrame(softwareID, fFormat, fFrameRate));
        size += fFrames.back()->GetMaxBytesPerFrame(softwareID);
    }

    fBuffer.reset();
    fBuffer = MakeIsocBuffer(config, size);
    const mach_vm_address_t a = fBuffer ? fBuffer->GetAddress() : 0;
    // Without the driver's buffer there is nothing to send from or stamp into.
    if (!a)
        throw static_cast<long>(kIOReturnNoMemory);
    auto* words = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(a));
    fTimeStampWord = words;
    *fTimeStampWord = 0;

    IOFireWireLibNuDCLPoolInterface& settings = Settings();
    IOVirtualRange word{reinterpret_cast<decltype(IOVirtualRange::address)>(static_cast<uintptr_t>(a)), 4};
    // Allocation order is the program's order here: marker, idle, time stamp, then the skips. So
    // the marker falls through to the idle DCL and the time-stamp packet falls through to skip 0
    // without a branch. Moving an allocation changes the path.
    fMarkerDCL = AllocateSendPacket(1, &word);
    PbThrowIfFailed(settings.SetDCLSyncBits(fMarkerDCL, 2));
    SetupDCLCallbacks(fMarkerDCL, MarkerReference());
    fIdleDCL = AllocateSkipCycle();
    fTimeStampDCL = AllocateSendPacket(1, &word);
    PbThrowIfFailed(settings.SetDCLTimeStampPtr(fTimeStampDCL, words));
    fEmptyFrame.Init(this);
    SetupDCLCallbacks(fEmptyFrame.Skip(0), &fEmptyFrame);
    fLinkDCL = fEmptyFrame.Skip(fEmptyFrame.CurrentCut());

    // Queue and schedule positions on the first frame with the last one counted as completed is
    // the empty ring: GetQueueFrame can hand out slots until it reaches the completed one.
    fQueuePos = fSchedulePos = fFrames.begin();
    SetCompletedFrame(fFrames.back());

    auto* region = reinterpret_cast<unsigned char*>(words + kPbBufferWords / 4);
    uint32_t i = 0;
    for (FireWireVideoFrame* frame : fFrames)
    {
        frame->Init(FireWireVideoFrame::kSend, kPbHeaderBytes, this, region);
        frame->fTimeStampWord = words + 1 + i;
        *frame->fTimeStampWord = 0;
        // The callback sits on the frame's last DCL, so it reports the whole frame, while the time
        // stamp is taken at the first DCL to check when the frame began.
        SetupDCLCallbacks(frame->fLastDCL, frame);
        PbThrowIfFailed(settings.SetDCLTimeStampPtr(frame->fFirstDCL, words + 1 + i));
        region += frame->GetMaxBytesPerFrame(softwareID) + kPbHeaderBytes;
        ++i;
    }
    // The idle DCL branches to itself, so the program stays there until MaybeStartSync sends it
    // into the alignment chain.
    Branch(fIdleDCL, fIdleDCL);
    EnableVSyncCallback(fDevice, true);
}

std::unique_ptr<PlaybackProgram::AutoIsocBuffer> PlaybackProgram::MakeIsocBuffer(VideoConfigPtr config,
                                                                                 unsigned long size)
{
    return std::make_unique<AutoIsocBuffer>(config, size);
}

void PlaybackProgram::IsocStateChanged(orvofw::IsocState state)
{
    orvofw::NuDCLProgram::IsocStateChanged(state);
    fChannelState = state;
}

uint32_t PlaybackProgram::GetMaxPacketSize()
{
    return fFrames.empty() ? 0 : fFrames.front()->GetMaxPacketSize();
}

// Sets the ring back to empty. Frames that were queued but not sent are forgotten, and a frame the
// client still holds is accepted by QueueFrame only if it is the first one.
void PlaybackProgram::RestartRing()
{
    fQueuePos = fSchedulePos = fFrames.begin();
    if (!fFrames.empty())
        SetCompletedFrame(fFrames.back());
}

PlaybackProgram::FrameIter PlaybackProgram::NextFrameIter(FrameIter it)
{
    if (it != fFrames.end())
        ++it;
    return it == fFrames.end() ? fFrames.begin() : it;
}

// The search starts at the present completed position, so the usual case, the frame after it, is
// found at the second step. A frame that is not in the ring leaves the position at end().
void PlaybackProgram::SetCompletedFrame(VideoFrame* frame)
{
    FrameIter it = fCompletedPos == fFrames.end() ? fFrames.begin() : fCompletedPos;
    for (size_t n = 0; n < fFrames.size(); ++n, it = NextFrameIter(it))
        if (*it == frame)
        {
            fCompletedPos = it;
            return;
        }
    fCompletedPos = fFrames.end();
}

size_t PlaybackProgram::PlaceOf(FrameIter it)
{
    return static_cast<size_t>(std::distance(fFrames.begin(), it));
}

// Hands out the slot at the queue position without moving it, so a second call before QueueFrame
// returns the same frame with another hold. Every frame obtained must go back through QueueFrame,
// even with queue false. The hold is taken last in the test, so a call refused for an earlier
// reason leaves none behind.
VideoFrame* PlaybackProgram::GetQueueFrame()
{
    if ((fChannelState != orvofw::kIsocRunning && fChannelState != orvofw::kIsocPrepared) ||
        fFrames.empty() || fQueuePos == fFrames.end() || fQueuePos == fCompletedPos || !fFramesOut.Lock())
        return nullptr;
    ++fFramesHeld;
    return *fQueuePos;
}

bool PlaybackProgram::QueueFrame(VideoFrame* frame, bool queue)
{
    // Only a use the client really holds is given back: a stray call must not let the program go
    // while another frame is still out.
    if (frame && fFramesHeld > 0)
    {
        --fFramesHeld;
        fFramesOut.Unlock();
    }
    if (!frame || !queue || fQueuePos == fFrames.end() || frame != *fQueuePos)
        return false;
    fLastQueued = fQueuePos;
    fQueuePos = NextFrameIter(fQueuePos);
    // The ring has already moved on: a frame queued while the channel is only prepared keeps its
    // place although the answer is false.
    if (fChannelState != orvofw::kIsocRunning)
        return false;
    if (fSyncState == kSyncWaiting)
        MaybeStartSync();
    ScheduleAvailableFrames();
    return true;
}

// Counts the places strictly between the completed and the queue position. Right after a restart
// these are n - 1 and 0, giving -n, so 0; completed at 1 and queue at 3 give 1. When both are
// equal the ring is full and the result is n - 1.
unsigned long PlaybackProgram::FramesQueued()
{
    if (fChannelState != orvofw::kIsocRunning || fFrames.empty())
        return 0;
    const auto q = static_cast<long>(PlaceOf(fQueuePos));
    const auto c = static_cast<long>(PlaceOf(fCompletedPos));
    const long n = static_cast<long>(kRingFrames);
    return static_cast<unsigned long>((((q - c - 1) % n) + n) % n);
}

// Keeps the stream going when the client has nothing new: the last picture is copied into the next
// free slot, which is then queued like any other. If the ring offers no slot, nothing happens.
void PlaybackProgram::MaybeResendLastFrame()
{
    if (fChannelState != orvofw::kIsocRunning || FilledFrameWaits() || fLastQueued == fFrames.end())
        return;
    VideoFrame* f = GetQueueFrame();
    if (!f)
        return;
    VideoFrame* last = *fLastQueued;
    if (last != f && last->fPictureData && f->fPictureData)
        std::memcpy(f->fPictureData, last->fPictureData, last->BytesPerFrame());
    QueueFrame(f, true);
}

void PlaybackProgram::UpdateFrameBoundryTime(unsigned long report)
{
    const auto t = static_cast<uint32_t>(report);
    uint32_t prev = fLastReport;
    fLastReport = t;
    if (FireWireVideoConfig* fw = FWConfig())
        fw->Set9PinTCState((orvofw::AddTimestamp(t, fCyclesPerFrame << 12) & kPbWholeCycles) |
                           (fCyclesPerFrame & 0xFFF));
    // The report is dropped but already stored in fLastReport, so the next gap is measured from it
    // and not from a report before the interruption.
    if (fSkipNextBoundary)
    {
        fSkipNextBoundary = false;
        return;
    }
    fOddBoundary = (t & 1) != 0;
    // Boundaries the interface did not report are supplied from the nominal period.
    if (fNominalPeriod != 0)
    {
        // Rounds the gap to whole periods. At 25 frames a second the nominal period is 320 cycles;
        // a gap of 960 gives (960 + 160) / 320 = 3, so two boundaries are supplied, at 320 and 640
        // cycles after the previous report, before the real one is passed on.
        const uint32_t gap = orvofw::SubTimestamp(t, prev) & kPbMasked;
        const uint32_t periods = (gap + fNominalPeriod / 2) / fNominalPeriod;
        const uint32_t missed = std::min(periods > 1 ? periods - 1 : 0, kPbMissedBoundaryLimit);
        for (uint32_t i = 0; i < missed; ++i)
        {
            prev = orvofw::AddTimestamp(prev, fNominalPeriod);
            UpdateFrameBoundryTimeGuts(prev);
        }
    }
    UpdateFrameBoundryTimeGuts(t);
}

void PlaybackProgram::UpdateFrameBoundryTimeGuts(unsigned long report)
{
    bool started24Hz = false;
    if (fPulldownCountdown > 0)
    {
        // ScheduleVideoFrame sets this to 3 with the first pulldown frame, whose end is already
        // fixed. Two boundaries are swallowed and the third enters 24 Hz mode, with the counter
        // placed so that Generate24HzFrameBoundary drops that one as well.
        if (--fPulldownCountdown != 0)
            return;
        f24HzCounter = fHighRate ? 2 : 1;
        f24HzMode = true;
        started24Hz = true;
    }
    if (started24Hz || f24HzMode)
    {
        if (!Generate24HzFrameBoundary(report))
            return;
        if (FireWireVideoIsoc::VSyncCallbackClient* client = fDevice ? fDevice->Get24HzCallback() : nullptr)
            client->UpdateFrameBoundryTime(report);
    }
    const auto t = static_cast<uint32_t>(report);
    const uint32_t d = orvofw::SubTimestamp(t, fLastBoundary);
    // Stored before the gap is judged, so an overlong gap costs one measurement and the next one
    // starts from a real boundary.
    fLastBoundary = t;
    if (PbCycles(d) > kPbLongestBoundaryGap)
        return;
    const uint32_t old = fPeriod;
    fPeriod = d & kPbMasked;
    // The first period after a reset may have been measured from the zeroed fLastBoundary, so a
    // run waits for a second one. In the lost state the period is renewed here too, but the start
    // is left to the marker callback.
    if (old != 0 && (fSyncState == kSyncReset || fSyncState == kSyncWaiting) &&
        fChannelState == orvofw::kIsocRunning)
    {
        fSyncState = kSyncWaiting;
        MaybeStartSync();
    }
}

// Turns five boundaries into four: counts 0, 1, 3 and 4 pass and 2 is dropped. At the high rate
// the count runs to ten, odd ones are dropped and the rest halved. Count 1 passes the report
// unchanged; the others replace it with the last boundary plus one 24 Hz frame.
bool PlaybackProgram::Generate24HzFrameBoundary(unsigned long& report)
{
    const auto t = static_cast<uint32_t>(report);
    const uint32_t prev = fLast24HzReport;
    fLast24HzReport = t;
    if (++f24HzCounter >= (fHighRate ? 10u : 5u))
        f24HzCounter = 0;
    uint32_t k = f24HzCounter;
    if (fHighRate)
    {
        if (k & 1)
            return false;
        k /= 2;
    }
    if (k == 1)
        return true;
    if (k == 2)
        return false;
    report = orvofw::AddTimestamp(fLastBoundary, static_cast<uint32_t>(ConvertTo24HzFrameDuration(
                                                     orvofw::SubTimestamp(t, prev) & kPbMasked))) &
             kPbMasked;
    return true;
}

// Multiplies a duration by 5/4, or by 5/2 at the high rate, keeping cycles and offset apart. For
// 266 cycles and offset 2048: 5 * 266 = 1330 gives 332 cycles and a remainder of 2, worth 1536;
// with 2560 from the offset that is 4096, so one cycle is carried and the result is 333 cycles and
// offset 1024.
unsigned long PlaybackProgram::ConvertTo24HzFrameDuration(unsigned long duration)
{
    const auto d = static_cast<uint32_t>(duration);
    const uint32_t c = fHighRate ? 2 : 4;
    const uint32_t b = 5 * PbCycles(d);
    uint32_t x = ((b % c) * 3072) / c + (PbOffset(d) * 5) / c;
    uint32_t cycles = b / c;
    if (x >= 3072)
    {
        x -= 3072;
        ++cycles;
    }
    return ((cycles << 12) & 0x1FFF000) | x;
}

void PlaybackProgram::MaybeStartSync()
{
    if (fSyncState != kSyncWaiting || fChannelState != orvofw::kIsocRunning || !FilledFrameWaits() ||
        fPeriod == 0)
        return;
    fSyncState = kSyncAligning;
    // The chain is opened to its full length and ended at the marker before the idle DCL is
    // pointed at it. The callback of skip 0 then has the rest of the chain's running time to work
    // out the real cut.
    fLinkDCL = fEmptyFrame.SetDuration(this, EmptyFrame::kSkips - 1, fMarkerDCL);
    BranchAndCommit(fIdleDCL, fTimeStampDCL);
}

void PlaybackProgram::DoDCLCallback(void* reference)
{
    if (!fLocalPort)
        return;
    if (reference == MarkerReference())
    {
        // The chain has ended.
        if (fChannelState == orvofw::kIsocRunning && fSyncState == kSyncPlaying)
        {
            fSyncState = kSyncWaiting;
            MaybeStartSync();
            RestartRing();
        }
        else if (fSyncState == kSyncLost)
        {
            // The ring is not restarted here, so filled frames that were not yet linked stay
            // queued for the next run.
            fSyncState = kSyncWaiting;
            MaybeStartSync();
        }
        else
        {
            fSyncState = kSyncReset;
            fLinkDCL = fEmptyFrame.SetDuration(this, EmptyFrame::kSkips - 1, fMarkerDCL);
            RestartRing();
            fPeriod = 0;
            fLastBoundary = 0;
            fSkipNextBoundary = true;
        }
    }
    else if (reference == &fEmptyFrame)
    {
        // Idle loops on itself again before anything else, so once this run reaches the marker the
        // program waits there and does not go through the alignment a second time.
        BranchAndCommit(fIdleDCL, fIdleDCL);
        if (fSyncState == kSyncAligning && FilledFrameWaits())
        {
            const uint32_t now = fIsocDevice ? fIsocDevice->GetCycleTime() : 0;
            PbThrowIfFailed(fLocalPort->UpdateDCL(fTimeStampDCL));
            const uint32_t b = PbStampInHostOrder(*fTimeStampWord, now);
            *fTimeStampWord = 0;
            // c is the boundary expected next, e the cycles from the stamp to one period beyond
            // it. With a period of 320, the last boundary at 1000 and the stamp at 1100, c is 1320
            // and e is 320 + 220 = 540.
            uint32_t c = orvofw::AddTimestamp(fLastBoundary, fPeriod) & kPbWholeCycles;
            uint32_t e = orvofw::AddTimestamp(fPeriod, orvofw::SubTimestamp(c, b));
            if (PbOffset(e) >= kPbHalfCycle)
                e = orvofw::AddTimestamp(e, kPbOneCycle);
            e = PbCycles(e);
            const uint32_t m = PbCycles(fPeriod);
            // Parity of the boundary one period past c, up to which the chain runs. It lies two
            // periods after the last one, so it has the same parity.
            bool odd = fOddBoundary;
            // The stamp is already past c. With the stamp at 1400 in the example above, e is 240,
            // less than 320, so the target moves one period on: c becomes 1640 and e 560.
            if (e < m)
            {
                c = orvofw::AddTimestamp(c, fPeriod);
                odd = !odd;
                e += m;
            }
            // Fields at 50 and 59.94: the first frame starts on an even boundary.
            if (odd && (std::fabs(fFrameRate - 50.0) <= 0.02 || std::fabs(fFrameRate - 59.94) <= 0.02))
            {
                c = orvofw::AddTimestamp(c, fPeriod);
                e += m;
            }
            fLinkDCL = fEmptyFrame.SetDuration(this, e, fMarkerDCL);
            fNextStart = c;
            // The state turns to playing only after the first frame is linked; TellAudioPartner
            // relies on that to recognize the first frame of a run.
            if (e <= kPbLongestAlignment && ScheduleVideoFrame(*fSchedulePos))
            {
                fSchedulePos = NextFrameIter(fSchedulePos);
                fSyncState = kSyncPlaying;
            }
            else
            {
                DoSyncLost();
            }
        }
    }
    else
    {
        // A frame's last DCL ran: it has been sent.
        auto* frame = static_cast<FireWireVideoFrame*>(reference);
        SetCompletedFrame(frame);
        PbThrowIfFailed(fLocalPort->UpdateDCL(frame->fFirstDCL));
        const auto due = static_cast<uint32_t>(frame->fHostTime);
        uint32_t b = 0;
        if (frame->fTimeStampWord)
        {
            b = PbStampInHostOrder(*frame->fTimeStampWord, due);
            *frame->fTimeStampWord = 0;
        }
        // The distance wraps at 8000 cycles: 0 to 4 and 7996 to 7999 pass, anything between counts
        // as late.
        const uint32_t away = PbCycles(orvofw::SubTimestamp(b & kPbMasked, due));
        const bool late = away >= 5 && away <= 7995;
        const bool was = fFailedOnce;
        fFailedOnce = false;
        if (fSyncState != kSyncLost && late)
        {
            // One late frame is only remembered and a punctual one clears the memory; two in a row
            // give up the sync.
            if (was)
            {
                DoSyncLost();
                return;
            }
            fFailedOnce = true;
        }
    }
    ScheduleAvailableFrames();
}

bool PlaybackProgram::ScheduleVideoFrame(FireWireVideoFrame* frame)
{
    const uint32_t s = fNextStart;
    const uint32_t p = fPeriod;
    // Without a period of at least a cycle there is no boundary to end on.
    if (!frame || p < kPbOneCycle)
        return false;
    // Finds the boundary nearest to s + p by stepping whole periods from the last one, so the
    // frame's length follows the reported boundaries. With s 1320, p 320 and the last boundary at
    // 1003, a is 637 and e 797; two steps bring d to 1643, and the frame lasts 323 cycles. The
    // half period in e also absorbs a last boundary slightly beyond s + p.
    const uint32_t a = orvofw::SubTimestamp(orvofw::AddTimestamp(s, p) & kPbMasked, fLastBoundary);
    const uint32_t h = (p >> 1) & 0x1FFF000;
    uint32_t e = orvofw::AddTimestamp(a & kPbMasked, h) & kPbMasked;
    uint32_t d = fLastBoundary;
    while (p < e)
    {
        e = orvofw::SubTimestamp(e, p);
        d = orvofw::AddTimestamp(d, p);
    }
    uint32_t g = orvofw::SubTimestamp(d & kPbMasked, s) & kPbMasked;
    if (g < h)
        g = orvofw::AddTimestamp(g, p);
    const bool round = PbOffset(g) >= kPbHalfCycle;
    uint32_t l = PbCycles(g) + (round ? 1 : 0);
    if (fPulldown && !f24HzMode && fPulldownCountdown == 0)
    {
        // The first frame of a pulldown run lasts one 24-frame interval, and its end is the first
        // boundary of the 24-frame schedule. (Anchored at the frame's own boundary instead, the next
        // frame at the high rate would be left less than half an interval and stretched past any
        // frame's chain.)
        if (round)
            g = orvofw::AddTimestamp(g, kPbOneCycle);
        // Extends one boundary interval to 5/4, or 5/2 at the high rate: 266 cycles and offset
        // 2048 round to 267, and 267 + 66 gives 333 cycles.
        l += fHighRate ? PbCycles(g) * 3 / 2 : PbCycles(g) / 4;
        fLastBoundary = fLast24HzReport = orvofw::AddTimestamp(s, l << 12) & kPbMasked;
        fPeriod = static_cast<uint32_t>(ConvertTo24HzFrameDuration(p));
        fPulldownCountdown = 3;
    }
    NuDCLSkipCycleRef n = frame->SetTxDuration(fLocalPort, this, l, fMarkerDCL);
    if (!n)
        return false;
    // The frame already ends at the marker when the previous end is pointed at it, so the running
    // program can enter it at once. Its own end becomes the place for the next link.
    BranchAndCommit(fLinkDCL, frame->fFirstDCL);
    fLinkDCL = n;
    if (fFlags & kPbAVSyncStamps)
        TellAudioPartner(s);
    fNextStart = orvofw::AddTimestamp(s, l << 12);
    // The frame's end, kept as the time its first DCL's stamp is compared with. The alignment
    // chain runs one period past the first start, so at a steady period a frame reckoned from 1320
    // goes out around 1640, which is this value.
    frame->fHostTime = fNextStart;
    if (fClientMutex)
    {
        fClientMutex->Lock("ScheduleVideoFrame");
        if (fWaitingSlot && *fWaitingSlot == frame)
            fClientMutex->SignalCondition();
        fClientMutex->Unlock();
    }
    return true;
}

void PlaybackProgram::TellAudioPartner(uint32_t start)
{
    OrvoVideoCoreAudioDevice* audio = fDevice ? fDevice->GetAudioDevice() : nullptr;
    if (!audio)
        return;
    const bool wants = audio->WantsAVSync();
    if (audio->TimeStampIsAbsoluteTime())
    {
        if (!wants)
            return;
        const uint32_t now = fIsocDevice ? fIsocDevice->GetCycleTime() : 0;
        const unsigned long long host = AudioGetCurrentHostTime();
        // Both times lack their seconds, so the difference is brought into half a second either
        // way: a start at 0.1 seen at 0.9 gives -0.8, which becomes 0.2 seconds ahead.
        double x = PbCycleSeconds(start) - PbCycleSeconds(now);
        if (x > 0.5)
            x -= 1;
        if (x < -0.5)
            x += 1;
        const auto away = static_cast<unsigned long long>(
            ConvertNanosToHostTime(static_cast<long long>(std::fabs(x) * 1e9)));
        const unsigned long long v = x < 0 ? host - away : host + away;
        VideoConfigPtr config = fDevice->VideoIsoc::GetConfig();
        const auto delay = static_cast<float>(
            config ? static_cast<double>(config->ReadVideoPlaybackDelay()) / fFrameRate : 0.0);
        audio->SetFrame1Timestamp(
            v + static_cast<unsigned long long>(ConvertNanosToHostTime(static_cast<long long>(delay * 1e9))));
    }
    else if (wants || fSyncState != kSyncPlaying)
    {
        // Bit 0 is free because the stamp is cut to whole cycles; it is set when the device did
        // not ask for sync stamps. Such a device is told only of the first frame of a run, before
        // the state becomes playing.
        audio->SetFrame1Timestamp((start & kPbWholeCycles) | (wants ? 0u : 1u));
    }
}

void PlaybackProgram::ScheduleAvailableFrames()
{
    while (fSyncState == kSyncPlaying && fSchedulePos != fQueuePos && fSchedulePos != fFrames.end())
    {
        if (!ScheduleVideoFrame(*fSchedulePos))
        {
            DoSyncLost();
            break;
        }
        fSchedulePos = NextFrameIter(fSchedulePos);
    }
}

// Drops the measured period and the 24 Hz schedule but leaves the DCLs alone: frames already
// linked play on to the marker, whose callback moves the state to waiting. A repeated call, or one
// in the reset state, does nothing.
void PlaybackProgram::DoSyncLost()
{
    if (fSyncState == kSyncReset || fSyncState == kSyncLost)
        return;
    fSyncState = kSyncLost;
    fPeriod = 0;
    f24HzMode = false;
    f24HzCounter = 0;
    fPulldownCountdown = 0;
    fLastBoundary = 0;
    fSkipNextBoundary = true;
    if (fPulldown)
        if (FireWireVideoConfig* fw = FWConfig())
            fw->SetTaskBits(kPbPulldownSyncLost);
}
