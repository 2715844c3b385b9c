/*
 * Decodes register writes into a mixer state and turns changes of it into queued status quadlets,
 * which the input stream takes one per frame. A driver's write to a bus only marks the bus;
 * TakeStatus expands the marks into rounds once the queue is empty, while front-panel calls and
 * preset recalls queue their quadlets at once. One mutex guards the mix, the queue and the marks,
 * and methods ending in Locked expect the caller to hold it. An atomic flag lets an idle frame
 * skip the mutex, so it must be set whenever a quadlet or mark is added.
 */
#include "SimModels/SimDSPModel.h"

#include <cstring>

namespace
{
constexpr uint32_t kDSPCommand = 0xf0000b2c;
constexpr uint32_t kPersistent = 0xf0000c18;
constexpr uint32_t kBusMix = 0xf0000c20;
constexpr uint32_t kPresetCommand = 0xf0000c50;
constexpr uint32_t kClockName = 0xf0000c60;
constexpr uint32_t kMixerInput = 0xf0004000;

// Status commands.
constexpr uint8_t kSelect = 1, kVolume = 2, kPan = 3, kSwitches = 4, kBusVolume = 5, kBusOutput = 6;
constexpr uint8_t kMixReturn = 12, kBoost = 13, kReferenceLevel = 14, kInputSettings = 21, kMeter = 31;
constexpr uint8_t kPairSwitch = 0x08; // in an input's switches
} // namespace

// The count is capped at kInputs because the rounds index a bus's inputs array with it.
SimDSPModel::SimDSPModel(uint32_t mixerInputs) : fMixerInputs(mixerInputs > kInputs ? kInputs : mixerInputs)
{
}

void SimDSPModel::PowerOn(SimRegisterAccess& regs)
{
    // A word already there is kept; only zero counts as never set.
    if (regs.Get(kPersistent) == 0)
        regs.Put(kPersistent, kDefaultPersistentWord);
}

bool SimDSPModel::OnRegisterWrite(SimRegisterAccess&, uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lk(fLock);
    if ((address & 0xFFFFF000) == kMixerInput)
    {
        // 0xf0004108 gives bus 1, input 2. The fields can reach bus 15 and input 63, so both are
        // checked before indexing.
        const uint32_t bus = (address >> 8) & 0xF, input = (address & 0xFF) / 4;
        if (bus < kBuses && input < kInputs && (value >> 24) == 0xC3)
        {
            Input& in = fMix.buses[bus].inputs[input];
            // The register carries mute and solo; the pair switch is the front panel's.
            in.switches = uint8_t((in.switches & ~3u) | ((value >> 16) & 3));
            in.pan = uint8_t(value >> 8);
            in.volume = uint8_t(value);
            // Marking instead of queuing merges a burst of writes into one round with the latest
            // values.
            fReportBuses |= 1u << bus;
            fStatusPending.store(true, std::memory_order_release);
        }
    }
    else if (address >= kBusMix && address < kBusMix + 4 * kBuses && (value >> 24) == 0x03)
    {
        Bus& bus = fMix.buses[(address - kBusMix) / 4];
        bus.output = uint8_t((value >> 8) & 0x1F);
        bus.volume = uint8_t(value);
        fReportBuses |= 1u << ((address - kBusMix) / 4);
        fStatusPending.store(true, std::memory_order_release);
    }
    else if (address == kDSPCommand)
    {
        // 0x11051240 selects entry 5, then sets its volume to 0x40, so the high half has to run
        // first. A lone sequencer command also comes in the high half, as 0x11050000; a value of
        // 0x1105 matches nothing below.
        if (value > 0xFFFF)
        {
            // Two sequencer commands, the earlier in the high half.
            SequencerCommandLocked(value >> 16);
            SequencerCommandLocked(value & 0xFFFF);
        }
        else if ((value & 0xFF00) == 0x0B00)
            fMeteredOutput = value & 0xFF;
        else if ((value & 0xFF00) == 0x0C00)
            fMix.mixReturn = (value & 1) != 0;
        else if (value == 0x1001)
            fSequencerEnabled = true;
        else if (value == 0x1002 || value == 0x1006)
            fSequencerEnabled = false;
        else if (value == 0x1004)
        {
            for (SequencerEntry& e : fSequencer)
                e = SequencerEntry();
            fSequencerClears++;
        }
    }
    else if (address == kPresetCommand)
    {
        const uint32_t n = value & 0xF;
        if ((value & 0xFF000000) == 0x02000000)
            fPresets[n] = fMix; // the interface keeps the name text itself
        else if ((value & 0xFF000000) == 0x01000000)
        {
            fMix = fPresets[n];
            fPresetRecalls++;
            // The recalled mix reaches the driver through the status stream.
            for (uint32_t b = 0; b < kBuses; b++)
                QueueRoundLocked(b);
            QueueLocked(kMixReturn, fMix.mixReturn ? 1 : 0);
        }
    }
    else if (address >= kClockName && address < kClockName + 16)
    {
        const uint32_t at = address - kClockName;
        for (uint32_t k = 0; k < 4; k++)
            fClockName[at + k] = char(value >> (24 - 8 * k));
    }
    return false;
}

