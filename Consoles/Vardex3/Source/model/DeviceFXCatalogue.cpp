// The parameter catalogue of the effects models: every Value CreateValues makes, with its class,
// bounds, default, formatter, plug-in key, configuration item and undo title, in creation order.
#include "model/DeviceFX.h"

#include "model/ParamID.h"
#include "model/StringDisplays.h"
#include "model/UndoNames.h"
#include "model/ValueControlPoints.h"
#include "model/ValueEffects.h"
#include "model/ValueFXConversions.h"
#include "model/ValueString.h"
#include "model/ConfigNames.h"

#include "XML/XMLSerializableUtils.h"

#include <bit>
#include <cstring>
#include <map>

// The localised undo titles, looked up once per distinct key while a model is built.
struct DeviceFX::Titles
{
    // Titles are cached by the address of the key, not by its text. A title constant passed for
    // many channels is therefore looked up once, while two equal strings at different addresses
    // would get an entry each.
    UString const& operator()(UString const& key) const
    {
        auto found = fTitles.find(&key);
        if (found == fTitles.end())
        {
            // The map keeps its nodes in place when it grows, so a returned reference stays valid
            // while later titles are added, until the Titles object itself is destroyed.
            found = fTitles.emplace(&key, Zorbine::LookupString(key)).first;
        }
        return found->second;
    }

    // Mutable because the builders receive the cache as a const reference, yet a first lookup has
    // to add to it.
    mutable std::map<UString const*, UString> fTitles;
};

namespace
{
constexpr PlugInPropertyKey kNoKey = kPlugInKeyNotExported;

// Stores a new Value in its slot, then gives it its names: the configuration item (which also
// makes it saved) and the undo title; none leaves either off.
template <class V>
V* Put(Value*& slot, V* value, UString const* configName = nullptr, UString const* undoTitle = nullptr)
{
    // The old pointer is overwritten without being deleted, so a slot must be free, or already
    // hold this same value, when Put is called.
    slot = value;
    if (configName != nullptr)
    {
        // The name and the output flag are set together: a value put without a configuration name
        // gets neither, and so is not made a saved one here.
        value->SetConfigManagerName(*configName);
        value->SetConfigManagerOutput(true);
    }
    if (undoTitle != nullptr)
    {
        value->SetUndoName(*undoTitle);
    }
    // The result keeps the concrete class, which lets a caller chain class-specific calls. The
    // input multiplexor needs this for Connect, which is called through the returned
    // ValueMultiplexor pointer.
    return value;
}

// The number, default and bounds of a scaled value, and its formatter.
Value* Scaled(Value* value, float min, float max, float defaultValue, Value::StringDisplay* display)
{
    value->SetMinValue(min);
    value->SetMaxValue(max);
    // The starting number and the default are separate settings. The compressor attack, for
    // example, is given 0 here and 10 as its default on the next line.
    value->SetAsUInt32(0);
    value->SetDefaultValue(defaultValue);
    // A null display leaves the value's own formatting alone; the reverb send pan and the
    // leveler's reduction and gain are made that way.
    if (display != nullptr)
    {
        // Callers build the display with new and keep no pointer to it, so from here on the value
        // has charge of it. One display must not be passed to two values.
        value->TransferStringDisplay(display);
    }
    return value;
}

// A fader at 0 with unity as its default, shown in decibels.
Value* Fader(Value* value)
{
    // The fader starts closed: unity is only what a return to the default gives, not the state
    // after construction.
    value->SetAsUInt32(0);
    value->SetDefaultValue(1.0f);
    value->TransferStringDisplay(new StringDisplayLinearGain);
    return value;
}

// A text that the device keeps (re-read on every access unless switched off).
Value* Text(Value* value, bool reread)
{
    value->SetAlwaysGetFromHW(reread);
    return value;
}

UString Printf(char const* format)
{
    // No number is formatted here. The pattern is only wrapped as a UString for a
    // StringDisplayPrintf, which applies it later.
    return UString(format, UString::kOneByteEncoding);
}

// The talkback attenuation default: the single-precision bits 0x3F3504F4 (0.70710683), one unit
// above the nearest float to the square root of one half.
const float kTalkbackAttDefault = std::bit_cast<float>(0x3F3504F4u);
} // namespace

// Builds the whole parameter set in a fixed order: inputs, cross points, mix busses, outputs, then
// the device-wide values. The channel and bus counts have to be final before this runs, because
// they bound the loops and are not read again afterwards.
void DeviceFX::CreateValues()
{
    Titles titles;
    // CreateEQBand, CreateCompressor and CreateLeveler take no Titles argument, so they reach the
    // shared cache through this member.
    fTitles = &titles;
    for (unsigned long i = 0; i < fNumInputChannels; ++i)
    {
        CreateInputValues(i, titles);
    }
    for (unsigned long b = 0; b < fNumMixBusses; ++b)
    {
        // The bus is the outer loop. With two busses and two inputs the order of (bus, input) is
        // (0,0), (0,1), (1,0), (1,1).
        for (unsigned long k = 0; k < fNumInputChannels; ++k)
        {
            CreateCrossPointValues(b, k, titles);
        }
    }
    // A separate loop, so that the cross points of all busses exist before the first bus master
    // value is made. Merging it with the loop above would change the creation order.
    for (unsigned long b = 0; b < fNumMixBusses; ++b)
    {
        CreateBusValues(b, titles);
    }
    for (unsigned long o = 0; o < fNumOutputChannels; ++o)
    {
        CreateOutputValues(o, titles);
    }
    CreateDeviceValues(titles);
    // The cache is a local of this method, so the pointer must be cleared before returning. A null
    // pointer makes the section builders fall back to a cache of their own.
    fTitles = nullptr;
}

