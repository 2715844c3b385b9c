/*
 * Implements the common base of an opened video device: it connects to the driver through IOKit,
 * caches register values and spreads news of changes. Driver messages enter at
 * UserClientCallBackProc and go to the derived class's HandleUserClientCallBack. Status and
 * configuration changes travel as pending flags, raised with MarkStatusPending or
 * ScheduleConfigChangedNotification and taken by the Dispatch methods, which walk the listener
 * list. Register setters combine their field with the cached word and let CSRBinding decide
 * whether to write. Init must succeed before the connection is usable, and TearDown undoes it.
 * VideoConfigPtr counts holders and deletes the config after the last one.
 */
#include "lib/VideoConfig.h"

#include "Base/Log.h"
#include "UI/Mutex.h"

#include <algorithm>

namespace
{
// Seconds between timer callbacks, and so roughly the longest a pending flag waits before the
// derived class gets a chance to dispatch it.
constexpr double kTimerSeconds = 0.1;

// Register addresses of the base bindings.
constexpr uint32_t kSettingsRegister = 12;
constexpr uint32_t kNTSCSetupRegister = 512;
constexpr uint32_t kAnalogFormatRegister = 516;
constexpr uint32_t kHDMIRegister = 532;
constexpr uint32_t kPictureRegister = 544;
constexpr uint32_t kFlagsRegister = 772;
constexpr uint32_t kCoreMediaIORegister = 792;

constexpr unsigned long kDropFrameBit = 0x100;
constexpr unsigned long kCoreMediaIOCodecBit = 0x4000;

// Data quadlets of the time-code offset.
constexpr unsigned long kTCOffsetRateQuadlet = 7;
constexpr unsigned long kTCOffsetTimeQuadlet = 8;

// Puts the low 8 bits of value into one byte of word, with byte 0 the lowest, and leaves the rest
// alone. ReplaceByte(0x00112233, 1, 0x1AB) clears bits 8 to 15 and gives 0x0011AB33: the excess
// 0x100 is dropped, so it cannot spill into the neighbouring byte.
unsigned long ReplaceByte(unsigned long word, int byte, unsigned long value)
{
    const unsigned long shift = 8ul * byte;
    return (word & ~(0xFFul << shift)) | ((value & 0xFF) << shift);
}
} // namespace

void TimeCodeTimeToTCOffset(const TimeCodeTime& time, TCOffsetRate rate, TCOffset& offset)
{
    offset.rate = rate;
    offset.hours = time.hours;
    offset.minutes = time.minutes;
    offset.seconds = time.seconds;
    offset.frames = time.frames;
}

// ---- the notification thread

VideoConfig::NotificationThread::NotificationThread() : Zorbine::Thread(nullptr, kThreadPriorityDefault) {}

// The function-local static is built on the first call, even when several threads race for it, and
// serves every config from then on.
VideoConfig::NotificationThread& VideoConfig::NotificationThread::Instance()
{
    static NotificationThread thread;
    return thread;
}

// ---- listeners

VideoConfig::Listener::~Listener()
{
    EndListening();
}

void VideoConfig::Listener::StatusChanged(unsigned long) {}
void VideoConfig::Listener::ConfigChanged() {}
void VideoConfig::Listener::AudioStarted() {}

// A listener follows one config at a time, so joining another leaves the first. The pointer is
// kept without Retain: the listener does not keep the config alive and must leave before the
// config is deleted. Null just ends listening.
void VideoConfig::Listener::BeginListening(VideoConfig* config)
{
    // Joining the same config again must not add a second entry, or the listener would be notified
    // twice and RemoveListener would erase just one of the two.
    if (config == fConfig)
        return;
    EndListening();
    fConfig = config;
    if (fConfig)
        fConfig->AddListener(this);
}

void VideoConfig::Listener::EndListening()
{
    if (!fConfig)
        return;
    fConfig->RemoveListener(this);
    fConfig = nullptr;
}

void VideoConfig::AddListener(Listener* listener)
{
    std::lock_guard<std::recursive_mutex> g(fListenersLock);
    fListeners.push_back(listener);
}

void VideoConfig::RemoveListener(Listener* listener)
{
    std::lock_guard<std::recursive_mutex> g(fListenersLock);
    auto it = std::find(fListeners.begin(), fListeners.end(), listener);
    if (it != fListeners.end())
        fListeners.erase(it);
}