void SimDSPModel::SequencerCommandLocked(uint32_t command)
{
    const uint8_t v = uint8_t(command);
    switch (command & 0xFF00)
    {
    case 0x1100:
        // The selection stays for later commands, also those in later register writes. Being 8
        // bits wide, it can't leave the 256 entries.
        fSequencerInput = v;
        fSequencer[v].set = true;
        break;
    case 0x1200:
        fSequencer[fSequencerInput].volume = v;
        break;
    case 0x1300:
        fSequencer[fSequencerInput].pan = v;
        break;
    case 0x1400:
        fSequencer[fSequencerInput].output = v;
        break;
    default:
        break; // 0: no second command
    }
}

void SimDSPModel::DescribeStreams(SimRegisterAccess&, SimStreamSetup& setup)
{
    setup.inputStatusChannels = 2;
    setup.outputStatusChannels = 2;
}

void SimDSPModel::WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t, uint32_t)
{
    if (!frameData || dataBytes < 4)
        return;
    uint8_t q[4] = {};
    TakeStatus(q);
    // An idle frame carries status byte 0, which the driver skips.
    std::memcpy(frameData, q, 4);
}

// ---- status quadlets

void SimDSPModel::QueueLocked(uint8_t command, uint8_t value, uint8_t extra)
{
    // The command lands in the top five bits, which makes the first byte command << 3. Volume 0x80
    // becomes 0x10800000: command 2, value 0x80, no MIDI byte, extra 0.
    fStatus.push_back(uint32_t(command) << 27 | uint32_t(value) << 16 | extra);
    fStatusPending.store(true, std::memory_order_release);
}

// Values carry no input number, so their place after the select tells the input, and the order
// must not change. Each run of inputs has its own select, with the bus in the top three bits (bus
// 3 is 0x60). With 20 inputs a round is 3 * 21 + 2 = 65 quadlets, one per frame.
void SimDSPModel::QueueRoundLocked(uint32_t bus)
{
    const Bus& b = fMix.buses[bus];
    const uint8_t select = uint8_t(bus << 5);
    QueueLocked(kSelect, select);
    for (uint32_t i = 0; i < fMixerInputs; i++)
        QueueLocked(kVolume, b.inputs[i].volume);
    QueueLocked(kSelect, select);
    for (uint32_t i = 0; i < fMixerInputs; i++)
        QueueLocked(kPan, b.inputs[i].pan);
    QueueLocked(kSelect, select);
    for (uint32_t i = 0; i < fMixerInputs; i++)
        QueueLocked(kSwitches, b.inputs[i].switches);
    QueueLocked(kBusVolume, b.volume);
    QueueLocked(kBusOutput, b.output);
}

void SimDSPModel::SetFrontPanelInput(uint32_t bus, uint32_t input, const Input& value)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (bus >= kBuses || input >= kInputs)
        return;
    fMix.buses[bus].inputs[input] = value;
    QueueRoundLocked(bus);
}

void SimDSPModel::SetFrontPanelBus(uint32_t bus, uint8_t volume, uint8_t output)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (bus >= kBuses)
        return;
    fMix.buses[bus].volume = volume;
    fMix.buses[bus].output = output & 0x1F;
    QueueLocked(kSelect, uint8_t(bus << 5));
    QueueLocked(kBusVolume, volume);
    QueueLocked(kBusOutput, output & 0x1F);
}

void SimDSPModel::SetFrontPanelMixReturn(bool on)
{
    std::lock_guard<std::mutex> lk(fLock);
    fMix.mixReturn = on;
    QueueLocked(kMixReturn, on ? 1 : 0);
}

void SimDSPModel::SetFrontPanelPairing(uint32_t evenInput, bool paired)
{
    std::lock_guard<std::mutex> lk(fLock);
    // An odd number is taken as its pair's even one: 7 switches inputs 6 and 7.
    const uint32_t first = evenInput & ~1u;
    if (first + 1 >= kInputs)
        return;
    for (uint32_t bus = 0; bus < kBuses; bus++)
    {
        for (uint32_t i : {first, first + 1})
        {
            uint8_t& switches = fMix.buses[bus].inputs[i].switches;
            switches = uint8_t(paired ? (switches | kPairSwitch) : (switches & ~kPairSwitch));
        }
        QueueRoundLocked(bus);
    }
}

void SimDSPModel::SetFrontPanelBoost(uint8_t inputs)
{
    std::lock_guard<std::mutex> lk(fLock);
    fMix.boost = inputs;
    QueueLocked(kBoost, inputs);
}

