/*
 * Finds the audio device that partners a video device and passes it sync patterns, frame-1 times,
 * the video mode and the audio-task mark. The factories look for a partner in the I/O registry or
 * the sound system; some fall back to a plain device, others return null. A notification that
 * audio has started sets fWantsAVSync, and SetFrame1Timestamp clears it, so one start asks for one
 * synchronisation. Sound-system partners get that notification through a RunningListener, which
 * their constructors join and their destructors leave. For the partner named by the sound system,
 * SetVideoMode must come before SetFrame1Timestamp, which reads the stored mode.
 */
#include "lib/OrvoVideoCoreAudioDevice.h"

#include "UI/Mutex.h"
#include "lib/VideoServiceImpls.h"

#include <algorithm>
#include <string>
#include <vector>

OrvoVideoCoreAudioDevice::OrvoVideoCoreAudioDevice(VideoConfigPtr config) : fConfig(config) {}

OrvoVideoCoreAudioDevice::~OrvoVideoCoreAudioDevice() = default;

namespace
{
// The result carries a reference that the caller must release. A property of another type is
// released here and reported as null, so the static_cast never sees anything but a CFString.
CFStringRef CopyString(io_service_t entry, CFStringRef key)
{
    CFTypeRef v = IORegistryEntryCreateCFProperty(entry, key, nullptr, 0);
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        return static_cast<CFStringRef>(v);
    if (v)
        CFRelease(v);
    return nullptr;
}
} // namespace

OrvoVideoCoreAudioDevice* PCICoreAudioDevice::CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config)
{
    // Without a configuration there is no service to search, so the caller gets the plain device,
    // whose constructor just stores the null pointer.
    if (!config)
        return new OrvoVideoCoreAudioDevice(config);
    io_registry_entry_t child = 0;
    if (IORegistryEntryGetChildEntry(config->GetService().Get(), kIOServicePlane, &child) ==
            kIOReturnSuccess &&
        child)
    {
        // On a match the child's reference passes to the new device, whose destructor releases it.
        // On a mismatch it has to be released here, as nobody else holds it.
        if (IOObjectConformsTo(child, kEngineClass))
            return new PCICoreAudioDevice(config, child);
        IOObjectRelease(child);
    }
    return new OrvoVideoCoreAudioDevice(config);
}

PCICoreAudioDevice::PCICoreAudioDevice(VideoConfigPtr config, io_service_t engine)
    : OrvoVideoCoreAudioDevice(config), fEngine(engine)
{
    fUID = CopyString(fEngine, CFSTR("IOAudioEngineGlobalUniqueID"));
    fName = CopyString(fEngine, CFSTR("IOAudioEngineDescription"));
    // Listening begins last, when fUID and fName are already set, so a notification meets a device
    // whose fields are complete.
    BeginListening(OrvoVideoCoreAudioDevice::fConfig.get());
}

PCICoreAudioDevice::~PCICoreAudioDevice()
{
    // Listening ends before the references are dropped, the reverse of the constructor's order.
    // Keep this call first.
    EndListening();
    if (fEngine)
        IOObjectRelease(fEngine);
    if (fUID)
        CFRelease(fUID);
    if (fName)
        CFRelease(fName);
}

void PCICoreAudioDevice::SetVideoClientAudioTask(bool task)
{
    // The card's configuration marks the task: selector 4 of its connection, with the flag.
    VideoConfig* config = GetConfig();
    if (!config || !config->GetConnection())
        return;
    const uint64_t flag = task ? 1 : 0;
    IOConnectCallScalarMethod(config->GetConnection(), kSetVideoClientAudioTaskSelector, &flag, 1, nullptr,
                              nullptr);
}

void PCICoreAudioDevice::InsertAVSyncPattern(CFDataRef pattern)
{
    if (fEngine && pattern)
        IORegistryEntrySetCFProperty(fEngine, CFSTR("InsertAVSyncPattern"), pattern);
}

