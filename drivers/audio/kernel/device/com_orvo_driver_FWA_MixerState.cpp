/*
 * Keeps two copies of the mixer state: the applied one, against which changes are marked, and the
 * client one, which holds the values from before dimming. A push during talkback or listenback
 * saves the client copy, dims the pushed block in place and hands it to the host. A talkback or
 * listenback switch replays the client copy through the same push, so turning both off writes the
 * undimmed volumes again. Reads choose the copy by mode and consume its change marks, except
 * during the short hold after a switch. Preferences cover only the driver-kept fields.
 */
#include "com_orvo_driver_FWA_MixerState.h"

#include <cstring>

#include "support/com_orvo_driver_FWA_FOSN.h"
#include "libkern/OSArray.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSNumber.h"
#include "workloop/MachTime.h"

namespace
{
constexpr uint64_t kNanosecondsPerTick = 16666666;

// The part of the record the driver reads and writes: everything before the reserved tail.
void CopyUsedBytes(VardexState* to, const VardexState* from)
{
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), kVardexReservedOffset);
}

UInt32 ClampDim(UInt32 level)
{
    // Dim levels are fractions of 128, so the limit ensures that dimming never raises a volume.
    return level > kTalkbackNoDim ? kTalkbackNoDim : level;
}

// One driver-kept byte field with its preference keys. The member pointer lets saving and
// restoring share the same loops, so both follow one table.
struct PrefsGroup
{
    const char* inputCountKey;
    const char* busCountKey;
    const char* arrayKey;
    UInt8 VardexInputEntry::*field;
};

const PrefsGroup kPrefsGroups[] = {
    {"BalanceInputCount", "BalanceBusCount", "BalanceVardexInputState", &VardexInputEntry::balance},
    {"WidthInputCount", "WidthBusCount", "WidthVardexInputState", &VardexInputEntry::width},
    {"NonHardwareFlagsInputCount", "NonHardwareFlagsBusCount", "NonHardwareFlagsVardexInputState",
     &VardexInputEntry::driverFlags},
};

const char* const kStereoPairingKey = "VardexStereoPairingState";

const OSNumber* NumberFor(OSDictionary* dictionary, const char* key)
{
    // A missing key and an object of another class both end as null, so callers need a single
    // check.
    return OSDynamicCast(OSNumber, dictionary->getObject(key));
}
} // namespace

UInt32 TickCount()
{
    uint64_t now = 0;
    uint64_t nanoseconds = 0;
    clock_get_uptime(&now);
    absolutetime_to_nanoseconds(now, &nanoseconds);
    return static_cast<UInt32>(nanoseconds / kNanosecondsPerTick);
}

void ClearAllDirtyBits(VardexState& state)
{
    for (VardexBus& bus : state.buses)
    {
        bus.inputChangeMask = 0;
        bus.busChangeFlags = 0;
    }
    state.globalWord &= kVardexGlobalValueBits;
    for (VardexInputSettings& settings : state.inputSettings)
        settings.changes = 0;
}

com_orvo_driver_FWA_MixerState::com_orvo_driver_FWA_MixerState(VardexMixerHost& host) : fHost(host) {}

// Reading has side effects: it uses up one pending report, even when out is null, and outside the
// hold it clears the marks it has just delivered.
void com_orvo_driver_FWA_MixerState::GetVardexState(VardexState* out, UInt32& pending)
{
    pending = 0;
    // A count of 5 makes the next five calls report 1 and the sixth 0.
    if (fPendingChangeReports != 0)
    {
        pending = 1;
        --fPendingChangeReports;
    }
    if (out == nullptr)
        return;

    if (fTalkbackHold)
    {
        // A client polling right after a switch reads the state it pushed, not a half-applied one.
        if (TickIsAfter(fHost.CurrentTick(), fTalkbackHoldUntil))
            fTalkbackHold = false;
        CopyUsedBytes(out, &fClientVardexState);
        return;
    }
    if (fTalkbackActive || fListenbackActive)
    {
        // This copy was taken before DimPass ran, so the client sees its own fader levels and not
        // the dimmed ones.
        CopyUsedBytes(out, &fClientVardexState);
        ClearAllDirtyBits(fClientVardexState);
        return;
    }
    CopyUsedBytes(out, &fVardexState);
    ClearAllDirtyBits(fVardexState);
    // Outside talkback and listenback the client copy is refreshed here, after the marks are
    // cleared. UpdateTalkbackStates starts from it.
    fClientVardexState = fVardexState;
}

