/*
 * Drives a DSP-mixer interface over FireWire or USB and keeps the host's mixer state and the
 * hardware in step. Outward, ApplyVardexState and SetCommonVardexBusState turn change masks into
 * register writes. Inward, UpdateDSPStatus queues three-byte statuses from the stream, and
 * DrainDSPStatus parses them on the work loop into the applied state or a staging row that
 * CompleteGlendoRound commits. InitHook has to run first, as the initial rate and clock code come
 * from the configuration word it reads. The Fenno class changes only stream names, the analog
 * input stream and the number of inputs with switches.
 */
#include "device/models/com_orvo_driver_FWA_BoxGlendoHybrid.h"

#include <cstring>

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBuffer.h"
#include "engine/InputBufferWatcherMIDI.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxGlendoHybrid, com_orvo_driver_FWA_BoxDSP)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxFennoHybrid, com_orvo_driver_FWA_BoxGlendoHybrid)

constexpr UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::kBusMixAddrs[4];
constexpr UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::kTrimPhaseInvAddr[2];
constexpr UInt8 com_orvo_driver_FWA_BoxGlendoHybrid::kBusAssigns[4];
constexpr UInt8 com_orvo_driver_FWA_BoxGlendoHybrid::kFakeBusAssigns[4];
constexpr UInt8 com_orvo_driver_FWA_BoxGlendoHybrid::kOutChMap[14];
constexpr UInt8 com_orvo_driver_FWA_BoxGlendoHybrid::kOutPairMap[4];
constexpr unsigned com_orvo_driver_FWA_BoxGlendoHybrid::kSampleRates[4];

namespace
{
const DeviceParameters kGlendoDeviceParameters = {kRegConfigWord, 0x02000000, 0,     0,     "S/PDIF",
                                                  false,          true,       false, false, false};

const FWClockSource kGlendoClockStrings[4] = {
    {1, 0, 0, 0, "Internal"},
    {1, 2, 0, 0x10, "S/PDIF"},
    {1, 6, 2, 2, "SMPTE"},
    {1, 0x01000000, 0, 2, ""},
};

// Outside the 0-7 range of codes read from the device. BuildConfigWord recognises it and sends 0
// instead, so it does not reach the register.
constexpr UInt32 kGlendoNoClockCode = 0x1234;
constexpr UInt32 kLockedBit = 0x00020000;
constexpr UInt32 kStartBits = 0x00c00000;
constexpr UInt32 kMixerBuses = 4;
// Offset of the second change masks (width and balance) of the buses in the mixer state.
constexpr UInt32 kSecondMaskOffset = 4396;

// DSP status codes.
enum : UInt32
{
    // The code is the upper five bits of a status's first byte, so 0x10 means kVolume (0x10 >> 3 =
    // 2). ParseDSPStatus ignores the numbers missing from this list.
    kSelect = 1,
    kVolume = 2,
    kPan = 3,
    kSwitches = 4,
    kBusVolume = 5,
    kBusAssign = 6,
    kMixReturn = 12,
    kInputTrim = 21,
    kInputFlags = 22,
    kBalance = 23,
    kWidth = 24,
    kMeter = 31,
};

// The Glendo's frame status: the DSP status at byte 0, MIDI at 3 (valid flag at 4) on FireWire;
// at 6, 9 and 10 on USB.
class GlendoInputWatcher : public InputBufferWatcherMIDI
{
public:
    GlendoInputWatcher(InputBufferWatcherDSPClient* client, bool fireWire)
        : InputBufferWatcherMIDI(client), fStatusOffset(fireWire ? 0 : 6)
    {
        fDSPStatusOffset = fStatusOffset;
        fMidiByteOffset = fireWire ? 3 : 9;
        fMidiFlagByteOffset = fireWire ? 4 : 10;
    }
    // The base's set-up starts the status at byte 0: on USB it is at 6.
    int Init(InputBuffer* buffer, InputBufferWatcherBox* box) override
    {
        const int result = InputBufferWatcherMIDI::Init(buffer, box);
        fDSPStatusOffset = fStatusOffset;
        return result;
    }

private:
    // Kept apart from the base's own offset, which the base Init overwrites, so that Init can put
    // the right value back.
    const SInt32 fStatusOffset;
};

UInt32 SecondChangeMask(const VardexState* state, UInt32 bus)
{
    // The mask is copied out bytewise because it is reached by raw offset rather than as a
    // declared field. Each bus takes four bytes, so bus 3 is read at 4396 + 12 = 4408; the offset
    // has to follow any change in the layout of VardexState.
    UInt32 mask = 0;
    std::memcpy(&mask, reinterpret_cast<const UInt8*>(state) + kSecondMaskOffset + 4 * bus, sizeof mask);
    return mask;
}
} // namespace

UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::RemapInput(UInt32 input)
{
    // Swaps inputs 4-5 with 8-9 and leaves the rest alone. The mapping is its own inverse (4
    // becomes 8, 8 becomes 4), which is why the same method serves both register addresses going
    // out and input numbers coming in.
    switch (input)
    {
    case 4:
        return 8;
    case 5:
        return 9;
    case 8:
        return 4;
    case 9:
        return 5;
    default:
        return input;
    }
}

UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::BusSlot(UInt32 input)
{
    // Each input has a four-byte register slot in hardware order: input 5 maps to 9, so its slot
    // is at offset 36.
    return RemapInput(input) * 4;
}

bool com_orvo_driver_FWA_BoxGlendoHybrid::IsFireWire()
{
    // With no provider the answer is FireWire.
    return !fProvider || fProvider->GetBusType() != kBusTypeUSB;
}

// ---- life cycle

bool com_orvo_driver_FWA_BoxGlendoHybrid::InitHook()
{
    fClockCode = kGlendoNoClockCode;
    if (!InitModel(kGlendoClockStrings, sizeof kGlendoClockStrings, &kGlendoDeviceParameters))
        return false;
    // The command is made once and kept, so that WriteCallback can fill in its data and submit it
    // the moment lock returns.
    fIsocControlCommand = fProvider->CreateWriteQuadCommand(
        kRegIsocControl, com_orvo_driver_FWA_Command::NopCompletionProc, nullptr);
    if (!fIsocControlCommand)
        return FWADriverLog::StepFailed(this, "init", "isochronous control command not created");
    if (ReadQuadletSync(kRegConfigWord, fInitialConfigWord) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "init", "configuration register not read");
    fDSPInputCount = kMixerInputsParsed;
    fInputMeterSlots = 20;
    fPokeMeteredOutput = false;
    return true;
}

void com_orvo_driver_FWA_BoxGlendoHybrid::free()
{
    // The macro accepts a null pointer, so this also works when InitHook failed before the command
    // was created.
    OSSafeReleaseNULL(fIsocControlCommand);
    com_orvo_driver_FWA_BoxDSP::free();
}

bool com_orvo_driver_FWA_BoxGlendoHybrid::InitFromBoxState()
{
    UInt32 value = 0;
    if (ReadQuadletSync(kRegOpticalPhones, value) != kIOReturnSuccess)
        return FWADriverLog::StepFailed(this, "state read", "phones register not read");
    // Phones are in bits 0-7 and the main-outs volume assignment in bits 16-17: 0x00020003 means
    // phones 3 and main outs 2.
    fPhonesAssign = value & 0xff;
    fMainOutsVolumeAssign = (value >> 16) & 3;
    if (fEngine)
    {
        fEngine->SetMainOutsVolumeAssign(SInt32(fMainOutsVolumeAssign));
        fEngine->SetPhonesAssign(fPhonesAssign);
    }
    fOpticalInputMode = 0;
    fOpticalOutputMode = 0;
    ReadPersistentData();
    AdoptInitialOptionWord(kOptionWordMask);
    AdoptClockCode(fInitialConfigWord & 7);
    NumVardexInputsChanged();
    return true;
}

