// The device list, its binding to the driver plug-in, the device strings and the settings
// functions that reach an interface through its driver object or the plug-in's global table.
#include "DeviceAccess/I_FWAudio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "CoreServices/CoreServices.h"
#include "DeviceAccess/SoundSystem.h"

// Keeps one global list of the maker's audio interfaces and passes setting calls on to the driver
// object of the interface concerned, or to the plug-in's settings table where no single device is
// involved. InitAudioStuff comes first: it creates the list, which loads the plug-in bundle, and
// then enumerates the devices. Later changes arrive as notifications that either queue a delayed
// Build or flag a record, and the application learns of them by polling the two HasConfigChanged
// functions. Build replaces the records, so pointers handed out earlier go stale and are looked up
// again before use. Errors that the driver records are turned into exceptions by DriverCall.
DeviceList* gDeviceList = nullptr;

// Build keeps a device only when its unique ID starts with this text; other makers' devices are
// passed over before anything is registered on them.
const char* const kUniqueIDPrefix = "com_orvo_driver_FWA_Engine";

// The order matters because the first text found inside the name wins. A longer name has to stand
// before a shorter one that it contains: "Briskomk3 Hybrid" gives 13 only because it precedes
// "Briskomk3" (12) and "Brisko" (1).
const ModelCodeEntry kModelCodeTable[18] = {
    {"Dravo", 7},      {"Zel3", 9},        {"Zel4", 16},
    {"BriskoHD", 3},   {"Zozovoz2", 2},    {"Karvomk3 Hybrid", 11},
    {"Karvomk3", 10},  {"Vizodi", 18},     {"Briskomk3 Hybrid", 13},
    {"Briskomk3", 12}, {"Molvan mk3", 15}, {"Molvan", 4},
    {"Pexar mk3", 14}, {"Pexar", 5},       {"Glendo", 6},
    {"Fenno", 8},      {"Sorvik", 17},     {"Brisko", 1},
};

namespace
{
const char* const kThisFile = OrvoBaseName(__FILE__);

// The device properties whose changes the list watches, in the order they are registered.
const AudioDevicePropertyID kWatched[] = {Code4("livn"), Code4("nsrt"), Code4("sfm#"), Code4("csc#"),
                                          Code4("csrc"), Code4("lchn"), Code4("thru")};
// Wildcard for the direction argument, covering input and output. Adding and removing a listener
// must use the same value, or the removal does not match the registration.
const Boolean kAnySection = 255;
// Sent to the driver inside the buffer of the "Mapi" query in Build.
const UInt32 kInProcessInterfaceVersion = 10;
// Must stay equal to the code of "Sorvik" in kModelCodeTable; it decides which device gets a
// serial number in its version text.
const int32_t kSorvikModel = 17;

// Compares addresses only and does not look into the record, so it can be asked about a pointer
// whose record has already been deleted.
bool Listed(const FWAudioDevice* device)
{
    return device && gDeviceList && gDeviceList->Contains(device);
}

// Calls a driver operation with a fresh error record and raises FWCnslException when the record
// reports an error, also when an exception passes through the call.
template <class Op> auto DriverCall(unsigned line, Op&& op)
{
    OrvoException exc{};
    auto check = [&]
    {
        if (exc.fError != 0)
            throw FWCnslException{exc, kThisFile, line, true};
    };
    try
    {
        // A void operation has no result to hold while the record is checked, so it needs its own
        // branch.
        if constexpr (std::is_void_v<decltype(op(&exc))>)
        {
            op(&exc);
            check();
        }
        else
        {
            auto result = op(&exc);
            check();
            return result;
        }
    }
    catch (const FWCnslException&)
    {
        // Already built from the record by check, so it goes on unchanged.
        throw;
    }
    catch (...)
    {
        // An error in the record takes precedence over the exception passing through; without one,
        // the original exception continues.
        check();
        throw;
    }
}
// The call text must name its error argument exc, which is the lambda's parameter. Being a macro,
// it lets __LINE__ give the line of the caller. The device must have passed Listed first, since
// its driver pointer is followed here.
#define DRIVER(device, call) DriverCall(__LINE__, [&](OrvoException* exc) { return (device)->driver->call; })

// A CFStringRef owned by the caller, released on every path.
struct OwnedString
{
    CFStringRef s = nullptr;
    ~OwnedString()
    {
        if (s)
            CFRelease(s);
    }
};

std::string Utf8(CFStringRef s)
{
    // A null string becomes an empty one, which cannot start with kUniqueIDPrefix, so Build skips
    // a device that gives no unique ID.
    if (!s)
        return "";
    UString u;
    u = s;
    return u.UTF8();
}

void CopyText(char* to, long size, const char* text)
{
    if (!to || size <= 0)
        return;
    // The text is an argument and not the format, so a percent sign in a device name is copied as
    // it is. Longer text is cut to size - 1 characters and terminated.
    std::snprintf(to, static_cast<size_t>(size), "%s", text);
}

// Null before InitAudioStuff and after FreeAudioStuff; callers then answer a default or leave
// their output alone.
const GeneralPrefsAPI* Prefs()
{
    return gDeviceList ? gDeviceList->plugIn.generalPrefsAPI : nullptr;
}
} // namespace