// Calls every listener of the list as it was when the walk began, skipping those that left it
// meanwhile: a listener may leave (or make another leave) from inside its notification.
template <class Call> void VideoConfig::ForEachListener(Call call)
{
    // The walk uses a copy because a callback may change fListeners, which would invalidate
    // iterators into it. A listener that joins during the walk is first called in the next one.
    std::vector<Listener*> walk;
    {
        std::lock_guard<std::recursive_mutex> g(fListenersLock);
        walk = fListeners;
    }
    for (Listener* listener : walk)
    {
        {
            // The lock covers the membership test alone and is released before the call, so
            // listener code runs without fListenersLock held.
            std::lock_guard<std::recursive_mutex> g(fListenersLock);
            if (std::find(fListeners.begin(), fListeners.end(), listener) == fListeners.end())
                continue;
        }
        call(listener);
    }
}

// ---- life

VideoConfig::VideoConfig(VideoService service)
    : fService(service), fSettings(*this, kSettingsRegister), fNTSCSetup(*this, kNTSCSetupRegister),
      fAnalogFormat(*this, kAnalogFormatRegister), fHDMI(*this, kHDMIRegister),
      fPicture(*this, kPictureRegister), fFlags(*this, kFlagsRegister),
      fCoreMediaIO(*this, kCoreMediaIORegister)
{
    // Before C++20 a default-constructed std::atomic holds no defined value, so the array is
    // zeroed by hand.
    for (auto& q : fDataQuadlets)
        q.store(0);
}

VideoConfig::~VideoConfig()
{
    TearDownInternal();
}

// Acquires in order: port, run loop source, connection, then the timer last, when nothing can fail
// any more. Each failure path runs TearDownInternal before throwing, which frees just what was
// acquired so far.
void VideoConfig::Init()
{
    fLock.Reset();
    fHolders.store(1);
    SetInterval(kTimerSeconds);

    fPort = IONotificationPortCreate(kIOMasterPortDefault);
    fPortSource = fPort ? IONotificationPortGetRunLoopSource(fPort) : nullptr;
    if (!fPort || !fPortSource)
    {
        TearDownInternal();
        throw -50;
    }
    // The port owns its source, so this extra reference is what TearDownInternal's CFRelease gives
    // back.
    CFRetain(fPortSource);
    IONotificationPortSetMessageCallback(fPort, UserClientCallBackProc, this);
    CFRunLoopRef loop = NotificationThread::Instance().GetRunLoop();
    if (!loop)
    {
        TearDownInternal();
        throw -50;
    }
    CFRunLoopAddSource(loop, fPortSource, kCFRunLoopCommonModes);

    // A refused open is reported with the driver's own reason.
    kern_return_t result = IOServiceOpen(fService.Get(), mach_task_self(), kConnectionType, &fConnection);
    // A failed open leaves no connection to close, so the field is zeroed to make TearDownInternal
    // skip IOServiceClose.
    if (result != kIOReturnSuccess)
        fConnection = 0;
    else
        result = IOConnectSetNotificationPort(fConnection, 0, IONotificationPortGetMachPort(fPort), 0);
    if (result != kIOReturnSuccess)
    {
        TearDownInternal();
        // The cast matters to callers: a driver refusal arrives as a long, while the -50 above is
        // thrown as an int, and a catch clause for one does not match the other.
        throw static_cast<long>(result);
    }
    Start(false);
}

void VideoConfig::TearDown()
{
    // Waits until every message dispatch that holds a use has ended: freeing earlier would pull
    // the config from under it.
    fLock.WaitToRemove();
    Stop();
    TearDownInternal();
}

// Each field is cleared once released, so a second run does nothing. That happens when TearDown is
// followed by the destructor. The source leaves the run loop before its port is destroyed, in the
// same common modes it was added to.
void VideoConfig::TearDownInternal()
{
    if (fPortSource)
    {
        if (CFRunLoopRef loop = NotificationThread::Instance().GetRunLoop())
            CFRunLoopRemoveSource(loop, fPortSource, kCFRunLoopCommonModes);
        CFRelease(fPortSource);
        fPortSource = nullptr;
    }
    if (fConnection)
    {
        IOServiceClose(fConnection);
        fConnection = 0;
    }
    if (fPort)
    {
        IONotificationPortDestroy(fPort);
        fPort = nullptr;
    }
}

unsigned long VideoConfig::Retain()
{
    return ++fHolders;
}

// Returns the count that remains and deletes nothing itself; VideoConfigPtr::Drop acts on the
// answer.
unsigned long VideoConfig::Release()
{
    return --fHolders;
}

// ---- messages and notifications

