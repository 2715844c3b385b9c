// The sound system in this process: one device per audio engine in the registry, with the
// engine's streams; the plug-in that the engine names is loaded once per bundle and asked first
// for every property of its devices. It follows its kernel: when the driver host goes, every
// device goes with it, and a host that serves later (looked for once a second) brings its devices;
// 'dev#' listeners are told of both.
#include "CoreAudio/AudioDeviceIO.h"
#include "CoreAudio/AudioDriverPlugIn.h"
#include "CoreAudio/RegistryProperty.h"
#include "CoreServices/Folders.h"
#include "IOKit/IOKitTransport.h"

#include <CoreFoundation/CFDate.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The build tree's extensions folder (cmake/Orvo.cmake, orvo_path_constant).
extern const char kOrvoDefaultExtensionsDir[];

namespace
{
using audioregistry::CopyProperty;
using audioregistry::NumberProperty;

const char kEngineClass[] = "IOAudioEngine";
const char kStreamClass[] = "IOAudioStream";
const long long kClockSourceSubType = 0x636C636B; // 'clck': the selector of the clock source
// Devices and streams draw their ids from one counter that starts here: a first engine with two
// streams becomes device 0x100 with streams 0x101 and 0x102. An id therefore names either a device
// or a stream, and it is not given out again after an unload or a kernel change, because the
// counter is not reset.
const AudioObjectID kFirstObjectID = 0x100;
const CFTimeInterval kKernelCheckInterval = 1.0; // how often a missing kernel is looked for

// The eight entry points of a loaded plug-in bundle.
struct PlugInModule
{
    // The full path of the bundle, which is also its key in the map of loaded modules.
    std::string path;
    // An owned reference, released by the destructor. The eight pointers below point into this
    // bundle's code and hold only while it stays loaded, so whoever calls through them keeps a
    // shared_ptr to the module for the length of the call.
    CFBundleRef bundle = nullptr;
    // The pointer types are taken from the declarations in AudioDriverPlugIn.h, so a changed
    // signature there changes the calls here with it. LoadModule hands out a module only when all
    // eight pointers were found.
    decltype(&AudioDriverPlugInOpen) open = nullptr;
    decltype(&AudioDriverPlugInClose) close = nullptr;
    decltype(&AudioDriverPlugInDeviceGetPropertyInfo) deviceGetPropertyInfo = nullptr;
    decltype(&AudioDriverPlugInDeviceGetProperty) deviceGetProperty = nullptr;
    decltype(&AudioDriverPlugInDeviceSetProperty) deviceSetProperty = nullptr;
    decltype(&AudioDriverPlugInStreamGetPropertyInfo) streamGetPropertyInfo = nullptr;
    decltype(&AudioDriverPlugInStreamGetProperty) streamGetProperty = nullptr;
    decltype(&AudioDriverPlugInStreamSetProperty) streamSetProperty = nullptr;

    // Runs when the last holder lets go: the module map, a device, or a caller in the middle of a
    // property call. Unloading can run the bundle's own code, which may call into the sound
    // system, so the last reference must not be dropped with fLock held.
    ~PlugInModule()
    {
        if (bundle)
        {
            CFBundleUnloadExecutable(bundle);
            CFRelease(bundle);
        }
    }
};

// A plain value that FindStream copies out to its callers. Copying does not retain the registry
// entry; the device holds that one reference and CloseDevice releases it.
struct Stream
{
    AudioStreamID id = 0;
    io_object_t entry = IO_OBJECT_NULL;
    bool input = false;
    // The streams of a device are sorted by this number, so the first stream of a direction is the
    // one with the lowest starting channel.
    UInt32 startingChannel = 0;
    // The channel count as read when the device was made. The format answers use this value, while
    // the stream configuration answer reads the registry again.
    UInt32 channels = 0;
};

// One audio engine as a device. It is shared so that a caller who has looked it up can finish with
// it after it was taken off the list. The texts are read once when it is made; the plug-in and the
// stereo pair change later and are read and written under fLock.
struct Device
{
    AudioDeviceID id = 0;
    // IO_OBJECT_NULL when the engine has no parent entry. The name, manufacturer and model texts
    // come from this entry.
    io_object_t deviceEntry = IO_OBJECT_NULL;
    io_object_t engineEntry = IO_OBJECT_NULL;
    // Two handles for the same engine need not be equal, so arriving and departing engines are
    // matched with listed devices by this id.
    uint64_t engineID = 0; // the engine's registry entry id
    std::string name, manufacturer, uid, modelUID, plugInPath;
    std::vector<Stream> streams;
    // Set only once the plug-in's open has succeeded. While it is null the sound system answers
    // for the device by itself, and close is not called on a plug-in that refused to open.
    std::shared_ptr<PlugInModule> plugIn;       // null: no plug-in, or its open failed
    OSStatus plugInStatus = 0;                  // of the plug-in's open
    UInt32 stereoPair[2][2] = {{1, 2}, {1, 2}}; // [is-input]
    std::shared_ptr<AudioDeviceIO> io;          // its IOProcs and client I/O
};

// The property id and the function together identify a listener when it is removed; the client
// pointer is only passed through to the function.
struct HardwareListener
{
    AudioHardwarePropertyID id;
    AudioHardwarePropertyListenerProc proc;
    void* client;
};

// The channel, section and property id may each be a wildcard, which FireDevice matches against
// whatever changed.
struct DeviceListener
{
    AudioDeviceID device;
    UInt32 channel;
    Boolean isInput;
    AudioDevicePropertyID id;
    AudioDevicePropertyListenerProc proc;
    void* client;
};

// Gives an empty string for null, for an object that is not a string and for text that cannot be
// converted, so callers need to test only for emptiness. It does not take over the reference.
std::string StringOf(CFTypeRef v)
{
    std::string out;
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
    {
        CFStringRef s = static_cast<CFStringRef>(v);
        // The worst-case size for the encoding leaves out the closing zero, hence the extra byte.
        const CFIndex max =
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
        std::vector<char> buf(static_cast<size_t>(max));
        if (CFStringGetCString(s, buf.data(), max, kCFStringEncodingUTF8))
            out = buf.data();
    }
    return out;
}

// CopyProperty returns an owned reference, which is released here once its text has been copied. A
// missing property and one of another type both come back as an empty string.
std::string StringProperty(io_registry_entry_t e, const char* key)
{
    CFTypeRef v = CopyProperty(e, key);
    std::string s = StringOf(v);
    if (v)
        CFRelease(v);
    return s;
}

// The model UID of an engine's audio device: the device's class name and its model name (its
// device name when it publishes none) joined by a colon, the same for every unit of one model.
// Empty without a device entry.
std::string ModelUID(io_registry_entry_t device)
{
    io_name_t className = {};
    if (!device || IOObjectGetClass(device, className) != kIOReturnSuccess || !className[0])
        return "";
    std::string model = StringProperty(device, "IOAudioDeviceModelName");
    if (model.empty())
        model = StringProperty(device, "IOAudioDeviceName");
    // Class "FooDevice" with model "Foo 2" gives "FooDevice:Foo 2". With neither a model nor a
    // device name the result is "FooDevice:", which is not empty, so the model UID is still
    // answered.
    return std::string(className) + ":" + model;
}

// Writes a text property: at most size - 1 bytes and a zero; the size answered counts the zero.
OSStatus AnswerText(const std::string& text, UInt32* ioSize, void* out)
{
    // A size of zero has to be refused before the subtraction below: the sizes are unsigned, so 0
    // - 1 would wrap to the largest value and the whole text would be copied.
    if (!ioSize || !out || *ioSize == 0)
        return kAudioHardwareBadPropertySizeError;
    // The 6 bytes of "Studio" in a buffer of 4 give n = 3: "Stu" and a zero are written and 4 is
    // answered. In a buffer of 32, n is 6 and 7 is answered.
    const size_t n = std::min<size_t>(text.size(), *ioSize - 1);
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = 0;
    *ioSize = static_cast<UInt32>(n + 1);
    return kAudioHardwareNoError;
}

// The created string goes to the caller together with its reference; nothing here releases it, so
// the caller has to. The size must hold a whole reference, since a pointer cannot be cut short as
// text can.
OSStatus AnswerCFString(const std::string& text, UInt32* ioSize, void* out)
{
    if (!ioSize || !out || *ioSize < sizeof(CFStringRef))
        return kAudioHardwareBadPropertySizeError;
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    std::memcpy(out, &s, sizeof s);
    *ioSize = sizeof(CFStringRef);
    return kAudioHardwareNoError;
}

// T decides both the smallest buffer accepted and the size answered, which is why callers cast to
// exactly UInt32 or Float64 first. A larger buffer is accepted and the size is lowered to
// sizeof(T). The copy is made with memcpy so that the caller's buffer needs no particular
// alignment.
template <typename T> OSStatus AnswerValue(const T& value, UInt32* ioSize, void* out)
{
    if (!ioSize || !out || *ioSize < sizeof(T))
        return kAudioHardwareBadPropertySizeError;
    std::memcpy(out, &value, sizeof(T));
    *ioSize = sizeof(T);
    return kAudioHardwareNoError;
}

// The one object behind the C functions below. Start lists the engines as devices, opens their
// plug-ins and puts two watchers on the notification run loop: one for engines that come and go,
// one for the kernel itself. Unload undoes this in the opposite direction. Lookups start the
// system on demand and return shared pointers, so work on a device goes on outside fLock. Plug-ins
// and listeners are called with fLock released, because they call back in and the mutex is not
// recursive.
class AudioSystem
{
public:
    static AudioSystem& Instance()
    {
        // The object is not deleted, so the exit handler and threads that still run at exit do not
        // meet a destroyed object. Initialising a local static is thread safe, so two first
        // callers get the same one.
        static AudioSystem* sSystem = new AudioSystem; // lives until the process ends
        return *sSystem;
    }