int32_t ModelCodeForName(const char* name)
{
    for (const ModelCodeEntry& e : kModelCodeTable)
        if (std::strstr(name, e.text))
            return e.code;
    return 0;
}

void CopyNameField(char* to, long size, const char* field, size_t fieldSize)
{
    if (!to || size <= 0)
        return;
    // One byte is kept back for the terminating NUL.
    const size_t room = static_cast<size_t>(size) - 1;
    // The field may fill its whole array without a NUL, so the scan is bounded by the field as
    // well as by the room. With size 8 and a field holding "Internal", room is 7, n is 7, and the
    // result is "Interna" plus one NUL.
    const size_t n = strnlen(field, std::min(fieldSize, room));
    std::memcpy(to, field, n);
    std::memset(to + n, 0, static_cast<size_t>(size) - n);
}

// ---- the bundle

std::string MoskettBundlePath()
{
    const char* const inside = "/Fendral.kext/Contents/PlugIns/Moskett.bundle";
    FSRef ref;
    UInt8 folder[4096];
    if (FSFindFolder(kSystemDomain, kKernelExtensionsFolderType, false, &ref) == noErr &&
        FSRefMakePath(&ref, folder, sizeof folder) == noErr)
        return reinterpret_cast<const char*>(folder) + std::string(inside);
    // Used when the system cannot name its extensions folder or turn it into a path.
    return "/System/Library/Extensions" + std::string(inside);
}

// Runs while a DeviceList is being constructed, as its plugIn member, so an exception here means
// that no list comes into being.
PlugInAPI::PlugInAPI()
{
    const SoundSystemCalls& ss = SoundSystem();
    bundle = ss.createBundle(MoskettBundlePath().c_str());
    if (!bundle)
        throw FrameworkError{kNilPointerError};
    ss.loadBundleExecutable(bundle);
    generalPrefsAPI = static_cast<const GeneralPrefsAPI*>(ss.bundleDataPointer(bundle, "kGeneralPrefsAPI"));
    if (!generalPrefsAPI)
    {
        // The destructor does not run for an object whose constructor throws, so the bundle has to
        // be released by hand.
        ss.releaseBundle(bundle);
        bundle = nullptr;
        throw FrameworkError{kNilPointerError};
    }
}

// As a member of DeviceList this is destroyed after that destructor's body, so the plug-in is
// still held while the driver objects are flushed and detached.
PlugInAPI::~PlugInAPI()
{
    if (bundle)
        SoundSystem().releaseBundle(bundle);
}

// ---- the list

DeviceList::DeviceList() = default;

DeviceList::~DeviceList()
{
    const SoundSystemCalls& ss = SoundSystem();
    // A pending timer is taken off the run loop first, so that no re-enumeration fires for a list
    // that is going away.
    if (hwChangedTimer)
    {
        CFRunLoopRemoveTimer(CFRunLoopGetCurrent(), hwChangedTimer, kCFRunLoopCommonModes);
        CFRunLoopTimerInvalidate(hwChangedTimer);
        CFRelease(hwChangedTimer);
        hwChangedTimer = nullptr;
    }
    // Nothing leaves a destructor: a failure is reported and the teardown goes on, so that every
    // driver object is detached before the list is gone.
    ORVO_WITH_ERROR_REPORT(
        [&] { ORVO_THROW_IF_ERR(ss.hardwareRemovePropertyListener(Code4("dev#"), HardwareListenerProc)); });
    while (!records.empty())
    {
        // Remove flushes before it erases, so a failed flush leaves the record at index 0. The
        // fallback below then detaches the driver and erases without flushing, which guarantees
        // that the loop ends.
        const bool removed = ORVO_WITH_ERROR_REPORT([&] { Remove(0, true); });
        if (!removed && !records.empty())
        {
            // Its preferences could not be flushed: detach it all the same.
            ORVO_WITH_ERROR_REPORT([&] { records[0]->driver->SetClient(nullptr); });
            Remove(0, false);
        }
    }
}

