/*
 * Edits a local copy of the mixer state and exchanges it with the driver through a block of mapped
 * memory. A setter changes a value in fState and sets the matching change mark; PushVardexState
 * copies the whole block out, calls the driver and clears the marks once the call succeeds.
 * GetVardexState goes the other way, and SyncFromState merges what the hardware changed into the
 * local copy. Setters change no value until a read has matched that copy, which is what fSynced
 * stands for. Meters, packets and scope data bypass the state and go straight to driver methods.
 */
#include <cstdio>
#include <cstring>

#include "FireWireDeviceImpl.h"

namespace
{
const uint32_t kVardexStateMemory = 3;
enum : uint32_t
{
    kMethodReadLevelMeters = 0,
    kMethodPushVardexState = 2,
    kMethodGetVardexState = 3,
    kMethodSetVardexPacket = 13,
    kMethodGetVardexPacket = 14,
    kMethodGetLevelMeterPacket = 15,
    kMethodGetScopeData = 17,
};
// The values these marks belong to sit lower in the same word: boost in bits 0 to 7, reference
// level in bits 8 to 15 and mix return in bit 16.
const uint32_t kGlobalChangeMarks = 0xE0000000; // 29 mix return, 30 boost, 31 reference level

OrvoException& VardexRecord(OrvoException* exc, OrvoException& spare)
{
    return exc ? *exc : spare;
}

// Inputs pair as even and odd neighbours: 4 gives 5 and 5 gives 4. The partner of a valid input is
// therefore valid too, 31 pairing with 30.
uint32_t Partner(uint32_t input)
{
    return input ^ 1;
}
} // namespace

// Keeps only the part of the path after the last slash, followed by the line number. snprintf cuts
// the text to the size of fFile and still terminates it.
void InProcessIndexError(OrvoException& exc, const char* file, int line)
{
    const char* slash = std::strrchr(file, '/');
    exc.fError = kOrvoOutOfRange;
    std::snprintf(exc.fFile, sizeof exc.fFile, "%s %d", slash ? slash + 1 : file, line);
}

VardexAPIImpl::VardexAPIImpl(FireWireDeviceImpl* owner, PlugInDevice* device) : fOwner(owner), fDevice(device)
{
    // Cleared, so that a commit before the first read pushes no change marks.
    std::memset(&fState, 0, sizeof fState);
    fDevice->SendProperty(CFSTR("EnableVardex"), kCFBooleanTrue);
    size_t size = 0;
    void* at = fDevice->MapDriverMemory(kVardexStateMemory, size);
    if (!at)
        ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
    // The block is used as a VardexState, so any other size means that the driver and the plug-in
    // disagree on the layout. The destructor does not run for a constructor that throws, so the
    // mapping has to be released here.
    if (size != sizeof(VardexState))
    {
        fDevice->UnmapDriverMemory(kVardexStateMemory, at);
        ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
    }
    fShared = static_cast<VardexState*>(at);
}

VardexAPIImpl::~VardexAPIImpl()
{
    if (fShared)
        fDevice->UnmapDriverMemory(kVardexStateMemory, fShared);
    fShared = nullptr;
}

// Types 0 to 9 and 15 exchange their state through the mapped block. On the others GetVardexState
// and PushVardexState do nothing, and the push reports success.
bool VardexAPIImpl::SharedStateModel()
{
    const uint32_t type = fDevice->GetDeviceType();
    return type <= 9 || type == 15;
}

// The gate a setter passes before it touches fState: the copy is in step with the driver and the
// caller's record holds no error. Range checks run before it, so an error they record also stops
// the change.
bool VardexAPIImpl::Ready(OrvoException& exc) const
{
    return fSynced && exc.fError == 0;
}

// The input is checked before the bus, so when both are out of range it is the input that is
// reported. The pointer leads into fState, and writing through it marks nothing: the caller has to
// set the change mark as well.
VardexChannel* VardexAPIImpl::Channel(OrvoException& exc, unsigned bus, unsigned input)
{
    if (input > 31)
    {
        IN_PROCESS_INDEX_ERROR(exc);
        return nullptr;
    }
    if (bus > 15)
    {
        ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        return nullptr;
    }
    return &fState.fBuses[bus].fInputs[input];
}