void VideoConfig::UserClientCallBackProc(void* info, const void* message, size_t size)
{
    auto* config = static_cast<VideoConfig*>(info);
    // Lock and Unlock bracket the handler so that TearDown can wait for it. The catch-all keeps an
    // exception from passing through the framework's C code and ensures that Unlock is reached.
    if (!config->fLock.Lock())
        return; // being torn down
    try
    {
        config->HandleUserClientCallBack(message, size);
    }
    catch (...)
    {
        Log("VideoConfig: a message handler failed");
    }
    config->fLock.Unlock();
}

void VideoConfig::DoTimerCallback()
{
    try
    {
        MaybeDispatchChangeNotifications();
    }
    catch (...)
    {
    }
}

void VideoConfig::MarkStatusPending(bool forced)
{
    if (forced)
        fForcedStatusPending.store(true);
    fStatusPending.store(true);
}

void VideoConfig::DispatchPendingNotifications()
{
    DispatchStatusNotification();
    DispatchConfigNotification();
}

void VideoConfig::DispatchStatusNotification()
{
    // The flags are taken before the status word is read. A handler that stores a new status and
    // then marks it pending during the walk raises the flag again, so the next dispatch reports
    // it; clearing afterwards would lose that change.
    const bool forced = fForcedStatusPending.exchange(false);
    const bool status = fStatusPending.exchange(false);
    if (status || forced)
    {
        // A forced report adds its bit only to the word passed on, never to fStatus: status 0x1
        // reaches listeners as 0x1000001.
        const unsigned long word = fStatus.load() | (forced ? kStatusForced : 0);
        ForEachListener([word](Listener* l) { l->StatusChanged(word); });
    }
}

void VideoConfig::DispatchConfigNotification()
{
    // The flag starts out true, so the first dispatch tells listeners of the configuration even if
    // nothing has changed. Several changes between two dispatches merge into one call.
    if (fConfigChangedPending.exchange(false))
        ForEachListener([](Listener* l) { l->ConfigChanged(); });
}

void VideoConfig::NotifyAudioStarted()
{
    Zorbine::GlobalMutexLocker hold("VideoConfig::NotifyAudioStarted");
    ForEachListener([](Listener* l) { l->AudioStarted(); });
}

void VideoConfig::ScheduleConfigChangedNotification()
{
    fConfigChangedPending.store(true);
}

// ---- registers

bool VideoConfig::ReadQuadletSync(unsigned long, unsigned long long&)
{
    return false;
}

bool VideoConfig::WriteQuadletSync(unsigned long, unsigned long long)
{
    return false;
}

bool VideoConfig::ReadQuadletSync(unsigned long, ThreeFloats&)
{
    return false;
}

bool VideoConfig::WriteQuadletSync(unsigned long, const ThreeFloats&)
{
    return false;
}

unsigned long VideoConfig::GetNthDataQuadlet(unsigned long n) const
{
    if (n >= kDataQuadletCount)
        throw -50L;
    return fDataQuadlets[n].load();
}

// Updates the cache without writing to the device or scheduling a notification. An index of 64 or
// more is ignored here, whereas GetNthDataQuadlet and SetNthDataQuadlet throw a long -50.
void VideoConfig::SetCachedDataQuadlet(unsigned long n, unsigned long v)
{
    if (n < kDataQuadletCount)
        fDataQuadlets[n].store(static_cast<uint32_t>(v));
}

bool VideoConfig::SetNthDataQuadlet(unsigned long n, unsigned long v)
{
    if (n >= kDataQuadletCount)
        throw -50L;
    if (fDataQuadlets[n].load() == static_cast<uint32_t>(v))
        return false;
    fDataQuadlets[n].store(static_cast<uint32_t>(v));
    // Quadlets lie 4 bytes apart from address 768, so quadlet 7 is written to 768 + 4 * 7 = 796.
    return WriteQuadletSync(kDataQuadletBase + 4 * n, v);
}

unsigned long VideoConfig::GetSoftwareID() const
{
    return fService.GetSoftwareID();
}

UString VideoConfig::GetModelName() const
{
    return fService.GetName();
}

UString VideoConfig::GetModelShortName() const
{
    return fService.GetShortName();
}

// Tests just the offline bit, so a config whose status has not been set yet, still 0, counts as
// available.
bool VideoConfig::IsHWAvailable()
{
    return (fStatus.load() & kStatusOffline) == 0;
}

