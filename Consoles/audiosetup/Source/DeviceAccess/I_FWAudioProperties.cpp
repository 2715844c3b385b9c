// Settings reached through the sound system's device properties: rates, clock sources, play-through,
// the driver's stream-controls switch, the video task type and the bus bandwidth check.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "DeviceAccess/I_FWAudio.h"
#include "DeviceAccess/SoundSystem.h"

namespace
{
// Passed as the isInput argument, so false selects the output side.
const Boolean kOutput = false;
const UInt32 kMaster = 0;
const UInt32 kStreamDescriptionSize = 40;
// Speed 2 has two meanings, and the USB flag decides which of them applies, so that flag has to be
// tested before the speed.
const UInt32 kHighSpeed = 2, kFireWire400 = 2, kFireWire800 = 3;
const unsigned long kFireWire400Limit = 4924, kFireWire800Limit = 9848;

bool PropertiesDeviceListed(const FWAudioDevice* device)
{
    return device && gDeviceList && gDeviceList->Contains(device);
}

// A zeroed work buffer; one that cannot be had raises OrvoOSErr with -108.
template <class T> std::vector<T> WorkBuffer(size_t count)
{
    try
    {
        return std::vector<T>(count);
    }
    catch (const std::bad_alloc&)
    {
        // Raised as the same type as a failed sound-system call, so ReportCurrentException logs it
        // and shows no alert.
        throw ORVO_OS_ERR(kOutOfMemoryStatus);
    }
}

// The clock source ids of the device (its 'csc#' list).
std::vector<UInt32> ClockSources(const FWAudioDevice* device)
{
    const SoundSystemCalls& ss = SoundSystem();
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(
        ss.deviceGetPropertyInfo(device->deviceID, kMaster, kOutput, Code4("csc#"), &size, nullptr));
    // The byte size is rounded down to whole ids. An empty list returns early, so no read is made
    // with a zero-length buffer.
    std::vector<UInt32> ids = WorkBuffer<UInt32>(size / sizeof(UInt32));
    if (ids.empty())
        return ids;
    UInt32 bytes = static_cast<UInt32>(ids.size() * sizeof(UInt32));
    ORVO_THROW_IF_ERR(
        ss.deviceGetProperty(device->deviceID, kMaster, kOutput, Code4("csc#"), &bytes, ids.data()));
    // The list can change between the size query and the read, so only ids actually returned are
    // kept: 16 bytes announced and 12 returned leave 3 ids. The min keeps resize from adding
    // made-up zero ids.
    ids.resize(std::min<size_t>(ids.size(), bytes / sizeof(UInt32)));
    return ids;
}

UInt32 ClockSourceCount(const FWAudioDevice* device)
{
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(SoundSystem().deviceGetPropertyInfo(device->deviceID, kMaster, kOutput, Code4("csc#"),
                                                          &size, nullptr));
    return size / sizeof(UInt32);
}

// The id of clock source number source (1 to the count), or false when there is no such source.
bool ClockSourceID(const FWAudioDevice* device, long source, UInt32& id)
{
    const UInt32 count = ClockSourceCount(device);
    if (source < 1 || static_cast<unsigned long>(source) > count)
        return false;
    const std::vector<UInt32> ids = ClockSources(device);
    // The count and the list come from separate queries, so the position is checked again against
    // the list that was really read.
    if (static_cast<size_t>(source) > ids.size())
        return false;
    id = ids[static_cast<size_t>(source) - 1];
    return true;
}

// Hands the status back and does not throw, because callers differ: the clock source and video
// task queries turn a failure into 0, the monitoring and stream-controls queries raise it. The
// value starts at 0 in case the call writes nothing.
UInt32 ReadWord(const FWAudioDevice* device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                OSStatus& status)
{
    UInt32 value = 0, size = sizeof value;
    status = SoundSystem().deviceGetProperty(device->deviceID, channel, isInput, id, &size, &value);
    return value;
}

void WriteWord(const FWAudioDevice* device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
               UInt32 value)
{
    ORVO_THROW_IF_ERR(SoundSystem().deviceSetProperty(device->deviceID, nullptr, channel, isInput, id,
                                                      sizeof value, &value));
}
} // namespace

// Gives 1, 2 or 4 and nothing else, which the phones lists rely on. 48000 gives 1, 88200 and 96000
// give 2, 176400 gives 4; a rate of 0 from an unlisted device counts as 1.
long GetSampleRateMult(long rate)
{
    if (rate < 86000)
        return 1;
    if (rate < 100000)
        return 2;
    return 4;
}

