/*
 * Plays the DSP side of a simulated audio interface. Addressed parameters are decoded into the
 * mixer's controls and listed back in the same numbering. DescribeStreams turns the rate and
 * optical bank registers into channel counts, slot maps, the mixer's layout and the meter frame,
 * and must run again when those registers change. Each audio frame passes through ProcessFrame,
 * and WriteInputStatus adds the meter byte and scope words. Block writes to the packet window go
 * to a peer whose answers are sent back later. One mutex guards the meter, scope, packet and lock
 * state, and is released before peers, senders or the interface are called.
 */
#include "SimModels/SimFxDSPModel.h"

#include "SimModels/SimBoxInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
// The bit of the configuration register that FrontPanelChange sets or clears while leaving the
// others alone.
constexpr uint32_t kWordClockOut = 0x08000000;

// Bank slots: ADAT 8 (4 at double rate), TOSLink 4 (2 on the hybrids).
uint32_t BankSlots(uint32_t banks, uint32_t on, uint32_t tos, uint32_t m, bool hybrid)
{
    // The TOSLink bit counts only while the bank itself is on; a bank that is off takes no slots
    // whatever its mode bit says.
    if (!(banks & on))
        return 0;
    if (banks & tos)
        return hybrid ? 2 : 4;
    // Both callers return earlier at quad rate, so the multiplier is 1 or 2 here.
    return m == 2 ? 4 : 8;
}

// Writes the low 24 bits, most significant byte first: 0x123456 becomes 12 34 56. The top byte of
// v is dropped, and p must have room for three bytes.
void PutBE24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
} // namespace

// A meter type of 0 asks for the default, which is 53 on a hybrid and 21 otherwise.
SimFxDSPModel::SimFxDSPModel(bool hybrid, uint32_t meterType)
    : fHybrid(hybrid), fMeterType(meterType ? meterType
                                  : hybrid  ? 53
                                            : 21)
{
    // A test signal the environment names stands in for the samples on the scope.
    const char* scope = std::getenv("ORVO_SIM_SCOPE");
    SimScopeSignal named;
    fScopeOverride = scope && named.Parse(scope);
    // Builds a frame for 48000 Hz without optical banks, so that MeterByte has something to return
    // before a stream is described. The layout must be set first because the frame is made from
    // it.
    fMeterLayout = SimFxMeter::LayoutFor(fMeterType, 48000, 0);
    fMeterFrame = SimFxMeter::Frame(fMeterLayout, fMeterLevels);
    // The echo peer: every packet comes straight back.
    fPeer = [](const std::vector<uint8_t>& packet) { return std::vector<std::vector<uint8_t>>{packet}; };
    // The monitor level works on the main outputs (the first pair) from power on; the reverb's
    // bands and reflections are at the console's defaults.
    fMixer.Change(
        [](SimMixerControls& c)
        {
            c.output[0].monitor = true;
            c.reverb.timeLow = 100.0f;
            c.reverb.timeMid = 50.0f;
            c.reverb.timeHigh = 25.0f;
            c.reverb.reflectionsLevel = 1.0f;
        });
}

namespace
{
// A parameter of a strip's effect pages (the console's pages: 1 EQ on, 2-8 the bands, 9 dynamics
// on, 10 compressor, 11 leveler); false for one the strip does not hold.
bool SetStripParameter(SimMixerControls::Strip& strip, uint32_t page, uint32_t row, uint32_t size, float f,
                       bool number, uint32_t value)
{
    // Switches and types need a one-byte write, levels a finite four-byte float. A row with the
    // wrong size returns false and leaves the old value, as does a band frequency of zero or
    // below. Other floats are stored without a range check.
    const bool one = size == 1, on = one && value != 0;
    if (page == 1 && row == 0 && one)
        strip.eqOn = on;
    else if (page >= 2 && page <= 8)
    {
        // Page 2 is band 0 and page 8 is band 6, so the strip must hold at least seven bands.
        SimMixerControls::Band& band = strip.band[page - 2];
        if (row == 0 && one)
            band.enabled = on;
        else if (row == 1 && one)
            band.type = uint8_t(value);
        else if (row == 2 && number && f > 0)
            band.frequency = f;
        else if (row == 3 && number)
            band.gainDb = f;
        else if (row == 4 && number)
            band.width = f;
        else
            return false;
    }
    else if (page == 9 && row == 0 && one)
        strip.dynamicsOn = on;
    else if (page == 10)
    {
        SimMixerControls::Compressor& c = strip.compressor;
        if (row == 0 && one)
            c.on = on;
        else if (row == 1 && number)
            c.thresholdDb = f;
        else if (row == 2 && number)
            c.ratio = f;
        else if (row == 3 && number)
            c.attackMs = f;
        else if (row == 4 && number)
            c.releaseMs = f;
        else if (row == 5 && number)
            c.trimDb = f;
        else if (row == 6 && one)
            c.rms = on;
        else
            return false;
    }
    else if (page == 11)
    {
        SimMixerControls::Leveler& l = strip.leveler;
        if (row == 0 && one)
            l.on = on;
        else if (row == 1 && one)
            l.limit = on;
        else if (row == 2 && number)
            l.makeupGain = f;
        else if (row == 3 && number)
            l.reduction = f;
        else
            return false;
    }
    else
        return false;
    return true;
}
} // namespace

