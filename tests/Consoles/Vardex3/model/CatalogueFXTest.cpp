// The effects catalogue: the names, keys, classes, ranges and defaults of the Values the model
// creates, the conditions under which they exist, the bus assignment's "not assigned", and edits
// through the model's Values reaching the link, the views, the console window and the plug-ins.
#include "ModelRig.h"

#include "model/ConsoleClient.h"
#include "model/DeviceFXReference.h"
#include "model/ValueControlPoints.h"
#include "model/ValueEffects.h"
#include "model/ValueFXConversions.h"
#include "model/ValueString.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <typeindex>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace cataloguefxtest
{
namespace
{
std::unique_ptr<DeviceFXReference> Build(DeviceFXReference::Traits const& traits = {})
{
    return std::make_unique<DeviceFXReference>(DeviceInfo(), traits);
}

// The helpers below build a global ID from four bytes: section, first index, second index or page,
// and parameter. In(1, 9, 1), for example, is 0x01010901, which the edit test's log shows as
// 1010901.
constexpr uint32_t In(uint32_t i, uint32_t page, uint32_t p)
{
    return MakeGlobalID(kSectionInput, i, page, p);
}
// For a cross-point the bus comes first and the input second, so the input takes the byte that
// holds the page in the other sections.
constexpr uint32_t Xp(uint32_t bus, uint32_t i, uint32_t p)
{
    return MakeGlobalID(kSectionBusInput, bus, i, p);
}
constexpr uint32_t Bus(uint32_t bus, uint32_t page, uint32_t p)
{
    return MakeGlobalID(kSectionMixBus, bus, page, p);
}
constexpr uint32_t Out(uint32_t o, uint32_t page, uint32_t p)
{
    return MakeGlobalID(kSectionOutput, o, page, p);
}
// Device-wide Values have no channel and no page, so both middle bytes stay zero and the section
// and parameter alone identify them.
constexpr uint32_t Dev(uint32_t section, uint32_t p)
{
    return MakeGlobalID(section, 0, 0, p);
}
constexpr uint32_t Rev(uint32_t p)
{
    return MakeGlobalID(kSectionReverb, 0, 0, p);
}

DeviceFXReference::Traits AllDeviceFeatures()
{
    DeviceFXReference::Traits t;
    // Starts from bits 0 to 8 without bit 6; with bits 11 and 12 added below, the mask is 0x19BF.
    // WhatExistsFollowsTheFeatures leaves bit 6 set and bits 11 and 12 clear, and there expects
    // neither scope host inputs nor the sine.
    t.deviceFeatures = 0x1FF & ~(1u << 6); // scope inputs
    t.deviceFeatures |= 1u << 11 | 1u << 12;
    return t;
}
} // namespace

// Config names are the keys under which settings are saved, and plug-in keys are what a host
// addresses, so a changed row here means that existing settings or hosts no longer match.
TEST(CatalogueFX, NamesAndKeys)
{
    auto model = Build(AllDeviceFeatures());
    const PlugInPropertyKey none = kPlugInKeyNotExported;
    const struct
    {
        uint32_t id;
        // Names are shared by all channels, as "Trim" is, so a name alone does not tell which
        // channel a saved setting belongs to.
        const char* config; // "" when not saved
        // Saving and undo are independent of each other. The talkback link is saved but makes no
        // undo step, while cross-point parameter 8 has an undo name and is not saved.
        const char* undo;   // "" when no undo step
        // A channel key takes a property number, the bus and the channel, with bus 0 for input
        // Values. Keys need not be unique: bus parameters 8 and 10 share one, and input parameters
        // 3 and 5 use the same property number.
        PlugInPropertyKey key;
    } cases[] = {
        {In(0, 0, 2), "Trim", "Adjust Trim", none},
        {In(0, 0, 3), "Pad", "Set Pad", MakeChannelKey(8, 0, 0)},
        {In(9, 0, 5), "InputLevel", "Set Reference Level", MakeChannelKey(8, 0, 9)},
        {In(1, 0, 21), "Phantom", "Set Phantom", none},
        {In(1, 0, 22), "InstrumentTrim", "Adjust Instrument Trim", none},
        {In(1, 0, 23), "", "", none},
        {In(5, 0, 24), "", "", MakeChannelKey(2, 0, 5)},
        {In(5, 0, 6), "PhaseInvert", "Set Phase", MakeChannelKey(4096, 0, 5)},
        {In(5, 0, 8), "ChannelName", "Edit Channel Name", MakeChannelKey(256, 0, 5)},
        {In(5, 0, 10), "", "", MakeChannelKey(512, 0, 5)},
        {In(5, 0, 11), "", "", MakeChannelKey(1024, 0, 5)},
        {In(4, 0, 7), "StereoPair", "Set Stereo Pair", none},
        {In(4, 0, 15), "StereoSwap", "Set Stereo Swap", none},
        {In(4, 0, 17), "StereoWidth", "Set Stereo Width", none},
        {In(0, 0, 19), "Lookahead", "Set Lookahead", none},
        {In(0, 0, 29), "", "", none},
        {In(3, 1, 1), "EQEnable", "Set EQ Enable", none},
        {In(3, 3, 1), "EQFreq", "Set EQ Frequency", none},
        {In(3, 3, 2), "EQGain", "Set EQ Gain", none},
        {In(3, 3, 3), "EQQ", "Set EQ Q", none},
        {In(3, 3, 4), "EQBandEnabled", "Set EQ Band Enable", none},
        {In(3, 9, 1), "DynamicsEnable", "Set Dynamics Enable", none},
        {In(3, 10, 2), "CompThresh", "Set Compressor Threshold", none},
        {In(3, 10, 8), "CompDetectorMode", "Set Compressor Detector Mode", none},
        {In(3, 10, 13), "", "", none},
        {In(3, 11, 3), "LevelerGainReduction", "Set Leveler Gain Reduction", none},
        {In(3, 11, 4), "LevelerMakeupGain", "Set Leveler Makeup Gain", none},
        {In(3, 12, 1), "RevSend", "Set Reverb Send", none},
        {In(3, 12, 3), "RevSendPan", "Set Reverb Send Pan", none},
        {Xp(2, 5, 1), "Solo", "Set Solo", MakeChannelKey(32, 2, 5)},
        {Xp(2, 5, 2), "Mute", "Set Mute", MakeChannelKey(64, 2, 5)},
        {Xp(2, 5, 3), "Pan", "Adjust Pan", none},
        {Xp(2, 5, 4), "Fader", "Move Fader", MakeChannelKey(128, 2, 5)},
        {Xp(2, 4, 5), "Balance", "Adjust Pan", none},
        {Xp(2, 4, 6), "Width", "Adjust Pan", none},
        {Xp(2, 4, 7), "BalWidthPref", "Set Balance/Width Preference", none},
        {Xp(2, 5, 8), "", "Adjust Pan", MakeChannelKey(16, 2, 5)},
        {Xp(2, 5, 10), "", "", none},
        {Bus(6, 0, 1), "BusAssign", "Set Bus Assign", PlugInPropertyKey(2, 1, 6, 0)},
        {Bus(6, 0, 2), "BusMute", "Set Bus Mute", MakeBusKey(2, 6)},
        {Bus(6, 0, 3), "BusFader", "Move Bus Fader", MakeBusKey(4, 6)},
        {Bus(6, 0, 8), "BusName", "Edit Bus Name", MakeBusKey(8, 6)},
        {Bus(6, 0, 10), "", "", MakeBusKey(8, 6)},
        {Bus(6, 1, 2), "RevReturn", "Set Reverb Return", none},
        {Out(7, 0, 5), "OutputName", "Edit Output Name", none},
        {Out(7, 0, 10), "OutputMute", "Set Output Mute", none},
        {Out(7, 0, 11), "OutputFader", "Adjust Output Fader", none},
        {Out(7, 12, 2), "RevReturn", "Set Reverb Return", none},
        {Out(7, 13, 1), "MasterFaderEnable", "Set Monitor Enable", none},
        {Out(7, 13, 2), "TBOutput", "Enable Talkback Output", none},
        {Out(7, 13, 3), "LBOutput", "Enable Listenback Output", none},
        {Dev(5, 26), "", "", MakeBusKey(128, 0)},
        {Dev(5, 27), "", "", MakeBusKey(256, 0)},
        {Dev(5, 28), "TBLink", "", MakeBusKey(512, 0)},
        {Dev(5, 24), "TBAttLevel", "Set Talkback Att. Level", none},
        {Dev(5, 25), "LBAttLevel", "Set Listenback Att. Level", none},
        {Dev(6, 8), "MonitorLevel", "Set Monitor Level", none},
        {Dev(6, 16), "ScopeLHostInID", "Set Scope Input", none},
        {Dev(6, 17), "ScopeRHostInID", "Set Scope Input", none},
        {Dev(6, 18), "SineFreq", "Set Sine Frequency", none},
        {Dev(6, 21), "PinkAmp", "Set Pink Noise Amplitude", none},
        {Dev(6, 29), "", "", none},
        {Rev(3), "RevTime", "Set Reverb Time", none},
        {Rev(4), "RevPreDelay", "Set Reverb Pre-Delay", none},
        {Rev(10), "RevTimeLo", "Set Reverb Time", none},
        {Rev(12), "RevTimeHi", "Set Reverb Time", none},
        {Rev(13), "RevFreqLo", "Set Reverb Frequency", none},
        {Rev(14), "RevFreqHi", "Set Reverb Frequency", none},
        {Rev(15), "RevWidth", "Set Reverb Width", none},
    };
    for (auto const& c : cases)
    {
        // Splits the ID back into its four bytes, so a failing row can be found in the table:
        // In(3, 10, 2) prints as "1/3/10/2".
        SCOPED_TRACE(std::to_string(c.id >> 24) + "/" + std::to_string(c.id >> 16 & 0xFF) + "/" +
                     std::to_string(c.id >> 8 & 0xFF) + "/" + std::to_string(c.id & 0xFF));
        Value* v = model->GetValueByName(c.id);
        // A missing Value ends the whole test here, because the checks below would dereference a
        // null pointer.
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(c.id, v->GetGlobalID());
        EXPECT_EQ(c.config, S(v->GetConfigManagerName()));
        // Tests the first character of the expected name, so an empty name must go together with
        // saving being switched off, and a filled one with saving being switched on.
        EXPECT_EQ(*c.config != 0, v->GetConfigManagerOutputEnabled());
        EXPECT_EQ(c.undo, S(v->GetUndoName()));
        EXPECT_TRUE(c.key == v->GetPlugInPropertyKey());
    }
}

// Checks what a Value holds straight after the model is built, before any device has reported to
// it.
TEST(CatalogueFX, ClassesRangesAndDefaults)
{
    auto model = Build(AllDeviceFeatures());
    const struct
    {
        uint32_t id;
        // A type_index can be stored and compared, which a type_info cannot be by value, so the
        // table can hold the expected class of each row.
        std::type_index type;
        // The created value and the default are separate numbers. EQ band page 3 starts at 500 Hz
        // with a default of 120, and the created value may even lie outside the range, as the bus
        // assignment's -1 does with a minimum of 0.
        float value, defaultValue, min, max;
        // The number to format for the text check. It is unrelated to the created value and is
        // left at 0 in rows without a text.
        float textOf;
        const char* text; // of textOf; none: not checked
    } cases[] = {
        {In(0, 0, 2), typeid(ValueTrimFX), 0, 0, -96, 22, 11.5f, "+12"},
        {In(0, 0, 24), typeid(ValueMultiplexor), 0, 0, 0, 1, 0, nullptr},
        {In(0, 0, 8), typeid(ValueStringGetFromHW), 0, 0, 0, 1, 0, nullptr},
        {In(0, 0, 17), typeid(ValuePreemptive), 0, 1, 0, 1, 0, nullptr},
        {In(0, 0, 25), typeid(ValueLevelMeterFX), 0, 0, 0, 1, 0, nullptr},
        {In(0, 1, 1), typeid(ValuePreemptiveSimpleEffectsEnable), 0, 0, 0, 1, 0, nullptr},
        {In(0, 2, 1), typeid(ValueFreq), 500, 20, 20, 20000, 1000, "1.00 kHz"},
        {In(0, 3, 1), typeid(ValueFreq), 500, 120, 20, 20000, 120, "120.0 Hz"},
        {In(0, 5, 1), typeid(ValueFreq), 500, 2000, 20, 20000, 0, nullptr},
        {In(0, 8, 1), typeid(ValueFreq), 500, 20000, 20, 20000, 0, nullptr},
        {In(0, 3, 2), typeid(ValueGain), 0, 0, -20, 20, 3.5f, "+3.50 dB"},
        {In(0, 3, 3), typeid(ValueQ), 1, 1, 0.01f, 3, 0, nullptr},
        {In(0, 10, 2), typeid(ValueThreshold), 0, 0, -48, 0, -12, "-12.0 dB"},
        {In(0, 10, 3), typeid(ValueRatio), 1, 2, 1, 10, 4, "4.0:1"},
        {In(0, 10, 4), typeid(ValueCompAttack), 0, 10, 10, 100, 20, "20 ms"},
        {In(0, 10, 5), typeid(ValueCompRelease), 0, 500, 10, 2000, 1500, "1.50 sec"},
        {In(0, 10, 6), typeid(ValueCompTrim), 0, 0, -6, 0, -3, "-3.0 dB"},
        {In(0, 10, 7), typeid(ValuePreemptiveScaler), 0, 0, 0, 24, 6, "6.00 dB"},
        {In(0, 11, 3), typeid(ValuePreemptiveScaler), 0, 20, 0, 100, 50, "50.00"},
        {In(0, 12, 1), typeid(ValueReverbSendReturnFX), 0, 0, 0, 1, 0.5f, "-6.0"},
        {In(0, 12, 3), typeid(ValuePreemptiveScaler), 0, 0, -1, 1, 0, nullptr},
        {Xp(0, 1, 4), typeid(ValueFaderFX), 0, 1, 0, 1, 0.5f, "-6.0 dB"},
        {Xp(0, 0, 7), typeid(ValueBalWidthPrefFX), 0, 0, 0, 1, 0, nullptr},
        {Xp(0, 1, 8), typeid(ValuePanFX), 0, 0, 0, 1, 0.25f, "0.25"},
        {Bus(0, 0, 1), typeid(ValuePreemptive), -1, 0, 0, 1, 0, nullptr},
        {Bus(0, 0, 3), typeid(ValueFaderFX), 0, 1, 0, 1, 0, nullptr},
        {Bus(0, 1, 1), typeid(ValuePreemptive), 0, 0, 0, 1, 0, nullptr},
        {Out(0, 0, 11), typeid(ValueFaderFX), 0, 1, 0, 1, 1, "0.0 dB"},
        {Out(0, 12, 2), typeid(ValueReverbSendReturnFX), 0, 0, 0, 1, 0, nullptr},
        {Dev(6, 8), typeid(ValueFaderFX), 0, 1, 0, 1, 0, nullptr},
        {Dev(6, 9), typeid(ValuePreemptive), 65535, 0, 0, 1, 0, nullptr},
        {Dev(6, 18), typeid(ValueFreq), 500, 440, 20, 20000, 0, nullptr},
        {Dev(6, 19), typeid(ValuePreemptiveScaler), 0, 0, -144, 0, -6, "-6.00 dB"},
        {Rev(3), typeid(ValueReverbPrimaryTime), 500, 500, 100, 60000, 999, "999 ms"},
        {Rev(4), typeid(ValuePreemptiveScalerTime), 0, 0, 0, 100, 50, "50 ms"},
        {Rev(5), typeid(ValuePreemptiveScalerFreq), 0, 16000, 1000, 20000, 16000, "16.000 kHz"},
        {Rev(6), typeid(ValuePreemptiveScalerGain), 0, 0, -40, 0, 0, nullptr},
        {Rev(8), typeid(ValueReverbReflectionsSize), 0, 100, 50, 400, 100, "100%"},
        {Rev(9), typeid(ValuePreemptiveScalerLinearGain), 0, 1, 0, 1, 0, nullptr},
        {Rev(10), typeid(ValueReverbTime), 0, 100, 0, 100, 49.5f, "50%"},
        {Rev(11), typeid(ValueReverbTime), 0, 50, 0, 100, 0, nullptr},
        {Rev(12), typeid(ValueReverbTime), 0, 25, 0, 100, 0, nullptr},
        {Rev(13), typeid(ValueReverbCrossover), 0, 500, 100, 20000, 999.9f, "999.9 Hz"},
        {Rev(14), typeid(ValueReverbCrossover), 0, 2000, 1000, 20000, 0, nullptr},
        {Rev(15), typeid(ValuePreemptiveScalerWidthInverting), 0, 1, -1, 1, 1, "STEREO"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id >> 24) + "/" + std::to_string(c.id >> 16 & 0xFF) + "/" +
                     std::to_string(c.id >> 8 & 0xFF) + "/" + std::to_string(c.id & 0xFF));
        Value* v = model->GetValueByName(c.id);
        ASSERT_NE(nullptr, v);
        // typeid on the dereferenced pointer gives the most derived class, so a Value of a
        // subclass fails here even though a dynamic_cast would accept it.
        EXPECT_EQ(c.type, std::type_index(typeid(*v)));
        // The float comparisons are exact, without a tolerance, so the table must state the very
        // constants the model uses, such as 0.01f for the lowest Q.
        EXPECT_EQ(c.value, v->GetHardwareValue());
        EXPECT_EQ(c.defaultValue, v->GetDefaultValue());
        EXPECT_EQ(c.min, v->GetMinValue());
        EXPECT_EQ(c.max, v->GetMaxValue());
        if (c.text != nullptr)
        {
            // The text is made from the number passed in, not from the Value's current one. For a
            // fader 0.5 is 20 * log10(0.5), about -6.02, and so "-6.0 dB"; a trim of 11.5 is shown
            // rounded to "+12".
            EXPECT_EQ(c.text, S(v->GetUIStringWithHardwareValue(c.textOf)));
        }
    }
    // The talkback attenuation default is the stated bit pattern, one unit above the nearest
    // float to the square root of one half.
    EXPECT_EQ(0x3F3504F4u, std::bit_cast<uint32_t>(model->GetDeviceValueByName(24)->GetDefaultValue()));
    EXPECT_EQ(0x3F3504F4u, std::bit_cast<uint32_t>(model->GetDeviceValueByName(25)->GetDefaultValue()));
    // The square root rounds to 0x3F3504F3, so replacing the model's constant with a computed root
    // would change the default by one unit and fail the two checks above.
    EXPECT_NE(std::bit_cast<uint32_t>(std::sqrt(0.5f)), 0x3F3504F4u);
    // Reported values.
    EXPECT_TRUE(model->GetDeviceValueByName(9)->GetHasBeenInitialized());
    // The bus assignment counts as initialised from the start, since its -1 already has a meaning.
    // The output fader on the next line does not, although it too has a created value.
    EXPECT_TRUE(model->GetMixBusValueByName(0, 0, 1)->GetHasBeenInitialized());
    EXPECT_FALSE(model->GetOutputChannelValueByName(0, 0, 11)->GetHasBeenInitialized());
    // Texts: kind text, re-read from the link except the long names.
    const struct
    {
        uint32_t id;
        // True where each GetString must ask the link again, false where the first answer is kept.
        bool reread;
    } texts[] = {{In(0, 0, 8), false},  {In(0, 0, 9), true},   {In(0, 0, 12), true}, {Bus(0, 0, 8), true},
                 {Bus(0, 0, 10), true}, {Out(0, 0, 1), false}, {Out(0, 0, 5), true}, {Out(0, 0, 6), true}};
    for (auto const& t : texts)
    {
        SCOPED_TRACE(t.id);
        Log log;
        PlugInHost host;
        // A new link for each row starts the count of text reads at zero, so rows cannot influence
        // each other.
        FakeCoreDevice core(log, &host);
        Value* v = model->GetValueByName(t.id);
        EXPECT_EQ(Value::kKindText, v->GetKind());
        v->SetCoreDevice(&core);
        // The first call reads from the link in either case. The second one tells the kinds apart:
        // two reads in total for a text that is fetched again, one for a text that is kept.
        v->GetString();
        v->GetString();
        EXPECT_EQ(t.reread ? 2 : 1, core.fTextReads);
        // The model outlives this iteration's link, so the Value must let go of the pointer before
        // the link is destroyed at the end of the block.
        v->SetCoreDevice(nullptr);
    }
}

