/*
 * Adapts the DSP mixer to the box types: it trims register values to what a box stores, derives
 * rates, channel counts and slot maps from the configuration and optical words, and drives a
 * software mixer. Register writes pass through the base decoder, except the Glendo's input
 * registers, and UpdateMixer copies the result into fMixer's controls. DescribeStreams gives
 * fMixer its layout, ProcessFrame runs it, and WriteInputStatus sends back reports and meter
 * rounds. fRegsLock guards the registers and the Glendo's status queue and isn't recursive, so it
 * is released before calling a method that takes it.
 */
#include "SimModels/SimDSPModels.h"

#include <algorithm>
#include <cstring>

#include "clock/MachineClock.h"

namespace
{
constexpr uint32_t kConfig = 0xf0000b14;
constexpr uint32_t kModelsDSPCommand = 0xf0000b2c;
constexpr uint32_t kOpticalPhones = 0xf0000c04;
constexpr uint32_t kMicTrims = 0xf0000c1c;
constexpr uint32_t kTrims = 0xf0000c70; // c70-c78
constexpr uint32_t kBusInputs = 0xf0004000;
constexpr uint32_t kModelsBusMix = 0xf0000c20;
constexpr uint32_t kModelsPresetCommand = 0xf0000c50;
constexpr uint32_t kMeterModes = 0xf0000b24;
const uint32_t kRates[8] = {44100, 48000, 88200, 96000, 176400, 192000, 44100, 44100};
} // namespace

uint32_t SimDSPModelBox::MixerInputsOf(uint32_t boxType)
{
    switch (boxType)
    {
    case 13:
    case 51:
    case 69:
        return 10;
    case 15:
        return 16;
    default:
        return 20;
    }
}

SimDSPModelBox::SimDSPModelBox(uint32_t boxType) : SimDSPModel(MixerInputsOf(boxType)), fBoxType(boxType) {}

void SimDSPModelBox::PowerOn(SimRegisterAccess& regs)
{
    SimDSPModel::PowerOn(regs);
    std::lock_guard<std::mutex> lk(fRegsLock);
    fConfig = regs.Get(kConfig);
    fOpticalPhones = regs.Get(kOpticalPhones);
    if (fBoxType == 15)
    {
        // The optical ports can do S/MUX.
        fOpticalPhones |= 0x1000;
        regs.Put(kOpticalPhones, fOpticalPhones);
    }
    if (fBoxType == 9)
        regs.Put(kMicTrims, 0);
    if (fBoxType == 5)
        regs.Put(kMeterModes, 0);
}

void SimDSPModelBox::OnFactoryReset(SimRegisterAccess& regs)
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    fConfig = regs.Get(kConfig);
    fOpticalPhones = regs.Get(kOpticalPhones) | (fBoxType == 15 ? 0x1000 : 0);
    regs.Put(kOpticalPhones, fOpticalPhones);
    if (fBoxType == 9)
        regs.Put(kMicTrims, 0);
}