// Splits the address into four bytes, from the top: table, page, row, index. For example
// 0x02050301 is table 2, page 5, row 3, index 1, the fader of input 3 in bus 1. An address or size
// that matches no branch changes nothing and reports nothing.
void SimFxDSPModel::SetParameter(uint32_t address, uint32_t size, uint32_t value)
{
    const uint32_t table = address >> 24, page = (address >> 16) & 0xFF, row = (address >> 8) & 0xFF,
                   index = address & 0xFF;
    float f = 0.0f;
    // Takes the four bytes as a float without converting the number: 0x3F800000 becomes 1.0. For a
    // one-byte write the result is meaningless, and `number` keeps it from being used; it also
    // keeps out infinities and NaN.
    std::memcpy(&f, &value, sizeof f);
    const bool number = size == 4 && std::isfinite(f);
    const bool on = size == 1 && value != 0;
    // The lambda refers to locals of this call, so it has to run before SetParameter returns.
    fMixer.Change(
        [&](SimMixerControls& c)
        {
            if (table == 0 && page == 0 && row == 0 && number)
                c.monitor = f;
            else if (table == 0 && page == 0 && row >= 1 && row <= 6)
            {
                // Talkback (rows 1, 3, 5) and listenback (2, 4, 6): on, input, dim.
                SimMixerControls::Talk& t = row % 2 ? c.talkback : c.listenback;
                if (row <= 2 && size == 1)
                    t.on = on;
                else if (row <= 4 && size == 1)
                    t.input = value & 0xFF;
                else if (row >= 5 && number)
                    t.dim = f;
            }
            else if (table == 0 && page == 0 && row == 7 && size == 4)
            {
                // The scope's pair: the pair in the low byte, the direction (1 input, 3 output) in
                // the top byte.
                c.scopePair = value & 0xFF;
                // For example 0x03000002 selects output pair 2. A top byte other than 3 selects an
                // input pair.
                c.scopeOutput = (value >> 24) == 3;
            }
            else if (table == 1 && index < SimMixerLayout::kMaxInputs && page == 0)
            {
                // Rows 6 to 8 are dropped on an input without protection, and Parameters leaves
                // out the same rows, so both must keep the same test.
                SimMixerControls::Input& in = c.input[index];
                if (row == 0 && size == 1)
                    in.phaseInvert = on;
                else if (row == 1 && size == 1)
                    in.stereo = on;
                else if (row == 2 && number)
                    in.trimDb = f;
                else if (row == 9 && size == 1)
                    in.pad = on;
                else if (row >= 6 && row <= 8 && size == 1 && HasProtection(index))
                    (row == 6 ? in.limit : row == 7 ? in.lookahead : in.softClip) = on;
            }
            else if (table == 1 && index < SimMixerLayout::kMaxInputs && page == 12)
            {
                SimMixerControls::Input& in = c.input[index];
                if (row == 0 && number)
                    in.reverbSend = f;
                else if (row == 2 && number)
                    in.reverbSendPan = f;
            }
            else if (table == 1 && index < SimMixerLayout::kMaxInputs && page >= 1 && page <= 11)
                SetStripParameter(c.input[index].strip, page, row, size, f, number, value);
            else if (table == 2 && index < SimMixerLayout::kMaxBuses && page == 0)
            {
                SimMixerControls::Bus& bus = c.bus[index];
                if (row == 0 && size == 1)
                    bus.assign = value & 0xFF;
                else if (row == 1 && size == 1)
                    bus.mute = on;
                else if (row == 2 && number)
                    bus.fader = f;
            }
            else if (table == 2 && index < SimMixerLayout::kMaxBuses && page == 1)
            {
                SimMixerControls::Bus& bus = c.bus[index];
                if (row == 0 && number)
                    bus.reverbSend = f;
                else if (row == 1 && number)
                    bus.reverbReturn = f;
            }
            else if (table == 2 && index < SimMixerLayout::kMaxBuses && page >= 2 &&
                     page - 2 < SimMixerLayout::kMaxInputs)
            {
                // Here the page carries the input, counted from 2 because pages 0 and 1 hold the
                // bus's own settings, and the index carries the bus. The test for page >= 2 comes
                // before the subtraction, which would otherwise wrap around.
                SimMixerControls::Cross& x = c.cross[index][page - 2];
                if (row == 0 && size == 1)
                    x.mute = on;
                else if (row == 1 && size == 1)
                    x.solo = on;
                else if (row == 2 && number)
                    x.pan = f;
                else if (row == 3 && number)
                    x.fader = f;
                else if (row == 5 && number)
                    x.balance = f;
                else if (row == 6 && number)
                    x.width = f;
            }
            else if (table == 3 && index < SimMixerLayout::kMaxOutputs / 2 && page == 12)
            {
                // Table 3 is indexed by pair and not by channel, so the limit is half the number
                // of outputs.
                SimMixerControls::OutputPair& out = c.output[index];
                if (row == 0 && size == 1)
                    out.monitor = on;
                else if (row == 1 && size == 1)
                    out.talkback = on;
                else if (row == 2 && size == 1)
                    out.listenback = on;
                else if (row == 3 && size == 1)
                    out.mute = on;
                else if (row == 4 && number)
                    out.fader = f;
            }
            else if (table == 3 && index < SimMixerLayout::kMaxOutputs / 2 && page == 11)
            {
                // The pair's reverb send and return (the console's page 12).
                SimMixerControls::OutputPair& out = c.output[index];
                if (row == 0 && number)
                    out.reverbSend = f;
                else if (row == 1 && number)
                    out.reverbReturn = f;
            }
            else if (table == 3 && index < SimMixerLayout::kMaxOutputs / 2 && page <= 10)
                // The pair's effect pages sit one below the console's.
                SetStripParameter(c.output[index].strip, page + 1, row, size, f, number, value);
            else if (table == 4 && page == 0 && index == 0)
            {
                // There is one reverb, so only index 0 is accepted. Parameters fills rows 2 to 11
                // from an array in this row order; a row moved here has to move there too.
                SimMixerControls::Reverb& r = c.reverb;
                if (row == 0 && size == 1)
                    r.on = on;
                else if (row == 1 && size == 1)
                    r.split = on;
                else if (row == 2 && number)
                    r.predelayMs = f;
                else if (row == 3 && number)
                    r.cutFrequency = f;
                else if (row == 4 && number)
                    r.cutDb = f;
                else if (row == 5 && number)
                    r.timeMs = f;
                else if (row == 11 && number)
                    r.width = f;
                else if (row >= 6 && row <= 8 && number)
                    (row == 6 ? r.timeLow : row == 7 ? r.timeMid : r.timeHigh) = f;
                else if (row == 9 && number)
                    r.crossLow = f;
                else if (row == 10 && number)
                    r.crossHigh = f;
                else if (row == 12 && size == 1)
                    r.reflections = uint8_t(value);
                else if (row == 13 && number)
                    r.reflectionsSize = f;
                else if (row == 14 && number)
                    r.reflectionsLevel = f;
            }
        });
}