    // Finds the engines and opens their plug-ins, once until Unload.
    void Start()
    {
        // Once the devices are listed, callers go on: a plug-in's notification thread may call
        // in while a later device's plug-in is still being opened.
        if (fStarted)
            return;
        // A second thread waits here until the devices are listed and the plug-ins opened, unless
        // it arrives after fStarted was set and leaves at the check above.
        std::unique_lock<std::recursive_mutex> g(fStartLock);
        // Asked again because another thread may have completed the start while this one waited
        // for the lock.
        if (fStarted)
            return;
        // This comes first because it sets fRunLoop, the loop on which both watchers put their
        // sources further down.
        StartNotificationThread();
        std::vector<std::shared_ptr<Device>> found = FindDevices();
        {
            // The list is filled before fStarted is set, so a caller who passes the quick check
            // above finds the devices. A plug-in can also look up its own device while it is being
            // opened.
            std::lock_guard<std::mutex> l(fLock);
            fDevices = found;
        }
        // Set before the plug-ins are opened. If it came later, a plug-in whose open waits for its
        // own thread would hang as soon as that thread called in and blocked on fStartLock.
        fStarted = true;
        // The plug-ins are opened without the lock: they call back into the sound system.
        for (const std::shared_ptr<Device>& d : found)
            OpenPlugIn(*d);
        // Begun after the devices are listed: engines that appeared in between arrive in the first
        // pass of AddEngines, and those already listed are recognised there by their registry id.
        StartWatchingEngines();
        // CheckKernel compares each new state with this one, so it has to be recorded before the
        // kernel watch begins.
        fKernelUp = IOKitKernelAnswers();
        StartWatchingKernel();
        // A program that ends without unloading closes its devices while the IOKit calls still
        // work (handlers registered now run before those of what the start brought up).
        static std::once_flag sAtExit;
        // The once flag keeps a start after an unload from registering a second exit handler. The
        // handler itself does no harm after an explicit unload, as Unload returns at once when
        // nothing is started.
        std::call_once(sAtExit, [] { std::atexit([] { AudioHardwareUnload(); }); });
    }

    // Takes everything down in an order that lets plug-ins still call in: the watchers first, then
    // devices, bundles, listeners and last the notification thread. Calling it when nothing is
    // started does nothing, and a later lookup starts the system anew.
    void Unload()
    {
        std::unique_lock<std::recursive_mutex> g(fStartLock);
        if (!fStarted)
            return;
        // The watchers go first so that no arriving engine or returning kernel adds a device to
        // the list while it is being emptied.
        StopWatchingKernel();
        StopWatchingEngines();
        std::vector<std::shared_ptr<Device>> devices;
        {
            std::lock_guard<std::mutex> l(fLock);
            // From here a lookup finds no device, although fStarted is still set, so nobody picks
            // up a device that is about to be closed.
            devices.swap(fDevices);
        }
        // The devices are closed in the opposite order of their listing, before the bundles are
        // unloaded, because the close function is part of the bundle's code.
        for (auto it = devices.rbegin(); it != devices.rend(); ++it)
            CloseDevice(**it);
        devices.clear();
        // The bundles are unloaded without the lock: their unloading calls back.
        std::map<std::string, std::shared_ptr<PlugInModule>> modules;
        {
            std::lock_guard<std::mutex> l(fLock);
            modules.swap(fModules);
        }
        modules.clear();
        {
            // Listeners last until an unload and must be added again afterwards. They are dropped
            // only after the bundles have gone, so a bundle that removes its own listeners while
            // unloading still finds them.
            std::lock_guard<std::mutex> l(fLock);
            fHardwareListeners.clear();
            fDeviceListeners.clear();
        }
        // Stopped late because a plug-in may still ask for the run loop while it closes or
        // unloads.
        StopNotificationThread();
        // Cleared last. If it were cleared before the plug-ins close, one that calls in from its
        // close would get through the recursive lock on this same thread and start everything
        // again.
        fStarted = false;
    }

    // Starts the system when needed and returns shared ownership, so the device object stays valid
    // for the caller even if its engine goes away meanwhile. Returns null for an id that is not
    // listed.
    std::shared_ptr<Device> Find(AudioDeviceID id)
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        for (const std::shared_ptr<Device>& d : fDevices)
            if (d->id == id)
                return d;
        return nullptr;
    }

    // Searches the streams of all listed devices and returns the owning device, because stream
    // calls need its id and plug-in. The caller's stream is written only when the id was found.
    std::shared_ptr<Device> FindStream(AudioStreamID id, Stream& stream)
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        for (const std::shared_ptr<Device>& d : fDevices)
            for (const Stream& s : d->streams)
                if (s.id == id)
                {
                    stream = s;
                    return d;
                }
        return nullptr;
    }

    std::vector<AudioDeviceID> DeviceIDs()
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        std::vector<AudioDeviceID> ids;
        for (const std::shared_ptr<Device>& d : fDevices)
            ids.push_back(d->id);
        return ids;
    }

    // A device that publishes no UID has an empty one, so an empty request is kept from matching
    // it. When two devices share a UID the first in the list is answered.
    AudioDeviceID DeviceForUID(const std::string& uid)
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        for (const std::shared_ptr<Device>& d : fDevices)
            if (!uid.empty() && d->uid == uid)
                return d->id;
        return kAudioDeviceUnknown;
    }

    // The notification run loop, retained for the caller (null when there is none).
    CFRunLoopRef CopyRunLoop()
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        // Retained while the lock is held; otherwise SetRunLoop could release the loop between
        // reading the pointer and retaining it.
        if (fRunLoop)
            CFRetain(fRunLoop);
        return fRunLoop;
    }

    // Moves the notifications of the sound system to another loop. A null loop is accepted and
    // detaches both watchers. Setting the loop that is already in use changes nothing and tells no
    // listener.
    void SetRunLoop(CFRunLoopRef loop)
    {
        Start();
        {
            std::lock_guard<std::mutex> l(fLock);
            if (loop == fRunLoop)
                return;
            // fRunLoop holds its own reference. The watchers keep separate ones in fEngineLoop and
            // fKernelLoop, so the old loop is still valid when they are taken off it below, even
            // though it is released here first.
            if (loop)
                CFRetain(loop);
            if (fRunLoop)
                CFRelease(fRunLoop);
            fRunLoop = loop;
            MoveEngineNotifications(loop);
            MoveKernelWatch(loop);
        }
        // Outside the block above, because listeners may call in and need fLock themselves.
        FireHardware(kAudioHardwarePropertyRunLoop);
    }

    // Starting here makes sure that devices are being watched even for a program that only listens
    // and asks for nothing. The same function added twice is called twice.
    void AddHardwareListener(const HardwareListener& h)
    {
        Start();
        std::lock_guard<std::mutex> l(fLock);
        fHardwareListeners.push_back(h);
    }

    // Removes all entries with this id and function, whatever their client pointers are. The
    // system is not started for it, since without a start there is nothing to remove.
    void RemoveHardwareListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc)
    {
        std::lock_guard<std::mutex> l(fLock);
        std::erase_if(fHardwareListeners,
                      [&](const HardwareListener& h) { return h.id == id && h.proc == proc; });
    }

    void AddDeviceListener(const DeviceListener& d)
    {
        std::lock_guard<std::mutex> l(fLock);
        fDeviceListeners.push_back(d);
    }

    void RemoveDeviceListener(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id,
                              AudioDevicePropertyListenerProc proc)
    {
        std::lock_guard<std::mutex> l(fLock);
        std::erase_if(fDeviceListeners,
                      [&](const DeviceListener& d)
                      {
                          // The sections are compared by truth value, since a Boolean is a byte
                          // and 1 and 2 both mean input.
                          return d.device == device && d.channel == channel && !d.isInput == !isInput &&
                                 d.id == id && d.proc == proc;
                      });
    }

    // The matching listeners are copied under the lock and called without it, so that a listener
    // may add or remove listeners or ask for properties. They run on the thread that reports the
    // change, and one removed after the copy was taken still gets this call.
    void FireHardware(AudioHardwarePropertyID id)
    {
        std::vector<HardwareListener> call;
        {
            std::lock_guard<std::mutex> l(fLock);
            for (const HardwareListener& h : fHardwareListeners)
                if (h.id == id || h.id == kAudioPropertyWildcardPropertyID)
                    call.push_back(h);
        }
        for (const HardwareListener& h : call)
            h.proc(id, h.client);
    }

    // A listener matches when device, property, channel and section all fit, each of the last
    // three also by its wildcard. One registered for the wildcard channel hears of a change on
    // channel 2 and is given 2, not the wildcard. As in FireHardware, the calls are made on a
    // copy, outside the lock.
    void FireDevice(AudioDeviceID device, UInt32 channel, Boolean isInput, AudioDevicePropertyID id)
    {
        std::vector<DeviceListener> call;
        {
            std::lock_guard<std::mutex> l(fLock);
            for (const DeviceListener& d : fDeviceListeners)
                if (d.device == device && (d.id == id || d.id == kAudioPropertyWildcardPropertyID) &&
                    (d.channel == channel || d.channel == kAudioPropertyWildcardChannel) &&
                    (d.isInput == kAudioPropertyWildcardSection || !d.isInput == !isInput))
                    call.push_back(d);
        }
        for (const DeviceListener& d : call)
            d.proc(device, channel, isInput, id, d.client);
    }

    // The copy returned keeps the bundle loaded while the caller is inside one of its functions,
    // even if the device is closed in the meantime.
    std::shared_ptr<PlugInModule> PlugInOf(Device& d)
    {
        std::lock_guard<std::mutex> l(fLock);
        return d.plugIn;
    }

    // The bool is used as an index, 0 for output and 1 for input. Both numbers are stored under
    // one lock so that a reader does not get the first of one pair and the second of another.
    void SetStereoPair(Device& d, bool input, const UInt32 pair[2])
    {
        std::lock_guard<std::mutex> l(fLock);
        d.stereoPair[input][0] = pair[0];
        d.stereoPair[input][1] = pair[1];
    }

    void GetStereoPair(Device& d, bool input, UInt32 pair[2])
    {
        std::lock_guard<std::mutex> l(fLock);
        pair[0] = d.stereoPair[input][0];
        pair[1] = d.stereoPair[input][1];
    }

