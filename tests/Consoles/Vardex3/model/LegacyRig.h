#pragma once
// A device link for the earlier models' tests: strip maps of any size, with chosen channels
// disabled and chosen pairs joined, that serves nothing and records nothing.
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"
#include "model/StandInCoreDevice.h"
#include "model/DeviceLegacy.h"

#include <memory>
#include <set>
#include <string>

class LegacyCoreDevice : public StandInCoreDevice
{
public:
    LegacyCoreDevice(unsigned long inputs, unsigned long outputs, unsigned long hostInputs,
                     std::set<unsigned long> disabledInputs = {},
                     std::set<unsigned long> disabledOutputs = {})
        : StandInCoreDevice(inputs, outputs, hostInputs), fDisabledInputs(std::move(disabledInputs)),
          fDisabledOutputs(std::move(disabledOutputs))
    {
        Refresh();
    }

    // Joins the channel shown by `strip` with its partner in one map.
    static void Pair(ChannelStripMap& map, unsigned long strip) { map.CreateStereoPair(strip); }
    void Refresh()
    {
        fInputs.RefreshEnabledMaps();
        fOutputs.RefreshEnabledMaps();
        fHostInputs.RefreshEnabledMaps();
        fHostOutputs.RefreshEnabledMaps();
    }

    bool GetInputEnabledState(ChannelStripMap* map, unsigned long channel) override
    {
        if (map == &fInputs)
            return fDisabledInputs.count(channel) == 0;
        if (map == &fOutputs)
            return fDisabledOutputs.count(channel) == 0;
        return true;
    }

    void SetValueByParamID(unsigned long id, float value, unsigned long flags) override
    {
        ++fSends;
        fLastID = id;
        fLastValue = value;
        fLastFlags = flags;
    }
    void GetValueByParamID(unsigned long, float&) override { ++fNumberReads; }
    void SetValueByParamID(unsigned long, UString const&) override { ++fSends; }
    void GetValueByParamID(unsigned long, UString&) override { ++fTextReads; }

    std::set<unsigned long> fDisabledInputs, fDisabledOutputs;
    int fSends = 0;
    unsigned long fLastID = 0;
    float fLastValue = 0;
    unsigned long fLastFlags = 0;
    int fNumberReads = 0;
    int fTextReads = 0;
};

// The model the interface controller builds for a device type (DevTypes of the effects
// generation and the USB models are not built here).
inline std::unique_ptr<DeviceLegacy> MakeLegacyModel(DevType type)
{
    DeviceInfo info;
    info.fDevType = type;
    switch (type)
    {
    case 3:
        return std::make_unique<DeviceBriskoHD>(info);
    case 4:
        return std::make_unique<DeviceMolvan>(info);
    case 5:
        return std::make_unique<DeviceGlendo>(info);
    case 6:
        return std::make_unique<DevicePexar>(info);
    case 7:
        return std::make_unique<DeviceDravo>(info);
    case 8:
    case 9:
        return std::make_unique<DeviceZel3>(info);
    case 17:
        return std::make_unique<DeviceTarnel>(info);
    case 19:
        return std::make_unique<DeviceFenno>(info);
    default:
        return std::make_unique<DeviceZozovoz2>(info); // 0, 1, 2 and anything above 22
    }
}