// Opens the microphone of one function in the mixes that feed its chosen outputs and dims the
// other unmuted inputs there. It scales volumes in place, so state must come in undimmed: running
// the same pass twice would dim twice.
void com_orvo_driver_FWA_MixerState::DimPass(VardexState& state, bool talkbackPass)
{
    const UInt32 numInputs = fHost.GetNumInputs();
    // The last two input channels have no mixer entry. The test keeps the subtraction from
    // wrapping with fewer than two inputs, and the cap keeps i inside the inputs array.
    UInt32 n = numInputs > 2 ? numInputs - 2 : 0;
    if (n > kVardexInputCount)
        n = kVardexInputCount;
    const UInt32 d = fHost.HasDisabledBus() ? 1 : 0;

    // Own is the function of this pass, other is its counterpart; choosing them here lets one loop
    // serve both.
    const UInt32* ownFlags = talkbackPass ? fTalkbackState.talkbackOutputs : fTalkbackState.listenbackOutputs;
    const UInt32* otherFlags =
        talkbackPass ? fTalkbackState.listenbackOutputs : fTalkbackState.talkbackOutputs;
    const UInt32 ownInput =
        talkbackPass ? fTalkbackState.talkbackInputChannel : fTalkbackState.listenbackInputChannel;
    const UInt32 otherInput =
        talkbackPass ? fTalkbackState.listenbackInputChannel : fTalkbackState.talkbackInputChannel;
    const bool otherOn = talkbackPass ? fListenbackActive : fTalkbackActive;
    const UInt32 dim = talkbackPass ? fTalkbackState.talkbackDimLevel : fTalkbackState.listenbackDimLevel;

    for (UInt32 b = 0; b < kVardexBusCount; ++b)
    {
        VardexBus& bus = state.buses[b];
        const VardexBus& applied = fVardexState.buses[b];
        const UInt32 o = bus.busOutput & kVardexOutputMask;
        if (o == 0 || o < d)
            continue;
        // When assignments count from 1, assignment 3 uses flag 2; otherwise it uses flag 3.
        const UInt32 flagIndex = o - d;
        if (flagIndex >= kTalkbackOutputCount || ownFlags[flagIndex] == 0)
            continue;

        for (UInt32 i = 0; i < n; ++i)
        {
            VardexInputEntry& entry = bus.inputs[i];
            const VardexInputEntry& appliedEntry = applied.inputs[i];
            // Each input has one bit in the mask, so kVardexInputCount must not exceed 32.
            const UInt32 bit = 1u << i;
            if (i == ownInput)
            {
                entry.switches &= static_cast<UInt8>(~kVardexMute);
                // The mark compares with the applied state because the host writes only the
                // changed parts.
                if (entry.switches != appliedEntry.switches)
                    bus.inputChangeMask |= bit;
                else
                    bus.inputChangeMask &= ~bit;
            }
            else if (i == otherInput && otherOn && otherFlags[flagIndex] != 0)
            {
                // The other open microphone must stay audible where both functions share the
                // output; without this branch it would be dimmed like a normal input. A mark is
                // only added here, so one set by the earlier pass survives.
                entry.switches &= static_cast<UInt8>(~kVardexMute);
                if (entry.switches != appliedEntry.switches)
                    bus.inputChangeMask |= bit;
            }
            else if ((entry.switches & kVardexMute) == 0)
            {
                // A dim level of 32 takes a volume of 4096 to 4096 * 32 / 128 = 1024. The product
                // is formed in 32 bits, and the result fits 16 bits again because the level is at
                // most 128.
                entry.volume = static_cast<UInt16>((static_cast<UInt32>(entry.volume) * dim) >> 7);
                if (entry.volume != appliedEntry.volume)
                    bus.inputChangeMask |= bit;
                else
                    bus.inputChangeMask &= ~bit;
            }
        }
    }
}

