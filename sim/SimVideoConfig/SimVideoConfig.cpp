/*
 * Simulates the configuration service of a PCI video card and of a FireWire video interface in a
 * simulated I/O registry. Plug builds the parent, the service and the optional audio nodes, and
 * gives them one shared State that holds registers, connections, the isochronous claim and a call
 * log. A program opens a connection through newUserClient; its calls pass from externalMethod,
 * which picks the argument counts for the device kind, through Call to call, which works on the
 * State under its lock. Changes worth announcing collect the registered ports under that lock, and
 * the messages go out after it is released. Unplugging marks the State first and then terminates
 * the registry nodes, while connections still holding the State get error answers.
 */
#include "SimVideoConfig/SimVideoConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "iocore/IOUserClient.h"
#if ORVO_SIM_VIDEO_PCI
#include "audio/IOAudioEngine.h"
#include "audio/IOAudioStream.h"
#endif
#include "libkern/OSBoolean.h"
#include "libkern/OSData.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "libkern/OSString.h"

namespace SimVideoConfig
{
namespace
{
// Claim answers of both drivers.
constexpr uint32_t kClaimGranted = 0;
// These answers go back to the program as the IOReturn itself, so 1 and 2 are not errors from the
// system's own range and have to be compared by number.
constexpr uint32_t kClaimPending = 1;
constexpr uint32_t kClaimRefused = 2;

const std::map<std::string, std::string> kKextVersions = {
    {"com.orvo.driver.PCIVideo", "4.2.1"},
    {"com.orvo.driver.FireWireVideoConfig", "3.8.0"},
    {"com.orvo.driver.FireWireAudio", "5.1.4"},
};
} // namespace

// Shared through a shared_ptr by the Device, its registry nodes and its connections, so a
// connection that outlives the Device still has valid state to answer from. The lock is not
// recursive: claim, failNext and claimedPriority expect the caller to hold it already.
struct Device::State
{
    explicit State(const Profile& p) : profile(p) {}

    struct Client
    {
        // Taken from connectionsOpened, so the first connection is 1; it orders the messages and
        // identifies the caller in the log.
        uint32_t number = 0;
        mach_port_t port = MACH_PORT_NULL;
        // The program's own value, handed back in every message so that it can tell which
        // registration the message belongs to.
        uint32_t reference = 0;
    };

    mutable std::mutex lock;
    Profile profile;
    bool unplugged = false;
    // Keyed by register address. An address without an entry reads as 0, and neighbouring
    // registers are 4 apart.
    std::map<uint32_t, uint32_t> quadlets;
    // The card's second and third words of a register written with them (64-bit and colour
    // registers); a register without them answers the quadlets that follow it.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> moreWords;
    std::map<const void*, Client> clients; // by connection
    // Counts up and is not lowered when a connection closes, so a number is not given out twice.
    uint32_t connectionsOpened = 0;
    // The claim: owner, its priority and process id; one pending client with its priority.
    const void* owner = nullptr;
    uint32_t ownerPriority = 0;
    // -1 stands for no owner, or for an owner that gave no process id.
    int32_t ownerPid = -1;
    const void* pending = nullptr;
    uint32_t pendingPriority = 0;
    std::map<uint32_t, uint32_t> faults; // selector -> calls left to fail
    // Grows with each logged call until ClearLog empties it.
    std::vector<Call> log;
    std::optional<uint32_t> engineState = 1;
    std::vector<EngineSetting> engineSettings;
    StartAnswer startAnswer;
    // Affects the card's status call only; reads, writes and claims go on working, unlike after an
    // unplug.
    bool offline = false;
    bool videoActive = false;
    uint32_t streamRate = 0;

    // A waiting client's priority hides the owner's. With an owner at 2 and a client waiting at 3
    // this gives 3, which tells the owner that someone more important wants the stream.
    uint32_t claimedPriority() const { return pending ? pendingPriority : ownerPriority; }

    // Runs the claim of one connection (priority 0 releases). Returns the answer and whether
    // 'isoc' is to be announced.
    uint32_t claim(const void* client, uint32_t priority, int32_t pid, bool& announce)
    {
        announce = false;
        if (priority == 0)
        {
            // When a client is waiting, the visible priority is already the waiting one's and does
            // not change as the owner leaves, so nothing is announced. The waiting client does not
            // become owner by itself; it has to claim again.
            if (client == owner)
            {
                owner = nullptr;
                ownerPriority = 0;
                ownerPid = -1;
                announce = pending == nullptr;
            }
            else if (client == pending)
            {
                // The waiting client gives up, so the owner's priority becomes visible again and
                // has to be announced.
                pending = nullptr;
                pendingPriority = 0;
                announce = true;
            }
            // A release by a client that neither owns nor waits is granted as well, which lets
            // clientClose release without checking first.
            return kClaimGranted;
        }
        uint32_t against = 0;
        if (client == pending)
        {
            // Asking again while the owner still holds on changes nothing, not even the waiting
            // priority. Once the owner has gone, the wait is cleared and the claim is compared
            // with an owner priority of 0. Example: A owns at 2, B asks for 3 and waits, A
            // releases, B asks for 3 again and now becomes owner.
            if (owner)
                return kClaimPending;
            pending = nullptr;
            pendingPriority = 0;
            against = ownerPriority;
        }
        else
        {
            // A newcomer must beat the waiting client if there is one, otherwise the owner. With
            // an owner at 2 and a client waiting at 3, a claim at 3 is refused, while one at 4
            // takes over the waiting place.
            against = pending ? pendingPriority : ownerPriority;
        }
        // Equal priority loses, so whoever came first keeps the place. This also applies to the
        // owner itself: repeating its claim at the same priority is refused.
        if (against >= priority)
            return kClaimRefused;
        if (owner && owner != client)
        {
            // An owner is not thrown out. The stronger client is only noted as waiting, and the
            // announcement asks the owner to let go.
            pending = client;
            pendingPriority = priority;
            announce = true;
            return kClaimPending;
        }
        owner = client;
        ownerPriority = priority;
        ownerPid = pid;
        announce = true;
        return kClaimGranted;
    }

