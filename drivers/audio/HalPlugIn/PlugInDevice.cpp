#include "PlugIn.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace
{
const uint32_t kPlugInType = 0x50495543; // 'PIUC'

// Releases a CF object when the scope ends, also when a send to the driver throws.
class CFReleaseOnExit
{
public:
    explicit CFReleaseOnExit(CFTypeRef object) : fObject(object) {}
    ~CFReleaseOnExit() { CFRelease(fObject); }
    CFReleaseOnExit(const CFReleaseOnExit&) = delete;
    CFReleaseOnExit& operator=(const CFReleaseOnExit&) = delete;

private:
    CFTypeRef fObject;
};
const uint32_t kChannelCountMemory = 2;

// Four-character codes of the properties answered here.
constexpr AudioDevicePropertyID Code(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
           (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

std::string Utf8(CFStringRef s)
{
    if (!s)
        return "";
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<size_t>(max), '\0');
    if (!CFStringGetCString(s, out.data(), max, kCFStringEncodingUTF8))
        return "";
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool IsSpaceOrDigit(UniChar c)
{
    return c == ' ' || (c >= '0' && c <= '9');
}

CFStringRef Trimmed(CFStringRef s, CFIndex from, CFIndex to)
{
    CFMutableStringRef m = CFStringCreateMutable(kCFAllocatorDefault, 0);
    while (from < to && CFStringGetCharacterAtIndex(s, from) == ' ')
        ++from;
    while (to > from && CFStringGetCharacterAtIndex(s, to - 1) == ' ')
        --to;
    if (to > from)
    {
        CFStringRef part = CFStringCreateWithSubstring(kCFAllocatorDefault, s, CFRangeMake(from, to - from));
        CFStringAppend(m, part);
        CFRelease(part);
    }
    return m;
}
} // namespace

PlugInDevice::PlugInDevice(const AudioDriverPlugInHostInfo& info)
    : fDeviceID(info.mDeviceID), fDeviceEntry(info.mIOAudioDevice), fEngine(info.mIOAudioEngine),
      fDeviceChanged(info.mDevicePropertyChangedProc), fStreamChanged(info.mStreamPropertyChangedProc)
{
}

PlugInDevice::~PlugInDevice()
{
    for (CFArrayRef& a : fNamesSeen)
        if (a)
            CFRelease(a), a = nullptr;
    if (fCountBlock)
        IOConnectUnmapMemory64(fConnection, kChannelCountMemory, mach_task_self(), fCountBlock);
    if (fConnection)
        IOServiceClose(fConnection);
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        delete fChannelNames;
        fChannelNames = nullptr;
    }
    if (fNameOverride)
        CFRelease(fNameOverride);
}

OSStatus PlugInDevice::InitPlugInDevice(uint32_t numOpticalSettings)
{
    fOpticalSettings = numOpticalSettings;
    fLastCounts[0] = fLastCounts[1] = 0;
    ReadGestalt();
    kern_return_t r = IOServiceOpen(fEngine, mach_task_self(), kPlugInType, &fConnection);
    if (r != kIOReturnSuccess)
    {
        fConnection = IO_OBJECT_NULL;
        return r;
    }
    r = IOConnectSetNotificationPort(fConnection, 0, PlugIn::Instance().GetMachPort(), fDeviceID);
    if (r != kIOReturnSuccess)
    {
        IOServiceClose(fConnection);
        fConnection = IO_OBJECT_NULL;
        ORVO_THROW(kOrvoKernelError, r);
    }
    try
    {
        PlugIn::Instance().CheckUIDs();
        SendPrefsToDriver();
    }
    catch (...)
    {
        IOServiceClose(fConnection);
        fConnection = IO_OBJECT_NULL;
        throw;
    }
    fVersion[0] = 0;
    if (!fCountBlock)
    {
        mach_vm_address_t at = 0;
        mach_vm_size_t size = 0;
        if (IOConnectMapMemory64(fConnection, kChannelCountMemory, mach_task_self(), &at, &size,
                                 kIOMapAnywhere) != kIOReturnSuccess)
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        if (size != 8)
        {
            IOConnectUnmapMemory64(fConnection, kChannelCountMemory, mach_task_self(), at);
            ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
        }
        fCountBlock = at;
    }
    GetSMUXOptionCapable();
    return 0;
}

void PlugInDevice::GetVersionString(char* text, size_t size)
{
    if (!fVersion[0])
    {
        auto format = [](uint32_t v, char* out, size_t n)
        {
            const unsigned nonRelease = v & 0xFF, stage = (v >> 8) & 0xFF, minor = (v >> 20) & 0xF,
                           fix = (v >> 16) & 0xF, major = (v >> 24) & 0xFF;
            if (stage == 0x80)
                fix ? std::snprintf(out, n, "%u.%u%u", major, minor, fix)
                    : std::snprintf(out, n, "%u.%u", major, minor);
            else
            {
                const char letter = "xdab????"[(stage / 32) & 7];
                fix ? std::snprintf(out, n, "%u.%u%u%c%u", major, minor, fix, letter, nonRelease)
                    : std::snprintf(out, n, "%u.%u%c%u", major, minor, letter, nonRelease);
            }
        };
        const uint32_t firmware = static_cast<uint32_t>(EngineNumber(CFSTR("FirmwareVersion")));
        const uint32_t hardware = static_cast<uint32_t>(EngineNumber(CFSTR("HardwareVersion")));
        char fw[24] = {}, hw[24] = {};
        if (firmware)
            format(firmware, fw, sizeof fw);
        if (hardware < 256)
            std::snprintf(fVersion, sizeof fVersion, "ROM: %s, hardware: v%u", fw, hardware);
        else
        {
            format(hardware, hw, sizeof hw);
            std::snprintf(fVersion, sizeof fVersion, "firmware: %s, boot: %s", fw, hw);
        }
    }
    CopyBounded(text, size, fVersion);
}

uint32_t PlugInDevice::GetOpticalSource(bool isInput)
{
    return static_cast<uint32_t>(EngineNumber(isInput ? CFSTR("OpticalInput") : CFSTR("OpticalOutput")));
}

void PlugInDevice::SetOpticalSource(OrvoException& exc, bool isInput, uint32_t mode)
{
    if (mode >= fOpticalSettings)
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    SendNumber(isInput ? CFSTR("OpticalInput") : CFSTR("OpticalOutput"), static_cast<int32_t>(mode));
}

uint32_t PlugInDevice::GetMainOutsVolumeAssign()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("MainOutsVolumeAssignKey")));
}