// Hue, brightness and contrast share the picture register as bytes 0, 1 and 2. Each setter starts
// from the cached word, so values set earlier with kCacheOnly go out with the next send. Hue 0x80
// on 0x00404000 gives 0x00404080.
void VideoConfig::SetHue(unsigned long value, SendOption option)
{
    fPicture.Set(ReplaceByte(fPicture.Get(), 0, value), option, true);
}

void VideoConfig::SetBrightness(unsigned long value, SendOption option)
{
    fPicture.Set(ReplaceByte(fPicture.Get(), 1, value), option, true);
}

void VideoConfig::SetContrast(unsigned long value, SendOption option)
{
    fPicture.Set(ReplaceByte(fPicture.Get(), 2, value), option, true);
}

// The register also carries the codec bit, so only 0x100 is changed and the other bits are written
// back as cached.
void VideoConfig::SetPlaybackDropFrameEnable(bool enable)
{
    const unsigned long v = fCoreMediaIO.Get();
    fCoreMediaIO.Set(enable ? (v | kDropFrameBit) : (v & ~kDropFrameBit), kSendIfChanged, true);
}

unsigned long VideoConfig::GetHDMIOutMode()
{
    // The field is returned in place, not shifted down: the possible answers are 0, 4, 8 and 12.
    // Bits 0 and 1 of the same register are the colour space.
    return fHDMI.Get() & 0xC;
}

unsigned long VideoConfig::GetNTSCSetup()
{
    return fNTSCSetup.Get() & 3;
}

unsigned long VideoConfig::GetHDMIColorSpace()
{
    return fHDMI.Get() & 3;
}

unsigned long VideoConfig::GetAnalogFormat()
{
    // Also unshifted: bits 2 to 4 give multiples of 4 from 0 to 28.
    return fAnalogFormat.Get() & 0x1C;
}

unsigned long VideoConfig::GetHue()
{
    return fPicture.Get() & 0xFF;
}

unsigned long VideoConfig::GetBrightness()
{
    return (fPicture.Get() >> 8) & 0xFF;
}

unsigned long VideoConfig::GetContrast()
{
    return (fPicture.Get() >> 16) & 0xFF;
}

bool VideoConfig::GetPlaybackDropFrameEnable()
{
    return (fCoreMediaIO.Get() & kDropFrameBit) != 0;
}

// Takes just bit 0x4000 from flags and ignores the others, so a caller cannot disturb the
// drop-frame bit through it.
void VideoConfig::SetCoreMediaIOCodec(unsigned long flags, SendOption option)
{
    fCoreMediaIO.Set((fCoreMediaIO.Get() & ~kCoreMediaIOCodecBit) | (flags & kCoreMediaIOCodecBit), option,
                     true);
}

unsigned long VideoConfig::GetCoreMediaIOCodec()
{
    return fCoreMediaIO.Get() & kCoreMediaIOCodecBit;
}

bool VideoConfig::CanSendVANC(const VideoFormat&)
{
    return false;
}

// Null unless a derived class overrides it, so callers must check before use. The four accessors
// that follow keep the same rule.
VideoConfig::ConfigMode* VideoConfig::GetFireWireCaptureConfigMode()
{
    return nullptr;
}

VideoConfig::ConfigMode* VideoConfig::GetFireWirePlaybackConfigMode()
{
    return nullptr;
}

VideoConfig::ConfigMode* VideoConfig::GetPCIConfigMode()
{
    return nullptr;
}

FireWireVideoConfig* VideoConfig::GetFireWireVideoConfig(bool)
{
    return nullptr;
}

PCIVideoConfig* VideoConfig::GetPCIVideoConfig(bool)
{
    return nullptr;
}

unsigned long VideoConfig::GetLastStatus()
{
    return fStatus.load();
}

void VideoConfig::SetTCOffset(const TCOffset& offset)
{
    SetNthDataQuadlet(kTCOffsetRateQuadlet, offset.rate);
    // Packs one field per byte, hours highest: 01:02:03:04 becomes 0x01020304. GetTCOffset undoes
    // it by shifting and letting the uint8_t casts drop the higher bytes.
    SetNthDataQuadlet(kTCOffsetTimeQuadlet, static_cast<unsigned long>(offset.hours) << 24 |
                                                static_cast<unsigned long>(offset.minutes) << 16 |
                                                static_cast<unsigned long>(offset.seconds) << 8 |
                                                offset.frames);
    // Raised even when both quadlets already held these values, so listeners hear of every call.
    fConfigChangedPending.store(true);
}

