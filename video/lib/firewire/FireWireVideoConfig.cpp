/*
 * Keeps a cached copy of a FireWire video interface's registers and carries changes both ways
 * between program and driver. ReadVideoData fills the cache, or writes defaults to an interface
 * that lacks the initialization mark; setters then change fields through the register bindings.
 * Driver messages enter at HandleUserClientCallBack, which updates the cache and gathers status
 * bits, and MaybeDispatchChangeNotifications later does any requested reread and tells listeners.
 * fCurrentPlayback points at one of four playback configurations, and ActivatePlaybackConfigRef
 * copies that one into the playback register. Isochronous buffers, gate-array registers and time
 * code go through the same driver connection.
 */
#include "firewire/FireWireVideoConfig.h"
#include "firewire/FireWireVideoIsoc.h"

#include "Base/Log.h"
#include "UI/Mutex.h"
#include "firewire/FireWireVideoIsoc.h"
#include "lib/VideoServiceImpls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Registers are 32 bits wide while unsigned long and the driver's scalars can hold 64, so
// addresses and values are cut to this width on their way through.
constexpr uint32_t kWordMask = 0xFFFFFFFF;

// Method selectors of the 'cnfg' connection.
enum Selector : uint32_t
{
    // These numbers are passed to the driver as they stand, so they must not be renumbered to
    // close the gap at 3.
    kSelSendAsyncStream = 0,
    kSelReadQuadlet = 1,
    kSelWriteQuadlet = 2,
    kSelAllocateBuffer = 4,
    kSelDeallocateBuffer = 5,
    kSelSetIsocPriority = 6,
};
// Mapping and unmapping must name the same memory type, or the unmap would not refer to the mapped
// buffer.
constexpr uint32_t kClientBufferType = 1;

// Plug states of 'xpnp'.
enum PlugState : unsigned long
{
    kPlugSuspended = 0,
    kPlugResumed = 1,
    kPlugCloseRequested = 2,
    kPlugTerminated = 3,
    kPlugTopologyChanged = 4,
};

// Initial words of an interface this library has never set up.
constexpr unsigned long kDefaultPAL = 0x590;
constexpr unsigned long kDefaultNTSC = 0x600;
constexpr unsigned long kDefault720p = 0x804600;
constexpr unsigned long kDefault1080i = 0x806380;
// This value has neither kPlaybackOnlyBit nor kCoreMediaIOInitBit, so on a first setup
// SetPlaybackOnly(true) does its full work and the field initialization in ReadVideoData runs as
// well.
constexpr unsigned long kDefaultCoreMediaIO = 0x104;
constexpr unsigned long kDefaultBandwidth = 250;
constexpr unsigned long kTCOffsetRate = 3;

// Fields of the registers this file touches itself.
constexpr unsigned long kVideoDisabledBit = 0x20000000;
constexpr unsigned long kInputMask = 0x7;
// This bit belongs to the CoreMediaIO word, not to the mode register whose masks stand above it.
constexpr unsigned long kPlaybackOnlyBit = 0x2;
constexpr unsigned long kCoreMediaIOInitBit = 0x800;
constexpr unsigned long kCoreMediaIOCodecBit = 0x4000;
constexpr unsigned long kCoreMediaIOFormatMask = 0xF0000;
constexpr unsigned long kCoreMediaIORateMask = 0x700000;
constexpr unsigned long kCoreMediaIORateInitial = 0x300000;
constexpr unsigned long kSerialTimecodeBit = 0x1;
// Serves both as the field's mask and as the value with both bits set, the clock source that
// playback-only operation replaces with 0.
constexpr unsigned long kClockSourceMask = 0x30000;
constexpr unsigned long kChannelMask = 0x3F;
constexpr unsigned long kSpeedMask = 0x300;
constexpr unsigned long kMaxChannel = 63;
constexpr unsigned long kTaskOpen = 0x10;
constexpr unsigned long kTaskStreamSendStart = 0x4;
constexpr unsigned long kTaskStreamSendEnd = 0x8;

// Copying the bytes avoids a misaligned read, as an offset in a message need not suit T. The
// caller must have checked that the message is long enough.
template <class T> T Field(const uint8_t* message, size_t offset)
{
    T v;
    std::memcpy(&v, message + offset, sizeof v);
    return v;
}

std::mutex gDebugFolderLock;
std::string gDebugFolder;
// Tells a folder that was set to empty from one that was never looked up; without it an empty
// setting would fall back to the environment.
bool gDebugFolderRead = false;

