// The effects model: its slot tables and parameter-number conversions, the lookups with their
// stereo sharing and bounds, the questions it answers itself, the whole-table actions, and the
// catalogue of Values it creates, built through the reference model.
#include "ModelRig.h"

#include "model/ConsoleClient.h"
#include "model/DeviceFXReference.h"
#include "model/FXLayout.h"
#include "model/ValueControlPoints.h"
#include "model/ValueEffects.h"
#include "model/ValueFXConversions.h"
#include "model/ValueString.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace devicefxtest
{
namespace
{
constexpr unsigned long kNo = DeviceFX::kNoSlot;

// Returns a model that the caller owns, with the default traits unless others are passed in.
std::unique_ptr<DeviceFXReference> Build(DeviceFXReference::Traits const& traits = {})
{
    DeviceInfo info;
    info.fDevType = 0;
    return std::make_unique<DeviceFXReference>(info, traits);
}

// Changes just the three counts and leaves the other traits at their defaults. Counts too large
// for the tables are passed on as they are, which one test relies on.
DeviceFXReference::Traits Small(unsigned long inputs, unsigned long busses, unsigned long outputs)
{
    DeviceFXReference::Traits t;
    t.inputs = inputs;
    t.busses = busses;
    t.outputs = outputs;
    return t;
}

// Every Value in the model's tables, each once.
std::set<Value*> AllSlots(DeviceFX const& d)
{
    // A set, because callers count and delete through it, and a Value reachable from two slots
    // must appear once.
    std::set<Value*> all;
    auto add = [&all](Value* v)
    {
        if (v != nullptr)
            all.insert(v);
    };
    // The loops run to the table limits and not to the model's own counts, so a Value stored
    // beyond those counts would be found as well.
    for (unsigned long i = 0; i < DeviceFX::kMaxInputs; ++i)
        for (unsigned long s = 0; s < DeviceFX::kInputSlots; ++s)
            add(d.GetInputSlot(i, s));
    for (unsigned long b = 0; b < DeviceFX::kMaxBusses; ++b)
        for (unsigned long s = 0; s < DeviceFX::kBusSlots; ++s)
            add(d.GetBusSlot(b, s));
    for (unsigned long o = 0; o < DeviceFX::kMaxOutputs; ++o)
        for (unsigned long s = 0; s < DeviceFX::kOutputSlots; ++s)
            add(d.GetOutputSlot(o, s));
    for (unsigned long s = 0; s < DeviceFX::kDeviceSlots; ++s)
        add(d.GetDeviceSlot(s));
    for (unsigned long s = 0; s < DeviceFX::kReverbSlots; ++s)
        add(d.GetReverbSlot(s));
    return all;
}
} // namespace

// Slot order isn't number order: input parameter 6 has slot 1, ahead of 3 and 5, and device
// parameter 8 comes after 10. Input numbers 1, 4 and 14 and device numbers 4 and 7 have no slot,
// while cross-point numbers 4 and 9 share slot 3.
TEST(DeviceFX, ParameterNumbersToSlots)
{
    typedef unsigned long (*Conversion)(unsigned long);
    const struct
    {
        const char* name;
        Conversion convert;
        std::map<unsigned long, unsigned long> slots; // every other number up to 40 has none
    } cases[] = {
        {"input",
         DeviceFX::ConvertInputParamIDToValueIndex,
         {{2, 0},   {6, 1},   {3, 2},   {5, 3},   {7, 4},   {8, 5},   {9, 6},   {10, 7},  {11, 8},
          {12, 9},  {13, 10}, {15, 11}, {16, 12}, {17, 13}, {18, 14}, {19, 15}, {20, 16}, {21, 17},
          {22, 18}, {23, 19}, {24, 20}, {25, 21}, {26, 22}, {27, 23}, {28, 24}, {29, 25}}},
        {"cross-point",
         DeviceFX::ConvertBusInputParamIDToValueIndex,
         {{2, 0}, {1, 1}, {3, 2}, {4, 3}, {9, 3}, {7, 4}, {5, 5}, {6, 6}, {8, 7}, {10, 8}, {11, 9}}},
        {"bus",
         DeviceFX::ConvertBusParamIDToValueIndex,
         {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 9}}},
        {"output",
         DeviceFX::ConvertOutputParamIDToValueIndex,
         {{1, 0},
          {2, 1},
          {3, 2},
          {4, 3},
          {5, 4},
          {6, 5},
          {7, 6},
          {8, 7},
          {9, 8},
          {10, 9},
          {11, 10},
          {12, 11},
          {13, 12}}},
        {"master", DeviceFX::ConvertMasterParamIDToValueIndex, {{1, 0}, {2, 1}, {3, 2}}},
        {"reverb send", DeviceFX::ConvertRevSendParamIDToValueIndex, {{1, 0}, {2, 1}, {3, 2}}},
        {"EQ", DeviceFX::ConvertEQParamIDToValueIndex, {{1, 0}}},
        {"dynamics", DeviceFX::ConvertDynamicsParamIDToValueIndex, {{1, 0}}},
        {"EQ band", DeviceFX::ConvertEQBandParamIDToValueIndex, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"compressor",
         DeviceFX::ConvertCompParamIDToValueIndex,
         {{1, 0},
          {2, 1},
          {3, 2},
          {4, 3},
          {5, 4},
          {6, 5},
          {7, 6},
          {8, 7},
          {9, 8},
          {10, 9},
          {11, 10},
          {12, 11},
          {13, 12}}},
        {"leveler", DeviceFX::ConvertLevelerParamIDToValueIndex, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}},
        {"reverb",
         DeviceFX::ConvertReverbAlgoParamIDToValueIndex,
         {{1, 0},
          {2, 1},
          {3, 2},
          {4, 3},
          {5, 4},
          {6, 5},
          {7, 6},
          {8, 7},
          {9, 8},
          {10, 9},
          {11, 10},
          {12, 11},
          {13, 12},
          {14, 13},
          {15, 14}}},
        {"device",
         DeviceFX::ConvertDeviceParamIDToValueIndex,
         {{1, 0},   {2, 1},   {3, 2},   {5, 3},   {6, 4},   {9, 5},   {10, 6},  {8, 7},   {16, 8},
          {17, 9},  {18, 10}, {19, 11}, {20, 12}, {21, 13}, {22, 14}, {23, 15}, {24, 16}, {25, 17},
          {26, 18}, {27, 19}, {28, 20}, {29, 21}, {30, 22}, {31, 23}, {32, 24}}},
    };
    for (auto const& c : cases)
    {
        // Running from 0 past the highest number in the tables also covers the gaps and both ends,
        // where kNoSlot is expected.
        for (unsigned long p = 0; p <= 40; ++p)
        {
            SCOPED_TRACE(std::string(c.name) + " parameter " + std::to_string(p));
            auto found = c.slots.find(p);
            EXPECT_EQ(found != c.slots.end() ? found->second : kNo, c.convert(p));
        }
        // The low byte of 0x101 is 1, a number that each table except the input one holds, so a
        // conversion that dropped the higher bits would wrongly find a slot.
        EXPECT_EQ(kNo, c.convert(0x101)) << c.name << ": only the parameter byte's own numbers";
    }
}