VardexBus* VardexAPIImpl::Bus(OrvoException& exc, unsigned bus)
{
    if (bus > 15)
    {
        ORVO_RECORD(exc, kOrvoMakerError, kOrvoOutOfRange);
        return nullptr;
    }
    return &fState.fBuses[bus];
}

VardexInputOptions* VardexAPIImpl::Options(OrvoException& exc, unsigned input)
{
    if (input > 31)
    {
        IN_PROCESS_INDEX_ERROR(exc);
        return nullptr;
    }
    return &fState.fInputOptions[input];
}

// ---- setters

void VardexAPIImpl::SetChannelFlag(OrvoException* exc, unsigned bus, unsigned input, uint8_t bit, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    // Before the sync the call is dropped without an error, even if its indices are out of range.
    if (!fSynced)
        return;
    VardexChannel* c = Channel(e, bus, input);
    if (!c || !Ready(e))
        return;
    c->fFlags = on ? (c->fFlags | bit) : (c->fFlags & ~bit);
    // One bit per input in the mask of its bus: input 5 sets 0x20. Without it SyncFromState could
    // overwrite the edit with the driver's value.
    fState.fBuses[bus].fInputChanged |= 1u << input;
}

void VardexAPIImpl::SetVardexSolo(OrvoException* exc, unsigned bus, unsigned input, bool on)
{
    SetChannelFlag(exc, bus, input, 2, on);
}

void VardexAPIImpl::SetVardexMute(OrvoException* exc, unsigned bus, unsigned input, bool on)
{
    SetChannelFlag(exc, bus, input, 1, on);
}

void VardexAPIImpl::SetVardexVolume(OrvoException* exc, unsigned bus, unsigned input, unsigned volume)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    VardexChannel* c = Channel(e, bus, input);
    // The error recorded here is what makes Ready refuse below. 0x8000 itself is still accepted.
    if (c && volume > 0x8000)
        ORVO_RECORD(e, kOrvoMakerError, kOrvoOutOfRange);
    if (!c || !Ready(e))
        return;
    c->fVolume = static_cast<uint16_t>(volume);
    fState.fBuses[bus].fInputChanged |= 1u << input;
}

void VardexAPIImpl::SetVardexPan(OrvoException* exc, unsigned bus, unsigned input, unsigned pan)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    VardexChannel* c = Channel(e, bus, input);
    // Accepts 0 to 128, which puts the middle of the range at 64.
    if (c && pan > 128)
        ORVO_RECORD(e, kOrvoMakerError, kOrvoOutOfRange);
    if (!c || !Ready(e))
        return;
    c->fPan = static_cast<uint8_t>(pan);
    fState.fBuses[bus].fInputChanged |= 1u << input;
}

void VardexAPIImpl::SetVardexBoost(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    // An input without this feature is passed over silently, whereas pad, 48V and trim record
    // kOrvoNotSupported.
    if (!fDevice->HasLevelAndBoostOnInput(input) || !fSynced)
        return;
    if (input > 7) // one bit each for inputs 0-7
        IN_PROCESS_INDEX_ERROR(e);
    if (!Ready(e))
        return;
    // Value and mark are separate bits. Boost on for input 3 sets bits 3 and 30; boost off clears
    // bit 3 but sets bit 30 all the same, so switching off is marked as a change too.
    fState.fGlobalFlags = on ? (fState.fGlobalFlags | (1u << input)) : (fState.fGlobalFlags & ~(1u << input));
    fState.fGlobalFlags |= 1u << 30;
}

void VardexAPIImpl::SetVardexInputReferenceLevel(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fDevice->HasLevelAndBoostOnInput(input) || !fSynced)
        return;
    if (input > 7)
        IN_PROCESS_INDEX_ERROR(e);
    if (!Ready(e))
        return;
    // Input 2 uses bit 10. Bit 31 below marks the reference levels as a group and does not say
    // which input changed.
    const uint32_t bit = 1u << (8 + input);
    fState.fGlobalFlags = on ? (fState.fGlobalFlags | bit) : (fState.fGlobalFlags & ~bit);
    fState.fGlobalFlags |= 1u << 31;
}