bool IsFolder(const std::string& path)
{
    struct stat st
    {
    };
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

VideoConfigPtr MakeFireWireVideoConfig(const VideoService& service)
{
    return VideoConfigPtr(new FireWireVideoConfig(service));
}

// Installs the makers when this library is part of the program: the configuration, and the
// engine, modes and formats that stream through it.
const bool kMakerInstalled = []
{
    SetFireWireVideoConfigMaker(MakeFireWireVideoConfig);
    InstallFireWireVideoStreamingMakers();
    return true;
}();
} // namespace

// ---- life

FireWireVideoConfig::FireWireVideoConfig(const VideoService& service)
    : VideoConfig(service), fVSyncHigh(*this, kVSyncHighRegister), fVSyncLow(*this, kVSyncLowRegister),
      fMode(*this, kModeRegister), fCapture(*this, kCaptureConfigRegister), fPAL(*this, kPALConfigRegister),
      fNTSC(*this, kNTSCConfigRegister), f720p(*this, k720pConfigRegister),
      f1080i(*this, k1080iConfigRegister), fCurrentPlayback(&fNTSC), fPlayback(*this, kPlaybackRegister),
      fIsoc(*this, kIsocRegister), fTask(*this, kTaskRegister), fDisplay(*this, kDisplayRegister),
      fHDColor(*this, kHDColorRegister), fBandwidth(*this, kBandwidthRegister),
      fAvidAudio(*this, kAvidAudioRegister), fBootloader(*this, kBootloaderRegister)
{
    (void)kMakerInstalled;
    fVSyncHigh.SetForce(true);
    fVSyncLow.SetForce(true);
    fTask.SetForce(true);
    fBandwidth.SetForce(true);
    fAvidAudio.SetForce(true);
    Init();
    // A constructor that throws gets no call of its own destructor, so what Init set up has to be
    // torn down here before the exception goes on.
    try
    {
        ReadVideoData();
        SetTaskBits(kTaskOpen);
    }
    catch (...)
    {
        TearDown();
        throw;
    }
}

FireWireVideoConfig::~FireWireVideoConfig()
{
    // Freeing the buffer needs the driver connection, so it comes before the teardown.
    DeallocateClientBuffer();
    TearDown();
}

bool FireWireVideoConfig::SetDebugFolder(const std::string& folder)
{
    // An empty path is accepted and switches the folder off; any other must exist as a folder. On
    // refusal the earlier setting stays.
    if (!folder.empty() && !IsFolder(folder))
        return false;
    std::lock_guard<std::mutex> g(gDebugFolderLock);
    gDebugFolder = folder;
    gDebugFolderRead = true;
    return true;
}

// Until a program sets it, the folder comes from ORVO_VIDEO_DEBUG_FOLDER.
std::string FireWireVideoConfig::GetDebugFolder()
{
    std::lock_guard<std::mutex> g(gDebugFolderLock);
    if (!gDebugFolderRead)
    {
        // The environment is consulted once at most. Its value is not checked here, which is why
        // DumpGateArrayInfo tests the folder again.
        gDebugFolderRead = true;
        if (const char* env = std::getenv("ORVO_VIDEO_DEBUG_FOLDER"))
            gDebugFolder = env;
    }
    return gDebugFolder;
}

// ---- quadlet I/O

bool FireWireVideoConfig::CallScalar(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out,
                                     uint32_t outCount, kern_return_t* result)
{
    // Starting from kIOReturnNotOpen makes a missing connection report as that error without a
    // call.
    kern_return_t r = kIOReturnNotOpen;
    if (GetConnection())
    {
        uint32_t count = outCount;
        r = IOConnectCallScalarMethod(GetConnection(), selector, in, inCount, out, out ? &count : nullptr);
        // A successful call that returns another number of outputs than asked for counts as a
        // failure, so callers never use a value that was not delivered.
        if (r == kIOReturnSuccess && count != outCount)
            r = kIOReturnBadArgument;
    }
    if (result)
        *result = r;
    return r == kIOReturnSuccess;
}

// A failed read leaves the value as it was: bindings read into their cached value.
bool FireWireVideoConfig::ReadQuadletSync(unsigned long address, unsigned long& value)
{
    const uint64_t in = address & kWordMask;
    uint64_t out = 0;
    if (!CallScalar(kSelReadQuadlet, &in, 1, &out, 1))
        return false;
    value = static_cast<unsigned long>(out & kWordMask);
    return true;
}

bool FireWireVideoConfig::WriteQuadletSync(unsigned long address, unsigned long value)
{
    const uint64_t in[2] = {address & kWordMask, value & kWordMask};
    return CallScalar(kSelWriteQuadlet, in, 2, nullptr, 0);
}