// Creates the values of one input. Feature bits decide which groups exist, so a slot whose group
// is absent is not written here, and code that reads it must allow for that.
void DeviceFX::CreateInputValues(unsigned long i, Titles const& titles)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    const uint32_t channel = static_cast<uint32_t>(i);
    auto id = [channel](uint32_t page, uint32_t parameter)
    { return MakeGlobalID(kSectionInput, channel, page, parameter); };
    // The parameter number in the global ID is not used directly as an index; it is converted
    // first. The explicit reference return type matters, because Put has to write into the slot
    // itself and not into a copy.
    auto slot = [this, i](unsigned long parameter) -> Value*&
    { return InputSlot(i, ConvertInputParamIDToValueIndex(parameter)); };

    if (GetInputFeatures(i, 4))
    {
        float minimum = 0;
        float maximum = 0;
        // The range comes from the model and is returned through the two reference arguments. The
        // last argument selects which trim is meant: false for this one, true for the instrument
        // trim below.
        GetTrimRange(i, minimum, maximum, false);
        Value* trim = Put(slot(2), new ValueTrimFX(this, id(0, 2), kNoKey), &C::kTrim, &titles(U::kTrim));
        // The trim has no plug-in key of its own; the multiplexor made further down carries the
        // trim key for this input.
        trim->SetMinValue(minimum);
        trim->SetMaxValue(maximum);
    }
    // Pad and reference level share the key (1, 8, 0, i): no model has both on one input (the
    // models' tests check it), so the control surfaces see one or the other.
    if (GetInputFeatures(i, 8))
    {
        Put(slot(3),
            new ValuePreemptive(this, id(0, 3), MakeChannelKey(kPlugInChannelPadOrLevel, 0, channel)),
            &C::kPad, &titles(U::kPad));
    }
    if (GetInputFeatures(i, 16))
    {
        Put(slot(5),
            new ValuePreemptive(this, id(0, 5), MakeChannelKey(kPlugInChannelPadOrLevel, 0, channel)),
            &C::kInputLevel, &titles(U::kInputLevel));
    }
    if (GetInputFeatures(i, 32))
    {
        Put(slot(21), new ValuePreemptive(this, id(0, 21), kNoKey), &C::kPhantom, &titles(U::kPhantom));
    }
    if (GetInputFeatures(i, 64))
    {
        float minimum = 0;
        float maximum = 0;
        GetTrimRange(i, minimum, maximum, true);
        Value* trim = Put(slot(22), new ValueTrimFX(this, id(0, 22), kNoKey), &C::kInstrumentTrim,
                          &titles(U::kInstrumentTrim));
        trim->SetMinValue(minimum);
        trim->SetMaxValue(maximum);
        // The third party to the multiplexor below. It has neither configuration item nor undo
        // title, so Put does not make it saved.
        Put(slot(23), new ValuePreemptive(this, id(0, 23), kNoKey));
    }
    // Created for every input whatever its features, and the only value here with the channel trim
    // key. Control surfaces thus address one trim per input, whichever trims the model has.
    auto* multiplexor =
        Put(slot(24), new ValueMultiplexor(this, id(0, 24), MakeChannelKey(kPlugInChannelTrim, 0, channel)));
    // Must stay below both trim blocks, so that slots 2, 22 and 23 already hold their values. On
    // an input without one of the features, Connect is handed whatever the unfilled slot contains
    // and has to cope with that.
    multiplexor->Connect(slot(2), slot(22), slot(23));
    Put(slot(6), new ValuePreemptive(this, id(0, 6), MakeChannelKey(kPlugInChannelPhaseInvert, 0, channel)),
        &C::kPhaseInvert, &titles(U::kPhaseInvert));

    // Rereading is switched off for the channel name, unlike parameter 13 below, which is
    // explicitly fetched from the hardware on every access.
    Text(Put(slot(8),
             new ValueStringGetFromHW(this, id(0, 8), MakeChannelKey(kPlugInChannelName, 0, channel)),
             &C::kChannelName, &titles(U::kChannelName)),
         false);
    // These texts and the number after them get no configuration item and no undo title. Two of
    // them still have plug-in keys, so being exported and being saved are independent choices.
    Put(slot(9), new ValueStringGetFromHW(this, id(0, 9), kNoKey));
    Put(slot(10), new ValueStringGetFromHW(this, id(0, 10), MakeChannelKey(512, 0, channel)));
    Put(slot(11), new ValueStringGetFromHW(this, id(0, 11), MakeChannelKey(1024, 0, channel)));
    Put(slot(12), new ValueStringGetFromHW(this, id(0, 12), kNoKey));
    Put(slot(13), new ValuePreemptive(this, id(0, 13), kNoKey))->SetAlwaysGetFromHW(true);

    // Pair settings exist once per stereo pair, on the left channel. The right channel's slots 7
    // and 15 to 17 are not filled here, so code that starts from a right channel has to go to its
    // left partner for them.
    if (IsLeft(channel))
    {
        Put(slot(7), new ValuePreemptive(this, id(0, 7), kNoKey), &C::kStereoPair, &titles(U::kStereoPair));
        Put(slot(15), new ValuePreemptive(this, id(0, 15), kNoKey), &C::kStereoSwap, &titles(U::kStereoSwap));
        Put(slot(16), new ValuePreemptive(this, id(0, 16), kNoKey), &C::kStereoMode, &titles(U::kStereoMode));
        Put(slot(17), new ValuePreemptive(this, id(0, 17), kNoKey), &C::kStereoWidth,
            &titles(U::kStereoWidth))
            ->SetDefaultValue(1.0f);
    }
    if (GetInputFeatures(i, 1))
    {
        Put(slot(18), new ValuePreemptive(this, id(0, 18), kNoKey), &C::kLimit, &titles(U::kLimit));
        Put(slot(19), new ValuePreemptive(this, id(0, 19), kNoKey), &C::kLookahead, &titles(U::kLookahead));
        Put(slot(20), new ValuePreemptive(this, id(0, 20), kNoKey), &C::kSoftClip, &titles(U::kSoftClip));
        // A further meter that comes only with the limiter group; meters 25 to 28 are made for
        // every input.
        Put(slot(29), new ValueLevelMeterFX(this, id(0, 29), kNoKey));
    }
    for (uint32_t meter = 25; meter <= 28; ++meter)
    {
        Put(slot(meter), new ValueLevelMeterFX(this, id(0, meter), kNoKey));
    }

    if (GetInputFeatures(i, 512))
    {
        // The effects slots are addressed by fixed positions in the input's array instead of
        // through the parameter conversion used above, so these constants have to match the array
        // layout.
        Put(InputSlot(i, kInputEQEnableSlot),
            new ValuePreemptiveSimpleEffectsEnable(this, id(kPageEQ, 1), kNoKey), &C::kEQEnable,
            &titles(U::kEQEnable));
        for (unsigned long band = 0; band < kEQBands; ++band)
        {
            // Each band owns five consecutive slots. Band 2, for example, starts at
            // kInputEQBandSlot + 10 and ends at + 14, and the next band follows directly.
            CreateEQBand(kSectionInput, i, band, EQBand(&fInputs[i][kInputEQBandSlot + 5 * band], 5));
        }
    }
    const bool compressor = GetInputFeatures(i, 1024);
    const bool leveler = GetInputFeatures(i, 2048);
    // The compressor and the leveler share one dynamics switch. It is made once when either is
    // present, so a model with both does not fill the slot twice.
    if (compressor || leveler)
    {
        Put(InputSlot(i, kInputDynamicsEnableSlot),
            new ValuePreemptiveSimpleEffectsEnable(this, id(kPageDynamics, 1), kNoKey), &C::kDynamicsEnable,
            &titles(U::kDynamicsEnable));
    }
    if (compressor)
    {
        CreateCompressor(kSectionInput, i, kPageComp, Compressor(&fInputs[i][kInputCompressorSlot], 13));
    }
    if (leveler)
    {
        CreateLeveler(kSectionInput, i, kPageLeveler, Leveler(&fInputs[i][kInputLevelerSlot], 5));
    }
    if (GetDeviceFeatures(4))
    {
        Put(InputSlot(i, kInputRevSendSlot), new ValueReverbSendReturnFX(this, id(kPageRevSend, 1), kNoKey),
            &C::kRevSend, &titles(U::kRevSend));
        // Within this page the slot offset is the parameter number less one: send 1 is at + 0 and
        // pan 3 at + 2. The slot at + 1 is not filled here. The pan runs from -1 to 1 with 0, the
        // centre, as its default.
        Scaled(Put(InputSlot(i, kInputRevSendSlot + 2),
                   new ValuePreemptiveScaler(this, id(kPageRevSend, 3), kNoKey), &C::kReverbSendPan,
                   &titles(U::kReverbSendPan)),
               -1.0f, 1.0f, 0, nullptr);
    }
}