// Publishes the time as a signed 64-bit number on the engine's registry entry, the bits of the
// unsigned value being kept. The request raised by AudioStarted is cleared even when there is no
// engine to write to.
void PCICoreAudioDevice::SetFrame1Timestamp(unsigned long long timestamp)
{
    if (fEngine)
    {
        const SInt64 value = static_cast<SInt64>(timestamp);
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
        IORegistryEntrySetCFProperty(fEngine, CFSTR("SetFrame1Timestamp"), number);
        CFRelease(number);
    }
    fWantsAVSync.store(false);
}

// A missing engine, a missing property or one that is not a number counts as running. A number
// that can be read decides by itself: 1 is running, 0 or 2 is not.
bool PCICoreAudioDevice::IsAudioRunning()
{
    if (!fEngine)
        return true;
    CFTypeRef v = IORegistryEntryCreateCFProperty(fEngine, CFSTR("IOAudioEngineState"), nullptr, 0);
    if (!v)
        return true;
    SInt32 state = 0;
    const bool number = CFGetTypeID(v) == CFNumberGetTypeID() &&
                        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &state);
    CFRelease(v);
    return !number || state == 1;
}

// The caller borrows the string and must not release it; the device's own reference goes away with
// the device.
CFStringRef PCICoreAudioDevice::GetUIDStr()
{
    return fUID ? fUID : CFSTR("");
}

CFStringRef PCICoreAudioDevice::GetName()
{
    return fName ? fName : CFSTR("");
}

// Reached through the listener base. The flag is atomic, so WantsAVSync can poll it without a
// lock.
void PCICoreAudioDevice::AudioStarted()
{
    fWantsAVSync.store(true);
}

// ---- partners in the sound system

namespace
{
// These selectors pack four ASCII characters into 32 bits with the first in the high byte: 'g' 67,
// 'o' 6F, 'i' 69 and 'n' 6E make 0x676F696E.
constexpr AudioDevicePropertyID kRunning = 0x676F696E;     // 'goin'
constexpr AudioDevicePropertyID kModelUID = 0x6D756964;    // 'muid'
constexpr AudioDevicePropertyID kDeviceUID = 0x75696420;   // 'uid '
constexpr AudioDevicePropertyID kDeviceName = 0x6C6E616D;  // 'lnam'
constexpr AudioDevicePropertyID kAutoLaunch = 0x4D617574;  // 'Maut'
constexpr AudioDevicePropertyID kFrame1 = 0x4D747331;      // 'Mts1'
constexpr AudioDevicePropertyID kSyncPattern = 0x4D617673; // 'Mavs'
constexpr AudioDevicePropertyID kClientTask = 0x4D766374;  // 'Mvct'
constexpr AudioDevicePropertyID kPartnerUID = 0x4D756964;  // 'Muid'
constexpr AudioDevicePropertyID kPartnerMode = 0x4D6D6F64; // 'Mmod'
constexpr UInt32 kVideoAutoLaunchBit = 0x2;

const char* const kFireWireEngineClass = "com_orvo_driver_FWA_Engine";

// A CF string property of a sound-system device; null when it cannot be read.
CFStringRef CopyDeviceString(AudioDeviceID device, AudioDevicePropertyID property)
{
    CFStringRef value = nullptr;
    UInt32 size = sizeof value;
    if (AudioDeviceGetProperty(device, 0, false, property, &size, &value) != 0 || size != sizeof value)
        return nullptr;
    return value;
}

// The null time asks for the change at once, and channel 0 with false addresses the device's
// master channel on the output side. The result is true when the sound system reports no error.
bool SetDeviceWord(AudioDeviceID device, AudioDevicePropertyID property, UInt32 value)
{
    return AudioDeviceSetProperty(device, nullptr, 0, false, property, sizeof value, &value) == 0;
}

// The first engine of the class whose unique id is uid (retained); 0 when none.
io_service_t FindEngine(const char* className, CFStringRef uid)
{
    io_iterator_t it = 0;
    // The uid is tested first, so no matching dictionary is made for a null one.
    // IOServiceGetMatchingServices consumes the dictionary's reference, which is why it is not
    // released here.
    if (!uid || IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &it) !=
                    kIOReturnSuccess)
        return 0;
    io_service_t found = 0;
    while (io_service_t s = IOIteratorNext(it))
    {
        CFStringRef id = CopyString(s, CFSTR("IOAudioEngineGlobalUniqueID"));
        const bool same = id && CFStringCompare(id, uid, 0) == kCFCompareEqualTo;
        if (id)
            CFRelease(id);
        // The loop runs on after a match so that the iterator is drained. The first match keeps
        // its reference for the caller; later matches and all mismatches are released.
        if (same && !found)
            found = s;
        else
            IOObjectRelease(s);
    }
    IOObjectRelease(it);
    return found;
}

