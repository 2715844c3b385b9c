/*
 * Simulates an audio interface together with the driver service that programs open to reach it.
 * Unit::Plug publishes the service, newUserClient opens connections, and each call runs from
 * externalMethod through Call to call, which works on register maps in a shared Unit::State. The
 * unit, the service and the connections each hold that state, so it outlives any one of them. Its
 * lock covers the maps, the connections, the faults and the log, while the call delay is atomic. A
 * unit's own methods reach the same state directly, bypassing the access checks, the faults and
 * the log.
 */
#include "SimNapril/SimNapril.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

#include "SimNapril/SimNaprilMixer.h"
#include "iocore/IOUserClient.h"

namespace SimNapril
{
namespace
{
// ProfileFor looks these up by name, ignoring case, and ModelList names them in this order.
const Profile kProfiles[] = {
    {"napril1", 15, 0x00100203, 0x00A1B2C3, 0x01040000, 5121, false},
    {"napril2", 21, 0x00100305, 0x00B2C3D4, 0x01050000, 6230, true},
};

// Feeds one quadlet into a 16-bit CRC with polynomial 0x1021, four bits at a time from the top.
// From a CRC of 0, the quadlet 1 leaves it at 0 for seven steps and then gives 0x1000 ^ 0x20 ^ 1 =
// 0x1021.
uint16_t CRCStep(uint32_t q, uint32_t crc)
{
    for (int shift = 28; shift >= 0; shift -= 4)
    {
        // The shifts push old bits above bit 15, but they have no effect: this line looks at bits
        // 12-15 alone and the return masks the rest.
        const uint32_t s = ((crc >> 12) ^ (q >> shift)) & 0xF;
        crc = (crc << 4) ^ (s << 12) ^ (s << 5) ^ s;
    }
    return static_cast<uint16_t>(crc & 0xFFFF);
}

// Decides which map holds an address, whether a program may write it and how far a step reaches.
// The preset, blob and firmware spaces share the flash map.
enum class Space
{
    kNone,
    kControl,
    kPreset,
    kBlob,
    kFirmware,
    kDSP,
    kMeter,
};

Space SpaceOf(uint64_t a)
{
    // Taking 64 bits lets a block that runs past the top of the address space end up here, where
    // 32 bits would wrap round to low addresses.
    if (a > 0xFFFFFFFFull)
        return Space::kNone;
    const uint32_t address = static_cast<uint32_t>(a);
    // Tested before the alignment check, because DSP and meter addresses count words and need not
    // be multiples of 4.
    if ((address & 0xF0000000u) == kDSPBase)
        return (address & kMeterBit) == kMeterBit ? Space::kMeter : Space::kDSP;
    // The top panel's five control words (microphone trim, pad and phantom, main and phones
    // volume, guitar trim) lie one address apart, unlike every other quadlet.
    if (address >= kTopPanelWords && address < kTopPanelWords + 5)
        return Space::kControl;
    if (address % 4 != 0)
        return Space::kNone;
    if (address < kControlLimit)
        return Space::kControl;
    // The lower bound is tested first, so the unsigned subtraction cannot wrap.
    if (address >= kPresetArea && address - kPresetArea < kPresetCommands * 8)
        return Space::kPreset;
    if (address >= kBlobArea && address - kBlobArea < kBlobWords * 4)
        return Space::kBlob;
    if (address >= kFirmwareWindow && address - kFirmwareWindow < kFirmwareQuadlets * 4)
        return Space::kFirmware;
    return Space::kNone;
}

// A step counts registers in the word-addressed DSP space and quadlets elsewhere.
uint64_t AddressAt(uint32_t start, uint32_t step, uint32_t k)
{
    // The start alone decides the unit. With step 4 and k = 2 the address is 8 further on in DSP
    // or meter space and 32 further on elsewhere.
    const uint64_t unit = SpaceOf(start) == Space::kDSP || SpaceOf(start) == Space::kMeter ? 1 : 4;
    return start + uint64_t(step) * k * unit;
}
} // namespace

// The registers and bookkeeping of one interface. Its methods take no lock themselves: callers
// hold it across a whole operation, so a check and the write that follows it see the same state.
struct Unit::State : RegisterSource
{
    explicit State(const Profile& p) : profile(p) {}