void PlugInDevice::SetMainOutsVolumeAssign(OrvoException& exc, uint32_t value)
{
    if (value >= 4)
        return ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
    SendNumber(CFSTR("MainOutsVolumeAssignKey"), static_cast<int32_t>(value));
}

bool PlugInDevice::GetNthOpticalSourceDesc(uint32_t n, char* text, size_t size)
{
    if (n >= fOpticalSettings)
        return false;
    static const char* const kNames[] = {"None", "ADAT", "TOSLink", "ADAT 2x S/MUX"};
    if (n < 4)
        CopyBounded(text, size, kNames[n]);
    return true;
}

bool PlugInDevice::GetDeviceIsAudioCapable()
{
    return EngineNumber(CFSTR("AudioCapableKey")) != 0;
}
uint32_t PlugInDevice::GetAudioOnlyMode()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("AudioOnlyMode")));
}
bool PlugInDevice::GetStreamControlsEnable()
{
    return EngineNumber(CFSTR("StreamControlsEnableKey")) != 0;
}
uint32_t PlugInDevice::GetSerialNumber()
{
    return static_cast<uint32_t>(EngineNumber(CFSTR("SerialNumberKey")));
}

uint32_t PlugInDevice::GetPhonesAssign(OrvoException& exc)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
    return 0;
}

void PlugInDevice::SetPhonesAssign(OrvoException& exc, uint32_t)
{
    ORVO_RECORD(exc, kOrvoMakerError, kOrvoNotSupported);
}

void PlugInDevice::LoadPreset(uint32_t n)
{
    SendNumber(CFSTR("LoadPreset"), static_cast<int32_t>(n));
}