// A Value that the hardware lacks must be absent, that is, looked up as null, rather than present
// and inactive. Code that walks the model relies on this null to skip it.
TEST(CatalogueFX, WhatExistsFollowsTheFeatures)
{
    DeviceFXReference::Traits plain;
    plain.inputs = 4;
    plain.busses = 2;
    plain.outputs = 2;
    // Clearing bits 4 and 8 leaves 0xEF. Without bit 4 or bit 8 the table expects the reverb and
    // talkback Values to vanish from the inputs, busses and outputs too, not just from the device
    // sections.
    plain.deviceFeatures = 0x1FF & ~(1u << 4) & ~(1u << 8); // no reverb, no talkback
    plain.outputFeatures = 2;                               // compressor only
    // One mask per input, each with a different ability: input 0 has the trim, input 1 the
    // compressor, input 2 the leveler and input 3 the instrument trim. The dynamics enable exists
    // on inputs 1 and 2, since either processor is enough for it.
    plain.inputFeatures = {4, 1024, 2048, 64 | 8192};
    auto model = Build(plain);
    DeviceFX& d = *model;
    const struct
    {
        const char* name;
        uint32_t id;
        bool exists;
    } cases[] = {
        {"input reverb send", In(0, 12, 1), false},
        {"input reverb send pan", In(0, 12, 3), false},
        {"bus reverb send", Bus(0, 1, 1), false},
        {"bus reverb return", Bus(0, 1, 2), false},
        {"output reverb send", Out(0, 12, 1), false},
        {"reverb enable", Rev(1), false},
        {"talkback enable", Dev(5, 26), false},
        {"talkback input", Dev(5, 22), false},
        {"output talkback", Out(0, 13, 2), false},
        {"output monitor enable", Out(0, 13, 1), true},
        {"scope host inputs", Dev(6, 16), false},
        {"sine", Dev(6, 18), false},
        {"device parameter 6", Dev(6, 6), false},
        {"active bus", Dev(6, 1), true},
        {"firmware version", Dev(6, 29), true},
        {"trim of input 0", In(0, 0, 2), true},
        {"pad of input 0", In(0, 0, 3), false},
        {"limiter of input 0", In(0, 0, 18), false},
        {"clip of input 0", In(0, 0, 29), false},
        {"EQ of input 0", In(0, 1, 1), false},
        {"band of input 0", In(0, 2, 1), false},
        {"dynamics of input 1 (compressor)", In(1, 9, 1), true},
        {"compressor of input 1", In(1, 10, 1), true},
        {"leveler of input 1", In(1, 11, 1), false},
        {"dynamics of input 2 (leveler)", In(2, 9, 1), true},
        {"leveler of input 2", In(2, 11, 5), true},
        {"dynamics of input 0", In(0, 9, 1), false},
        {"instrument trim of input 3", In(3, 0, 22), true},
        {"trim of input 3", In(3, 0, 2), false},
        {"output EQ", Out(1, 1, 1), false},
        {"output dynamics", Out(1, 9, 1), true},
        {"output compressor", Out(1, 10, 13), true},
        {"output leveler", Out(1, 11, 1), false},
        {"meters always", In(3, 0, 28), true},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.exists, d.GetValueByName(c.id) != nullptr);
    }

    // The trim multiplexor: sources the input lacks are none; it follows the instrument trim only
    // while the mode reads 1.
    auto* mux0 = dynamic_cast<ValueMultiplexor*>(d.GetInputChannelValueByName(0, 0, 24));
    // Parameter 24 exists on input 0 even though that input has no instrument trim. The
    // multiplexor is made with whatever sources there are, so its users must expect null ones.
    ASSERT_NE(nullptr, mux0);
    EXPECT_EQ(d.GetInputChannelValueByName(0, 0, 2), mux0->GetFirstValue());
    EXPECT_EQ(nullptr, mux0->GetSecondValue());
    EXPECT_EQ(nullptr, mux0->GetSelectorValue());
    // Without a selector the choice falls on the first source, here the plain trim.
    EXPECT_EQ(mux0->GetFirstValue(), mux0->SelectActiveValue());
    auto* mux3 = dynamic_cast<ValueMultiplexor*>(d.GetInputChannelValueByName(3, 0, 24));
    ASSERT_NE(nullptr, mux3);
    EXPECT_EQ(nullptr, mux3->GetFirstValue());
    // Parameter 23 is the selector. Reading 1, it switches input 3 to the instrument trim, its
    // second source; the first one is null because this input has no plain trim.
    d.GetInputChannelValueByName(3, 0, 23)->SetHardwareValue(1, 0);
    EXPECT_EQ(d.GetInputChannelValueByName(3, 0, 22), mux3->SelectActiveValue());

    // Only bands 1 to 5 have gain and Q.
    auto full = Build();
    // The seven bands lie on pages 2 to 8, so band 0 is page 2 and the bands with gain and Q, 1 to
    // 5, are pages 3 to 7.
    for (uint32_t band = 0; band < 7; ++band)
    {
        SCOPED_TRACE(band);
        const bool shelfOrBell = band >= 1 && band <= 5;
        // Parameters 1, 4 and 5 must exist for all seven bands, the outermost two included. They
        // are looked up on an input, while gain and Q are looked up on an output.
        for (uint32_t p : {1u, 4u, 5u})
            EXPECT_NE(nullptr, full->GetInputChannelValueByName(0, band + 2, p));
        EXPECT_EQ(shelfOrBell, full->GetOutputChannelValueByName(0, band + 2, 2) != nullptr);
        EXPECT_EQ(shelfOrBell, full->GetOutputChannelValueByName(0, band + 2, 3) != nullptr);
    }
}