void FireWireVideoConfig::SetField(CSRBinding<unsigned long>& b, unsigned long mask, unsigned long value,
                                   SendOption option, bool notify)
{
    // The other bits come from the cached word, and bits of value outside the mask are dropped:
    // cached 0x30005 with mask 0x7 and value 0xA becomes 0x30002.
    b.Set((b.Get() & ~mask) | (value & mask), option, notify);
}

// ---- the register block

void FireWireVideoConfig::ReadVideoData()
{
    // Clearing the cached quadlets first means that one whose read fails below holds 0 rather than
    // a value from an earlier pass.
    for (unsigned long n = 0; n < kDataQuadletCount; ++n)
        SetCachedDataQuadlet(n, 0);
    // These three are read before the branch because both paths below go on to use the playback
    // and mode words.
    fPlayback.ReadNow();
    fMode.ReadNow();
    fCapture.ReadNow();

    // The mark occupies the low 16 bits, and the upper half is preserved when it is written. A
    // failed read leaves mark at 0 and takes the setup path too.
    unsigned long mark = 0;
    const bool read = ReadQuadletSync(kDataQuadlet0Register, mark);
    if (!read || (mark & 0xFFFF) != kInitMark)
    {
        // An interface never set up by this library: the defaults, and the mark that it now is.
        SetNthDataQuadlet(0, (mark & 0xFFFF0000) | kInitMark);
        fPAL.Set(kDefaultPAL, kSendNow, true);
        fNTSC.Set(kDefaultNTSC, kSendNow, true);
        f720p.Set(kDefault720p, kSendNow, true);
        f1080i.Set(kDefault1080i, kSendNow, true);
        fCoreMediaIO.Set(kDefaultCoreMediaIO, kSendNow, true);
        fFlags.Set(0, kSendNow, true);
        fBandwidth.Set(kDefaultBandwidth, kSendNow, true);
        fAvidAudio.Set(0, kSendNow, true);
        TCOffset offset{};
        TimeCodeTimeToTCOffset(TimeCodeTime{1, 0, 0, 0}, kTCOffsetRate, offset);
        SetTCOffset(offset);
        // SetPlaybackOnly ends by activating the current configuration, so the pointer has to
        // match the playback register before that.
        UpdateCurrentPlaybackConfig();
        SetPlaybackOnly(true);
    }
    else
    {
        SetCachedDataQuadlet(0, mark);
        for (unsigned long n : {7ul, 8ul})
        {
            unsigned long v = 0;
            if (ReadQuadletSync(kDataQuadletBase + 4 * n, v))
                SetCachedDataQuadlet(n, v);
        }
        for (CSRBinding<unsigned long>* b : std::initializer_list<CSRBinding<unsigned long>*>{
                 &fPAL, &fNTSC, &f720p, &f1080i, &fCoreMediaIO, &fFlags, &fBandwidth, &fAvidAudio})
            b->ReadNow();
        // An unsuitable bandwidth is replaced in the cache only; the interface's register is not
        // written here.
        if (!CanDoFullRasterBandwidth(GetFullRasterBandwidth()))
            SetFullRasterBandwidth(kDefaultBandwidth, kCacheOnly);
    }

    if (!(fCoreMediaIO.Get() & kCoreMediaIOInitBit))
    {
        // The first three fields change only the cache, so the last call sends the whole word in a
        // single write, with the init bit arriving together with the values it vouches for.
        SetField(fCoreMediaIO, kCoreMediaIOCodecBit, 0, kCacheOnly, false);
        SetField(fCoreMediaIO, kCoreMediaIOFormatMask, 0, kCacheOnly, false);
        SetField(fCoreMediaIO, kCoreMediaIORateMask, kCoreMediaIORateInitial, kCacheOnly, false);
        SetField(fCoreMediaIO, kCoreMediaIOInitBit, kCoreMediaIOInitBit, kSendNow, false);
    }

    fSettings.ReadNow();
    fDisplay.ReadNow();
    // The serial bit follows the time code source, so it is worked out after the settings have
    // been read.
    UpdateSerialDriverMode();
    for (CSRBinding<unsigned long>* b : std::initializer_list<CSRBinding<unsigned long>*>{
             &fNTSCSetup, &fAnalogFormat, &fHDColor, &fHDMI, &fPicture, &fBootloader})
        b->ReadNow();

    // When video turns out to be newly enabled, the operation bits are set to 0 and then back, so
    // the interface sees them change. An operation that was already 0 needs no second write.
    if (!fVideoEnabled.load() && IsVideoEnabled())
    {
        const unsigned long operation = fMode.Get() & kOperationMask;
        SetOperationBits(0, kSendNow, false);
        SetOperationBits(operation, kSendIfChanged, false);
    }
    // Stored only after the test above, which needs the previous state to notice the change.
    fVideoEnabled.store(IsVideoEnabled());
    UpdateCurrentPlaybackConfig();

    if (IsPlaybackOnly() && fVideoEnabled.load())
    {
        // The new clock source is only cached here; ActivatePlaybackConfigRef below takes the
        // clock bits from that cached word.
        if (GetPlaybackClockSource() == kClockSourceMask)
            SetPlaybackClockSource(0, kCacheOnly);
        SetOperationBits(kOperationPlayback, kSendIfChanged, true);
        MarkStatusPending(true);
        ActivatePlaybackConfigRef();
    }
}

