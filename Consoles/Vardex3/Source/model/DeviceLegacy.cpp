/*
 * Keeps the mixer parameters of an interface as Values in one flat table and finds them by channel
 * and parameter number. A lookup checks the model's channel counts, a slot function turns the
 * parameter number into a table position, and the Value there is returned, or null where none was
 * created. Strip and enabled-mix lookups first translate their numbers into plain channel and bus
 * numbers, then take the same path. The constructor leaves the table empty, CreateValues fills in
 * the shared parameters, and the table owns what Put stores until it is replaced or the destructor
 * deletes it.
 */
#include "model/DeviceLegacy.h"

#include "model/CoreDevice.h"
#include "model/LegacyValues.h"
#include "model/ParamID.h"
#include "model/UndoNames.h"
#include "model/ValueString.h"
#include "model/ConfigNames.h"

#include "XML/XMLSerializableUtils.h"

#include <bit>
#include <cfloat>

namespace
{
// One bus takes its own kBusSlots entries followed by a group of cross-point entries for each
// possible input. The size uses kMaxInputs rather than a model's real count, so a position does
// not depend on the model.
constexpr unsigned long kBusBlock =
    DeviceLegacy::kBusSlots + DeviceLegacy::kMaxInputs * DeviceLegacy::kCrossPointSlots;
// The sections lie back to back: inputs, busses with their cross points, outputs, device. Each
// start is the previous start plus the previous section's full size, so a change in one slot count
// moves all later sections.
constexpr unsigned long kInputsStart = 0;
constexpr unsigned long kBussesStart = kInputsStart + DeviceLegacy::kMaxInputs * DeviceLegacy::kInputSlots;
constexpr unsigned long kOutputsStart = kBussesStart + DeviceLegacy::kMaxBusses * kBusBlock;
constexpr unsigned long kDeviceStart = kOutputsStart + DeviceLegacy::kMaxOutputs * DeviceLegacy::kOutputSlots;
// The assertion below ties this sum to the size the header declares, so the layout and
// kValueTableSize have to change together.
constexpr unsigned long kTableSize = kDeviceStart + DeviceLegacy::kDeviceSlots;
static_assert(kTableSize == DeviceLegacy::kValueTableSize);

// Parameters whose meaning is the device link's keep any finite number the link gives them.
constexpr float kAnyMin = -FLT_MAX;
constexpr float kAnyMax = FLT_MAX;

// The undo titles and configuration keys the shared parameters use, looked up once per model.
struct Titles
{
    UString stereoPair = Zorbine::LookupString(UndoNames::kStereoPair);
    UString channelName = Zorbine::LookupString(UndoNames::kChannelName);
    UString solo = Zorbine::LookupString(UndoNames::kSolo);
    UString mute = Zorbine::LookupString(UndoNames::kMute);
    UString pan = Zorbine::LookupString(UndoNames::kPan);
    UString fader = Zorbine::LookupString(UndoNames::kFader);
    UString balance = Zorbine::LookupString(UndoNames::kBalance);
    UString width = Zorbine::LookupString(UndoNames::kWidth);
    UString balWidthPref = Zorbine::LookupString(UndoNames::kBalWidthPref);
    UString busAssign = Zorbine::LookupString(UndoNames::kBusAssign);
    UString busMute = Zorbine::LookupString(UndoNames::kBusMute);
    UString busFader = Zorbine::LookupString(UndoNames::kBusFader);
    UString busName = Zorbine::LookupString(UndoNames::kBusName);
    UString tbOutput = Zorbine::LookupString(UndoNames::kTBOutput);
    UString lbOutput = Zorbine::LookupString(UndoNames::kLBOutput);
    UString tbInput = Zorbine::LookupString(UndoNames::kTBInput);
    UString lbInput = Zorbine::LookupString(UndoNames::kLBInput);
    UString tbAttLevel = Zorbine::LookupString(UndoNames::kTBAttLevel);
    UString lbAttLevel = Zorbine::LookupString(UndoNames::kLBAttLevel);
    UString scopeL = Zorbine::LookupString(UndoNames::kScopeLHostInID);
    UString scopeR = Zorbine::LookupString(UndoNames::kScopeRHostInID);
};

// Gives a new value its range and, when given, its undo title and configuration key (which also
// makes it take part in configurations).
Value* Setup(Value* value, float min, float max, UString const* undoTitle = nullptr,
             UString const* configName = nullptr)
{
    // The value is used at once, so it must not be null: a Put nested in a Setup call needs a
    // parameter that has a slot. The same pointer is returned so that calls can be chained.
    value->SetMinValue(min);
    value->SetMaxValue(max);
    if (undoTitle != nullptr)
    {
        value->SetUndoName(*undoTitle);
    }
    if (configName != nullptr)
    {
        value->SetConfigManagerName(*configName);
        value->SetConfigManagerOutput(true);
    }
    return value;
}

// A value's number and default at once. The number is stored as it stands: no broadcast and
// no configuration counting.
void SetStart(Value* value, float number, float defaultValue)
{
    // The number travels as the bits of the float, not as a converted integer: 1.0f is stored as
    // 0x3F800000, not as 1. Passing a plain integer here would give a quite different number.
    value->SetDefaultValue(defaultValue);
    value->SetAsUInt32(std::bit_cast<uint32_t>(number));
}
} // namespace