// Creates the values for one input on one mix bus. They are stored in the bus's array, not the
// input's, and their global ID carries the input number in the place where other sections put the
// page.
void DeviceFX::CreateCrossPointValues(unsigned long b, unsigned long k, Titles const& titles)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    const uint32_t bus = static_cast<uint32_t>(b);
    const uint32_t input = static_cast<uint32_t>(k);
    auto id = [bus, input](uint32_t parameter)
    { return MakeGlobalID(kSectionBusInput, bus, input, parameter); };
    auto slot = [this, b, k](unsigned long parameter) -> Value*&
    { return BusSlot(b, CrossPointSlotIndex(k, parameter)); };

    Put(slot(1), new ValuePreemptive(this, id(1), MakeChannelKey(kPlugInChannelSolo, bus, input)), &C::kSolo,
        &titles(U::kSolo));
    Put(slot(2), new ValuePreemptive(this, id(2), MakeChannelKey(kPlugInChannelMute, bus, input)), &C::kMute,
        &titles(U::kMute));
    // This pan, like balance and width below, is saved but has no plug-in key. The ValuePanFX in
    // slot 8 is the one that is exported.
    Put(slot(3), new ValuePreemptive(this, id(3), kNoKey), &C::kPan, &titles(U::kPan));
    Fader(Put(slot(4), new ValueFaderFX(this, id(4), MakeChannelKey(kPlugInChannelFader, bus, input)),
              &C::kFader, &titles(U::kFader)));
    if (IsLeft(input))
    {
        // Balance and width have their own configuration items but deliberately use the pan title,
        // so undo shows all three under the same name.
        Put(slot(5), new ValuePreemptive(this, id(5), kNoKey), &C::kBalance, &titles(U::kPan));
        Put(slot(6), new ValuePreemptive(this, id(6), kNoKey), &C::kWidth, &titles(U::kPan));
        Put(slot(7), new ValueBalWidthPrefFX(this, id(7), kNoKey), &C::kBalWidthPref,
            &titles(U::kBalWidthPref));
    }
    // The reverse of slot 3: it has the plug-in pan key and an undo title, but a null
    // configuration name, so Put does not make it saved and the position is not stored a second
    // time through it.
    Put(slot(8), new ValuePanFX(this, id(8), MakeChannelKey(kPlugInChannelPan, bus, input)), nullptr,
        &titles(U::kPan));
    Put(slot(10), new ValuePreemptive(this, id(10), kNoKey));
    Put(slot(11), new ValuePreemptive(this, id(11), kNoKey));
}