void FireWireVideoConfig::SetOperationBits(unsigned long bits, SendOption option, bool notify)
{
    SetField(fMode, kOperationMask, bits, option, notify);
}

void FireWireVideoConfig::UpdateCurrentPlaybackConfig()
{
    const unsigned long v = fPlayback.Get();
    unsigned long offset;
    // Format 0x7000 is shared by both HD rasters, so bits 0xC0 decide: 0x7080 gives 1080i and
    // 0x7000 gives 720p. Formats not listed are SD, where any bit of 0x30 means PAL.
    switch (v & VideoConfig::FireWireConfigMode::kFormatMask)
    {
    case 0x4000:
        offset = 4;
        break;
    case 0x5000:
    case 0x6000:
        offset = 5;
        break;
    case 0x7000:
        offset = (v & 0xC0) ? 5 : 4;
        break;
    default:
        offset = (v & 0x30) ? 2 : 3;
        break;
    }
    fCurrentPlayback.store(OffsetToPlaybackConfigMode(offset));
}

void FireWireVideoConfig::UpdateSerialDriverMode()
{
    const unsigned long want = GetTimecodeSource() != 0 ? kSerialTimecodeBit : 0;
    // The word is written only when the bit differs, so repeated calls cause no traffic to the
    // interface.
    if (want != (fFlags.Get() & kSerialTimecodeBit))
        SetField(fFlags, kSerialTimecodeBit, want, kSendNow);
}

// ---- messages

void FireWireVideoConfig::HandleUserClientCallBack(const void* message, unsigned long size)
{
    // The length is checked before any field is read, and messages of other types are dropped
    // before the mutex is taken.
    if (!message || size < kMessageSize)
        return;
    const auto* m = static_cast<const uint8_t*>(message);
    if (Field<uint32_t>(m, kMessageTypeOffset) != kMessageQuadletChanged)
        return;
    Zorbine::GlobalMutexLocker hold("FireWireVideoConfig::HandleUserClientCallBack");
    HandleQuadletChanged(Field<uint32_t>(m, kMessageAddressOffset), Field<uint32_t>(m, kMessageValueOffset));
}

VideoConfig::CSRBinding<unsigned long>* FireWireVideoConfig::SettingBinding(uint32_t address)
{
    // Registers listed here need only a cache update and a configuration notice. Null sends
    // HandleQuadletChanged on to its own switch for those with further effects.
    switch (address)
    {
    case kSettingsRegister:
        return &fSettings;
    case kNTSCSetupRegister:
        return &fNTSCSetup;
    case kAnalogFormatRegister:
        return &fAnalogFormat;
    case kHDColorRegister:
        return &fHDColor;
    case kHDMIRegister:
        return &fHDMI;
    case kPictureRegister:
        return &fPicture;
    case kDisplayRegister:
        return &fDisplay;
    case kCoreMediaIORegister:
        return &fCoreMediaIO;
    case kBandwidthRegister:
        return &fBandwidth;
    case kAvidAudioRegister:
        return &fAvidAudio;
    default:
        return nullptr;
    }
}

