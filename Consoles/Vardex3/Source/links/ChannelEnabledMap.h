#pragma once
// Which stereo pairs of an effects-generation interface's mixer inputs and outputs are in its
// stream at the current sample rate and optical setting, and the meter-frame layout that goes
// with them. One class per model family; the effects link keeps the one of its interface.
#include "model/DeviceInfo.h"
#include "model/FXLayout.h"

#include <memory>
#include <vector>

class ChannelEnabledMap
{
public:
    virtual ~ChannelEnabledMap() = default;
    ChannelEnabledMap(ChannelEnabledMap const&) = delete;
    ChannelEnabledMap& operator=(ChannelEnabledMap const&) = delete;

    // Fills both pair maps and the meter layout for one rate mode and the four bank modes
    // (input A, input B, output A, output B; 0 off, 1 TOSLink, 2 ADAT).
    virtual void BuildChannelMaps(VardexFX::SampleRateMode mode, int inBankA, int inBankB, int outBankA,
                                  int outBankB) = 0;

    VardexFX::LevelMeterIndicesBase& GetLevelMeterIndices() const { return *fLayout; }
    int GetInputCount() const { return fInputCount; }
    int GetOutputCount() const { return fOutputCount; }
    // Position of pair k (channels 2k, 2k + 1) in the stream, or -1 when it is absent or beyond
    // the map.
    int GetInputPair(int k) const { return k >= 0 && k < int(fInputPairs.size()) ? fInputPairs[k] : -1; }
    int GetOutputPair(int k) const { return k >= 0 && k < int(fOutputPairs.size()) ? fOutputPairs[k] : -1; }
    int GetPresentInputPairs() const { return fPresentInputPairs; }
    int GetPresentOutputPairs() const { return fPresentOutputPairs; }

    // The map of the model, or null for a DevType without one.
    static std::unique_ptr<ChannelEnabledMap> Create(DevType type);

protected:
    ChannelEnabledMap(std::unique_ptr<VardexFX::LevelMeterIndicesBase> layout, int inputs, int outputs);

    std::unique_ptr<VardexFX::LevelMeterIndicesBase> fLayout;
    int fInputCount;
    int fOutputCount;
    std::vector<signed char> fInputPairs;
    std::vector<signed char> fOutputPairs;
    int fPresentInputPairs = 0;
    int fPresentOutputPairs = 0;
};

// The map of one model family: its layout class and its map builder.
template <class Layout, int InPairs, int OutPairs,
          void (*Build)(VardexFX::SampleRateMult, int, int, int, int, signed char*, int&, signed char*, int&)>
class ChannelEnabledMapFamily : public ChannelEnabledMap
{
public:
    ChannelEnabledMapFamily() : ChannelEnabledMap(std::make_unique<Layout>(), InPairs * 2, OutPairs * 2) {}
    void BuildChannelMaps(VardexFX::SampleRateMode mode, int inBankA, int inBankB, int outBankA,
                          int outBankB) override
    {
        Build(VardexFX::GetSampleRateMult(mode), inBankA, inBankB, outBankA, outBankB, fInputPairs.data(),
              fPresentInputPairs, fOutputPairs.data(), fPresentOutputPairs);
        fLayout->Setup(mode, fInputPairs.data(), InPairs, fOutputPairs.data(), OutPairs, fPresentInputPairs,
                       fPresentOutputPairs);
    }
};

#define ORVO_CHANNEL_MAP_FAMILY(Name, Space)                                                                 \
    class Name final : public ChannelEnabledMapFamily<                                                       \
                           VardexFX::Space::LevelMeterIndices, VardexFX::Space::kInputMapLength,             \
                           VardexFX::Space::kOutputMapLength, &VardexFX::Space::BuildChannelMaps>            \
    {                                                                                                        \
    }

ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapKarvomk3, OrvoKarvomk3);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapKarvomk3Hybrid, OrvoKarvomk3USB);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapBriskomk3, OrvoBriskomk3);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapBriskomk3Hybrid, OrvoBriskomk3USB);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapMolvanMk3, OrvoMolvanMk3);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapPexarMk3, OrvoPexarMk3);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapPexarMk3Hybrid, OrvoPexarMk3USB);
ORVO_CHANNEL_MAP_FAMILY(ChannelEnabledMapSorvik, OrvoSorvik);
#undef ORVO_CHANNEL_MAP_FAMILY