// Rather than listing Values, this sweep tries 32 x 32 x 32 IDs in each of sections 1 to 4, so a
// newly added Value that is saved by mistake is caught without a new table row.
TEST(CatalogueFX, OnlyValuesWithAnItemAreSaved)
{
    auto model = Build(AllDeviceFeatures());
    for (uint32_t section : {1u, 2u, 3u, 4u})
    {
        for (uint32_t a = 0; a < 32; ++a)
            for (uint32_t b = 0; b < 32; ++b)
                for (uint32_t p = 0; p < 32; ++p)
                {
                    Value* v = model->GetValueByName(section, a, b, p);
                    // Most combinations name nothing, and many Values are not saved. Both are
                    // skipped, so the checks below apply to saved Values only.
                    if (v == nullptr || !v->GetConfigManagerOutputEnabled())
                        continue;
                    SCOPED_TRACE(v->GetGlobalID());
                    // Meters, multiplexors and the combined pan must not be saved: a saved copy
                    // would be a reading, or would repeat what other Values already hold.
                    EXPECT_EQ(nullptr, dynamic_cast<ValueLevelMeterFX*>(v));
                    EXPECT_EQ(nullptr, dynamic_cast<ValueMultiplexor*>(v));
                    EXPECT_EQ(nullptr, dynamic_cast<ValuePanFX*>(v));
                    if (v->GetKind() == Value::kKindText)
                    {
                        const uint32_t id = v->GetGlobalID();
                        // The low 16 bits are page and parameter, so the mask drops section and
                        // channel. The texts allowed here are the channel name and the bus name,
                        // both page 0 parameter 8, and the output name, page 0 parameter 5.
                        EXPECT_TRUE((section == 1 && (id & 0xFFFF) == 8) ||
                                    (section == 3 && (id & 0xFFFF) == 8) ||
                                    (section == 4 && (id & 0xFFFF) == 5));
                    }
                    EXPECT_FALSE(section == 1 && (v->GetGlobalID() & 0xFFFF) == 23) << "instrument mode";
                }
    }
}