long DeviceList::IndexOf(const FWAudioDevice* device) const
{
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].get() == device)
            return static_cast<long>(i);
    return -1;
}

bool DeviceList::Compare(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

void DeviceList::SortRecords()
{
    // Each display name is read once; a device whose name cannot be read goes after the others.
    struct Keyed
    {
        std::string name;
        bool readable;
        std::unique_ptr<FWAudioDevice> record;
    };
    std::vector<Keyed> keyed;
    for (std::unique_ptr<FWAudioDevice>& r : records)
    {
        char name[128] = {};
        // The name has to be read before the record is moved out, because FWAudio_GetDeviceString
        // answers only for a pointer that is still in records.
        const bool readable =
            ORVO_WITH_ERROR_REPORT([&] { FWAudio_GetDeviceString(r.get(), 0, name, sizeof name); });
        name[sizeof name - 1] = 0;
        keyed.push_back({name, readable, std::move(r)});
    }
    // Stability keeps devices with equal names, such as two units of one model, in the order the
    // system listed them. The same holds for unreadable ones, whose names are all empty.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b)
                     {
                         if (a.readable != b.readable)
                             return a.readable;
                         return Compare(a.name.c_str(), b.name.c_str());
                     });
    records.clear();
    for (Keyed& k : keyed)
        records.push_back(std::move(k.record));
}

// Drops the old records, flushing their preferences, then binds each matching device to its driver
// object, reads its streams and sorts the result. Pointers obtained from FWAudio_GetNthDevice
// before the call are no longer valid after it. gDeviceList must already point to this list, since
// sorting reads the names through functions that consult it.
void DeviceList::Build()
{
    const SoundSystemCalls& ss = SoundSystem();
    while (!records.empty())
        Remove(0, true);
    UInt32 size = 0;
    ORVO_THROW_IF_ERR(ss.hardwareGetPropertyInfo(Code4("dev#"), &size, nullptr));
    const UInt32 count = size / sizeof(AudioDeviceID);
    if (count == 0)
        return;
    std::vector<AudioDeviceID> ids(count);
    UInt32 bytes = count * sizeof(AudioDeviceID);
    ORVO_THROW_IF_ERR(ss.hardwareGetProperty(Code4("dev#"), &bytes, ids.data()));
    // The device set can shrink between the two queries. If 12 bytes were announced, count is 3;
    // if only 8 are then filled in, the list is cut to 2 IDs so that no unfilled entry is used.
    ids.resize(std::min<size_t>(count, bytes / sizeof(AudioDeviceID)));
    for (AudioDeviceID id : ids)
    {
        OwnedString uid;
        UInt32 uidSize = sizeof uid.s;
        ORVO_THROW_IF_ERR(ss.deviceGetProperty(id, 0, false, Code4("uid "), &uidSize, &uid.s));
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // "starts with" test.
        if (Utf8(uid.s).rfind(kUniqueIDPrefix, 0) != 0)
            continue;
        // Remove takes off the same set with the same channel and section values; the two loops
        // have to stay in step.
        for (AudioDevicePropertyID p : kWatched)
            ORVO_THROW_IF_ERR(ss.deviceAddPropertyListener(id, kAudioPropertyWildcardChannel, kAnySection, p,
                                                           DeviceListenerProc, this));
        char name[64] = {};
        UInt32 nameSize = sizeof name;
        ORVO_THROW_IF_ERR(ss.deviceGetProperty(id, 0, false, Code4("name"), &nameSize, name));
        name[sizeof name - 1] = 0;
        const int32_t model = ModelCodeForName(name);
        void* object = nullptr;
        // The query buffer works both ways: it goes in with the interface version in its first
        // four bytes and the rest zero, and comes back holding the pointer to the driver object.
        std::memcpy(&object, &kInProcessInterfaceVersion, sizeof kInProcessInterfaceVersion);
        UInt32 objectSize = sizeof object;
        ORVO_THROW_IF_ERR(ss.deviceGetProperty(id, 0, false, Code4("Mapi"), &objectSize, &object));
        if (!object)
            throw ORVO_CNSL_ERROR(0);
        auto* driver = static_cast<FireWireDevice*>(object);
        // From here on the driver reports its changes to ConfigChanged of this list.
        driver->SetClient(this);
        auto record = std::make_unique<FWAudioDevice>();
        record->deviceID = id;
        record->modelCode = model;
        record->driver = driver;
        // The unique_ptr is empty after the move below, so the address is kept. The record itself
        // stays where it is when the vector grows or is sorted.
        FWAudioDevice* added = record.get();
        records.push_back(std::move(record));
        BuildDeviceStreamInfo(added);
    }
    SortRecords();
    listChanged = true;
}