namespace
{
// Collects parameters by table, page, row and index.
struct ParameterList
{
    // A reference to the caller's vector, which must outlive the list.
    std::vector<SimFxDSPModel::Parameter>& out;
    void One(uint32_t table, uint32_t page, uint32_t row, uint32_t index, uint32_t value)
    {
        // Only the low byte is kept, so a switch is listed as 0 or 1.
        out.push_back({Address(table, page, row, index), 1, value & 0xFF});
    }
    void Four(uint32_t table, uint32_t page, uint32_t row, uint32_t index, float f)
    {
        // The reverse of the copy in SetParameter: the float's own bits are listed, so 1.0 appears
        // as 0x3F800000 and can be written back unchanged.
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        out.push_back({Address(table, page, row, index), 4, bits});
    }
    // A strip's effect pages as the console numbers them (1 EQ on to 11 leveler), at `page - shift`.
    void Strip(uint32_t table, uint32_t shift, uint32_t index, const SimMixerControls::Strip& s)
    {
        // A shift of 0 serves the inputs and 1 the output pairs, whose EQ switch therefore sits on
        // page 0 and leveler on page 10. SetParameter adds the 1 back. A larger shift would wrap
        // the unsigned page number.
        One(table, 1 - shift, 0, index, s.eqOn);
        for (uint32_t b = 0; b < SimMixerControls::kBands; ++b)
        {
            // Band 0 lands on page 2 for an input and on page 1 for an output pair.
            const uint32_t page = 2 + b - shift;
            One(table, page, 0, index, s.band[b].enabled);
            One(table, page, 1, index, s.band[b].type);
            Four(table, page, 2, index, s.band[b].frequency);
            Four(table, page, 3, index, s.band[b].gainDb);
            Four(table, page, 4, index, s.band[b].width);
        }
        One(table, 9 - shift, 0, index, s.dynamicsOn);
        const SimMixerControls::Compressor& c = s.compressor;
        One(table, 10 - shift, 0, index, c.on);
        Four(table, 10 - shift, 1, index, c.thresholdDb);
        Four(table, 10 - shift, 2, index, c.ratio);
        Four(table, 10 - shift, 3, index, c.attackMs);
        Four(table, 10 - shift, 4, index, c.releaseMs);
        Four(table, 10 - shift, 5, index, c.trimDb);
        One(table, 10 - shift, 6, index, c.rms);
        const SimMixerControls::Leveler& l = s.leveler;
        One(table, 11 - shift, 0, index, l.on);
        One(table, 11 - shift, 1, index, l.limit);
        Four(table, 11 - shift, 2, index, l.makeupGain);
        Four(table, 11 - shift, 3, index, l.reduction);
    }
    static uint32_t Address(uint32_t table, uint32_t page, uint32_t row, uint32_t index)
    {
        // The parts are not masked, so each must stay below 256 or it spills into its neighbour.
        // Table 2, page 5, row 3, index 1 gives 0x02050301.
        return table << 24 | page << 16 | row << 8 | index;
    }
};
} // namespace