// Allocates the table at its full size with null entries, whatever the counts are. No Value is
// created here, and lookups return null until CreateValues has run.
DeviceLegacy::DeviceLegacy(DeviceInfo const& info, unsigned long inputs, unsigned long busses,
                           unsigned long outputs)
    : Device(info), fValues(kTableSize, nullptr)
{
    // The counts never exceed the table.
    fNumInputChannels = static_cast<uint32_t>(inputs < kMaxInputs ? inputs : kMaxInputs);
    fNumMixBusses = static_cast<uint32_t>(busses < kMaxBusses ? busses : kMaxBusses);
    fNumOutputChannels = static_cast<uint32_t>(outputs < kMaxOutputs ? outputs : kMaxOutputs);
    // This action overwrites the pointers without deleting them, so it is fit for a table that
    // holds no Values yet.
    ApplyAllValues(kApplySetToNone);
}

DeviceLegacy::~DeviceLegacy()
{
    // Deletes the Values still in the table. The call names this class's version outright, since
    // the derived parts of the object are already destroyed when this runs.
    DeviceLegacy::ApplyAllValues(kApplyDelete);
}

// ---- Slot numbers

namespace
{
// A parameter-to-slot table: pairs of (parameter, slot); every other parameter has none.
struct SlotPair
{
    unsigned long parameter;
    unsigned long slot;
};

// A linear search in which the first match wins. The array's length comes from its type, so a pair
// can be added to a table without touching a count.
template <size_t N> unsigned long FindSlot(SlotPair const (&pairs)[N], unsigned long parameter)
{
    for (SlotPair const& pair : pairs)
    {
        if (pair.parameter == parameter)
        {
            return pair.slot;
        }
    }
    return DeviceLegacy::kNoSlot;
}

// Parameter numbers have gaps and the slots close them: the 17 parameters fill slots 0 to 16, with
// 23 in slot 2 and 7 in slot 15. Two parameters must not share a slot, because putting the second
// Value would delete the first.
constexpr SlotPair kInputSlotPairs[] = {{1, 0},   {2, 1},   {23, 2},  {3, 3},  {4, 4},   {5, 5},
                                        {6, 6},   {21, 7},  {8, 8},   {9, 9},  {10, 10}, {11, 11},
                                        {12, 12}, {13, 13}, {14, 14}, {7, 15}, {29, 16}};
// Parameters 6 and 7 have no slot, so 8 to 10 follow directly on 5.
constexpr SlotPair kBusSlotPairs[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 5}, {9, 6}, {10, 7}};
constexpr SlotPair kOutputSlotPairs[] = {{5, 0}, {6, 1}, {7, 2}, {8, 3}, {12, 4}};
// An output's strip and master pages share one block of slots, so the master parameters continue
// at 5, after the strip page's 0 to 4.
constexpr SlotPair kMasterSlotPairs[] = {{2, 5}, {3, 6}};
// Slots 0 to 19 without gaps. Parameters 16 and 17 come last, in 18 and 19, so the slot order does
// not follow the parameter order.
constexpr SlotPair kDeviceSlotPairs[] = {{1, 0},   {3, 1},   {4, 2},   {7, 3},   {5, 4},   {10, 5},  {11, 6},
                                         {12, 7},  {13, 8},  {14, 9},  {15, 10}, {22, 11}, {23, 12}, {24, 13},
                                         {25, 14}, {26, 15}, {27, 16}, {28, 17}, {16, 18}, {17, 19}};

// The input of a strip's member: 0 the strip's first (left) input, 1 its stereo partner; kNone
// where there is no such strip or member.
unsigned long StripMemberInput(Device const& device, unsigned long strip, unsigned long member)
{
    // Without a core device the strips are not consulted at all, and the answer is kNone, as for a
    // strip past the last one.
    if (device.GetCoreDevice() == nullptr || strip >= device.GetNumInputChannelStrips())
    {
        return Device::kNone;
    }
    if (member == 0)
    {
        return device.GetFirstChannelInput(strip);
    }
    if (member == 1)
    {
        return device.GetInputIDOfStereoPair(strip);
    }
    return Device::kNone;
}
} // namespace