void SimDSPModel::SetFrontPanelReferenceLevel(uint8_t inputs)
{
    std::lock_guard<std::mutex> lk(fLock);
    fMix.referenceLevel = inputs;
    QueueLocked(kReferenceLevel, inputs);
}

void SimDSPModel::SetFrontPanelInputSettings(uint32_t input, const InputSettings& value)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (input >= kInputs)
        return;
    fMix.settings[input] = {uint8_t(value.trim & 0x1F), value.phaseInvert};
    // Here the select names an input in its low five bits, not a bus in the top three. It must
    // come directly before the settings: trim 10 with phase inverted is then sent as 0x2A.
    QueueLocked(kSelect, uint8_t(input & 0x1F));
    QueueLocked(kInputSettings, uint8_t((value.trim & 0x1F) | (value.phaseInvert ? 0x20 : 0)));
}

void SimDSPModel::QueueRound(uint32_t bus)
{
    std::lock_guard<std::mutex> lk(fLock);
    if (bus < kBuses)
        QueueRoundLocked(bus);
}

void SimDSPModel::QueueMeters(const std::vector<uint8_t>& inputs, uint32_t outputPair, uint8_t left,
                              uint8_t right)
{
    // The lock is taken in the overload below; taking it here too would deadlock on the
    // non-recursive mutex.
    QueueMeters(inputs.data(), uint32_t(inputs.size()), outputPair, left, right);
}

void SimDSPModel::QueueMeters(const uint8_t* inputs, uint32_t count, uint32_t outputPair, uint8_t left,
                              uint8_t right)
{
    std::lock_guard<std::mutex> lk(fLock);
    // Bit 7 marks an output: pair 3 is sent as indices 0x86 and 0x87. The outputs go first because
    // the last input closes the round. With count 0 the pointer isn't read, so it may be null.
    QueueLocked(kMeter, left, uint8_t(0x80 | ((2 * outputPair) & 0x1F)));
    QueueLocked(kMeter, right, uint8_t(0x80 | ((2 * outputPair + 1) & 0x1F)));
    for (uint32_t i = 0; i < count && i < kInputs; i++)
        QueueLocked(kMeter, inputs[i], uint8_t(i));
}

size_t SimDSPModel::PendingStatus() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fStatus.size();
}

uint32_t SimDSPModel::BusesToReport() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fReportBuses;
}

bool SimDSPModel::TakeStatus(uint8_t out[4])
{
    // An idle stream ends here without the lock. The out bytes are left alone when false is
    // returned.
    if (!fStatusPending.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> lk(fLock);
    if (fStatus.empty())
    {
        // Once the stream has carried what was queued, the DSP reports every bus the driver wrote
        // since: one complete round each, however many writes it took.
        for (uint32_t b = 0; b < kBuses; b++)
            if (fReportBuses & (1u << b))
                QueueRoundLocked(b);
        // The rounds hold the current values, so the marks are spent. A bus written again while
        // its round is going out gets marked anew and follows in another round.
        fReportBuses = 0;
    }
    if (fStatus.empty())
    {
        // The flag is cleared under the lock that queuing takes, so a quadlet added at the same
        // time can't be lost behind a false flag.
        fStatusPending.store(false, std::memory_order_release);
        return false;
    }
    const uint32_t q = fStatus.front();
    fStatus.pop_front();
    // A bus marked while quadlets remain must keep the flag true even when the last one leaves.
    fStatusPending.store(!fStatus.empty() || fReportBuses, std::memory_order_release);
    out[0] = uint8_t(q >> 24);
    out[1] = uint8_t(q >> 16);
    out[2] = uint8_t(q >> 8);
    out[3] = uint8_t(q);
    return true;
}

// ---- state

SimDSPModel::Mix SimDSPModel::CurrentMix() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fMix;
}

SimDSPModel::Mix SimDSPModel::PresetMix(uint32_t preset) const
{
    std::lock_guard<std::mutex> lk(fLock);
    // A preset out of range reads as a default mix, and so does one never stored.
    return preset < kPresets ? fPresets[preset] : Mix();
}

bool SimDSPModel::MixReturn() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fMix.mixReturn;
}

uint32_t SimDSPModel::MeteredOutput() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fMeteredOutput;
}

bool SimDSPModel::SequencerEnabled() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fSequencerEnabled;
}

uint32_t SimDSPModel::SequencerClears() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fSequencerClears;
}

SimDSPModel::SequencerEntry SimDSPModel::Sequencer(uint32_t input) const
{
    std::lock_guard<std::mutex> lk(fLock);
    return input < 256 ? fSequencer[input] : SequencerEntry();
}

std::string SimDSPModel::ClockSourceName() const
{
    std::lock_guard<std::mutex> lk(fLock);
    // The 16 characters may fill the array with no terminator, which strnlen allows for.
    std::string s(fClockName, strnlen(fClockName, sizeof fClockName));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

uint32_t SimDSPModel::PresetRecalls() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPresetRecalls;
}
