// The card link's names, wire names, bus output names, level meters and talkback.
#include "QuenlinkRig.h"

#include "Base/CnslErrors.h"
#include "model/ChannelStripNames.h"
#include "shell/CnslException.h"

#include "XML/XMLSerializableUtils.h"

#include <cstddef>

using Op = SimQuenlinkCard;

// The fixture adds nothing to the rig; it only names the suite. Each test sets up fCard first and
// then calls Connect(), because the model and link are built from the card as it stands at that
// moment. Names changed on the card afterwards are picked up through UpdateCachedValues().
class QuenlinkNames : public QuenlinkRig
{
};

// Matching is case-sensitive and also works inside a longer word: "xTDIFx" yields "TDIF", while
// "analog" is not found. A suffix such as "-B" stays part of the category.
TEST(QuenlinkCategory, TheFirstConnectorWordOfTheDescriptionIsTheCategory)
{
    struct Case
    {
        const char* description;
        bool found;
        const char* category;
    };
    const Case cases[] = {
        {.description = "Unit 1 ADAT-B", .found = true, .category = "ADAT-B"},
        {.description = "Unit 1 ADAT", .found = true, .category = "ADAT"},
        {.description = "Unit 1 ADAT-C", .found = true, .category = "ADAT-C"},
        {.description = "TOS-Link 2", .found = true, .category = "TOS-Link"},
        {.description = "Analog ADAT-A", .found = true, .category = "Analog"},
        {.description = "TDIF-B", .found = true, .category = "TDIF-B"},
        {.description = "xTDIFx", .found = true, .category = "TDIF"},
        {.description = "SPDIF", .found = true, .category = "SPDIF"},
        {.description = "Main AES/EBU", .found = true, .category = "AES/EBU"},
        {.description = "Main AES-EBU", .found = true, .category = "AES-EBU"},
        {.description = "Unit 1 Mic", .found = false, .category = "kept"},
        {.description = "analog", .found = false, .category = "kept"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.description);
        // Starting from "kept" shows that a failed match returns false and leaves the caller's
        // string alone.
        UString category("kept", UString::kOneByteEncoding);
        EXPECT_EQ(CoreDeviceQL::RemoveDeviceNameFromCategoryName(
                      UString(c.description, UString::kOneByteEncoding), category),
                  c.found);
        EXPECT_EQ(category.utf8_str(), c.category);
    }
}

// These structures are exchanged with the card as raw memory, so an inserted, resized or reordered
// field breaks the exchange. The request's inputs span bytes 8 to 200, which is 192 bytes or 48
// four-byte entries; levels and indicators take 192 bytes each, which puts the bus fields at 384.
TEST(QuenlinkMeterRecords, LayoutIsTheCardsOwn)
{
    using Req = Quenlink::QuenlinkLevelMeterRequest;
    using Res = Quenlink::QuenlinkLevelMeterResults;
    struct Case
    {
        const char* field;
        size_t offset, expected;
    };
    const Case cases[] = {
        {.field = "request output id", .offset = offsetof(Req, fOutputID), .expected = 0},
        {.field = "request count", .offset = offsetof(Req, fCount), .expected = 4},
        {.field = "request inputs", .offset = offsetof(Req, fInputs), .expected = 8},
        {.field = "request size", .offset = sizeof(Req), .expected = 200},
        {.field = "levels", .offset = offsetof(Res, fInputLevels), .expected = 0},
        {.field = "indicators", .offset = offsetof(Res, fIndicators), .expected = 192},
        {.field = "bus left", .offset = offsetof(Res, fBusLeft), .expected = 384},
        {.field = "bus right", .offset = offsetof(Res, fBusRight), .expected = 388},
        {.field = "bus spare", .offset = offsetof(Res, fBusSpare), .expected = 392},
        {.field = "output left", .offset = offsetof(Res, fOutputLeft), .expected = 400},
        {.field = "output right", .offset = offsetof(Res, fOutputRight), .expected = 404},
        {.field = "output spare", .offset = offsetof(Res, fOutputSpare), .expected = 408},
        {.field = "results size", .offset = sizeof(Res), .expected = 416},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.offset, c.expected) << c.field;
}

