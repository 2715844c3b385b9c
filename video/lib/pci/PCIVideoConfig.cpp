/*
 * Keeps the program's picture of a PCI card in step with its driver. The constructor reads the
 * device status and the register block through scalar calls on the connection; after that, driver
 * messages arrive in HandleUserClientCallBack and update cached registers, status bits and the
 * frame clock. MaybeDispatchChangeNotifications passes changes on to listeners and restarts video
 * that was interrupted. The counter, last boundary and duration of the frame clock are shared
 * under fMutex, and the client's wish for video is kept apart from whether video is running, so
 * that it can resume by itself.
 */
#include "pci/PCIVideoConfig.h"

#include "pci/PCIVideoRegisters.h"
#include "lib/VideoServiceImpls.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace PCIVideo;

namespace
{
constexpr unsigned long kRestartGenlockWaitMs = 1000;
constexpr uint32_t kWordMask = 0xFFFFFFFF;

// The config's own mutex, held for a scope.
class Hold
{
public:
    Hold(Zorbine::Mutex& m, const char* who) : fMutex(m) { fMutex.Lock(who); }
    ~Hold() { fMutex.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Zorbine::Mutex& fMutex;
};

// Copies the bytes out because a message field need not be aligned for its type. There is no
// bounds check here, so callers check the message size first.
template <class T> T Field(const uint8_t* message, size_t offset)
{
    T v;
    std::memcpy(&v, message + offset, sizeof v);
    return v;
}

// Scalars are 64 bits wide but carry one 32-bit word each. Low 1 and high 2 give 0x200000001; bits
// above the word are dropped.
uint64_t Join(uint64_t low, uint64_t high)
{
    return (low & kWordMask) | ((high & kWordMask) << 32);
}

// Passes on the bit pattern, not the numeric value: 1.0f becomes 0x3F800000. BitsFloat is the way
// back.
uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float BitsFloat(uint64_t word)
{
    const uint32_t u = static_cast<uint32_t>(word);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Configuration addresses that this library writes; the read-only registers and the driver's
// pseudo-addresses are never written.
bool IsWritable(unsigned long address)
{
    switch (address)
    {
    case kAddrTimecodeRouting:
    case kAddrMode:
    case kAddrVideoDMAMode:
    case kAddrRefresh104:
    case kAddrColorEnables:
    case kAddrCaptureColor0:
    case kAddrCaptureColor1:
    case kAddrCaptureColor2:
    case kAddrPlaybackColor0:
    case kAddrPlaybackColor1:
    case kAddrPlaybackColor2:
    case kAddrSaturation:
    case kAddrNTSCSetup:
    case kAddrAnalogFormat:
    case kAddrHDMI:
    case kAddrPicture:
    case kAddrAnalogFormatMirror:
    case kAddrNTSCSetupMirror:
    case kAddrHDMIMirror:
    case kAddrCommand:
    case kAddrInputTrims:
    case kAddrAudioBanks:
    case kAddrInputTrims2:
        return true;
    default:
        // Data quadlets are accepted as a range: the base plus 4 is writable, while the base plus
        // 2 is not on a quadlet boundary and is refused.
        return address >= VideoConfig::kDataQuadletBase &&
               address < VideoConfig::kDataQuadletBase + 4 * VideoConfig::kDataQuadletCount &&
               address % 4 == 0;
    }
}

// The name of this program, as the driver shows it to other programs.
std::string ProgramName()
{
    return program_invocation_short_name ? program_invocation_short_name : "";
}

VideoConfigPtr MakePCIVideoConfig(const VideoService& service)
{
    return VideoConfigPtr(new PCIVideoConfig(service));
}

// Installs the maker when this library is part of the program.
const bool kMakerInstalled = []
{
    // Runs during static initialization, so the maker is registered without any call from the
    // program.
    SetPCIVideoConfigMaker(MakePCIVideoConfig);
    return true;
}();
} // namespace

PCIVideoConfig::PCIVideoConfig(const VideoService& service)
    : VideoConfig(service), fMode(*this), fFirmwareVersion(*this, kAddrFirmwareVersion),
      fBootloaderVersion(*this, kAddrBootloaderVersion), fVideoDMAMode(*this, kAddrVideoDMAMode),
      fDetectedFormat(*this, kAddrDetectedFormat), fRefresh104(*this, kAddrRefresh104),
      fColorEnables(*this, kAddrColorEnables), fColors{{*this, kAddrCaptureColor0},
                                                       {*this, kAddrCaptureColor1},
                                                       {*this, kAddrCaptureColor2},
                                                       {*this, kAddrPlaybackColor0},
                                                       {*this, kAddrPlaybackColor1},
                                                       {*this, kAddrPlaybackColor2}},
      fDetectedRefFormat(*this, kAddrDetectedRefFormat), fSaturation(*this, kAddrSaturation),
      fAnalogFormatMirror(*this, kAddrAnalogFormatMirror), fNTSCSetupMirror(*this, kAddrNTSCSetupMirror),
      fHDMIMirror(*this, kAddrHDMIMirror), fTrimPairs(*this, kAddrTrimPairs),
      fInputTrims(*this, kAddrInputTrims), fAudioBanks(*this, kAddrAudioBanks),
      fInputTrims2(*this, kAddrInputTrims2), fHDMIAudio(*this, kAddrHDMIAudio),
      fSDIAudio(*this, kAddrSDIAudio)
{
    (void)kMakerInstalled;
    Init();
    // C++ runs no destructor for an object whose constructor throws, so what Init set up has to be
    // taken down here before the error goes on.
    try
    {
        ReadDeviceStatus();
        ReadVideoData();
    }
    catch (...)
    {
        TearDown();
        throw;
    }
}

PCIVideoConfig::~PCIVideoConfig()
{
    TearDown();
}

void PCIVideoConfig::ReadDeviceStatus()
{
    uint64_t locked = 0;
    kern_return_t result = kIOReturnSuccess;
    // There are three outcomes: a good answer sets genlock if the card reports it, an offline card
    // is recorded as a status and construction goes on, and any other error is thrown as a long.
    if (CallScalar(kSelGetDeviceStatus, nullptr, 0, &locked, 1, &result))
    {
        if (locked)
            ChangeStatus(kStatusGenlock, 0);
    }
    else if (result == kIOReturnOffline)
        ChangeStatus(kStatusOffline, 0);
    else
        throw static_cast<long>(result);
}

// ---- quadlet I/O

bool PCIVideoConfig::CallScalar(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out,
                                uint32_t outCount, kern_return_t* result)
{
    // Stands as the result if there is no connection, so callers need not test for one themselves.
    kern_return_t r = kIOReturnNotOpen;
    if (GetConnection())
    {
        uint32_t count = outCount;
        r = IOConnectCallScalarMethod(GetConnection(), selector, in, inCount, out, out ? &count : nullptr);
        // An answer with fewer values than asked for counts as a failure, so callers do not take
        // unfilled outputs for data.
        if (r == kIOReturnSuccess && count != outCount)
            r = kIOReturnBadArgument;
    }
    if (result)
        *result = r;
    return r == kIOReturnSuccess;
}

// A failed read leaves the value as it was: bindings read into their cached value.
bool PCIVideoConfig::ReadQuadletSync(unsigned long address, unsigned long& value)
{
    unsigned long long both = 0;
    if (!ReadQuadletSync(address, both))
        return false;
    value = static_cast<unsigned long>(both & kWordMask);
    return true;
}

bool PCIVideoConfig::WriteQuadletSync(unsigned long address, unsigned long value)
{
    // The mask leaves the high word zero, so a 32-bit register goes through the same call as a
    // 64-bit one.
    return WriteQuadletSync(address, static_cast<unsigned long long>(value & kWordMask));
}

bool PCIVideoConfig::ReadQuadletSync(unsigned long address, unsigned long long& value)
{
    const uint64_t in = address;
    // The driver answers with four scalars whatever the register holds, and CallScalar insists on
    // that count. Only the first two make up a 64-bit value.
    uint64_t out[4] = {};
    if (!CallScalar(kSelReadConfigQuadlets, &in, 1, out, 4))
        return false;
    value = Join(out[0], out[1]);
    return true;
}

bool PCIVideoConfig::WriteQuadletSync(unsigned long address, unsigned long long value)
{
    if (!IsWritable(address))
        return false;
    // The address is followed by the low word and then the high word, the order in which Join
    // reads them back. The value 0x200000001 is sent as 1, 2, and zeros fill the rest.
    const uint64_t in[5] = {address, value & kWordMask, value >> 32, 0, 0};
    return CallScalar(kSelWriteConfigQuadlets, in, 5, nullptr, 0);
}

bool PCIVideoConfig::ReadQuadletSync(unsigned long address, ThreeFloats& value)
{
    const uint64_t in = address;
    uint64_t out[4] = {};
    if (!CallScalar(kSelReadConfigQuadlets, &in, 1, out, 4))
        return false;
    // A color register holds three floats, one in the low word of each scalar, in the order slope,
    // offset, power. The write below sends them in the same order.
    value = {BitsFloat(out[0]), BitsFloat(out[1]), BitsFloat(out[2])};
    return true;
}

bool PCIVideoConfig::WriteQuadletSync(unsigned long address, const ThreeFloats& value)
{
    if (!IsWritable(address))
        return false;
    const uint64_t in[5] = {address, FloatBits(value.slope), FloatBits(value.offset), FloatBits(value.power),
                            0};
    return CallScalar(kSelWriteConfigQuadlets, in, 5, nullptr, 0);
}

// ---- the register block

void PCIVideoConfig::ReadVideoData()
{
    // This also runs after a factory reset, so the cache is cleared first; a quadlet that is not
    // read below then stands at 0 instead of an old value.
    for (unsigned long n = 0; n < kDataQuadletCount; ++n)
        SetCachedDataQuadlet(n, 0);
    fMode.ReadNow();

    unsigned long initMark = 0;
    const bool read = ReadQuadletSync(kAddrInitMark, initMark);
    // Only the low 16 bits hold the mark. The upper half is left out of the comparison and is kept
    // when the mark is written below.
    if (read && (initMark & 0xFFFF) == kInitMark)
    {
        SetCachedDataQuadlet(0, initMark);
        unsigned long v = 0;
        // A data quadlet's cache index is its distance from the base divided by 4. A failed read
        // skips the store, so the 0 from above remains.
        if (ReadQuadletSync(kAddrTCOffsetRate, v))
            SetCachedDataQuadlet((kAddrTCOffsetRate - kDataQuadletBase) / 4, v);
        if (ReadQuadletSync(kAddrTCOffsetTime, v))
            SetCachedDataQuadlet((kAddrTCOffsetTime - kDataQuadletBase) / 4, v);
        fCoreMediaIO.ReadNow();
        fFlags.ReadNow();
        fTrimPairs.ReadNow();
    }
    else
    {
        // A card never set up: the defaults, and the mark that it now is.
        fFlags.Set(2, kSendNow, true);
        fCoreMediaIO.Set(0x100, kSendNow, true);
        TCOffset offset{};
        TimeCodeTimeToTCOffset(TimeCodeTime{1, 0, 0, 0}, 3, offset);
        SetTCOffset(offset);
        fTrimPairs.Set(0, kSendIfChanged, true);
        SetNthDataQuadlet(0, (initMark & ~0xFFFFul) | kInitMark);
    }
    // The bindings that are data quadlets keep the quadlet cache in step.
    SetCachedDataQuadlet((kAddrFlags - kDataQuadletBase) / 4, fFlags.Get());
    SetCachedDataQuadlet((kAddrCoreMediaIO - kDataQuadletBase) / 4, fCoreMediaIO.Get());
    SetCachedDataQuadlet((kAddrTrimPairs - kDataQuadletBase) / 4, fTrimPairs.Get());

    for (CSRBinding<unsigned long>* b : {&fSettings, &fNTSCSetup, &fAnalogFormat, &fHDMI, &fNTSCSetupMirror,
                                         &fAnalogFormatMirror, &fHDMIMirror})
        b->ReadNow();
    // Each mirror is brought to the value of the register it follows. Both were read just above,
    // so the values compared here are the card's own.
    fNTSCSetupMirror.Set(fNTSCSetup.Get(), kSendIfChanged, true);
    fAnalogFormatMirror.Set(fAnalogFormat.Get(), kSendIfChanged, true);
    fHDMIMirror.Set(fHDMI.Get(), kSendIfChanged, true);

    fPicture.ReadNow();
    fRefresh104.ReadNow();
    fInputTrims.ReadNow();
    fInputTrims2.ReadNow();
    for (CSRBinding<unsigned long>* b :
         {&fAudioBanks, &fVideoDMAMode, &fFirmwareVersion, &fBootloaderVersion, &fDetectedFormat,
          &fDetectedRefFormat, &fHDMIAudio, &fSDIAudio, &fColorEnables})
        b->ReadNow();
    for (auto& c : fColors)
        c.ReadNow();
    fSaturation.ReadNow();

    unsigned long rate = 0;
    // The rate code is the two bits from bit 8 up: a register value of 0x200 gives code 2. A
    // failed read keeps the code held so far.
    if (ReadQuadletSync(kAddrSampleRate, rate))
        fSampleRateCode.store(static_cast<uint32_t>((rate >> 8) & 3));
}

// ---- messages

void PCIVideoConfig::HandleUserClientCallBack(const void* message, unsigned long size)
{
    // Requiring the exact size is what makes the fixed field offsets below valid; anything else is
    // dropped.
    if (!message || size != kMessageSize)
        return;
    const auto* m = static_cast<const uint8_t*>(message);
    const uint32_t type = Field<uint32_t>(m, kMessageTypeOffset);
    const uint64_t a = Field<uint64_t>(m, kMessageAOffset);
    const uint64_t b = Field<uint64_t>(m, kMessageBOffset);
    switch (type)
    {
    case kMsgFrameBoundary:
        // Here a is the sync time and b the frame duration, both in nanoseconds.
        FrameBoundary(a, b);
        break;
    case kMsgGenlock:
        Genlock(a != 0, b != 0);
        break;
    case kMsgQuadletChanged:
        HandleWriteConfigQuadletCallBack(static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                         Field<uint32_t>(m, kMessageCOffset),
                                         Field<uint32_t>(m, kMessageDOffset));
        break;
    case kMsgAudioStarted:
        NotifyAudioStarted();
        break;
    case kMsgRestart:
    {
        Hold hold(fMutex, "PCIVideoConfig restart");
        // Nothing is restarted from inside the message. Video is stopped and the restart marked
        // pending; MaybeDispatchChangeNotifications starts it again later. The client's request
        // stays set, which is what allows that. If video was not running, the message has no
        // effect.
        if (!fVideoStarted)
            break;
        try
        {
            Stop();
        }
        catch (long)
        {
            break;
        }
        ChangeStatus(kStatusRestartPending, 0);
        MarkStatusPending(false);
        break;
    }
    case kMsgTimecode:
        SetCaptureTimecode(static_cast<unsigned long>(a & kWordMask), b);
        break;
    case kMsgOffline:
    {
        Hold hold(fMutex, "PCIVideoConfig offline");
        // Only the flag is cleared; no stop call is sent to a card that has gone offline.
        fVideoStarted = false;
        ChangeStatus(kStatusRestartPending | kStatusOffline, kStatusGenlock | kStatusRestartPending);
        MarkStatusPending(false);
        break;
    }
    case kMsgSampleRate:
        // A code the card does not have is not taken.
        if (a <= 3)
        {
            // The code is atomic and needs no mutex; ReadVideoData fills the same member at
            // construction.
            fSampleRateCode.store(static_cast<uint32_t>(a));
            ScheduleConfigChangedNotification();
        }
        break;
    case kMsgVideoActive:
        MarkStatusPending(false);
        break;
    default: // 0 and unknown types
        break;
    }
}

void PCIVideoConfig::Genlock(bool locked, bool muted)
{
    Hold hold(fMutex, "PCIVideoConfig genlock");
    const bool was = (GetLastStatus() & kStatusGenlock) != 0;
    // Listeners are told only of a real change of lock, but the code after this runs for every
    // message, because the muted flag may have changed while the lock stayed the same.
    if (locked != was)
    {
        ChangeStatus(locked ? kStatusGenlock : 0, locked ? 0 : kStatusGenlock);
        MarkStatusPending(false);
    }
    // If the client has not asked for video, genlock is only reported and does not start or stop
    // anything.
    if (!fDMARequested)
        return;
    try
    {
        // Losing the lock stops video but leaves the request standing. A lock reported as muted
        // does not start it yet; a later message with lock and no mute does. The start waits 0 ms
        // because the lock is already there.
        if (fVideoStarted && !locked)
            Stop();
        else if (!fVideoStarted && locked && !muted)
            Start(0);
    }
    catch (long)
    {
    }
}

void PCIVideoConfig::HandleWriteConfigQuadletCallBack(uint32_t address, uint32_t value, uint32_t second,
                                                      uint32_t third)
{
    Zorbine::GlobalMutexLocker hold("PCIVideoConfig::HandleWriteConfigQuadletCallBack");
    const auto status = [this](uint32_t bit)
    {
        ChangeStatus(bit, 0);
        MarkStatusPending(false);
    };
    // Every data quadlet keeps its cache in step, the time-code offset included.
    if (address >= kDataQuadletBase && address < kDataQuadletBase + 4 * kDataQuadletCount && address % 4 == 0)
        SetCachedDataQuadlet((address - kDataQuadletBase) / 4, value);
    switch (address)
    {
    case kAddrMode:
    {
        // The old value must be taken before Assume replaces it. The exclusive or then leaves just
        // the bits that differ, so a write repeating the same mode and input raises neither status
        // and only the configuration notice follows.
        const unsigned long before = fMode.Get();
        fMode.Assume(value);
        if ((before ^ value) & PCIConfigModeImpl::kOperationModeMask)
            MarkStatusPending(true);
        if ((before ^ value) & PCIConfigModeImpl::kInputMask)
            status(kStatusInputChanged);
        ScheduleConfigChangedNotification();
        break;
    }
    case kAddrDetectedFormat:
        fDetectedFormat.Assume(value);
        status(kStatusDetectedFormatChanged);
        break;
    case kAddrDetectedRefFormat:
        fDetectedRefFormat.Assume(value);
        status(kStatusRefFormatChanged);
        break;
    case kAddrFlags:
        fFlags.Assume(value);
        status(kStatusFlagsChanged);
        break;
    case kAddrVideoDMAMode:
        fVideoDMAMode.Assume(value);
        break;
    case kAddrHDMIAudio:
        fHDMIAudio.Assume(value);
        // The new value is cached in any case, but listeners hear of it only while this input is
        // the selected one. The SDI case below works the same way with source 5.
        if (GetInputSource() == 4)
            status(kStatusAudioFormatChanged);
        break;
    case kAddrSDIAudio:
        fSDIAudio.Assume(value);
        if (GetInputSource() == 5)
            status(kStatusAudioFormatChanged);
        break;
    case kAddrIsoc:
        status(kStatusOwnershipChanged);
        break;
    case kAddrCommand:
        // A factory reset changes registers without a message for each, so the whole block is read
        // again. Other commands leave the cache alone.
        if (value & kCommandFactoryReset)
        {
            ReadVideoData();
            MarkStatusPending(false);
            ScheduleConfigChangedNotification();
        }
        break;
    case kAddrFirmwareVersion:
        fFirmwareVersion.Assume(value);
        break;
    case kAddrBootloaderVersion:
        fBootloaderVersion.Assume(value);
        break;
    default:
    {
        // The other cached registers: cached as written, and listeners hear of it.
        bool cached = true;
        // A color needs all three words of the message, the 64-bit registers below need two, and
        // the plain ones in the table use only the first.
        if (address == kAddrCaptureColor0 || address == kAddrCaptureColor1 || address == kAddrCaptureColor2 ||
            address == kAddrPlaybackColor0 || address == kAddrPlaybackColor1 ||
            address == kAddrPlaybackColor2)
            ColorBinding(address).Assume({BitsFloat(value), BitsFloat(second), BitsFloat(third)});
        else if (address == kAddrSaturation)
            fSaturation.Assume(Join(value, second));
        else if (address == kAddrInputTrims)
            fInputTrims.Assume(Join(value, second));
        else if (address == kAddrInputTrims2)
            fInputTrims2.Assume(Join(value, second)); // both halves: channels 4-7 are in the high word
        else
        {
            CSRBinding<unsigned long>* const bindings[] = {
                &fSettings,    &fRefresh104, &fColorEnables,       &fNTSCSetup,       &fAnalogFormat,
                &fHDMI,        &fPicture,    &fAnalogFormatMirror, &fNTSCSetupMirror, &fHDMIMirror,
                &fCoreMediaIO, &fTrimPairs,  &fAudioBanks};
            // An address that no binding claims stays false and causes no configuration notice. A
            // data quadlet without a binding has by then had its cache updated above.
            cached = false;
            for (CSRBinding<unsigned long>* b : bindings)
                if (b->GetAddress() == address)
                {
                    b->Assume(value);
                    cached = true;
                    break;
                }
        }
        if (cached)
            ScheduleConfigChangedNotification();
        break;
    }
    }
}

VideoConfig::CSRBinding<VideoConfig::ThreeFloats>& PCIVideoConfig::ColorBinding(uint32_t address)
{
    // Relies on the six color addresses lying four bytes apart in the order of fColors: 12 bytes
    // past the first is entry 3, playback color 0. There is no range check, so the caller must
    // pass one of the six.
    return fColors[(address - kAddrCaptureColor0) / 4];
}

void PCIVideoConfig::MaybeDispatchChangeNotifications()
{
    // Goes out before the restart below, so listeners see the pending bit before it is cleared.
    DispatchStatusNotification();
    if ((GetLastStatus() & kStatusRestartPending) && IsHWAvailable())
    {
        // Cleared before the attempt, so that a start that fails is not tried again on each call.
        ChangeStatus(0, kStatusRestartPending);
        try
        {
            Hold hold(fMutex, "PCIVideoConfig restart on the timer");
            // The client may have stopped video, or genlock may have gone, since the restart was
            // marked. In either case nothing is started here; if the request still stands, Genlock
            // starts video when the lock returns.
            if (fDMARequested && (GetLastStatus() & kStatusGenlock))
                Start(kRestartGenlockWaitMs);
        }
        catch (...)
        {
        }
    }
    DispatchConfigNotification();
}

// ---- video DMA and the frame clock

void PCIVideoConfig::MapBuffer(void* address, unsigned long length, bool capture)
{
    // The last scalar gives the direction: 1 for capture into the buffer, 0 for playback from it.
    // A refusal by the driver is thrown as a long.
    const uint64_t in[3] = {reinterpret_cast<uintptr_t>(address), length, capture ? 1u : 0u};
    kern_return_t result = kIOReturnSuccess;
    if (!CallScalar(kSelMapBuffer, in, 3, nullptr, 0, &result))
        throw static_cast<long>(result);
}

kern_return_t PCIVideoConfig::UnmapBuffer()
{
    // The error is returned rather than thrown, unlike in MapBuffer, so a caller that is clearing
    // up can carry on.
    kern_return_t result = kIOReturnSuccess;
    CallScalar(kSelUnmapBuffer, nullptr, 0, nullptr, 0, &result);
    return result;
}

kern_return_t PCIVideoConfig::SetVideoActive(bool active)
{
    const uint64_t in = active ? 1 : 0;
    kern_return_t result = kIOReturnSuccess;
    // Only a failure to switch on is thrown. A failure to switch off comes back as the result, so
    // StopVideo still finishes its work.
    if (!CallScalar(kSelSetVideoActive, &in, 1, nullptr, 0, &result) && active)
        throw static_cast<long>(result);
    return result;
}

kern_return_t PCIVideoConfig::SetVideoClientAudioTask(bool owning)
{
    const uint64_t in = owning ? 1 : 0;
    kern_return_t result = kIOReturnSuccess;
    CallScalar(kSelMarkAsOwningTask, &in, 1, nullptr, 0, &result);
    return result;
}

void PCIVideoConfig::StartVideo(int32_t frames, unsigned long genlockWaitMs)
{
    Hold hold(fMutex, "PCIVideoConfig::StartVideo");
    SetVideoActive(true);
    fFramesInRing = frames;
    // A new run counts from frame 0, whereas the restarts in Genlock and on the timer call Start
    // directly and keep counting.
    fFrameCounter = 0;
    Start(genlockWaitMs);
    // Set only once Start has returned without throwing. That includes a return without genlock:
    // the request then stands, and a later Genlock message starts video.
    fDMARequested = true;
}

void PCIVideoConfig::StopVideo()
{
    Hold hold(fMutex, "PCIVideoConfig::StopVideo");
    Stop();
    SetVideoActive(false);
    // Withdraws the request while the mutex is still held, so that no genlock message or pending
    // restart can start video again.
    fDMARequested = false;
}

// Callers hold fMutex, since the frame clock and the flags change here. Returning does not mean
// that video runs: fVideoStarted tells that.
void PCIVideoConfig::Start(unsigned long genlockWaitMs)
{
    // A restart begins a new turn of the ring. A ring of no frames has no turn to round to.
    if (fFramesInRing > 0)
    {
        const uint64_t ring = static_cast<uint64_t>(fFramesInRing);
        // Rounds up to a multiple of the ring, so that the frame number modulo the ring is 0
        // again. With 8 frames, counter 13 becomes 16 and 16 stays 16. The sum is made in 64 bits
        // so that it cannot overflow near the top of the counter.
        fFrameCounter =
            static_cast<uint32_t>((static_cast<uint64_t>(fFrameCounter) + ring - 1) / ring * ring);
    }
    const uint64_t in[2] = {static_cast<uint64_t>(static_cast<int64_t>(fFramesInRing)), genlockWaitMs};
    uint8_t info[kStartTimeInfoSize] = {};
    size_t infoSize = sizeof info;
    kern_return_t result = kIOReturnNotOpen;
    if (GetConnection())
        result = IOConnectCallMethod(GetConnection(), kSelStartVideo, in, 2, nullptr, 0, nullptr, nullptr,
                                     info, &infoSize);
    if (result != kIOReturnSuccess)
        throw static_cast<long>(result);
    // A short answer would leave zeros from the initialized array in the fields read below, so it
    // is treated as an error.
    if (infoSize < kStartTimeInfoSize)
        throw static_cast<long>(kIOReturnUnderrun);
    if (info[kStartNotLockedOffset] != 0)
        return; // genlock not reached within the wait: video stays stopped
    const uint64_t syncTime = Field<uint64_t>(info, kStartSyncTimeOffset);
    const uint64_t frameNs = Field<uint64_t>(info, kStartFrameNsOffset);
    const uint64_t dmaTime = Field<uint64_t>(info, kStartDMATimeOffset);
    fVideoStarted = true;
    fFrameDuration = static_cast<uint32_t>(frameNs);
    // The frame boundary at or before the DMA start, counted in whole frames from the last sync
    // (64-bit, rounded towards the past). Without a frame duration the sync is the boundary.
    int64_t boundary = static_cast<int64_t>(syncTime);
    if (fFrameDuration != 0)
    {
        const int64_t duration = fFrameDuration;
        const int64_t since = static_cast<int64_t>(dmaTime - syncTime);
        int64_t whole = since / duration;
        // Division rounds towards zero, so a negative remainder needs one step more. With a sync
        // at 1000 and duration 300, a DMA start at 1700 gives the boundary 1600; a start at 900
        // gives -100 / 300 = 0, corrected to -1, and the boundary 700.
        if (since % duration < 0)
            --whole;
        boundary += whole * duration;
    }
    fLastBoundary = static_cast<uint64_t>(boundary);
}

void PCIVideoConfig::Stop()
{
    CallScalar(kSelStopVideoDMA, nullptr, 0, nullptr, 0);
    // Cleared whatever the driver answered. The client's request and the frame counter are left
    // alone, so a restart can carry on from them.
    fVideoStarted = false;
}

void PCIVideoConfig::FrameBoundary(uint64_t syncTime, uint64_t frameNs)
{
    Hold hold(fMutex, "PCIVideoConfig frame boundary");
    // A report without a usable frame duration cannot count frames.
    if (!fVideoStarted || syncTime <= fLastBoundary || frameNs == 0 || frameNs > kWordMask)
        return;
    // Counts by elapsed time rather than one per message, so lost reports are made up for. Adding
    // half a frame rounds to the nearest: at 33,366,667 ns a frame, a gap of 66,700,000 counts 2,
    // and a slightly early 33,300,000 still counts 1.
    const uint64_t frames = (syncTime - fLastBoundary + frameNs / 2) / frameNs;
    fFrameCounter += static_cast<uint32_t>(frames);
    fLastBoundary = syncTime;
    fFrameDuration = static_cast<uint32_t>(frameNs);
}

void PCIVideoConfig::GetFrameTimeInfo(uint32_t& frameCounter, unsigned long long& boundaryTime,
                                      uint32_t& frameDuration)
{
    // The three values are copied under one hold, so the counter and the boundary belong to the
    // same frame.
    Hold hold(fMutex, "PCIVideoConfig::GetFrameTimeInfo");
    frameCounter = fFrameCounter;
    boundaryTime = fLastBoundary;
    frameDuration = fFrameDuration;
}

// Frames apart from the counter, as a signed distance of the 32-bit frame numbers, times the
// duration in 64 bits: a few seconds of frames do not fit 32 bits of nanoseconds.
unsigned long long PCIVideoConfig::GetTimeOfNthFrame(int32_t n)
{
    Hold hold(fMutex, "PCIVideoConfig::GetTimeOfNthFrame");
    // With counter 100, frame 98 is -2 frames away and lies two durations before the boundary.
    // Across the wrap, counter 0xFFFFFFFF and n = 1 give a distance of 2.
    const int64_t frames = static_cast<int32_t>(static_cast<uint32_t>(n) - fFrameCounter);
    return fLastBoundary + static_cast<uint64_t>(frames * static_cast<int64_t>(fFrameDuration));
}

bool PCIVideoConfig::IsVideoStarted()
{
    Hold hold(fMutex, "PCIVideoConfig::IsVideoStarted");
    return fVideoStarted;
}

bool PCIVideoConfig::IsVideoActiveAnywhere()
{
    unsigned long active = 0;
    // A register that cannot be read counts as no video active.
    return ReadQuadletSync(kAddrVideoActive, active) && active != 0;
}

// ---- the claim and the connection's properties

unsigned long PCIVideoConfig::SetCurIsocPriority(unsigned long priority)
{
    constexpr unsigned long kFailed = 2;
    if (!GetConnection())
        return kFailed;
    CFMutableDictionaryRef properties = CFDictionaryCreateMutable(nullptr, 3, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    const int32_t requested = static_cast<int32_t>(priority);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &requested);
    CFDictionarySetValue(properties, CFSTR("RequestedIsocPriority"), number);
    // The dictionary retains its values, so each reference created here is released as soon as it
    // is stored.
    CFRelease(number);
    // A request with priority 0 carries no process or name; any other tells the driver who is
    // asking.
    if (priority != 0)
    {
        const int32_t pid = static_cast<int32_t>(getpid());
        CFNumberRef process = CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid);
        CFDictionarySetValue(properties, CFSTR("OwningProcess"), process);
        CFRelease(process);
        const std::string name = ProgramName();
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                      static_cast<CFIndex>(name.size()));
        // The name goes in as raw bytes, not as a CFString. GetVideoClientName expects the same
        // type when it reads the property back.
        CFDictionarySetValue(properties, CFSTR("VideoClientName"), data);
        CFRelease(data);
    }
    const uint32_t answer = static_cast<uint32_t>(IOConnectSetCFProperties(GetConnection(), properties));
    CFRelease(properties);
    // Answers 0 to 2 are passed through. Kernel error codes are far larger when read as unsigned,
    // so they all become 2, the same as having no connection.
    return answer > kFailed ? kFailed : answer;
}