void FireWireVideoConfig::HandleQuadletChanged(uint32_t address, uint32_t value)
{
    const auto status = [this](uint32_t bit)
    {
        ChangeStatus(bit, 0);
        MarkStatusPending(false);
    };
    if (CSRBinding<unsigned long>* b = SettingBinding(address))
    {
        b->Assume(value);
        if (address == kSettingsRegister)
            UpdateSerialDriverMode();
        ScheduleConfigChangedNotification();
        return;
    }
    switch (address)
    {
    case kStatusRegister:
    {
        if (!IsHWAvailable())
            break;
        // This bit is a request to reread rather than a state: it is noted for
        // MaybeDispatchChangeNotifications and masked out of the incoming value.
        if (value & kStatusReadData)
            MarkReadDataPending();
        uint32_t old = fStatus.load();
        uint32_t next;
        // The new word takes the kept bits from the old one and the sticky bits from either, so a
        // sticky event survives until it is dispatched. If another thread changes fStatus
        // meanwhile, the exchange fails, reloads old, and the word is computed again.
        do
            next = (old & kStatusKept) | (value & ~kStatusReadData) | ((old | value) & kStatusSticky);
        while (!fStatus.compare_exchange_weak(old, next));
        MarkStatusPending(false);
        break;
    }
    case kModeRegister:
        // Both comparisons need the old cached mode, so they come before Assume replaces it.
        if ((fMode.Get() & kOperationMask) != (value & kOperationMask))
            MarkStatusPending(true);
        if (GetInputSource() != (value & kInputMask))
            status(kStatusInputChanged);
        fMode.Assume(value);
        fVideoEnabled.store(IsVideoEnabled());
        ScheduleConfigChangedNotification();
        break;
    case kCaptureConfigRegister:
        fCapture.Assume(value);
        ScheduleConfigChangedNotification();
        break;
    case kPlaybackRegister:
        // The value came from the interface, so it goes into the cache without being sent back.
        fPlayback.Set(value, kCacheOnly, false);
        fPlayback.Assume(value);
        // The new playback word may name another standard, so the current configuration is chosen
        // again from it.
        UpdateCurrentPlaybackConfig();
        ScheduleConfigChangedNotification();
        break;
    case kPALConfigRegister:
    case kNTSCConfigRegister:
    case k720pConfigRegister:
    case k1080iConfigRegister:
    {
        // NTSC is the only address left once the other three are ruled out, hence the final 3.
        VideoConfig::FireWireConfigMode* mode =
            OffsetToPlaybackConfigMode(address == kPALConfigRegister     ? 2
                                       : address == k720pConfigRegister  ? 4
                                       : address == k1080iConfigRegister ? 5
                                                                         : 3);
        mode->Set(value, kCacheOnly, false);
        mode->Assume(value);
        ScheduleConfigChangedNotification();
        break;
    }
    case kPlugAddress:
        HandlePlugState(value);
        MarkStatusPending(false);
        break;
    case kAvidAddress:
        status(kStatusAvidChanged);
        break;
    case kIsocAddress:
        status(kStatusIsocChanged);
        break;
    case kCaptureTimestampRegister:
        // The timestamp arrives in a message of its own and is held until a time code message
        // comes, which is paired with the latest one stored.
        fPendingTimestamp.store(value);
        break;
    case kCaptureTimecodeRegister:
        SetCaptureTimecode(value, fPendingTimestamp.load());
        break;
    default:
        break;
    }
}

void FireWireVideoConfig::HandlePlugState(unsigned long state)
{
    // Coming back takes two steps. After a suspend, a resume is only noted, and the next topology
    // change sets kStatusBack and clears kStatusUnavailable. A topology change without the resume
    // reports the interface unavailable, and one without a preceding suspend is ignored.
    switch (state)
    {
    case kPlugSuspended:
        ChangeStatus(kStatusGone, kStatusBack);
        fResumed.store(false);
        break;
    case kPlugResumed:
        fResumed.store(true);
        break;
    case kPlugCloseRequested:
    case kPlugTerminated:
        ChangeStatus(kStatusUnavailable, 0);
        break;
    case kPlugTopologyChanged:
        if (!(fStatus.load() & kStatusGone))
            break;
        if (fResumed.load())
            ChangeStatus(kStatusBack, kStatusUnavailable);
        else
            ChangeStatus(kStatusUnavailable, 0);
        break;
    default:
        break;
    }
}

void FireWireVideoConfig::MaybeDispatchChangeNotifications()
{
    // The reread happens here, not in the driver callback, and comes first so that the steps below
    // and the listeners see fresh values.
    if (TakeReadDataPending())
    {
        ReadVideoData();
        ScheduleConfigChangedNotification();
    }
    if (fStatus.load() & kStatusBack)
    {
        UpdateCurrentPlaybackConfig();
        if (IsPlaybackOnly())
        {
            if (GetPlaybackClockSource() == kClockSourceMask)
                SetPlaybackClockSource(0, kCacheOnly);
            // The interface may have lost its operation while it was away although the cache still
            // holds it, so the bits are sent unconditionally.
            SetOperationBits(kOperationPlayback, kSendNow, true);
            MarkStatusPending(true);
            ActivatePlaybackConfigRef();
        }
    }
    if (fStatusPending.load() || fForcedStatusPending.load())
    {
        // The status is captured before the listeners run. The gone and back bits are cleared only
        // if this word already had the back bit, so a return that arrives during the dispatch is
        // kept for the next one.
        const uint32_t dispatched = fStatus.load();
        DispatchStatusNotification();
        ChangeStatus(0, kStatusSticky | ((dispatched & kStatusBack) ? (kStatusGone | kStatusBack) : 0));
    }
    DispatchConfigNotification();
}