// Pass driverAlive as false when the driver object is being destroyed or has already been
// detached, because it is then not touched at all. An index out of range does nothing.
void DeviceList::Remove(unsigned long index, bool driverAlive)
{
    if (index >= records.size())
        return;
    FWAudioDevice* r = records[index].get();
    if (driverAlive)
    {
        // Flushing comes first and may throw; in that case the record, its client link and its
        // listeners all remain as they were.
        DRIVER(r, FlushPrefs(exc));
        r->driver->SetClient(nullptr);
    }
    const SoundSystemCalls& ss = SoundSystem();
    // The results are ignored, since the device may have vanished already and the record has to go
    // regardless.
    for (AudioDevicePropertyID p : kWatched)
        ss.deviceRemovePropertyListener(r->deviceID, kAudioPropertyWildcardChannel, kAnySection, p,
                                        DeviceListenerProc);
    records.erase(records.begin() + static_cast<long>(index));
}

void DeviceList::ConfigChanged(FireWireDevice* driver, FireWireDevice::ConfigNotification what)
{
    for (size_t i = 0; i < records.size();)
    {
        if (records[i]->driver != driver)
        {
            ++i;
            continue;
        }
        records[i]->configChanged = true;
        // Erasing moves the next record into position i, so i is not advanced. If the record at 1
        // of three is removed, the former third is at 1 and is looked at next.
        if (what == FireWireDevice::kDeviceDestroyed)
            Remove(i, false);
        else
            ++i;
    }
}

void DeviceList::NotifyUser(FireWireDevice::UserNotification) {}

// Gathers a burst of device-list changes into one enumeration. The first one sets the time and
// later ones return early: changes at 0.0, 0.1 and 0.4 seconds give a single Build at 0.5.
void DeviceList::QueueHwChangedTimer()
{
    if (hwChangedTimer)
        return;
    timerContext = CFRunLoopTimerContext{0, this, nullptr, nullptr, nullptr};
    // An interval of 0 makes the timer fire once.
    hwChangedTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.5, 0, 0, 0,
                                          TimerCallbackProc, &timerContext);
    if (!hwChangedTimer)
        throw ORVO_OS_ERR(kOutOfMemoryStatus);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), hwChangedTimer, kCFRunLoopCommonModes);
}

void DeviceList::TimerCallback()
{
    // The timer is given up before Build runs, so a change notified during the enumeration can
    // queue a new one instead of being lost.
    if (hwChangedTimer)
    {
        CFRunLoopTimerInvalidate(hwChangedTimer);
        CFRelease(hwChangedTimer);
        hwChangedTimer = nullptr;
    }
    // No caller takes a failure of this enumeration: it is reported.
    ORVO_WITH_ERROR_REPORT([&] { Build(); });
}

// Goes through the global and not the info pointer, so a call that comes after the list is gone
// does nothing.
void DeviceList::TimerCallbackProc(CFRunLoopTimerRef, void*)
{
    if (gDeviceList)
        gDeviceList->TimerCallback();
}

OSStatus DeviceList::HardwareListenerProc(AudioHardwarePropertyID propertyID, void* clientData)
{
    if (propertyID != Code4("dev#"))
        return 0;
    // Errors are reported here because the caller is the sound system, which must not receive a
    // C++ exception.
    ORVO_WITH_ERROR_REPORT([&] { static_cast<DeviceList*>(clientData)->QueueHwChangedTimer(); });
    return 0;
}