TEST(CatalogueFX, BusAssignmentMinusOneMeansNotAssigned)
{
    auto model = Build();
    Value* assign = model->GetMixBusValueByName(3, 0, 1);
    // 99 is a marker that no table row uses as a pair. If it is still there after a call, the
    // function left its output argument alone.
    uint32_t pair = 99;
    EXPECT_FALSE(GetBusAssignedOutputPair(assign, pair)) << "as created";
    EXPECT_EQ(99u, pair);
    // The fraction is dropped, so 3.7 gives pair 3. Valid pairs end at 254. -0.5 must be refused
    // although dropping its fraction would give 0, and NaN and infinity must be refused before a
    // conversion to an integer, which C++ leaves undefined for them.
    const struct
    {
        float value;
        bool assigned;
        uint32_t pair;
    } cases[] = {
        {-1, false, 0},
        {0, true, 0},
        {3, true, 3},
        {3.7f, true, 3},
        {254, true, 254},
        {255, false, 0},
        {300, false, 0},
        {-0.5f, false, 0},
        {std::numeric_limits<float>::quiet_NaN(), false, 0},
        {std::numeric_limits<float>::infinity(), false, 0},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.value);
        assign->SetHardwareValue(c.value, 0);
        // The marker is put back for each row; otherwise a pair from an earlier row could pass for
        // one written now, or hide that nothing was written.
        pair = 99;
        EXPECT_EQ(c.assigned, GetBusAssignedOutputPair(assign, pair));
        EXPECT_EQ(c.assigned ? c.pair : 99u, pair);
    }
    // A bus without an assignment Value is simply not assigned, so callers may pass on a failed
    // lookup unchecked.
    EXPECT_FALSE(GetBusAssignedOutputPair(nullptr, pair));
    // The configuration base is "not assigned": a report of -1 changes nothing.
    auto fresh = Build();
    // Needs a fresh model, because the table above has left the first one's assignment at its last
    // test value.
    fresh->GetMixBusValueByName(0, 0, 1)->SetHardwareValue(-1, 0);
    EXPECT_EQ(0u, fresh->GetNumberOfChangedValues());
}