// ---- operation, playback only, video enabled

void FireWireVideoConfig::SetOperationMode(unsigned long value, SendOption option)
{
    // Playback-only operation fixes the mode, so requests are ignored. Code in this class that
    // must change it anyway calls SetOperationBits.
    if (IsPlaybackOnly())
        return;
    SetOperationBits(value, option, false);
    MarkStatusPending(true);
}

unsigned long FireWireVideoConfig::GetOperationMode() const
{
    return fMode.Get() & kOperationMask;
}

bool FireWireVideoConfig::IsVideoEnabled()
{
    // The register bit means disabled, so a clear bit reads as enabled.
    return (fMode.Get() & kVideoDisabledBit) == 0;
}

bool FireWireVideoConfig::IsPlaybackOnly()
{
    return (fCoreMediaIO.Get() & kPlaybackOnlyBit) != 0;
}

void FireWireVideoConfig::SetPlaybackOnly(bool on)
{
    // Nothing is sent when the state already matches; SetVideoEnabled therefore switches off and
    // on again to have everything resent.
    if (IsPlaybackOnly() == on)
        return;
    if (on)
    {
        SetOperationBits(kOperationPlayback, kSendNow, false);
        SetField(fCoreMediaIO, kPlaybackOnlyBit, kPlaybackOnlyBit, kSendNow);
        if (GetPlaybackClockSource() == kClockSourceMask)
            SetPlaybackClockSource(0, kCacheOnly);
    }
    else
    {
        // The playback-only bit is still set at this point, so SetOperationMode would return
        // without doing anything.
        SetOperationBits(kOperationConversion, kSendNow, false);
        SetField(fCoreMediaIO, kPlaybackOnlyBit, 0, kSendNow);
    }
    ActivatePlaybackConfigRef();
    MarkStatusPending(true);
    ScheduleConfigChangedNotification();
}

void FireWireVideoConfig::SetVideoEnabled(bool on, SendOption option)
{
    // Recorded at once so that a later ReadVideoData does not take this change for a new one and
    // cycle the operation bits again.
    fVideoEnabled.store(on);
    if (!on)
    {
        SetField(fMode, kVideoDisabledBit, kVideoDisabledBit, option);
        return;
    }
    SetField(fMode, kVideoDisabledBit, 0, option);
    if (IsPlaybackOnly())
    {
        // Both SetPlaybackOnly calls activate the current configuration, so it is first brought in
        // line with the playback register.
        UpdateCurrentPlaybackConfig();
        SetPlaybackOnly(false);
        SetPlaybackOnly(true);
    }
}

// ---- playback configurations

void FireWireVideoConfig::SetPlaybackConfigRef(VideoConfig::FireWireConfigMode* mode)
{
    // Null is ignored, which keeps fCurrentPlayback valid for ActivatePlaybackConfigRef, where it
    // is dereferenced without a test. The choice lasts until UpdateCurrentPlaybackConfig next
    // derives one from the register.
    if (mode)
        fCurrentPlayback.store(mode);
}

VideoConfig::FireWireConfigMode* FireWireVideoConfig::OffsetToPlaybackConfigMode(unsigned long offset)
{
    // Offsets 2, 3, 4 and 5 stand for PAL, NTSC, 720p and 1080i. An unknown offset gives NTSC, so
    // the result is never null.
    switch (offset)
    {
    case 2:
        return &fPAL;
    case 4:
        return &f720p;
    case 5:
        return &f1080i;
    default:
        return &fNTSC;
    }
}

unsigned long FireWireVideoConfig::PlaybackConfigModeToOffset(VideoConfig::ConfigMode* mode)
{
    // The reverse mapping compares addresses, so only this object's own members are recognized;
    // anything else, null included, yields 3 for NTSC.
    if (mode == &fPAL)
        return 2;
    if (mode == &f720p)
        return 4;
    if (mode == &f1080i)
        return 5;
    return 3;
}

