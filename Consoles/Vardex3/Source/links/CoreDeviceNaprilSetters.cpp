// The Napril link's section setters: each re-derives one DSP module from the model's current
// Values and has the register model append the module's register writes.
#include "links/CoreDeviceNapril.h"

#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include <algorithm>

using namespace NaprilParam;

namespace
{
// Channels are paired even and odd: 2 and 3 form a pair, GetLeft gives 2 for both and GetRight
// gives 3 for both.
constexpr unsigned long IsRight(unsigned long n)
{
    return n & 1;
}
constexpr unsigned long GetLeft(unsigned long n)
{
    return n & ~1ul;
}
constexpr unsigned long GetRight(unsigned long n)
{
    return n | 1;
}
// Goes through SaturateToInt32 because a plain cast of a float outside the range of int is
// undefined behaviour.
int Int(float x)
{
    return SaturateToInt32(x);
}

// A band's type as the register model takes it. No band type comes near these ends; they keep
// the arithmetic on it (the pass filters' order is the type + 1, and the filter's the order + 1)
// within an int whatever number the Value holds.
constexpr int kBandTypeLimit = 1 << 16;
int BandType(float x)
{
    return std::clamp(Int(x), -kBandTypeLimit, kBandTypeLimit);
}

// A channel's compressor settings in the order the register model takes them.
struct CompSettings
{
    double threshold, knee, ratio, trim, attack, release;
    bool enable;
};
} // namespace

// ---- inputs

void CoreDeviceNapril::SetInputParameter(Napril::RegList& list, unsigned long input, unsigned long page,
                                         long param, float, unsigned long, bool live)
{
    // Linking or unlinking a pair changes how its mix, EQ and compressor are computed, so all
    // three are derived again, for both channels where the module is kept per channel.
    if (page == kPageStrip && param == static_cast<long>(kInputIsStereoPair))
    {
        fStereoPairsChanged = true;
        // Each bus mixes the pair either as two mono inputs or as one stereo input, so no bus can
        // be left out.
        for (unsigned long bus = 0; fDevice != nullptr && bus < fDevice->GetNumMixBusses(); ++bus)
            SetBusInputParameter(list, bus);
        // Only inputs 0 to 3 get EQ and compressor writes here; for the pair 4 and 5 the mix alone
        // is derived again.
        if (GetLeft(input) <= 3 && GetRight(input) <= 3)
        {
            SetInputEQParameter(list, input, kPageEQ);
            for (unsigned long band = kPageEQHPF; band <= kPageEQLPF; ++band)
                SetInputEQParameter(list, GetLeft(input), band);
            for (unsigned long band = kPageEQHPF; band <= kPageEQLPF; ++band)
                SetInputEQParameter(list, GetRight(input), band);
            SetInputCompParameter(list, input, kPageComp);
        }
    }
    // Also reached after a change of the stereo link, so that inputs 2 and 3 get their line
    // registers, which depend on the link as well.
    if (page == kPageStrip)
    {
        if (input == 0)
            SetMicInputParameter(list, param, live);
        else if (input == 1)
            SetGuitarInputParameter(list);
        else if (input == 2 || input == 3)
            SetLineInputParameter(list, input);
    }
    else if (page >= kPageEQ && page <= kPageEQLPF)
        SetInputEQParameter(list, input, page);
    else if (page == kPageDynamics || page == kPageComp)
        SetInputCompParameter(list, input, page);
}

// Appends only the module that the changed setting belongs to. Trim, pad and phantom power share
// one set of registers, so a change to any of them writes all three.
void CoreDeviceNapril::SetMicInputParameter(Napril::RegList& list, long param, bool live)
{
    const double trim = Hw(InputValue(0, 0, kInputTrim), 0.0f);
    const bool pad = Flag(InputValue(0, 0, kInputPad));
    const bool phantom = Flag(InputValue(0, 0, kPhantom));
    const bool phase = Flag(InputValue(0, 0, kInputPhaseInv));
    switch (param)
    {
    case kInputPad:
    case kPhantom:
        // A live change is written to the device at once, in several steps. The same settings are
        // then appended to the list as well, so the list holds the final state with or without
        // live.
        if (live)
            SetMicInputPadPhantomParameterImmediately();
        fNP->AppendMicInTrimRegs(trim, pad, phantom, list);
        break;
    case kInputTrim:
        fNP->AppendMicInTrimRegs(trim, pad, phantom, list);
        break;
    case kInputPhaseInv:
        fNP->AppendMicInMutePhaseRegs(false, phase, list);
        break;
    default:
        break;
    }
}