    // Uses up one injected failure for the selector. A count that has reached 0 stays in the map
    // and is treated like a missing entry.
    bool failNext(uint32_t selector)
    {
        auto it = faults.find(selector);
        if (it == faults.end() || it->second == 0)
            return false;
        --it->second;
        return true;
    }
};

namespace
{
// Kernel form of a driver message: the header, then the body.
struct KernelMessage
{
    mach_msg_header_t header;
    // Room for the longest body, the card's 32 bytes; the FireWire message fills 16 of them.
    uint8_t body[32];
};

// The body must not exceed 32 bytes, as its size is not checked here. The message size covers only
// the header and the bytes used, so receivers can tell the two message forms apart by length.
void SendBody(mach_port_t port, const void* body, size_t size)
{
    KernelMessage m{};
    // Copying the send right leaves the registered one in place, so the same port can be used for
    // the next message.
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    m.header.msgh_size = static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + size);
    m.header.msgh_remote_port = port;
    std::memcpy(m.body, body, size);
    mach_msg_send_from_kernel(&m.header, m.header.msgh_size);
}

// A port and its reference, as registered.
struct Target
{
    mach_port_t port;
    uint32_t reference;
};

// Every registered port except the one of `except` (null: all), in connection order.
std::vector<Target> Targets(const Device::State& s, const void* except)
{
    // The client map is ordered by object address, which differs from run to run. Sorting by
    // connection number makes the order of delivery repeatable.
    std::vector<std::pair<uint32_t, Target>> found;
    for (const auto& [client, c] : s.clients)
        if (client != except && c.port != MACH_PORT_NULL)
            found.push_back({c.number, {c.port, c.reference}});
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Target> targets;
    for (const auto& f : found)
        targets.push_back(f.second);
    return targets;
}

// Lays the body out by byte offset: reference at 0, type at 4, a at 8, b at 16, c at 24, d at 28.
// The two 64-bit values thus sit on 8-byte boundaries. The return value counts the ports
// addressed, not the messages received.
size_t SendPCI(const std::vector<Target>& targets, uint32_t type, uint64_t a, uint64_t b, uint32_t c,
               uint32_t d)
{
    for (const Target& t : targets)
    {
        uint8_t body[32];
        std::memcpy(body, &t.reference, 4);
        std::memcpy(body + 4, &type, 4);
        std::memcpy(body + 8, &a, 8);
        std::memcpy(body + 16, &b, 8);
        std::memcpy(body + 24, &c, 4);
        std::memcpy(body + 28, &d, 4);
        SendBody(t.port, body, sizeof body);
    }
    return targets.size();
}

// Four quadlets with the reference last, where the card's message has it first.
size_t SendFireWire(const std::vector<Target>& targets, uint32_t address, uint32_t value)
{
    for (const Target& t : targets)
    {
        const uint32_t body[4] = {2, address, value, t.reference};
        SendBody(t.port, body, sizeof body);
    }
    return targets.size();
}

// The cast picks the number form of setProperty; bits sets the width of the stored number.
void SetNumber(IORegistryEntry* entry, const char* key, uint64_t value, unsigned bits)
{
    entry->setProperty(key, static_cast<unsigned long long>(value), bits);
}
} // namespace
} // namespace SimVideoConfig

using SimVideoConfig::Device;

// The device's service, of either kind: the class name is the kind's.
#define SIM_VIDEO_DEVICE_CLASS(NAME)                                                                         \
    class NAME : public IOService                                                                            \
    {                                                                                                        \
        OSDeclareDefaultStructors(NAME)                                                                      \
                                                                                                             \
    public:                                                                                                  \
        IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,   \
                               IOUserClient** handler) override;                                             \
        std::shared_ptr<Device::State> fState;                                                               \
    };
// This class exists in both builds, whereas the card's class needs ORVO_SIM_VIDEO_PCI; that is why
// Plug returns null for a card profile without it. Plug sets fState before attaching the service,
// because opening a connection uses it unchecked.
SIM_VIDEO_DEVICE_CLASS(com_orvo_driver_FireWireVideoConfig)
#if ORVO_SIM_VIDEO_PCI
// Not in the driver host, where the PCI card's own driver owns these class names.
SIM_VIDEO_DEVICE_CLASS(com_orvo_driver_PCIVideo_Device)

// The card's audio engine: programs set A/V-sync properties on it.
class com_orvo_driver_PCIVideo_AudioEngine : public IOService
{
    OSDeclareDefaultStructors(com_orvo_driver_PCIVideo_AudioEngine)

public:
    IOReturn setProperties(OSObject* properties) override;
    std::shared_ptr<Device::State> fState;
};
#endif

