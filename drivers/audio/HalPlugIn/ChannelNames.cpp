/*
 * Translates between device channel numbers, channel IDs and positions within a stream, and keeps
 * the user's channel names. The first query walks the engine's children in the I/O Registry and
 * caches the usable streams along with mutable copies of the device's name lists. Later queries
 * answer from that cache until Inval drops it. Custom names are stored by channel ID, so naming
 * calls first turn the channel number into an ID.
 */
#include "PlugIn.h"

#include <algorithm>

namespace
{
// Returns the fallback when the property is missing or is not a number. The value is read as 64
// bits and then narrowed to 32.
int32_t Number(io_object_t e, const char* key, int32_t fallback)
{
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef v = IORegistryEntryCreateCFProperty(e, k, kCFAllocatorDefault, 0);
    CFRelease(k);
    int64_t n = fallback;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    if (v)
        CFRelease(v);
    return static_cast<int32_t>(n);
}
} // namespace

ChannelNames::ChannelNames(PlugInDevice* device) : fDevice(device) {}

ChannelNames::~ChannelNames()
{
    Inval();
    fDevice = nullptr;
}

// Gives up the references the cache holds and clears the found flag, so the next Demand searches
// again. A second call in a row finds null lists and no streams, and does nothing.
void ChannelNames::Inval()
{
    if (fInputNames)
        CFRelease(fInputNames);
    if (fOutputNames)
        CFRelease(fOutputNames);
    fInputNames = fOutputNames = nullptr;
    for (StreamInfo& s : fStreams)
    {
        if (s.fDescription)
            CFRelease(s.fDescription);
        IOObjectRelease(s.fStream);
    }
    fStreams.clear();
    fStreamsFound = false;
}

void ChannelNames::FindStreams()
{
    // Set before the search, so if the iterator call below throws, later queries see an empty
    // stream list instead of searching again until Inval.
    fStreamsFound = true;
    // Mutable copies let SetCustomName edit an entry in place. A direction for which the device
    // returns no list stays null, which the naming methods test for.
    for (bool input : {true, false})
        if (CFArrayRef names = fDevice->GetChannelNamesProperty(input))
        {
            (input ? fInputNames : fOutputNames) = CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, names);
            CFRelease(names);
        }
    io_iterator_t it = IO_OBJECT_NULL;
    const kern_return_t r = IORegistryEntryGetChildIterator(fDevice->GetEngine(), kIOServicePlane, &it);
    if (r != kIOReturnSuccess)
        ORVO_THROW(kOrvoKernelError, r);
    // IOIteratorNext hands over a reference: a skipped child is released at once, a kept one stays
    // in fStreams until Inval.
    while (io_object_t child = IOIteratorNext(it))
    {
        CFTypeRef description = nullptr;
        // Zero is also the fallback, so a stream lacking either property is skipped just like one
        // that is unavailable or has no starting channel.
        if (IOObjectConformsTo(child, "IOAudioStream") && Number(child, "IOAudioStreamAvailable", 0) != 0 &&
            Number(child, "IOAudioStreamStartingChannelNumber", 0) != 0)
        {
            description = IORegistryEntryCreateCFProperty(child, CFSTR("IOAudioStreamDescription"),
                                                          kCFAllocatorDefault, 0);
            if (description && CFGetTypeID(description) != CFStringGetTypeID())
            {
                CFRelease(description);
                description = nullptr;
            }
        }
        if (!description)
        {
            IOObjectRelease(child);
            continue;
        }
        // Zeroed so that a stream without a format dictionary has a channel count of 0, and the
        // range tests below never match it.
        StreamInfo s{};
        s.fStream = child;
        // The fallback 2 differs from 1, so a stream with no direction counts as output.
        s.fIsInput = Number(child, "IOAudioStreamDirection", 2) == 1;
        s.fStartingChannelNumber =
            static_cast<uint32_t>(Number(child, "IOAudioStreamStartingChannelNumber", 0));
        s.fStartingChannelID = static_cast<uint32_t>(Number(child, "IOAudioStreamStartingChannelID", 0));
        CFTypeRef format =
            IORegistryEntryCreateCFProperty(child, CFSTR("IOAudioStreamFormat"), kCFAllocatorDefault, 0);
        if (format && CFGetTypeID(format) == CFDictionaryGetTypeID())
            s.fChannelCount = static_cast<uint32_t>(
                GetNumericProperty(static_cast<CFDictionaryRef>(format), CFSTR("IOAudioStreamNumChannels")));
        if (format)
            CFRelease(format);
        s.fDescription = static_cast<CFStringRef>(description);
        fStreams.push_back(s);
    }
    IOObjectRelease(it);
    // Lookups that scan to the end keep the last match, so this order decides which stream wins if
    // ranges overlap. Streams with equal IDs stay in registry order.
    std::stable_sort(fStreams.begin(), fStreams.end(),
                     [](const StreamInfo& a, const StreamInfo& b)
                     { return a.fStartingChannelID < b.fStartingChannelID; });
}

void ChannelNames::Demand()
{
    if (!fStreamsFound)
        FindStreams();
}

// Demand comes after the device's check, so a cache dropped during that check would be rebuilt
// before the caller reads it.
void ChannelNames::Check(bool input)
{
    fDevice->CheckActiveChannelCount(input);
    Demand();
}

