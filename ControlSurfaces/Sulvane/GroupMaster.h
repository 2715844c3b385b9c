#pragma once
// A group of surfaces that act as one wide console: consecutive channels (or buses) across their
// strips, one selected bus, one bank position, over the flat bus numbering of every host.
#include "ControlSurface.h"
#include "VirtualBusMap.h"

#include <memory>
#include <vector>

// Where a group was looking; kept by the plug-in per group id across rebuilds.
struct GroupState
{
    SInt32 groupID;
    uint32_t firstChannel;
    uint32_t firstBus;
    uint32_t savedBusNum;
};
static_assert(sizeof(GroupState) == 16);

class GroupMaster : public VirtualBusMap
{
public:
    // One surface per record of the list with the state's group id (types without a class make
    // none), sorted by group position.
    GroupMaster(GroupState const& state, MidiDeviceList const& surfaces);

    void AddHost(VardexPlugInApi::VardexPlugInHost* host) override;
    void RemoveHost(VardexPlugInApi::VardexPlugInHost* host) override;
    void SetCurrentBusNum(uint32_t n) override;
    virtual ~GroupMaster();
    virtual void SetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* notice);

    void SetVPotModeToTrim(bool on);
    void EnableBusMode(bool on);
    void RefreshAll();
    // Moves the bank by n strips (1 or 8) to the left or right, never past the last full bank.
    void ShiftFaders(bool left, uint32_t n);
    void SetTalkback(uint32_t on, uint32_t modifiers, uint32_t state);
    void SetListenback(uint32_t on, uint32_t modifiers, uint32_t state);
    void DoWorkForHost(VardexPlugInApi::VardexPlugInHost* host);
    void UpdateFaders();
    void UpdateRudeSolo();
    void ClearAll();

    GroupState GetGroupState() const { return GroupState{groupID, firstChannel, firstBus, savedBusNum}; }
    SInt32 GetGroupID() const { return groupID; }
    uint32_t GetChannelCount() const { return channelCount; }
    uint32_t GetFaderCount() const { return faderCount; }
    uint32_t GetFirstChannel() const { return firstChannel; }
    uint32_t GetFirstBus() const { return firstBus; }
    bool IsBusMode() const { return busMode; }
    bool IsVPotTrimMode() const { return vpotTrimMode; }
    bool IsBusy() const { return fBusy; }
    bool IsRudeSoloLit() const { return fRudeSoloLit; }
    std::vector<std::unique_ptr<ControlSurface>> const& GetSurfaces() const { return fSurfaces; }

private:
    void SetTalkOrListen(uint32_t property, uint32_t on, uint32_t modifiers, uint32_t state);

    std::vector<std::unique_ptr<ControlSurface>> fSurfaces;
    uint32_t channelCount = 0;
    uint32_t faderCount = 0;
    SInt32 groupID;
    uint32_t firstChannel;
    uint32_t firstBus;
    uint32_t savedBusNum;
    uint32_t fNextRudeSoloTick = 0;
    bool fForceFlush = false;
    bool vpotTrimMode = false;
    bool busMode = false;
    bool fRudeSoloLit = false;
    bool fBusy = false;
};
