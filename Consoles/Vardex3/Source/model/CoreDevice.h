#pragma once
// The hardware side of the parameter model: one object per connected interface, implemented by
// the device link that fits the interface, through which values are sent to and read from the
// hardware and which the console's timer drives.
#include "model/DeviceInfo.h"

#include "UString/UString.h"

#include <cstdint>
#include <vector>

class ChannelStripMap;
struct ScopePacket;

// One entry of the headphone menu.
struct AssignInfo
{
    UString fName;         // the text shown
    uint32_t fID = 0;      // the value for SetPhonesAssign; 255: follow the active mix
    uint32_t fChecked = 0; // the entry is the current choice
};

class CoreDevice
{
public:
    // Change flags of GetConfigChanged.
    static constexpr uint32_t kConfigChangedLayout = 0x4;     // remap strips, rebuild the headphone menu
    static constexpr uint32_t kConfigChangedGone = 0x10;      // the interface is gone; stays set
    static constexpr uint32_t kConfigChangedTalkback = 0x100; // the talkback state changed

    CoreDevice() = default;
    virtual ~CoreDevice() = default;
    CoreDevice(CoreDevice const&) = delete;
    CoreDevice& operator=(CoreDevice const&) = delete;

    virtual DeviceInfo& GetDeviceInfo() = 0;
    // Brackets a batch of sends that belong together; callers pair them.
    virtual void BeginTransaction(bool muted) = 0;
    virtual void EndTransaction() = 0;
    virtual void CommitChanges(bool wait) = 0;
    // Sends one number (hardware units) with the modifier flags of the edit. Must not call back
    // into the value that called it; unknown identifiers are ignored.
    virtual void SetValueByParamID(unsigned long globalID, float value, unsigned long flags) = 0;
    // Writes `value` only for identifiers the link serves.
    virtual void GetValueByParamID(unsigned long globalID, float& value) = 0;
    virtual void SetValueByParamID(unsigned long globalID, UString const& text) = 0;
    // Writes `text` only for identifiers the link serves.
    virtual void GetValueByParamID(unsigned long globalID, UString& text) = 0;
    virtual void UpdateLevelMeters() = 0;
    virtual void UpdateVardexState(bool force) = 0;
    virtual void UpdateTalkbackState(bool force) = 0;
    virtual void SetPhonesAssign(unsigned long id) = 0;
    virtual bool GetNthPhonesAssignInfo(unsigned long n, AssignInfo& info) = 0;
    // Recalls hardware preset n; true when it was read and accepted (links that only send answer true).
    virtual bool LoadPreset(unsigned long n) = 0;
    virtual void SaveStateToPreset(unsigned long n, UString const& name) = 0;
    virtual void GetPresetNames(std::vector<UString>& names) = 0;
    virtual uint32_t GetConfigChanged() = 0;
    // ORs the bits in.
    virtual void SetConfigChanged(unsigned long bits) = 0;
    // Clears every bit but kConfigChangedGone.
    virtual void ClearConfigChanged() = 0;
    virtual ChannelStripMap& GetInputChannelStripMap() = 0;
    virtual ChannelStripMap& GetOutputChannelStripMap() = 0;
    virtual ChannelStripMap& GetHostInputChannelStripMap() = 0;
    virtual ChannelStripMap& GetHostOutputChannelStripMap() = 0;
    // Fills the next block of oscilloscope samples; a link without scope data leaves it untouched.
    virtual void GetScopeData(ScopePacket& /*packet*/) {}
};