// Writes to the device directly instead of adding to the caller's list, because the steps must
// arrive separately and in this order: muted first, then the new trim, pad and phantom settings,
// then unmuted.
void CoreDeviceNapril::SetMicInputPadPhantomParameterImmediately()
{
    const double trim = Hw(InputValue(0, 0, kInputTrim), 0.0f);
    const bool pad = Flag(InputValue(0, 0, kInputPad));
    const bool phantom = Flag(InputValue(0, 0, kPhantom));
    const bool phase = Flag(InputValue(0, 0, kInputPhaseInv));
    // Muted around the change, so that switching pad or phantom power makes no click.
    Napril::RegList now;
    // Clearing the list after each write keeps a step from being sent again with the next one.
    auto send = [&]
    {
        fNP->WriteToDSP(now, fServiceClient.get());
        now.Clear();
    };
    fNP->AppendMicMuteRampRegs(false, now);
    send();
    // The phase setting travels with the mute, so the current one is passed both times; otherwise
    // muting could flip the phase.
    fNP->AppendMicInMutePhaseRegs(true, phase, now);
    send();
    fNP->AppendMicInTrimRegs(trim, pad, phantom, now);
    send();
    fNP->AppendMicMuteRampRegs(true, now);
    send();
    fNP->AppendMicInMutePhaseRegs(false, phase, now);
    send();
}

// Trim and phase are both written whichever of the two changed, so the caller need not say which
// it was.
void CoreDeviceNapril::SetGuitarInputParameter(Napril::RegList& list)
{
    fNP->AppendGuitarInTrimRegs(Hw(InputValue(1, 0, kInputTrim)), list);
    fNP->AppendGuitarInPhaseRegs(Flag(InputValue(1, 0, kInputPhaseInv)), list);
}

// The line inputs share one module, so a change on either channel writes the trim and phase of
// both. Inputs 2 and 3 both give l = 2 and r = 3.
void CoreDeviceNapril::SetLineInputParameter(Napril::RegList& list, unsigned long input)
{
    const unsigned long l = GetLeft(input), r = GetRight(input);
    fNP->AppendLineInRegs(Hw(InputValue(l, 0, kInputTrim)), Hw(InputValue(r, 0, kInputTrim)),
                          Hw(InputValue(input, 0, kStereoWidth)), IsStereoInput(input),
                          Flag(InputValue(input, 0, kStereoMode)),
                          Flag(InputValue(input, 0, kOddIsMidOrLeft)), Flag(InputValue(l, 0, kInputPhaseInv)),
                          Flag(InputValue(r, 0, kInputPhaseInv)), list);
}

namespace
{
// One EQ band's settings as the register model takes them: the pass filters' order argument is
// the type + 1 (1 without a type Value); a shelf of type 4 has its gain limited to +-12 dB. The
// type is held within BandType's ends.
struct BandSettings
{
    double frequency, gain, width;
    int type, order;
    bool enable;
};

// Collects a band's settings for input and output EQ alike; the caller's lookup decides whose
// Values are read. It must return null for a Value that does not exist, which then reads as 0, or
// as off for the enable flag.
template <class Lookup> BandSettings ReadBand(Lookup value, unsigned long page)
{
    auto hw = [&](unsigned long param)
    {
        Value* v = value(param);
        return v ? v->GetHardwareValue() : 0.0f;
    };
    Value* type = value(kEQType);
    Value* enable = value(kEQBandEnabled);
    // Filled by position, in the order of the members above. The type is read a second time for
    // the order so that a missing type can be told from type 0, although both give the order 1.
    BandSettings b{hw(kEQFreq),
                   hw(kEQGain),
                   hw(kEQQ),
                   BandType(hw(kEQType)),
                   type ? BandType(type->GetHardwareValue()) + 1 : 1,
                   enable != nullptr && enable->GetHardwareValue() == 1.0f};
    // Limits only the copy sent to the device; the Value in the model keeps its own gain.
    if ((page == kPageEQLF || page == kPageEQHF) && b.type == 4)
        b.gain = std::clamp(b.gain, -12.0, 12.0);
    return b;
}

// The parametric band number of a mid-band page.
int ParametricBand(unsigned long page)
{
    return static_cast<int>(page - kPageEQLMF) + 2;
}
} // namespace