void FireWireVideoConfig::ActivatePlaybackConfigRef()
{
    const unsigned long quadlet = fCurrentPlayback.load()->Get();
    // The clock source stays with the playback register, whatever the configuration's own bits
    // say: configuration 0x804600 with clock bits 0x20000 gives 0x824600.
    fPlayback.Set((quadlet & ~kClockSourceMask) | (fPlayback.Get() & kClockSourceMask), kSendIfChanged, true);
}

// ---- the isochronous side

unsigned long FireWireVideoConfig::SetCurIsocPriority(unsigned long priority)
{
    if (!GetConnection())
        return 2;
    const uint64_t in[2] = {priority, static_cast<uint64_t>(static_cast<int64_t>(getpid()))};
    kern_return_t result = kIOReturnSuccess;
    CallScalar(kSelSetIsocPriority, in, 2, nullptr, 0, &result);
    // Going through 32 bits keeps a negative error code from being sign-extended:
    // kIOReturnBadArgument comes back as 0xE00002C2 even where unsigned long has 64 bits.
    return static_cast<uint32_t>(result);
}

void FireWireVideoConfig::SetupIsoc(unsigned long channel, unsigned long speed, SendOption option)
{
    // The channel is only cached, so the speed call sends both fields in one write. The speed must
    // already be in position: 0x200 is kept, while 2 would be masked to 0.
    SetField(fIsoc, kChannelMask, channel, kCacheOnly, false);
    SetField(fIsoc, kSpeedMask, speed, option, false);
}

void FireWireVideoConfig::SetVSyncAddress(unsigned long high, unsigned long low)
{
    fVSyncHigh.Set(high, kSendNow, false);
    fVSyncLow.Set(low, kSendNow, false);
}

void FireWireVideoConfig::SetTaskBits(unsigned long bits)
{
    // The word is replaced as a whole, so bits from an earlier task are not carried over.
    fTask.Set(bits, kSendNow, false);
}

bool FireWireVideoConfig::SendBufferAsyncStream(void* data, unsigned long length, unsigned long channel,
                                                unsigned long speed)
{
    // Larger channels are refused here because the 6-bit field would silently cut them: 64 would
    // become 0.
    if (!data || length == 0 || channel > kMaxChannel)
        return false;
    SetTaskBits(kTaskStreamSendStart);
    SetupIsoc(channel, speed, kSendNow);
    const uint64_t in[3] = {reinterpret_cast<uintptr_t>(data), length, channel};
    // Only the buffer's address crosses to the driver, so the data must stay in place during the
    // call. The end bit follows even when the send fails, so a started task is always closed.
    const bool sent = CallScalar(kSelSendAsyncStream, in, 3, nullptr, 0);
    SetTaskBits(kTaskStreamSendEnd);
    return sent;
}

mach_vm_address_t FireWireVideoConfig::AllocateClientIsocBuffer(unsigned long size)
{
    if (!GetConnection())
        return 0;
    // A new buffer replaces the driver's old one: a mapping of the old one must not outlive it.
    if (const mach_vm_address_t old = fClientBuffer.exchange(0))
        IOConnectUnmapMemory64(GetConnection(), kClientBufferType, mach_task_self(), old);
    const uint64_t in = size;
    if (!CallScalar(kSelAllocateBuffer, &in, 1, nullptr, 0))
        return 0;
    // On success the mapping belongs to this object, and the returned address is valid until the
    // next allocation or DeallocateClientBuffer.
    mach_vm_address_t address = 0;
    mach_vm_size_t mapped = 0;
    if (IOConnectMapMemory64(GetConnection(), kClientBufferType, mach_task_self(), &address, &mapped,
                             kIOMapAnywhere) != kIOReturnSuccess ||
        !address)
    {
        // The driver has allocated by now although the mapping failed, so its buffer is released;
        // with fClientBuffer at 0, no unmap is attempted.
        fClientBuffer.store(0);
        DeallocateClientBuffer();
        return 0;
    }
    fClientBuffer.store(address);
    return address;
}

void FireWireVideoConfig::DeallocateClientBuffer()
{
    if (!GetConnection())
        return;
    // The exchange hands the address to one caller only, so it cannot be unmapped twice. The
    // mapping goes before the driver frees the memory behind it.
    if (const mach_vm_address_t address = fClientBuffer.exchange(0))
        IOConnectUnmapMemory64(GetConnection(), kClientBufferType, mach_task_self(), address);
    CallScalar(kSelDeallocateBuffer, nullptr, 0, nullptr, 0);
}

// ---- gate arrays