OSStatus DeviceList::DeviceListenerProc(AudioDeviceID deviceID, UInt32, Boolean,
                                        AudioDevicePropertyID propertyID, void* clientData)
{
    try
    {
        auto* list = static_cast<DeviceList*>(clientData);
        for (const std::unique_ptr<FWAudioDevice>& r : list->records)
        {
            if (r->deviceID != deviceID)
                continue;
            // A change of the liveness property alone says nothing about streams, sources or
            // channels, so it does not ask for the layout to be read again.
            if (propertyID != Code4("livn"))
                r->configChanged = true;
            break;
        }
    }
    catch (...)
    {
    }
    return 0;
}

void InitAudioStuff()
{
    const SoundSystemCalls& ss = SoundSystem();
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    // Tells the sound system to deliver its notifications on this run loop. It comes before the
    // listener is registered, and the function therefore has to be called on the main thread.
    ORVO_THROW_IF_ERR(ss.hardwareSetProperty(Code4("rnlp"), sizeof loop, &loop));
    auto list = std::make_unique<DeviceList>();
    // The unique_ptr still owns the list here, so a failed registration destroys it again and
    // gDeviceList stays null.
    ORVO_THROW_IF_ERR(
        ss.hardwareAddPropertyListener(Code4("dev#"), DeviceList::HardwareListenerProc, list.get()));
    // The global must be set before Build: the names used for sorting are read only for devices
    // found through gDeviceList, and would otherwise all be empty.
    gDeviceList = list.release();
    gDeviceList->Build();
}

void FreeAudioStuff()
{
    // The global stays set while the destructor runs, because the calls made during teardown may
    // still consult it.
    delete gDeviceList;
    gDeviceList = nullptr;
}

// ---- device strings

void FWAudio_GetDeviceString(FWAudioDevice* device, long which, char* text, long size)
{
    if (!text || size <= 0)
        return;
    // The driver version belongs to the plug-in and not to a device, so it is answered before the
    // lookup and device may be null. Without a settings table, text is left as it was.
    if (which == 2)
    {
        if (const GeneralPrefsAPI* api = Prefs())
        {
            // Zeroed and one byte longer than what the driver is told, so the text is terminated
            // even if the driver fills the whole size.
            std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
            ORVO_THROW_IF_ERR(api->GetDriverVersionString(buf.data(), static_cast<uint32_t>(size)));
            CopyText(text, size, buf.data());
        }
        return;
    }
    if (!Listed(device))
        return;
    if (which == 0)
    {
        std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
        UInt32 n = static_cast<UInt32>(size);
        ORVO_THROW_IF_ERR(
            SoundSystem().deviceGetProperty(device->deviceID, 0, false, Code4("name"), &n, buf.data()));
        // The driver's names begin with the maker's word and a blank; only that is dropped.
        const char* name = buf.data();
        // "Orvo Zel4" is shown as "Zel4", while a name that consists of the prefix alone is kept
        // whole so that the display name does not become empty.
        if (std::strncmp(name, "Orvo ", 5) == 0 && name[5] != 0)
            name += 5;
        CopyText(text, size, name);
    }
    else if (which == 1)
    {
        std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
        DRIVER(device, GetVersionString(exc, buf.data(), static_cast<int>(size)));
        buf[static_cast<size_t>(size) - 1] = 0;
        CopyText(text, size, buf.data());
        if (device->modelCode == kSorvikModel)
        {
            UInt32 serial = 0, n = sizeof serial;
            // The serial number is an extra, so a failed query is not raised and the plain version
            // text stands. With version "1.2" and serial 123 the result is "1.2, sn:
            // RB4000000123", as the number is padded to eight digits.
            if (SoundSystem().deviceGetProperty(device->deviceID, 0, false, Code4("Msn#"), &n, &serial) == 0)
            {
                const size_t used = std::strlen(text);
                // CopyText left a terminated text, so used is at most size - 1 and there is always
                // room for the NUL.
                std::snprintf(text + used, static_cast<size_t>(size) - used, ", sn: RB40%08u", serial);
            }
        }
    }
    else
        CopyText(text, size, "NoString");
}

