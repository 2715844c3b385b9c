#pragma once
// The one object of the surface plug-in that the console sees: the hosts (one per console device),
// the surfaces found by the last scan that differed from the one before, one group per group id,
// and each group's saved view, so that a group rebuilt after a rescan or a host change comes back
// where it was.
#include "GroupMaster.h"
#include "MidiDevice.h"

#include "PlugInApi/VardexPlugInApi.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PlugIn : public VardexPlugInApi::IControlSurfacePlugInInterface
{
public:
    // The process's instance: made on the first call (one reference), else one reference more.
    static PlugIn* GetInstance();
    // The instance if one lives (no reference added).
    static PlugIn* PeekInstance();

    HRESULT QueryInterface(REFIID iid, LPVOID* ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    uint32_t GetVardexPlugInApiVersion() override { return VardexPlugInApi::kVardexPlugInApiVersion; }
    void AddHost(VardexPlugInApi::VardexPlugInHost* host) override;
    void RemoveHost(VardexPlugInApi::VardexPlugInHost* host) override;
    void DoWorkForHost(VardexPlugInApi::VardexPlugInHost* host) override;
    void SetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* request) override;
    bool GetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* request) override;

    void MaybeUpdateControlSurfaceList();
    GroupState FindGroupState(SInt32 groupID) const;
    void UpdateStateList();
    void DestroyGroups();

    // The setup application inside the bundle this code was loaded from; empty when unknown.
    static std::string SetupApplicationPath();

    std::vector<std::unique_ptr<GroupMaster>> const& GetGroups() const { return fGroups; }
    MidiDeviceList const& GetSurfaces() const { return fSurfaces; }
    std::vector<VardexPlugInApi::VardexPlugInHost*> const& GetHosts() const { return fHosts; }
    std::vector<GroupState> const& GetGroupStates() const { return fStates; }

private:
    PlugIn();
    ~PlugIn() override;
    void LaunchSetupApplication();

    uint32_t fRefCount = 1;
    MidiDeviceList fSurfaces;
    std::vector<VardexPlugInApi::VardexPlugInHost*> fHosts;
    std::vector<std::unique_ptr<GroupMaster>> fGroups;
    std::recursive_mutex fLock;
    std::vector<GroupState> fStates;
    uint32_t fNextScanTick = 0;
};

// Equal when both hold the same surfaces by (unique id, group position, group id, source,
// destination); the types are not compared.
bool AreDeviceListsEqual(MidiDeviceList const& a, MidiDeviceList const& b);

extern "C" void* CreateControlSurfacePlugIn(CFAllocatorRef allocator, CFUUIDRef typeID);