void com_orvo_driver_FWA_MixerState::PushVardexState(VardexState* state)
{
    if (state == nullptr)
        return;

    if (fTalkbackActive || fListenbackActive)
    {
        // Must come before the dim passes, which overwrite the caller's block. Copied later, the
        // dimmed volumes would become the client's own and be dimmed again at the next switch.
        CopyUsedBytes(&fClientVardexState, state);
        if (fTalkbackActive)
            DimPass(*state, true);
        if (fListenbackActive)
            DimPass(*state, false);
    }

    // The driver-kept fields never reach the hardware: merge them into the applied state here.
    bool changed = false;
    for (UInt32 b = 0; b < kVardexBusCount; ++b)
    {
        for (UInt32 i = 0; i < kVardexInputCount; ++i)
        {
            const VardexInputEntry& pushed = state->buses[b].inputs[i];
            VardexInputEntry& applied = fVardexState.buses[b].inputs[i];
            if (pushed.balance != applied.balance || pushed.width != applied.width ||
                pushed.driverFlags != applied.driverFlags)
            {
                applied.balance = pushed.balance;
                applied.width = pushed.width;
                // Only the stereo bit is taken from the client; the other driver flags keep their
                // applied values.
                applied.driverFlags = static_cast<UInt8>((applied.driverFlags & ~kVardexStereoFlag) |
                                                         (pushed.driverFlags & kVardexStereoFlag));
                changed = true;
            }
        }
    }
    if (state->stereoPairing != fVardexState.stereoPairing)
    {
        fVardexState.stereoPairing = state->stereoPairing;
        changed = true;
    }
    // The merge is complete at this point, so the applied state already has the new values when
    // the engine saves.
    if (changed && fHost.DoVardexStereoInDriver())
        fHost.SaveEnginePreferences();

    // Volumes and switches are not copied into fVardexState by this class; the owner reaches that
    // copy through AppliedState().
    fHost.SetVardexState(state);
}

void com_orvo_driver_FWA_MixerState::UpdateTalkbackStates(bool talkback, bool listenback)
{
    // A separate copy is needed because the push dims its argument in place; the client copy has
    // to stay undimmed.
    VardexState working = fClientVardexState;
    fTalkbackHold = true;
    fTalkbackHoldUntil = fHost.CurrentTick() + kHoldTicks;
    if (!talkback && !listenback)
    {
        // Write the undimmed state again in full.
        fTalkbackHoldUntil = fHost.CurrentTick() + kHoldTicksBothOff;
        // The hardware still has dimmed volumes that the marks in the client copy do not show, so
        // every input is marked. No dim pass runs with both functions off, so the marks reach the
        // host unchanged.
        for (VardexBus& bus : working.buses)
            bus.inputChangeMask = 0xFFFFFFFF;
    }
    // Both flags must be set before the push, which reads them to decide whether to save the
    // client copy and which passes to run.
    fListenbackActive = listenback;
    fTalkbackActive = talkback;
    PushVardexState(&working);
}

void com_orvo_driver_FWA_MixerState::SetTalkbackActive(UInt32 value)
{
    const bool on = value != 0;
    // An unchanged value must not restart the hold or push the state again.
    if (on == fTalkbackActive)
        return;
    // With the link on, listenback follows talkback both on and off. The link works one way:
    // SetListenbackActive leaves talkback as it is.
    UpdateTalkbackStates(on, fTbLink ? on : fListenbackActive);
    fHost.NotifyConfigChanged(kTalkbackConfigChange);
}

void com_orvo_driver_FWA_MixerState::SetListenbackActive(UInt32 value)
{
    const bool on = value != 0;
    if (on == fListenbackActive)
        return;
    UpdateTalkbackStates(fTalkbackActive, on);
}

void com_orvo_driver_FWA_MixerState::SetTbLink(UInt32 value)
{
    const bool on = value != 0;
    if (on == fTbLink)
        return;
    fTbLink = on;
    if (fTalkbackActive)
        SetListenbackActive(1);
}

void com_orvo_driver_FWA_MixerState::SetTalkbackInputChnl(UInt32 channel)
{
    // Like the dim levels and output flags, the channel is only stored; a running mix changes with
    // the next push. A channel that matches no mixer input leaves DimPass without a microphone to
    // open.
    if (channel != fTalkbackState.talkbackInputChannel)
        fTalkbackState.talkbackInputChannel = channel;
}

void com_orvo_driver_FWA_MixerState::SetListenbackInputChnl(UInt32 channel)
{
    if (channel != fTalkbackState.listenbackInputChannel)
        fTalkbackState.listenbackInputChannel = channel;
}

void com_orvo_driver_FWA_MixerState::SetTalkbackDimLevel(UInt32 level)
{
    fTalkbackState.talkbackDimLevel = ClampDim(level);
}

void com_orvo_driver_FWA_MixerState::SetListenbackDimLevel(UInt32 level)
{
    fTalkbackState.listenbackDimLevel = ClampDim(level);
}

void com_orvo_driver_FWA_MixerState::SetTbOutputArray(const UInt32 flags[kTalkbackOutputCount])
{
    for (UInt32 n = 0; n < kTalkbackOutputCount; ++n)
    {
        // The host hears only of flags that differ, so sending the same array again causes no
        // calls. The value is stored as given; GetTalkbackOutput reduces it to 0 or 1.
        if (flags[n] != fTalkbackState.talkbackOutputs[n])
        {
            fHost.SetTalkbackOutput(n, flags[n]);
            fTalkbackState.talkbackOutputs[n] = flags[n];
        }
    }
}