// An option and its mark have the same position in two fields: turning 48V off clears 0x02 in
// fOptions and sets 0x02 in fChanged.
void VardexAPIImpl::SetOption(OrvoException& e, unsigned input, bool on, uint8_t bit)
{
    VardexInputOptions* o = Options(e, input);
    if (!o || !Ready(e))
        return;
    o->fOptions = on ? (o->fOptions | bit) : (o->fOptions & ~bit);
    o->fChanged |= bit;
}

void VardexAPIImpl::SetInputPad(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    // The capability is tested before the sync, so an unsupported input is reported even while
    // supported ones are still being ignored.
    if (!fDevice->HasTrimAndPadOnInput(input))
        ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
    else if (fSynced)
        SetOption(e, input, on, 0x04);
}

void VardexAPIImpl::SetInput48V(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fDevice->Has48VOnInput(input))
        ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
    else if (fSynced)
        SetOption(e, input, on, 0x02);
}

void VardexAPIImpl::SetInputPhaseInv(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (fDevice->HasPhaseInvOnInput(input) && fSynced)
        SetOption(e, input, on, 0x08);
}

void VardexAPIImpl::SetInputTrim(OrvoException* exc, unsigned input, int trim)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fDevice->HasTrimOnInput(input))
    {
        ORVO_RECORD(e, kOrvoMakerError, kOrvoNotSupported);
        return;
    }
    if (!fSynced)
        return;
    VardexInputOptions* o = Options(e, input);
    if (!o || !Ready(e))
        return;
    // Only the low six bits are kept: 10 stays 10, 64 becomes 0 and -1 becomes 63.
    o->fTrim = static_cast<uint8_t>(trim & 0x3F);
    // Trim has no bit in fOptions, so its mark takes the next position above the four option
    // marks.
    o->fChanged |= 0x10;
}

void VardexAPIImpl::SetVardexBusMute(OrvoException* exc, unsigned bus, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    VardexBus* b = Bus(e, bus);
    if (!b || !Ready(e))
        return;
    // fFlags packs two settings, the mute in 0x10 and the output assignment in the low four bits,
    // so each setter must leave the other's part alone.
    b->fFlags = on ? (b->fFlags | 0x10) : (b->fFlags & ~0x10);
    // Mute, volume and assignment share this one mark, so a marked bus has all three taken as
    // changed.
    b->fBusChanged |= 1u << 31;
}

void VardexAPIImpl::SetVardexBusVolume(OrvoException* exc, unsigned bus, unsigned volume)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    VardexBus* b = Bus(e, bus);
    if (b && volume > 0x8000)
        ORVO_RECORD(e, kOrvoMakerError, kOrvoOutOfRange);
    if (!b || !Ready(e))
        return;
    b->fVolume = static_cast<uint16_t>(volume);
    b->fBusChanged |= 1u << 31;
}

void VardexAPIImpl::SetVardexBusAssignment(OrvoException* exc, unsigned bus, unsigned output)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    VardexBus* b = Bus(e, bus);
    if (!b || !Ready(e))
        return;
    // Output 3 on a muted bus gives 0x13. Only the low four bits of the output count, so 16 is
    // stored as 0.
    b->fFlags = static_cast<uint8_t>((output & 0x0F) | (b->fFlags & 0x10));
    b->fBusChanged |= 1u << 31;
}

void VardexAPIImpl::SetVardexMixReturn(OrvoException* exc, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    // There is no index to check, so Ready alone covers both the sync and an earlier error.
    if (!Ready(e))
        return;
    fState.fGlobalFlags = on ? (fState.fGlobalFlags | (1u << 16)) : (fState.fGlobalFlags & ~(1u << 16));
    fState.fGlobalFlags |= 1u << 29;
}

namespace
{
// Bus first, then input: the order of the balance, width and preference setters.
bool BusThenInput(OrvoException& e, unsigned bus, unsigned input, const char* file, int line)
{
    // file and line are passed in so that the record names the setter and not this helper.
    if (bus > 15)
    {
        FillException(e, kOrvoMakerError, kOrvoOutOfRange, file, line);
        return false;
    }
    if (input > 31)
    {
        InProcessIndexError(e, file, line);
        return false;
    }
    return true;
}
} // namespace