// What holds a device: the FireWire unit or the PCI slot.
class com_orvo_sim_VideoDeviceParent : public IOService
{
    OSDeclareDefaultStructors(com_orvo_sim_VideoDeviceParent)
};

// One kernel extension's identity, published for version queries.
class com_orvo_sim_KextInfo : public IOService
{
    OSDeclareDefaultStructors(com_orvo_sim_KextInfo)
};

// One 'cnfg' connection of either kind.
class com_orvo_sim_video_config_user_client : public IOUserClient
{
    OSDeclareDefaultStructors(com_orvo_sim_video_config_user_client)

public:
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target, void* reference) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    IOReturn setProperties(OSObject* properties) override;
    IOReturn clientClose() override;

    std::shared_ptr<Device::State> fState;
    // Not retained here; clientClose detaches from it and clears it, and a null value marks a
    // connection that is already closed.
    IOService* fDevice = nullptr;

private:
    // The dispatch entries hold a plain function pointer, so this static function receives the
    // connection as its target and passes the work on to call.
    static IOReturn Call(OSObject* target, void* reference, IOExternalMethodArguments* a);
    IOReturn call(uint32_t selector, const uint64_t* in, uint32_t inCount, uint64_t* out);
};

#if ORVO_SIM_VIDEO_PCI
// The family's audio engine beneath the card and its stream, for the sample-rate setting: the
// stream keeps the rate of the format a program sets.
class com_orvo_sim_PCIVideoFamilyEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(com_orvo_sim_PCIVideoFamilyEngine)

public:
    // No hardware runs behind this engine, so starting and stopping just succeed and the sample
    // position stays at 0.
    IOReturn performAudioEngineStart() override { return kIOReturnSuccess; }
    IOReturn performAudioEngineStop() override { return kIOReturnSuccess; }
    UInt32 getCurrentSampleFrame() override { return 0; }
};

class com_orvo_sim_PCIVideoFamilyStream : public IOAudioStream
{
    OSDeclareDefaultStructors(com_orvo_sim_PCIVideoFamilyStream)

public:
    IOReturn setProperties(OSObject* properties) override;
    std::shared_ptr<Device::State> fState;
};

OSDefineMetaClassAndStructors(com_orvo_sim_PCIVideoFamilyEngine, IOAudioEngine)
OSDefineMetaClassAndStructors(com_orvo_sim_PCIVideoFamilyStream, IOAudioStream)

IOReturn com_orvo_sim_PCIVideoFamilyStream::setProperties(OSObject* properties)
{
    // Walks down the nested dictionaries. A missing level or a wrong type turns every later step
    // into null, so the single check of the last value covers the whole path.
    auto* dict = OSDynamicCast(OSDictionary, properties);
    auto* format = dict ? OSDynamicCast(OSDictionary, dict->getObject("IOAudioStreamFormat")) : nullptr;
    auto* rate = format ? OSDynamicCast(OSDictionary, format->getObject("IOAudioSampleRate")) : nullptr;
    auto* whole = rate ? OSDynamicCast(OSNumber, rate->getObject("IOAudioSampleRateWholeNumber")) : nullptr;
    if (!whole || !fState)
        return kIOReturnBadArgument;
    // The format is published for programs that read the registry, and its rate is kept apart for
    // StreamFormatRate. Only the whole part of the rate is kept; a fraction is ignored.
    setProperty("IOAudioStreamFormat", format);
    std::lock_guard<std::mutex> g(fState->lock);
    fState->streamRate = whole->unsigned32BitValue();
    return kIOReturnSuccess;
}

OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_Device, IOService)
OSDefineMetaClassAndStructors(com_orvo_driver_PCIVideo_AudioEngine, IOService)
#endif
OSDefineMetaClassAndStructors(com_orvo_driver_FireWireVideoConfig, IOService)
OSDefineMetaClassAndStructors(com_orvo_sim_VideoDeviceParent, IOService)
OSDefineMetaClassAndStructors(com_orvo_sim_KextInfo, IOService)
OSDefineMetaClassAndStructors(com_orvo_sim_video_config_user_client, IOUserClient)

namespace
{
// Shared by both device kinds. The handler is cleared before the first check that can fail with a
// valid pointer, so a refused open leaves null there; on success the caller receives the new
// object with its initial reference.
IOReturn OpenConnection(IOService* device, const std::shared_ptr<Device::State>& state, task_t owningTask,
                        void* securityID, UInt32 type, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    if (type != SimVideoConfig::kConnectionType)
        return kIOReturnError;
    {
        std::lock_guard<std::mutex> g(state->lock);
        if (state->unplugged)
            return kIOReturnNotResponding;
    }
    // Either step failing drops the only reference, and nothing has been entered in the State by
    // then.
    auto* client = new com_orvo_sim_video_config_user_client;
    if (!client->initWithTask(owningTask, securityID, type) || !client->attach(device))
    {
        client->release();
        return kIOReturnError;
    }
    client->fState = state;
    client->fDevice = device;
    {
        std::lock_guard<std::mutex> g(state->lock);
        // Creates the entry that registerNotificationPort looks up. Its port starts as null, so
        // the connection receives no messages until it registers one.
        state->clients[client].number = ++state->connectionsOpened;
    }
    *handler = client;
    return kIOReturnSuccess;
}
} // namespace