// The sound-system devices whose 'goin' is watched, and the partners of one kind that hear it.
// One per kind, made on first use; every change is made under Zorbine::GlobalMutex.
template <class Partner> class RunningListener
{
public:
    static RunningListener& Instance()
    {
        static RunningListener listener;
        return listener;
    }

    // Reads the partner's device id, so it must be called once the SoundSystemAudioDevice fields
    // are set. Two partners on one device share a single system listener, and Changed still
    // reaches both.
    void Register(Partner* partner)
    {
        Zorbine::GlobalMutexLocker hold("RunningListener::Register");
        fPartners.push_back(partner);
        const AudioDeviceID id = partner->GetDeviceID();
        if (std::find(fDevices.begin(), fDevices.end(), id) != fDevices.end())
            return;
        // Passing this as client data is how the static Changed finds its listener. When the call
        // fails the id is not recorded, so the next partner registering for that device tries
        // again.
        if (AudioDeviceAddPropertyListener(id, 0, false, kRunning, Changed, this) == 0)
            fDevices.push_back(id);
    }

    // Changed holds the same mutex while it calls the partners, so a removal on another thread
    // waits until a running notification has finished. The device stays watched, and a later
    // partner for it needs no new system listener.
    void Unregister(Partner* partner)
    {
        Zorbine::GlobalMutexLocker hold("RunningListener::Unregister");
        fPartners.erase(std::remove(fPartners.begin(), fPartners.end(), partner), fPartners.end());
    }

    ~RunningListener()
    {
        Zorbine::GlobalMutexLocker hold("~RunningListener");
        fPartners.clear();
        // The system listeners carry a pointer to this object, so they are removed before it goes
        // away. Instance holds it as a function-local static, so that happens at program exit.
        for (AudioDeviceID id : fDevices)
            AudioDeviceRemovePropertyListener(id, 0, false, kRunning, Changed);
    }

private:
    static OSStatus Changed(AudioDeviceID device, UInt32, Boolean, AudioDevicePropertyID property, void* data)
    {
        if (property != kRunning || !data)
            return 0;
        // The notification does not carry the new state, so it is read back from the device. This
        // is done before the mutex is taken; a failed read tells the partners nothing.
        UInt32 running = 0;
        UInt32 size = sizeof running;
        if (AudioDeviceGetProperty(device, 0, false, kRunning, &size, &running) != 0)
            return 0;
        auto* self = static_cast<RunningListener*>(data);
        Zorbine::GlobalMutexLocker hold("RunningListener::Changed");
        // The loop walks a copy, so a change to fPartners made by a handler cannot invalidate the
        // iteration.
        const std::vector<Partner*> partners = self->fPartners;
        for (Partner* p : partners)
            p->DeviceRunningChangedHandler(device, running != 0);
        return 0;
    }

    std::vector<AudioDeviceID> fDevices;
    std::vector<Partner*> fPartners;
};
} // namespace

unsigned long long GetCurrentHostTime()
{
    return AudioGetCurrentHostTime();
}

// Frame1For passes its frame period through here, so a change of unit would alter both the host
// time and the delay that it computes.
long long ConvertNanosToHostTime(long long nanoseconds)
{
    return nanoseconds;
}

long long ConvertHostTimeToNanos(long long hostTime)
{
    return hostTime;
}