bool SimDSPModelBox::OnRegisterWrite(SimRegisterAccess& regs, uint32_t address, uint32_t value)
{
    if (IsGlendoType() && (address & 0xfffff000) == kBusInputs)
    {
        // The Glendo's register mixer; the DSP mixer's own decoding does not apply.
        {
            // This scope ends before UpdateMixer, which takes the same lock.
            std::lock_guard<std::mutex> lk(fRegsLock);
            const uint32_t bus = (address >> 8) & 0xf, slot = (address & 0xff) / 4;
            if (bus < 4 && slot < 64)
            {
                RegisterInput& in = fBusInputs[bus][slot];
                // The top bits pick the field. 0xff014080 holds volume 0x80, pan 0x40 and mute
                // (bit 16); 0x80802000 sets a width of 0x20.
                if ((value >> 24) == 0xff)
                {
                    in.level = value;
                    // The DSP reports the bus's levels once the status before has gone out (width
                    // and balance are not in its reports).
                    fGlendoReport |= 1u << bus;
                }
                else if ((value & 0xffff0000) == 0x80800000)
                    in.width = uint8_t(value >> 8);
                else if ((value & 0xffff0000) == 0x80400000)
                    in.balance = uint8_t(value >> 8);
            }
        }
        UpdateMixer();
        return false;
    }
    // The base decodes first, so the UpdateMixer call below reads the new mix. Its return value is
    // false on all paths and isn't needed.
    SimDSPModel::OnRegisterWrite(regs, address, value);
    if (IsGlendoType() && address >= kModelsBusMix && address < kModelsBusMix + 16)
    {
        // The Glendo's stream doesn't go through the base's WriteInputStatus, so the mark the base
        // made isn't sent there; this one is.
        std::lock_guard<std::mutex> lk(fRegsLock);
        fGlendoReport |= 1u << ((address - kModelsBusMix) / 4);
    }
    // A preset recall replaces the whole mix, so it counts as a mixer write. This has to run
    // before the lock below is taken.
    if ((address & 0xfffff000) == kBusInputs || (address >= kModelsBusMix && address < kModelsBusMix + 16) ||
        address == kModelsPresetCommand)
        UpdateMixer();
    std::lock_guard<std::mutex> lk(fRegsLock);
    switch (address)
    {
    case kConfig:
        fConfig = value;
        return false;
    case kModelsDSPCommand:
        // Both lists grow under one lock, so command i was written at time i.
        fDSPCommands.push_back(value);
        fDSPCommandTimes.push_back(MachineClock::NowNs());
        return false;
    case kOpticalPhones:
    {
        // Each box type keeps only some of the written bits, and type 15 and the Glendo carry
        // others over from the cached word. With 0x1000 cached, type 15 turns a write of 0x0400
        // into 0x1400. The method puts the changed value itself and returns true.
        uint32_t stored = value & 0xfff;
        if (fBoxType == 15)
            stored = (value & 0x2fff) | (fOpticalPhones & 0x1000);
        else if (fBoxType == 13)
            stored = value & 0x300ff;
        else if (IsGlendoType())
            stored = (value & 0xff) | (fOpticalPhones & 0x30000);
        fOpticalPhones = stored;
        regs.Put(address, stored);
        return true;
    }
    case kMicTrims:
        if (fBoxType != 9)
            return false;
        regs.Put(address, value & 0x7f7f7f7f);
        return true;
    default:
        break;
    }
    if (fBoxType == 13 && address >= kTrims && address <= kTrims + 8 && (address & 3) == 0)
    {
        // Only the bytes marked as changed are taken.
        uint32_t stored = regs.Get(address);
        // Bit 7 of a byte marks it as changed and is not stored. With 0x05060708 held, writing
        // 0x00008A11 gives 0x05060A08: byte 1 is taken as 0x0A and byte 0, unmarked, stays.
        for (uint32_t k = 0; k < 4; k++)
            if (value >> (8 * k) & 0x80)
                stored = (stored & ~(0xffu << (8 * k))) | ((value >> (8 * k) & 0x3f) << (8 * k));
        regs.Put(address, stored);
        return true;
    }
    return false;
}

uint32_t SimDSPModelBox::ConfiguredRate() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    // The Glendo has its rate code in bits 8 to 10, the others in bits 3 to 5. Glendo codes above
    // 3 read as 44100.
    if (IsGlendoType())
        return kRates[((fConfig >> 8) & 7) < 4 ? (fConfig >> 8) & 7 : 0];
    const uint32_t code = (fConfig >> 3) & 7;
    const bool upTo96 = fBoxType == 3 || fBoxType == 13 || fBoxType == 15;
    // Types 3, 13 and 15 use two bits of the code, so 0x18 in the configuration is code 3, 96000,
    // and code 4 reads as 44100.
    return kRates[upTo96 ? code & 3 : code];
}

uint32_t SimDSPModelBox::RateMultiplier() const
{
    const uint32_t rate = ConfiguredRate();
    return rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
}

uint32_t SimDSPModelBox::InputChannels() const
{
    // Worked out before locking, because ConfiguredRate takes the same mutex.
    const uint32_t mult = RateMultiplier();
    std::lock_guard<std::mutex> lk(fRegsLock);
    const bool adat = ((fOpticalPhones >> 8) & 3) == 1;
    switch (fBoxType)
    {
    case 13:
        return 14;
    case 15:
        return adat ? 18 : 10;
    case 51:
    case 69:
        return 10;
    default:
        if (mult == 4)
            return 8;
        // ADAT adds eight channels at single rate and four at double rate: 14 + 8 = 22, 14 + 4 =
        // 18.
        return adat ? (mult == 1 ? 22 : 18) : 14;
    }
}