// A default name is the category, a space and the zero-based bank number plus one, so bank 4 on
// "ADAT-B" gives "ADAT-B 5". Without a connector word only the space and number remain, as in "
// 4". A user name replaces parameter 8, while parameter 9 keeps the default.
TEST_F(QuenlinkNames, InputNamesComeFromDescriptionBankNumberAndUserName)
{
    fCard.inputs[2].description = "Unit 1 ADAT-B";
    fCard.bankIDs[2] = 4;
    fCard.inputs[3].description = "Unit 1 Mic"; // no connector word
    fCard.bankIDs[3] = 3;
    fCard.inputs[5].customName = "Keys";
    fCard.bankIDs[5] = 5;
    fCard.inputs[7].description = "Unit 1 Optical ADAT";
    Connect();
    struct Case
    {
        const char* name;
        uint32_t input, parameter;
        const char* text;
    };
    const Case cases[] = {
        {.name = "name", .input = 2, .parameter = 8, .text = "ADAT-B 5"},
        {.name = "default", .input = 2, .parameter = 9, .text = "ADAT-B 5"},
        {.name = "category", .input = 2, .parameter = 12, .text = "ADAT-B"},
        {.name = "no category word", .input = 3, .parameter = 8, .text = " 4"},
        {.name = "static category of the input before", .input = 3, .parameter = 12, .text = "ADAT-B"},
        {.name = "user name", .input = 5, .parameter = 8, .text = "Keys"},
        {.name = "default beside the user name", .input = 5, .parameter = 9, .text = "Analog 6"},
        {.name = "wire: four connected", .input = 30, .parameter = 14, .text = "Unit 2"},
        {.name = "wire of input 0", .input = 0, .parameter = 14, .text = "Unit 1"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(1, c.input, 0, c.parameter), c.text);
    }
    EXPECT_EQ(Number(1, 2, 0, 13), 5.0f);
    // The short forms are checked for length only, at most 8 and 4 characters, so their exact
    // abbreviation is left open. "ADAT-B 5" itself is exactly 8 characters long.
    EXPECT_EQ(Text(1, 2, 0, 10).size() <= 8, true);
    EXPECT_EQ(Text(1, 2, 0, 11).size() <= 4, true);
    EXPECT_EQ(Text(8, 0, 0, 2), "PCI In 1");
    EXPECT_EQ(Text(8, 95, 0, 2), "PCI In 96");
}

// The number of connected wires decides, not the state of the input's own wire. In the second half
// wires 0 and 3 are connected, yet input 30, which sits on unconnected wire 1, still reads "Unit
// 2".
TEST_F(QuenlinkNames, WireNamesShowOnlyWithTwoOrMoreWiresConnected)
{
    fCard.wireConnected = {true, false, false, false};
    Connect();
    EXPECT_EQ(Text(1, 30, 0, 14), "");
    fCard.wireConnected[3] = true;
    // The wire names are cached, so the newly connected wire counts only after this refresh.
    fLink->UpdateCachedValues();
    EXPECT_EQ(Text(1, 30, 0, 14), "Unit 2");
    EXPECT_EQ(Text(1, 95, 0, 14), "Unit 4");
}

// The simulated card hands back names with no terminator, so the reader has to stop at 127
// characters or run on past the name. The pair suffix is added after that cut, making the bus
// output name 131 characters long.
TEST_F(QuenlinkNames, ANameThatFillsTheCardsBufferEndsInsideIt)
{
    fCard.unterminatedNames = true;
    Connect();
    EXPECT_EQ(Text(1, 0, 0, 14), std::string(127, 'X'));
    UString out;
    fLink->GetBusOutputName(0, out);
    EXPECT_EQ(out.utf8_str(), std::string(127, 'X') + " 1-2");
}