SoundSystemAudioDevice::SoundSystemAudioDevice(VideoConfigPtr config, io_service_t engine,
                                               AudioDeviceID deviceID, CFStringRef uid, CFStringRef name)
    : OrvoVideoCoreAudioDevice(config), fEngine(engine), fDeviceID(deviceID), fUID(uid), fName(name)
{
    // The strings are retained because the factories release their own references after
    // construction. The engine is not retained: its reference, as returned by FindEngine, is
    // handed over.
    if (fUID)
        CFRetain(fUID);
    if (fName)
        CFRetain(fName);
}

SoundSystemAudioDevice::~SoundSystemAudioDevice()
{
    if (fEngine)
        IOObjectRelease(fEngine);
    if (fUID)
        CFRelease(fUID);
    if (fName)
        CFRelease(fName);
}

void SoundSystemAudioDevice::SetVideoClientAudioTask(bool task)
{
    if (fDeviceID)
        SetDeviceWord(fDeviceID, kClientTask, task ? 1 : 0);
}

void SoundSystemAudioDevice::InsertAVSyncPattern(CFDataRef pattern)
{
    // The buffer holds the pattern's reference, as the plug-in reads every reference it is given
    // (never the object itself in the data pointer's place).
    if (fDeviceID && pattern)
        AudioDeviceSetProperty(fDeviceID, nullptr, 0, false, kSyncPattern, sizeof pattern, &pattern);
}

// RunningListener reports a change on any watched device to all partners of its kind, hence the
// comparison of ids. A stop leaves the flag alone; it is cleared by SetFrame1Timestamp.
void SoundSystemAudioDevice::DeviceRunningChangedHandler(unsigned long deviceID, bool running)
{
    if (deviceID == fDeviceID && running)
        fWantsAVSync.store(true);
}

// Use value only when the result is true. No engine, no such property, another type or a number
// that does not fit 32 bits all give false, and the callers then treat audio as running.
bool SoundSystemAudioDevice::EngineNumber(const char* key, SInt32& value) const
{
    if (!fEngine)
        return false;
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntryCreateCFProperty(fEngine, cfKey, nullptr, 0);
    CFRelease(cfKey);
    if (!v)
        return false;
    const bool ok = CFGetTypeID(v) == CFNumberGetTypeID() &&
                    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &value);
    CFRelease(v);
    return ok;
}

// ---- the FireWire interface's audio device

FireWireCoreAudioDevice::FireWireCoreAudioDevice(VideoConfigPtr config, io_service_t engine,
                                                 AudioDeviceID deviceID, CFStringRef uid, CFStringRef name)
    : SoundSystemAudioDevice(config, engine, deviceID, uid, name)
{
    RunningListener<FireWireCoreAudioDevice>::Instance().Register(this);
}

FireWireCoreAudioDevice::~FireWireCoreAudioDevice()
{
    RunningListener<FireWireCoreAudioDevice>::Instance().Unregister(this);
}