// Returns whole hertz with any fraction dropped. An unlisted device gives 0, but a failed read
// raises an error, so callers have to expect both.
long FWAudio_GetNominalSampleRate(FWAudioDevice* device)
{
    if (!PropertiesDeviceListed(device))
        return 0;
    Float64 rate = 0.0;
    UInt32 size = sizeof rate;
    ORVO_THROW_IF_ERR(
        SoundSystem().deviceGetProperty(device->deviceID, kMaster, kOutput, Code4("nsrt"), &size, &rate));
    return static_cast<long>(std::trunc(rate));
}

void FWAudio_SetSampleRate(FWAudioDevice* device, long rate)
{
    if (!PropertiesDeviceListed(device))
        return;
    const Float64 value = static_cast<Float64>(rate);
    ORVO_THROW_IF_ERR(SoundSystem().deviceSetProperty(device->deviceID, nullptr, kMaster, kOutput,
                                                      Code4("nsrt"), sizeof value, &value));
}

long FWAudio_GetSampleRateMult(FWAudioDevice* device)
{
    return PropertiesDeviceListed(device) ? GetSampleRateMult(FWAudio_GetNominalSampleRate(device)) : 1;
}

// Meant to be called with n = 0, 1, 2 and so on until it returns 0. The formats are not merged, so
// a rate offered by two formats comes back twice.
long FWAudio_GetNthAvailableSampleRate(FWAudioDevice* device, long n)
{
    if (!PropertiesDeviceListed(device))
        return 0;
    const SoundSystemCalls& ss = SoundSystem();
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(
        ss.deviceGetPropertyInfo(device->deviceID, kMaster, kOutput, Code4("sfm#"), &size, nullptr));
    const UInt32 count = size / kStreamDescriptionSize;
    // The cast makes a negative n too large to pass, so it ends here with 0.
    if (static_cast<unsigned long>(n) >= count)
        return 0;
    std::vector<unsigned char> formats =
        WorkBuffer<unsigned char>(static_cast<size_t>(count) * kStreamDescriptionSize);
    UInt32 bytes = static_cast<UInt32>(formats.size());
    ORVO_THROW_IF_ERR(
        ss.deviceGetProperty(device->deviceID, kMaster, kOutput, Code4("sfm#"), &bytes, formats.data()));
    // Only the formats that the bytes returned hold exist.
    if (static_cast<unsigned long>(n) >=
        std::min<UInt32>(bytes, static_cast<UInt32>(formats.size())) / kStreamDescriptionSize)
        return 0;
    Float64 rate = 0;
    // The rate is the first field of each 40-byte description, so n = 2 reads 8 bytes at offset
    // 80. It is copied out because a byte buffer need not be aligned for a Float64.
    std::memcpy(&rate, formats.data() + static_cast<size_t>(n) * kStreamDescriptionSize, sizeof rate);
    return static_cast<long>(std::trunc(rate));
}

long FWAudio_GetNthWordSource(FWAudioDevice* device, long n)
{
    if (!PropertiesDeviceListed(device))
        return 0;
    // Turns the zero-based n into the source numbers used by the other word source functions,
    // which start at 1. That leaves 0 free to mean that there are no more.
    return static_cast<unsigned long>(n) < ClockSourceCount(device) ? n + 1 : 0;
}

// Writes *name only after the lookup succeeds; with an unlisted device or an unknown source it
// stays as the caller left it. The string reference is passed on and not released here.
void FWAudio_GetWordSourceName(FWAudioDevice* device, long source, CFStringRef* name)
{
    if (!PropertiesDeviceListed(device) || !name)
        return;
    UInt32 id = 0;
    if (!ClockSourceID(device, source, id))
        return;
    CFStringRef out = nullptr;
    // The translation carries the id in and the string out through pointers to these two locals,
    // so both have to outlive the call.
    AudioValueTranslation t{&id, sizeof id, &out, sizeof out};
    UInt32 size = sizeof t;
    ORVO_THROW_IF_ERR(
        SoundSystem().deviceGetProperty(device->deviceID, kMaster, kOutput, Code4("lcsn"), &size, &t));
    *name = out;
}

// Translates the current id into its position in the list, plus 1. The result is 0 when there are
// no sources, when the current id cannot be read or when it is not in the list.
long FWAudio_GetWordSource(FWAudioDevice* device)
{
    if (!PropertiesDeviceListed(device) || ClockSourceCount(device) == 0)
        return 0;
    const std::vector<UInt32> ids = ClockSources(device);
    OSStatus status = 0;
    const UInt32 current = ReadWord(device, kMaster, kOutput, Code4("csrc"), status);
    if (status != 0)
        return 0;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == current)
            return static_cast<long>(i) + 1;
    return 0;
}