// Bus 2 plays to outputs 4 and 5, and bank number 2 on output 4 gives the pair "3-4". The usage
// count is read when the name is asked for, so no refresh is needed between cases. One input takes
// the singular, and zero drops the whole suffix.
TEST_F(QuenlinkNames, BusOutputNamesCountTheEnabledInputs)
{
    fCard.outputs[4].description = "Analog";
    fCard.bankIDs[4] = 2;
    Connect();
    struct Case
    {
        uint32_t usage;
        const char* text;
    };
    const Case cases[] = {
        {.usage = 3, .text = "Analog 3-4 (3 inputs enabled)"},
        {.usage = 1, .text = "Analog 3-4 (1 input enabled)"},
        {.usage = 0, .text = "Analog 3-4"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.usage);
        fCard.busses[2].resourceUsage = c.usage;
        UString out;
        fLink->GetValueByParamID(MakeGlobalID(3, 2, 0, 10), out);
        EXPECT_EQ(out.utf8_str(), c.text);
    }
    // Bus index 48 is out of range: the call must return without touching the caller's string.
    UString untouched("keep", UString::kOneByteEncoding);
    fLink->GetBusOutputName(48, untouched);
    EXPECT_EQ(untouched.utf8_str(), "keep");
}

// Both channels of a pair report the same pair name, but parameter 7 stays per channel: bank
// number 1 on output 1 reads as 2.
TEST_F(QuenlinkNames, OutputNamesAndPairNames)
{
    fCard.outputs[0].description = "Analog";
    fCard.outputs[1].description = "Analog";
    fCard.bankIDs[0] = 0;
    fCard.bankIDs[1] = 1;
    Connect();
    EXPECT_EQ(Text(4, 0, 0, 5), "Analog 1-2");
    EXPECT_EQ(Text(4, 1, 0, 5), "Analog 1-2");
    EXPECT_EQ(Text(4, 0, 0, 6), "Analog");
    EXPECT_EQ(Number(4, 1, 0, 7), 2.0f);
}

// An input name is written through to the card at once and shows in the model after a refresh. A
// bus name can be read back straight away, and its default, "Mix 2" for bus 1, remains available
// beside it.
TEST_F(QuenlinkNames, NamesAndBusNamesFromTheConsole)
{
    Connect();
    fLink->SetValueByParamID(MakeGlobalID(1, 3, 0, 8), UString("Vox", UString::kOneByteEncoding));
    ASSERT_TRUE(fCard.inputs[3].customName.has_value());
    EXPECT_EQ(*fCard.inputs[3].customName, "Vox");
    fLink->UpdateCachedValues();
    EXPECT_EQ(Text(1, 3, 0, 8), "Vox");

    fLink->SetValueByParamID(MakeGlobalID(3, 1, 0, 8), UString("Drums", UString::kOneByteEncoding));
    UString name, fallback;
    fLink->GetValueByParamID(MakeGlobalID(3, 1, 0, 8), name);
    fLink->GetValueByParamID(MakeGlobalID(3, 1, 0, 9), fallback);
    EXPECT_EQ(name.utf8_str(), "Drums");
    EXPECT_EQ(fallback.utf8_str(), "Mix 2");

    // A card error while storing a name must reach the caller as an exception rather than be
    // dropped.
    fCard.Fail(Op::kSetCustomInputDescription, 3);
    EXPECT_THROW(fLink->SetValueByParamID(MakeGlobalID(1, 3, 0, 8), UString("X", UString::kOneByteEncoding)),
                 CnslException);
}

