/*
 * Keeps two views of one assignment in step: fInputMap gives the strip of each channel and fStrips
 * the channels of each strip. Joining or splitting a pair edits both and then rebuilds the lists
 * of enabled channels and strips, which the look-ups by enabled position rely on. Strips follow
 * channel order, so fInputMap never decreases; the searches and the strip count depend on that.
 */
#include "model/ChannelStripMap.h"

#include <algorithm>

namespace
{
// Position of `key` in an ascending list, or none.
unsigned long FindPosition(std::vector<uint32_t> const& list, unsigned long key)
{
    // The binary search needs ascending order, which RefreshEnabledMaps provides by walking the
    // channels upwards.
    auto place = std::lower_bound(list.begin(), list.end(), key);
    if (place == list.end() || *place != key)
    {
        return ChannelStripMap::kNone;
    }
    return static_cast<unsigned long>(place - list.begin());
}
} // namespace

ChannelStripMap::ChannelStripMap(CoreDeviceClient* client, unsigned long count)
    : fCount(static_cast<uint32_t>(count)), fInputMap(count), fStrips(count), fClient(client)
{
    SetDefaultMapping();
}

// Gives each channel its own strip. The enabled lists are not touched here; RefreshEnabledMaps
// fills them, so they are empty after construction until it runs.
void ChannelStripMap::SetDefaultMapping()
{
    fInputMap.resize(fCount);
    fStrips.resize(fCount);
    for (uint32_t c = 0; c < fCount; ++c)
    {
        fInputMap[c] = c;
        fStrips[c] = channelMap{c};
    }
}

void ChannelStripMap::RefreshEnabledMaps()
{
    fEnabledInputs.clear();
    fEnabledStrips.clear();
    // Without a client no channel counts as enabled, and both lists stay empty.
    if (fClient == nullptr)
    {
        return;
    }
    for (uint32_t c = 0; c < fCount; ++c)
    {
        if (fClient->GetInputEnabledState(this, c))
        {
            fEnabledInputs.push_back(c);
        }
    }
    for (uint32_t c : fEnabledInputs)
    {
        const uint32_t s = fInputMap[c];
        // Both channels of a pair name the same strip one after the other, so comparing with the
        // last entry is enough to avoid duplicates. With strips 0, 0, 1, 2 and channels 0, 1 and 3
        // enabled, the list becomes 0, 2.
        if (fEnabledStrips.empty() || fEnabledStrips.back() != s)
        {
            fEnabledStrips.push_back(s);
        }
    }
}

// Accepts the strip of either partner. With four single channels, strip 1 holds channel 1, so the
// work moves to channel 0 and strip 0; fInputMap goes from 0, 1, 2, 3 to 0, 0, 1, 2.
void ChannelStripMap::CreateStereoPair(unsigned long strip)
{
    if (strip >= fStrips.size() || fStrips[strip].size() != 1)
    {
        return;
    }
    uint32_t c = fStrips[strip][0];
    if (c & 1)
    {
        c -= 1;
        strip = fInputMap[c];
        if (fStrips[strip].size() != 1)
        {
            return;
        }
    }
    // An even last channel of an odd count has no partner: nothing to join.
    if (c + 1 >= fCount || strip + 1 >= fStrips.size())
    {
        return;
    }
    fStrips[strip].push_back(c + 1);
    fStrips.erase(fStrips.begin() + static_cast<long>(strip) + 1);
    // Starts at the odd partner, which moves onto the joined strip, and shifts all later channels
    // down over the removed strip.
    for (uint32_t i = c + 1; i < fCount; ++i)
    {
        fInputMap[i] -= 1;
    }
    RefreshEnabledMaps();
}

// Reverses CreateStereoPair: the odd channel gets a new strip right after the even one, and later
// channels move up by one, so 0, 0, 1, 2 becomes 0, 1, 2, 3.
void ChannelStripMap::BreakStereoPair(unsigned long strip)
{
    if (strip >= fStrips.size() || fStrips[strip].size() != 2)
    {
        return;
    }
    const uint32_t e = fStrips[strip][0] & ~1u;
    fStrips[strip].pop_back();
    fStrips.insert(fStrips.begin() + static_cast<long>(strip) + 1, channelMap{e + 1});
    for (uint32_t i = e + 1; i < fCount; ++i)
    {
        fInputMap[i] += 1;
    }
    RefreshEnabledMaps();
}

unsigned long ChannelStripMap::GetChannelMap(unsigned long input) const
{
    return input < fCount ? fInputMap[input] : kNone;
}

unsigned long ChannelStripMap::GetChannelStripCount() const
{
    // The last channel is on the highest strip, so its number plus one is the count.
    return fInputMap.empty() ? 0 : fInputMap.back() + 1;
}

unsigned long ChannelStripMap::GetFirstChannelInput(unsigned long strip) const
{
    if (strip >= fStrips.size() || fStrips[strip].empty())
    {
        return kNone;
    }
    return fStrips[strip][0];
}

bool ChannelStripMap::IsChannelStereoPair(unsigned long strip) const
{
    return strip < fStrips.size() && fStrips[strip].size() == 2;
}

bool ChannelStripMap::IsInputStereoPair(unsigned long input) const
{
    return input < fCount && IsChannelStereoPair(fInputMap[input]);
}

// A pair gives its second, odd channel. A single channel gives the other half of its even and odd
// couple by parity alone: 4 gives 5 and 5 gives 4.
unsigned long ChannelStripMap::GetInputIDOfStereoPair(unsigned long strip) const
{
    if (strip >= fStrips.size())
    {
        return kNone;
    }
    channelMap const& s = fStrips[strip];
    if (s.size() == 2)
    {
        return s[1];
    }
    if (s.size() == 1)
    {
        return (s[0] & 1) ? s[0] - 1 : s[0] + 1;
    }
    return kNone;
}

unsigned long ChannelStripMap::GetChannelFromEnabledChannel(unsigned long n) const
{
    return n < fEnabledStrips.size() ? fEnabledStrips[n] : kNone;
}

unsigned long ChannelStripMap::GetEnabledChannelFromChannel(unsigned long strip) const
{
    return FindPosition(fEnabledStrips, strip);
}

// Answers for the strip, not the channel: a disabled channel paired with an enabled one still gets
// the position of their common strip.
unsigned long ChannelStripMap::GetEnabledChannelFromInput(unsigned long input) const
{
    return input < fCount ? GetEnabledChannelFromChannel(fInputMap[input]) : kNone;
}

unsigned long ChannelStripMap::GetFirstChannelInputEnabled(unsigned long n) const
{
    return n < fEnabledStrips.size() ? GetFirstChannelInput(fEnabledStrips[n]) : kNone;
}

unsigned long ChannelStripMap::GetInputIDOfStereoPairEnabled(unsigned long n) const
{
    return n < fEnabledStrips.size() ? GetInputIDOfStereoPair(fEnabledStrips[n]) : kNone;
}

unsigned long ChannelStripMap::GetInputFromEnabledInput(unsigned long n) const
{
    return n < fEnabledInputs.size() ? fEnabledInputs[n] : kNone;
}

unsigned long ChannelStripMap::GetEnabledInputFromInput(unsigned long input) const
{
    return FindPosition(fEnabledInputs, input);
}