    mutable std::mutex lock;
    Profile profile;
    // The maps hold just the addresses written so far; read gives 0 for others unless the profile
    // or the mixer supplies a value.
    std::map<uint32_t, uint32_t> control;
    std::map<uint32_t, uint32_t> dsp;
    std::map<uint32_t, uint32_t> meters;
    std::map<uint32_t, uint32_t> flash; // preset area, blob, firmware window
    // The low 16 bits are the preset's length in bytes and the high 16 its CRC, as powerCycle
    // reads them.
    uint32_t presetControl = 0;         // kept in flash
    std::vector<Transfer> log;
    // A fault waiting for calls of one selector, with the number of calls it still applies to.
    struct PendingFault
    {
        uint32_t selector;
        Fault fault;
        uint32_t count;
    };
    std::vector<PendingFault> faults;
    bool refuseOpens = false;
    bool unplugged = false;
    // Atomic so that a call can wait before it takes the lock and holds nobody else up meanwhile.
    std::atomic<uint32_t> callDelayUs{0};       // read without the lock
    // A connection is open as long as it has an entry here. The port is MACH_PORT_NULL until the
    // program registers one.
    std::map<const void*, mach_port_t> clients; // open connections and their ports
    std::map<const void*, uint32_t> connectionNumbers;
    uint32_t connectionsOpened = 0;
    std::shared_ptr<Mixer> mixer; // the DSP the audio engine runs, when it has one

    // Under lock. The registers as the DSP reads them.
    bool Read(uint32_t address, uint32_t& value) const override
    {
        // Unlike read, a register that was never written is reported as missing rather than as 0,
        // and the profile's version and serial number are not filled in.
        const std::map<uint32_t, uint32_t>& m = SpaceOf(address) == Space::kDSP ? dsp : control;
        auto it = m.find(address);
        if (it == m.end())
            return false;
        value = it->second;
        return true;
    }
    // Under lock. The DSP takes its settings anew after a write into its registers.
    void registersChanged(uint64_t address)
    {
        const Space s = SpaceOf(address);
        // Preset, blob, firmware and meter writes do not affect the DSP's settings. One address is
        // enough for a block, as writeBlock keeps a block within one space.
        if (mixer && (s == Space::kDSP || s == Space::kControl))
            mixer->Decode(*this);
    }

    // Under lock. The fault for this call, consumed; false when none.
    bool takeFault(uint32_t selector, Fault& fault)
    {
        // Faults for a selector are used in the order they were injected: with counts 2 and 1
        // queued, the first serves two calls and the second the third. Returning right after erase
        // keeps the invalid iterator from being used.
        for (auto it = faults.begin(); it != faults.end(); ++it)
            if (it->selector == selector)
            {
                fault = it->fault;
                if (--it->count == 0)
                    faults.erase(it);
                return true;
            }
        return false;
    }

    uint32_t read(uint32_t address) const
    {
        switch (SpaceOf(address))
        {
        case Space::kControl:
            // The profile's value stands in until a value is stored at this address, which Poke
            // can do although programs cannot.
            if (address == kFirmwareVersionAddress && !control.count(address))
                return profile.firmwareVersion;
            if (address == kSerialNumberAddress && !control.count(address))
                return profile.serialNumber;
            if (address == kPresetControlAddress)
                return presetControl;
            return valueIn(control, address);
        case Space::kDSP:
            return valueIn(dsp, address);
        case Space::kMeter:
        {
            uint32_t word = 0;
            // A stored meter value takes precedence over the running mixer, so a poked meter stays
            // fixed.
            if (!meters.count(address) && mixer && mixer->MeterWord(address, word))
                return word;
            return valueIn(meters, address);
        }
        case Space::kPreset:
        case Space::kBlob:
        case Space::kFirmware:
            return valueIn(flash, address);
        case Space::kNone:
            break;
        }
        return 0;
    }
    static uint32_t valueIn(const std::map<uint32_t, uint32_t>& m, uint32_t a)
    {
        auto it = m.find(a);
        return it == m.end() ? 0 : it->second;
    }
    // Whether a program may write there.
    static uint32_t writable(uint64_t address)
    {
        // Returns a status rather than a yes or no, and callers pass it on. It takes 64 bits so
        // that an address beyond 32 bits is refused rather than cut short.
        switch (SpaceOf(address))
        {
        case Space::kNone:
            return kStatusBadAddress;
        case Space::kMeter:
            return kStatusReadOnly;
        case Space::kControl:
            return address == kFirmwareVersionAddress || address == kSerialNumberAddress ? kStatusReadOnly
                                                                                         : kStatusOK;
        default:
            return kStatusOK;
        }
    }
    void write(uint32_t address, uint32_t value)
    {
        // Makes no access check, so meters and the version words can be set from Poke. Calls from
        // programs go through writable first.
        switch (SpaceOf(address))
        {
        case Space::kControl:
            if (address == kPresetControlAddress)
                presetControl = value;
            else
                control[address] = value;
            break;
        case Space::kDSP:
            dsp[address] = value;
            break;
        case Space::kMeter:
            meters[address] = value;
            break;
        case Space::kPreset:
        case Space::kBlob:
        case Space::kFirmware:
            flash[address] = value;
            break;
        case Space::kNone:
            break;
        }
    }