#if ORVO_SIM_VIDEO_PCI
IOReturn com_orvo_driver_PCIVideo_Device::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                                        OSDictionary*, IOUserClient** handler)
{
    return OpenConnection(this, fState, owningTask, securityID, type, handler);
}

#endif

IOReturn com_orvo_driver_FireWireVideoConfig::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                                            OSDictionary*, IOUserClient** handler)
{
    return OpenConnection(this, fState, owningTask, securityID, type, handler);
}

#if ORVO_SIM_VIDEO_PCI
IOReturn com_orvo_driver_PCIVideo_AudioEngine::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    if (!dict || !fState)
        return kIOReturnBadArgument;
    std::vector<SimVideoConfig::EngineSetting> settings;
    // Settings are recorded in the order of this list, not in the dictionary's order, and other
    // keys are ignored.
    for (const char* key : {"InsertAVSyncPattern", "SetFrame1Timestamp"})
    {
        OSObject* value = dict->getObject(key);
        if (!value)
            continue;
        // A value that is neither number, data nor string is still recorded, with its key alone.
        SimVideoConfig::EngineSetting s;
        s.key = key;
        // OSNumber hands out its value unsigned; the cast brings back the sign, so
        // 0xFFFFFFFFFFFFFFFF is recorded as -1.
        if (auto* n = OSDynamicCast(OSNumber, value))
            s.number = static_cast<int64_t>(n->unsigned64BitValue());
        else if (auto* d = OSDynamicCast(OSData, value))
        {
            // The bytes belong to the caller's object, so they are copied into the setting, which
            // stays in the State after this call.
            const auto* bytes = static_cast<const uint8_t*>(d->getBytesNoCopy());
            s.data.assign(bytes, bytes + d->getLength());
        }
        else if (auto* t = OSDynamicCast(OSString, value))
            s.text = t->getCStringNoCopy();
        settings.push_back(s);
    }
    // Reached when neither known key is present; the caller learns that nothing was taken.
    if (settings.empty())
        return kIOReturnUnsupported;
    std::lock_guard<std::mutex> g(fState->lock);
    fState->engineSettings.insert(fState->engineSettings.end(), settings.begin(), settings.end());
    return kIOReturnSuccess;
}
#endif

IOReturn com_orvo_sim_video_config_user_client::registerNotificationPort(mach_port_t port, UInt32,
                                                                         UInt32 refCon)
{
    if (!fState)
        return kIOReturnNotAttached;
    std::lock_guard<std::mutex> g(fState->lock);
    // An entry is found only between opening and closing. Registering again replaces the port and
    // reference, and a null port stops the messages, as Targets skips it.
    auto it = fState->clients.find(this);
    if (it == fState->clients.end())
        return kIOReturnNotAttached;
    it->second.port = port;
    it->second.reference = refCon;
    return kIOReturnSuccess;
}

// The card's claim: {"RequestedIsocPriority", "VideoClientName", "OwningProcess"}.
IOReturn com_orvo_sim_video_config_user_client::setProperties(OSObject* properties)
{
    // Only the card claims through properties; the FireWire interface has a selector for it, and
    // both end in State::claim.
    auto* dict = OSDynamicCast(OSDictionary, properties);
    if (!dict || !fState || fState->profile.kind != SimVideoConfig::Kind::kPCI)
        return kIOReturnBadArgument;
    auto* priority = OSDynamicCast(OSNumber, dict->getObject("RequestedIsocPriority"));
    // A request without a priority passes only if it carries DelayTimeCodeQueries, which is
    // accepted and has no further effect here.
    if (!priority)
        return dict->getObject("DelayTimeCodeQueries") ? kIOReturnSuccess : kIOReturnBadArgument;
    auto* pid = OSDynamicCast(OSNumber, dict->getObject("OwningProcess"));
    auto* name = OSDynamicCast(OSData, dict->getObject("VideoClientName"));
    std::vector<SimVideoConfig::Target> targets;
    bool announce = false;
    uint32_t answer = 0;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        if (fState->unplugged)
            return kIOReturnOffline;
        answer = fState->claim(this, priority->unsigned32BitValue(),
                               pid ? static_cast<int32_t>(pid->unsigned32BitValue()) : -1, announce);
        // A release is answered as granted too, so the owner test picks out a real claim. A new
        // owner without a name removes the previous owner's name rather than leaving it published.
        if (answer == SimVideoConfig::kClaimGranted && fState->owner == this && fDevice)
        {
            if (name)
                fDevice->setProperty("VideoClientName", name);
            else
                fDevice->removeProperty("VideoClientName");
        }
        // No connection is left out, so the claimant hears of its own claim; the FireWire claim in
        // call leaves the claimant out.
        if (announce)
            targets = SimVideoConfig::Targets(*fState, nullptr);
        // The claim did not come through a selector, so the log marks it with 0xFFFFFFFF in that
        // place.
        fState->log.push_back({0xFFFFFFFF,
                               {priority->unsigned32BitValue()},
                               static_cast<int32_t>(answer),
                               fState->clients[this].number});
    }
    if (announce)
        SimVideoConfig::SendPCI(targets, SimVideoConfig::kPCIQuadletChanged, SimVideoConfig::kIsocAddress,
                                fState->claimedPriority(), 0, 0);
    return static_cast<IOReturn>(answer);
}