// Lists each parameter of the inputs, buses and output pairs in use, with the addresses and sizes
// SetParameter accepts. A new row has to be added in both methods to be settable and listed.
std::vector<SimFxDSPModel::Parameter> SimFxDSPModel::Parameters() const
{
    // The model's mixes and output pairs as its single-rate stream has them.
    const SimMixerLayout layout = MixerLayout(1, 0, ChannelMap(1, 0, fHybrid));
    // The counts are held to the sizes of the control arrays, since the loops below index them
    // directly.
    const uint32_t inputs = std::min(MixerInputs(), SimMixerLayout::kMaxInputs);
    const uint32_t buses = std::min(layout.buses, SimMixerLayout::kMaxBuses);
    // Outputs are controlled in pairs, so the layout's 30 outputs make 15 entries at most.
    const uint32_t pairs = std::min(layout.outputs, SimMixerLayout::kMaxOutputs) / 2;
    // Works on one copy of the controls, so the whole list describes a single moment even if a
    // parameter is set meanwhile.
    const SimMixerControls c = fMixer.Controls();
    std::vector<Parameter> out;
    ParameterList list{out};
    // The monitor level, talkback and listenback.
    list.Four(0, 0, 0, 0, c.monitor);
    list.One(0, 0, 1, 0, c.talkback.on);
    list.One(0, 0, 2, 0, c.listenback.on);
    list.One(0, 0, 3, 0, c.talkback.input);
    list.One(0, 0, 4, 0, c.listenback.input);
    list.Four(0, 0, 5, 0, c.talkback.dim);
    list.Four(0, 0, 6, 0, c.listenback.dim);
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const SimMixerControls::Input& in = c.input[i];
        list.One(1, 0, 0, i, in.phaseInvert);
        list.One(1, 0, 1, i, in.stereo);
        list.Four(1, 0, 2, i, in.trimDb);
        list.One(1, 0, 9, i, in.pad);
        if (HasProtection(i))
        {
            list.One(1, 0, 6, i, in.limit);
            list.One(1, 0, 7, i, in.lookahead);
            list.One(1, 0, 8, i, in.softClip);
        }
        list.Strip(1, 0, i, in.strip);
        list.Four(1, 12, 0, i, in.reverbSend);
        list.Four(1, 12, 2, i, in.reverbSendPan);
    }
    for (uint32_t b = 0; b < buses; ++b)
    {
        const SimMixerControls::Bus& bus = c.bus[b];
        list.One(2, 0, 0, b, bus.assign);
        list.One(2, 0, 1, b, bus.mute);
        list.Four(2, 0, 2, b, bus.fader);
        list.Four(2, 1, 0, b, bus.reverbSend);
        list.Four(2, 1, 1, b, bus.reverbReturn);
        // One page per input within each bus: input 3 is on page 5. Row 4 is passed over, as
        // SetParameter has no use for it either.
        for (uint32_t i = 0; i < inputs; ++i)
        {
            const SimMixerControls::Cross& x = c.cross[b][i];
            list.One(2, i + 2, 0, b, x.mute);
            list.One(2, i + 2, 1, b, x.solo);
            list.Four(2, i + 2, 2, b, x.pan);
            list.Four(2, i + 2, 3, b, x.fader);
            list.Four(2, i + 2, 5, b, x.balance);
            list.Four(2, i + 2, 6, b, x.width);
        }
    }
    for (uint32_t p = 0; p < pairs; ++p)
    {
        const SimMixerControls::OutputPair& o = c.output[p];
        // The shift of 1 moves the strip to pages 0 to 10, leaving page 11 for the reverb levels
        // and page 12 for the pair's switches and fader.
        list.Strip(3, 1, p, o.strip);
        list.Four(3, 11, 0, p, o.reverbSend);
        list.Four(3, 11, 1, p, o.reverbReturn);
        list.One(3, 12, 0, p, o.monitor);
        list.One(3, 12, 1, p, o.talkback);
        list.One(3, 12, 2, p, o.listenback);
        list.One(3, 12, 3, p, o.mute);
        list.Four(3, 12, 4, p, o.fader);
    }
    const SimMixerControls::Reverb& r = c.reverb;
    list.One(4, 0, 0, 0, r.on);
    list.One(4, 0, 1, 0, r.split);
    // The position in this array decides the row: predelayMs is row 2 and width row 11. An entry
    // inserted in the middle would shift the address of each one after it.
    const float reverbRows[] = {r.predelayMs, r.cutFrequency, r.cutDb,    r.timeMs,    r.timeLow,
                                r.timeMid,    r.timeHigh,     r.crossLow, r.crossHigh, r.width};
    for (uint32_t k = 0; k < std::size(reverbRows); ++k)
        list.Four(4, 0, 2 + k, 0, reverbRows[k]);
    list.One(4, 0, 12, 0, r.reflections);
    list.Four(4, 0, 13, 0, r.reflectionsSize);
    list.Four(4, 0, 14, 0, r.reflectionsLevel);
    // The loops do not produce address order: input 0 on page 1 (0x01010000) is added before input
    // 1 on page 0 (0x01000001), because the index is the lowest byte.
    std::sort(out.begin(), out.end(),
              [](const Parameter& a, const Parameter& b) { return a.address < b.address; });
    return out;
}

bool SimFxDSPModel::SetGenerator(uint32_t input, const SimMixerGenerator& generator)
{
    // The check comes before the array is indexed inside the change.
    if (input >= MixerInputs())
        return false;
    fMixer.Change([&](SimMixerControls& c) { c.input[input].generator = generator; });
    return true;
}

SimMixerControls SimFxDSPModel::MixerControls() const
{
    return fMixer.Controls();
}

