/*
 * Translates mixer state into register words and applies the incoming mixer byte stream to that
 * state. MixerStream::Parse pairs each command byte with its value and passes both to Apply, which
 * writes at a bus and input cursor, marks what changed in the bus's change fields and notifies the
 * client. Commands for a single input advance the cursor, so a run of them fills consecutive
 * inputs of the selected bus. The register, pair table, level and gain functions keep nothing
 * between calls and work only from their arguments.
 */
#include "device/models/ZelMixer.h"

#include <cstring>

#include "device/DataQueue.h"

namespace zel
{
namespace
{
// Offsets within VardexState::reserved (the record's bytes 4392 on).
constexpr UInt32 kPairingDirtyAt = 0;
// One 32-bit word per bus: 16 words from offset 4 end at 68, exactly where the main volume begins,
// so more buses would overlap it.
constexpr UInt32 kBalanceWidthDirtyAt = 4;
constexpr UInt32 kMainVolumeAt = 68;

UInt32 TailWord(const VardexState& s, UInt32 at)
{
    // Copied bytewise because an offset into the reserved bytes need not be aligned for a 32-bit
    // access.
    UInt32 v;
    std::memcpy(&v, s.reserved + at, sizeof v);
    return v;
}

void SetTailWord(VardexState& s, UInt32 at, UInt32 v)
{
    std::memcpy(s.reserved + at, &v, sizeof v);
}
} // namespace

UInt32 PairingDirtyMask(const VardexState& s)
{
    return TailWord(s, kPairingDirtyAt);
}
void SetPairingDirtyMask(VardexState& s, UInt32 mask)
{
    SetTailWord(s, kPairingDirtyAt, mask);
}
UInt32 BalanceWidthDirtyMask(const VardexState& s, UInt32 bus)
{
    return bus < kBuses ? TailWord(s, kBalanceWidthDirtyAt + 4 * bus) : 0;
}
void SetBalanceWidthDirtyMask(VardexState& s, UInt32 bus, UInt32 mask)
{
    if (bus < kBuses)
        SetTailWord(s, kBalanceWidthDirtyAt + 4 * bus, mask);
}
UInt32 MainVolume(const VardexState& s)
{
    return TailWord(s, kMainVolumeAt);
}
void SetMainVolume(VardexState& s, UInt32 volume)
{
    SetTailWord(s, kMainVolumeAt, volume);
}

// ---- registers

UInt32 InputRegister(UInt32 bus, UInt32 input)
{
    // Bus and input wrap to 4 and 5 bits, so callers must pass them in range. Bus 2, input 5 gives
    // 0xf0004000 | 0x200 | 0x14 = 0xf0004214.
    return kRegInputOnBus | (bus & 0xF) << 8 | (input & 0x1F) * 4;
}

UInt32 InputRegisterValue(const VardexInputEntry& e)
{
    // Only the volume's high byte is sent. Volume 0x8000, pan 0x40, switches 1 and flag 0 give
    // 0xFF014080.
    return 0xFF000000 | UInt32(e.volume >> 8) | UInt32(e.pan) << 8 | UInt32(e.switches & 3) << 16 |
           UInt32(e.driverFlags & 1) << 20;
}

UInt32 BalanceWidthRegister(UInt32 bus, UInt32 input)
{
    return kRegBalanceWidth | (bus & 0xF) << 8 | (input & 0x1F) * 4;
}

UInt32 BalanceWidthRegisterValue(const VardexInputEntry& e)
{
    return 0xC0000000 | UInt32(e.balance) << 8 | e.width;
}

UInt32 PairingRegister(UInt32 input)
{
    return kRegStereoPairing + (input & 0x1F) * 4;
}

UInt32 PairingRegisterValue(UInt32 pairingWord, UInt32 input)
{
    // Both inputs of a pair read the same bit: 6 and 7 each give bit 3.
    return (pairingWord >> ((input & 0x1F) / 2)) & 1;
}

UInt32 BusRegisterValue(UInt32 old, UInt16 busVolume, bool muted)
{
    // Example: old 0x00010040 with volume 0x8000 and mute becomes 0x03018080; the talkback bit
    // 0x10000 survives.
    UInt32 v = (old & ~0xFFu) | UInt32(busVolume >> 8);
    v = muted ? v | kBusMute : v & ~kBusMute;
    return v | kBusWriteMarks;
}

UInt32 OpticalPhonesValue(UInt32 phonesSource, bool talkback, bool listenback)
{
    return ((phonesSource & 0x1F) + 0x05000000) | (talkback ? 0x00800000 : 0) | (listenback ? 0x00400000 : 0);
}

// ---- output pairs and levels

void OutputPairTable(UInt32 bankWord, UInt32 table[kPairs])
{
    // With banks 0 and 2 on (0x500) the table is 0-3, 8-11, then eight times 15. Four banks of
    // four pairs can fill it but not overrun it.
    UInt32 n = 0;
    for (UInt32 bank = 0; bank < 4; bank++)
        if (bankWord & (0x100u << bank))
            for (UInt32 p = 0; p < 4; p++)
                table[n++] = bank * 4 + p;
    while (n < kPairs)
        table[n++] = 15;
}

UInt32 PhonesPosition(UInt32 source, UInt32 bankWord)
{
    if (source == 0)
        return 0;
    // Banks below the source's bank that are off take no channels.
    const UInt32 bankOfSource = (source - 1) / 4;
    UInt32 off = 0;
    for (UInt32 bank = 0; bank < bankOfSource && bank < 3; bank++)
        off += !(bankWord & (0x100u << bank));
    // Each disabled lower bank removes 8 channels. Source 9 with bank word 0x500 lies in bank 2
    // with bank 1 off, giving 20 - 8 = 12. The source's own bank is not tested.
    const UInt32 position = 2 * source + 2;
    return position >= 8 * off ? position - 8 * off : 0;
}

void MainVolumeLevels(const VardexState& s, const UInt32 table[kPairs], UInt32 levels[kPairs])
{
    const UInt32 main = MainVolume(s);
    for (UInt32 n = 0; n < kPairs; n++)
    {
        // Levels follow table positions, not pair numbers: if table[4] is 8, levels[4] depends on
        // bus 8.
        const UInt32 pair = table[n] < kBuses ? table[n] : 15;
        levels[n] = (s.buses[pair].busOutput & kAssignMainVolume) ? main : kUnityLevel;
    }
}

void FaderGains(const VardexState& s, UInt32 bus, UInt32 inputs, UInt32 gains[kInputs])
{
    const VardexBus& b = s.buses[bus < kBuses ? bus : 0];
    if (inputs > kInputs)
        inputs = kInputs;
    bool anySolo = false;
    // Solo counts only among the first inputs entries. It silences the inputs without solo, but
    // does not lift the mute of a soloed one.
    for (UInt32 i = 0; i < inputs; i++)
        anySolo = anySolo || (b.inputs[i].switches & kSolo);
    for (UInt32 i = 0; i < kInputs; i++)
    {
        const VardexInputEntry& e = b.inputs[i];
        gains[i] = 0;
        if (i < inputs && !(e.switches & kVardexMute) && (!anySolo || (e.switches & kSolo)))
            gains[i] = (UInt32(e.volume) * e.volume) >> 15;
    }
    for (UInt32 even = 0; even + 1 < inputs; even += 2)
    {
        if (!((s.stereoPairing >> (even / 2)) & 1) || (b.inputs[even].driverFlags & kVardexStereoFlag))
            continue;
        // Balance 0-128 (above counts as 128); 64 is the centre and leaves both gains.
        const UInt32 balance = b.inputs[even].balance < 128 ? b.inputs[even].balance : 128;
        // Above 63 the even input is reduced, otherwise the odd one. The factor (128 - balance) *
        // balance / 4096 is 1 at 64, 0.75 at 96 and at 32, and 0 at either end.
        UInt32& g = balance > 63 ? gains[even] : gains[even + 1];
        g = UInt32((UInt64(g) * (128 - balance) * balance) >> 12);
    }
}

// ---- the byte stream

void MixerStream::Reset()
{
    fBus = fInput = 0;
    // Dropping the pending command makes the next byte a command again, not a value.
    fPending = kNoCommand;
}

void MixerStream::Parse(const UInt8* bytes, UInt32 length, VardexState& state, MixerStreamClient& client)
{
    if (!bytes)
        return;
    for (UInt32 k = 0; k < length; k++)
    {
        // The pending test comes first, so a zero byte after a command is its value; zero is
        // skipped only where a command is expected.
        if (fPending != kNoCommand)
        {
            const UInt8 command = UInt8(fPending);
            fPending = kNoCommand;
            Apply(command, bytes[k], state, client);
        }
        else if (bytes[k] != kNop)
            fPending = bytes[k];
    }
}

void MixerStream::Parse(DataQueue& queue, VardexState& state, MixerStreamClient& client)
{
    UInt8 chunk[256];
    for (;;)
    {
        const SInt32 n = queue.RemovefromQueue(chunk, sizeof chunk);
        if (n <= 0)
            return;
        // A chunk may end between a command and its value, since fPending carries over to the next
        // one.
        Parse(chunk, UInt32(n), state, client);
    }
}

void MixerStream::Apply(UInt8 command, UInt8 v, VardexState& state, MixerStreamClient& client)
{
    const bool busOK = fBus < kBuses;
    VardexBus* bus = busOK ? &state.buses[fBus] : nullptr;
    // Null once the cursor has run past the last bus or input. Code that calls inputChanged checks
    // it first, which keeps the bus pointer valid and the shift below 32.
    VardexInputEntry* in = bus && fInput < kInputs ? &bus->inputs[fInput] : nullptr;
    auto inputChanged = [&]
    {
        bus->inputChangeMask |= 1u << fInput;
        client.FaderGainsChanged();
    };
    switch (command)
    {
    case kSelectBus:
        // Only the low four bits count, so 0x13 selects bus 3. This is also the one command that
        // rewinds the input cursor.
        fBus = v & 0xF;
        fInput = 0;
        return;
    case kInputVolume:
        if (in && in->volume != UInt16(v << 8))
        {
            in->volume = UInt16(v << 8);
            inputChanged();
        }
        // The cursor advances even when nothing changed or the input is out of range, so later
        // values still land on their own inputs.
        NextInput();
        return;
    case kInputPan:
        if (in && in->pan != v)
        {
            in->pan = v;
            inputChanged();
        }
        NextInput();
        return;
    case kInputSwitches:
        if (in)
        {
            if ((in->switches & 3) != (v & 3))
            {
                in->switches = UInt8((in->switches & ~3) | (v & 3));
                inputChanged();
            }
            // The value's bits line up with InputRegisterValue shifted by 16: 0x11 sets switch bit
            // 0 and the flag, which go to register bits 16 and 20.
            in->driverFlags = UInt8((in->driverFlags & ~1) | ((v >> 4) & 1));
        }
        NextInput();
        return;
    case kBusVolume:
        if (bus && bus->busVolume != UInt16(v << 8))
        {
            bus->busVolume = UInt16(v << 8);
            bus->busChangeFlags |= kVardexBusChanged;
            client.FaderGainsChanged();
        }
        return;
    case kBusAssign:
        if (bus)
        {
            // The byte is rebuilt from two bits, so 0xC0 is stored as 0x50 and other bits are
            // cleared.
            const UInt8 assign = UInt8(((v & 0x80) ? kAssignMute : 0) | ((v & 0x40) ? kAssignMainVolume : 0));
            if (bus->busOutput != assign)
            {
                bus->busOutput = assign;
                bus->busChangeFlags |= kVardexBusChanged;
                client.MainVolumeChanged();
            }
        }
        return;
    case kMainVolume:
        if (MainVolume(state) != v)
        {
            SetMainVolume(state, v);
            client.MainVolumeChanged();
        }
        return;
    case kPhonesMode:
        client.SetPhonesMode(v);
        return;
    case kInputWidth:
        if (in && in->width != v)
        {
            in->width = v;
            inputChanged();
        }
        NextInput();
        return;
    case kInputBalance:
        if (in && in->balance != v)
        {
            in->balance = v;
            inputChanged();
        }
        NextInput();
        return;
    case kStereoPairing:
        if (fInput < kInputs)
        {
            // Pairing belongs to the whole state, not to a bus. Inputs 4 and 5 both write bit 2,
            // so the later value wins.
            const UInt32 bit = 1u << (fInput / 2);
            state.stereoPairing = (v & 1) ? state.stereoPairing | bit : state.stereoPairing & ~bit;
        }
        NextInput();
        return;
    case kBusMeter:
        if (busOK)
            client.SetBusMeter(fBus, UInt32(v) * 256);
        // This moves the same bus cursor that input commands use, so a bus must be selected again
        // after a run of bus meters.
        NextBus();
        return;
    case kInputMeter:
        if (fInput < kInputs)
            client.SetInputMeter(fInput, UInt32(v) << 8);
        NextInput();
        return;
    default: // the value of an unused command is skipped
        return;
    }
}
} // namespace zel