OrvoVideoCoreAudioDevice* FireWireCoreAudioDevice::CreateOrvoVideoCoreAudioDevice(VideoConfigPtr config)
{
    try
    {
        if (!config)
            return new OrvoVideoCoreAudioDevice(config);
        // An id other than kSoftwareIDZel3 gets the Zel4 model string, so a further model needs
        // its own case here.
        const char* model = config->GetSoftwareID() == kSoftwareIDZel3
                                ? "com_orvo_driver_FWA_Device:Orvo Zel3"
                                : "com_orvo_driver_FWA_Device:Orvo Zel4";
        CFStringRef wanted = CFStringCreateWithCString(nullptr, model, kCFStringEncodingUTF8);
        UInt32 size = 0;
        std::vector<AudioDeviceID> devices;
        // The list is read in two steps, first its size and then its contents. A size of 12 bytes
        // makes room for three 4-byte ids.
        if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) == 0 && size > 0)
        {
            devices.resize(size / sizeof(AudioDeviceID));
            size = static_cast<UInt32>(devices.size() * sizeof(AudioDeviceID));
            if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, devices.data()) != 0)
                devices.clear();
            // The second call may return fewer bytes than the first announced: with room for three
            // ids and 8 bytes returned, the list shrinks to two and no unfilled entry is searched.
            // After a failed read it stays empty.
            devices.resize(std::min<size_t>(devices.size(), size / sizeof(AudioDeviceID)));
        }
        // The model's device of this interface (its UID carries the unit's GUID), not the first of
        // the model: with two interfaces of a model each has its own.
        const UString partner = LionAVSyncAudioDevice::PartnerUID(config->GetService());
        OrvoVideoCoreAudioDevice* result = nullptr;
        for (AudioDeviceID device : devices)
        {
            CFStringRef modelUID = CopyDeviceString(device, kModelUID);
            if (!modelUID)
                continue;
            const bool match = CFStringCompare(modelUID, wanted, 0) == kCFCompareEqualTo;
            CFRelease(modelUID);
            if (!match)
                continue;
            CFStringRef uid = CopyDeviceString(device, kDeviceUID);
            // A device of the right model but of another unit is passed over. One without a UID
            // goes on to the steps below, where it yields no result and the search continues.
            if (uid && !LionAVSyncAudioDevice::IsPartnerUID(CFToUString(uid), partner))
            {
                CFRelease(uid);
                continue;
            }
            CFStringRef name = uid ? CopyDeviceString(device, kDeviceName) : nullptr;
            // FindEngine may return 0; the partner is made all the same, and its IsAudioRunning
            // then answers true. The constructor retains uid and name, so the releases below are
            // due whether or not a device was made.
            if (uid && name)
                result = new FireWireCoreAudioDevice(config, FindEngine(kFireWireEngineClass, uid), device,
                                                     uid, name);
            if (uid)
                CFRelease(uid);
            if (name)
                CFRelease(name);
            // Leaves the loop after the releases above, so the match found does not leak its
            // strings.
            if (result)
                break;
        }
        CFRelease(wanted);
        return result ? result : new OrvoVideoCoreAudioDevice(config);
    }
    catch (...)
    {
        return new OrvoVideoCoreAudioDevice(config);
    }
}

// Clears the request even when there is no device id to send the time to.
void FireWireCoreAudioDevice::SetFrame1Timestamp(unsigned long long timestamp)
{
    // The interface's own clock: only the low 32 bits travel.
    if (fDeviceID)
        SetDeviceWord(fDeviceID, kFrame1, static_cast<UInt32>(timestamp));
    fWantsAVSync.store(false);
}

// Audio counts as running when the engine or its number is missing. Otherwise any value but 0
// means running, unlike LionAVSyncAudioDevice, which accepts 1 alone.
bool FireWireCoreAudioDevice::IsAudioRunning()
{
    SInt32 running = 0;
    if (!fDeviceID || !fEngine || !EngineNumber("kOrvoAudioSyncRunning", running))
        return true;
    return running != 0;
}

bool FireWireCoreAudioDevice::IsVideoAutoLaunchEnabled()
{
    UInt32 bits = 0;
    UInt32 size = sizeof bits;
    if (!fDeviceID || AudioDeviceGetProperty(fDeviceID, 0, false, kAutoLaunch, &size, &bits) != 0)
        return false;
    return (bits & kVideoAutoLaunchBit) != 0;
}

// The word is read, changed and written back so that its other bits survive: 0x5 becomes 0x7 when
// enabled and 0x5 again when disabled. If it cannot be read nothing is written, since the other
// bits would be unknown.
void FireWireCoreAudioDevice::EnableVideoAutoLaunch(bool enable)
{
    UInt32 bits = 0;
    UInt32 size = sizeof bits;
    if (!fDeviceID || AudioDeviceGetProperty(fDeviceID, 0, false, kAutoLaunch, &size, &bits) != 0)
        return;
    bits = enable ? (bits | kVideoAutoLaunchBit) : (bits & ~kVideoAutoLaunchBit);
    AudioDeviceSetProperty(fDeviceID, nullptr, 0, false, kAutoLaunch, size, &bits);
}

// ---- the partner the sound system names

