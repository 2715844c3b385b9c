#pragma once
// A device link without an interface behind it: every channel enabled, four strip maps of given
// sizes, sends and reads that do nothing, no presets and no phones menu. Stand-ins for the
// console's parts that run without hardware (scripted sessions, tests) derive from it and
// override what they record or serve.
#include "model/ChannelStripMap.h"
#include "model/CoreDevice.h"

class StandInCoreDevice : public CoreDevice, public ChannelStripMap::CoreDeviceClient
{
public:
    StandInCoreDevice(unsigned long inputs, unsigned long outputs, unsigned long hostInputs = 0,
                      unsigned long hostOutputs = 0)
        : fInputs(this, inputs), fOutputs(this, outputs), fHostInputs(this, hostInputs),
          fHostOutputs(this, hostOutputs)
    {
    }

    bool GetInputEnabledState(ChannelStripMap*, unsigned long) override { return true; }

    DeviceInfo& GetDeviceInfo() override { return fInfo; }
    void BeginTransaction(bool) override {}
    void EndTransaction() override {}
    void CommitChanges(bool) override {}
    void SetValueByParamID(unsigned long, float, unsigned long) override {}
    void GetValueByParamID(unsigned long, float&) override {}
    void SetValueByParamID(unsigned long, UString const&) override {}
    void GetValueByParamID(unsigned long, UString&) override {}
    void UpdateLevelMeters() override {}
    void UpdateVardexState(bool) override {}
    void UpdateTalkbackState(bool) override {}
    void SetPhonesAssign(unsigned long) override {}
    bool GetNthPhonesAssignInfo(unsigned long, AssignInfo&) override { return false; }
    bool LoadPreset(unsigned long) override { return false; }
    void SaveStateToPreset(unsigned long, UString const&) override {}
    void GetPresetNames(std::vector<UString>&) override {}
    uint32_t GetConfigChanged() override { return 0; }
    void SetConfigChanged(unsigned long) override {}
    void ClearConfigChanged() override {}
    ChannelStripMap& GetInputChannelStripMap() override { return fInputs; }
    ChannelStripMap& GetOutputChannelStripMap() override { return fOutputs; }
    ChannelStripMap& GetHostInputChannelStripMap() override { return fHostInputs; }
    ChannelStripMap& GetHostOutputChannelStripMap() override { return fHostOutputs; }

    DeviceInfo fInfo;
    ChannelStripMap fInputs, fOutputs, fHostInputs, fHostOutputs;
};