// The pages of a channel lie one after another in its block. For an input that is 26 slots for
// page 0, the EQ enable at 26, seven bands of five from 27, dynamics at 62, the compressor from
// 63, the leveler from 76 and the send from 81. Band 6 type is therefore 27 + 6 * 5 + 4 = 61.
TEST(DeviceFX, BlockLayout)
{
    const struct
    {
        const char* name;
        unsigned long (*slot)(unsigned long, unsigned long);
        // For the cross-point rows, page holds the input number. Their slots follow the bus's own
        // 13, ten to an input, so the meter of input 31 is 13 + 31 * 10 + 9 = 332.
        unsigned long page, parameter, expected;
    } cases[] = {
        {"input trim", DeviceFX::InputSlotIndex, 0, 2, 0},
        {"input 14", DeviceFX::InputSlotIndex, 0, 14, kNo},
        {"input EQ enable", DeviceFX::InputSlotIndex, 1, 1, 26},
        {"input EQ 2", DeviceFX::InputSlotIndex, 1, 2, kNo},
        {"input band 0 freq", DeviceFX::InputSlotIndex, 2, 1, 27},
        {"input band 6 type", DeviceFX::InputSlotIndex, 8, 5, 61},
        {"input band 6", DeviceFX::InputSlotIndex, 8, 6, kNo},
        {"input dynamics", DeviceFX::InputSlotIndex, 9, 1, 62},
        {"input compressor 1", DeviceFX::InputSlotIndex, 10, 1, 63},
        {"input compressor 13", DeviceFX::InputSlotIndex, 10, 13, 75},
        {"input leveler 5", DeviceFX::InputSlotIndex, 11, 5, 80},
        {"input send 3", DeviceFX::InputSlotIndex, 12, 3, 83},
        {"input page 13", DeviceFX::InputSlotIndex, 13, 1, kNo},
        {"output 13", DeviceFX::OutputSlotIndex, 0, 13, 12},
        {"output EQ enable", DeviceFX::OutputSlotIndex, 1, 1, 13},
        {"output band 0", DeviceFX::OutputSlotIndex, 2, 1, 14},
        {"output band 6 type", DeviceFX::OutputSlotIndex, 8, 5, 48},
        {"output dynamics", DeviceFX::OutputSlotIndex, 9, 1, 49},
        {"output compressor", DeviceFX::OutputSlotIndex, 10, 1, 50},
        {"output leveler", DeviceFX::OutputSlotIndex, 11, 1, 63},
        {"output send", DeviceFX::OutputSlotIndex, 12, 1, 68},
        {"output master 3", DeviceFX::OutputSlotIndex, 13, 3, 73},
        {"output page 14", DeviceFX::OutputSlotIndex, 14, 1, kNo},
        {"bus 10", DeviceFX::BusSlotIndex, 0, 10, 9},
        {"bus send", DeviceFX::BusSlotIndex, 1, 1, 10},
        {"bus return", DeviceFX::BusSlotIndex, 1, 2, 11},
        {"bus page 2", DeviceFX::BusSlotIndex, 2, 1, kNo},
        {"cross-point input 0 mute", DeviceFX::CrossPointSlotIndex, 0, 2, 13},
        {"cross-point input 31 meter", DeviceFX::CrossPointSlotIndex, 31, 11, 332},
        {"cross-point input 32", DeviceFX::CrossPointSlotIndex, 32, 2, kNo},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.slot(c.page, c.parameter));
    }
    // The total is 32 inputs of 84 slots, 32 outputs of 74, 8 busses of 333, 25 device slots and
    // 15 reverb slots: 2688 + 2368 + 2664 + 40. Adding a parameter to a block changes it.
    EXPECT_EQ(7760u, DeviceFX::kValueTableSize);
}