void VideoConfig::GetTCOffset(TCOffset& offset)
{
    const unsigned long time = GetNthDataQuadlet(kTCOffsetTimeQuadlet);
    offset.rate = static_cast<TCOffsetRate>(GetNthDataQuadlet(kTCOffsetRateQuadlet));
    offset.hours = static_cast<uint8_t>(time >> 24);
    offset.minutes = static_cast<uint8_t>(time >> 16);
    offset.seconds = static_cast<uint8_t>(time >> 8);
    offset.frames = static_cast<uint8_t>(time);
}

void VideoConfig::SetCaptureTimecode(unsigned long timecode, unsigned long long timestamp)
{
    fCaptureTimecode.store(timecode);
    fCaptureTimestamp.store(timestamp);
}

void VideoConfig::GetCaptureTimecode(unsigned long& timecode, unsigned long long& timestamp)
{
    timecode = static_cast<unsigned long>(fCaptureTimecode.load());
    timestamp = fCaptureTimestamp.load();
}

unsigned long VideoConfig::GetCurIsocPriority()
{
    unsigned long value = 0;
    // kIsocAddress is a four-character code handed to the same read call as register addresses. A
    // failed read gives 0, the same answer as a priority of 0.
    return ReadQuadletSync(kIsocAddress, value) ? value : 0;
}

long VideoConfig::GetOwningProcessID()
{
    unsigned long value = 0;
    // The step through int32_t keeps the sign where long has 64 bits: 0xFFFFFFFF becomes -1 rather
    // than 4294967295. A failed read also gives -1.
    return ReadQuadletSync(kPidAddress, value) ? static_cast<long>(static_cast<int32_t>(value)) : -1;
}

bool VideoConfig::CanSendTimecodeOnPlayback()
{
    return false;
}

// Does nothing, in keeping with CanSendTimecodeOnPlayback answering false.
void VideoConfig::SendTimeCode(unsigned long long, int, int, int, int, bool, bool, TimecodeDelta, VideoFrame*)
{
}

// Searches the I/O Registry for services whose CFBundleIdentifier property equals bundleID and
// returns the first version that is a string. A null identifier, a failed search or no such
// property gives an empty string.
UString VideoConfig::GetDriverVersion(CFStringRef bundleID)
{
    if (!bundleID)
        return UString();
    CFMutableDictionaryRef match = CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(match, CFSTR("CFBundleIdentifier"), bundleID);
    CFMutableDictionaryRef matching = CFDictionaryCreateMutable(nullptr, 1, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), match);
    // The outer dictionary has retained match, so this reference can go. The outer one is not
    // released here because IOServiceGetMatchingServices consumes it.
    CFRelease(match);
    UString version;
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &it) != kIOReturnSuccess)
        return version;
    while (io_service_t s = IOIteratorNext(it))
    {
        CFTypeRef v = IORegistryEntryCreateCFProperty(s, CFSTR("CFBundleVersion"), nullptr, 0);
        IOObjectRelease(s);
        if (!v)
            continue;
        // The property may be of another type; such a service is passed over and the search goes
        // on.
        const bool text = CFGetTypeID(v) == CFStringGetTypeID();
        if (text)
            version = CFToUString(static_cast<CFStringRef>(v));
        CFRelease(v);
        if (text)
            break;
    }
    IOObjectRelease(it);
    return version;
}

// ---- the handle

VideoConfigPtr::VideoConfigPtr(VideoConfig* config) : fConfig(config)
{
    if (fConfig)
        fConfig->Retain();
}

VideoConfigPtr::VideoConfigPtr(const VideoConfigPtr& other) : VideoConfigPtr(other.fConfig) {}

VideoConfigPtr& VideoConfigPtr::operator=(VideoConfig* config)
{
    // Assigning the config already held must stop here: if this were its only handle, Drop would
    // delete it before the Retain below.
    if (config == fConfig)
        return *this;
    Drop();
    fConfig = config;
    if (fConfig)
        fConfig->Retain();
    return *this;
}

VideoConfigPtr& VideoConfigPtr::operator=(const VideoConfigPtr& other)
{
    return *this = other.fConfig;
}

VideoConfigPtr::~VideoConfigPtr()
{
    Drop();
}

void VideoConfigPtr::Drop()
{
    VideoConfig* config = fConfig;
    fConfig = nullptr;
    // The count starts at 1 before any handle exists, so the last handle brings it back to 1, not
    // 0. With two handles it is 3: the first Drop gets 2 and keeps the config, the second gets 1
    // and deletes it.
    if (config && config->Release() < 2)
        delete config;
}