// The channel counts from 1 within its stream: channel 2 of a stream starting at number 3 gives 3
// + 2 - 1 = 4. It is not compared with the stream's channel count. For an unknown stream isInput
// is left untouched.
uint32_t ChannelNames::ConvertStreamChannel(io_object_t stream, uint32_t channel, bool* isInput, bool* found)
{
    Demand();
    for (const StreamInfo& s : fStreams)
        if (IOObjectIsEqualTo(s.fStream, stream))
        {
            *found = true;
            *isInput = s.fIsInput;
            return s.fStartingChannelNumber + channel - 1;
        }
    *found = false;
    return 0;
}

// With a stream of two channels starting at ID 5 and number 1, ID 6 gives 6 - 5 + 1 = 2, while ID
// 7 is outside. The output is written only on a match.
bool ChannelNames::ChannelIDToNumber(uint32_t id, bool input, int* number)
{
    Check(input);
    bool found = false;
    for (const StreamInfo& s : fStreams)
        if (s.fIsInput == input && id >= s.fStartingChannelID && id < s.fStartingChannelID + s.fChannelCount)
        {
            *number = static_cast<int>(id - s.fStartingChannelID + s.fStartingChannelNumber);
            found = true;
        }
    return found;
}

// Inverse of ChannelIDToNumber: in the same stream, number 2 gives 2 - 1 + 5 = 6.
bool ChannelNames::ChannelNumberToID(uint32_t number, bool input, uint32_t* id)
{
    Check(input);
    bool found = false;
    for (const StreamInfo& s : fStreams)
        if (s.fIsInput == input && number >= s.fStartingChannelNumber &&
            number < s.fStartingChannelNumber + s.fChannelCount)
        {
            *id = number - s.fStartingChannelNumber + s.fStartingChannelID;
            found = true;
        }
    return found;
}

// Gives the position within the stream, counted from 1: number 4 in a stream starting at 3 gives
// 2. On failure the channel is 0.
bool ChannelNames::GetChannelNumber(uint32_t number, bool input, int* channel)
{
    Check(input);
    *channel = 0;
    if (fStreams.empty())
        return false;
    bool found = false;
    for (const StreamInfo& s : fStreams)
        if (s.fIsInput == input && number >= s.fStartingChannelNumber &&
            number < s.fStartingChannelNumber + s.fChannelCount)
        {
            *channel = static_cast<int>(number - s.fStartingChannelNumber + 1);
            found = true;
        }
    return found;
}

// The name is the description of the whole stream, so its channels share it. With no streams in
// either direction a placeholder is returned as a success. The caller owns the string in both
// cases.
bool ChannelNames::GetChannelName(uint32_t number, bool input, CFStringRef& name)
{
    Check(input);
    if (fStreams.empty())
    {
        name = CFStringCreateWithCString(
            kCFAllocatorDefault, input ? "No inputs enabled" : "No outputs enabled", kCFStringEncodingUTF8);
        return true;
    }
    const StreamInfo* match = nullptr;
    for (const StreamInfo& s : fStreams)
        if (s.fIsInput == input && number >= s.fStartingChannelNumber &&
            number < s.fStartingChannelNumber + s.fChannelCount)
            match = &s;
    if (!match)
        return false;
    name = CFStringCreateCopy(kCFAllocatorDefault, match->fDescription);
    return true;
}

// An output is left as it was when its list is missing, so callers should set both to null
// beforehand. They own the copies they receive.
void ChannelNames::GetCustomNameCopies(CFArrayRef& inputNames, CFArrayRef& outputNames)
{
    Demand();
    if (fInputNames)
        inputNames = CFArrayCreateCopy(kCFAllocatorDefault, fInputNames);
    if (fOutputNames)
        outputNames = CFArrayCreateCopy(kCFAllocatorDefault, fOutputNames);
}

OSStatus ChannelNames::SetCustomName(CFStringRef name, uint32_t number, bool input)
{
    uint32_t id = 0;
    // The conversion has to come first: it loads the cache, and the name lists read below are
    // filled then.
    if (!ChannelNumberToID(number, input, &id) || !name || fStreams.empty())
        return kAudioHardwareUnspecifiedError;
    CFMutableArrayRef names = input ? fInputNames : fOutputNames;
    // The list holds one entry per channel ID; an ID past its end is refused.
    if (!names || id == 0 || static_cast<CFIndex>(id) > CFArrayGetCount(names))
        return kAudioHardwareUnspecifiedError;
    // IDs count from 1 and the array from 0. The cached list is changed first, then handed whole
    // to the device.
    AddCFStringToCFArrayAtIndexAsCFData(name, names, static_cast<CFIndex>(id - 1));
    fDevice->SetChannelNamesProperty(input, names);
    return kAudioHardwareNoError;
}

bool ChannelNames::CopyCustomName(CFStringRef& name, uint32_t number, bool input)
{
    uint32_t id = 0;
    if (!ChannelNumberToID(number, input, &id) || fStreams.empty())
        return false;
    CFMutableArrayRef names = input ? fInputNames : fOutputNames;
    if (!names || id == 0)
        return false;
    CFStringRef s = GetCFStringFromCFArrayAtIndex(names, static_cast<CFIndex>(id - 1));
    if (!s)
        return false;
    // An empty entry means no custom name, so it is released and reported as not found. Otherwise
    // the reference passes to the caller.
    if (CFStringGetLength(s) == 0)
    {
        CFRelease(s);
        return false;
    }
    name = s;
    return true;
}