TEST(DeviceFX, LookupsShareStereoParametersAndStopAtTheCounts)
{
    auto model = Build(Small(6, 2, 4));
    DeviceFX& d = *model;
    // Input parameters 7, 15, 16 and 17 and cross-point parameters 5, 6 and 7 belong to a pair of
    // neighbours, and a lookup on the odd input is led to the even one below it. This goes by
    // channel number and needs no link.
    const struct
    {
        const char* name;
        Value* got;
        Value* expected;
    } same[] = {
        {"input 3 stereo mode is input 2's", d.GetInputChannelValueByName(3, 0, 16),
         d.GetInputSlot(2, DeviceFX::ConvertInputParamIDToValueIndex(16))},
        {"input 5 stereo pair", d.GetInputChannelValueByName(5, 0, 7), d.GetInputChannelValueByName(4, 0, 7)},
        {"input 3 width", d.GetInputChannelValueByName(3, 0, 17), d.GetInputChannelValueByName(2, 0, 17)},
        {"input 3 swap", d.GetInputChannelValueByName(3, 0, 15), d.GetInputChannelValueByName(2, 0, 15)},
        {"input 3 trim is its own", d.GetInputChannelValueByName(3, 0, 2), d.GetInputSlot(3, 0)},
        {"cross-point 5 width", d.GetBusInputChannelValueByName(0, 5, 6),
         d.GetBusInputChannelValueByName(0, 4, 6)},
        {"cross-point 1 balance", d.GetBusInputChannelValueByName(1, 1, 5),
         d.GetBusInputChannelValueByName(1, 0, 5)},
        {"cross-point 3 preference", d.GetBusInputChannelValueByName(0, 3, 7),
         d.GetBusInputChannelValueByName(0, 2, 7)},
        {"fader's second name", d.GetBusInputChannelValueByName(1, 3, 9),
         d.GetBusInputChannelValueByName(1, 3, 4)},
        {"section 5 and 6 share the device block", d.GetValueByName(5, 0, 0, 24),
         d.GetValueByName(6, 0, 0, 24)},
    };
    for (auto const& c : same)
    {
        SCOPED_TRACE(c.name);
        // Two failed lookups would compare equal, so null has to be ruled out first.
        EXPECT_NE(nullptr, c.got);
        EXPECT_EQ(c.expected, c.got);
    }
    EXPECT_NE(d.GetInputChannelValueByName(3, 0, 2), d.GetInputChannelValueByName(2, 0, 2));
    EXPECT_NE(d.GetBusInputChannelValueByName(0, 5, 8), d.GetBusInputChannelValueByName(0, 4, 8))
        << "each input has its own pan display";
    // The sharing is done by the lookup, not by storing the pointer twice, so code that reads
    // slots directly must go to the even input itself.
    EXPECT_EQ(nullptr, d.GetInputSlot(3, DeviceFX::ConvertInputParamIDToValueIndex(16)))
        << "odd inputs have no stereo values of their own";

    // Null has several causes here: a number without a slot, a slot for which this model creates
    // no Value (input page 12 parameter 2 has slot 82), a channel beyond the model's count though
    // the table has room, and a strip lookup with no link to supply the strips.
    const struct
    {
        const char* name;
        Value* got;
    } none[] = {
        {"input parameter 14", d.GetInputChannelValueByName(0, 0, 14)},
        {"input parameter 4", d.GetInputChannelValueByName(0, 0, 4)},
        {"device parameter 4", d.GetDeviceValueByName(4)},
        {"device parameter 7", d.GetDeviceValueByName(7)},
        {"device parameter 33", d.GetDeviceValueByName(33)},
        {"input reverb return", d.GetInputChannelValueByName(0, 12, 2)},
        {"output bus assign", d.GetOutputChannelValueByName(0, 0, 9)},
        {"input 6 of 6", d.GetInputChannelValueByName(6, 0, 2)},
        {"bus 2 of 2", d.GetMixBusValueByName(2, 0, 3)},
        {"cross-point of bus 2", d.GetBusInputChannelValueByName(2, 0, 4)},
        {"cross-point of input 6", d.GetBusInputChannelValueByName(0, 6, 4)},
        {"output 4 of 4", d.GetOutputChannelValueByName(4, 0, 11)},
        {"reverb page 1", d.GetReverbValueByName(1, 1)},
        {"filter band gain", d.GetInputChannelValueByName(0, 2, 2)},
        {"low-pass band Q", d.GetOutputChannelValueByName(0, 8, 3)},
        {"strip lookup without a link", d.GetInputChannelStripValueByName(0, 0, 2, 0)},
        {"cross-point strip without a link", d.GetBusInputChannelStripValueByName(0, 0, 4, 0)},
        {"output strip without a link", d.GetOutputChannelStripValueByName(0, 0, 11, 0)},
    };
    for (auto const& c : none)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nullptr, c.got);
    }
}

