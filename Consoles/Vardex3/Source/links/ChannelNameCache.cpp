/*
 * Keeps a copy of the device's channel names, so that lookups need no call to the sound system.
 * UpdateCachedNames reads both directions through GetChannelString and must run before lookups can
 * find anything. The getters take channels counted from 0 and add 1 to reach the cached elements,
 * which count from 1. The overload of GetCachedName that takes a channel picks the getter for a
 * kind and builds the abbreviated and stereo forms from the cached parts.
 */
#include "links/ChannelNameCache.h"

#include "model/ChannelInfo.h"

#include "CoreFoundation/CoreFoundation.h"

namespace
{
constexpr AudioDevicePropertyID kDefaultNameProperty = PropertyCode("Mnam");
}

ChannelNameCache::ChannelNameCache(DeviceInfo info, LinkSoundSystem& calls)
    : fDevice(std::move(info)), fCalls(calls)
{
}

// Returns false and leaves out unchanged when the property call reports an error.
bool ChannelNameCache::GetChannelString(int32_t element, bool isInput, AudioDevicePropertyID id, UString& out)
{
    // One string reference: pointer-sized, so that the reference is never cut.
    CFStringRef text = nullptr;
    UInt32 size = sizeof text;
    if (fCalls.GetProperty(fDevice.fDeviceID, UInt32(element), isInput, id, &size, &text) != 0)
        return false;
    out = CFToUString(text);
    // The caller owns the string that the property call returns, so it is released once copied.
    // CFRelease must not be given null.
    if (text)
        CFRelease(text);
    return true;
}

// Stops at the first element for which one of the four strings cannot be read. That element is not
// stored, and entries cached earlier for it or for later elements stay as they were.
void ChannelNameCache::ReadDirection(bool isInput, std::vector<CachedName>& list)
{
    for (int32_t e = 1; e <= kMaxElements; ++e)
    {
        CachedName name;
        name.fElement = e;
        if (!GetChannelString(e, isInput, kAudioDevicePropertyChannelNameCFString, name.fDescription) ||
            !GetChannelString(e, isInput, kAudioDevicePropertyChannelCategoryNameCFString,
                              name.fCategoryDescription) ||
            !GetChannelString(e, isInput, kAudioDevicePropertyChannelNumberNameCFString,
                              name.fChannelIDString) ||
            !GetChannelString(e, isInput, kDefaultNameProperty, name.fDefaultDescription))
            return;
        AbbreviateOpticalNameHack(name.fDescription, true);
        AbbreviateOpticalNameHack(name.fCategoryDescription, true);
        AbbreviateOpticalNameHack(name.fDefaultDescription, true);
        AddOrUpdateCachedName(name, list);
    }
}

void ChannelNameCache::UpdateCachedNames()
{
    ReadDirection(true, fInputNames);
    ReadDirection(false, fOutputNames);
}

// Matches by element number, so repeated updates replace entries instead of adding duplicates.
void ChannelNameCache::AddOrUpdateCachedName(CachedName& name, std::vector<CachedName>& list)
{
    for (CachedName& n : list)
    {
        if (n.fElement == name.fElement)
        {
            n = name;
            return;
        }
    }
    list.push_back(name);
}

void ChannelNameCache::GetCachedName(UString& out, unsigned long element, bool isInput, eNameType kind)
{
    // Cleared first, so an element that is not cached yields an empty string.
    out.clear();
    for (CachedName const& n : isInput ? fInputNames : fOutputNames)
    {
        if (static_cast<unsigned long>(n.fElement) != element)
            continue;
        switch (kind)
        {
        case kDefaultDescription:
            out = n.fDefaultDescription;
            break;
        case kCategoryDescription:
            out = n.fCategoryDescription;
            break;
        case kChannelIDString:
            out = n.fChannelIDString;
            break;
        // Covers kDescription and the kinds that have no field of their own.
        default:
            out = n.fDescription;
            break;
        }
        return;
    }
}

void ChannelNameCache::GetChannelDescription(long channel, bool isInput, UString& out)
{
    GetCachedName(out, channel + 1, isInput, kDescription);
}

void ChannelNameCache::GetChannelDefaultDescription(long channel, bool isInput, UString& out)
{
    GetCachedName(out, channel + 1, isInput, kDefaultDescription);
}

void ChannelNameCache::GetChannelCategoryDescription(long channel, bool isInput, UString& out)
{
    GetCachedName(out, channel + 1, isInput, kCategoryDescription);
}

void ChannelNameCache::GetChannelIDString(long channel, bool isInput, UString& out)
{
    GetCachedName(out, channel + 1, isInput, kChannelIDString);
}

void ChannelNameCache::GetStereoChannelDescription(long channel, bool isInput, UString& out)
{
    // Channel 6 combines the strings of channels 6 and 7, which are elements 7 and 8. The final
    // call needs its leading :: because the member of the same name hides the free function.
    UString id1, id2, cat1, cat2;
    GetChannelIDString(channel, isInput, id1);
    GetChannelIDString(channel + 1, isInput, id2);
    GetChannelCategoryDescription(channel, isInput, cat1);
    GetChannelCategoryDescription(channel + 1, isInput, cat2);
    ::GetStereoChannelDescription(cat1, cat2, id1, id2, out);
}

void ChannelNameCache::GetCachedName(long channel, bool isInput, UString& out, eNameType kind)
{
    switch (kind)
    {
    case kDescription:
        GetChannelDescription(channel, isInput, out);
        break;
    case kDefaultDescription:
        GetChannelDefaultDescription(channel, isInput, out);
        break;
    case kAbbreviated8:
    // Both kinds shorten the category and identifier strings, not the description, and differ only
    // in the limit of 8 or 4.
    case kAbbreviated4:
    {
        UString category, id;
        GetChannelCategoryDescription(channel, isInput, category);
        GetChannelIDString(channel, isInput, id);
        AbbreviateInputString(out, category, id, kind == kAbbreviated8 ? 8 : 4);
        break;
    }
    case kStereoDescription:
        GetStereoChannelDescription(channel, isInput, out);
        break;
    // Other kinds leave out untouched, whereas a failed lookup in the plain description kinds
    // empties it.
    default:
        break;
    }
}