IOReturn com_orvo_sim_video_config_user_client::clientClose()
{
    if (fState)
    {
        bool announce = false;
        std::vector<SimVideoConfig::Target> targets;
        {
            std::lock_guard<std::mutex> g(fState->lock);
            // Priority 0 gives up whatever the connection held, as owner or as waiting client. The
            // entry is erased before the ports are collected, so the closing connection gets no
            // message.
            fState->claim(this, 0, -1, announce);
            fState->clients.erase(this);
            if (announce)
                targets = SimVideoConfig::Targets(*fState, nullptr);
        }
        if (fState->profile.kind == SimVideoConfig::Kind::kPCI)
            SimVideoConfig::SendPCI(targets, SimVideoConfig::kPCIQuadletChanged, SimVideoConfig::kIsocAddress,
                                    0, 0, 0);
        else
            SimVideoConfig::SendFireWire(targets, SimVideoConfig::kIsocAddress, 0);
    }
    // Clearing the pointer makes a second close harmless: it detaches nothing, and the claim and
    // the erase find nothing to undo.
    if (fDevice)
    {
        detach(fDevice);
        fDevice = nullptr;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_sim_video_config_user_client::externalMethod(uint32_t selector,
                                                               IOExternalMethodArguments* a,
                                                               IOExternalMethodDispatch*, OSObject*, void*)
{
    using namespace SimVideoConfig;
    if (!fState)
        return kIOReturnNotAttached;
    // Each entry gives the function, input scalars, input structure size, output scalars and
    // output structure size. The base class compares these with the actual arguments before
    // calling, and call relies on that when it indexes its arrays. Read and write are indexed by
    // selector minus kPCIGetDeviceStatus, so read, 8, uses row 1 and returns four scalars.
    static IOExternalMethodDispatch pci[] = {
        {Call, 1, 0, 1, 0}, // 7: status
        {Call, 1, 0, 4, 0}, // 8: read
        {Call, 5, 0, 0, 0}, // 9: write
    };
    // Read and write are indexed by selector minus kFWReadQuadlet, while the claim, 6, is not
    // adjacent to them and is given row 2 explicitly.
    static IOExternalMethodDispatch fw[] = {
        {Call, 1, 0, 1, 0}, // 1: read
        {Call, 2, 0, 0, 0}, // 2: write
        {Call, 2, 0, 0, 0}, // 6: claim
    };
    IOExternalMethodDispatch* entry = nullptr;
    if (fState->profile.kind == Kind::kPCI)
    {
        // Numbers past the end are unsupported. Numbers inside the range without a method succeed
        // further down without reaching call, so they are neither logged nor subject to injected
        // faults.
        if (selector >= kPCISelectorCount)
            return kIOReturnUnsupported;
        if (selector == kPCIGetDeviceStatus)
        {
            static IOExternalMethodDispatch status = {Call, 0, 0, 1, 0};
            entry = &status;
        }
        else if (selector == kPCIReadConfigQuadlets || selector == kPCIWriteConfigQuadlets)
            entry = &pci[selector - kPCIGetDeviceStatus];
        else if (selector <= kPCISetVideoActive)
        {
            // The card's streaming methods: scalars in, the start's record out.
            static IOExternalMethodDispatch streaming[] = {
                {Call, 3, 0, 0, 0}, {Call, 0, 0, 0, 0}, {Call, 2, 0, 0, 28}, {Call, 0, 0, 0, 0},
                {Call, 1, 0, 0, 0}, {Call, 4, 0, 0, 0}, {Call, 1, 0, 0, 0},
            };
            // Indexed by the selector itself, so the rows must stay in selector order up to
            // kPCISetVideoActive. The 28 bytes of output must match the record that Call builds.
            entry = &streaming[selector];
        }
        else
            return kIOReturnSuccess; // empty entries
    }
    else
    {
        if (selector == kFWReadQuadlet || selector == kFWWriteQuadlet)
            entry = &fw[selector - kFWReadQuadlet];
        else if (selector == kFWSetIsocPriority)
            entry = &fw[2];
        else
            return kIOReturnUnsupported;
    }
    // Passing this as the target makes it the object that Call receives.
    return IOUserClient::externalMethod(selector, a, entry, this, nullptr);
}

IOReturn com_orvo_sim_video_config_user_client::Call(OSObject* target, void*, IOExternalMethodArguments* a)
{
    auto* self = OSDynamicCast(com_orvo_sim_video_config_user_client, target);
    if (!self)
        return kIOReturnBadArgument;
    const IOReturn result = self->call(a->selector, a->scalarInput, a->scalarInputCount, a->scalarOutput);
    // The kind is checked as well because the two kinds use the same selector numbers for
    // different methods. The record is written only after success, so a failed start leaves the
    // caller's buffer alone.
    if (result == kIOReturnSuccess && a->selector == SimVideoConfig::kPCIStartVideo && a->structureOutput &&
        self->fState->profile.kind == SimVideoConfig::Kind::kPCI)
    {
        SimVideoConfig::StartAnswer answer;
        {
            std::lock_guard<std::mutex> g(self->fState->lock);
            answer = self->fState->startAnswer;
        }
        // Filled by offset, so padding in StartAnswer does not matter: three 8-byte values at 0, 8
        // and 16, the flag at 24, and bytes 25 to 27 zero.
        uint8_t record[28] = {};
        std::memcpy(record, &answer.syncTime, 8);
        std::memcpy(record + 8, &answer.frameNs, 8);
        std::memcpy(record + 16, &answer.dmaTime, 8);
        record[24] = answer.notLocked;
        std::memcpy(a->structureOutput, record, sizeof record);
    }
    return result;
}

IOReturn com_orvo_sim_video_config_user_client::call(uint32_t selector, const uint64_t* in, uint32_t inCount,
                                                     uint64_t* out)
{
    using namespace SimVideoConfig;
    Device::State& s = *fState;
    const bool pci = s.profile.kind == Kind::kPCI;
    // Stays empty unless this call has something to announce, and so decides whether messages are
    // sent at the end.
    std::vector<Target> targets;
    uint32_t announceAddress = 0, announceValue = 0;
    // A card read returns all four scalars; the fourth stays 0.
    uint64_t q[4] = {0, 0, 0, 0};
    IOReturn result = kIOReturnSuccess;
    {
        std::lock_guard<std::mutex> g(s.lock);
        ::SimVideoConfig::Call logged{selector, std::vector<uint64_t>(in, in + inCount), 0,
                                      s.clients[this].number};
        // The order of these tests matters. An unplugged device answers before failNext is asked,
        // so injected faults are not used up, and a fault comes before the offline answer. The
        // status is bit 16 of the quadlet at address 0, so 0x00010000 stored there gives 1.
        if (s.unplugged)
            result = kIOReturnOffline;
        else if (s.failNext(selector))
            result = kIOReturnNotResponding;
        else if (pci && selector == kPCIGetDeviceStatus && s.offline)
            result = kIOReturnOffline;
        else if (pci && selector == kPCIGetDeviceStatus)
            out[0] = (s.quadlets[0] >> 16) & 1;
        else if (pci && selector == kPCISetVideoActive)
            s.videoActive = in[0] != 0;
        else if (pci && selector < kPCIGetDeviceStatus)
        {
            // Map, unmap, start, stop, owning task and time code: logged, and answered as scripted.
        }
        else if ((pci && selector == kPCIReadConfigQuadlets) || (!pci && selector == kFWReadQuadlet))
        {
            const uint32_t address = static_cast<uint32_t>(in[0]);
            uint32_t value = 0;
            // These addresses are answered from live state, so a value written to them is stored
            // but does not show in a read. The video-active address is special on the card only;
            // on FireWire it is an ordinary register.
            if (address == kIsocAddress)
                value = s.claimedPriority();
            else if (pci && address == kVideoActiveAddress)
                value = s.videoActive ? 1 : 0;
            else if (address == kPidAddress)
                value = static_cast<uint32_t>(s.ownerPid);
            else
            {
                auto it = s.quadlets.find(address);
                value = it == s.quadlets.end() ? 0 : it->second;
                // After a write of 1, 2, 3 to 0x100, a read there gives 1, 2, 3, 0, whatever 0x104
                // holds. If 0x100 and 0x104 were set by Poke instead, the second word comes from
                // 0x104.
                if (pci && s.moreWords.count(address))
                {
                    q[1] = s.moreWords[address].first;
                    q[2] = s.moreWords[address].second;
                }
                else if (pci)
                {
                    // Testing with count first keeps a read from creating entries for registers
                    // that were never written.
                    q[1] = s.quadlets.count(address + 4) ? s.quadlets[address + 4] : 0;
                    q[2] = s.quadlets.count(address + 8) ? s.quadlets[address + 8] : 0;
                }
            }
            // The interface's 'pid ' comes sign-extended to 64 bits.
            q[0] = (!pci && address == kPidAddress) ? static_cast<uint64_t>(static_cast<int64_t>(s.ownerPid))
                                                    : value;
            // Copies as many scalars as the dispatch entry promised, four or one; more would
            // overrun the caller's array. Without an owner, the process id reads
            // 0x00000000FFFFFFFF on the card and 0xFFFFFFFFFFFFFFFF on FireWire.
            std::copy(q, q + (pci ? 4 : 1), out);
        }
        else if ((pci && selector == kPCIWriteConfigQuadlets) || (!pci && selector == kFWWriteQuadlet))
        {
            const uint32_t address = static_cast<uint32_t>(in[0]);
            const uint32_t value = static_cast<uint32_t>(in[1]);
            s.quadlets[address] = value;
            // The further words belong to the register written, not to its neighbours.
            if (pci)
                s.moreWords[address] = {static_cast<uint32_t>(in[2]), static_cast<uint32_t>(in[3])};
            announceAddress = address;
            announceValue = value;
            targets = Targets(s, this); // the writer does not hear of its own write
        }
        else if (!pci && selector == kFWSetIsocPriority)
        {
            bool announce = false;
            result = static_cast<IOReturn>(
                s.claim(this, static_cast<uint32_t>(in[0]), static_cast<int32_t>(in[1]), announce));
            // Reads the priority after the claim has taken effect: a client that has to wait at 3
            // behind an owner at 2 announces 3, and the release of a sole owner announces 0.
            if (announce)
            {
                announceAddress = kIsocAddress;
                announceValue = s.claimedPriority();
                targets = Targets(s, this);
            }
        }
        // Failed calls are logged too, with the result the caller gets.
        logged.result = result;
        s.log.push_back(std::move(logged));
    }
    // Sent without the lock, so a receiver that calls straight back into the device does not block
    // on it. On the card only a write fills the targets in this method, so in[2] and in[3] are
    // present here.
    if (!targets.empty())
    {
        if (pci)
            SendPCI(targets, kPCIQuadletChanged, announceAddress, announceValue, static_cast<uint32_t>(in[2]),
                    static_cast<uint32_t>(in[3]));
        else
            SendFireWire(targets, announceAddress, announceValue);
    }
    return result;
}

namespace SimVideoConfig
{
const std::map<std::string, std::string>& KextVersions()
{
    return kKextVersions;
}

// Runs once per process however many devices are plugged in, and the entries stay published after
// the devices have gone. An entry that cannot be attached is dropped and the others still follow.
void PublishKextVersions()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       for (const auto& [id, version] : kKextVersions)
                       {
                           auto* info = new com_orvo_sim_KextInfo;
                           if (!info->init(nullptr) || !info->attach(IOService::getResourceService()))
                           {
                               info->release();
                               continue;
                           }
                           info->setProperty("CFBundleIdentifier", id.c_str());
                           info->setProperty("CFBundleVersion", version.c_str());
                           info->registerService();
                       }
                   });
}