private:
    AudioSystem() = default;

    // Handed to plug-ins as a plain function pointer without a context argument, which is why it
    // reaches the system through Instance().
    static OSStatus DevicePropertyChanged(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                          AudioDevicePropertyID id)
    {
        Instance().FireDevice(device, channel, isInput, id);
        return kAudioHardwareNoError;
    }

    static OSStatus StreamPropertyChanged(AudioDeviceID device, io_object_t, UInt32 channel,
                                          AudioDevicePropertyID id)
    {
        // Stream listeners are the device's in this sound system.
        Instance().FireDevice(device, channel, false, id);
        return kAudioHardwareNoError;
    }

    std::vector<std::shared_ptr<Device>> FindDevices()
    {
        std::vector<std::shared_ptr<Device>> out;
        io_iterator_t it = IO_OBJECT_NULL;
        // The call uses up the reference to the matching dictionary, so it is not released here. A
        // failed search gives an empty list, and the system then starts without devices.
        if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(kEngineClass), &it) !=
            kIOReturnSuccess)
            return out;
        // The iterator returns a retained entry, and MakeDevice takes that reference over.
        while (io_service_t engine = IOIteratorNext(it))
            out.push_back(MakeDevice(engine));
        IOObjectRelease(it);
        return out;
    }

    // The device of an engine (the entry is the device's from now on).
    std::shared_ptr<Device> MakeDevice(io_service_t engine)
    {
        auto d = std::make_shared<Device>();
        d->id = fNextID++;
        d->engineEntry = engine;
        IORegistryEntryGetRegistryEntryID(engine, &d->engineID);
        // The parent in the service plane is the audio device entry. It comes with a reference of
        // its own, which CloseDevice releases.
        if (IORegistryEntryGetParentEntry(engine, kIOServicePlane, &d->deviceEntry) != kIOReturnSuccess)
            d->deviceEntry = IO_OBJECT_NULL;
        d->name = StringProperty(d->deviceEntry, "IOAudioDeviceName");
        d->manufacturer = StringProperty(d->deviceEntry, "IOAudioDeviceManufacturerName");
        d->uid = StringProperty(engine, "IOAudioEngineGlobalUniqueID");
        d->modelUID = ModelUID(d->deviceEntry);
        // The engine names its plug-in, or its audio device does for all its engines.
        d->plugInPath = StringProperty(engine, "IOAudioEngineCoreAudioPlugIn");
        if (d->plugInPath.empty())
            d->plugInPath = StringProperty(d->deviceEntry, "IOAudioEngineCoreAudioPlugIn");
        io_iterator_t kids = IO_OBJECT_NULL;
        if (IORegistryEntryGetChildIterator(engine, kIOServicePlane, &kids) == kIOReturnSuccess)
        {
            while (io_object_t k = IOIteratorNext(kids))
            {
                // Children of the engine that are not streams, such as its controls, are let go at
                // once; the reference to a stream stays with the device.
                if (!IOObjectConformsTo(k, kStreamClass))
                {
                    IOObjectRelease(k);
                    continue;
                }
                Stream s;
                s.id = fNextID++;
                s.entry = k;
                // Direction 1 is input; a stream that does not publish a direction takes the
                // default of 2 and counts as output.
                s.input = NumberProperty(k, "IOAudioStreamDirection", 2) == 1;
                s.startingChannel =
                    static_cast<UInt32>(NumberProperty(k, "IOAudioStreamStartingChannelNumber", 0));
                s.channels = static_cast<UInt32>(
                    NumberProperty(k, "IOAudioStreamFormat", 0, "IOAudioStreamNumChannels"));
                d->streams.push_back(s);
            }
            IOObjectRelease(kids);
        }
        // Ids were given in registry order before this sort, so they need not ascend: streams
        // found with starting channels 3 and 1 get 0x101 and 0x102 and end up as 0x102, 0x101. The
        // sort is stable, so an input and an output that both start at channel 1 keep their
        // registry order.
        std::stable_sort(d->streams.begin(), d->streams.end(),
                         [](const Stream& a, const Stream& b)
                         { return a.startingChannel < b.startingChannel; });
        std::vector<AudioDeviceIO::StreamEntry> ioStreams;
        for (const Stream& s : d->streams)
            ioStreams.push_back({s.entry, s.input});
        // The callbacks capture the id and not the device. The device owns the I/O object that
        // stores them, so capturing the shared pointer would make a cycle and neither would ever
        // be freed.
        const AudioDeviceID id = d->id;
        d->io = std::make_shared<AudioDeviceIO>(
            id, d->engineEntry, std::move(ioStreams),
            [id](bool) { Instance().FireDevice(id, 0, false, kAudioDevicePropertyDeviceIsRunning); },
            [id] { Instance().FireDevice(id, 0, false, kAudioDevicePropertyNominalSampleRate); });
        return d;
    }

    // ---- engines that come and go after the start

    static void EnginesAdded(void* refcon, io_iterator_t it)
    {
        static_cast<AudioSystem*>(refcon)->AddEngines(it);
    }
    static void EnginesRemoved(void* refcon, io_iterator_t it)
    {
        static_cast<AudioSystem*>(refcon)->RemoveEngines(it);
    }

    // Devices for the engines that are new; 'dev#' listeners are told when there were any.
    void AddEngines(io_iterator_t it)
    {
        // Runs on the starting thread for the first pass and on the notification run loop
        // afterwards. The iterator has to be drained to its end, because IOKit reports further
        // arrivals only after that.
        bool added = false;
        while (io_service_t engine = IOIteratorNext(it))
        {
            uint64_t id = 0;
            IORegistryEntryGetRegistryEntryID(engine, &id);
            bool known = false;
            {
                std::lock_guard<std::mutex> l(fLock);
                for (const std::shared_ptr<Device>& d : fDevices)
                    known = known || d->engineID == id;
            }
            // The first pass returns the engines that FindDevices has listed already; without this
            // test each would become a second device.
            if (known)
            {
                IOObjectRelease(engine);
                continue;
            }
            std::shared_ptr<Device> d = MakeDevice(engine);
            {
                // Listed before its plug-in is opened, as in Start, so that the plug-in can find
                // its own device from within its open.
                std::lock_guard<std::mutex> l(fLock);
                fDevices.push_back(d);
            }
            OpenPlugIn(*d);
            added = true;
        }
        // One notification for the whole batch, sent after the plug-ins are open, so that a
        // listener who asks for the new devices gets the plug-ins' answers.
        if (added)
            FireHardware(kAudioHardwarePropertyDevices);
    }

    // Closes the devices of engines that went away; 'dev#' listeners are told when there were any.
    void RemoveEngines(io_iterator_t it)
    {
        bool removed = false;
        while (io_service_t engine = IOIteratorNext(it))
        {
            uint64_t id = 0;
            IORegistryEntryGetRegistryEntryID(engine, &id);
            // Only the id of this handle is needed; the device's own reference to the engine is
            // released separately in CloseDevice.
            IOObjectRelease(engine);
            std::shared_ptr<Device> gone;
            {
                std::lock_guard<std::mutex> l(fLock);
                // Erasing invalidates the iterator, so the loop ends there; ids are unique and
                // there is no second match to look for.
                for (auto d = fDevices.begin(); d != fDevices.end(); ++d)
                    if ((*d)->engineID == id)
                    {
                        gone = *d;
                        fDevices.erase(d);
                        break;
                    }
            }
            if (!gone)
                continue;
            // Closed after it left the list and without the lock: no new caller can find the
            // device, and its plug-in may call in while closing.
            CloseDevice(*gone);
            removed = true;
        }
        if (removed)
            FireHardware(kAudioHardwarePropertyDevices);
    }

    // Stops a device that is no longer listed: its I/O while the engine entries are still held,
    // then its plug-in, then its entries.
    void CloseDevice(Device& d)
    {
        d.io.reset();
        // The copy lives only for this statement and lets close run without fLock. The module map
        // still holds the bundle, so the reset that follows does not unload it.
        if (std::shared_ptr<PlugInModule> p = PlugInOf(d); p && p->close)
            p->close(d.id);
        {
            std::lock_guard<std::mutex> l(fLock);
            d.plugIn.reset();
        }
        // The plug-in was promised that the device and engine entries stay valid while the device
        // is open, so the entries are released only after its close has returned.
        for (Stream& s : d.streams)
            IOObjectRelease(s.entry);
        IOObjectRelease(d.engineEntry);
        IOObjectRelease(d.deviceEntry);
    }

    // ---- the kernel that comes and goes (the driver host ends, or starts after this program)

    // A transport that lost its kernel says so on its own thread: the check runs on the
    // notification run loop, like the engines' arrivals and departures.
    static void KernelLostSignal(void* info)
    {
        auto* self = static_cast<AudioSystem*>(info);
        // The lock keeps StopWatchingKernel from releasing the source and the loop while this
        // thread uses them.
        std::lock_guard<std::mutex> l(self->fLock);
        if (self->fKernelSource)
            CFRunLoopSourceSignal(self->fKernelSource);
        // Signalling only marks the source; a run loop asleep in another thread has to be woken to
        // notice it.
        if (self->fKernelLoop)
            CFRunLoopWakeUp(self->fKernelLoop);
    }
    static void KernelCheckPerform(void* info) { static_cast<AudioSystem*>(info)->CheckKernel(); }
    static void KernelCheckTimer(CFRunLoopTimerRef, void* info)
    {
        static_cast<AudioSystem*>(info)->CheckKernel();
    }

    // Creates the two triggers of CheckKernel: a source that is signalled when the transport
    // reports a loss, and a repeating timer that finds a kernel which has come back. Both are put
    // on the current notification loop.
    void StartWatchingKernel()
    {
        CFRunLoopSourceContext c{};
        c.info = this;
        c.perform = &KernelCheckPerform;
        CFRunLoopTimerContext t{};
        t.info = this;
        {
            std::lock_guard<std::mutex> l(fLock);
            fKernelSource = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
            fKernelTimer =
                CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kKernelCheckInterval,
                                     kKernelCheckInterval, 0, 0, &KernelCheckTimer, &t);
            MoveKernelWatch(fRunLoop);
        }
        // Installed only when the source exists, since a signal before that would have nothing to
        // mark. A loss that happened earlier is noticed by the timer at its first tick.
        IOKitSetTransportLostHandler(&KernelLostSignal, this);
    }

    void StopWatchingKernel()
    {
        // The handler is removed before the source it signals is released.
        IOKitSetTransportLostHandler(nullptr, nullptr);
        std::lock_guard<std::mutex> l(fLock);
        // Must come before the releases below: it takes the source and timer off their loop and
        // does nothing once either pointer is null.
        MoveKernelWatch(nullptr);
        if (fKernelTimer)
        {
            CFRunLoopTimerInvalidate(fKernelTimer);
            CFRelease(fKernelTimer);
        }
        if (fKernelSource)
        {
            CFRunLoopSourceInvalidate(fKernelSource);
            CFRelease(fKernelSource);
        }
        fKernelTimer = nullptr;
        fKernelSource = nullptr;
    }

    // With fLock held: the kernel check runs on this loop (none: it stops).
    void MoveKernelWatch(CFRunLoopRef loop)
    {
        // Before the kernel watch is created, and after it is gone, a new run loop is merely
        // recorded in fRunLoop; StartWatchingKernel attaches the source and timer to it later.
        if (!fKernelSource || !fKernelTimer || loop == fKernelLoop)
            return;
        if (fKernelLoop)
        {
            CFRunLoopRemoveSource(fKernelLoop, fKernelSource, kCFRunLoopCommonModes);
            CFRunLoopRemoveTimer(fKernelLoop, fKernelTimer, kCFRunLoopCommonModes);
            CFRelease(fKernelLoop);
        }
        fKernelLoop = loop;
        if (fKernelLoop)
        {
            // A reference of its own, because SetRunLoop releases fRunLoop before it asks for the
            // move away from the old loop.
            CFRetain(fKernelLoop);
            CFRunLoopAddSource(fKernelLoop, fKernelSource, kCFRunLoopCommonModes);
            CFRunLoopAddTimer(fKernelLoop, fKernelTimer, kCFRunLoopCommonModes);
        }
    }

    // On the notification run loop: a kernel that went takes every device with it; a kernel that
    // answers again brings its devices. 'dev#' listeners are told of either.
    void CheckKernel()
    {
        // A start or an unload in progress elsewhere: the next check comes within the interval.
        std::unique_lock<std::recursive_mutex> g(fStartLock, std::try_to_lock);
        // The lock is tried and not waited for, since Unload joins this thread while holding it:
        // waiting here would leave each of the two waiting for the other.
        if (!g.owns_lock() || !fStarted)
            return;
        // Equal states mean no change. If both say the kernel is up there is nothing to do; if
        // both say it is down, a new transport is tried. Unequal states go straight on: up but no
        // longer answering leads to KernelGone, down but answering again leads to KernelBack.
        if (fKernelUp == IOKitKernelAnswers())
        {
            if (fKernelUp)
                return;
            // Looked for anew: a host that serves now is taken.
            IOKitDropLostTransport();
            // Asking after the drop sets up a transport anew. If it answers, control falls through
            // with fKernelUp still false, and KernelBack runs in this same check without waiting
            // for another tick.
            std::shared_ptr<IOKitTransport> t = IOKitGetTransport();
            if (!t || !t->answers())
                return;
        }
        if (fKernelUp)
            KernelGone();
        else
            KernelBack();
        // Sent once the list is in its new state, so a listener who asks for the devices sees
        // either none of the old ones or the new ones.
        FireHardware(kAudioHardwarePropertyDevices);
    }

    // Empties the list first so that no new caller finds a device, then closes the devices in
    // reverse order as Unload does. Modules stay loaded, so the same plug-ins are at hand when the
    // kernel returns.
    void KernelGone()
    {
        std::vector<std::shared_ptr<Device>> gone;
        {
            std::lock_guard<std::mutex> l(fLock);
            gone.swap(fDevices);
        }
        // Everything that names the old kernel's objects is dropped before the transport is: a
        // later kernel must never see those names.
        StopWatchingEngines();
        for (auto it = gone.rbegin(); it != gone.rend(); ++it)
            CloseDevice(**it);
        gone.clear();
        fKernelUp = false;
        IOKitDropLostTransport();
    }

    // Follows the order of Start: find, list, open the plug-ins, then watch. The devices get new
    // ids even when the hardware is the same, so an id or a device listener from before the loss
    // does not match them.
    void KernelBack()
    {
        fKernelUp = true;
        std::vector<std::shared_ptr<Device>> found = FindDevices();
        {
            std::lock_guard<std::mutex> l(fLock);
            fDevices.insert(fDevices.end(), found.begin(), found.end());
        }
        for (const std::shared_ptr<Device>& d : found)
            OpenPlugIn(*d);
        StartWatchingEngines();
    }

    // Engine arrivals and departures are handled on the notification run loop, like every other
    // notification of the sound system.
    void StartWatchingEngines()
    {
        // Without a port the devices found so far keep working, but engines that come or go later
        // are not noticed.
        fEnginePort = IONotificationPortCreate(kIOMasterPortDefault);
        if (!fEnginePort)
            return;
        {
            std::lock_guard<std::mutex> l(fLock);
            MoveEngineNotifications(fRunLoop);
        }
        // IOServiceMatching is called anew for each notification because the call uses up the
        // dictionary it is given.
        if (IOServiceAddMatchingNotification(fEnginePort, kIOFirstMatchNotification,
                                             IOServiceMatching(kEngineClass), &EnginesAdded, this,
                                             &fEnginesAdded) == kIOReturnSuccess)
            AddEngines(fEnginesAdded); // arms it; engines that came since the devices were listed
        // The first pass over the terminated engines arms this iterator too. Later passes come
        // through EnginesRemoved on the notification run loop.
        if (IOServiceAddMatchingNotification(fEnginePort, kIOTerminatedNotification,
                                             IOServiceMatching(kEngineClass), &EnginesRemoved, this,
                                             &fEnginesRemoved) == kIOReturnSuccess)
            RemoveEngines(fEnginesRemoved);
    }

    // Leaves the fields null, so it can be called again with no effect, as happens when Unload
    // follows a KernelGone.
    void StopWatchingEngines()
    {
        {
            std::lock_guard<std::mutex> l(fLock);
            // The source belongs to the port, so it has to leave the run loop before the port is
            // destroyed. This also clears fEngineLoop; otherwise the source of a later port would
            // be taken for one already attached to the same loop.
            MoveEngineNotifications(nullptr);
        }
        for (io_iterator_t* it : {&fEnginesAdded, &fEnginesRemoved})
        {
            if (*it)
                IOObjectRelease(*it);
            *it = IO_OBJECT_NULL;
        }
        if (fEnginePort)
            IONotificationPortDestroy(fEnginePort);
        fEnginePort = nullptr;
    }

    // With fLock held: the engine notifications go to this loop (none: they stop).
    void MoveEngineNotifications(CFRunLoopRef loop)
    {
        CFRunLoopSourceRef source = fEnginePort ? IONotificationPortGetRunLoopSource(fEnginePort) : nullptr;
        // Without a port there is no source to move. A loop set while the kernel is away stays in
        // fRunLoop, and StartWatchingEngines attaches the next port to it.
        if (!source || loop == fEngineLoop)
            return;
        if (fEngineLoop)
        {
            CFRunLoopRemoveSource(fEngineLoop, source, kCFRunLoopCommonModes);
            CFRelease(fEngineLoop);
        }
        fEngineLoop = loop;
        if (fEngineLoop)
        {
            // Retained separately from fRunLoop, which SetRunLoop releases before the source is
            // removed from the old loop.
            CFRetain(fEngineLoop);
            CFRunLoopAddSource(fEngineLoop, source, kCFRunLoopCommonModes);
        }
    }

    // Where bundles named by a relative path live: the system's extensions folder, else the
    // build tree's.
    static std::string ExtensionsFolder()
    {
        FSRef ref;
        UInt8 path[PATH_MAX];
        if (FSFindFolder(kSystemDomain, kKernelExtensionsFolderType, false, &ref) == noErr &&
            FSRefMakePath(&ref, path, sizeof path) == noErr)
            return reinterpret_cast<const char*>(path);
        return kOrvoDefaultExtensionsDir;
    }

    // Returns the module for a bundle, loading it at first use, or null when it cannot be used.
    // Devices that name the same path share one module. The loading itself is done without fLock,
    // because code in the bundle may call in as it is loaded.
    std::shared_ptr<PlugInModule> LoadModule(const std::string& named)
    {
        // A name containing ".." is refused wherever the dots stand, so a relative name cannot
        // lead out of the extensions folder that is put in front of it.
        if (named.empty() || named.find("..") != std::string::npos)
            return nullptr;
        // "Foo.bundle" becomes the extensions folder, a slash and "Foo.bundle";
        // "/Library/Foo.bundle" is used as it stands.
        const std::string path = named[0] == '/' ? named : ExtensionsFolder() + "/" + named;
        {
            std::lock_guard<std::mutex> l(fLock);
            auto found = fModules.find(path);
            // A null entry counts as found: a bundle that failed once is not tried again, nor its
            // message printed again, until an unload clears the map.
            if (found != fModules.end())
                return found->second;
        }
        auto m = std::make_shared<PlugInModule>();
        m->path = path;
        CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                               reinterpret_cast<const UInt8*>(path.c_str()),
                                                               static_cast<CFIndex>(path.size()), true);
        m->bundle = url ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
        if (url)
            CFRelease(url);
        if (!m->bundle || !CFBundleLoadExecutable(m->bundle))
        {
            std::fprintf(stderr, "sound system: the plug-in %s cannot be loaded\n", path.c_str());
            m.reset();
        }
        else
        {
            auto sym = [&](const char* name)
            {
                CFStringRef n = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
                void* p = CFBundleGetFunctionPointerForName(m->bundle, n);
                CFRelease(n);
                return p;
            };
            m->open = reinterpret_cast<decltype(m->open)>(sym("AudioDriverPlugInOpen"));
            m->close = reinterpret_cast<decltype(m->close)>(sym("AudioDriverPlugInClose"));
            m->deviceGetPropertyInfo = reinterpret_cast<decltype(m->deviceGetPropertyInfo)>(
                sym("AudioDriverPlugInDeviceGetPropertyInfo"));
            m->deviceGetProperty =
                reinterpret_cast<decltype(m->deviceGetProperty)>(sym("AudioDriverPlugInDeviceGetProperty"));
            m->deviceSetProperty =
                reinterpret_cast<decltype(m->deviceSetProperty)>(sym("AudioDriverPlugInDeviceSetProperty"));
            m->streamGetPropertyInfo = reinterpret_cast<decltype(m->streamGetPropertyInfo)>(
                sym("AudioDriverPlugInStreamGetPropertyInfo"));
            m->streamGetProperty =
                reinterpret_cast<decltype(m->streamGetProperty)>(sym("AudioDriverPlugInStreamGetProperty"));
            m->streamSetProperty =
                reinterpret_cast<decltype(m->streamSetProperty)>(sym("AudioDriverPlugInStreamSetProperty"));
            // One missing function rejects the whole bundle, so the property calls can use any of
            // the pointers without testing it.
            if (!m->open || !m->close || !m->deviceGetPropertyInfo || !m->deviceGetProperty ||
                !m->deviceSetProperty || !m->streamGetPropertyInfo || !m->streamGetProperty ||
                !m->streamSetProperty)
            {
                std::fprintf(stderr, "sound system: the plug-in %s lacks an entry point\n", path.c_str());
                m.reset();
            }
        }
        std::lock_guard<std::mutex> l(fLock);
        // If another thread loaded the same path in the meantime, emplace keeps its entry and both
        // use that one. The surplus module was declared before the lock guard, so it is destroyed
        // after the lock is released, as its destructor requires.
        return fModules.emplace(path, m).first->second;
    }

    void OpenPlugIn(Device& d)
    {
        // An engine without a plug-in is an ordinary case; the sound system answers all its
        // properties itself.
        if (d.plugInPath.empty())
            return;
        std::shared_ptr<PlugInModule> m = LoadModule(d.plugInPath);
        if (!m)
            return;
        // The structure lives on this stack, so a plug-in that needs its contents after open
        // returns has to copy them.
        AudioDriverPlugInHostInfo info{d.id, d.deviceEntry, d.engineEntry, &DevicePropertyChanged,
                                       &StreamPropertyChanged};
        const OSStatus status = m->open(&info);
        // The lock is taken only after open has returned. Until the plug-in is recorded here,
        // property calls for this device, including those the plug-in makes from its open, get the
        // sound system's own answers.
        std::lock_guard<std::mutex> l(fLock);
        d.plugInStatus = status;
        if (status == kAudioHardwareNoError)
            d.plugIn = m;
    }

    // The action of a source that exists only to occupy the run loop.
    static void KeepAlive(void*) {}

    // Starts the thread that runs the notification loop and returns once that loop exists. The
    // mutex, the condition variable and the loop pointer are locals shared with the thread by
    // reference, which is why this must wait before it returns.
    void StartNotificationThread()
    {
        std::mutex m;
        std::condition_variable cv;
        CFRunLoopRef loop = nullptr;
        fNotificationThread = std::thread(
            [&, this]
            {
                CFRunLoopSourceContext c{};
                c.perform = &KeepAlive;
                CFRunLoopSourceRef keep = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &c);
                // CFRunLoopRun returns at once from a loop that has no source or timer, and
                // nothing else is attached yet at this point.
                CFRunLoopAddSource(CFRunLoopGetCurrent(), keep, kCFRunLoopCommonModes);
                {
                    // Notified under the lock: the waiter owns m and cv and may end their lives as
                    // soon as it sees the loop.
                    std::lock_guard<std::mutex> g(m);
                    loop = CFRunLoopGetCurrent();
                    CFRetain(loop);
                    cv.notify_all();
                }
                CFRunLoopRun();
                CFRunLoopRemoveSource(CFRunLoopGetCurrent(), keep, kCFRunLoopCommonModes);
                CFRelease(keep);
            });
        std::unique_lock<std::mutex> g(m);
        // The condition covers a thread that announced its loop before the wait began, as well as
        // a wake-up without a notification.
        cv.wait(g, [&] { return loop != nullptr; });
        // The reference taken by the thread passes to fOwnLoop, and fRunLoop gets one of its own
        // below. They are kept apart because a program may replace fRunLoop, while the thread must
        // still be stopped through its own loop.
        fOwnLoop = loop;
        std::lock_guard<std::mutex> l(fLock);
        CFRetain(loop);
        fRunLoop = loop;
    }

    // Stops the thread by its own loop, whatever loop is set for notifications, and releases that
    // loop only after the join, when the thread no longer uses it. A loop that the program had set
    // is forgotten as well, so the next start begins with the sound system's own.
    void StopNotificationThread()
    {
        if (fOwnLoop)
            CFRunLoopStop(fOwnLoop);
        if (fNotificationThread.joinable())
            fNotificationThread.join();
        if (fOwnLoop)
            CFRelease(fOwnLoop);
        fOwnLoop = nullptr;
        std::lock_guard<std::mutex> l(fLock);
        if (fRunLoop)
            CFRelease(fRunLoop);
        fRunLoop = nullptr;
    }

    // Held while starting and unloading, so that other threads wait for a whole start; the
    // plug-ins' calls back from their open and close come on the same thread.
    std::recursive_mutex fStartLock;
    // Atomic because Start reads it without a lock each time a lookup passes through.
    std::atomic<bool> fStarted{false};
    std::mutex fLock; // over everything below; never held while a plug-in or a listener is called
    AudioObjectID fNextID = kFirstObjectID;
    std::vector<std::shared_ptr<Device>> fDevices;
    std::map<std::string, std::shared_ptr<PlugInModule>> fModules; // null: could not be loaded
    std::vector<HardwareListener> fHardwareListeners;
    std::vector<DeviceListener> fDeviceListeners;
    CFRunLoopRef fRunLoop = nullptr; // the notification run loop (retained)
    CFRunLoopRef fOwnLoop = nullptr; // the sound system's own notification thread's loop
    std::thread fNotificationThread;
    IONotificationPortRef fEnginePort = nullptr; // engines that come and go
    io_iterator_t fEnginesAdded = IO_OBJECT_NULL, fEnginesRemoved = IO_OBJECT_NULL;
    CFRunLoopRef fEngineLoop = nullptr; // where the engine port's source is (retained)
    // The kernel: whether it answered at the last check, the source its loss signals and the
    // timer that looks for it, and the loop both are on (retained).
    bool fKernelUp = false;
    CFRunLoopSourceRef fKernelSource = nullptr;
    CFRunLoopTimerRef fKernelTimer = nullptr;
    CFRunLoopRef fKernelLoop = nullptr;
};