TEST_F(QuenlinkNames, MetersFollowTheVisibleControlsUpToTheCardsCapability)
{
    VisibleView view;
    struct Case
    {
        uint32_t capability;
        uint32_t requested;
    };
    // Each capability step is worth 24 inputs, bounded at both ends: 0 is treated like 1 and gives
    // 24, while 7 is treated like 2 and gives 48.
    for (Case c : {Case{1, 24}, Case{0, 24}, Case{2, 48}, Case{7, 48}})
    {
        SCOPED_TRACE(c.capability);
        fCard.meterCapability = c.capability;
        Connect();
        Edit(6, 0, 0, 1, 2);
        // Sixty visible meters exceed even the larger limit of 48, so the card's capability, not
        // the number of views, decides where the request stops.
        for (uint32_t n = 0; n < 60; ++n)
            Get(2, 2, n, 10)->SetUIControl(&view);
        for (uint32_t n = 0; n < 96; ++n)
        {
            // Every input gets a different level, so a shifted index would show. With 24
            // requested, the last one is input 23 at 23 - 10 = 13, which equals 24 - 11; input 24
            // holds 14 on the card but must still read 0.
            fCard.inputs[n].level = static_cast<int32_t>(n) - 10;
            fCard.inputs[n].indicator = n % 4;
        }
        fCard.busses[2].left = 111;
        fCard.busses[2].right = 222;
        fCard.outputs[4].level = 333;
        fCard.outputs[5].level = 444;
        fLink->UpdateLevelMeters();
        EXPECT_EQ(Number(2, 2, c.requested - 1, 10), static_cast<float>(c.requested) - 11)
            << "last requested";
        EXPECT_EQ(Number(2, 2, c.requested, 10), 0.0f) << "first not requested";
        // Indicator codes run 0 to 3 here. Code 1 shows as 1.0, code 2 as 0.5, and codes 3 and 0
        // both as 0.
        EXPECT_EQ(Number(1, 1, 0, 29), 1.0f);
        EXPECT_EQ(Number(1, 2, 0, 29), 0.5f);
        EXPECT_EQ(Number(1, 3, 0, 29), 0.0f);
        EXPECT_EQ(Number(1, 4, 0, 29), 0.0f);
        EXPECT_EQ(Number(3, 2, 0, 4), 111.0f);
        EXPECT_EQ(Number(3, 2, 0, 5), 222.0f);
        EXPECT_EQ(Number(4, 4, 0, 12), 333.0f);
        EXPECT_EQ(Number(4, 5, 0, 12), 444.0f);
        // The view has to be detached while the values still exist, so this comes before the model
        // is destroyed.
        for (uint32_t n = 0; n < 60; ++n)
            Get(2, 2, n, 10)->DisconnectUIControl(&view);
        // The link was given a raw pointer to the model, so it goes first. Connect() replaces the
        // model before the link, and without these resets the next round would destroy a model the
        // old link still refers to.
        fLink.reset();
        fModel.reset();
    }
}

// The two failures are treated differently: a failed level read is swallowed and the meter keeps
// its old 0 although the card holds 50, while a failed capability query throws.
TEST_F(QuenlinkNames, AFailedMeterReadChangesNothingAndAFailedCapabilityQueryIsReported)
{
    VisibleView view;
    Connect();
    Get(2, 0, 0, 10)->SetUIControl(&view);
    fCard.inputs[0].level = 50;
    fCard.Fail(Op::kReadLevelMeters, 4);
    EXPECT_NO_THROW(fLink->UpdateLevelMeters());
    EXPECT_EQ(Number(2, 0, 0, 10), 0.0f);
    // Code 0 lifts the read failure, leaving the capability query as the sole cause of the
    // exception.
    fCard.Fail(Op::kReadLevelMeters, 0);
    fCard.Fail(Op::kGetMeterCapability, 4);
    EXPECT_THROW(fLink->UpdateLevelMeters(), CnslException);
    // The view is a local and dies before TearDown() destroys the model, so it must be detached
    // here.
    Get(2, 0, 0, 10)->DisconnectUIControl(&view);
}

TEST_F(QuenlinkNames, TalkbackSwitchesGoThroughTheDeviceAndTheInterface)
{
    Connect();
    fDevice->talkbackWords = {1, 0, 0, 0};
    Edit(5, 0, 0, 28, 1);
    // Clearing the flags first proves that bit 0x100 is raised by the next edit and not left over
    // from Connect() or the link switch.
    fLink->ClearConfigChanged();
    Edit(5, 0, 0, 26, 1);
    EXPECT_EQ(fDevice->writes, (std::vector<std::string>{"MTbl 1", "Mtbc 1"}));
    EXPECT_EQ(Number(6, 0, 0, 27), 1.0f) << "linked: listenback follows in the model, without 'Mlsc'";
    EXPECT_EQ(fLink->GetConfigChanged() & 0x100, 0x100u) << "the card tells of its new talkback state";

    fDevice->failures[SimQuenlinkDevice::kMlsc] = kAudioHardwareUnspecifiedError;
    EXPECT_THROW(Edit(5, 0, 0, 27, 0), OrvoOSErr);
    fDevice->failures.clear();

    // From here the card's own call log is compared exactly, so earlier calls are dropped. The dim
    // level -3 is raised to 0, output channel 9 becomes pair 4 (9 / 2), and the unknown switch
    // parameter 4 reaches the card with no call.
    fCard.ResetCalls();
    Edit(5, 0, 0, 22, 7);
    Edit(5, 0, 0, 25, -3);
    Edit(4, 9, 13, 2, 1);
    Edit(4, 9, 13, 3, 0);
    Edit(4, 9, 13, 4, 1); // no such output switch
    EXPECT_EQ(fCard.log, (std::vector<std::string>{"SetTalkbackInput 7", "SetListenbackDimLevel 0",
                                                   "SetIsTalkbackOutput 4 1", "SetIsListenbackOutput 4 0"}));

    fDevice->writes.clear();
    Edit(6, 0, 0, 3, 1);
    EXPECT_EQ(fDevice->writes, (std::vector<std::string>{"Mclc 0"}));
    // Unlike a failed 'Mlsc' write, which throws above, a failed 'Mclc' write is ignored.
    fDevice->failures[SimQuenlinkDevice::kMclc] = kAudioHardwareUnspecifiedError;
    EXPECT_NO_THROW(Edit(6, 0, 0, 3, 1));
}