// Keeps the low 40 bits as ten hex digits, which with the terminator fill the 11 bytes. Example:
// 0x001122AABBCCDDEE gives "aabbccddee".
std::string GUIDText(uint64_t guid)
{
    char text[11];
    std::snprintf(text, sizeof text, "%02llx%08llx", static_cast<unsigned long long>((guid >> 32) & 0xFF),
                  static_cast<unsigned long long>(guid & 0xFFFFFFFF));
    return text;
}

// Returns null if the parent or the service cannot be set up; the Device's destructor then takes
// down what was stored so far. A failing audio node is not fatal, and the device goes on without
// it.
std::unique_ptr<Device> Device::Plug(const Profile& profile)
{
#if !ORVO_SIM_VIDEO_PCI
    if (profile.kind == Kind::kPCI)
        return nullptr;
#endif
    PublishKextVersions();
    std::unique_ptr<Device> device(new Device);
    // Comes before the first early return below, because the destructor calls Unplug, which locks
    // this state.
    device->fState = std::make_shared<State>(profile);
    auto* parent = new com_orvo_sim_VideoDeviceParent;
    if (!parent->init(nullptr) || !parent->attach(IOService::getResourceService()))
    {
        parent->release();
        return nullptr;
    }
    device->fParent = parent;
    IOService* service = nullptr;
    if (profile.kind == Kind::kPCI)
    {
#if ORVO_SIM_VIDEO_PCI
        auto* card = new com_orvo_driver_PCIVideo_Device;
        card->fState = device->fState;
        service = card;
        // An unset option leaves the property out altogether, which a program can tell from a
        // property that is false.
        if (profile.ejectable)
            parent->setProperty("IOPCIEjectable", *profile.ejectable);
        if (profile.tunnelled)
            parent->setProperty("IOPCITunnelled", *profile.tunnelled);
#endif
    }
    else
    {
        auto* config = new com_orvo_driver_FireWireVideoConfig;
        config->fState = device->fState;
        service = config;
        parent->setProperty("GUID", static_cast<unsigned long long>(profile.guid), 64);
        if (profile.model)
            SetNumber(parent, "Unit_SW_Version", *profile.model, 32);
        SetNumber(parent, "Unit_Spec_ID", 0x00A02D, 32);
    }
    parent->registerService();
    // The service is stored in the device only after it is attached. Until then a failure must
    // release it here, while the parent is left to the destructor.
    if (!service->init(nullptr) || !service->attach(parent))
    {
        service->release();
        return nullptr;
    }
    device->fService = service;
    if (profile.kind == Kind::kPCI)
    {
        if (profile.model)
            SetNumber(service, "model-id", *profile.model, 32);
        service->setProperty("FirmwareUpdateMode", profile.firmwareUpdateMode);
        service->setProperty("IsThunderboltDevice", profile.thunderbolt);
        if (profile.audioEngine)
        {
#if ORVO_SIM_VIDEO_PCI
            auto* engine = new com_orvo_driver_PCIVideo_AudioEngine;
            engine->fState = device->fState;
            if (engine->init(nullptr) && engine->attach(service))
            {
                // Model 2 selects the first name; other models, and a profile without a model, get
                // the second. The name ends both the engine's unique ID, after a colon, and its
                // description.
                const std::string model = profile.model == 2u ? "OQL-SDI" : "Lumac";
                engine->setProperty("IOAudioEngineGlobalUniqueID",
                                    (std::string(kPCIAudioEngineClass) + ":" + model).c_str());
                engine->setProperty("IOAudioEngineDescription", ("Orvo " + model).c_str());
                SetNumber(engine, "IOAudioEngineState", 1, 32);
                // Stored only on success, so SetEngineState finds no engine and does nothing if
                // this setup failed.
                device->fEngine = engine;
            }
            else
                engine->release();
#endif
        }
    }
    else
    {
        service->setProperty("com_orvo_video_config_uuid", GUIDText(profile.guid).c_str());
    }
#if ORVO_SIM_VIDEO_PCI
    if (profile.kind == Kind::kPCI && profile.audioStream)
    {
        auto* engine = new com_orvo_sim_PCIVideoFamilyEngine;
        auto* stream = new com_orvo_sim_PCIVideoFamilyStream;
        stream->fState = device->fState;
        // The stream needs an engine that is already initialised and attached, so the steps run in
        // this order and stop at the first failure.
        if (engine->init(nullptr) && engine->attach(service) &&
            stream->initWithAudioEngine(engine, kIOAudioStreamDirectionOutput, 1, "Output", nullptr) &&
            stream->attach(engine))
        {
            // Two channels of signed 24-bit samples, each in a 32-bit slot.
            IOAudioStreamFormat format{};
            format.fNumChannels = 2;
            format.fSampleFormat = kIOAudioStreamSampleFormatLinearPCM;
            format.fNumericRepresentation = kIOAudioStreamNumericRepresentationSignedInt;
            format.fBitDepth = 24;
            format.fBitWidth = 32;
            for (uint32_t rate : {44100u, 48000u, 88200u, 96000u})
            {
                // The same rate as lower and upper bound offers a single fixed rate instead of a
                // range.
                IOAudioSampleRate r{rate, 0};
                stream->addAvailableFormat(&format, &r, &r);
            }
            device->fFamilyEngine = engine;
            device->fStream = stream;
        }
        else
        {
            stream->release();
            engine->release();
        }
    }
#endif
    service->setProperty("CFBundleIdentifier", profile.kind == Kind::kPCI
                                                   ? "com.orvo.driver.PCIVideo"
                                                   : "com.orvo.driver.FireWireVideoConfig");
    // Registration comes after the properties are set, because it announces the node to waiting
    // programs, which may read them at once. The audio engine is announced before the service it
    // belongs to.
    if (auto* engine = static_cast<IOService*>(device->fEngine))
        engine->registerService();
    service->registerService();
    return device;
}