    // Clears the control and DSP registers, then replays the preset from flash as address and
    // value pairs. Flash, presetControl and stored meters are kept. Returns the number of pairs
    // written; an unusable preset gives 0 and leaves the registers cleared.
    size_t powerCycle()
    {
        control.clear();
        dsp.clear();
        const uint32_t bytes = presetControl & 0xFFFF;
        // A length of 24 is three pairs. Zero, a length that is not a multiple of 8 or one beyond
        // the preset area means there is nothing to replay.
        if (bytes == 0 || bytes % 8 != 0 || bytes / 8 > kPresetCommands)
            return 0;
        std::vector<uint32_t> pairs;
        for (uint32_t i = 0; i < bytes / 8; ++i)
        {
            pairs.push_back(valueIn(flash, kPresetArea + 8 * i));
            pairs.push_back(valueIn(flash, kPresetArea + 8 * i + 4));
        }
        // The CRC covers addresses and values alternately, in stored order, and is checked before
        // the first write so that a damaged preset is not replayed in part.
        if (profile.presetCRC && PresetCRC(pairs) != presetControl >> 16)
            return 0;
        size_t replayed = 0;
        for (size_t i = 0; i < pairs.size(); i += 2)
        {
            const Space s = SpaceOf(pairs[i]);
            if (s != Space::kDSP && s != Space::kControl)
                continue;
            // A preset may not change the version, the serial number or the preset control word
            // that describes it. Such pairs are passed over and not counted, and the replay goes
            // on.
            if (s == Space::kControl &&
                (writable(pairs[i]) != kStatusOK || pairs[i] == kPresetControlAddress))
                continue;
            write(pairs[i], pairs[i + 1]);
            ++replayed;
        }
        return replayed;
    }

    // One quadlet or block transfer; the status word. Nothing changes unless every address is
    // valid.
    uint32_t readBlock(uint32_t flags, uint32_t start, uint32_t step, uint32_t count, uint32_t* out) const
    {
        if (count < 1 || count > 8 || step == 0 || (flags & ~kPackedMeterRead))
            return kStatusBadArgument;
        if (flags & kPackedMeterRead)
        {
            // A packed read returns 16 meters in eight quadlets, from addresses start, start + 4
            // and so on up to start + 60.
            if (count != 8 || step != 4 || SpaceOf(start) != Space::kMeter)
                return kStatusBadArgument;
            for (uint32_t j = 0; j < 16; ++j)
                if (SpaceOf(AddressAt(start, step, j)) != Space::kMeter)
                    return kStatusBadAddress;
            for (uint32_t q = 0; q < 8; ++q)
            {
                // The upper halves of two meters share a quadlet, the first on top: 0x12345678 and
                // 0x9ABCDEF0 give 0x12349ABC.
                const uint32_t hi = read(static_cast<uint32_t>(AddressAt(start, step, 2 * q))) >> 16;
                const uint32_t lo = read(static_cast<uint32_t>(AddressAt(start, step, 2 * q + 1))) >> 16;
                out[q] = (hi << 16) | lo;
            }
            return kStatusOK;
        }
        // A block may not cross from one space into another, even where both are readable.
        const Space first = SpaceOf(start);
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint64_t a = AddressAt(start, step, k);
            if (SpaceOf(a) == Space::kNone || SpaceOf(a) != first)
                return kStatusBadAddress;
        }
        for (uint32_t k = 0; k < count; ++k)
            out[k] = read(static_cast<uint32_t>(AddressAt(start, step, k)));
        return kStatusOK;
    }
    uint32_t writeBlock(uint32_t start, uint32_t step, uint32_t count, const uint32_t* data)
    {
        if (count < 1 || count > 8 || step == 0)
            return kStatusBadArgument;
        // Every address is checked before the first write, so a block that touches one read-only
        // word changes nothing. The first address that fails decides the status: a different space
        // is a bad address, and otherwise writable's answer is returned.
        const Space first = SpaceOf(start);
        for (uint32_t k = 0; k < count; ++k)
        {
            const uint64_t a = AddressAt(start, step, k);
            if (SpaceOf(a) != first && SpaceOf(a) != Space::kNone)
                return kStatusBadAddress;
            if (uint32_t w = writable(a))
                return w;
        }
        for (uint32_t k = 0; k < count; ++k)
            write(static_cast<uint32_t>(AddressAt(start, step, k)), data[k]);
        // Called once after the whole block, so the mixer does not decode a half-written set of
        // registers.
        registersChanged(start);
        return kStatusOK;
    }
};