// Writes one band of one channel, or for kPageEQ the enable state of both channels of the pair.
// Pages outside the EQ range append nothing.
void CoreDeviceNapril::SetInputEQParameter(Napril::RegList& list, unsigned long input, unsigned long page)
{
    const bool stereo = IsStereoInput(input);
    const int channel = static_cast<int>(input);
    if (page == kPageEQ)
    {
        // The enable registers take both channels in one call, so the other channel's current
        // state has to be read and sent along.
        fNP->AppendInputEQEnableRegs(static_cast<int>(GetLeft(input)), static_cast<int>(GetRight(input)),
                                     stereo, Flag(InputValue(GetLeft(input), kPageEQ, kEQEnable)),
                                     Flag(InputValue(GetRight(input), kPageEQ, kEQEnable)), list);
        return;
    }
    if (page < kPageEQHPF || page > kPageEQLPF)
        return;
    const BandSettings b =
        ReadBand([&](unsigned long param) { return InputValue(input, page, param); }, page);
    // The page chooses the filter kind: the outer two are pass filters and use the order, the LF
    // and HF pages can be shelf or parametric, and the rest are parametric. The flag passed in the
    // first two cases tells the two pages of that kind apart.
    if (page == kPageEQHPF || page == kPageEQLPF)
        fNP->AppendInputPassRegs(channel, stereo, page == kPageEQLPF, b.frequency, b.order, b.enable, list);
    else if (page == kPageEQLF || page == kPageEQHF)
        fNP->AppendInputShelfOrParametricRegs(channel, stereo, page == kPageEQLF, b.frequency, b.gain,
                                              b.width, b.type, b.enable, list);
    else
        fNP->AppendInputParametricRegs(channel, stereo, ParametricBand(page), b.frequency, b.gain, b.width,
                                       b.type, b.enable, list);
}

// The counterpart of SetInputEQParameter for outputs. Outputs are handled in pairs only, so there
// is no stereo flag and the number is halved: outputs 4 and 5 are both pair 2.
void CoreDeviceNapril::SetOutputEQParameter(Napril::RegList& list, unsigned long output, unsigned long page)
{
    const int pair = static_cast<int>(output >> 1);
    if (page == kPageEQ)
    {
        fNP->AppendOutputEQEnableRegs(pair, Flag(OutputValue(output, kPageEQ, kEQEnable)), list);
        return;
    }
    if (page < kPageEQHPF || page > kPageEQLPF)
        return;
    const BandSettings b =
        ReadBand([&](unsigned long param) { return OutputValue(output, page, param); }, page);
    if (page == kPageEQHPF || page == kPageEQLPF)
        fNP->AppendOutputPassRegs(pair, page == kPageEQLPF, b.frequency, b.order, b.enable, list);
    else if (page == kPageEQLF || page == kPageEQHF)
        fNP->AppendOutputShelfOrParametricRegs(pair, page == kPageEQLF, b.frequency, b.gain, b.width, b.type,
                                               b.enable, list);
    else
        fNP->AppendOutputParametricRegs(pair, ParametricBand(page), b.frequency, b.gain, b.width, b.type,
                                        b.enable, list);
}

namespace
{
// The lookup takes a page as well as a parameter because the settings are spread over two pages:
// the enable flag is on kPageDynamics, the rest on kPageComp. That is also why the compressor
// setters accept either page and always write everything. Missing Values read as 0 and as
// disabled.
template <class Lookup> CompSettings ReadComp(Lookup value)
{
    auto hw = [&](unsigned long param)
    {
        Value* v = value(kPageComp, param);
        return v ? static_cast<double>(v->GetHardwareValue()) : 0.0;
    };
    Value* enable = value(kPageDynamics, kDynamicsEnable);
    return {hw(kCompThresh),
            hw(kCompKnee),
            hw(kCompRatio),
            hw(kCompTrim),
            hw(kCompAttack),
            hw(kCompRelease),
            enable != nullptr && enable->GetHardwareValue() == 1.0f};
}
} // namespace