// Works out, for each mixer input and output, the byte where its sample lies in a frame, or -1
// when the stream does not carry it. Console positions are turned into channel numbers, and the
// map turns those into slots, so the numbers here must agree with the ones ChannelMap hands out.
SimMixerLayout SimFxDSPModel::MixerLayout(uint32_t rateCode, uint32_t banks, const SimChannelMap& map) const
{
    // The mixer's inputs and outputs in the console's order (Mic 1-2, Analog 1-8, S/PDIF, bank A,
    // bank B; Main, Analog 1-8, S/PDIF, Phones, bank A, bank B) by the interface's channel numbers.
    const uint32_t m = SimRateMultiplier(rateCode);
    // Channel k of an optical bank: TOSLink one pair, ADAT eight channels (four at double rate).
    auto bank = [&](uint32_t k, uint32_t tos, uint32_t tosChannel, uint32_t adatChannel) -> uint32_t
    {
        // Zero stands for no channel, and byteOf turns it into -1. Whether the bank is on is not
        // tested here: the channels of a bank that is off are simply absent from the map.
        if (banks & tos)
            return k < 2 ? tosChannel + k : 0;
        return k < (m == 2 ? 4u : 8u) ? adatChannel + k : 0;
    };
    auto inputNumber = [&](uint32_t c) -> uint32_t
    {
        // Positions 0 to 9 are channels 1 to 10 and positions 10 and 11 are channels 15 and 16.
        // Channels 11 to 14 are left out; 13 and 14 are looked up separately as the return pair
        // below.
        if (c < 10)
            return c + 1;
        if (c < 12)
            return 15 + (c - 10);
        if (c < 20)
            return bank(c - 12, 0x10000, 25, 17);
        return bank(c - 20, 0x100000, 35, 27);
    };
    auto outputNumber = [&](uint32_t o) -> uint32_t
    {
        // The console lists the main pair first, but its channels are 9 and 10. So position 2 is
        // channel 1, positions 10 and 11 are channels 13 and 14, and positions 12 and 13 are
        // channels 11 and 12.
        if (o < 2)
            return 9 + o;
        if (o < 10)
            return o - 1;
        if (o < 12)
            return 13 + (o - 10);
        if (o < 14)
            return 11 + (o - 12);
        if (o < 22)
            return bank(o - 14, 0x40000, 23, 15);
        return bank(o - 22, 0x400000, 33, 25);
    };
    const std::map<uint32_t, uint32_t> in = SimChannelMap::SlotsByNumber(map.input);
    const std::map<uint32_t, uint32_t> out = SimChannelMap::SlotsByNumber(map.output);
    auto byteOf = [](const std::map<uint32_t, uint32_t>& slots, uint32_t number) -> int32_t
    {
        const auto it = number ? slots.find(number) : slots.end();
        // Each slot takes three bytes, so slot 2, the first after two status slots, starts at byte
        // 6.
        return it == slots.end() ? -1 : int32_t(3 * it->second);
    };
    SimMixerLayout l;
    l.sampleRate = SimRateOfCode(rateCode);
    l.inputs = 28;
    l.outputs = 30;
    l.buses = m == 4 ? 4 : 8;
    int32_t meter = 0;
    for (uint32_t c = 0; c < l.inputs; ++c)
    {
        l.inputAt[c] = byteOf(in, inputNumber(c));
        // Only carried inputs take a meter number, so the numbers run without gaps when a bank is
        // off.
        if (l.inputAt[c] >= 0)
            l.meterInput[c] = meter++;
    }
    for (uint32_t o = 0; o < l.outputs; ++o)
    {
        l.outputAt[o] = byteOf(out, outputNumber(o));
        // A cable between the outputs and inputs of the same name: Analog, S/PDIF and the banks.
        const uint32_t c = o >= 2 && o < 12 ? o : o >= 14 ? o - 2 : 0;
        // Outputs 2 to 11 face the input of the same position, and outputs from 14 on the one two
        // positions lower: output 14 goes to input 12. Zero means no cable, which covers outputs
        // 0, 1, 12 and 13. Both ends must be in the stream.
        if (c && l.outputAt[o] >= 0 && l.inputAt[c] >= 0)
            l.cableTo[o] = int32_t(c);
    }
    // Meter order: the pairs the stream carries, S/PDIF first on the hybrid below quad rate.
    const uint32_t hybridOrder[] = {5, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // Output meters are counted from zero again, separately from the inputs.
    meter = 0;
    for (uint32_t k = 0; k < 15; ++k)
    {
        // Entry 5 is outputs 10 and 11, the S/PDIF pair that a hybrid meters first.
        const uint32_t pair = fHybrid && m != 4 ? hybridOrder[k] : k;
        // Testing the left side is enough, because ChannelMap adds output channels in runs of even
        // length and a pair is carried whole or not at all.
        if (l.outputAt[2 * pair] < 0)
            continue;
        l.meterOutput[2 * pair] = meter++;
        l.meterOutput[2 * pair + 1] = meter++;
    }
    l.returnAt[0] = byteOf(in, 13);
    l.returnAt[1] = byteOf(in, 14);
    return l;
}

void SimFxDSPModel::ProcessFrame(const uint8_t* hostFrame, uint8_t* frameData, SimLoopMode mode)
{
    // Once a frame has been mixed, the flag makes WriteInputStatus take the scope and meter values
    // from the mixer instead of the generated signal and the frame's overall peak.
    fMixer.Process(hostFrame, frameData, mode);
    fMixing.store(true, std::memory_order_relaxed);
}

uint32_t SimFxDSPModel::OutputChannels(uint32_t rateCode, uint32_t banks, bool hybrid)
{
    // The fixed 14 covers the slots before the banks in ChannelMap and must change with it. At
    // double rate with both banks on ADAT the result is 14 + 4 + 4 = 22. Quad rate has no banks,
    // and the hybrid carries one pair more.
    const uint32_t m = SimRateMultiplier(rateCode);
    if (m == 4)
        return hybrid ? 12 : 10;
    return 14 + BankSlots(banks, 0x100, 0x40000, m, hybrid) + BankSlots(banks, 0x200, 0x400000, m, hybrid);
}

uint32_t SimFxDSPModel::InputChannels(uint32_t rateCode, uint32_t banks, bool hybrid)
{
    // The fixed 18 is where ChannelMap starts the banks. At single rate, bank A on ADAT and bank B
    // on TOSLink give 18 + 8 + 4 = 30, or 28 on a hybrid.
    const uint32_t m = SimRateMultiplier(rateCode);
    if (m == 4)
        return 14;
    return 18 + BankSlots(banks, 0x1, 0x10000, m, hybrid) + BankSlots(banks, 0x2, 0x100000, m, hybrid);
}

// Appends one bank's channels at slot `next` and moves `next` past them. A bank that is off moves
// nothing, so the second bank closes up to the fixed channels.
void SimFxDSPModel::AddBank(std::vector<SimChannelRun>& runs, uint32_t& next, uint32_t banks,
                            const Bank& bank, uint32_t multiplier, uint32_t tosSlots)
{
    if (!(banks & bank.on))
        return;
    if (banks & bank.tos)
    {
        // TOSLink names two channels but may take four slots; the remaining two stay without a
        // channel number. Advancing by two there would put the next bank in the wrong place.
        SimChannelMap::Add(runs, next, 2, bank.tosChannel);
        next += tosSlots;
        return;
    }
    const uint32_t adat = multiplier == 2 ? 4 : 8;
    SimChannelMap::Add(runs, next, adat, bank.adatChannel);
    next += adat;
}

// Assigns channel numbers to slots, counted from the status slots at the front. Slot positions
// stay fixed when a rate drops a pair, so a channel keeps its place; the totals in InputChannels
// and OutputChannels count the unnamed slots too.
SimChannelMap SimFxDSPModel::ChannelMap(uint32_t rateCode, uint32_t banks, bool hybrid, uint32_t status)
{
    const uint32_t S = status;
    const uint32_t m = SimRateMultiplier(rateCode);
    const uint32_t tos = hybrid ? 2 : 4;
    SimChannelMap map;
    SimChannelMap::Add(map.output, S + 2, 8, 1);
    // At quad rate only the hybrid carries channels 9 and 10, which is why it has 12 output slots
    // there and the other 10.
    if (m != 4 || hybrid)
        SimChannelMap::Add(map.output, S + 10, 2, 9);
    // Above single rate these two slots are still in the frame but belong to no channel.
    if (m == 1)
        SimChannelMap::Add(map.output, S, 2, 11);
    if (m != 4)
    {
        SimChannelMap::Add(map.output, S + 12, 2, 13);
        uint32_t next = S + 14;
        AddBank(map.output, next, banks, {0x100, 0x40000, 15, 23}, m, tos);
        AddBank(map.output, next, banks, {0x200, 0x400000, 25, 33}, m, tos);
    }
    SimChannelMap::Add(map.input, S, 2, 1);
    SimChannelMap::Add(map.input, S + 2, 8, 3);
    if (m == 1)
        SimChannelMap::Add(map.input, S + 10, 2, 11);
    SimChannelMap::Add(map.input, S + 12, 2, 13);
    if (m != 4)
    {
        SimChannelMap::Add(map.input, S + 14, 2, 15);
        // The fixed inputs end at S + 15, so S + 16 and S + 17 are unnamed. Starting the banks at
        // S + 16 would disagree with the 18 in InputChannels.
        uint32_t next = S + 18;
        AddBank(map.input, next, banks, {0x1, 0x10000, 17, 25}, m, tos);
        AddBank(map.input, next, banks, {0x2, 0x100000, 27, 35}, m, tos);
    }
    return map;
}

void SimFxDSPModel::PowerOn(SimRegisterAccess& regs)
{
    // Both halves of the host address start as all ones, which HostAddressValid reads as no
    // address until the host writes one.
    regs.Put(kConfig, kPowerOnConfig);
    regs.Put(kHostAddress, 0xffffffff);
    regs.Put(kHostAddress + 4, 0xffffffff);
}

bool SimFxDSPModel::OnRegisterWrite(SimRegisterAccess&, uint32_t address, uint32_t value)
{
    // The register holds only the last value, so the writes are also recorded in order for
    // ControlWrites.
    if (address == kDSPControl)
    {
        std::lock_guard<std::mutex> lk(fLock);
        fControl.push_back(value);
    }
    return false; // every register keeps what was written
}

bool SimFxDSPModel::OnBlockWrite(SimRegisterAccess& regs, uint64_t offset, const uint8_t* bytes,
                                 uint32_t length, uint32_t& rcode)
{
    // The window is matched on its whole 64-bit offset, with 0xFFFF above the register address. A
    // write that starts elsewhere, even inside the window, is left to the interface.
    if (offset != (uint64_t(0xFFFF) << 32 | kPacketWindow))
        return false;
    if (!bytes || length == 0 || length > kMaxPacket)
    {
        // The window itself takes it (the interface answers); the DSP does not read it.
        std::lock_guard<std::mutex> lk(fLock);
        fRefused++;
        return false;
    }
    std::vector<uint8_t> packet(bytes, bytes + length);
    Peer peer;
    {
        // The peer is copied under the lock and called after its release. It may then use this
        // model's own methods, which would deadlock on the non-recursive mutex otherwise.
        std::lock_guard<std::mutex> lk(fLock);
        if (fKeepReceived)
            fReceived.push_back(packet);
        // Counts each accepted packet, also when copies are not being kept.
        fTaken++;
        peer = fPeer;
    }
    // The write succeeds whether or not a peer is set; without one the packet is taken and nothing
    // comes back.
    rcode = kSimBlockComplete;
    if (peer)
    {
        // The peer runs now, within the write, and only the sending of its answers is put off. The
        // action holds a plain pointer to the model, which must still exist when it runs.
        std::vector<std::vector<uint8_t>> answers = peer(packet);
        // Sent after the transaction, outside the register lock, in order.
        regs.Later(
            [this, answers = std::move(answers)]
            {
                for (const std::vector<uint8_t>& a : answers)
                    SendPacket(a);
            });
    }
    return true;
}

void SimFxDSPModel::DescribeStreams(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    // Must come first: it sets the rate and status channels in setup and rebuilds the meter frame.
    // It also takes fLock itself, so this method may lock only after it returns.
    const uint32_t code = DescribeRate(regs, setup);
    const uint32_t banks = regs.Get(kBanks);
    setup.inputChannels = InputChannels(code, banks, fHybrid);
    setup.outputChannels = OutputChannels(code, banks, fHybrid);
    // The rounding includes the two status channels: 16 channels become (16 + 5) / 4 * 4 - 2 = 18,
    // while 14 and 18 stay as they are.
    if (fHybrid)
    {
        // The hybrids align their frames to whole groups of four channels.
        setup.inputChannels = (setup.inputChannels + 2 + 3) / 4 * 4 - 2;
        setup.outputChannels = (setup.outputChannels + 2 + 3) / 4 * 4 - 2;
    }
    setup.channels = ChannelMap(code, banks, fHybrid);
    // The mixer's byte offsets depend on how many status slots precede the audio. With a count
    // other than 2 it gets a map of its own, while setup keeps the standard one.
    const uint32_t slots = StatusSlots();
    fMixer.SetLayout(
        MixerLayout(code, banks, slots == 2 ? setup.channels : ChannelMap(code, banks, fHybrid, slots)));
    std::lock_guard<std::mutex> lk(fLock);
    // The scope words exist at single and double rate only; at quad rate ScopeAt returns 0.
    fScopeOn = SimRateMultiplier(code) <= 2;
}

// Runs the same description from two given words instead of an interface's registers. The setup is
// thrown away; what remains is the effect on the model: mixer layout, meter frame, scope rate and
// scope switch.
void SimFxDSPModel::DescribeStreamsFor(uint32_t config, uint32_t banks)
{
    // The two words the description reads, as the register file holds them.
    struct Words : SimRegisterAccess
    {
        uint32_t config, banks;
        uint32_t Get(uint32_t address) const override
        {
            // Other registers read as zero, so a further register used by the description would
            // have to be added here.
            return address == kConfig ? config : address == kBanks ? banks : 0;
        }
        void Put(uint32_t, uint32_t) override {}
        void Later(std::function<void()> action) override { action(); }
    } words;
    words.config = config;
    words.banks = banks;
    SimStreamSetup setup;
    DescribeStreams(words, setup);
}

uint32_t SimFxDSPModel::DescribeRate(SimRegisterAccess& regs, SimStreamSetup& setup)
{
    const uint32_t code = SimRateCode(regs.Get(kConfig));
    setup.sampleRate = SimRateOfCode(code);
    // Gives 8, 16 or 32 frames per packet at single, double and quad rate.
    setup.framesPerPacket = 8 * SimRateMultiplier(code);
    setup.inputStatusChannels = 2;
    setup.outputStatusChannels = 2;
    const SimFxMeter::Layout layout = SimFxMeter::LayoutFor(fMeterType, setup.sampleRate, regs.Get(kBanks));
    std::lock_guard<std::mutex> lk(fLock);
    // The generated scope signal needs the stream's rate to keep its pitch after a rate change.
    fScopeSignal.sampleRate = setup.sampleRate;
    fMeterLayout = layout;
    // The frame's size depends on the layout, so the two are replaced together under one lock.
    fMeterFrame = SimFxMeter::Frame(fMeterLayout, fMeterLevels);
    return code;
}

uint8_t SimFxDSPModel::MeterByte(uint64_t frame) const
{
    std::lock_guard<std::mutex> lk(fLock);
    // Each meter byte fills as many audio frames as the rate multiplier.
    const uint64_t m = fMeterLayout.multiplier, n = fMeterFrame.size();
    // With a multiplier of 2 and 10 meter bytes the pattern repeats every 20 frames: frame 23
    // gives 23 % 20 / 2 = byte 1. The test of n also prevents a division by zero.
    return n ? fMeterFrame[size_t(frame % (m * n) / m)] : 0;
}

void SimFxDSPModel::SetMeterLevels(const SimFxMeter::Levels& levels)
{
    std::lock_guard<std::mutex> lk(fLock);
    fMeterLevels = levels;
    fMeterFrame = SimFxMeter::Frame(fMeterLayout, fMeterLevels);
}

SimFxMeter::Layout SimFxDSPModel::MeterLayout() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fMeterLayout;
}