namespace
{
// Kernel form of a driver message: the header, then the body.
struct Message
{
    mach_msg_header_t header;
    uint8_t body[64];
};

// The size must not exceed the 64 bytes of the body; SendNotificationBody cuts longer ones. The
// message is sent at its real length, not that of the whole struct.
void SendTo(mach_port_t port, const uint8_t* body, size_t size)
{
    Message m{};
    // COPY_SEND leaves the caller's send right in place, so the same port can serve the next
    // notification.
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    m.header.msgh_size = static_cast<mach_msg_size_t>(sizeof(mach_msg_header_t) + size);
    m.header.msgh_remote_port = port;
    std::memcpy(m.body, body, size);
    mach_msg_send_from_kernel(&m.header, m.header.msgh_size);
}
} // namespace
} // namespace SimNapril

using SimNapril::Unit;

// The outside driver's service: one per interface.
class com_orvo_driver_NaprilAudio_Device : public IOService
{
    OSDeclareDefaultStructors(com_orvo_driver_NaprilAudio_Device)

public:
    IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                           IOUserClient** handler) override;
    std::shared_ptr<Unit::State> fState;
};

// One 'NPUC' connection.
class com_orvo_driver_NaprilAudio_UserClient : public IOUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_NaprilAudio_UserClient)

public:
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch, OSObject* target, void* reference) override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type, UInt32 refCon) override;
    IOReturn clientClose() override;

    std::shared_ptr<Unit::State> fState;
    // Not a counted reference; clientClose clears it when it detaches.
    com_orvo_driver_NaprilAudio_Device* fDevice = nullptr;

private:
    static IOReturn Call(OSObject* target, void* reference, IOExternalMethodArguments* a);
    IOReturn call(uint32_t selector, const void* in, void* out);
};

OSDefineMetaClassAndStructors(com_orvo_driver_NaprilAudio_Device, IOService)
OSDefineMetaClassAndStructors(com_orvo_driver_NaprilAudio_UserClient, IOUserClient)