void CoreDeviceNapril::SetInputCompParameter(Napril::RegList& list, unsigned long input, unsigned long page)
{
    if (page != kPageDynamics && page != kPageComp)
        return;
    auto of = [&](unsigned long channel)
    { return ReadComp([&](unsigned long pg, unsigned long p) { return InputValue(channel, pg, p); }); };
    // Inputs 0 and 1 each have a mono compressor of their own and are written singly.
    if (input <= 1)
    {
        const CompSettings c = of(input);
        fNP->AppendMonoInputCompRegs(static_cast<int>(input), c.threshold, c.knee, c.ratio, c.trim, c.attack,
                                     c.release, c.enable, list);
        return;
    }
    // From input 2 on, one module serves the pair and takes the settings of both sides, linked or
    // not. Input 3 gives pair 1 with the settings of inputs 2 and 3.
    const CompSettings l = of(GetLeft(input)), r = of(GetRight(input));
    fNP->AppendMonoStereoInputCompRegs(static_cast<int>(input >> 1), IsStereoInput(input), l.threshold,
                                       l.knee, l.ratio, l.trim, l.attack, l.release, l.enable, r.threshold,
                                       r.knee, r.ratio, r.trim, r.attack, r.release, r.enable, list);
}

// One compressor serves an output pair; its settings are read from the output that was passed in,
// and outputs 2 and 3 both address pair 1.
void CoreDeviceNapril::SetOutputCompParameter(Napril::RegList& list, unsigned long output, unsigned long page)
{
    if (page != kPageDynamics && page != kPageComp)
        return;
    const CompSettings c =
        ReadComp([&](unsigned long pg, unsigned long p) { return OutputValue(output, pg, p); });
    fNP->AppendOutputCompRegs(static_cast<int>(output >> 1), c.threshold, c.knee, c.ratio, c.trim, c.attack,
                              c.release, c.enable, list);
}

// ---- the mixer

void CoreDeviceNapril::SetBusInputParameter(Napril::RegList& list, unsigned long bus)
{
    if (fDevice == nullptr)
        return;
    const bool soloActive = AnySoloEnabled(bus);
    // The bus fader and mute are part of each input's mix registers rather than a stage of their
    // own. A bus without a fader Value counts as 0.
    const double busFader = Hw(BusValue(bus, kBusFader), 0.0f);
    const bool busMute = Flag(BusValue(bus, kBusMute));
    for (unsigned long i = 0; i < fDevice->GetNumInputChannels(); ++i)
    {
        const bool stereo = IsStereoInput(i);
        // A linked pair is written once, from its left channel.
        if (stereo && IsRight(i))
            continue; // the left channel's settings stand for the pair
        auto x = [&](unsigned long p) { return static_cast<double>(Hw(CrossPointValue(bus, i, p))); };
        auto f = [&](unsigned long p) { return Flag(CrossPointValue(bus, i, p)); };
        // Mono inputs are addressed by channel number, linked ones by pair number: input 3 is 3
        // when mono and part of pair 1 when linked.
        if (!stereo)
            fNP->AppendMonoInputMixRegs(static_cast<int>(i), static_cast<int>(bus), busFader, busMute,
                                        x(kInputFader), x(kInputPan), f(kInputMute), f(kInputSolo),
                                        soloActive, list);
        else
            fNP->AppendStereoInputMixRegs(static_cast<int>(i >> 1), static_cast<int>(bus), busFader, busMute,
                                          x(kInputFader), x(kInputBalance), x(kInputWidth),
                                          f(kInputBalanceWidthPref), f(kInputMute), f(kInputSolo), soloActive,
                                          list);
    }
}

// Bus fader and mute take effect through the input gains, so changing them means writing the whole
// bus mix again.
void CoreDeviceNapril::SetBusParameter(Napril::RegList& list, unsigned long bus)
{
    SetBusInputParameter(list, bus);
}

// ---- outputs