void PlugInDevice::GetPresetNames(PresetNames* names)
{
    if (!names)
        ORVO_THROW(kOrvoMakerError, kOrvoOutOfRange);
    std::memset(names, 0, sizeof *names);
    size_t size = sizeof *names;
    const kern_return_t r = StructureO(fConnection, 4, &size, names);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

void PlugInDevice::SaveStateToPreset(uint32_t n, const char* name)
{
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"), CFSTR("SavePreset"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(n));
    AddCStringToDictionary(change, CFSTR("SavePresetName"), name ? name : "");
    SetOneProperty(change);
}

uint32_t PlugInDevice::ReadQuadlet(uint32_t address)
{
    uint32_t out[2] = {0, 0};
    size_t size = sizeof out;
    StructureIStructureO(fConnection, 12, sizeof address, &size, &address, out);
    return out[0];
}

kern_return_t PlugInDevice::WriteQuadlet(uint32_t address, uint32_t value)
{
    const uint32_t in[2] = {address, value};
    uint32_t out = 0;
    size_t size = sizeof out;
    return StructureIStructureO(fConnection, 11, sizeof in, &size, in, &out);
}

bool PlugInDevice::GetBankEnable(OrvoException&, uint32_t, bool, bool* state)
{
    if (state)
        *state = false;
    return false;
}

bool PlugInDevice::GetBandwidthRequirements(BandwidthResults* results)
{
    if (!results)
        return false;
    std::memset(results, 0, sizeof *results);
    size_t size = sizeof *results;
    return StructureO(fConnection, 16, &size, results) == kIOReturnSuccess && size == sizeof *results;
}

void PlugInDevice::HandleTalkbackListenbackControl(bool talkback, uint32_t value)
{
    const uint32_t in = value ? 1 : 0;
    uint32_t out = 0;
    size_t size = sizeof out;
    StructureIStructureO(fConnection, talkback ? 5 : 6, sizeof in, &size, &in, &out);
}

void PlugInDevice::HandleTbLinkControl(uint32_t value)
{
    const uint32_t in = value ? 1 : 0;
    uint32_t out = 0;
    size_t size = sizeof out;
    StructureIStructureO(fConnection, 7, sizeof in, &size, &in, &out);
}

namespace
{
// The six words of the talkback query; all zeros when the driver did not answer in full.
void TalkbackWords(io_connect_t c, uint32_t words[6])
{
    const uint32_t request = 0;
    std::memset(words, 0, 6 * sizeof(uint32_t));
    size_t size = 6 * sizeof(uint32_t);
    if (StructureIStructureO(c, 8, sizeof request, &size, &request, words) != kIOReturnSuccess ||
        size != 6 * sizeof(uint32_t))
        std::memset(words, 0, 6 * sizeof(uint32_t));
}
} // namespace

void PlugInDevice::GoGetTalkbackControl(uint32_t out[4])
{
    uint32_t words[6];
    TalkbackWords(fConnection, words);
    std::memcpy(out, words, 4 * sizeof(uint32_t));
}

uint32_t PlugInDevice::TalkbackWord(int index)
{
    uint32_t words[6];
    TalkbackWords(fConnection, words);
    return words[index];
}

void PlugInDevice::SetStreamControlsEnable(bool enable)
{
    SendNumber(CFSTR("StreamControlsEnableKey"), enable ? 1 : 0);
}

void PlugInDevice::SendProperty(CFStringRef key, CFTypeRef value)
{
    const kern_return_t r = IOConnectSetCFProperty(fConnection, key, value);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

void PlugInDevice::SendNumber(CFStringRef key, int32_t value)
{
    CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    ORVO_DEMAND(n);
    const CFReleaseOnExit release(n);
    SendProperty(key, n);
}

void PlugInDevice::SendProperties(CFDictionaryRef properties)
{
    const kern_return_t r = IOConnectSetCFProperties(fConnection, properties);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
}

void PlugInDevice::SetOneProperty(CFMutableDictionaryRef change)
{
    const void* values[] = {change};
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks);
    CFRelease(change);
    ORVO_DEMAND(array);
    const CFReleaseOnExit release(array);
    SendProperty(CFSTR("Set"), array);
}

void PlugInDevice::ReadGestalt(OrvoException* exc)
{
    CFTypeRef v = CopyEngineProperty(CFSTR("Gestalt"));
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
    {
        int64_t n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        if (n < INT32_MIN || n > UINT32_MAX)
        {
            if (exc)
                ORVO_RECORD(*exc, kOrvoMakerError, kOrvoMissingData);
        }
        else
            fGestalt = static_cast<uint32_t>(n);
    }
    if (v)
        CFRelease(v);
}

void PlugInDevice::GetSMUXOptionCapable()
{
    int32_t v = 0;
    if (ReadEngineNumber(CFSTR("SMUXCapableKey"), v))
        fSMUXCapable = v != 0;
    if (ReadEngineNumber(CFSTR("SMUXCurrentSetting"), v))
        fSMUXMode = static_cast<uint32_t>(v);
}

CFTypeRef PlugInDevice::CopyEngineProperty(CFStringRef key)
{
    return IORegistryEntryCreateCFProperty(fEngine, key, kCFAllocatorDefault, 0);
}

bool PlugInDevice::ReadEngineNumber(CFStringRef key, int32_t& value)
{
    CFTypeRef v = CopyEngineProperty(key);
    bool ok = false;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
    {
        int64_t n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        value = static_cast<int32_t>(n);
        ok = true;
    }
    if (v)
        CFRelease(v);
    return ok;
}

int32_t PlugInDevice::EngineNumber(CFStringRef key, int32_t fallback)
{
    int32_t v = fallback;
    return ReadEngineNumber(key, v) ? v : fallback;
}

void PlugInDevice::SyncMessageReceived()
{
    // Handed to the in-process device object when one exists; none is made by this plug-in yet.
}

void PlugInDevice::FireChanged(uint32_t channel, bool isInput, AudioDevicePropertyID id)
{
    if (fDeviceChanged)
        fDeviceChanged(fDeviceID, channel, isInput, id);
}

void PlugInDevice::ConfigChanged(uint32_t flags)
{
    ReadGestalt();
    if (flags & 0x10E)
    {
        std::lock_guard<std::recursive_mutex> g(fLock);
        if (fChannelNames)
        {
            fChannelNames->Inval();
            NotifyChannelNameChanges(true, flags);
            NotifyChannelNameChanges(false, flags);
        }
    }
    if (flags & 0x88)
    {
        {
            std::lock_guard<std::recursive_mutex> g(fLock);
            if (fChannelNames)
                fChannelNames->Inval();
        }
        for (bool input : {false, true})
        {
            uint32_t pair[2];
            GetPreferredStereoChannels(input, pair);
            AudioDeviceSetProperty(fDeviceID, nullptr, 0, input,
                                   kAudioDevicePropertyPreferredChannelsForStereo, sizeof pair, pair);
        }
        FireChanged(0, true, kAudioDevicePropertyPreferredChannelsForStereo);
        FireChanged(0, false, kAudioDevicePropertyPreferredChannelsForStereo);
    }
    if (flags & 0x200)
        FireChanged(0, false, Code("Mgtb"));
    if (flags & 0x800)
        GetSMUXOptionCapable();
}

void PlugInDevice::NotifyChannelNameChanges(bool isInput, uint32_t flags)
{
    CFArrayRef inputs = nullptr, outputs = nullptr;
    fChannelNames->GetCustomNameCopies(inputs, outputs);
    CFArrayRef now = isInput ? inputs : outputs;
    if (CFArrayRef other = isInput ? outputs : inputs)
        CFRelease(other);
    if (!now)
        return;
    CFArrayRef& seen = fNamesSeen[isInput];
    if (seen)
    {
        if (flags & 0xE)
            FireChanged(0, isInput, kAudioDevicePropertyChannelNameCFString);
        else
            for (CFIndex i = 0; i < CFArrayGetCount(now); ++i)
            {
                CFStringRef a = GetCFStringFromCFArrayAtIndex(seen, i);
                CFStringRef b = GetCFStringFromCFArrayAtIndex(now, i);
                int number = 0;
                if (a && b && CFStringCompare(a, b, 0) != kCFCompareEqualTo &&
                    fChannelNames->ChannelIDToNumber(static_cast<uint32_t>(i + 1), isInput, &number))
                {
                    FireChanged(static_cast<uint32_t>(number), isInput,
                                kAudioDevicePropertyChannelNameCFString);
                    FireChanged(static_cast<uint32_t>(number), isInput, kAudioDevicePropertyChannelName);
                }
                if (a)
                    CFRelease(a);
                if (b)
                    CFRelease(b);
            }
        CFRelease(seen);
    }
    seen = now;
}

uint32_t PlugInDevice::GetSampleRateMultiplier()
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (AudioDeviceGetProperty(fDeviceID, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) != 0)
        rate = 0;
    return rate < 50000 ? 1 : rate < 100000 ? 2 : 4;
}