IOReturn com_orvo_driver_NaprilAudio_Device::newUserClient(task_t owningTask, void* securityID, UInt32 type,
                                                           OSDictionary*, IOUserClient** handler)
{
    if (!handler)
        return kIOReturnBadArgument;
    *handler = nullptr;
    if (type != SimNapril::kConnectionType)
        return kIOReturnBadArgument;
    {
        // The lock is held for this test alone, not while the connection is initialised and
        // attached.
        std::lock_guard<std::mutex> g(fState->lock);
        if (fState->refuseOpens || fState->unplugged)
            return kIOReturnNotResponding;
    }
    auto* client = new com_orvo_driver_NaprilAudio_UserClient;
    if (!client->initWithTask(owningTask, securityID, type) || !client->attach(this))
    {
        client->release();
        return kIOReturnError;
    }
    // Set before the connection is handed out, since its methods answer kIOReturnNotAttached
    // without a state.
    client->fState = fState;
    client->fDevice = this;
    {
        std::lock_guard<std::mutex> g(fState->lock);
        // This entry is what makes the connection open for call and registerNotificationPort.
        // Numbers start at 1 and are not reused after a close, so log entries of different
        // connections stay distinct.
        fState->clients[client] = MACH_PORT_NULL;
        fState->connectionNumbers[client] = ++fState->connectionsOpened;
    }
    *handler = client;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_NaprilAudio_UserClient::registerNotificationPort(mach_port_t port, UInt32, UInt32)
{
    if (!fState)
        return kIOReturnNotAttached;
    std::lock_guard<std::mutex> g(fState->lock);
    auto it = fState->clients.find(this);
    if (it == fState->clients.end())
        return kIOReturnNotAttached;
    // A later registration replaces the earlier port, and MACH_PORT_NULL turns notifications off
    // for this connection.
    it->second = port;
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_NaprilAudio_UserClient::clientClose()
{
    if (fState)
    {
        // Calls made after this fail with kIOReturnNotAttached because the entry is gone, although
        // fState is still held.
        std::lock_guard<std::mutex> g(fState->lock);
        fState->clients.erase(this);
        fState->connectionNumbers.erase(this);
    }
    // Clearing fDevice makes a second close skip the detach.
    if (fDevice)
    {
        detach(fDevice);
        fDevice = nullptr;
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_NaprilAudio_UserClient::externalMethod(uint32_t selector,
                                                                IOExternalMethodArguments* a,
                                                                IOExternalMethodDispatch*, OSObject*, void*)
{
    using namespace SimNapril;
    // Indexed by selector, so the order matters; the empty entry keeps the place of selector 4,
    // which is refused. IOUserClient compares the argument sizes with the entry before it calls
    // Call, so call can copy whole structures.
    static IOExternalMethodDispatch table[6] = {
        {Call, 0, sizeof(ReadQuadletIn), 0, sizeof(ReadQuadletOut)},
        {Call, 0, sizeof(WriteQuadletIn), 0, sizeof(StatusOut)},
        {Call, 0, sizeof(ReadBlockIn), 0, sizeof(ReadBlockOut)},
        {Call, 0, sizeof(WriteBlockIn), 0, sizeof(StatusOut)},
        {nullptr, 0, 0, 0, 0},
        {Call, 0, sizeof(GetPropertyIn), 0, sizeof(GetPropertyOut)},
    };
    if (selector >= 6 || !table[selector].function)
        return kIOReturnUnsupported;
    return IOUserClient::externalMethod(selector, a, &table[selector], this, nullptr);
}

IOReturn com_orvo_driver_NaprilAudio_UserClient::Call(OSObject* target, void*, IOExternalMethodArguments* a)
{
    // The target is the connection that externalMethod passed on. The cast gives null for an
    // object of another class, and a missing input or output structure is refused before anything
    // is copied.
    auto* self = OSDynamicCast(com_orvo_driver_NaprilAudio_UserClient, target);
    if (!self || !a->structureInput || !a->structureOutput)
        return kIOReturnBadArgument;
    return self->call(a->selector, a->structureInput, a->structureOutput);
}

IOReturn com_orvo_driver_NaprilAudio_UserClient::call(uint32_t selector, const void* in, void* out)
{
    using namespace SimNapril;
    if (!fState)
        return kIOReturnNotAttached;
    Unit::State& s = *fState;
    // Waits before taking the lock, so a slow call delays neither other connections nor the unit's
    // own methods.
    if (const uint32_t delay = s.callDelayUs.load())
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    std::lock_guard<std::mutex> g(s.lock);
    // Checked after the delay, so an unplug or close during the wait is noticed. A call refused
    // here is not logged and uses up no fault.
    if (s.unplugged || !s.clients.count(this))
        return kIOReturnNotAttached;
    Transfer t;
    t.selector = selector;
    t.connection = s.connectionNumbers.count(this) ? s.connectionNumbers[this] : 0;
    Fault fault{};
    // Taken before the arguments are looked at, so a call with a bad address uses up a fault too.
    const bool faulted = s.takeFault(selector, fault);
    const uint32_t junk = 0xDEADBEEF;
    // Logs the call and returns its kernel result. The driver's own status travels separately, in
    // the output structure.
    auto finish = [&](IOReturn result, uint32_t status)
    {
        t.result = result;
        t.status = status;
        s.log.push_back(t);
        return result;
    };
    switch (selector)
    {
    case kReadQuadlet:
    case kGetProperty:
    {
        uint32_t arg;
        std::memcpy(&arg, in, 4);
        t.address = arg;
        ReadQuadletOut o{};
        // A kernel error fails the call itself and leaves the output untouched. The other kind of
        // fault lets the call succeed with kStatusInjected and junk data, which shows up a caller
        // that does not look at the status.
        if (faulted && fault == Fault::kKernelError)
            return finish(kIOReturnNotResponding, 0);
        if (faulted)
            o = {kStatusInjected, junk};
        else if (selector == kGetProperty)
        {
            if (arg == kPropertyDriverVersion)
                o = {kStatusOK, s.profile.driverVersion};
            else if (arg == kPropertyBuildNumber)
                o = {kStatusOK, s.profile.buildNumber};
            else
                o = {kStatusBadProperty, 0};
        }
        else if (SpaceOf(arg) == Space::kNone)
            o = {kStatusBadAddress, 0};
        else
            o = {kStatusOK, s.read(arg)};
        t.data = {o.value};
        std::memcpy(out, &o, sizeof o);
        return finish(kIOReturnSuccess, o.status);
    }
    case kWriteQuadlet:
    {
        WriteQuadletIn i;
        std::memcpy(&i, in, sizeof i);
        t.address = i.address;
        t.count = 1;
        t.data = {i.value};
        StatusOut o{};
        if (faulted && fault == Fault::kKernelError)
            return finish(kIOReturnNotResponding, 0);
        if (faulted)
            o.status = kStatusInjected;
        else if ((o.status = Unit::State::writable(i.address)) == kStatusOK)
        {
            // The write comes first, as the mixer decodes from the registers as they now stand.
            s.write(i.address, i.value);
            s.registersChanged(i.address);
        }
        std::memcpy(out, &o, sizeof o);
        return finish(kIOReturnSuccess, o.status);
    }
    case kReadQuadletBlock:
    {
        ReadBlockIn i;
        std::memcpy(&i, in, sizeof i);
        t.flags = i.flags;
        t.address = i.address;
        t.step = i.step;
        t.count = i.count;
        ReadBlockOut o{};
        if (faulted && fault == Fault::kKernelError)
            return finish(kIOReturnNotResponding, 0);
        if (faulted)
        {
            o.status = kStatusInjected;
            std::fill(std::begin(o.data), std::end(o.data), junk);
        }
        else
            o.status = s.readBlock(i.flags, i.address, i.step, i.count, o.data);
        t.data.assign(std::begin(o.data), std::end(o.data));
        std::memcpy(out, &o, sizeof o);
        return finish(kIOReturnSuccess, o.status);
    }
    case kWriteQuadletBlock:
    {
        WriteBlockIn i;
        std::memcpy(&i, in, sizeof i);
        t.address = i.address;
        t.step = i.step;
        t.count = i.count;
        t.data.assign(std::begin(i.data), std::end(i.data)); // all eight, as the record carries them
        StatusOut o{};
        if (faulted && fault == Fault::kKernelError)
            return finish(kIOReturnNotResponding, 0);
        // An injected fault skips writeBlock, so the registers keep their values while the log
        // still shows the data that was sent.
        o.status = faulted ? uint32_t(kStatusInjected) : s.writeBlock(i.address, i.step, i.count, i.data);
        std::memcpy(out, &o, sizeof o);
        return finish(kIOReturnSuccess, o.status);
    }
    default:
        return kIOReturnUnsupported;
    }
}

namespace SimNapril
{
bool ProfileFor(const std::string& name, Profile& profile)
{
    // The caller's profile is left unchanged when no name matches.
    for (const Profile& p : kProfiles)
        if (strcasecmp(name.c_str(), p.name.c_str()) == 0)
        {
            profile = p;
            return true;
        }
    return false;
}

std::string ModelList()
{
    std::string list;
    for (const Profile& p : kProfiles)
        list += (list.empty() ? "" : ", ") + p.name;
    return list;
}

// Each quadlet continues from the CRC of the one before, starting at 0, so the order counts and an
// empty list gives 0.
uint16_t PresetCRC(const std::vector<uint32_t>& pairs)
{
    uint32_t crc = 0;
    for (uint32_t q : pairs)
        crc = CRCStep(q, crc);
    return static_cast<uint16_t>(crc);
}

std::unique_ptr<Unit> Unit::Plug(const Profile& profile)
{
    std::unique_ptr<Unit> unit(new Unit);
    // Made before anything can fail, because the destructor of a unit given up below still locks
    // the state through Unplug.
    unit->fState = std::make_shared<State>(profile);
    auto* device = new com_orvo_driver_NaprilAudio_Device;
    // Must be set before registerService, after which the service can be found and newUserClient
    // uses the state without testing it.
    device->fState = unit->fState;
    IOService* root = IOService::getResourceService();
    if (!device->init(nullptr) || !device->attach(root))
    {
        device->release();
        return nullptr;
    }
    // The unit keeps the reference from new and releases it in its destructor.
    unit->fService = device;
    device->registerService();
    return unit;
}

Unit::~Unit()
{
    // The service is terminated before its reference is dropped.
    Unplug();
    if (auto* device = static_cast<com_orvo_driver_NaprilAudio_Device*>(fService))
        device->release();
}

void Unit::Unplug()
{
    auto* device = static_cast<com_orvo_driver_NaprilAudio_Device*>(fService);
    {
        // Marking the unit and emptying the connections in one step makes later calls and opens
        // fail and leaves notifications no receivers. A second Unplug returns here.
        std::lock_guard<std::mutex> g(fState->lock);
        if (fState->unplugged)
            return;
        fState->unplugged = true;
        fState->clients.clear();
    }
    // Runs with the lock released, since clientClose takes it and a connection closed during
    // termination would otherwise deadlock.
    if (device)
        device->terminate(kIOServiceSynchronous);
}

const Profile& Unit::GetProfile() const
{
    // Read without the lock because the profile is not changed after the state is built. The
    // reference holds as long as the state does.
    return fState->profile;
}

uint32_t Unit::Peek(uint32_t address) const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->read(address);
}

void Unit::Poke(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Skips writable, so this can set meters, the firmware version and the serial number.
    fState->write(address, value);
    fState->registersChanged(address);
}

size_t Unit::PowerCycle()
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Connections, pending faults and the log carry on through a power cycle.
    const size_t replayed = fState->powerCycle();
    fState->registersChanged(kDSPBase); // the registers were cleared, and some replayed
    return replayed;
}

void Unit::AttachMixer(std::shared_ptr<Mixer> mixer)
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->mixer = std::move(mixer);
    // Decoding at once gives a newly attached mixer the registers written before it came. A null
    // pointer detaches the mixer.
    if (fState->mixer)
        fState->mixer->Decode(*fState);
}

std::vector<std::pair<uint32_t, uint32_t>> Unit::DSPRegisters() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Just the registers written since the last power cycle, in ascending address order.
    return {fState->dsp.begin(), fState->dsp.end()};
}

void Unit::InjectFault(uint32_t selector, Fault fault, uint32_t count)
{
    // A count of 0 would wrap to 4294967295 when takeFault decrements it, and the fault would
    // practically never end.
    if (count == 0)
        return;
    std::lock_guard<std::mutex> g(fState->lock);
    fState->faults.push_back({selector, fault, count});
}

void Unit::RefuseOpens(bool refuse)
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Affects new connections; those already open keep working.
    fState->refuseOpens = refuse;
}