long long NumberIn(CFDictionaryRef dict, CFStringRef key);

// The formats the device's first stream of a direction can take (those the driver streams with,
// driver tag 0): linear PCM of the stream's channels at each format's lowest rate.
std::vector<AudioStreamBasicDescription> StreamFormats(const Device& d, bool isInput)
{
    std::vector<AudioStreamBasicDescription> out;
    for (const Stream& s : d.streams)
    {
        if (s.input != isInput)
            continue;
        CFTypeRef formats = CopyProperty(s.entry, "IOAudioStreamAvailableFormats");
        if (formats && CFGetTypeID(formats) == CFArrayGetTypeID())
            for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(formats)); ++i)
            {
                auto f =
                    static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(formats), i));
                if (!f || CFGetTypeID(f) != CFDictionaryGetTypeID())
                    continue;
                auto lowest = static_cast<CFDictionaryRef>(
                    CFDictionaryGetValue(f, CFSTR("IOAudioStreamMinimumSampleRate")));
                // NumberIn answers -1 for a missing value, so a format without a rate fails the
                // test for a positive one. A format without a driver tag is skipped as well, since
                // -1 is not 0.
                const long long rate = NumberIn(lowest, CFSTR("IOAudioSampleRateWholeNumber"));
                if (rate <= 0 || NumberIn(f, CFSTR("IOAudioStreamDriverTag")) != 0)
                    continue;
                AudioStreamBasicDescription a{};
                a.mSampleRate = static_cast<Float64>(rate);
                a.mFormatID = kAudioFormatLinearPCM;
                a.mChannelsPerFrame = s.channels;
                a.mBitsPerChannel = 32;
                // 32 bits are 4 bytes per sample, so a stereo stream has 8 bytes per frame. A
                // packet is a single frame and has the same size.
                a.mBytesPerFrame = a.mBytesPerPacket = 4 * s.channels;
                a.mFramesPerPacket = 1;
                out.push_back(a);
            }
        if (formats)
            CFRelease(formats);
        // Reached only for the first stream of the direction, even if it has no usable format;
        // later streams are not consulted.
        break;
    }
    return out;
}

