#pragma once
// The sound system's names of one device's channels, read into memory so that the console can
// show them without a property read: per channel and direction the description (the user's
// name), the category ("Analog"), the channel number text and the driver's default name, with the
// abbreviated and stereo forms made from them. Records are only added or replaced, never removed:
// a channel that stops answering keeps its last names.
#include "links/LinkSoundSystem.h"
#include "model/DeviceInfo.h"

#include "UString/UString.h"

#include <vector>

class ChannelNameCache
{
public:
    enum eNameType : int
    {
        kDescription = 0,
        kDefaultDescription = 1,
        kCategoryDescription = 2,
        kChannelIDString = 3,
        kAbbreviated8 = 4,
        kAbbreviated4 = 5,
        kStereoDescription = 6,
    };

    struct CachedName
    {
        UString fDescription;         // 'lchn'
        UString fCategoryDescription; // 'lccn'
        UString fChannelIDString;     // 'lcnn'
        UString fDefaultDescription;  // 'Mnam'
        int32_t fElement = 0;         // the sound system's element: channel + 1
    };

    // No more elements than this are read per direction, whatever the device answers.
    static constexpr int32_t kMaxElements = 256;

    explicit ChannelNameCache(DeviceInfo info, LinkSoundSystem& calls = LinkSoundSystem::Platform());
    virtual ~ChannelNameCache() = default;
    ChannelNameCache(ChannelNameCache const&) = delete;
    ChannelNameCache& operator=(ChannelNameCache const&) = delete;

    void UpdateCachedNames();

    // Channels are 0-based; a channel never read gives the empty text.
    void GetChannelDescription(long channel, bool isInput, UString& out);
    void GetChannelDefaultDescription(long channel, bool isInput, UString& out);
    void GetChannelCategoryDescription(long channel, bool isInput, UString& out);
    void GetChannelIDString(long channel, bool isInput, UString& out);
    // The texts of this channel and the next as one pair name ("Analog 1-2").
    void GetStereoChannelDescription(long channel, bool isInput, UString& out);
    // Kinds 0, 1, 4, 5 and 6; kinds 2 and 3 leave out as it was.
    void GetCachedName(long channel, bool isInput, UString& out, eNameType kind);
    // The field of the kind (1, 2, 3; any other the description) of the record with this element;
    // empty when there is none.
    void GetCachedName(UString& out, unsigned long element, bool isInput, eNameType kind);
    static void AddOrUpdateCachedName(CachedName& name, std::vector<CachedName>& list);

    std::vector<CachedName> const& GetInputNames() const { return fInputNames; }
    std::vector<CachedName> const& GetOutputNames() const { return fOutputNames; }

private:
    // Reads every element of one direction until the first that does not answer.
    void ReadDirection(bool isInput, std::vector<CachedName>& list);
    bool GetChannelString(int32_t element, bool isInput, AudioDevicePropertyID id, UString& out);

    std::vector<CachedName> fInputNames;
    std::vector<CachedName> fOutputNames;
    DeviceInfo fDevice;
    LinkSoundSystem& fCalls;
};