unsigned long DeviceLegacy::ConvertInputParamIDToValueIndex(unsigned long parameter)
{
    return FindSlot(kInputSlotPairs, parameter);
}

unsigned long DeviceLegacy::ConvertBusParamIDToValueIndex(unsigned long parameter)
{
    return FindSlot(kBusSlotPairs, parameter);
}

unsigned long DeviceLegacy::ConvertBusInputParamIDToValueIndex(unsigned long parameter)
{
    // Parameters 1 to 10 take slots 0 to 9 and 12 takes slot 10; 11 has none. Parameter 0 fails
    // the first test and also ends as kNoSlot.
    if (parameter >= 1 && parameter <= 10)
    {
        return parameter - 1;
    }
    return parameter == 12 ? 10 : kNoSlot;
}

unsigned long DeviceLegacy::ConvertOutputParamIDToValueIndex(unsigned long parameter)
{
    return FindSlot(kOutputSlotPairs, parameter);
}

unsigned long DeviceLegacy::ConvertMasterParamIDToValueIndex(unsigned long parameter)
{
    return FindSlot(kMasterSlotPairs, parameter);
}

unsigned long DeviceLegacy::ConvertDeviceParamIDToValueIndex(unsigned long parameter)
{
    return FindSlot(kDeviceSlotPairs, parameter);
}

// ---- Slots

Value** DeviceLegacy::InputSlot(unsigned long input, unsigned long parameter)
{
    const unsigned long slot = ConvertInputParamIDToValueIndex(parameter);
    // The bound is the table's size, not the model's channel count. The lookups check the real
    // count themselves, so code that calls this directly can reach entries of inputs the model
    // does not have.
    if (slot == kNoSlot || input >= kMaxInputs)
    {
        return nullptr;
    }
    // For input 2 and parameter 23 this is entry 2 * kInputSlots + 2. The address of the entry is
    // returned, not the Value, so that Put can replace what is there.
    return &fValues[kInputsStart + input * kInputSlots + slot];
}

Value** DeviceLegacy::BusSlot(unsigned long bus, unsigned long parameter)
{
    const unsigned long slot = ConvertBusParamIDToValueIndex(parameter);
    if (slot == kNoSlot || bus >= kMaxBusses)
    {
        return nullptr;
    }
    return &fValues[kBussesStart + bus * kBusBlock + slot];
}

Value** DeviceLegacy::CrossPointSlot(unsigned long bus, unsigned long input, unsigned long parameter)
{
    const unsigned long slot = ConvertBusInputParamIDToValueIndex(parameter);
    if (slot == kNoSlot || bus >= kMaxBusses || input >= kMaxInputs)
    {
        return nullptr;
    }
    // Skips the earlier busses, then this bus's own slots, then the earlier inputs. Bus 1, input
    // 2, parameter 12 is kBussesStart + kBusBlock + kBusSlots + 2 * kCrossPointSlots + 10.
    return &fValues[kBussesStart + bus * kBusBlock + kBusSlots + input * kCrossPointSlots + slot];
}

Value** DeviceLegacy::OutputSlot(unsigned long output, unsigned long page, unsigned long parameter)
{
    // The page chooses the parameter table, because a number such as 5 has a meaning on one page
    // and none on the other. An unknown page leaves kNoSlot and gives null.
    unsigned long slot = kNoSlot;
    if (page == kPageStrip)
    {
        slot = ConvertOutputParamIDToValueIndex(parameter);
    }
    else if (page == kPageMaster)
    {
        slot = ConvertMasterParamIDToValueIndex(parameter);
    }
    if (slot == kNoSlot || output >= kMaxOutputs)
    {
        return nullptr;
    }
    return &fValues[kOutputsStart + output * kOutputSlots + slot];
}

Value** DeviceLegacy::DeviceSlot(unsigned long parameter)
{
    const unsigned long slot = ConvertDeviceParamIDToValueIndex(parameter);
    if (slot == kNoSlot)
    {
        return nullptr;
    }
    return &fValues[kDeviceStart + slot];
}

// Hands value over to the table, which deletes it later, and deletes the Value it replaces.
// Pointers to the replaced Value are dangling afterwards.
Value* DeviceLegacy::Put(Value** slot, Value* value)
{
    if (slot == nullptr)
    {
        delete value; // never reached by the models: every parameter they create has a slot
        return nullptr;
    }
    // Putting back the Value a slot already holds must not delete it, or the slot would keep a
    // dangling pointer. Deleting a null entry, the usual case on first creation, does nothing.
    if (*slot != value)
    {
        delete *slot;
    }
    *slot = value;
    return value;
}