void VardexAPIImpl::SetVardexInputBalance(OrvoException* exc, unsigned bus, unsigned input, uint8_t balance)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced || !BusThenInput(e, bus, input, __FILE__, __LINE__) || !Ready(e))
        return;
    // Balance belongs to the pair, so both inputs get the same value and a mark. Input 6 sets bits
    // 6 and 7, 0xC0, in a mask kept per bus for balance and width, apart from fInputChanged.
    for (uint32_t i : {input, Partner(input)})
    {
        fState.fBuses[bus].fInputs[i].fBalance = balance;
        fState.fBalanceWidthChanged[bus] |= 1u << i;
    }
}

void VardexAPIImpl::SetVardexInputWidth(OrvoException* exc, unsigned bus, unsigned input, uint8_t width)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced || !BusThenInput(e, bus, input, __FILE__, __LINE__) || !Ready(e))
        return;
    // Width shares its mask with balance, so a set bit does not tell which of the two was edited.
    for (uint32_t i : {input, Partner(input)})
    {
        fState.fBuses[bus].fInputs[i].fWidth = width;
        fState.fBalanceWidthChanged[bus] |= 1u << i;
    }
}

void VardexAPIImpl::SetVardexInputBalanceWidthPref(OrvoException* exc, unsigned bus, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced || !BusThenInput(e, bus, input, __FILE__, __LINE__) || !Ready(e))
        return;
    for (uint32_t i : {input, Partner(input)})
    {
        uint8_t& f = fState.fBuses[bus].fInputs[i].fStereoFlags;
        f = on ? (f | 1) : (f & ~1);
        // The preference is marked in fInputChanged, like volume and pan, and not in the balance
        // and width mask.
        fState.fBuses[bus].fInputChanged |= 1u << i;
    }
}

void VardexAPIImpl::SetVardexInputStereoPairingState(OrvoException* exc, unsigned input, bool on)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!fSynced)
        return;
    if (input > 31)
        IN_PROCESS_INDEX_ERROR(e);
    // This must stay ahead of the code below, which uses the input as an array index and a shift
    // count. An input above 31 has left an error in the record and ends here.
    if (!Ready(e))
        return;
    const uint32_t type = fDevice->GetDeviceType();
    // Types 7 and 8 keep pairing as option 0x01 of each input, written to both partners so that
    // they agree. The other types keep one bit for the pair.
    if (type == 7 || type == 8)
    {
        for (uint32_t i : {input, Partner(input)})
        {
            VardexInputOptions& o = fState.fInputOptions[i];
            o.fOptions = on ? (o.fOptions | 1) : (o.fOptions & ~1);
            o.fChanged |= 0x01;
        }
        return;
    }
    // Inputs 4 and 5 share pair bit 2, so either of them switches 0x04 here, while the change mask
    // gets one bit per input, 0x30.
    const uint32_t pair = 1u << (input / 2);
    fState.fStereoPairs = on ? (fState.fStereoPairs | pair) : (fState.fStereoPairs & ~pair);
    fState.fPairingChanged |= (1u << input) | (1u << Partner(input));
}

// ---- the shared state

void VardexAPIImpl::GetVardexState(OrvoException* exc, VardexState* out)
{
    OrvoException spare{};
    OrvoException& e = VardexRecord(exc, spare);
    if (!SharedStateModel() || !out || !fShared)
        return;
    uint32_t factoryReset = 0;
    size_t size = sizeof factoryReset;
    // The reply carries only the reset flag. The state itself is copied from the mapped block
    // afterwards, and only if this call succeeded.
    const kern_return_t r =
        fDevice->CallDriverMethod(kMethodGetVardexState, nullptr, 0, &factoryReset, &size);
    if (r != kIOReturnSuccess)
    {
        ORVO_RECORD(e, kOrvoKernelError, r);
        return;
    }
    // A reset makes the local copy stale, so the sync starts over and edits are ignored until a
    // read matches again.
    if (factoryReset)
        fSynced = false;
    std::memcpy(out, fShared, sizeof *out);
    out->fSynced = fSynced ? 1 : 0;
    // This can also write to the caller's state: when the sync completes, its change marks are all
    // set.
    SyncFromState(out);
}

namespace
{
bool SameEntry(const VardexChannel& a, const VardexChannel& b)
{
    return std::memcmp(&a, &b, 7) == 0; // byte 7 is not the mixer's
}
} // namespace