void DeviceFX::CreateBusValues(unsigned long b, Titles const& titles)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    const uint32_t bus = static_cast<uint32_t>(b);
    auto id = [bus](uint32_t page, uint32_t parameter)
    { return MakeGlobalID(kSectionMixBus, bus, page, parameter); };
    auto slot = [this, b](unsigned long page, unsigned long parameter) -> Value*&
    { return BusSlot(b, BusSlotIndex(page, parameter)); };

    // Not assigned until the interface reports an output pair: -1, taken as the state the
    // configuration is compared with.
    Value* assign = new ValuePreemptive(this, id(0, 1), PlugInPropertyKey(kPlugInKindBus, 1, bus, 0));
    // Stored by hand first, since the initial state is set before the value receives its names.
    slot(0, 1) = assign;
    assign->SetHardwareValue(-1.0f, 0);
    // Must follow SetHardwareValue: it clears the changed mark that the starting -1 might
    // otherwise leave, so an untouched bus does not count as edited.
    assign->ClearConfigChanged();
    // Stores the same pointer again, which changes nothing in the slot; the call is there for the
    // configuration item and the undo title.
    Put(slot(0, 1), assign, &C::kBusAssign, &titles(U::kBusAssign));
    Fader(Put(slot(0, 3), new ValueFaderFX(this, id(0, 3), MakeBusKey(kPlugInBusFader, bus)), &C::kBusFader,
              &titles(U::kBusFader)));
    Put(slot(0, 2), new ValuePreemptive(this, id(0, 2), MakeBusKey(kPlugInBusMute, bus)), &C::kBusMute,
        &titles(U::kBusMute));
    for (uint32_t meter = 4; meter <= 7; ++meter)
    {
        Put(slot(0, meter), new ValueLevelMeterFX(this, id(0, meter), kNoKey));
    }
    Put(slot(0, 8), new ValueStringGetFromHW(this, id(0, 8), MakeBusKey(8, bus)), &C::kBusName,
        &titles(U::kBusName));
    Put(slot(0, 9), new ValueStringGetFromHW(this, id(0, 9), kNoKey));
    // Uses the same plug-in key as the bus name in slot 8, but without a configuration item or
    // undo title, so only slot 8 is saved and undoable.
    Put(slot(0, 10), new ValueStringGetFromHW(this, id(0, 10), MakeBusKey(8, bus)));
    if (GetDeviceFeatures(4))
    {
        // On a bus, send and return are plain ValuePreemptive objects, while inputs and outputs
        // use ValueReverbSendReturnFX for theirs.
        Put(slot(1, 1), new ValuePreemptive(this, id(1, 1), kNoKey), &C::kRevSend, &titles(U::kRevSend));
        Put(slot(1, 2), new ValuePreemptive(this, id(1, 2), kNoKey), &C::kRevReturn, &titles(U::kRevReturn));
    }
}

