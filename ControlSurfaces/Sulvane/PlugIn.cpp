/*
 * Joins the console's hosts to the MIDI surfaces that are plugged in, through one
 * reference-counted object handed out by the CFPlugIn factory function. Adding a host, or a host's
 * regular work call once the scan interval has passed, leads to a scan; when the result differs
 * from the list in use, all groups are torn down and built anew. Tearing down first copies each
 * group's state into fStates, and building reads it back from there. The lock is recursive because
 * the host calls hold it while calling rebuilding methods that take it again.
 */
#include "PlugIn.h"

#include "SystemTicks.h"

#include "CoreServices/LaunchServices.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

using namespace VardexPlugInApi;

static_assert(sizeof(VardexHostPropertyRequest) == kHostPropertyRequestSize,
              "the plug-in reads the host's records in the shared layout");
static_assert(sizeof(VardexPlugInPropertyRequest) == kPlugInPropertyRequestSize);

namespace
{

// Holds no reference of its own; the destructor resets it, so a later GetInstance makes a fresh
// object.
PlugIn* gInstance = nullptr;

// Ticks between rescans of the MIDI setup (five seconds).
constexpr uint32_t kScanTicks = 300;
// Asynchronous, no parameters, not added to the recent items.
constexpr LSLaunchFlags kSetupLaunchFlags = 0x10900;
// Where the setup application lies inside the plug-in's bundle.
constexpr const char* kSetupApplicationInBundle = "/Contents/MacOS/Brannock.app";

std::string Parent(std::string const& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Order does not matter: [A, B] equals [B, A], so a scan that merely enumerates differently causes
// no rebuild.
bool AreDeviceListsEqual(MidiDeviceList const& a, MidiDeviceList const& b)
{
    if (a.size() != b.size())
        return false;
    return std::all_of(a.begin(), a.end(),
                       [&](MidiDevice const& x)
                       {
                           return std::any_of(b.begin(), b.end(),
                                              [&](MidiDevice const& y)
                                              {
                                                  return x.uniqueID == y.uniqueID &&
                                                         x.groupPos == y.groupPos && x.groupID == y.groupID &&
                                                         x.source == y.source &&
                                                         x.destination == y.destination;
                                              });
                       });
}

PlugIn* PlugIn::GetInstance()
{
    if (gInstance)
        gInstance->AddRef();
    else
        gInstance = new PlugIn();
    return gInstance;
}

PlugIn* PlugIn::PeekInstance()
{
    return gInstance;
}

PlugIn::PlugIn()
{
    CFPlugInAddInstanceForFactory(kControlSurfacePlugInFactoryID);
}

PlugIn::~PlugIn()
{
    // The groups go first, while fStates still exists to receive their states and before the
    // CFPlugIn registration, which keeps this code loaded, is dropped.
    DestroyGroups();
    CFPlugInRemoveInstanceForFactory(kControlSurfacePlugInFactoryID);
    if (gInstance == this)
        gInstance = nullptr;
}

HRESULT PlugIn::QueryInterface(REFIID iid, LPVOID* ppv)
{
    // On failure *ppv is left untouched; on success the caller owns one more reference.
    if (!ppv || !IsControlSurfaceInterfaceID(iid))
        return E_NOINTERFACE;
    *ppv = static_cast<IControlSurfacePlugInInterface*>(this);
    AddRef();
    return S_OK;
}

ULONG PlugIn::AddRef()
{
    return ++fRefCount;
}

ULONG PlugIn::Release()
{
    // Copied first, because fRefCount is gone once the object has been deleted.
    const ULONG left = --fRefCount;
    if (left == 0)
        delete this;
    return left;
}

bool PlugIn::GetVardexProperty(VardexHostPropertyRequest* request)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (!request || !request->host || request->kind != kVardexPlugInInfo)
        return false;
    if (request->property == kPlugInInfoName)
    {
        std::memset(request->text, 0, sizeof request->text);
        std::snprintf(request->text, sizeof request->text, "%s", "Vardex Control Surfaces");
        return true;
    }
    if (request->property == kPlugInInfoConfigurable)
    {
        request->value = 1;
        return true;
    }
    return false;
}

void PlugIn::SetVardexProperty(VardexHostPropertyRequest* request)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (!request)
        return;
    // The configure command is handled once here and goes no further; other requests reach every
    // group.
    if (request->kind == kVardexCommand && request->property == kCommandConfigure)
    {
        LaunchSetupApplication();
        return;
    }
    for (auto& group : fGroups)
        group->SetVardexProperty(request);
}

void PlugIn::AddHost(VardexPlugInHost* host)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (!host || std::find(fHosts.begin(), fHosts.end(), host) != fHosts.end())
        return;
    fHosts.push_back(host);
    for (auto& group : fGroups)
        group->AddHost(host);
    // This also empties fSurfaces, so the scan that follows sees a difference whenever a surface
    // is present and rebuilds the groups for the full host list, even if the hardware is
    // unchanged.
    DestroyGroups();
    MaybeUpdateControlSurfaceList();
}