// ---- Lookups

Value* DeviceLegacy::GetInputChannelValueByName(unsigned long input, unsigned long page,
                                                unsigned long parameter)
{
    if (page != kPageStrip || input >= fNumInputChannels)
    {
        return nullptr;
    }
    // CreateValues makes the stereo-pair Value for left inputs alone. A question about a right
    // input is sent to its left one, so that both members reach the same Value.
    if (parameter == 7)
    {
        input = GetLeft(static_cast<uint32_t>(input));
    }
    Value** slot = InputSlot(input, parameter);
    // Null has two causes here: the parameter has no slot, or its slot was not filled for this
    // model.
    return slot != nullptr ? *slot : nullptr;
}

Value* DeviceLegacy::GetInputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                     unsigned long parameter, unsigned long member)
{
    unsigned long channel = StripMemberInput(*this, strip, member);
    // A mono strip, a missing strip or a missing core device can all end as kNone, and the lookup
    // then gives null.
    if (channel == kNone || channel >= fNumInputChannels)
    {
        return nullptr;
    }
    return GetInputChannelValueByName(channel, page, parameter);
}

Value* DeviceLegacy::GetMixBusValueByName(unsigned long bus, unsigned long page, unsigned long parameter)
{
    if (bus >= fNumMixBusses || page != kMixPageBus)
    {
        return nullptr;
    }
    Value** slot = BusSlot(bus, parameter);
    return slot != nullptr ? *slot : nullptr;
}

Value* DeviceLegacy::GetBusInputChannelValueByName(unsigned long bus, unsigned long input,
                                                   unsigned long parameter)
{
    if (bus >= fNumMixBusses || input >= fNumInputChannels)
    {
        return nullptr;
    }
    // Balance, width and their preference belong to the pair and are created for its left input,
    // so either member is led there. Solo, mute, pan and fader stay separate for the two inputs.
    if (parameter == 5 || parameter == 6 || parameter == 7)
    {
        input = GetLeft(static_cast<uint32_t>(input));
    }
    Value** slot = CrossPointSlot(bus, input, parameter);
    return slot != nullptr ? *slot : nullptr;
}

Value* DeviceLegacy::GetBusInputChannelStripValueByName(unsigned long bus, unsigned long strip,
                                                        unsigned long parameter, unsigned long member)
{
    unsigned long channel = StripMemberInput(*this, strip, member);
    if (channel == Device::kNone)
    {
        return nullptr;
    }
    return GetBusInputChannelValueByName(bus, channel, parameter);
}

Value* DeviceLegacy::GetEnabledMixBusValueByName(unsigned long enabledBus, unsigned long page,
                                                 unsigned long parameter)
{
    // The number is translated before the lookup checks it, so the bound applies to the real bus,
    // not to the enabled one.
    return GetMixBusValueByName(GetMixFromEnabledMix(enabledBus), page, parameter);
}

Value* DeviceLegacy::GetEnabledBusInputChannelValueByName(unsigned long enabledBus, unsigned long input,
                                                          unsigned long parameter)
{
    return GetBusInputChannelValueByName(GetMixFromEnabledMix(enabledBus), input, parameter);
}

Value* DeviceLegacy::GetEnabledBusInputChannelStripValueByName(unsigned long enabledBus, unsigned long strip,
                                                               unsigned long parameter, unsigned long member)
{
    return GetBusInputChannelStripValueByName(GetMixFromEnabledMix(enabledBus), strip, parameter, member);
}

Value* DeviceLegacy::GetOutputChannelValueByName(unsigned long output, unsigned long page,
                                                 unsigned long parameter)
{
    if (output >= fNumOutputChannels)
    {
        return nullptr;
    }
    Value** slot = OutputSlot(output, page, parameter);
    return slot != nullptr ? *slot : nullptr;
}

Value* DeviceLegacy::GetOutputChannelStripValueByName(unsigned long strip, unsigned long page,
                                                      unsigned long parameter, unsigned long member)
{
    // Member 1 is taken as the output right after the strip's first one, where an input strip asks
    // for its partner by GetInputIDOfStereoPair. A member above 1 is refused before the addition.
    if (GetCoreDevice() == nullptr || strip >= GetNumOutputChannelStrips() || member > 1)
    {
        return nullptr;
    }
    const unsigned long first = GetFirstChannelOutput(strip);
    if (first == kNone)
    {
        return nullptr;
    }
    return GetOutputChannelValueByName(first + member, page, parameter);
}