bool com_orvo_driver_FWA_BoxGlendoHybrid::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    // The status channels come first in each direction, so every stream's place is shifted by
    // their count. The phones and the mix return follow them directly, although they are numbered
    // last, at 7.
    const SInt32 so = SInt32(GetOutputStatusCount()), si = SInt32(GetInputStatusCount());
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    return fEngine->createNewAudioStream(out, so + 4, 1, "Main Out", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so + 2, 3, "Analog", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so + 6, 5, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so, 7, "Phones", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 2, 1, "Mic/Instrument", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 4, 3, "Analog", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 6, 5, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si, 7, "Mix 1 Return", 2, false, 2, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxGlendoHybrid::GetAnalogStream(IOAudioStreamDirection direction)
{
    // Number 3 is the stream called Analog in both directions.
    return FindStream(direction, 3);
}

InputBufferWatcher* com_orvo_driver_FWA_BoxGlendoHybrid::NewInputBufferWatcher()
{
    return new GlendoInputWatcher(GetWatcherClient(), IsFireWire());
}

// ---- rates and configuration

void com_orvo_driver_FWA_BoxGlendoHybrid::GetInitialSampleRate(unsigned& rate)
{
    // Codes 4 to 7 have no rate: the box starts at 44.1 kHz then, and says so.
    UInt32 code = fInitialConfigWord & 0x700;
    if ((code >> 8) >= 4)
    {
        FWADriverLog::StepFailed(this, "initial rate", "rate code 0x%03x unknown, 44100 Hz used",
                                 unsigned(code));
        code = 0;
    }
    // The rate stays in its register position so that BuildConfigWord can simply OR it in, while
    // the shifted form indexes the table: 0x200 is kept as it is and selects entry 2.
    fRateBits = code;
    rate = kSampleRates[code >> 8];
}

UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::BuildConfigWord()
{
    // Before the box's clock is adopted no code is sent.
    const UInt32 code =
        ((fClockCode == 2 && !fStreamingOn) || fClockCode == kGlendoNoClockCode) ? 0 : fClockCode;
    // Clock code 2 is sent only while streaming is on; when it is off, the word carries 0 in its
    // place, although fClockCode itself keeps the 2.
    return fOptionWord | fRateBits | code |
           (fMuted ? fDeviceParameters->fMutedBits : fDeviceParameters->fUnmutedBits);
}

IOReturn com_orvo_driver_FWA_BoxGlendoHybrid::SetSampleRate(int rate)
{
    if (const IOReturn r = SelectRateFromTable(rate, kSampleRates, 4, 8); r != kIOReturnSuccess)
        return r;
    const IOReturn r = WriteConfigSync();
    PauseForInterface(kRatePauseMs);
    return r;
}

IOReturn com_orvo_driver_FWA_BoxGlendoHybrid::SendExtendedConfig(int value)
{
    return WriteQuadletSync(kRegExtendedConfig, UInt32(value));
}

IOReturn com_orvo_driver_FWA_BoxGlendoHybrid::SendIsocControlWord(UInt32 word)
{
    UInt32 value = fProvider ? fProvider->GetIsocControlWord(word) : word;
    // With clock code 2 on FireWire, a full start has to wait for lock. Without it only 0x00800000
    // of the two start bits is sent, and WriteCallback submits the start word when the lock bit
    // rises. The test looks at the word asked for, not at the provider's version of it.
    if ((word & kStartBits) == kStartBits && fClockCode == 2 && IsFireWire())
        value = (value & ~kStartBits) | (fLockBit ? kStartBits : 0x00800000);
    return WriteQuadletSync(kRegIsocControl, value);
}

// ---- phones and main outs

IOReturn com_orvo_driver_FWA_BoxGlendoHybrid::WritePhones()
{
    // Only the phones: the main-outs volume assignment is the front panel's, read back from
    // bits 16-17, and the register takes no write of it.
    const IOReturn r = WriteQuadletSync(kRegOpticalPhones, fPhonesAssign | 0x01000000);
    if (r != kIOReturnSuccess)
        FWADriverLog::StepFailed(this, "phones write", "IOReturn 0x%08x", unsigned(r));
    return r;
}

void com_orvo_driver_FWA_BoxGlendoHybrid::SetPhonesAssign(UInt32 value)
{
    if (value == fPhonesAssign)
        return;
    // An assignment of 0 is stored as 1, and the mask keeps the value inside the register's low
    // byte.
    fPhonesAssign = value == 0 ? 1 : value & 0xff;
    WritePhones();
}

void com_orvo_driver_FWA_BoxGlendoHybrid::SetMainOutsVolumeAssign(UInt32 value)
{
    if (value == fMainOutsVolumeAssign || value > 3)
        return;
    fMainOutsVolumeAssign = value;
    WritePhones();
}

// ---- status quadlet and lock

void com_orvo_driver_FWA_BoxGlendoHybrid::WriteCallback(UInt32 status)
{
    // A status with the top bit set is dropped whole, so the remembered lock state stays as it was
    // and no false edge is seen on the next one.
    if (status & 0x80000000)
        return;
    if ((status & 0x10000000) && fDevice)
        fDevice->FactoryResetHappened();
    const bool locked = status & 2;
    // The edge must be worked out before fLockBit is overwritten. Acting on the level instead
    // would start or restart the stream again at each status that arrives while locked.
    const bool rising = locked && !fLockBit;
    fLockBit = locked;
    if (rising)
    {
        // For clock code 2 on FireWire this completes the start that SendIsocControlWord held
        // back. In the other cases a running stream is asked to restart.
        if (fClockCode == 2 && IsFireWire())
        {
            if (fIsocControlCommand)
            {
                fIsocControlCommand->SetData(fProvider->GetIsocControlWord(kIsocControlStart));
                fIsocControlCommand->Submit();
            }
        }
        else if (fStreamingOn)
            RequestRestart();
    }
    HandlePedalState(UInt8(status >> 24));
}

void com_orvo_driver_FWA_BoxGlendoHybrid::SetLockedUpHook(bool locked)
{
    if (locked)
        WriteQuadletSync(kRegLock, kLockedBit);
}

void com_orvo_driver_FWA_BoxGlendoHybrid::HandleWorkEvent(UInt32 bits)
{
    // The bits are independent and one call may carry several. Bit 2 passes on the phones and
    // main-outs fields, and kWorkDSPStatus is the one UpdateDSPStatus raises.
    if (bits & 1)
        ReportOptionWordChanged();
    if ((bits & 2) && fEngine)
    {
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetMainOutsVolumeAssign(SInt32(fMainOutsVolumeAssign));
    }
    if (bits & kWorkDSPStatus)
        DrainDSPStatus();
}

UInt32 com_orvo_driver_FWA_BoxGlendoHybrid::GetDimLevel(UInt32 output)
{
    // Outputs count from 1, and 128 is the answer when nothing dims the output. Talkback sets the
    // level outright and listenback can only lower it: with both active at 40 and 60 the result is
    // 40.
    if (output < 1 || output > 4)
        return 128;
    const UInt32 pair = kOutPairMap[output - 1];
    UInt32 level = 128;
    if (GetTalkbackActive() && GetTalkbackOutput(pair))
        level = GetTalkbackDimLevel();
    if (GetListenbackActive() && GetListenbackOutput(pair) && GetListenbackDimLevel() < level)
        level = GetListenbackDimLevel();
    return level;
}

// ---- mixer state to hardware

void com_orvo_driver_FWA_BoxGlendoHybrid::SetVardexState(const VardexState* state)
{
    // Two inputs have bytes in the switch register here; the Fenno passes 4.
    ApplyVardexState(state, 2);
}

void com_orvo_driver_FWA_BoxGlendoHybrid::ApplyVardexState(const VardexState* state, UInt32 switchInputs)
{
    // A null state writes nothing. Work goes out in a fixed order: trim and phase, the common
    // part, the input switches, then the pair switches.
    if (!state)
        return;
    for (UInt32 g = 0; g < 2; g++)
    {
        UInt32 value = 0;
        bool changed = false;
        for (UInt32 k = 0; k < 4; k++)
        {
            const VardexInputSettings& s = state->inputSettings[4 * g + k];
            if (!(s.changes & 0x18))
                continue;
            changed = true;
            // One byte per input, four inputs to a register. Bit 7 marks a byte that carries a
            // value, so an unchanged input's byte stays 0. Input 5 with trim 10 and phase inverted
            // gives 0x80 + 0x40 + 0x0a = 0xca in the second byte of the second register.
            value |= UInt32(0x80 | (s.trim & 0x3f) | ((s.switches & 0x08) ? 0x40 : 0)) << (8 * k);
        }
        if (changed)
            WriteMixerRegister(kTrimPhaseInvAddr[g], value);
    }

    SetCommonVardexState(state);

    UInt32 switches = 0;
    bool switchChanged = false;
    for (UInt32 k = 0; k < switchInputs; k++)
    {
        const VardexInputSettings& s = state->inputSettings[k];
        // Unlike the trims, one changed switch sends the bytes of all switchInputs inputs, each
        // marked with bit 7. Switch bits 1 and 2 move down to bits 0 and 1: input 0 with 2 and
        // input 1 with 4 give 0x8281.
        switchChanged |= (s.changes & 6) != 0;
        switches |= UInt32(0x80 | ((s.switches & 2) ? 1 : 0) | ((s.switches & 4) ? 2 : 0)) << (8 * k);
    }
    if (switchChanged)
        WriteMixerRegister(kRegInputSwitches, switches);

    UInt32 pairs = 0;
    for (UInt32 p = 0; p < 3; p++)
    {
        const VardexInputSettings& first = state->inputSettings[2 * p];
        const VardexInputSettings& second = state->inputSettings[2 * p + 1];
        // A change on either input of a pair sends the pair, but the value comes from the first
        // input. Since a sent byte has bit 7 set, a nonzero word is enough to show that something
        // changed. Inputs 2 and 3 switched on give 0x8100.
        if ((first.changes | second.changes) & 1)
            pairs |= UInt32(0x80 | (first.switches & 1)) << (8 * p);
    }
    if (pairs)
        WriteMixerRegister(kRegPairSwitches, pairs);
}

void com_orvo_driver_FWA_BoxGlendoHybrid::SetCommonVardexBusState(const VardexState* state)
{
    if (!state)
        return;
    const UInt32 n = GetNumVardexInputs();
    for (UInt32 b = 0; b < kMixerBuses; b++)
    {
        const VardexBus& bus = state->buses[b];
        const UInt32 second = SecondChangeMask(state, b);
        if ((bus.inputChangeMask || second) && n)
            for (UInt32 j = 0; j < n; j++)
            {
                // The address combines the bus in bits 8 and up with the input's remapped slot,
                // while the change masks and the entries stay in the host's own input order. The
                // masks have 32 bits, so n must not go beyond 32.
                const UInt32 reg = kRegBusInput | b << 8 | BusSlot(j);
                const VardexInputEntry& e = bus.inputs[j];
                if (bus.inputChangeMask & (1u << j))
                {
                    // Switches go in bits 16-17, pan in 8-15 and the volume's upper byte in 0-7;
                    // bit 18 is set when the stereo flag is absent. Switches 1, pan 64, volume
                    // 0x8000 and no stereo flag give 0xff054080.
                    UInt32 v = 0xff000000 | UInt32(e.switches & 3) << 16 | UInt32(e.pan) << 8 |
                               UInt32(e.volume >> 8);
                    if (!(e.driverFlags & kVardexStereoFlag))
                        v |= 0x00040000;
                    WriteMixerRegister(reg, v);
                }
                if (second & (1u << j))
                {
                    // Width and balance share the input's register and are told apart by the upper
                    // bits, so they need two writes. One mask bit covers both, and both are sent
                    // even if just one moved.
                    WriteMixerRegister(reg, 0x80800000 | UInt32(e.width) << 8);
                    WriteMixerRegister(reg, 0x80400000 | UInt32(e.balance) << 8);
                }
            }
        if (bus.busChangeFlags & kVardexBusChanged)
            WriteMixerRegister(kBusMixAddrs[b], 0x03000000 |
                                                    UInt32((bus.busOutput & 0x10) | kBusAssigns[b]) << 8 |
                                                    UInt32(bus.busVolume >> 8));
    }
}

// ---- DSP status

void com_orvo_driver_FWA_BoxGlendoHybrid::UpdateDSPStatus(UInt8* status)
{
    if (!status || !fProvider || !fProvider->IsLockedUp())
        return;
    // The three bytes are packed into one word before the first is cleared. A cleared first byte
    // decodes as code 0, which the parser ignores.
    const UInt32 packed = UInt32(status[0]) | UInt32(status[1]) << 8 | UInt32(status[2]) << 16;
    // Each status is used once.
    status[0] = 0;
    // Head and tail run freely and are masked only when indexing, so their unsigned difference is
    // the fill level even across the wrap: head 2 and tail 0xfffffffe mean 4 entries. This needs a
    // queue size that is a power of two, and one writer at a time.
    const UInt32 head = fStatusHead.load(std::memory_order_relaxed);
    const UInt32 tail = fStatusTail.load(std::memory_order_acquire);
    if (head - tail >= kStatusQueueSize)
    {
        // A full queue loses the new status and counts it; the ones already waiting are kept.
        fDroppedStatus.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    fStatusQueue[head & (kStatusQueueSize - 1)] = packed;
    // The release store comes after the slot is filled and pairs with the acquire load in
    // DrainDSPStatus. In the other order the reader could take a slot before its data is there.
    fStatusHead.store(head + 1, std::memory_order_release);
    if (head == tail)
        RequestWorkEvent(kWorkDSPStatus);
}

void com_orvo_driver_FWA_BoxGlendoHybrid::DrainDSPStatus()
{
    UInt32 tail = fStatusTail.load(std::memory_order_relaxed);
    for (;;)
    {
        // The head is read again after each batch, so statuses queued while parsing are handled in
        // the same call.
        const UInt32 head = fStatusHead.load(std::memory_order_acquire);
        if (tail == head)
            return;
        while (tail != head)
        {
            const UInt32 packed = fStatusQueue[tail & (kStatusQueueSize - 1)];
            const UInt8 bytes[3] = {UInt8(packed), UInt8(packed >> 8), UInt8(packed >> 16)};
            ParseDSPStatus(bytes);
            tail++;
        }
        // Slots go back to the writer only here, after the whole batch is parsed. Releasing them
        // earlier would let the writer overwrite a status not yet read.
        fStatusTail.store(tail, std::memory_order_release);
    }
}

void com_orvo_driver_FWA_BoxGlendoHybrid::ParseDSPStatus(const UInt8* p)
{
    if (!p)
        return;
    const UInt32 code = p[0] >> 3;
    const UInt8 b = p[1];
    VardexState& applied = AppliedState();
    // Bound to the bus selected before this status. kSelect may change fStatusBus, but it returns
    // without using the reference.
    VardexBus& bus = applied.buses[fStatusBus];

    switch (code)
    {
    case kSelect:
    {
        // Bits 5-6 give the bus and bits 0-4 the first input: 0x45 selects bus 2, input 5. A new
        // bus restarts the counts so that one round cannot be completed with values from two
        // buses.
        const UInt32 newBus = (b >> 5) & 3;
        if (newBus != fStatusBus)
            fVolumeCount = fPanCount = fSwitchCount = 0;
        fStatusBus = newBus;
        fStatusInput = b & 0x1f;
        return;
    }
    case kBusVolume:
    {
        // Status volumes have 8 bits and are kept in the upper byte of a 16-bit value: 0x80
        // becomes 0x8000. The write path shifts them down again.
        const UInt16 volume = UInt16(b << 8);
        if (bus.busVolume != volume)
        {
            bus.busVolume = volume;
            bus.busChangeFlags |= kVardexBusChanged;
        }
        return;
    }
    case kBusAssign:
    {
        // The status supplies only bit 0x10; the rest is a fixed value for the bus, so differences
        // in the other bits are not taken for a change.
        const UInt8 assign = UInt8((b & 0x10) | kFakeBusAssigns[fStatusBus]);
        if (bus.busOutput != assign)
        {
            bus.busOutput = assign;
            bus.busChangeFlags |= kVardexBusChanged;
        }
        return;
    }
    case kMixReturn:
    {
        // Only bit 0 of the value is the mix return; the rest would spill into other fields.
        const UInt32 on = UInt32(b & 1) << 16;
        // Bit 16 holds the mix return and bit 29 marks it as changed; an unchanged value sets no
        // mark.
        if ((applied.globalWord & 0x10000) != on)
            applied.globalWord = (applied.globalWord & ~0x10000u) | on | (1u << 29);
        return;
    }
    case kMeter:
    {
        if (!fLevelMeters)
            return;
        // Bit 7 of the third byte separates bus meters from input meters, and the low five bits
        // are the index. Input numbers go through RemapInput, bus meters through kOutChMap;
        // indexes beyond either range are dropped.
        const UInt32 index = p[2] & 0x1f;
        const UInt32 value = UInt32(b) << 8;
        if (!(p[2] & 0x80))
        {
            // The DSP meters all of its inputs; only those the meters have are kept.
            const UInt32 input = RemapInput(index);
            if (input < fDSPInputCount && input < fLevelMeters->GetNumberInputs())
                fLevelMeters->SetInputMeter(input, value);
        }
        else if (index < sizeof kOutChMap)
            fBusMeterStale = !fLevelMeters->SetBusMeter(kOutChMap[index], value);
        return;
    }
    case kVolume:
    case kPan:
    case kSwitches:
    case kInputTrim:
    case kInputFlags:
    case kBalance:
    case kWidth:
        break;
    default:
        return; // 0, 7-11, 13-20, 25-30: not the driver's
    }

    // Only the per-input codes get this far. Values that run on past the last parsed input are
    // ignored until the next select sets a new position.
    if (fStatusInput >= kMixerInputsParsed)
        return;
    const UInt32 input = RemapInput(fStatusInput);
    VardexInputEntry& staged = fStaging[input];
    // Trim, phase and flags belong to the input itself and go straight into the applied state.
    // Volume, pan, switches, balance and width belong to the input on one bus and are staged until
    // the round is complete.
    VardexInputSettings& settings = applied.inputSettings[input];
    switch (code)
    {
    case kVolume:
        staged.volume = UInt16(b << 8);
        CountStatusValue(fVolumeCount);
        break;
    case kPan:
        staged.pan = b;
        CountStatusValue(fPanCount);
        break;
    case kSwitches:
        staged.switches = b & 3;
        // The stereo flag is the inverse of bit 2, matching the bit 18 that
        // SetCommonVardexBusState sets for an entry without the flag.
        staged.driverFlags =
            UInt8((staged.driverFlags & ~kVardexStereoFlag) | ((b & 4) ? 0 : kVardexStereoFlag));
        CountStatusValue(fSwitchCount);
        break;
    case kInputTrim:
    {
        // Bit 6 is the phase and bits 0-5 the trim, as in the register write: 0x4a means phase
        // inverted, trim 10. Each has its own change bit, set only when the value differs.
        const UInt8 phase = (b & 0x40) ? 0x08 : 0;
        if ((settings.switches & 0x08) != phase)
        {
            settings.switches = UInt8((settings.switches & ~0x08) | phase);
            settings.changes |= 0x08;
        }
        if (settings.trim != (b & 0x3f))
        {
            settings.trim = b & 0x3f;
            settings.changes |= 0x10;
        }
        break;
    }
    case kInputFlags:
    {
        // This flag is accepted for the first four inputs alone; on the others it is forced to 0.
        const UInt8 flag4 = (input < 4 && (b & 0x08)) ? 0x10 : 0;
        if ((settings.switches & 0x10) != flag4)
        {
            settings.switches = UInt8((settings.switches & ~0x10) | flag4);
            settings.changes |= 0x20;
        }
        if ((settings.switches & 7) != (b & 7))
        {
            settings.switches = UInt8((settings.switches & ~7) | (b & 7));
            // All three change bits are set even if one switch moved. Pairing has one bit for two
            // inputs, so input 4 or 5 updates bit 2.
            settings.changes |= 7;
            const UInt32 bit = 1u << (input >> 1);
            applied.stereoPairing = (b & 1) ? (applied.stereoPairing | bit) : (applied.stereoPairing & ~bit);
        }
        break;
    }
    // Balance and width are not counted, so a round does not wait for them; whatever is staged
    // when it completes is committed.
    case kBalance:
        staged.balance = b;
        break;
    case kWidth:
        staged.width = b;
        break;
    default:
        break;
    }
    // One select can be followed by a run of values for consecutive inputs. The round closes when
    // volume, pan and switches have each reached the full count.
    fStatusInput++;
    if (fVolumeCount == kMixerInputsParsed && fPanCount == kMixerInputsParsed &&
        fSwitchCount == kMixerInputsParsed)
        CompleteGlendoRound();
}

void com_orvo_driver_FWA_BoxGlendoHybrid::CompleteGlendoRound()
{
    VardexBus& bus = AppliedState().buses[fStatusBus];
    bool changed = false;
    for (UInt32 i = 0; i < kMixerInputsParsed; i++)
    {
        // Inputs equal to the applied entry are skipped, so their change bits stay untouched. Bits
        // already set in the mask are kept, since new ones are only added.
        if (std::memcmp(&bus.inputs[i], &fStaging[i], sizeof fStaging[i]) == 0)
            continue;
        bus.inputs[i] = fStaging[i];
        bus.inputChangeMask |= 1u << i;
        changed = true;
    }
    // A change on a bus other than the metered one does not mark the meters.
    if (changed && fStatusBus == fMeterBus)
        fMetersDirty = true;
    fVolumeCount = fPanCount = fSwitchCount = 0;
}

void com_orvo_driver_FWA_BoxGlendoHybrid::ReadLevelMeters(const FireWireLevelMeterRequest* request,
                                                          FireWireLevelMeterResults* results)
{
    // The statuses the stream has brought so far are parsed here, on the work loop, before the
    // meters are read.
    IOLock* lock = fDevice ? fDevice->GetDeviceLock() : nullptr;
    InputBuffer* buffer = fProvider ? fProvider->GetInputBuffer() : nullptr;
    if (lock && buffer && fProvider->IsLockedUp())
    {
        // The lock covers fetching the packets and queueing their statuses; it is released at the
        // end of this block, before the queue is parsed.
        FWAScope::LockHeld hold(lock);
        buffer->ChaseInputPackets();
        if (InputBufferWatcher* watcher = buffer->GetWatcher())
            watcher->UpdateDSPStatus();
    }
    DrainDSPStatus();
    com_orvo_driver_FWA_BoxDSP::ReadLevelMeters(request, results);
}

// ---- Fenno

bool com_orvo_driver_FWA_BoxFennoHybrid::CreateStreams()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "stream creation", "no engine");
    const SInt32 so = SInt32(GetOutputStatusCount()), si = SInt32(GetInputStatusCount());
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    // The places and numbers match the Glendo's, so lookups by number still hold; only the names
    // of the first two inputs differ.
    return fEngine->createNewAudioStream(out, so + 4, 1, "Main Out", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so + 2, 3, "Analog", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so + 6, 5, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(out, so, 7, "Phones", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 2, 1, "Mic/Line", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 4, 3, "Mic/Guitar", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si + 6, 5, "S/PDIF", 2, false, 2, -1) &&
           fEngine->createNewAudioStream(in, si, 7, "Mix 1 Return", 2, false, 2, -1);
}

IOAudioStream* com_orvo_driver_FWA_BoxFennoHybrid::GetAnalogStream(IOAudioStreamDirection direction)
{
    // Both of the first two inputs are microphone inputs here, so the first, Mic/Line, is returned
    // for input; for output it is still Analog, number 3.
    return FindStream(direction, direction == kIOAudioStreamDirectionInput ? 1 : 3);
}

void com_orvo_driver_FWA_BoxFennoHybrid::SetVardexState(const VardexState* state)
{
    // Four inputs have switches, which fills all four bytes of the 32-bit switch register.
    ApplyVardexState(state, 4);
}