void CoreDeviceNapril::SetOutputParameter(Napril::RegList& list, unsigned long output, unsigned long page,
                                          long param, float value)
{
    if (page == kPageStrip && param == static_cast<long>(kOutputBusAssign))
    {
        // Routing exists for the first three output pairs; for outputs 6 and 7 nothing is
        // appended.
        if (output <= 5)
            fNP->AppendHWOutputRoutingRegs(static_cast<int>(output / 2), Int(value), list);
    }
    else if (page == kPageStrip && param == static_cast<long>(kOutputFader))
    {
        if (output > 7)
            return;
        // Uses the value passed in, not the fader Value in the model. With a fader of 0.5 and a
        // monitor level of 0.4 the gain is 0.2 if the master fader is enabled for this output,
        // else 0.5.
        double gain = value;
        if (Flag(OutputValue(output, kPageMaster, kMasterFaderEnable)))
            gain *= Hw(DeviceValue(kMonitorLevel), 1.0f);
        switch (output / 2)
        {
        case 0:
            fNP->AppendMainOutVolRegs(gain, list);
            break;
        case 1:
            fNP->AppendLineOutVolRegs(gain, list);
            break;
        case 2:
            fNP->AppendPhonesVolRegs(gain, list);
            break;
        default:
            fNP->AppendSPDIFVolRegs(gain, list);
            break;
        }
    }
    else if (page >= kPageEQ && page <= kPageEQLPF)
        SetOutputEQParameter(list, output, page);
    else if (page == kPageDynamics || page == kPageComp)
        SetOutputCompParameter(list, output, page);
    else if (page == kPageMaster && param == static_cast<long>(kMasterFaderEnable))
        SetMasterParameter(list);
}

// Writes all four volumes, because a change of the monitor level affects each pair that follows
// it. Pairs without the enable flag get their own fader unchanged.
void CoreDeviceNapril::SetMasterParameter(Napril::RegList& list)
{
    const float master = Hw(DeviceValue(kMonitorLevel), 1.0f);
    float fader[4];
    for (unsigned long k = 0; k < 4; ++k)
    {
        // The left output's settings stand for its pair: k = 2 reads output 4. Missing fader and
        // monitor Values count as 1.
        fader[k] = Hw(OutputValue(2 * k, 0, kOutputFader), 1.0f);
        if (Flag(OutputValue(2 * k, kPageMaster, kMasterFaderEnable)))
            fader[k] = fader[k] * master;
    }
    fNP->AppendMainOutVolRegs(fader[0], list);
    fNP->AppendLineOutVolRegs(fader[1], list);
    fNP->AppendPhonesVolRegs(fader[2], list);
    fNP->AppendSPDIFVolRegs(fader[3], list);
}

// Each generator parameter has its own registers and takes the passed value as it is; an unknown
// parameter appends nothing.
void CoreDeviceNapril::SetSigGenParameter(Napril::RegList& list, unsigned long param, float value)
{
    switch (param)
    {
    case kSineFreq:
        fNP->AppendSineGenFreqRegs(value, list);
        break;
    case kSineAmp:
        fNP->AppendSineGenLevelRegs(value, list);
        break;
    case kWhiteAmp:
        fNP->AppendWhiteGenLevelRegs(value, list);
        break;
    case kPinkAmp:
        fNP->AppendPinkGenLevelRegs(value, list);
        break;
    default:
        break;
    }
}

// ---- routing to the computer