Value* DeviceLegacy::GetDeviceValueByName(unsigned long parameter)
{
    // There is one set of device parameters, so no channel count needs checking.
    Value** slot = DeviceSlot(parameter);
    return slot != nullptr ? *slot : nullptr;
}

// ---- Mix numbering and features

bool DeviceLegacy::ShowsMixPerOutputStrip() const
{
    // On these types a shown mix stands for an output strip, and the four functions around it
    // translate between strip and mix numbers. On other types the two numberings are the same.
    const DevType type = GetDevType();
    return type == 8 || type == 9 || type == 17;
}

unsigned long DeviceLegacy::GetNumEnabledMixBusses()
{
    // The other types show 4 mixes whatever their bus count is; a lookup past fNumMixBusses then
    // gives null.
    return ShowsMixPerOutputStrip() ? GetNumOutputChannelStrips() : 4;
}

unsigned long DeviceLegacy::GetMixFromEnabledMix(unsigned long n) const
{
    if (!ShowsMixPerOutputStrip())
    {
        return n;
    }
    if (GetCoreDevice() != nullptr && n < GetNumOutputChannelStrips())
    {
        // A mix feeds a pair of outputs, so a strip that starts at output 4 shows mix 2.
        // GetEnabledMixFromMix goes back the same way: mix 2 becomes output 4, and the strip is
        // found from that.
        return GetFirstChannelOutput(n) / 2;
    }
    // Without a core device, or past the last strip, the answer is mix 0 and not kNone, so the
    // enabled-mix lookups then return bus 0's Value.
    return 0;
}

unsigned long DeviceLegacy::GetEnabledMixFromMix(unsigned long mix) const
{
    return ShowsMixPerOutputStrip() ? GetEnabledOutputChannelStripFromOutputID(2 * mix) : mix;
}

bool DeviceLegacy::GetDeviceFeatures(eDeviceFeature feature)
{
    // CreateValues asks for two features: 16 sets the centred pan mode, and 6 leaves out the scope
    // inputs. With the answers given here pans are centred and the scope Values are made.
    return feature == 8 || feature == 16;
}

// ---- Whole-table actions

void DeviceLegacy::DoAction(Value*& slot, eApplyAllValues action)
{
    // Handled before the null test because it is the one action that writes to a slot without
    // looking at its Value.
    if (action == kApplySetToNone)
    {
        slot = nullptr;
        return;
    }
    // Unfilled slots are normal, as the table is sized for the largest model, so the remaining
    // actions skip them.
    if (slot == nullptr)
    {
        return;
    }
    switch (action)
    {
    case kApplyDelete:
        delete slot;
        // Clearing the entry keeps a second delete pass, or a later Put, from touching the deleted
        // Value.
        slot = nullptr;
        break;
    case kApplySetCoreDevice:
        // The three Set actions pass on what the device holds at this moment, so the device's own
        // pointer has to be updated before the action is applied.
        slot->SetCoreDevice(GetCoreDevice());
        break;
    case kApplySetPlugInHost:
        slot->SetPlugInHost(GetPlugInHost());
        break;
    case kApplySetUndoManager:
        slot->SetUndoManager(GetUndoManager());
        break;
    case kApplyClearConfigChanged:
        slot->ClearConfigChanged();
        break;
    default:
        break;
    }
}

void DeviceLegacy::ApplyAllValues(eApplyAllValues action)
{
    for (Value*& slot : fValues)
    {
        DoAction(slot, action);
    }
}

// ---- The shared parameters