// All the state words are set to 1, so the zeros can come only from the handling of the failed
// read, not from the device's data.
TEST_F(QuenlinkNames, AnUnreadableTalkbackStateReadsAsOff)
{
    fDevice->talkbackWords = {1, 1, 1, 1};
    fDevice->failures[SimQuenlinkDevice::kMgtb] = kAudioHardwareUnspecifiedError;
    Connect();
    for (uint32_t parameter : {26u, 27u, 28u})
        EXPECT_EQ(Number(6, 0, 0, parameter), 0.0f) << parameter;
}

// Always appending the index to the left channel's full name gives "Analog 1 1-2". Once both
// channels have default names again, the pair is named by category and range, "Analog 1-2".
TEST_F(QuenlinkNames, StripNamesAndScopeNameViewsFollowTheCard)
{
    fCard.inputs[0].mapping = 0;
    fCard.inputs[1].mapping = 0;
    fCard.inputs[1].customName = "Bass";
    Connect();
    UString out;
    GetStereoInputName(fModel.get(), 0, kAppendStereoIndexAlways, kIncludeNone, out);
    EXPECT_EQ(out.utf8_str(), "Analog 1 1-2") << "a user's name on one channel: the left one's name stands";
    fCard.inputs[1].customName.reset();
    fLink->UpdateCachedValues();
    GetStereoInputName(fModel.get(), 0, kAppendStereoIndexWhenDefault, kIncludeNone, out);
    EXPECT_EQ(out.utf8_str(), "Analog 1-2");
    GetChannelNameDetailedDescription(fModel.get(), 1, false, out);
    // The middle word is looked up just as the code under test would get it, so the expectation
    // holds whatever text the table returns.
    EXPECT_EQ(out.utf8_str(), "Analog " + Zorbine::LookupString("Input").utf8_str() + " 3");

    // The two scope inputs are zero-based: 3 and 4 select the name values of channels 3 and 4, and
    // the first reads "PCI In 4". Connecting attaches the view to both values, and disconnecting
    // must leave no reference to this local view.
    Edit(6, 0, 0, 16, 3);
    Edit(6, 0, 0, 17, 4);
    VisibleView view;
    Value* first = nullptr;
    Value* second = nullptr;
    ConnectScopeChannelNames(fModel.get(), first, second, &view);
    EXPECT_EQ(first, Get(8, 3, 0, 2));
    EXPECT_EQ(second, Get(8, 4, 0, 2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetString().utf8_str(), "PCI In 4");
    EXPECT_EQ(first->GetNumUIControls(), 1u);
    DisconnectScopeChannelNames(first, second, &view);
    EXPECT_EQ(Get(8, 4, 0, 2)->GetNumUIControls(), 0u);
}

// Only two channel names exist, so reading stops at index 2 and that name stays empty rather than
// taking a numbered default.
TEST_F(QuenlinkNames, ComputerInputNamesEndAtTheFirstUnreadableChannel)
{
    fDevice->hostInputNames = {"Left Optical 1", "Right"};
    Connect();
    EXPECT_EQ(Text(8, 0, 0, 2), "Left 1") << "the optical word is taken out";
    EXPECT_EQ(Text(8, 1, 0, 2), "Right");
    EXPECT_EQ(Text(8, 2, 0, 2), "") << "channel 3 cannot be read";
}