// ---- device-list accessors

long FWAudio_GetNumDevices()
{
    return gDeviceList ? static_cast<long>(gDeviceList->records.size()) : 0;
}

// The list keeps ownership, and the pointer holds until the record is removed or the list rebuilt.
// A negative index becomes a huge unsigned value and fails the range test, giving null.
FWAudioDevice* FWAudio_GetNthDevice(long index)
{
    if (!gDeviceList || static_cast<unsigned long>(index) >= gDeviceList->records.size())
        return nullptr;
    return gDeviceList->records[static_cast<size_t>(index)].get();
}

// Reading clears the flag, so one rebuild is reported once and only to the first caller that asks.
bool FWAudio_HasConfigChanged()
{
    if (!gDeviceList)
        return false;
    const bool changed = gDeviceList->listChanged;
    gDeviceList->listChanged = false;
    return changed;
}

bool FWAudio_HasDeviceConfigChanged(FWAudioDevice* device)
{
    if (!Listed(device) || !device->configChanged)
        return false;
    // Cleared before the streams are read again, so that a change arriving meanwhile sets it anew
    // and is seen by the next call.
    device->configChanged = false;
    BuildDeviceStreamInfo(device);
    return true;
}

// Enumerates at once, without the timer's delay, and lets errors pass to the caller, whereas
// TimerCallback reports them.
void FWAudio_ResetDeviceList()
{
    if (gDeviceList)
        gDeviceList->Build();
}

// ---- through the driver object

long FWAudio_GetDeviceNthOption(FWAudioDevice* device, long n, char* name, long size)
{
    if (!Listed(device))
        return 0;
    OrvoNthOptionInfo info{};
    info.fIndex = static_cast<uint32_t>(n);
    // An unlisted device, a refused index and an option without items all come back as 0.
    if (!DRIVER(device, GetNthOptionInfo(exc, info)))
        return 0;
    CopyNameField(name, size, info.fName, sizeof info.fName);
    return static_cast<long>(info.fNumItems);
}

long FWAudio_GetDeviceOptionNthValue(FWAudioDevice* device, long n, long m, char* name, long size)
{
    if (!Listed(device))
        return 0;
    OrvoNthOptionItemInfo info{};
    info.fOptionIndex = static_cast<uint32_t>(n);
    info.fItemIndex = static_cast<uint32_t>(m);
    if (!DRIVER(device, GetNthOptionItemInfo(exc, info)))
        return 0;
    CopyNameField(name, size, info.fName, sizeof info.fName);
    return 1;
}

// The answer 0 may be a real value or mean that the device is not listed; the caller cannot tell
// them apart.
long FWAudio_GetDeviceOption(FWAudioDevice* device, long n)
{
    if (!Listed(device))
        return 0;
    OrvoNthOption option{static_cast<uint32_t>(n), 0};
    DRIVER(device, GetNthOption(exc, option));
    return static_cast<long>(option.fValue);
}

void FWAudio_SetDeviceOption(FWAudioDevice* device, long n, long value)
{
    if (!Listed(device))
        return;
    OrvoNthOption option{static_cast<uint32_t>(n), static_cast<uint32_t>(value)};
    DRIVER(device, SetNthOption(exc, option));
}

bool FWAudio_GetDeviceNthOpticalDataSource(FWAudioDevice* device, bool, long n, char* name, long size)
{
    if (!Listed(device) || !name || size <= 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
    // The direction argument is unnamed and unused: the driver is asked by index alone, so inputs
    // and outputs get the same names.
    if (!DRIVER(device,
                GetNthOpticalSourceDesc(exc, static_cast<unsigned>(n), buf.data(), static_cast<int>(size))))
        return false;
    CopyNameField(name, size, buf.data(), buf.size());
    return true;
}

long FWAudio_GetDeviceOpticalDataSource(FWAudioDevice* device, bool isInput)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetOpticalSource(exc, isInput))) : 0;
}

void FWAudio_SetDeviceOpticalDataSource(FWAudioDevice* device, bool isInput, long mode)
{
    if (Listed(device))
        DRIVER(device, SetOpticalSource(exc, isInput, static_cast<unsigned>(mode)));
}

long FWAudio_GetPhonesAssign(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetPhonesAssign(exc))) : 0;
}

