// The Zel3/Zel4 mixer side of the box: pushes to the mixer registers, the device's byte stream,
// the hand-out of the state, phones and main volume, talkback and the meters.
#include <cstring>

#include "device/models/com_orvo_driver_FWA_BoxZel3.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/com_orvo_driver_FWA_MixerState.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

// ---- pushes

IOReturn com_orvo_driver_FWA_BoxZel3::WriteMixerSync(UInt32 address, UInt32 value)
{
    // Marks the fader gains stale, so the next ReadLevelMeters call recomputes them through
    // SetZelFaderGains.
    fMetersDirty = true;
    return WriteMixerRegister(address, value);
}

// Merges balance, width, the stereo flag and the stereo pairing into the applied state, saves the
// preferences if any of these differed, then sends the registers. Levels and other fields are not
// merged here.
void com_orvo_driver_FWA_BoxZel3::PushVardexState(VardexState* state)
{
    if (!state)
        return;
    VardexState& own = AppliedState();
    bool changed = false;
    for (UInt32 b = 0; b < zel::kBuses; b++)
        for (UInt32 i = 0; i < zel::kInputs; i++)
        {
            const VardexInputEntry& in = state->buses[b].inputs[i];
            VardexInputEntry& mine = own.buses[b].inputs[i];
            // The XOR leaves only differing bits and the mask keeps the stereo one, so a
            // difference in other driver flags does not count as a change.
            if (in.balance != mine.balance || in.width != mine.width ||
                ((in.driverFlags ^ mine.driverFlags) & kVardexStereoFlag))
            {
                mine.balance = in.balance;
                mine.width = in.width;
                mine.driverFlags =
                    UInt8((mine.driverFlags & ~kVardexStereoFlag) | (in.driverFlags & kVardexStereoFlag));
                changed = true;
            }
        }
    if (state->stereoPairing != own.stereoPairing)
    {
        own.stereoPairing = state->stereoPairing;
        changed = true;
    }
    if (changed && fEngine)
        fEngine->SavePrefs();
    // Runs even when nothing differed above: the change marks inside the state, not the local
    // flag, decide which registers are written.
    SetVardexState(state);
}

void com_orvo_driver_FWA_BoxZel3::SetVardexState(const VardexState* state)
{
    if (state)
        SetCommonVardexState(state);
}

// Bus registers go out first, then the pairing word of each input whose bit is set in the dirty
// mask.
void com_orvo_driver_FWA_BoxZel3::SetCommonVardexState(const VardexState* state)
{
    if (!state)
        return;
    SetCommonVardexBusState(state);
    const UInt32 dirty = zel::PairingDirtyMask(*state);
    for (UInt32 j = 0; j < zel::kInputs; j++)
        if (dirty & (1u << j))
            WriteMixerSync(zel::PairingRegister(j), zel::PairingRegisterValue(state->stereoPairing, j));
}

// Three passes over the buses: balance and width, then the input registers, then the bus
// registers. Bit j of a mask stands for input j, so a mask of 0x5 writes inputs 0 and 2 only.
void com_orvo_driver_FWA_BoxZel3::SetCommonVardexBusState(const VardexState* state)
{
    if (!state)
        return;
    for (UInt32 b = 0; b < zel::kBuses; b++)
        if (const UInt32 mask = zel::BalanceWidthDirtyMask(*state, b))
            for (UInt32 j = 0; j < zel::kInputs; j++)
                if (mask & (1u << j))
                    WriteMixerSync(zel::BalanceWidthRegister(b, j),
                                   zel::BalanceWidthRegisterValue(state->buses[b].inputs[j]));
    for (UInt32 b = 0; b < zel::kBuses; b++)
        if (const UInt32 mask = state->buses[b].inputChangeMask)
            for (UInt32 j = 0; j < zel::kInputs; j++)
                if (mask & (1u << j))
                    WriteMixerSync(zel::InputRegister(b, j),
                                   zel::InputRegisterValue(state->buses[b].inputs[j]));
    for (UInt32 b = 0; b < zel::kBuses; b++)
    {
        const VardexBus& bus = state->buses[b];
        if (!(bus.busChangeFlags & kVardexBusChanged))
            continue;
        UInt32 old = 0;
        // The same register holds the talkback and listenback bits that SetBusFlag edits, so its
        // present word is read and handed to BusRegisterValue with the new volume and assign/mute
        // bits.
        ReadQuadletSync(zel::kRegBus + 4 * b, old);
        WriteMixerSync(zel::kRegBus + 4 * b,
                       zel::BusRegisterValue(old, bus.busVolume, bus.busOutput & zel::kAssignMute));
    }
}

// ---- hand-out