uint32_t SimDSPModelBox::OutputChannels() const
{
    const uint32_t mult = RateMultiplier();
    std::lock_guard<std::mutex> lk(fRegsLock);
    const bool adat = ((fOpticalPhones >> 10) & 3) == 1;
    switch (fBoxType)
    {
    case 13:
        return 14;
    case 15:
        return adat ? 14 : 6;
    case 51:
    case 69:
        return 10;
    default:
        if (mult == 4)
            return 8;
        return adat ? (mult == 1 ? 22 : 18) : 14;
    }
}

SimChannelMap SimDSPModelBox::ChannelMap() const
{
    uint32_t opticalPhones;
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        opticalPhones = fOpticalPhones;
    }
    return ChannelMap(fBoxType, ConfiguredRate(), opticalPhones);
}

// The order of the calls fixes the channel numbers, as Add numbers each run on from the one
// before, and NamesOf names the runs in the same order. Moving or adding a run here means changing
// its letter string, and for outputs the channels in CodeChannels too. Optional ADAT runs come
// last, so leaving them out shifts nothing.
SimChannelMap SimDSPModelBox::ChannelMap(uint32_t boxType, uint32_t rate, uint32_t opticalPhones,
                                         uint32_t status)
{
    const uint32_t S = status;
    const uint32_t m = rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
    const bool adatIn = ((opticalPhones >> 8) & 3) == 1 && m != 4;
    const bool adatOut = ((opticalPhones >> 10) & 3) == 1 && m != 4;
    SimChannelMap map;
    auto out = [&](uint32_t slot, uint32_t count) { SimChannelMap::Add(map.output, slot, count); };
    auto in = [&](uint32_t slot, uint32_t count) { SimChannelMap::Add(map.input, slot, count); };
    switch (boxType)
    {
    case 5:
    {
        // At the quad rates the pairs around the analog channels are gone, so analog starts right
        // after the status slots.
        const uint32_t analog = rate >= 176400 ? S : S + 2;
        const uint32_t adat = m == 2 ? 4 : 8;
        if (m != 4)
            out(S + 10, 2);
        out(analog, 8);
        if (m != 4)
        {
            out(S + 12, 2);
            out(S, 2);
        }
        if (adatOut)
            out(S + 14, adat);
        in(analog, 8);
        if (m != 4)
        {
            in(S + 10, 2);
            in(S, 2);
        }
        if (adatIn)
            in(S + 12, adat);
        break;
    }
    case 13:
        out(S + 10, 2);
        out(S + 2, 8);
        out(S + 12, 2);
        out(S, 2);
        in(S + 2, 8);
        in(S + 10, 2);
        in(S, 2);
        break;
    case 15:
        out(S + 2, 2);
        out(S, 2);
        if (adatOut)
            out(S + 4, 8);
        in(S + 2, 8);
        in(S, 2);
        if (adatIn)
            in(S + 10, 8);
        break;
    case 3:
    case 9:
    {
        // In the order of the driver's streams (the frame puts the return and phones first).
        const uint32_t adat = m == 2 ? 4 : 8;
        if (m == 4)
        {
            out(S, 8);
            in(S, 8);
            break;
        }
        if (boxType == 3)
            out(S + 10, 2); // Main Out
        out(S + 2, 8);
        if (boxType == 9)
            out(S + 10, 2); // AES/EBU
        out(S + 12, 2);
        out(S, 2);
        if (adatOut)
            out(S + 14, adat);
        if (boxType == 3)
            in(S + 10, 2); // Mic/Instrument
        in(S + 2, 8);
        if (boxType == 9)
            in(S + 10, 2);
        in(S + 12, 2);
        in(S, 2);
        if (adatIn)
            in(S + 14, adat);
        break;
    }
    case 51:
    case 69:
        out(S + 4, 2);
        out(S + 2, 2);
        out(S + 6, 2);
        out(S, 2);
        in(S + 2, 2);
        in(S + 4, 2);
        in(S + 6, 2);
        in(S, 2);
        break;
    default:
        break;
    }
    return map;
}

void SimDSPModelBox::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    SimDSPModel::DescribeStreams(regs, setup);
    setup.sampleRate = ConfiguredRate();
    setup.framesPerPacket = 8 * RateMultiplier();
    setup.inputChannels = InputChannels();
    setup.outputChannels = OutputChannels();
    setup.channels = ChannelMap();
    uint32_t opticalPhones;
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        opticalPhones = fOpticalPhones;
    }
    fMixer.SetLayout(MixerLayout(fBoxType, setup.sampleRate, opticalPhones, fStatusSlots.load()));
}