Device::~Device()
{
    // Does nothing if the device was unplugged before, so an explicit Unplug followed by
    // destruction is fine.
    Unplug();
    // Releases children before the nodes they are attached to, and the parent last.
    for (void* p : {fStream, fFamilyEngine, fEngine, fService, fParent})
        if (p)
            static_cast<IOService*>(p)->release();
}

void Device::Unplug()
{
    {
        std::lock_guard<std::mutex> g(fState->lock);
        if (fState->unplugged)
            return;
        // Set before termination starts, so calls that arrive meanwhile already get the offline
        // answer and new connections are turned away. The lock is released first because closing a
        // connection takes it as well.
        fState->unplugged = true;
    }
    if (fParent)
        static_cast<IOService*>(fParent)->terminate(kIOServiceSynchronous);
}

const Profile& Device::GetProfile() const
{
    return fState->profile;
}

uint64_t Device::RegistryID() const
{
    return fService ? static_cast<IOService*>(fService)->getRegistryEntryID() : 0;
}

// Gives the stored quadlet only. For the claim address this is the last value written there, not
// the claimed priority that a program would read.
uint32_t Device::Peek(uint32_t address) const
{
    std::lock_guard<std::mutex> g(fState->lock);
    auto it = fState->quadlets.find(address);
    return it == fState->quadlets.end() ? 0 : it->second;
}