namespace
{
class RecordingConsole : public ConsoleClient
{
public:
    explicit RecordingConsole(Log& log) : fLog(log) {}
    void EffectEnabled(Value* v) override
    {
        std::ostringstream out;
        // Writes the ID in hexadecimal so that its bytes can be read off the log; the leading zero
        // of the section is not printed, hence "console:1010901".
        out << "console:" << std::hex << v->GetGlobalID();
        fLog.push_back(out.str());
    }
    // Refers to the rig's log instead of keeping its own, so console entries fall into one
    // sequence with those of the link, the OSC client and the controls.
    Log& fLog;
};

// The reference model wired to the rig's recording link, OSC clients, plug-in host and undo.
struct ModelRigFX
{
    // The log is declared first because the members below take a reference to it, and members are
    // constructed in the order of their declaration.
    Log log;
    PlugInHost host;
    FakeCoreDevice core{log, &host};
    OSCServer osc;
    UndoListManager undo{nullptr, &RigClock};
    RecordingControl view{"V", log};
    RecordingControl handle{"H", log};
    RecordingConsole console{log};
    // Declared last and therefore destroyed first, while the link, the host, the OSC server and
    // the undo manager it points to still exist.
    std::unique_ptr<DeviceFXReference> model;

    ModelRigFX()
    {
        DeviceFXReference::Traits t;
        t.inputs = 4;
        t.busses = 2;
        t.outputs = 2;
        model = std::make_unique<DeviceFXReference>(DeviceInfo(), t);
        // The client is added before the model gets the server, so it is in place for the first
        // edit.
        osc.AddOSCDevice(new RecordingClient("A", log));
        model->SetCoreDevice(&core);
        model->SetPlugInHost(&host);
        model->SetOSCServer(&osc);
        model->SetUndoManager(&undo);
    }
};
} // namespace