void SimFxDSPModel::WriteInputStatus(uint8_t* frameData, uint32_t dataBytes, uint64_t frameIndex, uint32_t)
{
    // Requires the frame to reach past the meter byte; a shorter one is left untouched.
    if (!frameData || dataBytes <= kMeterByte)
        return;
    const uint32_t at = ScopeAt();
    // The audio this frame carries (the host's own in loopback), before the status bytes go in.
    const float peak = AudioPeak(frameData, dataBytes, at);
    // Every frame of the stream comes here: the model's lock is taken once for it.
    std::lock_guard<std::mutex> lk(fLock);
    frameData[0] = 0;
    frameData[kMeterByte] = NextMeterByteLocked(frameIndex, peak);
    if (dataBytes > 4)
        frameData[4] = 0; // no MIDI byte in this frame
    // The scope needs six bytes, two samples of three. A signal set by the test wins over the
    // mixer, and before anything has been mixed the generated signal is used as well.
    if (at && dataBytes >= at + 6 && !fScopeOverride && fMixing.load(std::memory_order_relaxed))
    {
        // The selected pair's samples as the mixer has them.
        auto word = [](float x)
        {
            // Full scale is 2^23, but the largest positive sample is one less: 1.0 becomes
            // 0x7FFFFF and -1.0 becomes 0x800000. Without the second limit 1.0 would turn into the
            // most negative sample.
            const float s = std::clamp(x, -1.0f, 1.0f) * 8388608.0f;
            return uint32_t(int32_t(std::lrint(std::min(s, 8388607.0f)))) & 0xFFFFFF;
        };
        PutBE24(frameData + at, word(fMixer.ScopeLeft()));
        PutBE24(frameData + at + 3, word(fMixer.ScopeRight()));
    }
    else if (at && dataBytes >= at + 6)
    {
        PutBE24(frameData + at, fScopeSignal.LeftWord(frameIndex));
        PutBE24(frameData + at + 3, fScopeSignal.RightWord(frameIndex));
    }
}