kern_return_t PCIVideoConfig::DisableTimeCodeQueryDelay()
{
    if (!GetConnection())
        return kIOReturnNoDevice;
    return IOConnectSetCFProperty(GetConnection(), CFSTR("DelayTimeCodeQueries"), kCFBooleanFalse);
}

UString PCIVideoConfig::GetVideoClientName()
{
    UString name;
    // Reads the service's registry entry rather than this connection, so it also finds a name that
    // another program has set. A missing property or one of another type gives an empty name.
    CFTypeRef value =
        IORegistryEntryCreateCFProperty(GetService().Get(), CFSTR("VideoClientName"), nullptr, 0);
    if (!value)
        return name;
    if (CFGetTypeID(value) == CFDataGetTypeID())
    {
        auto data = static_cast<CFDataRef>(value);
        name = UString(reinterpret_cast<const unsigned char*>(CFDataGetBytePtr(data)),
                       static_cast<unsigned long>(CFDataGetLength(data)), UString::kUTF8Encoding);
    }
    CFRelease(value);
    return name;
}

// ---- time code and the driver's version

bool PCIVideoConfig::CanSendTimecodeOnPlayback()
{
    return GetSoftwareID() == kSoftwareIDOQLSDI;
}

void PCIVideoConfig::SendTimeCode(unsigned long long hostTime, int hours, int minutes, int seconds,
                                  int frames, bool dropFrame, bool flag, TimecodeDelta, VideoFrame*)
{
    // Binary-coded decimal, one decimal digit to each four bits: 23 becomes 0x23. The hours go in
    // the lowest byte and the frames in the highest, so 12:34:56:10 gives 0x10563412.
    const auto bcd = [](int x) { return static_cast<uint64_t>(((x / 10) << 4 | x % 10) & 0xFF); };
    uint64_t word = bcd(hours) | bcd(minutes) << 8 | bcd(seconds) << 16 | bcd(frames) << 24;
    // Marks drop-frame in the frames byte, turning 0x10 into 0x50. Frame numbers below 40 leave
    // that bit clear, so the addition cannot carry.
    if (dropFrame)
        word += 0x40ull << 24;
    // The second scalar carries the caller's flag; the driver reads it as the time code's high
    // word. Both ends keep their reading: the word needs only 32 bits, and the flag is 0 or 1.
    const uint64_t in[4] = {word & kWordMask, flag ? 1u : 0u, hostTime & kWordMask, hostTime >> 32};
    // The result is not looked at: a time code that cannot be sent is dropped without telling the
    // caller.
    CallScalar(kSelSendTimecode, in, 4, nullptr, 0);
}

UString PCIVideoConfig::GetDriverVersionString()
{
    return GetDriverVersion(CFSTR("com.orvo.driver.PCIVideo"));
}