unsigned long FireWireVideoConfig::GetVirtexInfo()
{
    unsigned long info = 0;
    if (!ReadQuadletSync(kVirtexInfoRegister, info))
        info = 0;
    // Virtex register 41 forms the upper half: 0x12 there and 0x34 in info give 0x00120034. A part
    // that cannot be read contributes 0.
    return ((GateArrayPeek(kVirtexBase, 41) << 16) | info) & kWordMask;
}

unsigned long FireWireVideoConfig::GateArrayPeek(unsigned int base, unsigned int reg)
{
    unsigned long value = 0;
    // Base and register are combined by OR without scaling, so 0x300000 and 42 address 0x30002A;
    // reg must fit in the base's zero bits. A failed read looks the same as a register holding 0.
    return ReadQuadletSync(base | reg, value) ? value : 0;
}

void FireWireVideoConfig::GateArrayPoke(unsigned int base, unsigned int reg, unsigned int value,
                                        bool remember)
{
    WriteQuadletSync(static_cast<unsigned long>(base | reg), static_cast<unsigned long>(value));
    // Only Virtex settings are kept, whether or not the write succeeded. Entries are appended, so
    // a register poked twice is replayed in order and ends with the later value.
    if (remember && base == kVirtexBase)
    {
        std::lock_guard<std::mutex> g(fGateArrayLock);
        fGateArraySettings.emplace_back(reg, value);
    }
}

void FireWireVideoConfig::ClearGateArraySettings()
{
    std::lock_guard<std::mutex> g(fGateArrayLock);
    fGateArraySettings.clear();
}

std::vector<std::pair<unsigned long, unsigned long>> FireWireVideoConfig::GetGateArraySettings() const
{
    std::lock_guard<std::mutex> g(fGateArrayLock);
    return fGateArraySettings;
}

void FireWireVideoConfig::RePokeGateArraySettings()
{
    // The loop runs over a copy, so the lock is not held during the writes, and passing false
    // keeps the replay from adding every setting to the list again.
    for (const auto& [reg, value] : GetGateArraySettings())
        GateArrayPoke(kVirtexBase, static_cast<unsigned int>(reg), static_cast<unsigned int>(value), false);
}

bool FireWireVideoConfig::DumpGateArrayInfo(int n)
{
    const std::string folder = GetDebugFolder();
    if (!IsFolder(folder))
    {
        Log("FireWireVideoConfig: no debug folder for the gate-array dump");
        return false;
    }
    // The longest int takes 11 characters, so the name needs at most 25 bytes with its terminator.
    char name[32];
    std::snprintf(name, sizeof name, "/GateInfo%d.txt", n);
    const std::string path = folder + name;
    FILE* file = std::fopen(path.c_str(), "w+");
    if (!file)
    {
        Log("FireWireVideoConfig: the gate-array dump cannot be created");
        return false;
    }
    bool ok = true;
    const auto dump = [&](const char* heading, unsigned int base, unsigned int first, unsigned int last)
    {
        // Once a write has failed, the short-circuit skips all further output and the register
        // reads that go with it.
        ok = ok && std::fprintf(file, "%s\n", heading) >= 0;
        for (unsigned int r = first; r <= last; ++r)
            ok = ok && std::fprintf(file, "\tReg %08x = %08x\n", r,
                                    static_cast<unsigned int>(GateArrayPeek(base, r))) >= 0;
    };
    dump("Virtex:", kVirtexBase, 0, 7);
    dump("Stratix (0-7f):", kStratixBase, 0x00, 0x7F);
    dump("Stratix (100-17f):", kStratixBase, 0x100, 0x17F);
    // The call stands before ok so that it is made even after an error; in the other order, the
    // fclose below could be skipped and the file left open.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// ---- time code

kern_return_t FireWireVideoConfig::DisableTimeCodeQueryDelay()
{
    // The flag is cleared before the register, after which Set9PinTCState no longer writes and the
    // 0 stays in place. Any failed write is reported as kIOReturnNotOpen, whatever the driver
    // returned.
    fTimeCodeQueryDelay.store(false);
    return WriteQuadletSync(static_cast<unsigned long>(k9PinTCStateRegister), 0ul) ? kIOReturnSuccess
                                                                                   : kIOReturnNotOpen;
}

void FireWireVideoConfig::Set9PinTCState(unsigned long state)
{
    // Once the delay is disabled, calls are silently ignored; a failed write is not reported
    // either.
    if (fTimeCodeQueryDelay.load())
        WriteQuadletSync(static_cast<unsigned long>(k9PinTCStateRegister), state);
}