void PlugIn::RemoveHost(VardexPlugInHost* host)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    fHosts.erase(std::remove(fHosts.begin(), fHosts.end(), host), fHosts.end());
    // Without hosts the groups are taken down with their states saved, and they stay down until
    // AddHost, since scans return early while fHosts is empty.
    if (fHosts.empty())
        DestroyGroups();
    for (auto& group : fGroups)
        group->RemoveHost(host);
}

void PlugIn::DoWorkForHost(VardexPlugInHost* host)
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (fHosts.empty())
        return;
    for (auto& group : fGroups)
        group->DoWorkForHost(host);
    const uint32_t now = SystemTicks();
    // fNextScanTick starts at 0, so the first work call normally scans. After that, a scan at tick
    // 1000 sets 1300, and the next one comes with the first call at tick 1301 or later.
    if (now > fNextScanTick)
    {
        fNextScanTick = now + kScanTicks;
        MaybeUpdateControlSurfaceList();
    }
}

void PlugIn::MaybeUpdateControlSurfaceList()
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    if (fHosts.empty())
        return;
    MidiDeviceList found;
    GetAvailableDevices(found);
    // A change of who is there, how they are grouped, or by which endpoints they are reached
    // rebuilds: a surface plugged into another port must be talked to on its new endpoints.
    if (AreDeviceListsEqual(found, fSurfaces))
        return;
    // Must come before the assignment, because DestroyGroups empties fSurfaces; it also stores the
    // states that FindGroupState looks up below.
    DestroyGroups();
    fSurfaces = found;
    std::vector<SInt32> seen;
    for (MidiDevice const& surface : fSurfaces)
    {
        // Surfaces with group ids 5, 5 and 9 give two groups, in order of first appearance. Each
        // group is handed the whole surface list, not just its own part.
        if (std::find(seen.begin(), seen.end(), surface.groupID) != seen.end())
            continue;
        seen.push_back(surface.groupID);
        fGroups.push_back(std::make_unique<GroupMaster>(FindGroupState(surface.groupID), fSurfaces));
    }
    for (VardexPlugInHost* host : fHosts)
        for (auto& group : fGroups)
            group->AddHost(host);
}

GroupState PlugIn::FindGroupState(SInt32 groupID) const
{
    for (GroupState const& state : fStates)
        if (state.groupID == groupID)
            return state;
    // A group that was never saved starts from zeros under its own id.
    return GroupState{groupID, 0, 0, 0};
}

// Overwrites or adds the state of each live group. Entries of groups that are no longer present
// stay, so a surface that is unplugged and later returns with the same group id finds its old
// state.
void PlugIn::UpdateStateList()
{
    for (auto& group : fGroups)
    {
        const GroupState now = group->GetGroupState();
        bool found = false;
        for (GroupState& state : fStates)
            if (state.groupID == now.groupID)
            {
                state = now;
                found = true;
            }
        if (!found)
            fStates.push_back(now);
    }
}

void PlugIn::DestroyGroups()
{
    std::lock_guard<std::recursive_mutex> hold(fLock);
    // The states are read from the live groups, so this must run before they are cleared.
    UpdateStateList();
    fGroups.clear();
    fSurfaces.clear();
}

std::string PlugIn::SetupApplicationPath()
{
    // The shared object this code runs from lies in <bundle>/Contents/Linux/.
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&CreateControlSurfacePlugIn), &info) || !info.dli_fname)
        return std::string();
    std::string linuxFolder = Parent(info.dli_fname);
    std::string contents = Parent(linuxFolder);
    // For ".../S.plugin/Contents/Linux/S" the two parents are ".../S.plugin/Contents/Linux" and
    // ".../S.plugin/Contents", and one more step up gives the bundle. The size tests come first so
    // that the subtractions cannot wrap below zero.
    if (linuxFolder.size() < 6 || linuxFolder.substr(linuxFolder.size() - 6) != "/Linux" ||
        contents.size() < 9 || contents.substr(contents.size() - 9) != "/Contents")
        return std::string();
    return Parent(contents) + kSetupApplicationInBundle;
}

void PlugIn::LaunchSetupApplication()
{
    const std::string path = SetupApplicationPath();
    if (path.empty())
        return;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), false);
    if (!url)
        return;
    // Zeroed so that the fields not set below, such as the documents to open, stay null.
    LSLaunchURLSpec spec = {};
    spec.appURL = url;
    spec.launchFlags = kSetupLaunchFlags;
    const OSStatus status = LSOpenFromURLSpec(&spec, nullptr);
    std::printf("filepatch %s\n ", path.c_str());
    std::printf("error %08X\n", static_cast<unsigned>(status));
    // The URL came from a Create function, so this code owns it and has to release it.
    CFRelease(url);
}

extern "C" __attribute__((visibility("default"))) void* CreateControlSurfacePlugIn(CFAllocatorRef,
                                                                                   CFUUIDRef typeID)
{
    // A null or foreign type gives null and makes no instance. Otherwise the caller receives one
    // reference, whether the object is new or already lived, and gives it back with Release.
    if (!typeID || !CFEqual(typeID, kControlSurfacePlugInTypeID))
        return nullptr;
    return static_cast<IControlSurfacePlugInInterface*>(PlugIn::GetInstance());
}