namespace
{
// The column of a focused channel: input pairs 0-1, 2-3, output pairs 0-1, 2-3, 4-5; -1 outside.
int FocusColumn(unsigned long channel, bool isOutput)
{
    if (!isOutput)
        return channel <= 3 ? static_cast<int>(channel / 2) : -1;
    return channel <= 5 ? 2 + static_cast<int>(channel / 2) : -1;
}

// Rows: focus routing numbers 256 to 261; columns as FocusColumn.
constexpr int kFocusTableNP1[6][5] = {
    {2, 4, 30, 32, 34}, {3, 5, 31, 33, 35},   {6, 8, 24, 26, 28},
    {7, 9, 25, 27, 29}, {10, 12, 30, 32, 34}, {11, 13, 31, 33, 35},
};
// The same layout with the second model's source numbers: 258 with output 2 in focus gives 36.
constexpr int kFocusTableNPII[6][5] = {
    {8, 10, 28, 30, 32},  {9, 11, 29, 31, 33},  {12, 14, 34, 36, 38},
    {13, 15, 35, 37, 39}, {16, 18, 40, 42, 44}, {17, 19, 41, 43, 45},
};

// Numbers outside 256 to 261 are already source numbers and pass through, capped so that they fit
// an int. A focus number is looked up in the table, and a channel without a column gives the
// fallback.
int Convert(const int (&table)[6][5], int fallback, unsigned long assignment, unsigned long channel,
            bool isOutput)
{
    if (assignment < 256 || assignment > 261)
        return static_cast<int>(std::min<unsigned long>(assignment, 0x7FFFFFFF));
    const int column = FocusColumn(channel, isOutput);
    return column < 0 ? fallback : table[assignment - 256][column];
}

bool IsFocusRouting(unsigned long assignment)
{
    return assignment >= 256 && assignment <= 261;
}
} // namespace

int CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNP1(unsigned long assignment, unsigned long channel,
                                                          bool isOutput)
{
    // The fallback 2 is the table's first entry, the same source that 256 gives for inputs 0 and
    // 1.
    return Convert(kFocusTableNP1, 2, assignment, channel, isOutput);
}

int CoreDeviceNapril::ConvertIOIDToHostInputAssignmentNPII(unsigned long assignment, unsigned long channel,
                                                           bool isOutput)
{
    return Convert(kFocusTableNPII, 8, assignment, channel, isOutput);
}

// Routes one source to one input of the computer. A fixed assignment is sent as it is, while a
// focus assignment is first turned into the source that matches the active channel.
void CoreDeviceNapril::SetHostInputParameter(Napril::RegList& list, unsigned long hostInput,
                                             unsigned long assignment)
{
    const bool second = fDeviceInfo.fDevType == kNaprilII;
    int slot;
    if (!second)
        slot = static_cast<int>(hostInput);
    else if (hostInput <= 1)
        slot = 4 + static_cast<int>(hostInput);
    else
        return;
    int source = static_cast<int>(std::min<unsigned long>(assignment, 0x7FFFFFFF));
    unsigned long channel = 0;
    bool isOutput = false;
    if (IsFocusRouting(assignment) && fDevice != nullptr && fDevice->GetActiveIOID(channel, isOutput))
        source = second ? ConvertIOIDToHostInputAssignmentNPII(assignment, channel, isOutput)
                        : ConvertIOIDToHostInputAssignmentNP1(assignment, channel, isOutput);
    fNP->AppendUSBOutputRoutingRegs(slot, source, list);
}

// Called with a new focused channel, it routes the host inputs that follow the focus again. The
// channel comes from ioid and not from the device's active one, so the result does not depend on
// whether the device has been updated yet.
void CoreDeviceNapril::SetActiveIOID(Napril::RegList& list, unsigned long ioid)
{
    const bool second = fDeviceInfo.fDevType == kNaprilII;
    if (!second && fDeviceInfo.fDevType != kNapril)
        return;
    unsigned long channel = 0;
    bool isOutput = false;
    Device::ConvertIOID(ioid, channel, isOutput);
    // Must agree with SetHostInputParameter on the host inputs and slots of each model: 0 to 3 as
    // they are on the first, 0 and 1 as slots 4 and 5 on the second.
    const unsigned long hostInputs = second ? 2 : 4;
    for (unsigned long h = 0; h < hostInputs; ++h)
    {
        Value* v = fDevice ? fDevice->GetValueByNameSafe(kSectionHostInput, h, 0, kHostInputAssign) : nullptr;
        const unsigned long assignment = SaturateToUInt32(Hw(v));
        // Host inputs with a fixed source do not depend on the focus and keep their routing.
        if (v == nullptr || !IsFocusRouting(assignment))
            continue;
        const int converted = second ? ConvertIOIDToHostInputAssignmentNPII(assignment, channel, isOutput)
                                     : ConvertIOIDToHostInputAssignmentNP1(assignment, channel, isOutput);
        fNP->AppendUSBOutputRoutingRegs(static_cast<int>(second ? 4 + h : h), converted, list);
    }
}