// The engine's clock-source selector (a new reference), or none.
io_object_t ClockSourceControl(const Device& d)
{
    io_iterator_t kids = IO_OBJECT_NULL;
    if (IORegistryEntryGetChildIterator(d.engineEntry, kIOServicePlane, &kids) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    io_object_t found = IO_OBJECT_NULL;
    // The loop goes on after a match so that the remaining children are released too; only the
    // first selector found is kept, and the caller has to release it.
    while (io_object_t k = IOIteratorNext(kids))
    {
        if (!found && NumberProperty(k, "IOAudioControlSubType", 0) == kClockSourceSubType)
            found = k;
        else
            IOObjectRelease(k);
    }
    IOObjectRelease(kids);
    return found;
}

// The clock source ids a selector offers, in its order.
std::vector<UInt32> ClockSourceIDs(io_object_t control)
{
    std::vector<UInt32> ids;
    CFTypeRef selections = CopyProperty(control, "IOAudioSelectorControlAvailableSelections");
    if (selections && CFGetTypeID(selections) == CFArrayGetTypeID())
        for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(selections)); ++i)
        {
            const long long v = NumberIn(
                static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(selections), i)),
                CFSTR("IOAudioSelectorControlSelectionValue"));
            // Leaves out entries that have no value, for which NumberIn answers -1.
            if (v >= 0)
                ids.push_back(static_cast<UInt32>(v));
        }
    if (selections)
        CFRelease(selections);
    return ids;
}