void com_orvo_driver_FWA_MixerState::SetLbOutputArray(const UInt32 flags[kTalkbackOutputCount])
{
    for (UInt32 n = 0; n < kTalkbackOutputCount; ++n)
    {
        if (flags[n] != fTalkbackState.listenbackOutputs[n])
        {
            fHost.SetListenbackOutput(n, flags[n]);
            fTalkbackState.listenbackOutputs[n] = flags[n];
        }
    }
}

UInt32 com_orvo_driver_FWA_MixerState::GetTalkbackOutput(UInt32 output) const
{
    return output < kTalkbackOutputCount && fTalkbackState.talkbackOutputs[output] != 0 ? 1 : 0;
}

UInt32 com_orvo_driver_FWA_MixerState::GetListenbackOutput(UInt32 output) const
{
    return output < kTalkbackOutputCount && fTalkbackState.listenbackOutputs[output] != 0 ? 1 : 0;
}

void com_orvo_driver_FWA_MixerState::SetTalkbackOutputFlag(UInt32 output, UInt32 value)
{
    // Stores the flag without calling the host, unlike SetTbOutputArray.
    if (output < kTalkbackOutputCount)
        fTalkbackState.talkbackOutputs[output] = value != 0 ? 1 : 0;
}

void com_orvo_driver_FWA_MixerState::SetListenbackOutputFlag(UInt32 output, UInt32 value)
{
    if (output < kTalkbackOutputCount)
        fTalkbackState.listenbackOutputs[output] = value != 0 ? 1 : 0;
}

void com_orvo_driver_FWA_MixerState::GetTalkbackState(TalkbackState* out) const
{
    if (out != nullptr)
        *out = fTalkbackState;
}

void com_orvo_driver_FWA_MixerState::SetTalkbackState(const TalkbackState* state)
{
    if (state == nullptr)
        return;
    // Going through the setters applies the dim limit and tells the host about each changed
    // output. The control call and the save come last, when all values are stored.
    SetTalkbackInputChnl(state->talkbackInputChannel);
    SetListenbackInputChnl(state->listenbackInputChannel);
    SetTalkbackDimLevel(state->talkbackDimLevel);
    SetListenbackDimLevel(state->listenbackDimLevel);
    SetTbOutputArray(state->talkbackOutputs);
    SetLbOutputArray(state->listenbackOutputs);
    fHost.SetTalkbackControl();
    fHost.SaveEnginePreferences();
}

UInt32 com_orvo_driver_FWA_MixerState::GetDimLevel(UInt32 output) const
{
    // Where both functions cover the output, the lower level counts: talkback 64 and listenback 32
    // give 32.
    UInt32 dim = kTalkbackNoDim;
    if (output >= kTalkbackOutputCount)
        return dim;
    if (fTalkbackActive && fTalkbackState.talkbackOutputs[output] != 0)
        dim = fTalkbackState.talkbackDimLevel;
    if (fListenbackActive && fTalkbackState.listenbackOutputs[output] != 0 &&
        fTalkbackState.listenbackDimLevel < dim)
        dim = fTalkbackState.listenbackDimLevel;
    return dim;
}

void com_orvo_driver_FWA_MixerState::ResetVardexStereoStates()
{
    for (VardexBus& bus : fVardexState.buses)
    {
        for (VardexInputEntry& entry : bus.inputs)
        {
            entry.balance = 64;
            entry.width = 64;
            entry.driverFlags &= static_cast<UInt8>(~kVardexStereoFlag);
        }
        // Marking everything makes the next read of the applied state deliver it as changed
        // throughout. Nothing is pushed to the host or saved here.
        bus.busChangeFlags = kVardexBusChanged;
        bus.inputChangeMask = 0xFFFFFFFF;
    }
    fVardexState.globalWord |= kVardexGlobalChangeMarks;
    for (VardexInputSettings& settings : fVardexState.inputSettings)
        settings.changes = 0xFF;
    fVardexState.stereoPairing = 0;
}