ChannelNames& PlugInDevice::DemandChannelNames()
{
    if (!fChannelNames)
    {
        fChannelNames = new (std::nothrow) ChannelNames(this);
        ORVO_DEMAND(fChannelNames);
    }
    return *fChannelNames;
}

bool PlugInDevice::ChannelIDToNumber(uint32_t id, bool input, int* number)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    return DemandChannelNames().ChannelIDToNumber(id, input, number);
}

bool PlugInDevice::ChannelNumberToID(uint32_t number, bool input, uint32_t* id)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    return DemandChannelNames().ChannelNumberToID(number, input, id);
}

void PlugInDevice::CheckActiveChannelCount(bool)
{
    if (!fCountBlock)
        return;
    uint32_t counts[2];
    std::memcpy(counts, reinterpret_cast<const void*>(fCountBlock), sizeof counts);
    if (counts[0] != fLastCounts[0] || counts[1] != fLastCounts[1])
    {
        fLastCounts[0] = counts[0];
        fLastCounts[1] = counts[1];
        if (fChannelNames)
            fChannelNames->Inval();
    }
}

CFArrayRef PlugInDevice::GetChannelNamesProperty(bool isInput)
{
    CFTypeRef v = CopyEngineProperty(isInput ? CFSTR("InputNames") : CFSTR("OutputNames"));
    if (v && CFGetTypeID(v) != CFArrayGetTypeID())
    {
        CFRelease(v);
        v = nullptr;
    }
    if (v && !fNamesSeen[isInput])
        fNamesSeen[isInput] = CFArrayCreateCopy(kCFAllocatorDefault, static_cast<CFArrayRef>(v));
    return static_cast<CFArrayRef>(v);
}