void VardexAPIImpl::SyncFromState(VardexState* driver)
{
    if (!fSynced)
    {
        // The sync is reached when a read equals the local copy. A read that differs is adopted
        // whole and the next one is compared with it, so settings that still change between reads
        // put the sync off. The loops stop at the first difference.
        bool same = fState.fStereoPairs == driver->fStereoPairs;
        for (int b = 0; same && b < 16; ++b)
        {
            const VardexBus& mine = fState.fBuses[b];
            const VardexBus& theirs = driver->fBuses[b];
            same = mine.fVolume == theirs.fVolume && mine.fFlags == theirs.fFlags &&
                   mine.fInputChanged == theirs.fInputChanged && mine.fBusChanged == theirs.fBusChanged;
            for (int i = 0; same && i < 32; ++i)
                same = SameEntry(mine.fInputs[i], theirs.fInputs[i]);
        }
        for (int k = 0; same && k < 32; ++k)
            same = fState.fInputOptions[k].fTrim == driver->fInputOptions[k].fTrim &&
                   fState.fInputOptions[k].fOptions == driver->fInputOptions[k].fOptions;
        if (!same)
        {
            std::memcpy(&fState, driver, sizeof fState);
            return;
        }
        fSynced = true;
        // The marks in the copy came from the driver along with the values. Cleared here, they are
        // not sent back as if they were local edits.
        ClearAllDirtyBits(fState);
        // The application refreshes every control once.
        for (VardexBus& b : driver->fBuses)
        {
            b.fBusChanged = 0x80000000;
            b.fInputChanged = 0xFFFFFFFF;
        }
        driver->fGlobalFlags |= kGlobalChangeMarks;
        for (VardexInputOptions& o : driver->fInputOptions)
            o.fChanged = 0xFF;
        return;
    }
    // The driver's marks are what the hardware changed; the local marks are pending changes,
    // which win for the channel and bus settings.
    for (int b = 0; b < 16; ++b)
    {
        VardexBus& mine = fState.fBuses[b];
        const VardexBus& theirs = driver->fBuses[b];
        // Bit 31 is the bus mark on both sides. If both are set, the local volume and flags stay
        // and go out with the next push; if only the driver's is set, its values are taken.
        if ((theirs.fBusChanged & 0x80000000) && !(mine.fBusChanged & 0x80000000))
        {
            mine.fVolume = theirs.fVolume;
            mine.fFlags = theirs.fFlags;
        }
        // The same rule for each input: with 0x0C marked by the driver and 0x04 marked locally,
        // input 3 is copied and input 2 keeps its pending value.
        for (int i = 0; i < 32; ++i)
            if ((theirs.fInputChanged >> i & 1) && !(mine.fInputChanged >> i & 1))
                std::memcpy(&mine.fInputs[i], &theirs.fInputs[i], 7);
    }
    fState.fStereoPairs = driver->fStereoPairs;
    const uint32_t driverMarks = driver->fGlobalFlags & kGlobalChangeMarks;
    if (driverMarks & ~(fState.fGlobalFlags & kGlobalChangeMarks))
        fState.fGlobalFlags = driver->fGlobalFlags & ~kGlobalChangeMarks;
    for (int k = 0; k < 32; ++k)
    {
        const VardexInputOptions& theirs = driver->fInputOptions[k];
        // Trim and options are marked apart: 0x10 brings in the trim, while a mark in the low four
        // bits brings in the whole option byte.
        if (theirs.fChanged & 0x10)
            fState.fInputOptions[k].fTrim = theirs.fTrim;
        if (theirs.fChanged & 0x0F)
            fState.fInputOptions[k].fOptions = theirs.fOptions;
    }
}

// Removes marks and leaves the values alone. It runs when the sync is reached and after a
// successful push, so an edit the driver took is not marked again by the next push.
void VardexAPIImpl::ClearAllDirtyBits(VardexState& state)
{
    for (VardexBus& b : state.fBuses)
        b.fInputChanged = b.fBusChanged = 0;
    for (uint32_t& m : state.fBalanceWidthChanged)
        m = 0;
    // Keeps bits 0 to 16, which hold boost, reference level and mix return, and drops everything
    // above, the three marks included.
    state.fGlobalFlags &= 0x0001FFFF;
    for (VardexInputOptions& o : state.fInputOptions)
        o.fChanged = 0;
    state.fPairingChanged = 0;
}