TEST(DeviceFX, StripLookupsGoThroughTheLinksMaps)
{
    // The rig's link: four inputs shown as [0] [1] [2 3], two outputs.
    Log log;
    PlugInHost host;
    FakeCoreDevice core(log, &host);
    // Created after the link, so it is destroyed before it even if the test leaves early.
    auto model = Build(Small(4, 2, 2));
    model->SetCoreDevice(&core);
    DeviceFX& d = *model;
    // The last argument picks the member of the strip: strip 2 holds inputs 2 and 3, so member 1
    // is input 3.
    EXPECT_EQ(d.GetInputChannelValueByName(2, 0, 2), d.GetInputChannelStripValueByName(2, 0, 2, 0));
    EXPECT_EQ(d.GetInputChannelValueByName(3, 0, 2), d.GetInputChannelStripValueByName(2, 0, 2, 1));
    EXPECT_EQ(d.GetInputChannelValueByName(1, 0, 2), d.GetInputChannelStripValueByName(1, 0, 2, 0));
    EXPECT_EQ(nullptr, d.GetInputChannelStripValueByName(2, 0, 2, 2)) << "member 2";
    EXPECT_EQ(nullptr, d.GetInputChannelStripValueByName(3, 0, 2, 0)) << "strip beyond the strips";
    EXPECT_EQ(d.GetBusInputChannelValueByName(1, 3, 4), d.GetBusInputChannelStripValueByName(1, 2, 4, 1));
    EXPECT_EQ(d.GetBusInputChannelValueByName(1, 3, 4),
              d.GetEnabledBusInputChannelStripValueByName(1, 2, 4, 1));
    // The two outputs share strip 0, so its member 1 is output 1 and there is no member 2.
    EXPECT_EQ(d.GetOutputChannelValueByName(1, 0, 11), d.GetOutputChannelStripValueByName(0, 0, 11, 1));
    EXPECT_EQ(nullptr, d.GetOutputChannelStripValueByName(0, 0, 11, 2));
    EXPECT_EQ(d.GetMixBusValueByName(1, 0, 3), d.GetEnabledMixBusValueByName(1, 0, 3));

    // Stereo pairs and the control surfaces: the right channel of a pair is not reported.
    const struct
    {
        // The numbers after the section are bus, input and parameter for a cross-point, but
        // channel, page and parameter for an input or output. Output 1 answers false for a pair
        // although it is the right half of a strip, and cross-point input 7, beyond the four
        // inputs, is treated as mono and still reported.
        uint32_t id;
        bool pair, broadcast;
    } cases[] = {
        {MakeGlobalID(kSectionBusInput, 0, 3, 4), true, false},
        {MakeGlobalID(kSectionBusInput, 0, 2, 4), true, true},
        {MakeGlobalID(kSectionBusInput, 0, 1, 4), false, true},
        {MakeGlobalID(kSectionInput, 3, 0, 6), true, false},
        {MakeGlobalID(kSectionOutput, 1, 0, 11), false, true},
        {MakeGlobalID(kSectionBusInput, 0, 7, 4), false, true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id));
        EXPECT_EQ(c.pair, d.AmIAStereoPair(c.id));
        EXPECT_EQ(c.broadcast, d.ShouldIBroadcastToPlugInHost(c.id));
    }
    model->SetCoreDevice(nullptr);
    // What is paired is known from the link, so without one the same id is no longer a pair.
    EXPECT_FALSE(d.AmIAStereoPair(MakeGlobalID(kSectionBusInput, 0, 3, 4)));
}