void FWAudio_SetPhonesAssign(FWAudioDevice* device, long value)
{
    if (Listed(device))
        DRIVER(device, SetPhonesAssign(exc, static_cast<unsigned>(value)));
}

long FWAudio_GetMainOutsVolumeAssign(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetMainOutsVolumeAssign(exc))) : 0;
}

void FWAudio_SetMainOutsVolumeAssign(FWAudioDevice* device, long value)
{
    if (Listed(device))
        DRIVER(device, SetMainOutsVolumeAssign(exc, static_cast<unsigned>(value)));
}

long FWAudio_GetSMUXMode(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetSMUXMode(exc))) : 0;
}

unsigned long FWAudio_GetAudioBanksEnabled(FWAudioDevice* device)
{
    return Listed(device) ? DRIVER(device, GetAudioBanksEnabled(exc)) : 0;
}

unsigned long FWAudio_GetBankEnable(FWAudioDevice* device, unsigned long bank, bool isOutput)
{
    if (!Listed(device))
        return 0;
    unsigned state = 0;
    // The driver's return value says whether state was filled in, and state is read only after the
    // call has finished.
    return DRIVER(device, GetBankEnable(exc, static_cast<unsigned>(bank), isOutput, &state)) ? state : 0;
}

bool FWAudio_SetBankEnable(FWAudioDevice* device, unsigned long bank, bool isOutput, unsigned long state)
{
    // The lookup has to stay on the left: the driver is reached only when it succeeds. The other
    // setters that return bool follow the same pattern.
    return Listed(device) && DRIVER(device, SetBankEnable(exc, static_cast<unsigned>(bank), isOutput,
                                                          static_cast<unsigned>(state)));
}

bool FWAudio_GetBankNthInfo(FWAudioDevice* device, unsigned long bank, bool isOutput, char* name,
                            unsigned long size, unsigned long n)
{
    if (!Listed(device))
        return false;
    OrvoBankNthItemInfo info{};
    info.fIndex = static_cast<uint32_t>(n);
    if (!DRIVER(device, GetBankNthInfo(exc, static_cast<unsigned>(bank), isOutput, info)))
        return false;
    // The size is limited before it becomes a long, because where long has 32 bits a value such as
    // 0x80000000 would turn negative and nothing would be copied.
    CopyNameField(name, static_cast<long>(std::min<unsigned long>(size, 0x7FFFFFFF)), info.fName,
                  sizeof info.fName);
    return true;
}

long FWAudio_GetCurrentSRCSetting(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetCurrentSRCSetting(exc))) : 0;
}

bool FWAudio_GetSRCInfo(FWAudioDevice* device, int n, char* name, int size)
{
    if (!Listed(device))
        return false;
    OrvoBankNthItemInfo info{};
    info.fIndex = static_cast<uint32_t>(n);
    if (!DRIVER(device, GetSRCInfo(exc, info)))
        return false;
    CopyNameField(name, size, info.fName, sizeof info.fName);
    return true;
}

bool FWAudio_SetSRC(FWAudioDevice* device, int n)
{
    return Listed(device) && DRIVER(device, SetSRC(exc, static_cast<unsigned>(n)));
}

long FWAudio_GetCurrentAddAudioDelaySetting(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetCurrentAddAudioDelaySetting(exc))) : 0;
}

bool FWAudio_GetAddAudioDelayInfo(FWAudioDevice* device, int n, char* name, int size)
{
    if (!Listed(device))
        return false;
    OrvoBankNthItemInfo info{};
    info.fIndex = static_cast<uint32_t>(n);
    if (!DRIVER(device, GetAddAudioDelayInfo(exc, info)))
        return false;
    CopyNameField(name, size, info.fName, sizeof info.fName);
    return true;
}

bool FWAudio_SetAddAudioDelay(FWAudioDevice* device, int n)
{
    return Listed(device) && DRIVER(device, SetAddAudioDelay(exc, static_cast<unsigned>(n)));
}

long FWAudio_GetVardexDelayingDuringConversion(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetVardexDelayingDuringConversion(exc))) : 0;
}

bool FWAudio_SetVardexDelayingDuringConversion(FWAudioDevice* device, int on)
{
    return Listed(device) && DRIVER(device, SetVardexDelayingDuringConversion(exc, on));
}