UString LionAVSyncAudioDevice::PartnerUID(const VideoService& service)
{
    switch (service.GetSoftwareID())
    {
    case kSoftwareIDLumac:
        return UString("com_orvo_driver_PCIVideo_AudioEngine:Lumac", UString::kUTF8Encoding);
    case kSoftwareIDOQLSDI:
        return UString("com_orvo_driver_PCIVideo_AudioEngine:OQL-SDI", UString::kUTF8Encoding);
    case kSoftwareIDZel3:
    case kSoftwareIDZel4:
    {
        // Each interface by its unit's GUID, as its configuration service publishes it.
        UString uid("com_orvo_driver_FWA_Engine:", UString::kUTF8Encoding);
        CFStringRef guid = CopyString(service.Get(), CFSTR("com_orvo_video_config_uuid"));
        // A service without the property, or with one that is not a string, gets a fixed text, so
        // the result still has an engine class, a colon and a tail for IsPartnerUID to split.
        uid.append(guid ? CFToUString(guid) : UString("0000000000", UString::kUTF8Encoding));
        if (guid)
            CFRelease(guid);
        return uid;
    }
    default:
        // The empty result makes Create return null and IsPartnerUID return false.
        return UString();
    }
}

bool LionAVSyncAudioDevice::IsPartnerUID(const UString& deviceUID, const UString& partnerUID)
{
    const std::string device = deviceUID.utf8_str();
    const std::string partner = partnerUID.utf8_str();
    if (partner.empty())
        return false;
    if (device == partner)
        return true;
    const size_t colon = partner.find(':');
    if (colon == std::string::npos)
        return false;
    // Both pieces keep the colon. Partner "E:12" splits into "E:" and ":12", so device "E:7:12"
    // matches with 7 as the location. The length test is strict, so the pieces cannot overlap and
    // the location cannot be empty: "E::12" has 5 characters, no more than 2 + 3, and is refused.
    const std::string engine = partner.substr(0, colon + 1);
    const std::string guid = partner.substr(colon); // with its colon
    return device.size() > engine.size() + guid.size() && device.compare(0, engine.size(), engine) == 0 &&
           device.compare(device.size() - guid.size(), guid.size(), guid) == 0;
}

OrvoVideoCoreAudioDevice* LionAVSyncAudioDevice::Create(VideoConfigPtr config)
{
    try
    {
        if (!config)
            return nullptr;
        const UString uidText = PartnerUID(config->GetService());
        if (uidText.empty())
            return nullptr;
        CFStringRef uid = UStringToCF(uidText);
        AudioDeviceID device = 0;
        // The translation holds the addresses of uid and device, not copies. Both locals must stay
        // alive through the property call, which writes its answer into device.
        AudioValueTranslation translation = DeviceForUID(uid, device);
        UInt32 size = sizeof translation;
        const OSStatus status =
            AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &translation);
        // Success alone is not enough: for a UID it does not know, the sound system can report no
        // error and leave the device id at 0.
        OrvoVideoCoreAudioDevice* result =
            status == 0 && device != 0 ? CreateForDevice(config, device, uid) : nullptr;
        CFRelease(uid);
        return result;
    }
    catch (...)
    {
        return nullptr;
    }
}

AudioValueTranslation LionAVSyncAudioDevice::DeviceForUID(CFStringRef& uid, AudioDeviceID& device)
{
    return AudioValueTranslation{&uid, sizeof uid, &device, sizeof device};
}

OrvoVideoCoreAudioDevice* LionAVSyncAudioDevice::CreateForDevice(VideoConfigPtr config, AudioDeviceID device,
                                                                 CFStringRef uid)
{
    try
    {
        if (!config || !uid)
            return nullptr;
        // This UID names the engine and serves only to find it in the registry. The partner keeps
        // the uid passed in, which is the device's own.
        CFStringRef partner = CopyDeviceString(device, kPartnerUID);
        CFStringRef name = partner ? CopyDeviceString(device, kDeviceName) : nullptr;
        OrvoVideoCoreAudioDevice* result = nullptr;
        if (partner && name)
        {
            const unsigned long id = config->GetSoftwareID();
            const char* engineClass = id == kSoftwareIDLumac || id == kSoftwareIDOQLSDI
                                          ? PCICoreAudioDevice::kEngineClass
                                          : kFireWireEngineClass;
            result = new LionAVSyncAudioDevice(config, FindEngine(engineClass, partner), device, uid, name);
        }
        if (partner)
            CFRelease(partner);
        if (name)
            CFRelease(name);
        return result;
    }
    catch (...)
    {
        return nullptr;
    }
}