TEST(DeviceFX, QuestionsTheModelAnswersItself)
{
    auto model = Build(Small(4, 2, 2));
    DeviceFX& d = *model;
    const struct
    {
        float rate;
        unsigned long mixes;
    } rates[] = {{44100, 8}, {96000, 8}, {176400, 4}, {192000, 4}};
    for (auto const& r : rates)
    {
        SCOPED_TRACE(r.rate);
        // Device parameter 5 carries the sample rate, and the number of enabled mixes follows from
        // it alone: the answer is 8 or 4 although this model was built with two busses.
        d.GetDeviceValueByName(5)->SetHardwareValue(r.rate, 0);
        EXPECT_EQ(r.mixes, d.GetNumEnabledMixBusses());
    }
    // Mix numbers pass through unchanged in both directions, and 5 is not checked against the two
    // busses.
    EXPECT_EQ(5u, d.GetMixFromEnabledMix(5));
    EXPECT_EQ(5u, d.GetEnabledMixFromMix(5));

    // Besides telling the two ranges apart, the rows check that ids beyond the counts answer 0:
    // bus 2 of 2, and input 4 of 4 both as a cross-point and as an input. The page matters for an
    // input, where page 1 gives 0, but not for a mix bus.
    const struct
    {
        uint32_t id;
        unsigned long range;
    } meters[] = {
        {MakeGlobalID(kSectionOutput, 0, 0, 12), 0},   {MakeGlobalID(kSectionMixBus, 1, 0, 4), 1},
        {MakeGlobalID(kSectionMixBus, 1, 9, 7), 1}, // the page is not looked at
        {MakeGlobalID(kSectionMixBus, 2, 0, 4), 0},    {MakeGlobalID(kSectionMixBus, 0, 0, 8), 0},
        {MakeGlobalID(kSectionBusInput, 1, 3, 10), 1}, {MakeGlobalID(kSectionBusInput, 1, 4, 10), 0},
        {MakeGlobalID(kSectionInput, 0, 0, 25), 0}, // pre: the reference model answers 0
        {MakeGlobalID(kSectionInput, 0, 0, 28), 1}, // post: 1
        {MakeGlobalID(kSectionInput, 0, 1, 28), 0},    {MakeGlobalID(kSectionInput, 4, 0, 28), 0},
        {MakeGlobalID(kSectionDevice, 0, 0, 10), 0},
    };
    for (auto const& m : meters)
    {
        SCOPED_TRACE(std::to_string(m.id));
        EXPECT_EQ(m.range, d.GetLevelMeterRange(m.id));
    }
}