// Creates the values of one output. Slots are found by page and parameter together, so the same
// parameter number can recur on different pages without a clash.
void DeviceFX::CreateOutputValues(unsigned long o, Titles const& titles)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    const uint32_t channel = static_cast<uint32_t>(o);
    auto id = [channel](uint32_t page, uint32_t parameter)
    { return MakeGlobalID(kSectionOutput, channel, page, parameter); };
    auto slot = [this, o](unsigned long page, unsigned long parameter) -> Value*&
    { return OutputSlot(o, OutputSlotIndex(page, parameter)); };

    Text(Put(slot(0, 1), new ValueStringGetFromHW(this, id(0, 1), kNoKey)), false);
    Put(slot(0, 2), new ValueStringGetFromHW(this, id(0, 2), kNoKey));
    Put(slot(0, 3), new ValueStringGetFromHW(this, id(0, 3), kNoKey));
    Put(slot(0, 4), new ValueStringGetFromHW(this, id(0, 4), kNoKey));
    Put(slot(0, 5), new ValueStringGetFromHW(this, id(0, 5), kNoKey), &C::kOutputName,
        &titles(U::kOutputName));
    Put(slot(0, 6), new ValueStringGetFromHW(this, id(0, 6), kNoKey));
    // Parameters 7 and 8 are fetched from the hardware on each access, so readers must not expect
    // a cached number.
    Put(slot(0, 7), new ValuePreemptive(this, id(0, 7), kNoKey))->SetAlwaysGetFromHW(true);
    Put(slot(0, 8), new ValuePreemptive(this, id(0, 8), kNoKey))->SetAlwaysGetFromHW(true);
    Put(slot(0, 10), new ValuePreemptive(this, id(0, 10), kNoKey), &C::kOutputMute, &titles(U::kOutputMute));
    Fader(Put(slot(0, 11), new ValueFaderFX(this, id(0, 11), kNoKey), &C::kOutputFader,
              &titles(U::kOutputFader)));
    Put(slot(0, 12), new ValueLevelMeterFX(this, id(0, 12), kNoKey));
    Put(slot(0, 13), new ValueLevelMeterFX(this, id(0, 13), kNoKey));

    if (GetOutputFeatures(o, 1))
    {
        Put(slot(kPageEQ, 1), new ValuePreemptiveSimpleEffectsEnable(this, id(kPageEQ, 1), kNoKey),
            &C::kEQEnable, &titles(U::kEQEnable));
        for (unsigned long band = 0; band < kEQBands; ++band)
        {
            CreateEQBand(kSectionOutput, o, band, EQBand(&fOutputs[o][kOutputEQBandSlot + 5 * band], 5));
        }
    }
    const bool compressor = GetOutputFeatures(o, 2);
    const bool leveler = GetOutputFeatures(o, 4);
    // As on the inputs, one switch serves both dynamics processors and is made if either exists.
    if (compressor || leveler)
    {
        Put(slot(kPageDynamics, 1),
            new ValuePreemptiveSimpleEffectsEnable(this, id(kPageDynamics, 1), kNoKey), &C::kDynamicsEnable,
            &titles(U::kDynamicsEnable));
    }
    if (compressor)
    {
        CreateCompressor(kSectionOutput, o, kPageComp, Compressor(&fOutputs[o][kOutputCompressorSlot], 13));
    }
    if (leveler)
    {
        CreateLeveler(kSectionOutput, o, kPageLeveler, Leveler(&fOutputs[o][kOutputLevelerSlot], 5));
    }
    if (GetDeviceFeatures(4))
    {
        Put(slot(kPageRevSend, 1), new ValueReverbSendReturnFX(this, id(kPageRevSend, 1), kNoKey),
            &C::kRevSend, &titles(U::kRevSend));
        Put(slot(kPageRevSend, 2), new ValueReverbSendReturnFX(this, id(kPageRevSend, 2), kNoKey),
            &C::kRevReturn, &titles(U::kRevReturn));
    }
    // The master fader switch is made for every output, while the talkback and listenback switches
    // on the same page depend on device bit 8.
    Put(slot(kPageMaster, 1), new ValuePreemptive(this, id(kPageMaster, 1), kNoKey), &C::kMasterFaderEnable,
        &titles(U::kMasterFaderEnable));
    if (GetDeviceFeatures(8))
    {
        Put(slot(kPageMaster, 2), new ValuePreemptive(this, id(kPageMaster, 2), kNoKey), &C::kTBOutput,
            &titles(U::kTBOutput));
        Put(slot(kPageMaster, 3), new ValuePreemptive(this, id(kPageMaster, 3), kNoKey), &C::kLBOutput,
            &titles(U::kLBOutput));
    }
}