LionAVSyncAudioDevice::LionAVSyncAudioDevice(VideoConfigPtr config, io_service_t engine,
                                             AudioDeviceID deviceID, CFStringRef uid, CFStringRef name)
    : SoundSystemAudioDevice(config, engine, deviceID, uid, name)
{
    // Registered in the constructor body, after the base has stored the device id that Register
    // reads.
    RunningListener<LionAVSyncAudioDevice>::Instance().Register(this);
}

LionAVSyncAudioDevice::~LionAVSyncAudioDevice()
{
    // Runs before the base destructor releases the engine and strings, so no notification reaches
    // a partner that is half gone.
    RunningListener<LionAVSyncAudioDevice>::Instance().Unregister(this);
}

// The mode is kept as well as sent, because SetFrame1Timestamp chooses its payload by it. Until
// the first call it is kVideoModeNone.
void LionAVSyncAudioDevice::SetVideoMode(OrvoCoreAudio::VideoMode mode)
{
    fLastMode.store(mode);
    SetDeviceWord(fDeviceID, kPartnerMode, static_cast<UInt32>(mode));
}

LionAVSyncAudioDevice::Frame1Stamp LionAVSyncAudioDevice::Frame1For(unsigned long long t,
                                                                    OrvoCoreAudio::VideoMode mode,
                                                                    double frameRate,
                                                                    unsigned long videoDelay)
{
    Frame1Stamp stamp{t, 0};
    const float rate = static_cast<float>(frameRate);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones, before the division below.
    if (mode != OrvoCoreAudio::kVideoModeCapture || !(rate > 0))
        return stamp;
    // At 25 frames a second the period is 40,000,000 ticks. With t = 1,000 and a videoDelay of 2,
    // hostTime becomes 40,001,000 and delay 3 x 40,000,000 = 120,000,000.
    const long long period = ConvertNanosToHostTime(static_cast<long long>(1.0e9f / rate));
    stamp.hostTime = t + static_cast<uint64_t>(period);
    stamp.delay = static_cast<uint64_t>(static_cast<float>(videoDelay + 1) * static_cast<float>(period));
    return stamp;
}

void LionAVSyncAudioDevice::SetFrame1Timestamp(unsigned long long timestamp)
{
    const OrvoCoreAudio::VideoMode mode = fLastMode.load();
    // This payload goes out unchanged in modes other than capture, or without a configuration: the
    // time as given and no delay. In capture mode the frame rate and video delay are read afresh
    // for each call.
    Frame1Stamp payload{timestamp, 0};
    static_assert(sizeof payload == 16);
    if (mode == OrvoCoreAudio::kVideoModeCapture && fConfig)
        payload = Frame1For(timestamp, mode, fConfig->GetCaptureConfigRef().GetFWFrameRateValue(),
                            fConfig->ReadVideoDelay());
    AudioDeviceSetProperty(fDeviceID, nullptr, 0, false, kFrame1, sizeof payload, &payload);
    fWantsAVSync.store(false);
}

bool LionAVSyncAudioDevice::IsAudioRunning()
{
    if (!fEngine)
        return true;
    // The two kinds of engine publish their state under different keys, so the presence of a
    // FireWire configuration picks the key. An engine without that number counts as running.
    const bool fireWire = fConfig && fConfig->GetFireWireVideoConfig(true) != nullptr;
    SInt32 value = 0;
    if (!EngineNumber(fireWire ? "kOrvoAudioSyncRunning" : "IOAudioEngineState", value))
        return true;
    return value == 1;
}