TEST(DeviceFX, WholeTableActions)
{
    Log log;
    PlugInHost host;
    FakeCoreDevice core(log, &host);
    UndoListManager undo{nullptr, &RigClock};
    auto model = Build();
    // Collected before anything else, because after the tables are emptied below this set is the
    // only way left to reach the Values.
    const std::set<Value*> all = AllSlots(*model);
    model->SetCoreDevice(&core);
    model->SetPlugInHost(&host);
    model->SetUndoManager(&undo);
    // Each of the three setters has to reach each Value in the tables, not just the model itself.
    // The asserts stop at the first miss.
    for (Value* v : all)
    {
        ASSERT_EQ(&core, v->GetCoreDevice());
        ASSERT_EQ(&host, v->GetPlugInHost());
        ASSERT_EQ(&undo, v->GetUndoManager());
    }
    Value* fader = model->GetOutputChannelValueByName(0, 0, 11);
    fader->SetHardwareValue(0.5f, 0);
    // A Value counts as changed while it differs from its config base. Taking the current state as
    // the base moves that base to 0.5, and the count returns to 0.
    EXPECT_EQ(1u, model->GetNumberOfChangedValues());
    model->SetCurrentStateAsConfigBase();
    EXPECT_EQ(0.5f, fader->GetConfigBaseValue());
    EXPECT_EQ(0u, model->GetNumberOfChangedValues());

    // Action 0 forgets every Value without deleting it.
    model->ApplyAllValues(Device::kApplySetToNone);
    EXPECT_TRUE(AllSlots(*model).empty());
    EXPECT_EQ(nullptr, model->GetDeviceValueByName(1));
    // Disconnecting is a pass of its own, finished before the first delete, so that no multiplexer
    // is disconnected after other Values of the set are gone.
    for (Value* v : all)
    {
        if (auto* m = dynamic_cast<ValueMultiplexor*>(v))
            m->Disconnect();
    }
    // The model has let go of the Values, so the test has to free them. As the set holds each
    // pointer once, none is deleted twice.
    for (Value* v : all)
        delete v;
}