long FWAudio_GetAudioOnlyMode(FWAudioDevice* device)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetAudioOnlyMode(exc))) : 0;
}

long FWAudio_GetCurrentGenericItemSetting(FWAudioDevice* device, long item)
{
    return Listed(device) ? static_cast<long>(DRIVER(device, GetCurrentGenericItemSetting(exc, item))) : 0;
}

int FWAudio_GetGenericItemInfo(FWAudioDevice* device, long item, int n, char* name, int size, int& value)
{
    // An unlisted device answers with the end status, so a caller stepping through the items
    // stops.
    if (!Listed(device))
        return static_cast<int>(kGenericItemEnd);
    OrvoGenericNthItemInfo info{};
    info.fIndex = static_cast<uint32_t>(n);
    const int status = DRIVER(device, GetGenericItemInfo(exc, item, info));
    // name and value are written only for a filled item; with another status they keep what the
    // caller had in them.
    if (status == static_cast<int>(kGenericItemFilled))
    {
        CopyNameField(name, size, info.fName, sizeof info.fName);
        value = static_cast<int>(info.fValue);
    }
    return status;
}

bool FWAudio_SetGenericItem(FWAudioDevice* device, long item, int value)
{
    return Listed(device) && DRIVER(device, SetGenericItem(exc, item, static_cast<unsigned>(value)));
}

bool FWAudio_GetBandwidthRequirements(FWAudioDevice* device, unsigned long& outBW, unsigned long& inBW,
                                      unsigned long& controller, unsigned long& speed, unsigned long& isUSB)
{
    if (!Listed(device))
        return false;
    BandwidthResults r{};
    const int result = DRIVER(device, GetBandwidthRequirements(exc, &r));
    // The results are stored even when the driver answers 0, so the return value decides whether
    // they count. For an unlisted device they are not touched.
    outBW = r.fWords[0];
    inBW = r.fWords[1];
    // Both words of the bus controller's identity: two controllers that differ only in the upper
    // word are different buses.
    controller = static_cast<unsigned long>((static_cast<uint64_t>(r.fWords[3]) << 32) | r.fWords[2]);
    speed = r.fWords[4];
    isUSB = r.fWords[5];
    return result != 0;
}

// ---- through the plug-in's global table

bool FWAudio_IsPedalEnabled()
{
    const GeneralPrefsAPI* api = Prefs();
    if (!api)
        return false;
    uint8_t flag = 0;
    ORVO_THROW_IF_ERR(api->GetPedalEnabled(&flag));
    return flag != 0;
}

void FWAudio_EnablePedal(long on)
{
    if (const GeneralPrefsAPI* api = Prefs())
        ORVO_THROW_IF_ERR(api->SetPedalEnabled(static_cast<uint8_t>(on & 0xFF)));
}

void FWAudio_SetPedalEvent(long isDown, EventRecord* key)
{
    if (const GeneralPrefsAPI* api = Prefs())
        ORVO_THROW_IF_ERR(isDown ? api->SetPedalDownKey(key) : api->SetPedalUpKey(key));
}

void FWAudio_GetPedalEvent(long isDown, EventRecord* key)
{
    // Without a settings table the caller's record is left unchanged, so it should be initialised
    // beforehand.
    if (const GeneralPrefsAPI* api = Prefs())
        ORVO_THROW_IF_ERR(isDown ? api->GetPedalDownKey(key) : api->GetPedalUpKey(key));
}

bool FWAudio_IsConsoleAutoLaunchEnabled()
{
    const GeneralPrefsAPI* api = Prefs();
    if (!api)
        return false;
    uint32_t bits = 0;
    ORVO_THROW_IF_ERR(api->GetAutoLaunchEnabledBits(&bits));
    return (bits & 1) != 0;
}

void FWAudio_EnableConsoleAutoLaunch(long on)
{
    const GeneralPrefsAPI* api = Prefs();
    if (!api)
        return;
    uint32_t bits = 0;
    ORVO_THROW_IF_ERR(api->GetAutoLaunchEnabledBits(&bits));
    // Only bit 0 belongs to this setting, and the other bits are written back as they were read.
    // From 6, switching on stores 7, and switching off again stores 6.
    bits = on ? (bits | 1u) : (bits & ~1u);
    ORVO_THROW_IF_ERR(api->SetAutoLaunchEnabledBits(bits));
}