void SimDSPModelBox::WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex,
                                      uint32_t frameInPacket)
{
    // Meter rounds start once ProcessFrame has run, since before it there are no levels to send.
    if (fMixing)
        QueueMeterRound();
    if (!IsGlendoType())
    {
        SimDSPModel::WriteInputStatus(frameData, dataBytes, frameIndex, frameInPacket);
        return;
    }
    if (!frameData || dataBytes < 5)
        return;
    uint32_t q = 0;
    // A cheap look without the lock; QueueGlendoRounds takes the lock itself and reads the marks
    // again with exchange.
    if (fGlendoReport.load(std::memory_order_relaxed))
        QueueGlendoRounds();
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        // Taking moves an index along instead of erasing the front of the vector, which would
        // shift the rest on each frame.
        if (fGlendoTaken < fGlendoStatus.size())
            q = fGlendoStatus[fGlendoTaken++];
        if (fGlendoTaken == fGlendoStatus.size())
        {
            // All sent: the queue starts again (keeping its room).
            fGlendoStatus.clear();
            fGlendoTaken = 0;
        }
    }
    // Status bytes 0-2; MIDI byte 3 and its flag at 4 stay empty.
    frameData[0] = uint8_t(q);
    // The code sits in the lowest byte of the word here, the reverse of the base's quadlets.
    frameData[1] = uint8_t(q >> 8);
    frameData[2] = uint8_t(q >> 16);
    frameData[3] = 0;
    frameData[4] = 0;
}

std::vector<uint32_t> SimDSPModelBox::DSPCommands() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return fDSPCommands;
}

std::vector<uint64_t> SimDSPModelBox::DSPCommandTimes() const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return fDSPCommandTimes;
}

SimDSPModelBox::RegisterInput SimDSPModelBox::BusInput(uint32_t bus, uint32_t slot) const
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    return bus < 4 && slot < 64 ? fBusInputs[bus][slot] : RegisterInput();
}

void SimDSPModelBox::QueueGlendoRounds()
{
    // The mix is copied before fRegsLock is taken, so the two locks are never held together here.
    const Mix mix = CurrentMix();
    std::lock_guard<std::mutex> lk(fRegsLock);
    // Status still going out postpones the next rounds; the marks stay set and merge later writes.
    if (fGlendoTaken < fGlendoStatus.size())
        return;
    // The marks are taken and cleared in one step. Writes after this mark the bus for the next
    // round.
    const uint32_t buses = fGlendoReport.exchange(0);
    auto queue = [&](uint32_t code, uint32_t value)
    { fGlendoStatus.push_back(code << 3 | (value & 0xFF) << 8); };
    for (uint32_t b = 0; b < 4; ++b)
    {
        if (!(buses & (1u << b)))
            continue;
        // Volumes, pans and switches (mute, solo, and bit 2 for a mono input) of the DSP's ten
        // inputs, each run after a select of the bus; then the bus's volume and output.
        for (uint32_t part = 0; part < 3; ++part)
        {
            queue(1, b << 5);
            for (uint32_t j = 0; j < 10; ++j)
            {
                // A slot never written reports what it holds at power on: a mono input at -inf.
                const uint32_t w = fBusInputs[b][j].level ? fBusInputs[b][j].level : 0x00040000u;
                // Parts 0, 1 and 2 become codes 2, 3 and 4. A word of 0xff034080 yields volume
                // 0x80, pan 0x40 and switches 3 (mute and solo), and the power-on word yields 0, 0
                // and 4.
                queue(2 + part, part == 0 ? w : part == 1 ? w >> 8 : (w >> 16) & 7);
            }
        }
        queue(5, mix.buses[b].volume);
        queue(6, mix.buses[b].output);
    }
}

void SimDSPModelBox::QueueGlendoStatus(uint8_t code, uint8_t value, uint8_t index)
{
    std::lock_guard<std::mutex> lk(fRegsLock);
    fGlendoStatus.push_back(uint32_t(code) << 3 | uint32_t(value) << 8 | uint32_t(index) << 16);
}

// ---- the mixer