void com_orvo_driver_FWA_BoxZel3::GetVardexState(VardexState* out, UInt32& pending)
{
    // The pending-change count of the mixer state: taken without its copy.
    MixerState().GetVardexState(nullptr, pending);
    // A null output is allowed: the caller then gets the pending count alone.
    if (!out)
        return;
    std::memcpy(out, &AppliedState(), sizeof *out);
    // Change marks are cleared in the copy only, so a caller that hands it back does not trigger
    // writes for old changes; the applied state keeps its own marks.
    for (VardexBus& b : out->buses)
        b.inputChangeMask = b.busChangeFlags = 0;
    // Keeps the low 17 bits: 0x60005 becomes 0x5.
    out->globalWord &= 0x1FFFF;
    for (VardexInputSettings& s : out->inputSettings)
        s.changes = 0;
}

// ---- the device's byte stream

void com_orvo_driver_FWA_BoxZel3::UpdateVardexFromDevice(const UInt8* bytes, UInt32 length)
{
    if (!fMixerQueue || !bytes || length == 0)
        return;
    IOLock* lock = fDevice ? fDevice->GetDeviceLock() : nullptr;
    // ReadLevelMeters takes the same lock, so meters and applied state are not read there while
    // the parser updates them. An IOLock is not recursive, so the stream client's callbacks must
    // not take it again.
    FWAScope::LockHeld hold(lock);
    fMixerQueue->AddToQueue(bytes, SInt32(length));
    fMixerStream.Parse(*fMixerQueue, AppliedState(), fStreamClient);
}

void com_orvo_driver_FWA_BoxZel3::StreamClient::SetBusMeter(UInt32 bus, UInt32 value)
{
    // The metered bus's output pair: both channels carry the bus meter.
    if (LevelMeters* m = fBox->GetLevelMeters(); m && bus == fBox->fMeterBus)
    {
        // Pair 0 is skipped: bus 0 fills meters 2 and 3, bus 3 fills 8 and 9. ReadLevelMeters uses
        // the same offset when it asks for bus + 1.
        m->SetBusMeter(2 * (bus + 1), value);
        m->SetBusMeter(2 * (bus + 1) + 1, value);
    }
}

void com_orvo_driver_FWA_BoxZel3::StreamClient::SetInputMeter(UInt32 input, UInt32 value)
{
    if (LevelMeters* m = fBox->GetLevelMeters(); m && input < m->GetNumberInputs())
        m->SetInputMeter(input, value);
}

// ---- phones, main volume

void com_orvo_driver_FWA_BoxZel3::DeterminePhonesSrcInFWbuffer(UInt32 source)
{
    // The pair table must be refreshed before DetermineMainVolLevels, which looks the levels up
    // through it.
    zel::OutputPairTable(fAudioBankControl, fOutputPairs);
    fPhonesPosition = zel::PhonesPosition(source, fAudioBankControl);
    DetermineMainVolLevels();
}