TEST(DeviceFX, ModelCounts)
{
    // Per input of the default model: 26 page-0 slots at most; count what each kind of input gets.
    auto model = Build();
    const std::set<Value*> all = AllSlots(*model);
    // Inputs: mic 8 x (trim, pad, phantom, instr trim, mode, mux, phase, 6 names, 3 limiter, clip,
    // 4 meters = 21), line 8 x (trim, level, mux, phase, 6 names, 4 meters = 14), digital 16 x
    // (mux, phase, 6 names, 4 meters = 12); 16 even inputs x 4 stereo; every input 1 + 7 x 5 - 4
    // (EQ) + 1 + 13 + 5 (dynamics) + 2 (reverb send and pan).
    const size_t inputs = 8 * 21 + 8 * 14 + 16 * 12 + 16 * 4 + 32 * (1 + 31 + 1 + 13 + 5 + 2);
    // Cross-points: 8 busses x (32 x 7 + 16 x 3); busses: 8 x 12; outputs: 32 x (12 + 32 + 19 + 2 + 3).
    const size_t mixes = 8 * (32 * 7 + 16 * 3) + 8 * 12;
    // The 12 are the 13 page-0 numbers without the bus assign, which this model doesn't create.
    // The 32 are the EQ enable and 7 x 5 - 4 band values, as for the inputs. That makes 68 for an
    // output and 2176 together.
    const size_t outputs = 32 * (12 + 32 + 1 + 13 + 5 + 2 + 3);
    // Device: 7 talkback, 1, 2, 3, 5, 9, 10, 8, 29 to 32; scope inputs 16, 17 (feature 6 holds: none);
    // reverb 15.
    const size_t device = 7 + 7 + 4 + 15;
    // The sum is 2232 + 2272 + 2176 + 33 = 6713, less than the 7760 slots, since slots with no
    // Value stay null. A Value added to or dropped from the catalogue has to be entered in the
    // sums above.
    EXPECT_EQ(inputs + mixes + outputs + device, all.size());
}

TEST(DeviceFX, CountsBeyondTheTablesAreCutToThem)
{
    // Each count is above its table's limit of 32, 8 and 32. Without the cut the model would index
    // past its tables while it creates its Values.
    auto model = Build(Small(40, 9, 33));
    EXPECT_EQ(32u, model->GetNumInputChannels());
    EXPECT_EQ(8u, model->GetNumMixBusses());
    EXPECT_EQ(32u, model->GetNumOutputChannels());
    // The very last cross-point exists, so the cut keeps the whole table in use, and bus 8 is the
    // first to be refused.
    EXPECT_NE(nullptr, model->GetBusInputChannelValueByName(7, 31, 4));
    EXPECT_EQ(nullptr, model->GetBusInputChannelValueByName(8, 0, 4));
}

TEST(DeviceFX, PadAndReferenceLevelNeverMeetOnOneInput)
{
    // They share the plug-in key (1, 8, 0, i); every model must give an input one or the other.
    const DeviceFXReference::Traits models[] = {DeviceFXReference::Traits()};
    for (auto const& traits : models)
    {
        auto model = Build(traits);
        for (unsigned long i = 0; i < model->GetNumInputChannels(); ++i)
        {
            SCOPED_TRACE(i);
            Value* pad = model->GetInputChannelValueByName(i, 0, 3);
            Value* level = model->GetInputChannelValueByName(i, 0, 5);
            // Both may be null: going by the counts above, mic inputs have the pad, line inputs
            // the level, and digital inputs neither.
            EXPECT_FALSE(pad != nullptr && level != nullptr);
            // Whichever of the two exists must carry the shared key with its own input number, so
            // the key names one Value for each input.
            for (Value* v : {pad, level})
            {
                if (v != nullptr)
                {
                    EXPECT_EQ(MakeChannelKey(8, 0, static_cast<uint32_t>(i)), v->GetPlugInPropertyKey());
                }
            }
        }
    }
}

} // namespace devicefxtest