void PlugInDevice::SetChannelNamesProperty(bool isInput, CFArrayRef names)
{
    if (names)
        SendProperty(isInput ? CFSTR("InputNames") : CFSTR("OutputNames"), names);
}

OSStatus PlugInDevice::SetPreferredStereoChannels(bool isInput, const uint32_t pair[2])
{
    uint32_t id = 0;
    if (!ChannelNumberToID((pair[0] - 1) | 1, isInput, &id))
        return kAudioHardwareBadPropertySizeError;
    CFMutableDictionaryRef change = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(change);
    CFDictionarySetValue(change, CFSTR("Property"),
                         isInput ? CFSTR("PreferredInput") : CFSTR("PreferredOutput"));
    AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(id));
    SetOneProperty(change);
    return 0;
}

OSStatus PlugInDevice::GetPreferredStereoChannels(bool isInput, uint32_t pair[2])
{
    pair[0] = 1;
    try
    {
        int32_t id = 0;
        int number = 0;
        if (ReadEngineNumber(isInput ? CFSTR("PreferredInput") : CFSTR("PreferredOutput"), id) &&
            ChannelIDToNumber(static_cast<uint32_t>(id), isInput, &number))
            pair[0] = static_cast<uint32_t>((number - 1) | 1);
    }
    catch (...)
    {
    }
    pair[1] = pair[0] + 1;
    return 0;
}

// ---- properties

uint32_t PlugInDevice::FeatureGestalt(AudioDevicePropertyID id)
{
    switch (id)
    {
    case Code("MLbi"):
    case Code("MTbi"):
    case Code("MTbl"):
    case Code("Mclc"):
    case Code("Mgtb"):
    case Code("Mlsc"):
    case Code("Mqmx"):
    case Code("Mtbc"):
        return (fGestalt >> 1) & 1;
    case Code("Mfrt"):
    case Code("Mgen"):
        return fGestalt & 1;
    case Code("Mapi"):
    case Code("Maut"):
    case Code("Mavs"):
    case Code("Mnam"):
    case Code("Msn#"):
    case Code("Mts1"):
    case Code("Mvct"):
    case Code("Mvol"):
        return 1;
    case Code("Orvo"):
        return 2;
    case Code("Mhta"):
        return 3;
    default:
        return 0;
    }
}