void DeviceLegacy::CreateValues()
{
    // Fills the shared parameters alone. Input parameters 1 to 6, 14, 21, 23 and 29, cross-point
    // and output strip parameter 12, and device parameters 4, 7 and 10 to 15 have slots that stay
    // as they were. Running this again replaces the Values made before, since Put deletes what it
    // finds.
    const Titles titles;
    const DevType type = GetDevType();
    // Asked once and passed to each pan below, so a later change of the answer does not reach pans
    // already created.
    const bool centredPans = GetDeviceFeatures(16);

    for (uint32_t i = 0; i < fNumInputChannels; ++i)
    {
        // Builds the global ID from the same section, channel, page and parameter numbers that the
        // lookup takes, so the ID and the slot must name the same parameter.
        auto id = [i](uint32_t parameter) { return MakeGlobalID(kSectionInput, i, kPageStrip, parameter); };
        Setup(Put(InputSlot(i, 8),
                  new ValueStringGetFromHW(this, id(8), MakeChannelKey(kPlugInChannelName, 0, i))),
              kAnyMin, kAnyMax, &titles.channelName, &ConfigNames::kChannelName);
        Setup(Put(InputSlot(i, 9), new ValueStringGetFromHW(this, id(9), kPlugInKeyNotExported)), kAnyMin,
              kAnyMax);
        Setup(Put(InputSlot(i, 10), new ValueStringGetFromHW(this, id(10), MakeChannelKey(512, 0, i))),
              kAnyMin, kAnyMax);
        Setup(Put(InputSlot(i, 11), new ValueStringGetFromHW(this, id(11), MakeChannelKey(1024, 0, i))),
              kAnyMin, kAnyMax);
        Setup(Put(InputSlot(i, 12), new ValueStringGetFromHW(this, id(12), kPlugInKeyNotExported)), kAnyMin,
              kAnyMax);
        Value* v13 =
            Setup(Put(InputSlot(i, 13), new Value(this, id(13), kPlugInKeyNotExported)), kAnyMin, kAnyMax);
        v13->SetAlwaysGetFromHW(true);
        // One flag stands for the pair. The right input's slot stays null, which is why the lookup
        // goes through GetLeft.
        if (IsLeft(i))
        {
            Setup(Put(InputSlot(i, 7), new ValueTimer(this, id(7), kPlugInKeyNotExported)), 0, 1,
                  &titles.stereoPair, &ConfigNames::kStereoPair);
        }
    }

    // Makes a full set of cross points for each bus and input of the model, so the number of
    // Values grows with busses times inputs.
    for (uint32_t b = 0; b < fNumMixBusses; ++b)
    {
        for (uint32_t i = 0; i < fNumInputChannels; ++i)
        {
            auto id = [b, i](uint32_t parameter) { return MakeGlobalID(kSectionBusInput, b, i, parameter); };
            Setup(Put(CrossPointSlot(b, i, 1),
                      new ValueTimer(this, id(1), MakeChannelKey(kPlugInChannelSolo, b, i))),
                  0, 1, &titles.solo, &ConfigNames::kSolo);
            Setup(Put(CrossPointSlot(b, i, 2),
                      new ValueTimer(this, id(2), MakeChannelKey(kPlugInChannelMute, b, i))),
                  0, 1, &titles.mute, &ConfigNames::kMute);
            // Pan and fader exist twice per cross point. Parameters 3 and 4 carry the
            // configuration keys but no plug-in key; 8 and 9 below carry the plug-in keys but no
            // configuration key. The undo titles are the same for both.
            Setup(Put(CrossPointSlot(b, i, 3), new ValueTimerScaler(this, id(3), kPlugInKeyNotExported)), 0,
                  128, &titles.pan, &ConfigNames::kPan);
            Value* fader =
                Setup(Put(CrossPointSlot(b, i, 4), new ValueLegacyFader(this, id(4), kPlugInKeyNotExported)),
                      0, ValueLegacyFader::kUnity, &titles.fader, &ConfigNames::kFader);
            // Unity is also the top of the fader's range, so a new cross point starts fully up,
            // and its default is the same. Setup comes first and sets the range; SetStart then
            // stores the number without a broadcast.
            SetStart(fader, ValueLegacyFader::kUnity, ValueLegacyFader::kUnity);
            // These three describe a stereo pair as a whole, matching the parameters that
            // GetBusInputChannelValueByName redirects to the left input.
            if (IsLeft(i))
            {
                Setup(Put(CrossPointSlot(b, i, 5), new ValueTimerScaler(this, id(5), kPlugInKeyNotExported)),
                      0, 128, &titles.balance, &ConfigNames::kBalance);
                Setup(Put(CrossPointSlot(b, i, 6), new ValueTimerScaler(this, id(6), kPlugInKeyNotExported)),
                      0, 128, &titles.width, &ConfigNames::kWidth);
                Setup(Put(CrossPointSlot(b, i, 7), new ValueTimer(this, id(7), kPlugInKeyNotExported)), 0, 1,
                      &titles.balWidthPref, &ConfigNames::kBalWidthPref);
            }
            Setup(Put(CrossPointSlot(b, i, 8),
                      new ValuePanLegacy(this, id(8), MakeChannelKey(kPlugInChannelPan, b, i), centredPans)),
                  0, 128, &titles.pan);
            Value* plugInFader =
                Setup(Put(CrossPointSlot(b, i, 9),
                          new ValueLegacyFader(this, id(9), MakeChannelKey(kPlugInChannelFader, b, i))),
                      0, ValueLegacyFader::kUnity, &titles.fader);
            SetStart(plugInFader, ValueLegacyFader::kUnity, ValueLegacyFader::kUnity);
            // A meter shows a reading, so it gets a range but neither undo title nor configuration
            // key.
            Setup(
                Put(CrossPointSlot(b, i, 10), new ValueLegacyLevelMeter(this, id(10), kPlugInKeyNotExported)),
                0, ValueLegacyFader::kUnity);
        }
    }

    for (uint32_t b = 0; b < fNumMixBusses; ++b)
    {
        auto id = [b](uint32_t parameter) { return MakeGlobalID(kSectionMixBus, b, kMixPageBus, parameter); };
        const PlugInPropertyKey assignKey = MakeBusKey(1, b);
        // How a bus reaches its outputs depends on the type: here the assign can be set, in the
        // next branch it is a constant. A type in neither list gets no Value, and the lookup for
        // parameter 1 gives null.
        if (type == 2 || type == 3 || type == 4 || type == 6 || type == 7)
        {
            Value* assign = Setup(Put(BusSlot(b, 1), new ValueLegacyBusAssign(this, id(1), assignKey)), 0,
                                  255, &titles.busAssign, &ConfigNames::kBusAssign);
            // The start of -1 lies below the range of 0 to 255, while the default is 0. SetStart
            // stores it as it stands.
            SetStart(assign, -1, 0);
        }
        else if (type == 5 || type == 8 || type == 9 || type == 19 || type == 17)
        {
            // Kept as its own type because SetConstant is called on it after Setup, which returns
            // a plain Value pointer.
            auto* assign = new ValueSimpleConst(this, id(1), assignKey);
            Setup(Put(BusSlot(b, 1), assign), 0, 255);
            // On type 17 a bus is numbered by its first output, so bus 3 gives 6; on the others by
            // its pair counted from 1, so bus 3 gives 4.
            assign->SetConstant(type == 17 ? static_cast<float>(2 * b) : static_cast<float>(b + 1));
        }
        Setup(Put(BusSlot(b, 2), new ValueTimer(this, id(2), MakeBusKey(kPlugInBusMute, b))), 0, 1,
              &titles.busMute, &ConfigNames::kBusMute);
        Value* fader =
            Setup(Put(BusSlot(b, 3), new ValueLegacyFader(this, id(3), MakeBusKey(kPlugInBusFader, b))), 0,
                  ValueLegacyFader::kUnity, &titles.busFader, &ConfigNames::kBusFader);
        SetStart(fader, ValueLegacyFader::kUnity, ValueLegacyFader::kUnity);
        Setup(Put(BusSlot(b, 4), new ValueLegacyLevelMeter(this, id(4), kPlugInKeyNotExported)), 0,
              ValueLegacyFader::kUnity);
        Setup(Put(BusSlot(b, 5), new ValueLegacyLevelMeter(this, id(5), kPlugInKeyNotExported)), 0,
              ValueLegacyFader::kUnity);
        Setup(Put(BusSlot(b, 8), new ValueStringGetFromHW(this, id(8), kPlugInKeyNotExported)), kAnyMin,
              kAnyMax, &titles.busName, &ConfigNames::kBusName);
        Setup(Put(BusSlot(b, 9), new ValueStringGetFromHW(this, id(9), kPlugInKeyNotExported)), kAnyMin,
              kAnyMax);
        Setup(Put(BusSlot(b, 10), new ValueStringGetFromHW(this, id(10), kPlugInKeyNotExported)), kAnyMin,
              kAnyMax);
    }

    for (uint32_t o = 0; o < fNumOutputChannels; ++o)
    {
        // Takes the page as well, because outputs have parameters on two pages.
        auto id = [o](uint32_t page, uint32_t parameter)
        { return MakeGlobalID(kSectionOutput, o, page, parameter); };
        Setup(Put(OutputSlot(o, kPageStrip, 5),
                  new ValueStringGetFromHW(this, id(kPageStrip, 5), kPlugInKeyNotExported)),
              kAnyMin, kAnyMax);
        Setup(Put(OutputSlot(o, kPageStrip, 6),
                  new ValueStringGetFromHW(this, id(kPageStrip, 6), kPlugInKeyNotExported)),
              kAnyMin, kAnyMax);
        Value* v7 = Setup(
            Put(OutputSlot(o, kPageStrip, 7), new Value(this, id(kPageStrip, 7), kPlugInKeyNotExported)),
            kAnyMin, kAnyMax);
        v7->SetAlwaysGetFromHW(true);
        auto* pair = new ValueSimpleConst(this, id(kPageStrip, 8), kPlugInKeyNotExported);
        Setup(Put(OutputSlot(o, kPageStrip, 8), pair), 0, 255);
        // Follows the numbering of the constant bus assigns above: outputs 4 and 5 both give 3,
        // the number of bus 2. On type 17 both give the left output, to go with 2 * b. Other types
        // leave the constant unset here.
        if ((type >= 2 && type <= 9) || type == 19)
        {
            pair->SetConstant(static_cast<float>(o / 2 + 1));
        }
        else if (type == 17)
        {
            pair->SetConstant(static_cast<float>(GetLeft(o)));
        }
        Setup(Put(OutputSlot(o, kPageMaster, 2),
                  new ValueTimer(this, id(kPageMaster, 2), kPlugInKeyNotExported)),
              0, 1, &titles.tbOutput, &ConfigNames::kTBOutput);
        Setup(Put(OutputSlot(o, kPageMaster, 3),
                  new ValueTimer(this, id(kPageMaster, 3), kPlugInKeyNotExported)),
              0, 1, &titles.lbOutput, &ConfigNames::kLBOutput);
    }

    // Channel and page are 0 because the device has one set of these. The section still varies:
    // talkback parameters and general device parameters have different ones.
    auto device = [](uint32_t section, uint32_t parameter) { return MakeGlobalID(section, 0, 0, parameter); };
    // Talkback and listenback on, and the talkback link.
    Setup(Put(DeviceSlot(26),
              new ValueTimer(this, device(kSectionTalkback, 26), MakeBusKey(kPlugInBusTalkback, 0))),
          0, 1);
    Setup(Put(DeviceSlot(27),
              new ValueTimer(this, device(kSectionTalkback, 27), MakeBusKey(kPlugInBusListenback, 0))),
          0, 1);
    // The null undo title skips that step in Setup, so the link takes part in configurations
    // without getting an undo title.
    Setup(Put(DeviceSlot(28),
              new ValueTimer(this, device(kSectionTalkback, 28), MakeBusKey(kPlugInBusTalkbackLink, 0))),
          0, 1, nullptr, &ConfigNames::kTBLink);
    // Talkback and listenback inputs and attenuation levels.
    Setup(Put(DeviceSlot(22), new ValueTimer(this, device(kSectionTalkback, 22), kPlugInKeyNotExported)), 0,
          255, &titles.tbInput, &ConfigNames::kTBInput);
    Setup(Put(DeviceSlot(23), new ValueTimer(this, device(kSectionTalkback, 23), kPlugInKeyNotExported)), 0,
          255, &titles.lbInput, &ConfigNames::kLBInput);
    Value* tbAtt = Setup(
        Put(DeviceSlot(24), new ValueTimerScaler(this, device(kSectionTalkback, 24), kPlugInKeyNotExported)),
        1, 128, &titles.tbAttLevel, &ConfigNames::kTBAttLevel);
    // The start of 0 lies below the range of 1 to 128, and the default is the top of it. The
    // listenback level below is set up alike.
    SetStart(tbAtt, 0, 128);
    Value* lbAtt = Setup(
        Put(DeviceSlot(25), new ValueTimerScaler(this, device(kSectionTalkback, 25), kPlugInKeyNotExported)),
        1, 128, &titles.lbAttLevel, &ConfigNames::kLBAttLevel);
    SetStart(lbAtt, 0, 128);
    // Plain Values with no limits, undo title or configuration key.
    for (uint32_t parameter : {1u, 3u, 5u})
    {
        Setup(Put(DeviceSlot(parameter),
                  new Value(this, device(kSectionDevice, parameter), kPlugInKeyNotExported)),
              kAnyMin, kAnyMax);
    }
    // With feature 6 the slots of 16 and 17 stay null, and callers of GetDeviceValueByName have to
    // expect that.
    if (!GetDeviceFeatures(6))
    {
        Setup(
            Put(DeviceSlot(16), new ValuePreemptive(this, device(kSectionDevice, 16), kPlugInKeyNotExported)),
            0, 255, &titles.scopeL, &ConfigNames::kScopeLHostInID);
        Setup(
            Put(DeviceSlot(17), new ValuePreemptive(this, device(kSectionDevice, 17), kPlugInKeyNotExported)),
            0, 255, &titles.scopeR, &ConfigNames::kScopeRHostInID);
    }
}

void DeviceLegacy::AddInputPrePostValue()
{
    // CreateValues leaves parameter 7 out, so a model that wants it calls this as well. A second
    // call replaces the Value and deletes the first.
    Setup(Put(DeviceSlot(7),
              new ValueTimer(this, MakeGlobalID(kSectionDevice, 0, 0, 7), kPlugInKeyNotExported)),
          0, 1);
}

void DeviceLegacy::AddHardwareFollowsConsoleValue()
{
    // Parameter 4 is left out of CreateValues in the same way, and its lookup gives null until
    // this has been called. It is a plain Value where parameter 7 is a ValueTimer.
    Setup(Put(DeviceSlot(4), new Value(this, MakeGlobalID(kSectionDevice, 0, 0, 4), kPlugInKeyNotExported)),
          0, 1);
}