namespace
{
// The interface's channels by name, run by run in the order of its channel map: M Main Out,
// A Analog, S S/PDIF, E AES/EBU, P Phones, I Mic/Instrument, R Mix 1 Return, D ADAT.
struct Names
{
    // Letter i belongs to run i of the channel map, and a letter may appear only once in a string,
    // because MixerLayout files the runs by letter.
    const char* outputs;
    const char* inputs;
    const char* mixerOrder; // the mixer inputs' names in the registers' order
};

Names NamesOf(uint32_t boxType, uint32_t m)
{
    switch (boxType)
    {
    case 3:
        return {"MASPD", "IASRD", "AISD"};
    case 5:
        // At quad rate the map has the analog run alone, so the strings shrink with it. A trailing
        // D needs no such case: without ADAT the map ends earlier and the letter goes unused.
        return m == 4 ? Names{"A", "A", "A"} : Names{"MAEPD", "AERD", "AED"};
    case 9:
        return m == 4 ? Names{"A", "A", "A"} : Names{"AESPD", "AESRD", "AESD"};
    case 13:
        return {"MASP", "ASR", "AS"};
    case 15:
        return {"MPD", "ARD", "AD"};
    case 51:
    case 69:
        return {"MASP", "IASR", "IAS"};
    default:
        return {"", "", ""};
    }
}

// The output channel (from 0) each bus output code from 1 sends a bus to, as the console names
// the codes; -1 none.
const int8_t* CodeChannels(uint32_t boxType)
{
    // Entry c - 1 is the left channel of the pair that code c plays on, counted in the order of
    // the output runs.
    static const int8_t kOthers[15] = {12, 2, 4, 6, 8, 0, 10, 14, 16, 18, 20, -1, -1, -1, -1};
    static const int8_t kMolvan[15] = {12, 0, 2, 4, 6, 8, 10, 14, 16, 18, 20, -1, -1, -1, -1};
    static const int8_t kDravo[15] = {2, 0, 4, 6, 8, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The Glendo's buses have fixed codes (2, 6, 7 and 1 for buses 1 to 4).
    static const int8_t kGlendo[15] = {6, 2, -1, -1, -1, 0, 4, -1, -1, -1, -1, -1, -1, -1, -1};
    switch (boxType)
    {
    case 9:
        return kMolvan;
    case 15:
        return kDravo;
    case 51:
    case 69:
        return kGlendo;
    default:
        return kOthers;
    }
}
} // namespace

SimRegisterMixerLayout SimDSPModelBox::MixerLayout(uint32_t boxType, uint32_t rate, uint32_t opticalPhones,
                                                   uint32_t status)
{
    const uint32_t m = rate > 96000 ? 4 : rate > 48000 ? 2 : 1;
    const SimChannelMap map = ChannelMap(boxType, rate, opticalPhones, status);
    const Names names = NamesOf(boxType, m);
    SimRegisterMixerLayout l;
    l.sampleRate = rate ? rate : 48000;
    l.buses = boxType == 51 || boxType == 69 ? 4 : SimDSPModel::kBuses;
    // The mixer inputs: each named input run at its place in the registers' order.
    struct Place
    {
        const SimChannelRun* run = nullptr;
        uint32_t first = 0; // mixer input of its first channel
    };
    // Indexed by the letter's character code; letters with no input run keep a null pointer.
    Place places[128];
    for (size_t r = 0; r < map.input.size() && names.inputs[r]; ++r)
        places[uint8_t(names.inputs[r])].run = &map.input[r];
    uint32_t next = 0;
    for (const char* n = names.mixerOrder; *n; ++n)
    {
        // For type 3 the map's inputs run I, A, S, R, D but the registers want A, I, S, D: A gets
        // mixer inputs 0 to 7, I 8 and 9, S 10 and 11, and ADAT those from 12. The offsets in
        // inputAt are in bytes, three per slot.
        Place& p = places[uint8_t(*n)];
        if (!p.run)
            continue;
        p.first = next;
        for (uint32_t k = 0; k < p.run->count && next < SimRegisterMixerLayout::kMaxInputs; ++k)
            l.inputAt[next++] = int32_t(3 * (p.run->slot + k));
    }
    l.inputs = next;
    if (const SimChannelRun* r = places[uint8_t('R')].run)
        for (uint32_t k = 0; k < 2 && k < r->count; ++k)
            l.returnAt[k] = int32_t(3 * (r->slot + k));
    // The outputs in order, each cabled to the input of its name and number.
    uint32_t o = 0;
    for (size_t r = 0; r < map.output.size() && names.outputs[r]; ++r)
    {
        const SimChannelRun& run = map.output[r];
        const char name = names.outputs[r];
        const Place& to = places[uint8_t(name)];
        for (uint32_t k = 0; k < run.count && o < SimRegisterMixerLayout::kMaxOutputs; ++k, ++o)
        {
            l.outputAt[o] = int32_t(3 * (run.slot + k));
            // Outputs such as M and P have no input of their name and stay without a cable. R is
            // shut out because it has no place in the mixer order, and its first would read as
            // mixer input 0.
            if (to.run && name != 'R' && k < to.run->count && to.first + k < l.inputs)
                l.cableTo[o] = int32_t(to.first + k);
        }
    }
    l.outputs = o;
    const int8_t* codes = CodeChannels(boxType);
    // A code counts only when both channels of its pair exist. On type 9 code 8 means channel 14,
    // which needs 16 outputs; with ADAT off there are 14 and the code keeps its default.
    for (uint32_t c = 1; c < SimRegisterMixerLayout::kCodes; ++c)
        if (codes[c - 1] >= 0 && uint32_t(codes[c - 1]) + 1 < l.outputs)
            l.pairOfCode[c] = codes[c - 1] / 2;
    return l;
}

void SimDSPModelBox::UpdateMixer()
{
    // Snapshots are made first, each under its own lock, so neither lock is held while
    // fMixer.Change runs the callback.
    const Mix mix = CurrentMix();
    RegisterInput glendo[4][10];
    if (IsGlendoType())
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t slot = 0; slot < 10; ++slot)
                glendo[b][slot] = fBusInputs[b][slot];
    }
    const bool isGlendo = IsGlendoType();
    fMixer.Change(
        [&](SimRegisterMixerControls& c)
        {
            for (uint32_t b = 0; b < kBuses; ++b)
            {
                const Bus& bus = mix.buses[b];
                // The registers give the top byte of a 16-bit volume: 0x80 becomes 0x8000.
                c.bus[b].volume = uint16_t(bus.volume << 8);
                c.bus[b].output = bus.output & 0xF;
                c.bus[b].mute = (bus.output & 0x10) != 0;
                for (uint32_t i = 0; i < kInputs; ++i)
                {
                    SimRegisterMixerControls::Cross& x = c.cross[b][i];
                    if (isGlendo)
                    {
                        // Inputs 4 and 5 sit at slots 8 and 9 (and the other way round).
                        const uint32_t slot = i == 4 || i == 5 ? i + 4 : i == 8 || i == 9 ? i - 4 : i;
                        const uint32_t w = slot < 10 ? glendo[b][slot].level : 0;
                        x.volume = uint16_t((w & 0xFF) << 8);
                        x.pan = uint8_t(w >> 8);
                        x.mute = (w >> 16 & 1) != 0;
                        x.solo = (w >> 17 & 1) != 0;
                    }
                    else
                    {
                        const Input& in = bus.inputs[i];
                        x.volume = uint16_t(in.volume << 8);
                        x.pan = in.pan;
                        x.mute = (in.switches & 1) != 0;
                        x.solo = (in.switches & 2) != 0;
                    }
                }
            }
            for (uint32_t i = 0; i < kInputs && i < SimRegisterMixerLayout::kMaxInputs; ++i)
                c.input[i].phaseInvert = mix.settings[i].phaseInvert;
        });
}