void Unit::SetCallDelay(uint32_t microseconds)
{
    // Applies from the next call on. A call already waiting keeps the delay it read.
    fState->callDelayUs.store(microseconds);
}

std::vector<Transfer> Unit::Log() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    return fState->log;
}

void Unit::ClearLog()
{
    std::lock_guard<std::mutex> g(fState->lock);
    fState->log.clear();
}

size_t Unit::SendNotification(uint32_t code, uint32_t argument)
{
    uint8_t body[8];
    // The body is eight bytes, the code and then the argument, each in the machine's own byte
    // order.
    std::memcpy(body, &code, 4);
    std::memcpy(body + 4, &argument, 4);
    return SendNotificationBody({body, body + 8});
}

size_t Unit::SendNotificationBody(const std::vector<uint8_t>& body)
{
    std::lock_guard<std::mutex> g(fState->lock);
    size_t sent = 0;
    // A longer body is cut to the 64 bytes a Message holds, so 70 bytes go out as 64.
    const size_t size = std::min<size_t>(body.size(), sizeof(Message::body));
    for (const auto& [client, port] : fState->clients)
        if (port != MACH_PORT_NULL)
        {
            SendTo(port, body.data(), size);
            ++sent;
        }
    return sent;
}

size_t Unit::OpenConnections() const
{
    std::lock_guard<std::mutex> g(fState->lock);
    // Includes connections that have registered no port, and is 0 once the unit is unplugged.
    return fState->clients.size();
}
} // namespace SimNapril
