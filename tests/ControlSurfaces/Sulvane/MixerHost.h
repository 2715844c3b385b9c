#pragma once
// A console host with a mixer behind it: channels with capabilities, pans, trims, switches, levels
// and scribble texts per bus; buses with mutes, levels and names; the device's name. It answers
// what the plug-in asks, carries out what it is told (remembering the modifier bits each change
// came with), and can send the plug-in the notices a console sends.
#include "PlugInApi/VardexPlugInApi.h"

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace sulvanetest
{

class MixerHost : public VardexPlugInApi::VardexPlugInHost
{
public:
    struct Change
    {
        uint32_t kind, property, bus, channel, value, modifiers;
    };

    MixerHost(uint32_t buses, uint32_t channels, std::string device = "Studio")
        : fBuses(buses), fChannels(channels), fDeviceName(std::move(device))
    {
        for (uint32_t b = 0; b < buses; ++b)
            fBusNames[b] = "Mix " + std::to_string(b + 1);
        for (uint32_t c = 0; c < channels; ++c)
            fNames[c] = "In " + std::to_string(c + 1);
    }

    uint32_t GetVardexPlugInApiVersion() override { return 1; }

    bool GetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* r) override
    {
        using namespace VardexPlugInApi;
        ++fQuestions;
        if (r->kind == kVardexBusProperty)
        {
            if (r->property == kBusCount)
                return Answer(r, fBuses);
            if (r->bus >= fBuses)
                return false;
            if (r->property == kBusDeviceName)
                return AnswerText(r, fDeviceName);
            if (r->property == kBusName)
                return AnswerText(r, fBusNames[r->bus]);
            return Answer(r, fBusValues[{r->property, r->bus}]);
        }
        if (r->kind != kVardexChannelProperty)
            return false;
        if (r->property == kChannelCount)
            return Answer(r, fChannels);
        if (r->bus >= fBuses || r->channel >= fChannels)
            return false;
        if (r->property == kChannelCapabilities)
            return Answer(r, fCaps);
        if (r->property == kChannelScribbleText)
            return AnswerText(r, fNames[r->channel]);
        return Answer(r, Channel(r->property, r->bus, r->channel));
    }

    bool SetVardexProperty(VardexPlugInApi::VardexPlugInPropertyRequest* r) override
    {
        using namespace VardexPlugInApi;
        if (r->kind == kVardexBusProperty && r->property == kBusModifiers)
        {
            fModifiers = r->value;
            return true;
        }
        fChanges.push_back({r->kind, r->property, r->bus, r->channel, r->value, fModifiers});
        if (r->kind == kVardexBusProperty && r->bus < fBuses)
            fBusValues[{r->property, r->bus}] = r->value;
        else if (r->kind == kVardexChannelProperty && r->bus < fBuses && r->channel < fChannels)
            Channel(r->property, r->bus, r->channel) = r->value;
        return true;
    }

    // The value of a channel property; those that do not depend on the mix are kept on bus 0.
    uint32_t& Channel(uint32_t property, uint32_t bus, uint32_t channel)
    {
        using namespace VardexPlugInApi;
        const bool perBus = property == kChannelPan || property == kChannelSolo || property == kChannelMute ||
                            property == kChannelFader;
        return fChannelValues[{property, perBus ? bus : 0, channel}];
    }
    uint32_t& Bus(uint32_t property, uint32_t bus) { return fBusValues[{property, bus}]; }

    // A notice as the console sends it.
    VardexPlugInApi::VardexHostPropertyRequest Notice(uint32_t kind, uint32_t property, uint32_t bus,
                                                      uint32_t channel, uint32_t value)
    {
        auto n = VardexPlugInApi::ZeroedRequest<VardexPlugInApi::VardexHostPropertyRequest>();
        n.host = this;
        n.kind = kind;
        n.property = property;
        n.bus = bus;
        n.channel = channel;
        n.value = value;
        return n;
    }

    uint32_t fBuses, fChannels;
    std::string fDeviceName;
    uint32_t fCaps = 2 | 4 | 8 | 16 | 32 | 64 | 128;
    std::map<uint32_t, std::string> fBusNames, fNames;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> fChannelValues;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> fBusValues;
    uint32_t fModifiers = 0;
    std::vector<Change> fChanges;
    size_t fQuestions = 0;

private:
    static bool Answer(VardexPlugInApi::VardexPlugInPropertyRequest* r, uint32_t value)
    {
        r->value = value;
        return true;
    }
    static bool AnswerText(VardexPlugInApi::VardexPlugInPropertyRequest* r, std::string const& text)
    {
        std::snprintf(r->text, sizeof r->text, "%s", text.c_str());
        return true;
    }
};

} // namespace sulvanetest