TEST(CatalogueFX, EditsThroughTheModelsValues)
{
    ModelRigFX rig;
    auto* enable =
        dynamic_cast<ValuePreemptiveSimpleEffectsEnable*>(rig.model->GetInputChannelValueByName(1, 9, 1));
    ASSERT_NE(nullptr, enable);
    enable->SetUIControl(&rig.view);
    enable->ConnectConsoleClient(&rig.console);
    // An edit from the user interface passes null as its control, and the attached view is updated
    // too. The expected log fixes the order: OSC clients, the view, the device and finally the
    // console window.
    enable->SetUIControlValue(1.0f, 0, nullptr);
    EXPECT_EQ((Log{"osc:A", "control:V:1:0", "hw:1010901:1:0", "console:1010901"}), rig.log);
    // Closes the step being recorded, so that the count on the next line covers the edit as one
    // finished undo action.
    rig.undo.EndRecording();
    EXPECT_EQ(1u, rig.undo.GetNumUndoActions());

    rig.log.clear();
    // Output 1, page 4, parameter 2 is the gain of EQ band 2, with the ID 0x04010402. Gains can be
    // dragged by a handle in a curve as well as by an ordinary control.
    auto* gain =
        dynamic_cast<ValuePreemptiveWithControlPoints*>(rig.model->GetOutputChannelValueByName(1, 4, 2));
    ASSERT_NE(nullptr, gain);
    gain->SetUIControl(&rig.view);
    gain->SetControlPoint(&rig.handle);
    // The gain runs from -20 to 20, so 5 lies at (5 + 20) / 40 = 0.625, the position sent to the
    // view. The handle is passed as the source of the edit and gets no entry of its own in the
    // log. Here the device comes before the OSC clients.
    gain->SetControlPointValue(5, &rig.handle);
    EXPECT_EQ((Log{"hw:4010402:5:0", "osc:A", "control:V:0.625:0"}), rig.log);

    // A control surface moves a cross-point fader: 16384 is a quarter of the power.
    rig.log.clear();
    rig.host.ClearNotices();
    Value* fader = rig.model->GetBusInputChannelValueByName(1, 0, 4);
    // The fader has no view attached, so the log below holds just the OSC client and the device.
    // The result is 0.25, and the ID 0x02010004 reads as section 2, bus 1, input 0, parameter 4.
    fader->SetPlugInHostValue(16384, 0);
    EXPECT_EQ(0.25f, fader->GetHardwareValue());
    EXPECT_EQ((Log{"osc:A", "hw:2010004:0.25:0"}), rig.log);
}

} // namespace cataloguefxtest