CFStringRef PlugInDevice::GetChannelName(uint32_t channel, bool isInput, bool ignoreCustom, bool wantCategory,
                                         bool wantNumber)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    ChannelNames& names = DemandChannelNames();
    CFStringRef custom = nullptr;
    if (!ignoreCustom && names.CopyCustomName(custom, channel, isInput))
    {
        if (wantCategory && wantNumber)
            return custom;
        CFIndex end = CFStringGetLength(custom), split = end;
        while (split > 0 && IsSpaceOrDigit(CFStringGetCharacterAtIndex(custom, split - 1)))
            --split;
        CFStringRef part = wantCategory ? Trimmed(custom, 0, split) : Trimmed(custom, split, end);
        CFRelease(custom);
        return part;
    }
    CFMutableStringRef out = CFStringCreateMutable(kCFAllocatorDefault, 0);
    if (wantCategory)
    {
        CFStringRef category = nullptr;
        if (!names.GetChannelName(channel, isInput, category))
        {
            CFRelease(out);
            return nullptr;
        }
        CFStringAppend(out, category);
        CFRelease(category);
    }
    if (wantNumber)
    {
        int n = 0;
        if (!names.GetChannelNumber(channel, isInput, &n) || n == 0)
        {
            CFRelease(out);
            return nullptr;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%s%d", wantCategory ? " " : "", n);
        CFStringAppendCString(out, text, kCFStringEncodingUTF8);
    }
    return out;
}

namespace
{
struct NameCode
{
    AudioDevicePropertyID id;
    bool cfString, category, number, ignoreCustom;
};
const NameCode kNameCodes[] = {
    {Code("chnm"), false, true, true, false},  {Code("ccnm"), false, true, false, false},
    {Code("cnnm"), false, false, true, false}, {Code("lchn"), true, true, true, false},
    {Code("lccn"), true, true, false, false},  {Code("lcnn"), true, false, true, false},
    {Code("Mnam"), true, true, true, true},
};
const NameCode* NameCodeOf(AudioDevicePropertyID id)
{
    for (const NameCode& c : kNameCodes)
        if (c.id == id)
            return &c;
    return nullptr;
}
} // namespace

OSStatus PlugInDevice::GetPropertyInfo(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size,
                                       Boolean* writable)
{
    UInt32 s = 0;
    bool w = false;
    if (const NameCode* c = NameCodeOf(id))
    {
        if (c->cfString)
            s = sizeof(CFStringRef);
        else if (CFStringRef name = GetChannelName(channel, isInput, false, c->category, c->number))
        {
            s = static_cast<UInt32>(Utf8(name).size());
            CFRelease(name);
        }
        w = id == Code("chnm") || id == Code("lchn");
    }
    else if (id == kAudioDevicePropertyDeviceNameCFString)
        s = sizeof(CFStringRef), w = true;
    else if (id == kAudioDevicePropertyPreferredChannelsForStereo)
        s = 8, w = true;
    else if (FeatureGestalt(id) == 0)
        return kAudioHardwareUnknownPropertyError;
    else
        switch (id)
        {
        case Code("Orvo"):
        case Code("Msn#"):
            s = 4;
            break;
        case Code("Maut"):
        case Code("Mvol"):
        case Code("Mclc"):
            s = 4, w = true;
            break;
        default:
            return kAudioHardwareUnknownPropertyError; // not answered by this plug-in yet
        }
    if (size)
        *size = s;
    if (writable)
        *writable = w;
    return 0;
}