// Returns the largest magnitude in the frame as a fraction of full scale, from 0 to 1.0.
float SimFxDSPModel::AudioPeak(const uint8_t* frameData, uint32_t dataBytes, uint32_t scopeAt)
{
    int32_t most = 0;
    // 24-bit big-endian samples, three bytes a channel, after the two status channels.
    for (uint32_t b = 6; b + 3 <= dataBytes; b += 3)
    {
        // The scope's own words are skipped, or they would be metered as if they were audio.
        if (scopeAt && b >= scopeAt && b < scopeAt + 6)
            continue;
        // The sample is placed in the top three bytes and shifted down so that its sign is carried
        // along: FF FF FF becomes -1, not 16777215.
        int32_t v = int32_t(uint32_t(frameData[b]) << 24 | uint32_t(frameData[b + 1]) << 16 |
                            uint32_t(frameData[b + 2]) << 8) >>
                    8;
        v = v < 0 ? -v : v;
        most = v > most ? v : most;
    }
    return float(most) / float(1 << 23);
}

// The caller must hold fLock. Frames have to arrive in order, since the meter frame is rebuilt
// only on the first audio frame of each cycle and then read out byte by byte.
uint8_t SimFxDSPModel::NextMeterByteLocked(uint64_t frame, float peak)
{
    const uint64_t m = fMeterLayout.multiplier, n = fMeterFrame.size();
    if (!n)
        return 0;
    const uint64_t at = frame % (m * n);
    if (at == 0)
    {
        // FillFrame writes into the existing buffer, so it is used only when that already has the
        // size the layout calls for. Otherwise the frame is built anew from the peak.
        if (fMixing.load(std::memory_order_relaxed) && fMeterFrame.size() == fMeterLayout.FrameBytes())
        {
            // Each channel's own level over the frame before, as the mixer measured it.
            fMixer.TakeLevels(fMixerLevels);
            SimFxMeter::FillFrame(fMeterLayout, fMeterLevels, fMixerLevels, fMixer.ActiveLayout(),
                                  fMeterFrame.data());
        }
        else
        {
            // A new meter frame reports the loudest audio of the one before, or the set level.
            SimFxMeter::Levels levels = fMeterLevels;
            // The set level acts as a floor: louder audio raises the peak, quieter audio leaves
            // it.
            levels.peak = fHeard > levels.peak ? fHeard : levels.peak;
            fMeterFrame = SimFxMeter::Frame(fMeterLayout, levels);
        }
        // Cleared only after the old peak has been reported and before this frame's own peak is
        // counted, so that one goes into the next report.
        fHeard = 0;
    }
    fHeard = peak > fHeard ? peak : fHeard;
    return fMeterFrame[size_t(at / m)];
}