bool SimDSPModelBox::SetGenerator(uint32_t input, const SimMixerGenerator& generator)
{
    // Before its first stream the mixer has no layout: the inputs of the configured rate count.
    uint32_t inputs = fMixer.Layout().inputs;
    if (inputs == 0)
    {
        uint32_t opticalPhones;
        {
            std::lock_guard<std::mutex> lk(fRegsLock);
            opticalPhones = fOpticalPhones;
        }
        // The count doesn't depend on where the status slots end, so the status argument can be
        // left out.
        inputs = MixerLayout(fBoxType, ConfiguredRate(), opticalPhones).inputs;
    }
    if (input >= inputs)
        return false;
    fMixer.Change([&](SimRegisterMixerControls& c) { c.input[input].generator = generator; });
    return true;
}

void SimDSPModelBox::ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode)
{
    fMixer.Process(hostFrame, frameData, mode);
    fMixing = true;
}

// Called frame by frame, but queues at most one round per kMeterFrames frames. fMeterDue is never
// set further ahead than that, so a larger distance shows that the frame count has started again.
void SimDSPModelBox::QueueMeterRound()
{
    // A new stream counts its frames from 0.
    if (fMeterDue > fMixer.Frames() + kMeterFrames)
        fMeterDue = fMixer.Frames();
    if (fMixer.Frames() < fMeterDue)
        return;
    // Rounds wait while other status is queued: the mixer's reports go first.
    if (IsGlendoType())
    {
        std::lock_guard<std::mutex> lk(fRegsLock);
        if (fGlendoTaken < fGlendoStatus.size())
            return;
    }
    else if (PendingStatus() != 0 || BusesToReport() != 0)
        return;
    // Set only now that the round really goes out: a round held back by other status stays due and
    // follows as soon as the queue is empty.
    fMeterDue = fMixer.Frames() + kMeterFrames;
    fMixer.TakeLevels(fLevels);
    const SimRegisterMixerLayout layout = fMixer.Layout();
    auto pairPeak = [&](int32_t pair, uint32_t side)
    {
        const uint32_t o = 2 * uint32_t(pair) + side;
        return pair >= 0 && o < layout.outputs ? SimRegisterMixer::MeterByte(fLevels.output[o]) : uint8_t(0);
    };
    if (IsGlendoType())
    {
        const Mix mix = CurrentMix();
        std::lock_guard<std::mutex> lk(fRegsLock);
        // Each bus's output pair at the code's place (code c: indices 2c - 2 and 2c - 1).
        for (uint32_t b = 0; b < 4; ++b)
        {
            // Code 6 is sent as indices 0x8A and 0x8B. A bus with code 0 or a code above 7 sends
            // no output meters.
            const uint32_t code = mix.buses[b].output & 0xF;
            if (code == 0 || code > 7)
                continue;
            for (uint32_t side = 0; side < 2; ++side)
                fGlendoStatus.push_back(31u << 3 | uint32_t(pairPeak(layout.pairOfCode[code], side)) << 8 |
                                        uint32_t(0x80 | (2 * (code - 1) + side)) << 16);
        }
        // The inputs by the DSP's numbers (4 and 5 at 8 and 9); the last completes the round.
        for (uint32_t j = 0; j < 10; ++j)
        {
            // Numbers 4 to 7 have no mixer input: they map to kMaxInputs, fail the range test and
            // send 0, which keeps the round at ten values.
            const uint32_t i = j == 8 || j == 9 ? j - 4 : j < 4 ? j : SimRegisterMixerLayout::kMaxInputs;
            const uint8_t v = i < layout.inputs ? SimRegisterMixer::MeterByte(fLevels.input[i]) : 0;
            fGlendoStatus.push_back(31u << 3 | uint32_t(v) << 8 | j << 16);
        }
        return;
    }
    uint8_t inputs[SimRegisterMixerLayout::kMaxInputs] = {};
    for (uint32_t i = 0; i < layout.inputs; ++i)
        inputs[i] = SimRegisterMixer::MeterByte(fLevels.input[i]);
    // The pairs the buses play on (a driver that does not name the metered output takes its
    // own from them), then the metered output's with the inputs.
    const Mix mix = CurrentMix();
    const uint32_t code = MeteredOutput() & 0xF;
    // Bit c is set once code c has been sent, so buses that share an output pair report it once.
    // The metered output's bit is set at the start because its levels go last, with the inputs.
    uint32_t sent = 1u << code;
    for (const Bus& bus : mix.buses)
    {
        const uint32_t c = bus.output & 0xF;
        if (sent & (1u << c))
            continue;
        sent |= 1u << c;
        // No inputs go along (count 0), so this doesn't complete a round. The code itself serves
        // as the pair number: code 3 gives indices 0x86 and 0x87, unlike the Glendo's 2c - 2.
        QueueMeters(nullptr, 0, c, pairPeak(layout.pairOfCode[c], 0), pairPeak(layout.pairOfCode[c], 1));
    }
    // The round holds the inputs the interface has at this rate and optical mode (the driver counts
    // the same): its last one completes the round.
    const int32_t pair = layout.pairOfCode[code];
    // Type 3 with ADAT input at 96000 has 8 + 2 + 2 + 4 = 16 mixer inputs, fewer than the 20 of
    // MixerInputs(), so the round ends at input 15.
    QueueMeters(inputs, std::min(layout.inputs, MixerInputs()), code, pairPeak(pair, 0), pairPeak(pair, 1));
}