// The sound system's own answers for a device.
OSStatus DeviceInfo(Device& d, AudioDevicePropertyID id, bool isInput, UInt32* outSize, Boolean* outWritable)
{
    // Both results may be null. DeviceSet makes use of that to ask only whether a property is
    // known. The properties marked writable here are the ones DeviceSet has a case for, and the
    // two have to be changed together.
    UInt32 size = 0;
    bool writable = false;
    switch (id)
    {
    case kAudioDevicePropertyDeviceName:
        // Counts the closing zero that AnswerText writes, so a buffer of this size takes the whole
        // name.
        size = static_cast<UInt32>(d.name.size() + 1);
        break;
    case kAudioDevicePropertyDeviceManufacturer:
        size = static_cast<UInt32>(d.manufacturer.size() + 1);
        break;
    case kAudioDevicePropertyDeviceNameCFString:
    case kAudioDevicePropertyDeviceUID:
        size = sizeof(CFStringRef);
        break;
    case kAudioDevicePropertyModelUID:
        if (d.modelUID.empty())
            return kAudioHardwareUnknownPropertyError;
        size = sizeof(CFStringRef);
        break;
    case kAudioDevicePropertyNominalSampleRate:
        size = sizeof(Float64);
        writable = true;
        break;
    case kAudioDevicePropertyPreferredChannelsForStereo:
        size = 2 * sizeof(UInt32);
        writable = true;
        break;
    case kAudioDevicePropertyStreams:
        size = static_cast<UInt32>(sizeof(AudioStreamID) * std::count_if(d.streams.begin(), d.streams.end(),
                                                                         [&](const Stream& s)
                                                                         { return s.input == isInput; }));
        break;
    case kAudioDevicePropertyStreamConfiguration:
        // The header of the list plus one buffer per stream: on a 64-bit system two streams make 8
        // + 2 * 16 = 40 bytes, and a direction without streams still has the 8 of the header.
        size = static_cast<UInt32>(offsetof(AudioBufferList, mBuffers) +
                                   sizeof(AudioBuffer) * std::count_if(d.streams.begin(), d.streams.end(),
                                                                       [&](const Stream& s)
                                                                       { return s.input == isInput; }));
        break;
    case kAudioDevicePropertyStreamFormats:
        size = static_cast<UInt32>(StreamFormats(d, isInput).size() * sizeof(AudioStreamBasicDescription));
        break;
    case kAudioDevicePropertyClockSources:
    case kAudioDevicePropertyClockSource:
    {
        const io_object_t control = ClockSourceControl(d);
        if (!control)
            return kAudioHardwareUnknownPropertyError;
        size = id == kAudioDevicePropertyClockSource
                   ? sizeof(UInt32)
                   : static_cast<UInt32>(ClockSourceIDs(control).size() * sizeof(UInt32));
        writable = id == kAudioDevicePropertyClockSource;
        IOObjectRelease(control);
        break;
    }
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceIsRunning:
    case kAudioDevicePropertySafetyOffset:
        size = sizeof(UInt32);
        break;
    case kAudioDevicePropertyBufferFrameSize:
        size = sizeof(UInt32);
        writable = true;
        break;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return kAudioHardwareNoError;
}

// Lists of formats, clock sources and streams are cut to the whole elements that fit, and the size
// answered tells how many bytes were written. Single values and the stream configuration need
// their full size and fail otherwise.
OSStatus DeviceGet(Device& d, AudioDevicePropertyID id, bool isInput, UInt32* ioSize, void* out)
{
    if (!ioSize || !out)
        return kAudioHardwareBadPropertySizeError;
    switch (id)
    {
    case kAudioDevicePropertyStreamFormats:
    {
        const std::vector<AudioStreamBasicDescription> formats = StreamFormats(d, isInput);
        // A buffer of 100 bytes takes 2 descriptions of 40 bytes each, and 80 is answered; the
        // last 20 bytes stay untouched.
        const size_t n = std::min<size_t>(formats.size(), *ioSize / sizeof(AudioStreamBasicDescription));
        // An empty vector may give a null data pointer, which memcpy must not be handed.
        if (n)
            std::memcpy(out, formats.data(), n * sizeof(AudioStreamBasicDescription));
        *ioSize = static_cast<UInt32>(n * sizeof(AudioStreamBasicDescription));
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyClockSources:
    case kAudioDevicePropertyClockSource:
    {
        const io_object_t control = ClockSourceControl(d);
        if (!control)
            return kAudioHardwareUnknownPropertyError;
        OSStatus r = kAudioHardwareNoError;
        if (id == kAudioDevicePropertyClockSource)
            r = AnswerValue(static_cast<UInt32>(NumberProperty(control, "IOAudioControlValue", 0)), ioSize,
                            out);
        else
        {
            const std::vector<UInt32> ids = ClockSourceIDs(control);
            const size_t n = std::min<size_t>(ids.size(), *ioSize / sizeof(UInt32));
            if (n)
                std::memcpy(out, ids.data(), n * sizeof(UInt32));
            *ioSize = static_cast<UInt32>(n * sizeof(UInt32));
        }
        IOObjectRelease(control);
        return r;
    }
    case kAudioDevicePropertyDeviceName:
        return AnswerText(d.name, ioSize, out);
    case kAudioDevicePropertyDeviceManufacturer:
        return AnswerText(d.manufacturer, ioSize, out);
    case kAudioDevicePropertyDeviceNameCFString:
        return AnswerCFString(d.name, ioSize, out);
    case kAudioDevicePropertyDeviceUID:
        return AnswerCFString(d.uid, ioSize, out);
    case kAudioDevicePropertyModelUID:
        if (d.modelUID.empty())
            return kAudioHardwareUnknownPropertyError;
        return AnswerCFString(d.modelUID, ioSize, out);
    case kAudioDevicePropertyNominalSampleRate:
        // Read from the registry at each call, so a rate the driver has changed by itself shows up
        // here. Without a published rate the answer is 0.
        return AnswerValue(static_cast<Float64>(NumberProperty(d.engineEntry, "IOAudioEngineSampleRate", 0,
                                                               "IOAudioSampleRateWholeNumber")),
                           ioSize, out);
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        if (*ioSize < 2 * sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        UInt32 pair[2];
        AudioSystem::Instance().GetStereoPair(d, isInput, pair);
        std::memcpy(out, pair, sizeof pair);
        *ioSize = sizeof pair;
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreams:
    {
        std::vector<AudioStreamID> ids;
        for (const Stream& s : d.streams)
            if (s.input == isInput)
                ids.push_back(s.id);
        const size_t fit = std::min<size_t>(ids.size(), *ioSize / sizeof(AudioStreamID));
        std::memcpy(out, ids.data(), fit * sizeof(AudioStreamID));
        *ioSize = static_cast<UInt32>(fit * sizeof(AudioStreamID));
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreamConfiguration:
    {
        // The streams' channels as they are now (an unavailable stream has none).
        std::vector<AudioBuffer> buffers;
        for (const Stream& s : d.streams)
            if (s.input == isInput)
            {
                // An unavailable stream still gets a buffer, with 0 channels, so the number of
                // buffers agrees with the size that DeviceInfo announces. The clamp keeps a
                // negative number from turning into a huge unsigned one.
                const long long channels =
                    NumberProperty(s.entry, "IOAudioStreamAvailable", 1) == 0
                        ? 0
                        : NumberProperty(s.entry, "IOAudioStreamFormat", 0, "IOAudioStreamNumChannels");
                buffers.push_back({static_cast<UInt32>(std::clamp(channels, 0ll, 1024ll)), 0, nullptr});
            }
        const size_t bytes = offsetof(AudioBufferList, mBuffers) + buffers.size() * sizeof(AudioBuffer);
        // Not cut to fit like the id lists, because the count in the header has to agree with the
        // buffers that follow it.
        if (*ioSize < bytes)
            return kAudioHardwareBadPropertySizeError;
        auto* list = static_cast<AudioBufferList*>(out);
        list->mNumberBuffers = static_cast<UInt32>(buffers.size());
        std::memcpy(list->mBuffers, buffers.data(), buffers.size() * sizeof(AudioBuffer));
        *ioSize = static_cast<UInt32>(bytes);
        return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyDeviceIsAlive:
        return AnswerValue(UInt32{d.io && d.io->Gone() ? 0u : 1u}, ioSize, out);
    case kAudioDevicePropertyDeviceIsRunning:
        // The engine's own state is looked at as well, so the device also counts as running when
        // the engine runs without an IOProc of this process.
        return AnswerValue(
            static_cast<UInt32>((d.io && d.io->IsRunning()) ||
                                        NumberProperty(d.engineEntry, "IOAudioEngineState", 0) == 1
                                    ? 1
                                    : 0),
            ioSize, out);
    case kAudioDevicePropertyBufferFrameSize:
        return AnswerValue(d.io ? d.io->BufferFrameSize() : UInt32{0}, ioSize, out);
    case kAudioDevicePropertySafetyOffset:
        return AnswerValue(d.io ? d.io->SafetyOffset() : UInt32{0}, ioSize, out);
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// A number in a dictionary (-1 when it is missing or not a number).
long long NumberIn(CFDictionaryRef dict, CFStringRef key)
{
    // A null dictionary and one of another type are accepted, so callers can pass on the result of
    // a nested lookup unchecked. They all rely on -1 lying outside the values they accept.
    CFTypeRef v =
        dict && CFGetTypeID(dict) == CFDictionaryGetTypeID() ? CFDictionaryGetValue(dict, key) : nullptr;
    long long n = -1;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongLongType, &n);
    return n;
}

// Changes the engine's rate: the first stream that has a format for that rate (one the driver
// streams with, driver tag 0) is set to it; the driver changes the others.
OSStatus SetNominalRate(Device& d, Float64 rate)
{
    // Written as !(rate > 0) so that a NaN is refused too, as it fails every comparison. The upper
    // limit is tested before the conversion, which is defined only for values that fit the integer
    // type. The last test refuses fractions: 44100.5 converts to 44100 and differs, while 48000.0
    // passes.
    if (!(rate > 0) || rate > 1e7 || rate != static_cast<Float64>(static_cast<long long>(rate)))
        return kAudioDeviceUnsupportedFormatError;
    for (const Stream& s : d.streams)
    {
        CFTypeRef formats = CopyProperty(s.entry, "IOAudioStreamAvailableFormats");
        CFDictionaryRef chosen = nullptr;
        if (formats && CFGetTypeID(formats) == CFArrayGetTypeID())
            for (CFIndex i = 0; !chosen && i < CFArrayGetCount(static_cast<CFArrayRef>(formats)); ++i)
            {
                auto f =
                    static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(formats), i));
                if (!f || CFGetTypeID(f) != CFDictionaryGetTypeID())
                    continue;
                auto lowest = static_cast<CFDictionaryRef>(
                    CFDictionaryGetValue(f, CFSTR("IOAudioStreamMinimumSampleRate")));
                if (NumberIn(lowest, CFSTR("IOAudioSampleRateWholeNumber")) == static_cast<long long>(rate) &&
                    NumberIn(f, CFSTR("IOAudioStreamDriverTag")) == 0)
                    chosen = f;
            }
        kern_return_t result = kIOReturnNotFound;
        if (chosen)
        {
            // The chosen format belongs to the array that holds it, so it is copied before the
            // array is released. The copy also gets the format's lowest rate as its actual rate,
            // which by the search above is the rate asked for.
            CFMutableDictionaryRef format = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, chosen);
            CFDictionarySetValue(format, CFSTR("IOAudioSampleRate"),
                                 CFDictionaryGetValue(chosen, CFSTR("IOAudioStreamMinimumSampleRate")));
            result = IORegistryEntrySetCFProperty(s.entry, CFSTR("IOAudioStreamFormat"), format);
            CFRelease(format);
        }
        if (formats)
            CFRelease(formats);
        // The first stream that offers the rate decides the outcome: if the driver refuses it
        // there, no other stream is tried.
        if (chosen)
            return result == kIOReturnSuccess ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
    }
    return kAudioDeviceUnsupportedFormatError;
}

// Sizes must match exactly here, unlike the reads, which accept a larger buffer. Listeners are
// told only after a change succeeded, and from outside fLock.
OSStatus DeviceSet(Device& d, AudioDevicePropertyID id, UInt32 channel, bool isInput, UInt32 size,
                   const void* data)
{
    switch (id)
    {
    case kAudioDevicePropertyNominalSampleRate:
    {
        if (size != sizeof(Float64) || !data)
            return kAudioHardwareBadPropertySizeError;
        Float64 rate;
        std::memcpy(&rate, data, sizeof rate);
        const OSStatus r = SetNominalRate(d, rate);
        if (r == kAudioHardwareNoError)
            AudioSystem::Instance().FireDevice(d.id, 0, false, id);
        return r;
    }
    case kAudioDevicePropertyBufferFrameSize:
    {
        if (size != sizeof(UInt32) || !data)
            return kAudioHardwareBadPropertySizeError;
        UInt32 frames;
        std::memcpy(&frames, data, sizeof frames);
        const OSStatus r = d.io ? d.io->SetBufferFrameSize(frames) : kAudioHardwareIllegalOperationError;
        if (r == kAudioHardwareNoError)
            AudioSystem::Instance().FireDevice(d.id, 0, false, id);
        return r;
    }
    case kAudioDevicePropertyClockSource:
    {
        if (size != sizeof(UInt32) || !data)
            return kAudioHardwareBadPropertySizeError;
        UInt32 source;
        std::memcpy(&source, data, sizeof source);
        const io_object_t control = ClockSourceControl(d);
        if (!control)
            return kAudioHardwareUnknownPropertyError;
        const std::vector<UInt32> ids = ClockSourceIDs(control);
        // Stands as the answer both for a source the selector does not offer and for a change the
        // driver refuses.
        OSStatus r = kAudioHardwareIllegalOperationError;
        if (std::find(ids.begin(), ids.end(), source) != ids.end())
        {
            const SInt32 value = static_cast<SInt32>(source);
            CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
            if (n &&
                IORegistryEntrySetCFProperty(control, CFSTR("IOAudioControlValue"), n) == kIOReturnSuccess)
                r = kAudioHardwareNoError;
            if (n)
                CFRelease(n);
        }
        IOObjectRelease(control);
        if (r == kAudioHardwareNoError)
            AudioSystem::Instance().FireDevice(d.id, 0, false, id);
        return r;
    }
    case kAudioDevicePropertyPreferredChannelsForStereo:
    {
        if (size != 2 * sizeof(UInt32) || !data)
            return kAudioHardwareBadPropertySizeError;
        UInt32 pair[2];
        std::memcpy(pair, data, sizeof pair);
        AudioSystem::Instance().SetStereoPair(d, isInput, pair);
        // Listeners are told the channel and section the caller gave, because the pair is kept per
        // direction; the other settings concern the whole device and are reported on channel 0.
        AudioSystem::Instance().FireDevice(d.id, channel, isInput, id);
        return kAudioHardwareNoError;
    }
    default:
        // Tells a property that exists but cannot be set from one that is not known at all.
        return DeviceInfo(d, id, isInput, nullptr, nullptr) == kAudioHardwareNoError
                   ? kAudioHardwareIllegalOperationError
                   : kAudioHardwareUnknownPropertyError;
    }
}

// The plug-in of a device, when it has one open.
std::shared_ptr<PlugInModule> PlugInOf(const std::shared_ptr<Device>& d)
{
    return AudioSystem::Instance().PlugInOf(*d);
}

} // namespace

// The device list can change between this call and the get that follows. AudioHardwareGetProperty
// therefore answers as many ids as fit the buffer and corrects the size.
OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    AudioSystem& s = AudioSystem::Instance();
    UInt32 size = 0;
    bool writable = false;
    switch (id)
    {
    case kAudioHardwarePropertyDevices:
        size = static_cast<UInt32>(s.DeviceIDs().size() * sizeof(AudioDeviceID));
        break;
    case kAudioHardwarePropertyRunLoop:
        size = sizeof(CFRunLoopRef);
        writable = true;
        break;
    case kAudioHardwarePropertyDeviceForUID:
        size = sizeof(AudioValueTranslation);
        break;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
    if (outSize)
        *outSize = size;
    if (outWritable)
        *outWritable = writable;
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID id, UInt32* ioSize, void* out)
{
    if (!ioSize || !out)
        return kAudioHardwareBadPropertySizeError;
    AudioSystem& s = AudioSystem::Instance();
    switch (id)
    {
    case kAudioHardwarePropertyDevices:
    {
        const std::vector<AudioDeviceID> ids = s.DeviceIDs();
        const size_t fit = std::min<size_t>(ids.size(), *ioSize / sizeof(AudioDeviceID));
        std::memcpy(out, ids.data(), fit * sizeof(AudioDeviceID));
        *ioSize = static_cast<UInt32>(fit * sizeof(AudioDeviceID));
        return kAudioHardwareNoError;
    }
    case kAudioHardwarePropertyRunLoop:
    {
        if (*ioSize != sizeof(CFRunLoopRef))
            return kAudioHardwareBadPropertySizeError;
        // The answer is not retained for the caller, as the property is a reference to the loop.
        CFRunLoopRef loop = s.CopyRunLoop();
        // The reference from CopyRunLoop is given back before the pointer is handed out; the loop
        // stays alive through the sound system's own reference for as long as it is the one set.
        if (loop)
            CFRelease(loop);
        std::memcpy(out, &loop, sizeof loop);
        return kAudioHardwareNoError;
    }
    case kAudioHardwarePropertyDeviceForUID:
    {
        if (*ioSize != sizeof(AudioValueTranslation))
            return kAudioHardwareBadPropertySizeError;
        // This property takes its question through the output buffer: the structure points to the
        // UID string to look up and to the place for the device id. Both sizes are checked before
        // either pointer is used.
        AudioValueTranslation t;
        std::memcpy(&t, out, sizeof t);
        if (!t.mInputData || t.mInputDataSize != sizeof(CFStringRef) || !t.mOutputData ||
            t.mOutputDataSize != sizeof(AudioDeviceID))
            return kAudioHardwareBadPropertySizeError;
        CFStringRef uid;
        std::memcpy(&uid, t.mInputData, sizeof uid);
        // An unknown UID is not an error: the call succeeds and writes kAudioDeviceUnknown.
        const AudioDeviceID d = s.DeviceForUID(StringOf(uid));
        std::memcpy(t.mOutputData, &d, sizeof d);
        return kAudioHardwareNoError;
    }
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID id, UInt32 size, const void* data)
{
    switch (id)
    {
    case kAudioHardwarePropertyRunLoop:
    {
        if (size != sizeof(CFRunLoopRef) || !data)
            return kAudioHardwareBadPropertySizeError;
        CFRunLoopRef loop;
        std::memcpy(&loop, data, sizeof loop);
        AudioSystem::Instance().SetRunLoop(loop);
        return kAudioHardwareNoError;
    }
    // These are known but can only be read, so they get a different error from an unknown
    // property.
    case kAudioHardwarePropertyDevices:
    case kAudioHardwarePropertyDeviceForUID:
        return kAudioHardwareIllegalOperationError;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID id, AudioHardwarePropertyListenerProc proc,
                                          void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    AudioSystem::Instance().AddHardwareListener({id, proc, client});
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID id,
                                             AudioHardwarePropertyListenerProc proc)
{
    AudioSystem::Instance().RemoveHardwareListener(id, proc);
    return kAudioHardwareNoError;
}

// Also run by the exit handler that Start registers. A program may go on afterwards: the next call
// that looks up a device starts the system again, with new ids and without the old listeners.
OSStatus AudioHardwareUnload(void)
{
    AudioSystem::Instance().Unload();
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                    AudioDevicePropertyID id, UInt32* outSize, Boolean* outWritable)
{
    std::shared_ptr<Device> d = AudioSystem::Instance().Find(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (std::shared_ptr<PlugInModule> p = PlugInOf(d))
    {
        const OSStatus r = p->deviceGetPropertyInfo(device, channel, isInput, id, outSize, outWritable);
        // Only the unknown-property error passes the question on. Success and all other errors of
        // the plug-in are final, so a plug-in can also refuse a property that the sound system
        // could answer.
        if (r != kAudioHardwareUnknownPropertyError)
            return r;
    }
    // Boolean is a byte, so it is turned into a real bool before it is compared with the direction
    // of a stream.
    return DeviceInfo(*d, id, isInput != 0, outSize, outWritable);
}

// The plug-in gets the caller's buffer and size directly. The fallback works with the same size
// variable, so it counts on a plug-in leaving it alone when it answers that the property is
// unknown.
OSStatus AudioDeviceGetProperty(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                AudioDevicePropertyID id, UInt32* ioSize, void* out)
{
    std::shared_ptr<Device> d = AudioSystem::Instance().Find(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (std::shared_ptr<PlugInModule> p = PlugInOf(d))
    {
        const OSStatus r = p->deviceGetProperty(device, channel, isInput, id, ioSize, out);
        if (r != kAudioHardwareUnknownPropertyError)
            return r;
    }
    return DeviceGet(*d, id, isInput != 0, ioSize, out);
}

OSStatus AudioDeviceSetProperty(AudioDeviceID device, const AudioTimeStamp* when, UInt32 channel,
                                Boolean isInput, AudioDevicePropertyID id, UInt32 size, const void* data)
{
    std::shared_ptr<Device> d = AudioSystem::Instance().Find(device);
    if (!d)
        return kAudioHardwareBadDeviceError;
    if (std::shared_ptr<PlugInModule> p = PlugInOf(d))
    {
        const OSStatus r = p->deviceSetProperty(device, when, channel, isInput, id, size, data);
        if (r != kAudioHardwareUnknownPropertyError)
            return r;
    }
    // Reached when there is no plug-in or it does not know the property. DeviceSet tells the
    // listeners itself; for a change that the plug-in took, the plug-in reports it through the
    // callback it was given at its open.
    return DeviceSet(*d, id, channel, isInput != 0, size, data);
}

OSStatus AudioDeviceAddPropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                        AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc,
                                        void* client)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    // The lookup checks the id and also starts the system; AddDeviceListener does neither.
    if (!AudioSystem::Instance().Find(device))
        return kAudioHardwareBadDeviceError;
    AudioSystem::Instance().AddDeviceListener({device, channel, isInput, id, proc, client});
    return kAudioHardwareNoError;
}

// The device is not looked up, so a listener can still be removed after its device has gone.
OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                           AudioDevicePropertyID id, AudioDevicePropertyListenerProc proc)
{
    AudioSystem::Instance().RemoveDeviceListener(device, channel, isInput, id, proc);
    return kAudioHardwareNoError;
}

namespace
{
// Gives shared ownership of the I/O object, so it outlives the call that uses it even if the
// device is closed in another thread. Null for an unknown device, which the four functions below
// report as a bad device.
std::shared_ptr<AudioDeviceIO> IOOf(AudioDeviceID device)
{
    std::shared_ptr<Device> d = AudioSystem::Instance().Find(device);
    return d ? d->io : nullptr;
}
} // namespace

OSStatus AudioDeviceCreateIOProcID(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* outID)
{
    std::shared_ptr<AudioDeviceIO> io = IOOf(device);
    return io ? io->CreateIOProcID(proc, clientData, outID) : kAudioHardwareBadDeviceError;
}

OSStatus AudioDeviceDestroyIOProcID(AudioDeviceID device, AudioDeviceIOProcID id)
{
    std::shared_ptr<AudioDeviceIO> io = IOOf(device);
    return io ? io->DestroyIOProcID(id) : kAudioHardwareBadDeviceError;
}

OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProcID id)
{
    std::shared_ptr<AudioDeviceIO> io = IOOf(device);
    return io ? io->Start(id) : kAudioHardwareBadDeviceError;
}

OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProcID id)
{
    std::shared_ptr<AudioDeviceIO> io = IOOf(device);
    return io ? io->Stop(id) : kAudioHardwareBadDeviceError;
}

OSStatus AudioStreamGetPropertyInfo(AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id,
                                    UInt32* outSize, Boolean* outWritable)
{
    Stream s;
    std::shared_ptr<Device> d = AudioSystem::Instance().FindStream(stream, s);
    if (!d)
        return kAudioHardwareBadStreamError;
    if (std::shared_ptr<PlugInModule> p = PlugInOf(d))
    {
        // The plug-in knows a stream by its device id and registry entry; the stream id is the
        // sound system's own and is not passed on.
        const OSStatus r = p->streamGetPropertyInfo(d->id, s.entry, channel, id, outSize, outWritable);
        if (r != kAudioHardwareUnknownPropertyError)
            return r;
    }
    if (id == kAudioStreamPropertyPhysicalFormat || id == kAudioStreamPropertyNameCFString)
    {
        if (outSize)
            *outSize = id == kAudioStreamPropertyPhysicalFormat ? sizeof(AudioStreamBasicDescription)
                                                                : sizeof(CFStringRef);
        if (outWritable)
            *outWritable = false;
        return kAudioHardwareNoError;
    }
    // Of the properties answered here none is writable, and a property of the device is not
    // answered through its stream unless the plug-in does so.
    if (id != kAudioStreamPropertyDirection && id != kAudioStreamPropertyStartingChannel)
        return kAudioHardwareUnknownPropertyError;
    if (outSize)
        *outSize = sizeof(UInt32);
    if (outWritable)
        *outWritable = false;
    return kAudioHardwareNoError;
}

OSStatus AudioStreamGetProperty(AudioStreamID stream, UInt32 channel, AudioDevicePropertyID id,
                                UInt32* ioSize, void* out)
{
    Stream s;
    std::shared_ptr<Device> d = AudioSystem::Instance().FindStream(stream, s);
    if (!d)
        return kAudioHardwareBadStreamError;
    if (std::shared_ptr<PlugInModule> p = PlugInOf(d))
    {
        const OSStatus r = p->streamGetProperty(d->id, s.entry, channel, id, ioSize, out);
        if (r != kAudioHardwareUnknownPropertyError)
            return r;
    }
    switch (id)
    {
    case kAudioStreamPropertyDirection:
        return AnswerValue(UInt32{s.input ? 1u : 0u}, ioSize, out);
    case kAudioStreamPropertyStartingChannel:
        return AnswerValue(s.startingChannel, ioSize, out);
    case kAudioStreamPropertyPhysicalFormat:
    {
        // Linear PCM of the stream's channels at the device's nominal rate.
        AudioStreamBasicDescription f{};
        UInt32 size = sizeof f.mSampleRate;
        // Goes through the public function so that the plug-in is asked for the rate first, as for
        // any other caller. The structure was zeroed, so the rate stays 0 if nothing was written
        // to it.
        AudioDeviceGetProperty(d->id, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &f.mSampleRate);
        f.mFormatID = kAudioFormatLinearPCM;
        f.mChannelsPerFrame = s.channels;
        f.mBitsPerChannel = 32;
        // 32-bit samples again: 2 channels give 8 bytes per frame, and the packet of one frame
        // repeats that number.
        f.mBytesPerFrame = 4 * s.channels;
        f.mFramesPerPacket = 1;
        f.mBytesPerPacket = f.mBytesPerFrame;
        return AnswerValue(f, ioSize, out);
    }
    case kAudioStreamPropertyNameCFString:
        // Streams have no names of their own here.
        return AnswerValue(static_cast<CFStringRef>(nullptr), ioSize, out);
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}