// Creates one equaliser band for an input or an output. The section and channel go only into the
// global ID; where the values are stored is decided by the five slots the caller passes in.
void DeviceFX::CreateEQBand(unsigned long section, unsigned long channel, unsigned long band, EQBand slots)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    // Indexed by band, so the order must match the band order: band 0 defaults to 20, band 2 to
    // 1000 and band 5 to 18000.
    static constexpr float kDefaultFreq[kEQBands] = {20, 120, 1000, 2000, 4000, 18000, 20000};
    Titles local;
    // During CreateValues the shared cache is used; at other times the pointer is null and the
    // local one serves for this call alone. Both are bound by reference, so nothing is copied.
    Titles const& titles = fTitles != nullptr ? *fTitles : local;
    // Each band has a page of its own in the ID, starting at 2: band 0 is page 2 and band 6 is
    // page 8.
    const uint32_t page = static_cast<uint32_t>(band + 2);
    auto id = [&](uint32_t parameter)
    { return MakeGlobalID(static_cast<uint32_t>(section), static_cast<uint32_t>(channel), page, parameter); };

    // The slot index is the parameter number less one here. The range check keeps a band beyond
    // the table from reading past its end and gives it 2000 instead.
    Put(slots[0], new ValueFreq(this, id(1), kNoKey), &C::kEQFreq, &titles(U::kEQFreq))
        ->SetDefaultValue(band < kEQBands ? kDefaultFreq[band] : 2000.0f);
    Put(slots[3], new ValuePreemptive(this, id(4), kNoKey), &C::kEQBandEnabled, &titles(U::kEQBandEnabled));
    Put(slots[4], new ValuePreemptive(this, id(5), kNoKey), &C::kEQType, &titles(U::kEQType));
    // Only bands 1 to 5 have gain and Q. For band 0 and band 6, slots 1 and 2 are left as they
    // were, so users of a band must check them before use.
    if (band >= 1 && band <= 5)
    {
        Put(slots[1], new ValueGain(this, id(2), kNoKey), &C::kEQGain, &titles(U::kEQGain));
        Put(slots[2], new ValueQ(this, id(3), kNoKey), &C::kEQQ, &titles(U::kEQQ))->SetDefaultValue(1.0f);
    }
}

// Creates the thirteen compressor values for an input or an output. Parameter n goes into slot n -
// 1, so the caller must pass thirteen consecutive slots.
void DeviceFX::CreateCompressor(unsigned long section, unsigned long channel, unsigned long page,
                                Compressor slots)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    Titles local;
    Titles const& titles = fTitles != nullptr ? *fTitles : local;
    auto id = [&](uint32_t parameter)
    {
        return MakeGlobalID(static_cast<uint32_t>(section), static_cast<uint32_t>(channel),
                            static_cast<uint32_t>(page), parameter);
    };

    Put(slots[0], new ValuePreemptive(this, id(1), kNoKey), &C::kCompEnable, &titles(U::kCompEnable));
    Put(slots[1], new ValueThreshold(this, id(2), kNoKey), &C::kCompThresh, &titles(U::kCompThresh));
    Put(slots[2], new ValueRatio(this, id(3), kNoKey), &C::kCompRatio, &titles(U::kCompRatio))
        ->SetDefaultValue(2.0f);
    Scaled(Put(slots[3], new ValueCompAttack(this, id(4), kNoKey), &C::kCompAttack, &titles(U::kCompAttack)),
           10, 100, 10, new StringDisplayCompAttack);
    Scaled(
        Put(slots[4], new ValueCompRelease(this, id(5), kNoKey), &C::kCompRelease, &titles(U::kCompRelease)),
        10, 2000, 500, new StringDisplayCompRelease);
    // The range runs from -6 to 0 with the default at its top end, so this trim can only lower the
    // level or leave it unchanged.
    Scaled(Put(slots[5], new ValueCompTrim(this, id(6), kNoKey), &C::kCompTrim, &titles(U::kCompTrim)), -6, 0,
           0, new StringDisplayCompTrim);
    Scaled(
        Put(slots[6], new ValuePreemptiveScaler(this, id(7), kNoKey), &C::kCompKnee, &titles(U::kCompKnee)),
        0, 24, 0, new StringDisplayGain);
    Put(slots[7], new ValuePreemptive(this, id(8), kNoKey), &C::kCompDetectorMode,
        &titles(U::kCompDetectorMode));
    // Parameters 9 to 13 fill the last slots, 8 to 12. They have no names, so Put makes them
    // neither saved nor titled for undo.
    for (uint32_t parameter = 9; parameter <= 13; ++parameter)
    {
        Put(slots[parameter - 1], new ValuePreemptive(this, id(parameter), kNoKey));
    }
}

// Creates the five leveler values, using the same rule of slot = parameter - 1 and the same
// fallback for the titles as the compressor.
void DeviceFX::CreateLeveler(unsigned long section, unsigned long channel, unsigned long page, Leveler slots)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    Titles local;
    Titles const& titles = fTitles != nullptr ? *fTitles : local;
    auto id = [&](uint32_t parameter)
    {
        return MakeGlobalID(static_cast<uint32_t>(section), static_cast<uint32_t>(channel),
                            static_cast<uint32_t>(page), parameter);
    };

    Put(slots[0], new ValuePreemptive(this, id(1), kNoKey), &C::kLevelerEnable, &titles(U::kLevelerEnable));
    Put(slots[1], new ValuePreemptive(this, id(2), kNoKey), &C::kLevelerMode, &titles(U::kLevelerMode));
    // Reduction and gain both run from 0 to 100 with 20 as the default and are given no formatter.
    Scaled(Put(slots[2], new ValuePreemptiveScaler(this, id(3), kNoKey), &C::kLevelerReduction,
               &titles(U::kLevelerReduction)),
           0, 100, 20, nullptr);
    Scaled(Put(slots[3], new ValuePreemptiveScaler(this, id(4), kNoKey), &C::kLevelerGain,
               &titles(U::kLevelerGain)),
           0, 100, 20, nullptr);
    Put(slots[4], new ValuePreemptive(this, id(5), kNoKey));
}