kern_return_t VardexAPIImpl::PushVardexState()
{
    // A model without the shared block has nothing to push, and the caller sees that as success.
    if (!SharedStateModel() || !fShared)
        return kIOReturnSuccess;
    // A push the driver did not take keeps its marks for the next one, and its result is the
    // commit's: the application hears of it.
    kern_return_t r = kIOReturnError;
    try
    {
        // The state travels through the mapped block, so it has to be in place before the call,
        // whose own argument is just a zero word.
        std::memcpy(fShared, &fState, sizeof fState);
        const uint32_t zero = 0;
        r = fDevice->CallDriverMethod(kMethodPushVardexState, &zero, sizeof zero, nullptr, nullptr);
    }
    catch (...)
    {
        // Exceptions stop here and become an error code. The marks are still set, as after a
        // refused push.
        return kIOReturnError;
    }
    if (r == kIOReturnSuccess)
        ClearAllDirtyBits(fState);
    return r;
}

// ---- pass-through to the driver

void VardexAPIImpl::DriverCall(OrvoException& e, uint32_t selector, const void* in, size_t inSize, void* out,
                               size_t outSize, const char* file, int line)
{
    size_t size = outSize;
    // Without an output buffer no size pointer is passed either. The size that comes back stays in
    // the local variable, so callers do not learn how much was written.
    const kern_return_t r = fDevice->CallDriverMethod(selector, in, inSize, out, out ? &size : nullptr);
    if (r != kIOReturnSuccess)
        FillException(e, kOrvoKernelError, r, file, line);
}

void VardexAPIImpl::ReadLevelMeters(OrvoException* exc, const FireWireLevelMeterRequest* request,
                                    FireWireLevelMeterResults* results)
{
    OrvoException spare{};
    // A null pointer ends the call quietly, with nothing recorded.
    if (!request || !results)
        return;
    DriverCall(VardexRecord(exc, spare), kMethodReadLevelMeters, request, sizeof *request, results,
               sizeof *results, __FILE__, __LINE__);
}

void VardexAPIImpl::GetNextVardexPacket(OrvoException* exc, VardexPacket* packet)
{
    OrvoException spare{};
    if (!packet)
        return;
    // Cleared first, so a failed call that writes nothing leaves an empty packet and not the count
    // the caller had in it.
    packet->fCount = 0;
    DriverCall(VardexRecord(exc, spare), kMethodGetVardexPacket, nullptr, 0, packet, sizeof *packet, __FILE__,
               __LINE__);
    if (packet->fCount > sizeof packet->fData)
        packet->fCount = 0; // never more than the record holds
}

void VardexAPIImpl::SetNextVardexPacket(OrvoException* exc, VardexPacket* packet)
{
    OrvoException spare{};
    if (!packet)
        return;
    // One limit all along the path; a larger packet is refused, an empty one is nothing to send.
    if (packet->fCount > kPacketLimit)
    {
        VardexRecord(exc, spare).fError = kOrvoNotSupported;
        return;
    }
    if (packet->fCount == 0)
        return;
    fDevice->CallDriverMethod(kMethodSetVardexPacket, packet, sizeof *packet, nullptr, nullptr);
}

void VardexAPIImpl::GetNextLevelMeterPacket(OrvoException* exc, const LevelMeterPacketRequest* request,
                                            LevelMeterPacketResults* results)
{
    OrvoException spare{};
    if (!request || !results)
        return;
    // Handled as in GetNextVardexPacket: zero before the call, and zero again if the reply claims
    // more bytes than fData holds.
    results->fCount = 0;
    DriverCall(VardexRecord(exc, spare), kMethodGetLevelMeterPacket, request, sizeof *request, results,
               sizeof *results, __FILE__, __LINE__);
    if (results->fCount > sizeof results->fData)
        results->fCount = 0;
}

void VardexAPIImpl::GetScopeData(OrvoException* exc, ScopePacket* packet)
{
    OrvoException spare{};
    if (!packet)
        return;
    // If the call fails without writing, the caller finds an empty packet next to the recorded
    // error.
    packet->fCount = 0;
    DriverCall(VardexRecord(exc, spare), kMethodGetScopeData, nullptr, 0, packet, sizeof *packet, __FILE__,
               __LINE__);
}