void com_orvo_driver_FWA_BoxZel3::DetermineMainVolLevels()
{
    zel::MainVolumeLevels(AppliedState(), fOutputPairs, fMainVolLevels);
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetMainVolLevel(SInt32 streamStart, UInt32 channel)
{
    // The first four stream channels get unity; returning here also keeps the subtraction below
    // from going negative.
    if (streamStart < 4)
        return zel::kUnityLevel;
    // Start 8 and channel 3 give (8 - 4) / 2 + 3 / 2 = pair 3.
    const UInt32 pair = UInt32(streamStart - 4) / 2 + channel / 2;
    return pair < zel::kPairs ? fMainVolLevels[pair] : zel::kUnityLevel;
}

void com_orvo_driver_FWA_BoxZel3::SetPhonesAssign(UInt32 source)
{
    if (source == fPhonesAssign)
        return;
    // Source 0 is stored as 1; other values keep their low five bits, so 0x23 becomes 3.
    fPhonesAssign = source == 0 ? 1 : source & 0x1F;
    DeterminePhonesSrcInFWbuffer(fPhonesAssign);
    WriteOpticalPhones();
}

// Phones source and both talkback states share one register, so the whole word is rebuilt each
// time. Callers must update the mixer state or fPhonesAssign first.
IOReturn com_orvo_driver_FWA_BoxZel3::WriteOpticalPhones()
{
    return WriteQuadletSync(zel::kRegOpticalPhones,
                            zel::OpticalPhonesValue(fPhonesAssign, MixerState().GetTalkbackActive(),
                                                    MixerState().GetListenbackActive()));
}

// ---- talkback

void com_orvo_driver_FWA_BoxZel3::UpdateTalkbackStates(bool talkback, bool listenback)
{
    MixerState().UpdateTalkbackStates(talkback, listenback);
    WriteOpticalPhones();
}

// The interface switches talkback and listenback itself (bits 23 and 22 of the phones word).
void com_orvo_driver_FWA_BoxZel3::SetTalkbackActive(UInt32 on)
{
    MixerState().SetTalkbackActive(on);
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxZel3::SetListenbackActive(UInt32 on)
{
    MixerState().SetListenbackActive(on);
    WriteOpticalPhones();
}

void com_orvo_driver_FWA_BoxZel3::SetTalkbackControl()
{
    com_orvo_driver_FWA_MixerState& m = MixerState();
    // One byte each, lowest first: inputs 3 and 4 with dim levels 0x20 and 0x40 give 0x40200403.
    const UInt32 word = (m.GetTalkbackInputChnl() & 0xFF) | (m.GetListenbackInputChnl() & 0xFF) << 8 |
                        (m.GetTalkbackDimLevel() & 0xFF) << 16 | (m.GetListenbackDimLevel() & 0xFF) << 24;
    if (word == fTalkbackControl)
        return;
    fTalkbackControl = word;
    WriteQuadletSync(zel::kRegTalkbackControl, word);
}

bool com_orvo_driver_FWA_BoxZel3::SetBusFlag(UInt32 output, UInt32 bit, bool on)
{
    UInt32 old = 0;
    // Without the old word the other bits would be lost, so a failed read ends here with nothing
    // written.
    if (ReadQuadletSync(zel::kRegBus + 4 * output, old) != kIOReturnSuccess)
        return false;
    const UInt32 now = on ? old | bit : old & ~bit;
    if (now != old)
        WriteQuadletSync(zel::kRegBus + 4 * output, now);
    return true;
}

void com_orvo_driver_FWA_BoxZel3::SetTalkbackOutput(UInt32 output, UInt32 on)
{
    if (output >= zel::kBuses)
        return;
    MixerState().SetTalkbackOutputFlag(output, on);
    SetBusFlag(output, zel::kBusTalkback, on != 0);
}

void com_orvo_driver_FWA_BoxZel3::SetListenbackOutput(UInt32 output, UInt32 on)
{
    if (output >= zel::kBuses)
        return;
    MixerState().SetListenbackOutputFlag(output, on);
    SetBusFlag(output, zel::kBusListenback, on != 0);
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetDimLevel(UInt32 output)
{
    // Outputs 2 to 17 map to buses 0 to 15; output 5 tests the flags of bus 3.
    if (output < 2 || output > 17)
        return zel::kUnityLevel;
    const com_orvo_driver_FWA_MixerState& m = MixerState();
    UInt32 level = zel::kUnityLevel;
    if (m.GetTalkbackActive() && m.GetTalkbackOutput(output - 2))
        level = m.GetTalkbackDimLevel();
    // With both active on this output the lower level wins: talkback 0x40 and listenback 0x20 give
    // 0x20.
    if (m.GetListenbackActive() && m.GetListenbackOutput(output - 2) && m.GetListenbackDimLevel() < level)
        level = m.GetListenbackDimLevel();
    return level;
}

// ---- meters

void com_orvo_driver_FWA_BoxZel3::NumVardexInputsChanged()
{
    if (LevelMeters* m = GetLevelMeters())
        m->SetNumberInputs(zel::kInputs);
}

// The caller must have checked that the level meters exist and must hold the device lock.
void com_orvo_driver_FWA_BoxZel3::SetZelFaderGains()
{
    UInt32 gains[zel::kInputs];
    zel::FaderGains(AppliedState(), fMeterBus, zel::kInputs, gains);
    // Clamps before narrowing: 0x12000 becomes 0xFFFF, where a bare cast would give 0x2000.
    for (UInt32 i = 0; i < zel::kInputs; i++)
        GetLevelMeters()->SetFaderGain(i, UInt16(gains[i] > 0xFFFF ? 0xFFFF : gains[i]));
}

void com_orvo_driver_FWA_BoxZel3::ReadLevelMeters(const FireWireLevelMeterRequest* request,
                                                  FireWireLevelMeterResults* results)
{
    LevelMeters* meters = GetLevelMeters();
    // While streaming is off the results are left untouched.
    if (!request || !results || !meters || !fStreamingOn)
        return;
    IOLock* lock = fDevice ? fDevice->GetDeviceLock() : nullptr;
    FWAScope::LockHeld hold(lock);
    meters->ReadMeters(false);
    for (UInt32 i = 0; i < zel::kInputs; i++)
        results->inputLevels[i] = meters->GetInputMeterLevel(i);
    // A bus number out of range falls back to bus 0.
    const UInt32 bus = request->mixBus < zel::kBuses ? request->mixBus : 0;
    results->leftOutputLevel = meters->GetOutputMeterLevel(bus + 1, true);
    results->rightOutputLevel = meters->GetOutputMeterLevel(bus + 1, false);
    results->leftOutputClip = meters->GetOutputClip(bus + 1, true);
    results->rightOutputClip = meters->GetOutputClip(bus + 1, false);
    if (bus != fMeterBus)
    {
        // The switch comes after the levels are read. From here SetBusMeter accepts only the new
        // bus, and the gains, which depend on the metered bus, must be recomputed.
        meters->SetBusAssign(bus + 1);
        fMeterBus = bus;
        fMetersDirty = true;
    }
    if (fMetersDirty)
    {
        SetZelFaderGains();
        fMetersDirty = false;
    }
}
