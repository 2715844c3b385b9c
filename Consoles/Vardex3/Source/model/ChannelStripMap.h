#pragma once
// How the channels of one direction of an interface are shown as console strips: each strip
// shows one channel or an even channel and the odd one after it (a stereo pair). The map also
// keeps the channels enabled in the interface's current mode and the strips that show any of
// them; the console shows only enabled strips and numbers them by their place in that list.
// 0xFFFF stands for none in every look-up.
#include <cstdint>
#include <vector>

class ChannelStripMap
{
public:
    static constexpr unsigned long kNone = 0xFFFF;

    // The device link that says which channels are enabled.
    class CoreDeviceClient
    {
    public:
        virtual ~CoreDeviceClient() = default;
        virtual bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) = 0;
    };

    typedef uint32_t inputMap;                // the strip showing one channel
    typedef std::vector<uint32_t> channelMap; // the channels one strip shows

    ChannelStripMap(CoreDeviceClient* client, unsigned long count);

    void SetDefaultMapping();
    void RefreshEnabledMaps();
    void CreateStereoPair(unsigned long strip);
    void BreakStereoPair(unsigned long strip);

    unsigned long GetChannelMap(unsigned long input) const;
    unsigned long GetChannelStripCount() const;
    unsigned long GetFirstChannelInput(unsigned long strip) const;
    bool IsChannelStereoPair(unsigned long strip) const;
    bool IsInputStereoPair(unsigned long input) const;
    unsigned long GetInputIDOfStereoPair(unsigned long strip) const;
    unsigned long GetEnabledChannelStripCount() const { return fEnabledStrips.size(); }
    unsigned long GetChannelFromEnabledChannel(unsigned long n) const;
    unsigned long GetEnabledChannelFromChannel(unsigned long strip) const;
    unsigned long GetEnabledChannelFromInput(unsigned long input) const;
    unsigned long GetFirstChannelInputEnabled(unsigned long n) const;
    unsigned long GetInputIDOfStereoPairEnabled(unsigned long n) const;
    unsigned long GetInputFromEnabledInput(unsigned long n) const;
    unsigned long GetEnabledInputFromInput(unsigned long input) const;
    // Number of enabled channels.
    unsigned long GetEnabledInputCount() const { return fEnabledInputs.size(); }

private:
    uint32_t fCount;
    std::vector<inputMap> fInputMap;
    std::vector<channelMap> fStrips;
    std::vector<uint32_t> fEnabledInputs;
    std::vector<uint32_t> fEnabledStrips;
    CoreDeviceClient* fClient;
};