void Device::Poke(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->quadlets[address] = value;
    // Drops the further words of an earlier card write, so a read takes them from the following
    // registers again. A poke sends no message and is not logged.
    fState->moreWords.erase(address);
}

uint32_t Device::IsocPriority() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->claimedPriority();
}

// Names the present owner even while a stronger client waits, whereas IsocPriority then gives the
// waiting client's priority.
int32_t Device::OwningProcess() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->ownerPid;
}

// Reaches every registered port and returns 0 if there is none. The kind of the device is not
// checked, so the caller has to choose the form that suits it.
size_t Device::SendPCIMessage(uint32_t type, uint64_t a, uint64_t b, uint32_t c, uint32_t d)
{
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        targets = Targets(*fState, nullptr);
    }
    return SendPCI(targets, type, a, b, c, d);
}

size_t Device::SendFireWireMessage(uint32_t address, uint32_t value)
{
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        targets = Targets(*fState, nullptr);
    }
    return SendFireWire(targets, address, value);
}

// An empty state removes the property, which differs from setting it to 0.
void Device::SetEngineState(std::optional<uint32_t> state)
{
    auto* engine = static_cast<IOService*>(fEngine);
    if (!engine)
        return;
    if (state)
        SetNumber(engine, "IOAudioEngineState", *state, 32);
    else
        engine->removeProperty("IOAudioEngineState");
}

std::vector<EngineSetting> Device::EngineSettings() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->engineSettings;
}

void Device::SetStartAnswer(const StartAnswer& answer)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->startAnswer = answer;
}

void Device::SetOffline(bool offline)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->offline = offline;
}

bool Device::VideoActive() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->videoActive;
}

// 0 until a program has set a format on the stream.
uint32_t Device::StreamFormatRate() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->streamRate;
}

void Device::InjectFault(uint32_t selector, uint32_t count)
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Counts add up: 2 and then 1 for the same selector make the next three calls fail. Claims
    // made through properties do not consult these faults.
    fState->faults[selector] += count;
}

std::vector<Call> Device::Log() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->log;
}

void Device::ClearLog()
{
    // Connection numbers run on, so later entries can still be matched to connections opened
    // before.
    std::lock_guard<std::mutex> g(fState->lock);
    fState->log.clear();
}

size_t Device::OpenConnections() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Counts connections that were opened and not yet closed, whether or not they registered a
    // port.
    return fState->clients.size();
}
} // namespace SimVideoConfig