void com_orvo_driver_FWA_MixerState::SaveVardexStatePrefs(OSDictionary* dictionary)
{
    if (dictionary == nullptr || !fHost.DoVardexStereoInDriver())
        return;
    VardexState current{};
    UInt32 pending = 0;
    // Reading the way a client does means that during talkback, listenback or the hold the client
    // copy is saved.
    GetVardexState(&current, pending);

    for (const PrefsGroup& group : kPrefsGroups)
    {
        AddNumberToDictionary(dictionary, group.inputCountKey, kVardexInputCount, false);
        AddNumberToDictionary(dictionary, group.busCountKey, kVardexBusCount, false);
        OSArray* array = OSArray::withCapacity(kVardexBusCount * kVardexInputCount);
        // The counts are already stored, but without its array the group is skipped on restore.
        if (array == nullptr)
            continue;
        // Bus by bus, with all inputs of one bus together; the restore computes its index from
        // this order.
        for (UInt32 b = 0; b < kVardexBusCount; ++b)
            for (UInt32 i = 0; i < kVardexInputCount; ++i)
                AddNumberToArray(array, current.buses[b].inputs[i].*group.field, false);
        dictionary->setObject(group.arrayKey, array);
        // The dictionary holds its own reference, so the one from withCapacity is given up.
        array->release();
    }
    AddNumberToDictionary(dictionary, kStereoPairingKey, current.stereoPairing, false);
}

void com_orvo_driver_FWA_MixerState::RestoreVardexStatePrefs(OSDictionary* dictionary)
{
    if (dictionary == nullptr || !fHost.DoVardexStereoInDriver())
        return;

    for (const PrefsGroup& group : kPrefsGroups)
    {
        const OSNumber* inputCount = NumberFor(dictionary, group.inputCountKey);
        const OSNumber* busCount = NumberFor(dictionary, group.busCountKey);
        const OSArray* array = OSDynamicCast(OSArray, dictionary->getObject(group.arrayKey));
        // Groups are independent: an incomplete one keeps its current values and the others are
        // still restored.
        if (inputCount == nullptr || busCount == nullptr || array == nullptr)
            continue;
        // The stored counts lay out the array; only what fits the state is taken from it.
        const uint64_t storedInputs = inputCount->unsigned32BitValue();
        const uint64_t storedBuses = busCount->unsigned32BitValue();
        const uint64_t buses = storedBuses < kVardexBusCount ? storedBuses : kVardexBusCount;
        const uint64_t inputs = storedInputs < kVardexInputCount ? storedInputs : kVardexInputCount;
        for (uint64_t b = 0; b < buses; ++b)
        {
            for (uint64_t i = 0; i < inputs; ++i)
            {
                // The stored input count sets the row length, even if it differs from
                // kVardexInputCount: with 16 stored inputs, bus 2 input 3 is element 35. The
                // 64-bit sum cannot wrap, so a huge stored count fails the next test instead of
                // pointing at a wrong element.
                const uint64_t index = storedInputs * b + i;
                if (index >= array->getCount())
                    continue;
                const OSNumber* value =
                    OSDynamicCast(OSNumber, array->getObject(static_cast<unsigned int>(index)));
                if (value == nullptr)
                    continue;
                // Goes straight into the applied state without setting change marks; the client
                // copy follows at the next normal read.
                fVardexState.buses[b].inputs[i].*group.field = value->unsigned8BitValue();
            }
        }
    }
    if (const OSNumber* pairing = NumberFor(dictionary, kStereoPairingKey))
        fVardexState.stereoPairing = pairing->unsigned32BitValue();
}

void com_orvo_driver_FWA_MixerState::SetSequencerVardex(UInt32 input, UInt32 output, UInt32 volume,
                                                        UInt32 pan)
{
    if (input >= kSequencerEntries)
        return;
    SequencerVardexEntry& entry = fSequencerVardex[input];
    if (output == kRemoveSequencerEntry)
    {
        // Removing a free entry is not passed on to the model.
        if (!entry.inUse)
            return;
        entry.inUse = false;
        fHost.GoSetSequencerVardex(input, output, volume, pan);
        return;
    }
    entry.inUse = true;
    // A value equal to the keep marker leaves the stored one alone. Removal clears only inUse, so
    // an entry taken up again with keep markers gets its earlier values back.
    if (output != kKeepSequencerValue)
        entry.output = output;
    if (volume != kKeepSequencerValue)
        entry.volume = volume;
    if (pan != kKeepSequencerValue)
        entry.pan = pan;
    // The model receives the caller's arguments, keep markers included, and not the merged entry.
    fHost.GoSetSequencerVardex(input, output, volume, pan);
}

void com_orvo_driver_FWA_MixerState::ClearSequencerVardex()
{
    // A later removal of one of these entries does not reach the model, since it already counts as
    // free.
    for (SequencerVardexEntry& entry : fSequencerVardex)
        entry.inUse = false;
}