void FWAudio_SetWordSource(FWAudioDevice* device, long source)
{
    if (!PropertiesDeviceListed(device))
        return;
    UInt32 id = 0;
    if (ClockSourceID(device, source, id))
        WriteWord(device, kMaster, kOutput, Code4("csrc"), id);
}

// Writes to each monitorable input and not just the chosen pair, so an earlier selection is
// cleared. With 4 such inputs, left 1, right 2 and on set, channels 1 and 2 get 1 and channels 3
// and 4 get 0. A failed write raises an error and leaves the later channels as they were.
void FWAudio_SetDeviceMonitorInputs(FWAudioDevice* device, long left, long right, long on)
{
    if (!PropertiesDeviceListed(device))
        return;
    const long inputs = FWAudio_GetNumActiveInputs(device);
    for (long c = 1; c <= inputs; ++c)
        if (FWAudio_IsInputMonitorable(device, c))
            WriteWord(device, static_cast<UInt32>(c), true, Code4("thru"),
                      (on && (c == left || c == right)) ? 1 : 0);
}

// Works the pair out from the channels themselves: the first one playing through is left, the last
// is right. Channels 3 and 4 give 3, 4 and on = 1; channel 3 alone gives 3 for both.
void FWAudio_GetDeviceMonitorInputs(FWAudioDevice* device, long* left, long* right, long* on)
{
    if (!PropertiesDeviceListed(device) || !left || !right || !on)
        return;
    const long inputs = FWAudio_GetNumActiveInputs(device);
    // With no active inputs the three results are left untouched, so the caller should set them
    // beforehand.
    if (inputs <= 0)
        return;
    *left = *right = *on = 0;
    for (long c = 1; c <= inputs; ++c)
    {
        if (!FWAudio_IsInputMonitorable(device, c))
            continue;
        OSStatus status = 0;
        const UInt32 thru = ReadWord(device, static_cast<UInt32>(c), true, Code4("thru"), status);
        ORVO_THROW_IF_ERR(status);
        if (!thru)
            continue;
        if (!*on)
            *left = c;
        *right = c;
        *on = 1;
    }
}

void FWAudio_SetStreamControlsEnable(FWAudioDevice* device, bool on)
{
    if (PropertiesDeviceListed(device))
        WriteWord(device, kMaster, kOutput, Code4("Mvol"), on ? 1 : 0);
}

bool FWAudio_GetStreamControlsEnable(FWAudioDevice* device)
{
    if (!PropertiesDeviceListed(device))
        return false;
    OSStatus status = 0;
    const UInt32 value = ReadWord(device, kMaster, kOutput, Code4("Mvol"), status);
    ORVO_THROW_IF_ERR(status);
    return value != 0;
}

long FWAudio_GetVideoTaskType(FWAudioDevice* device)
{
    if (!PropertiesDeviceListed(device) || device->deviceID == 0)
        return 0;
    OSStatus status = 0;
    const UInt32 value = ReadWord(device, kMaster, kOutput, Code4("Mvct"), status);
    // A failed read gives 0, which the caller cannot tell from a stored value of 0.
    return status == 0 ? static_cast<long>(value) : 0;
}

bool FWAudio_CanSetDefaultStereoChannelProperty()
{
    UInt32 version = 0;
    if (!SoundSystem().bundleVersionForIdentifier("com.apple.audio.toolbox.AudioToolbox", &version))
        return false;
    // The lowest version accepted is 0x01300000. A bundle that cannot be found counts as too old.
    return version > 0x012FFFFF;
}

bool FWAudio_GetDeviceIsAudioCapable(FWAudioDevice* device, bool& onUSB)
{
    onUSB = false;
    unsigned long outBW = 0, inBW = 0, controller = 0, speed = 0, isUSB = 0;
    FWAudio_GetBandwidthRequirements(device, outBW, inBW, controller, speed, isUSB);
    onUSB = isUSB != 0;
    unsigned long sum = 0;
    // The walk ends at the first null device. It includes the device being asked about when that
    // is listed, so its own needs are part of the sum.
    for (long i = 0; FWAudioDevice* other = FWAudio_GetNthDevice(i); ++i)
    {
        unsigned long o = 0, in = 0, c = 0, s = 0, usb = 0;
        FWAudio_GetBandwidthRequirements(other, o, in, c, s, usb);
        // Devices compete only with others on the same controller, and USB devices take no part in
        // the FireWire sum.
        if (usb == 0 && c == controller)
            sum += o + in;
    }
    if (onUSB)
        return speed == kHighSpeed;
    // The limits are inclusive: a sum of 4924 passes at this speed and 4925 does not. A speed that
    // matches neither constant is refused.
    if (speed == kFireWire400)
        return sum <= kFireWire400Limit;
    if (speed == kFireWire800)
        return sum <= kFireWire800Limit;
    return false;
}