// Creates the values that exist once per device: talkback, general device parameters, signal
// generator and reverb. Which groups appear depends on the device feature bits.
void DeviceFX::CreateDeviceValues(Titles const& titles)
{
    namespace C = ConfigNames;
    namespace U = UndoNames;
    // Talkback and device parameters have different sections in their IDs but share one slot
    // table. Their numbers must therefore not overlap: talkback uses 22 to 28, and the device
    // section uses numbers outside that range.
    auto talkback = [](uint32_t parameter) { return MakeGlobalID(kSectionTalkback, 0, 0, parameter); };
    auto device = [](uint32_t parameter) { return MakeGlobalID(kSectionDevice, 0, 0, parameter); };
    auto slot = [this](unsigned long parameter) -> Value*&
    { return DeviceSlot(ConvertDeviceParamIDToValueIndex(parameter)); };

    if (GetDeviceFeatures(8))
    {
        // The talkback and listenback switches are exported to the control surfaces but have no
        // configuration item, so Put does not make them saved. The link below is saved, though it
        // has no undo title.
        Put(slot(26), new ValuePreemptive(this, talkback(26), MakeBusKey(kPlugInBusTalkback, 0)));
        Put(slot(27), new ValuePreemptive(this, talkback(27), MakeBusKey(kPlugInBusListenback, 0)));
        Put(slot(28), new ValuePreemptive(this, talkback(28), MakeBusKey(kPlugInBusTalkbackLink, 0)),
            &C::kTBLink);
        Put(slot(22), new ValuePreemptive(this, talkback(22), kNoKey), &C::kTBInput, &titles(U::kTBInput));
        Put(slot(23), new ValuePreemptive(this, talkback(23), kNoKey), &C::kLBInput, &titles(U::kLBInput));
        // Taken as a linear gain, the default of about 0.7071 is roughly -3 dB. The listenback
        // level below gets the same one.
        Put(slot(24), new ValuePreemptive(this, talkback(24), kNoKey), &C::kTBAttLevel,
            &titles(U::kTBAttLevel))
            ->SetDefaultValue(kTalkbackAttDefault);
        Put(slot(25), new ValuePreemptive(this, talkback(25), kNoKey), &C::kLBAttLevel,
            &titles(U::kLBAttLevel))
            ->SetDefaultValue(kTalkbackAttDefault);
    }
    // The list skips 4, which is not created in this method.
    for (uint32_t parameter : {1u, 2u, 3u, 5u})
    {
        Put(slot(parameter), new ValuePreemptive(this, device(parameter), kNoKey));
    }
    // The mask 12 joins bits 8 and 4, which are tested separately for the talkback and the reverb
    // groups.
    if (GetDeviceFeatures(12))
    {
        Put(slot(6), new ValuePreemptive(this, device(6), kNoKey));
    }
    // Starts from a hardware value set by hand. Unlike the bus assignment, no clearing of the
    // changed mark follows, and the value has no configuration item.
    Put(slot(9), new ValuePreemptive(this, device(9), kNoKey))->SetHardwareValue(65535.0f, 0);
    Put(slot(10), new ValuePreemptive(this, device(10), kNoKey));
    Fader(Put(slot(8), new ValueFaderFX(this, device(8), kNoKey), &C::kMonitorLevel,
              &titles(U::kMonitorLevel)));
    // The test is negated: the two scope inputs are made only when the check for mask 6, bits 4
    // and 2, fails.
    if (!GetDeviceFeatures(6))
    {
        Put(slot(16), new ValuePreemptive(this, device(16), kNoKey), &C::kScopeLHostInID,
            &titles(U::kScopeLHostInID));
        Put(slot(17), new ValuePreemptive(this, device(17), kNoKey), &C::kScopeRHostInID,
            &titles(U::kScopeRHostInID));
    }
    // The mask 11 joins bits 8, 2 and 1 for the whole generator group: the sine frequency and the
    // three amplitudes.
    if (GetDeviceFeatures(11))
    {
        Put(slot(18), new ValueFreq(this, device(18), kNoKey), &C::kSineFreq, &titles(U::kSineFreq))
            ->SetDefaultValue(440.0f);
        // All three generator amplitudes run from -144 to 0 with the default at the top, so
        // returning one to its default gives full level, not silence.
        Scaled(Put(slot(19), new ValuePreemptiveScaler(this, device(19), kNoKey), &C::kSineAmp,
                   &titles(U::kSineAmp)),
               -144, 0, 0, new StringDisplayGain);
        Scaled(Put(slot(20), new ValuePreemptiveScaler(this, device(20), kNoKey), &C::kWhiteAmp,
                   &titles(U::kWhiteAmp)),
               -144, 0, 0, new StringDisplayGain);
        Scaled(Put(slot(21), new ValuePreemptiveScaler(this, device(21), kNoKey), &C::kPinkAmp,
                   &titles(U::kPinkAmp)),
               -144, 0, 0, new StringDisplayGain);
    }
    if (GetDeviceFeatures(4))
    {
        // The reverb has its own section and its own slot table, so its numbering can start at 1
        // again without touching the device slots.
        auto reverb = [](uint32_t parameter) { return MakeGlobalID(kSectionReverb, 0, 0, parameter); };
        auto rslot = [this](unsigned long parameter) -> Value*&
        { return ReverbSlot(ConvertReverbAlgoParamIDToValueIndex(parameter)); };
        Put(rslot(1), new ValuePreemptive(this, reverb(1), kNoKey), &C::kRevEnable, &titles(U::kRevEnable));
        Put(rslot(2), new ValuePreemptive(this, reverb(2), kNoKey), &C::kRevSplitPoint,
            &titles(U::kRevSplitPoint));
        Put(rslot(3), new ValueReverbPrimaryTime(this, reverb(3), kNoKey), &C::kRevTime, &titles(U::kRevTime))
            ->SetDefaultValue(500.0f);
        Scaled(Put(rslot(4), new ValuePreemptiveScalerTime(this, reverb(4), kNoKey), &C::kRevPredelay,
                   &titles(U::kRevPredelay)),
               0, 100, 0, new StringDisplayTime);
        Scaled(Put(rslot(5), new ValuePreemptiveScalerFreq(this, reverb(5), kNoKey), &C::kRevCutFreq,
                   &titles(U::kRevCutFreq)),
               1000, 20000, 16000, new StringDisplayFreq);
        Scaled(Put(rslot(6), new ValuePreemptiveScalerGain(this, reverb(6), kNoKey), &C::kRevCutLevel,
                   &titles(U::kRevCutLevel)),
               -40, 0, 0, new StringDisplayGain);
        Put(rslot(7), new ValuePreemptive(this, reverb(7), kNoKey), &C::kRevRefsSet, &titles(U::kRevRefsSet));
        // The size is held directly in percent: the default of 100 is shown as "100%". The doubled
        // percent sign in the pattern prints a single one.
        Scaled(Put(rslot(8), new ValueReverbReflectionsSize(this, reverb(8), kNoKey), &C::kRevRefsSize,
                   &titles(U::kRevRefsSize)),
               50, 400, 100, new StringDisplayPrintf(Printf("%0.0f%%")));
        Scaled(Put(rslot(9), new ValuePreemptiveScalerLinearGain(this, reverb(9), kNoKey), &C::kRevRefsLevel,
                   &titles(U::kRevRefsLevel)),
               0, 1, 1.0f, new StringDisplayLinearGain);
        // The three decay times default to 100, 50 and 25, each half of the one before, so the
        // default tail fades faster towards the high band.
        Put(rslot(10), new ValueReverbTime(this, reverb(10), kNoKey), &C::kRevTimeLo, &titles(U::kRevTimeLo))
            ->SetDefaultValue(100.0f);
        Put(rslot(11), new ValueReverbTime(this, reverb(11), kNoKey), &C::kRevTimeMid,
            &titles(U::kRevTimeMid))
            ->SetDefaultValue(50.0f);
        Put(rslot(12), new ValueReverbTime(this, reverb(12), kNoKey), &C::kRevTimeHi, &titles(U::kRevTimeHi))
            ->SetDefaultValue(25.0f);
        // The limits go in through the constructor instead of Scaled. The two ranges overlap from
        // 1000 to 20000, so the limits alone do not keep the low crossover under the high one; the
        // defaults, 500 and 2000, are in order.
        Put(rslot(13), new ValueReverbCrossover(this, reverb(13), kNoKey, 100, 20000), &C::kRevFreqLo,
            &titles(U::kRevFreqLo))
            ->SetDefaultValue(500.0f);
        Put(rslot(14), new ValueReverbCrossover(this, reverb(14), kNoKey, 1000, 20000), &C::kRevFreqHi,
            &titles(U::kRevFreqHi))
            ->SetDefaultValue(2000.0f);
        Scaled(Put(rslot(15), new ValuePreemptiveScalerWidthInverting(this, reverb(15), kNoKey),
                   &C::kRevWidth, &titles(U::kRevWidth)),
               -1, 1, 1.0f, new StringDisplayWidthInverting);
    }
    // These depend on no feature bit and are made last, after the reverb, so moving them up beside
    // the other device parameters would change the creation order.
    for (uint32_t parameter = 29; parameter <= 32; ++parameter)
    {
        Put(slot(parameter), new ValuePreemptive(this, device(parameter), kNoKey));
    }
}