OSStatus PlugInDevice::GetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32* size,
                                   void* data)
{
    if (!size || !data)
        return kAudioHardwareBadPropertySizeError;
    if (const NameCode* c = NameCodeOf(id))
    {
        CFStringRef name = GetChannelName(channel, isInput, c->ignoreCustom, c->category, c->number);
        if (!name)
            return kAudioHardwareUnknownPropertyError;
        if (c->cfString)
        {
            if (*size < sizeof(CFStringRef))
            {
                CFRelease(name);
                return kAudioHardwareBadPropertySizeError;
            }
            std::memcpy(data, &name, sizeof name);
            *size = sizeof(CFStringRef);
            return 0;
        }
        const std::string text = Utf8(name);
        CFRelease(name);
        if (*size == 0)
            return kAudioHardwareBadPropertySizeError;
        std::memset(data, 0, *size);
        CopyBounded(static_cast<char*>(data), *size, text.c_str());
        *size = static_cast<UInt32>(text.size());
        return 0;
    }
    if (id == kAudioDevicePropertyDeviceNameCFString)
    {
        if (!fNameOverride)
            return kAudioHardwareUnknownPropertyError;
        if (*size < sizeof(CFStringRef))
            return kAudioHardwareBadPropertySizeError;
        CFRetain(fNameOverride);
        std::memcpy(data, &fNameOverride, sizeof fNameOverride);
        *size = sizeof(CFStringRef);
        return 0;
    }
    UInt32 want = 0;
    if (const OSStatus r = GetPropertyInfo(channel, isInput, id, &want, nullptr))
        return r;
    if (*size != want)
        return kAudioHardwareBadPropertySizeError;
    uint32_t value = 0;
    switch (id)
    {
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        uint32_t pair[2];
        GetPreferredStereoChannels(isInput, pair);
        std::memcpy(data, pair, sizeof pair);
        return 0;
    }
    case Code("Orvo"):
    {
        uint32_t asked = 0;
        std::memcpy(&asked, data, sizeof asked);
        value = FeatureGestalt(asked);
        break;
    }
    case Code("Msn#"):
        value = GetSerialNumber();
        break;
    case Code("Maut"):
    {
        std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
        PlugIn::Instance().GeneralPrefsAPIProlog();
        value = PlugIn::Instance().GetAutoLaunchEnabledBits();
        break;
    }
    case Code("Mvol"):
        value = GetStreamControlsEnable() ? 1 : 0;
        break;
    case Code("Mclc"):
        value = 0;
        break;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
    std::memcpy(data, &value, sizeof value);
    return 0;
}

OSStatus PlugInDevice::SetProperty(uint32_t channel, bool isInput, AudioDevicePropertyID id, UInt32 size,
                                   const void* data)
{
    UInt32 want = 0;
    Boolean writable = false;
    if (const OSStatus r = GetPropertyInfo(channel, isInput, id, &want, &writable))
        return r;
    if (size != want)
        return kAudioHardwareBadPropertySizeError;
    if (!writable)
        return kAudioHardwareIllegalOperationError;
    switch (id)
    {
    case Code("chnm"):
    case Code("lchn"):
    {
        CFStringRef name = nullptr;
        if (id == Code("lchn"))
        {
            if (!data)
                return kAudioHardwareIllegalOperationError;
            std::memcpy(&name, data, sizeof name);
            if (!name || CFGetTypeID(name) != CFStringGetTypeID())
                return kAudioHardwareIllegalOperationError;
            CFRetain(name);
        }
        else
        {
            std::string text(static_cast<const char*>(data), size);
            text.resize(std::strlen(text.c_str()));
            name = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingMacRoman);
            if (!name)
                return 0;
        }
        const CFReleaseOnExit release(name);
        std::lock_guard<std::recursive_mutex> g(fLock);
        return DemandChannelNames().SetCustomName(name, channel, isInput);
    }
    case kAudioDevicePropertyDeviceNameCFString:
    {
        CFStringRef name = nullptr;
        if (data)
            std::memcpy(&name, data, sizeof name);
        if (!name || CFGetTypeID(name) != CFStringGetTypeID())
            return kAudioHardwareIllegalOperationError;
        CFRetain(name);
        if (fNameOverride)
            CFRelease(fNameOverride);
        fNameOverride = name;
        FireChanged(0, true, kAudioDevicePropertyDeviceNameCFString);
        return 0;
    }
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        uint32_t pair[2];
        std::memcpy(pair, data, sizeof pair);
        const OSStatus r = SetPreferredStereoChannels(isInput, pair);
        return r ? r : kAudioHardwareUnknownPropertyError; // the sound system keeps the pair too
    }
    case Code("Maut"):
    {
        uint32_t bits;
        std::memcpy(&bits, data, sizeof bits);
        std::lock_guard<std::recursive_mutex> g(PlugIn::Instance().Lock());
        PlugIn::Instance().GeneralPrefsAPIProlog();
        PlugIn::Instance().SetAutoLaunchEnabledBits(bits);
        return 0;
    }
    case Code("Mvol"):
    {
        uint32_t v;
        std::memcpy(&v, data, sizeof v);
        SetStreamControlsEnable(v != 0);
        return 0;
    }
    case Code("Mclc"):
        SendProperty(CFSTR("ClearClip"), kCFBooleanTrue);
        return 0;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus PlugInDevice::GetStreamPropertyInfo(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                             UInt32* size, Boolean* writable)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    uint32_t deviceChannel = 0;
    bool input = false;
    if (!StreamNameChannel(stream, channel, id, deviceChannel, input))
        return kAudioHardwareUnknownPropertyError;
    return GetPropertyInfo(deviceChannel, input, id, size, writable);
}