void SimFxDSPModel::SetScopeSignal(SimScopeSignal const& signal)
{
    std::lock_guard<std::mutex> lk(fLock);
    fScopeOverride = true;
    // The rate belongs to the stream and not to the test signal, so the present one is put back
    // over the caller's.
    const double rate = fScopeSignal.sampleRate;
    fScopeSignal = signal;
    fScopeSignal.sampleRate = rate;
}

SimScopeSignal SimFxDSPModel::ScopeSignal() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fScopeSignal;
}

uint32_t SimFxDSPModel::ScopeAt() const
{
    // Zero doubles as "no scope", which works because byte 0 is a status byte.
    return fScopeOn.load(std::memory_order_relaxed) ? kScopeByte : 0;
}

bool SimFxDSPModel::HasPeer() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return bool(fPeer);
}

SimFxDSPModel::Peer SimFxDSPModel::GetPeer() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fPeer;
}

void SimFxDSPModel::SetPeer(Peer peer)
{
    std::lock_guard<std::mutex> lk(fLock);
    fPeer = std::move(peer);
}

std::vector<std::vector<uint8_t>> SimFxDSPModel::PacketsReceived() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fReceived;
}

uint64_t SimFxDSPModel::PacketsTaken() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fTaken;
}

void SimFxDSPModel::SetKeepReceived(bool keep)
{
    std::lock_guard<std::mutex> lk(fLock);
    fKeepReceived = keep;
    // Turning this off also discards what was kept; the count in PacketsTaken is not affected.
    if (!keep)
        fReceived.clear();
}

uint32_t SimFxDSPModel::PacketsRefused() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fRefused;
}

bool SimFxDSPModel::SendPacket(const std::vector<uint8_t>& bytes)
{
    PacketSender sender;
    {
        // The sender is copied so that it runs without the lock and may call back into the model.
        // When one is set it replaces the interface entirely, and its result is returned. Without
        // either, the packet is not sent and the result is false.
        std::lock_guard<std::mutex> lk(fLock);
        sender = fPacketSender;
    }
    if (sender)
        return sender(bytes);
    return Interface() && Interface()->SendDataBlock(bytes);
}

void SimFxDSPModel::SetPacketSender(PacketSender sender)
{
    std::lock_guard<std::mutex> lk(fLock);
    fPacketSender = std::move(sender);
}

std::vector<uint32_t> SimFxDSPModel::ControlWrites() const
{
    std::lock_guard<std::mutex> lk(fLock);
    return fControl;
}

bool SimFxDSPModel::HostAddressValid() const
{
    if (!Interface())
        return false;
    const uint32_t hi = Interface()->Register(kHostAddress), lo = Interface()->Register(kHostAddress + 4);
    // The address counts as missing only when both halves are all ones or both are zero; a high
    // half of 0 with a nonzero low half is valid.
    return !(hi == 0xffffffff && lo == 0xffffffff) && !(hi == 0 && lo == 0);
}

bool SimFxDSPModel::SendStatus(uint32_t bits)
{
    bool locked;
    {
        std::lock_guard<std::mutex> lk(fLock);
        locked = fLocked;
    }
    // Bits 31 and 1 of the caller's value are removed, and the lock bit is added from the model's
    // own state, so each status sent reports the current lock.
    return Interface() && Interface()->SendStatusQuadlet((bits & 0x7FFFFFFD) | (locked ? kStatusLock : 0));
}

bool SimFxDSPModel::SetLocked(bool locked)
{
    {
        // The state is stored before the status is sent, because SendStatus reads it. The block
        // ends first since SendStatus takes the same mutex. Without an interface the result is
        // false but the state is still kept.
        std::lock_guard<std::mutex> lk(fLock);
        fLocked = locked;
    }
    return SendStatus(0);
}

bool SimFxDSPModel::FrontPanelChange(uint32_t opticalPhones, uint32_t banks, bool wordClockOut)
{
    if (!Interface())
        return false;
    // The registers change before the status goes out, so a driver that reads them on the notice
    // finds the new values.
    Interface()->WithRegisters(
        [&](SimRegisterAccess& regs)
        {
            regs.Put(kOpticalPhones, opticalPhones);
            regs.Put(kBanks, banks);
            const uint32_t config = regs.Get(kConfig);
            // Only the word-clock output bit changes; the rate and the other settings in the same
            // register are kept.
            regs.Put(kConfig, wordClockOut ? config | kWordClockOut : config & ~kWordClockOut);
        });
    return SendStatus(kStatusMixChanged);
}

bool SimFxDSPModel::FactoryReset()
{
    if (!Interface())
        return false;
    // Restores the configuration and clears the optical settings, then reports it. The host
    // address stays as it is, unlike at power-on.
    Interface()->WithRegisters(
        [&](SimRegisterAccess& regs)
        {
            regs.Put(kConfig, kPowerOnConfig);
            regs.Put(kOpticalPhones, 0);
            regs.Put(kBanks, 0);
        });
    return SendStatus(kStatusFactoryReset);
}