OSStatus PlugInDevice::GetStreamProperty(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                         UInt32* size, void* data)
{
    std::lock_guard<std::recursive_mutex> g(fLock);
    uint32_t deviceChannel = 0;
    bool input = false;
    if (!StreamNameChannel(stream, channel, id, deviceChannel, input))
        return kAudioHardwareUnknownPropertyError;
    return GetProperty(deviceChannel, input, id, size, data);
}

bool PlugInDevice::StreamNameChannel(io_object_t stream, uint32_t channel, AudioDevicePropertyID id,
                                     uint32_t& deviceChannel, bool& input)
{
    if (!NameCodeOf(id) || id == Code("Mnam"))
        return false;
    bool found = false;
    deviceChannel = DemandChannelNames().ConvertStreamChannel(stream, channel, &input, &found);
    return found;
}

// ---- preferences of the device

std::string PlugInDevice::GetDevicePrefsPath()
{
    const std::string folder = PlugIn::Instance().GetPrefsBundlePath();
    CFTypeRef v = CopyEngineProperty(CFSTR("IOAudioEngineGlobalUniqueID"));
    std::string uid = v && CFGetTypeID(v) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(v)) : "";
    if (v)
        CFRelease(v);
    const std::string file = DevicePrefsFileName(uid);
    if (folder.empty() || file.empty())
        return "";
    return folder + file + ".plist";
}

void PlugInDevice::SavePrefs()
{
    if (!PlugIn::Instance().CreatePrefsBundle())
        return;
    IOConnectSetCFProperty(fConnection, CFSTR("SavingPrefs"), kCFBooleanTrue);
    CFTypeRef prefs = CopyEngineProperty(CFSTR("Preferences"));
    const std::string path = GetDevicePrefsPath();
    if (prefs && CFGetTypeID(prefs) == CFDictionaryGetTypeID() && !path.empty())
        WritePropertyListToFile(prefs, path);
    if (prefs)
        CFRelease(prefs);
}

void PlugInDevice::SendPrefsToDriver()
{
    PlugIn& p = PlugIn::Instance();
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(d);
    if (p.IsConsoleUser())
    {
        int32_t owner = 0;
        if (!ReadEngineNumber(CFSTR("OwnerUID"), owner) || static_cast<uint32_t>(owner) != p.GetUID())
        {
            const std::string path = GetDevicePrefsPath();
            CFDictionaryRef prefs = path.empty() ? nullptr : ReadPropertyListFromFile(path);
            if (!prefs)
                prefs = CFDictionaryCreate(kCFAllocatorDefault, nullptr, nullptr, 0,
                                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (prefs)
            {
                CFDictionarySetValue(d, CFSTR("Preferences"), prefs);
                CFRelease(prefs);
            }
            CFMutableDictionaryRef pedal = CFDictionaryCreateMutable(
                kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (pedal)
            {
                p.AddPedalKeysToDictionary(pedal);
                CFDictionarySetValue(d, CFSTR("PedalPrefs"), pedal);
                CFRelease(pedal);
            }
        }
    }
    AddNumberToDictionary(d, CFSTR("ProcessUID"), static_cast<int32_t>(p.GetUID()));
    uint32_t console = 0;
    if (p.GetConsoleUser(console))
        AddNumberToDictionary(d, CFSTR("ConsoleUID"), static_cast<int32_t>(console));
    IOConnectSetCFProperties(fConnection, d);
    CFRelease(d);
}
