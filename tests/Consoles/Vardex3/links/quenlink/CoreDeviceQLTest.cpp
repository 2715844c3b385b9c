// The card link's binding, construction, change flags, property listener and lifetime.
#include "QuenlinkRig.h"

#include "Base/CnslErrors.h"
#include "Prefs/Preference.h"
#include "shell/CnslException.h"

using Op = SimQuenlinkCard;

namespace
{
// Short names for the property selectors that the tests hand to fDevice->Changed. kNsrt also
// serves as the key under which a failing rate read is set up.
constexpr uint32_t kLchn = kAudioDevicePropertyChannelNameCFString;
constexpr uint32_t kLivn = kAudioDevicePropertyDeviceIsAlive;
constexpr uint32_t kSfm = kAudioDevicePropertyStreamFormats;
constexpr uint32_t kNsrt = kAudioDevicePropertyNominalSampleRate;
} // namespace

// Adds nothing to the rig; it only gives these tests a suite name of their own.
class QuenlinkLink : public QuenlinkRig
{
};

// Each case sends a version number in the buffer and expects the card's address back in those same
// bytes, or an error status and no address.
TEST_F(QuenlinkLink, MapiHandsOutTheCardOnlyForVersion14InAPointerSizedBuffer)
{
    struct Case
    {
        const char* name;
        uint32_t version;
        UInt32 size;
        OSStatus status;
    };
    const Case cases[] = {
        {.name = "pointer-sized", .version = 14, .size = sizeof(void*), .status = 0},
        {.name = "a 4-byte buffer cannot hold the object",
         .version = 14,
         .size = 4,
         .status = kAudioHardwareBadPropertySizeError},
        {.name = "another version",
         .version = 10,
         .size = sizeof(void*),
         .status = kAudioHardwareIllegalOperationError},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned char buffer[16] = {};
        // The version has to be in the buffer before the call, because the same bytes carry the
        // request in and the answer out.
        std::memcpy(buffer, &c.version, sizeof c.version);
        UInt32 size = c.size;
        EXPECT_EQ(AudioDeviceGetProperty(fInfo.fDeviceID, 0, false, SimQuenlinkDevice::kMapi, &size, buffer),
                  c.status);
        // The array holds 16 bytes, so copying out a whole pointer stays in bounds even in the
        // case that announces only 4. A refused request need only leave something other than the
        // card's address there.
        Quenlink::QuenlinkCard* card = nullptr;
        std::memcpy(&card, buffer, sizeof card);
        EXPECT_EQ(card == &fCard, c.status == 0);
    }
}

// The link reads the channel states while it is constructed, so all of them are set before
// Connect. Each altered channel differs in one field only, which shows which map that field
// decides.
TEST_F(QuenlinkLink, ConstructionBuildsTheMapsFromTheCardsChannelStates)
{
    fCard.inputs[3].first = 0;  // input 3 does not exist
    fCard.inputs[5].second = 0; // input 5 is not sent to the computer
    fCard.outputs[7].flag = 0;  // output 7 does not exist: its pair's strip still shows output 6
    fCard.outputs[9].word = 0;  // output 9 goes elsewhere than the computer
    fCard.outputs[10].flag = 0; // both outputs of pair 10-11 missing: no strip
    fCard.outputs[11].flag = 0;
    Connect();
    struct Case
    {
        const char* name;
        // A reference to the link's own map, so the table can be used only while fLink lives.
        ChannelStripMap& map;
        unsigned long channel;
        bool enabled;
    };
    // Input 5 appears twice on purpose: without its second flag it stays enabled in the input map
    // and is disabled only in the host input map. Output 9 does the same for the word, enabled as
    // an output but not as a host output.
    const Case cases[] = {
        {.name = "input", .map = fLink->GetInputChannelStripMap(), .channel = 2, .enabled = true},
        {.name = "missing input", .map = fLink->GetInputChannelStripMap(), .channel = 3, .enabled = false},
        {.name = "input not to the computer",
         .map = fLink->GetInputChannelStripMap(),
         .channel = 5,
         .enabled = true},
        {.name = "host input without the second flag",
         .map = fLink->GetHostInputChannelStripMap(),
         .channel = 5,
         .enabled = false},
        {.name = "host input", .map = fLink->GetHostInputChannelStripMap(), .channel = 4, .enabled = true},
        {.name = "missing output", .map = fLink->GetOutputChannelStripMap(), .channel = 7, .enabled = false},
        {.name = "host output with word -1",
         .map = fLink->GetHostOutputChannelStripMap(),
         .channel = 8,
         .enabled = true},
        {.name = "host output with another word",
         .map = fLink->GetHostOutputChannelStripMap(),
         .channel = 9,
         .enabled = false},
        {.name = "output with another word",
         .map = fLink->GetOutputChannelStripMap(),
         .channel = 9,
         .enabled = true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.map.GetEnabledInputFromInput(c.channel) != ChannelStripMap::kNone, c.enabled);
    }
    ChannelStripMap& outputs = fLink->GetOutputChannelStripMap();
    EXPECT_EQ(outputs.GetChannelStripCount(), 48u);
    for (unsigned long s = 0; s < 48; ++s)
        EXPECT_TRUE(outputs.IsChannelStereoPair(s)) << s;
    // Of the 48 two-channel strips, the one of outputs 6-7 still counts because output 6 is there.
    // The one of 10-11 has lost both its channels, which leaves 47.
    EXPECT_EQ(outputs.GetEnabledChannelStripCount(), 47u) << "only the strip of outputs 10-11 is gone";
    EXPECT_EQ(fModel->GetCoreDevice(), fLink.get());
    // The card holds the link as its Client base, whose address may differ from that of the whole
    // object, so the cast makes the two pointers comparable.
    EXPECT_EQ(fCard.client, static_cast<Quenlink::QuenlinkCard::Client*>(fLink.get()));
}

// Fills the card, the device and the stored preferences first, then connects and reads the model.
// No edit is made in between, so the expected numbers come from the construction alone.
TEST_F(QuenlinkLink, ConstructionLoadsMixerTalkbackRateAndStoredScopeInputs)
{
    fDevice->sampleRate = 96000.0;
    fDevice->talkbackWords = {1, 1, 0, 1};
    fCard.inputs[6].mute = true;
    fCard.inputs[6].trim = 90;
    fCard.busses[2].mute = true;
    fCard.busses[2].volume = 3000;
    // Pan, volume, balance and width get four different numbers, so a mix-up between two of them
    // fails a case.
    auto& x = fCard.busses[2].crossPoints[6];
    x.solo = true;
    x.mute = true;
    x.pan = 20;
    x.volume = 4000;
    x.balance = 30;
    x.width = 40;
    x.widthPref = true;
    fCard.talkbackInput = 5;
    fCard.listenbackInput = 6;
    fCard.talkbackDim = 7;
    fCard.listenbackDim = 8;
    // The index counts output pairs, not outputs: entry 3 covers outputs 6 and 7, and entry 4 of
    // the listenback list covers 8 and 9.
    fCard.talkbackOutputs[3] = true;
    fCard.listenbackOutputs[4] = true;
    {
        // The scope ends the Preference object before Connect builds the link that reads the
        // value. Only the left input is stored, so the right one shows the default.
        Zorbine::Preference set(fInfo.fDeviceUID);
        set.SetNumericProperty(UString("ScopeLHostInID", UString::kOneByteEncoding), 7);
    }
    Connect();
    struct Case
    {
        const char* name;
        // The four parts of a parameter's address. In section 2, a is the bus and b the input, so
        // 2, 2, 6, 4 is the fader of input 6 on bus 2; in sections 1, 3 and 4, a is the input, bus
        // or output.
        uint32_t section, a, b, parameter;
        float expected;
    };
    const Case cases[] = {
        {.name = "sample rate", .section = 6, .a = 0, .b = 0, .parameter = 5, .expected = 96000},
        {.name = "input mute", .section = 1, .a = 6, .b = 0, .parameter = 1, .expected = 1},
        {.name = "input trim", .section = 1, .a = 6, .b = 0, .parameter = 2, .expected = 90},
        {.name = "bus mute", .section = 3, .a = 2, .b = 0, .parameter = 2, .expected = 1},
        {.name = "bus volume", .section = 3, .a = 2, .b = 0, .parameter = 3, .expected = 3000},
        {.name = "solo", .section = 2, .a = 2, .b = 6, .parameter = 1, .expected = 1},
        {.name = "mute", .section = 2, .a = 2, .b = 6, .parameter = 2, .expected = 1},
        {.name = "pan", .section = 2, .a = 2, .b = 6, .parameter = 3, .expected = 20},
        {.name = "fader", .section = 2, .a = 2, .b = 6, .parameter = 4, .expected = 4000},
        {.name = "balance", .section = 2, .a = 2, .b = 6, .parameter = 5, .expected = 30},
        {.name = "width", .section = 2, .a = 2, .b = 6, .parameter = 6, .expected = 40},
        {.name = "preference", .section = 2, .a = 2, .b = 6, .parameter = 7, .expected = 1},
        {.name = "displayed fader of a mono input",
         .section = 2,
         .a = 2,
         .b = 6,
         .parameter = 9,
         .expected = 4000},
        {.name = "untouched cross-point", .section = 2, .a = 3, .b = 6, .parameter = 4, .expected = 0},
        {.name = "talkback input", .section = 6, .a = 0, .b = 0, .parameter = 22, .expected = 5},
        {.name = "listenback input", .section = 6, .a = 0, .b = 0, .parameter = 23, .expected = 6},
        {.name = "talkback dim", .section = 6, .a = 0, .b = 0, .parameter = 24, .expected = 7},
        {.name = "listenback dim", .section = 6, .a = 0, .b = 0, .parameter = 25, .expected = 8},
        {.name = "talkback on", .section = 6, .a = 0, .b = 0, .parameter = 26, .expected = 1},
        {.name = "listenback off", .section = 6, .a = 0, .b = 0, .parameter = 27, .expected = 0},
        {.name = "linked", .section = 6, .a = 0, .b = 0, .parameter = 28, .expected = 1},
        {.name = "output 6 carries talkback", .section = 4, .a = 6, .b = 13, .parameter = 2, .expected = 1},
        {.name = "output 7 too (its pair)", .section = 4, .a = 7, .b = 13, .parameter = 2, .expected = 1},
        {.name = "output 6 without listenback", .section = 4, .a = 6, .b = 13, .parameter = 3, .expected = 0},
        {.name = "output 9 carries listenback", .section = 4, .a = 9, .b = 13, .parameter = 3, .expected = 1},
        {.name = "stored left scope input", .section = 6, .a = 0, .b = 0, .parameter = 16, .expected = 7},
        {.name = "right scope input defaults to 1",
         .section = 6,
         .a = 0,
         .b = 0,
         .parameter = 17,
         .expected = 1},
        {.name = "active bus", .section = 6, .a = 0, .b = 0, .parameter = 1, .expected = 0},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Number(c.section, c.a, c.b, c.parameter), c.expected);
    }
}

// Raises one change at a time and compares the complete flag word, so a change that set an
// additional flag would fail as well.
TEST_F(QuenlinkLink, PropertyChangesAndTheCardRaiseTheirFlags)
{
    Connect();
    struct Case
    {
        const char* name;
        uint32_t property; // 0: the card's own configuration change
        uint32_t flags;
    };
    // The lost device has to come last: its flag survives ClearConfigChanged and would show up in
    // the result of every case after it.
    const Case cases[] = {
        {.name = "talkback state", .property = SimQuenlinkDevice::kMgtb, .flags = 0x100},
        {.name = "channel names", .property = kLchn, .flags = 0x4},
        {.name = "card configuration", .property = 0, .flags = 0x4},
        {.name = "stream formats: no flag", .property = kSfm, .flags = 0},
        {.name = "sample rate: no flag", .property = kNsrt, .flags = 0},
        {.name = "device gone", .property = kLivn, .flags = 0x10},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops what the previous case raised, so the comparison sees this case's flags alone.
        fLink->ClearConfigChanged();
        if (c.property == 0)
            fCard.ChangeConfig();
        else
            fDevice->Changed(c.property);
        EXPECT_EQ(fLink->GetConfigChanged(), c.flags);
    }
    fLink->ClearConfigChanged();
    EXPECT_EQ(fLink->GetConfigChanged(), 0x10u) << "the device stays gone";
}

// Either property makes the link read the rate again, whichever of the two the device announces.
TEST_F(QuenlinkLink, ARateChangeReachesTheSampleRateParameter)
{
    Connect();
    for (uint32_t property : {kNsrt, kSfm})
    {
        // Each round uses another rate, 44100 and then 88200, so the second cannot pass on the
        // value left by the first.
        fDevice->sampleRate = property == kNsrt ? 44100.0 : 88200.0;
        fDevice->Changed(property);
        EXPECT_EQ(Number(6, 0, 0, 5), static_cast<float>(fDevice->sampleRate));
    }
}

// Uses the name of input 0 as the witness: the card's description is altered, flags are set, and
// the text in the model tells whether the names were read again.
TEST_F(QuenlinkLink, OnlyFlagsOtherThanGoneAndStoppedRefreshTheNames)
{
    Connect();
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool refresh;
    };
    // The cases with the gone flag stand last because the link stays gone after them. 0x14
    // includes 0x4, which refreshes on its own in the third case, so it shows that the gone flag
    // overrules the layout flag.
    const Case cases[] = {
        {.name = "none", .flags = 0, .refresh = false},
        {.name = "stopped", .flags = 0x80, .refresh = false},
        {.name = "layout", .flags = 0x4, .refresh = true},
        {.name = "talkback", .flags = 0x100, .refresh = true},
        {.name = "gone", .flags = 0x10, .refresh = false},
        {.name = "gone with layout", .flags = 0x14, .refresh = false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The model shows only the end of the description: "Unit layout SPDIF" becomes "SPDIF".
        // Before each case the text is "Analog", so the two outcomes cannot be confused.
        fCard.inputs[0].description = std::string("Unit ") + c.name + " SPDIF";
        fLink->SetConfigChanged(c.flags);
        // Called for its effect, since asking for the flags is what refreshes the names; the
        // returned value does not matter here.
        fLink->GetConfigChanged();
        EXPECT_EQ(Text(1, 0, 0, 12) == "SPDIF", c.refresh);
        fLink->ClearConfigChanged();
        fCard.inputs[0].description = "Unit Analog";
        // A link that is gone no longer reads the card, so the starting text can be restored and
        // checked only while the device is there.
        if (!fLink->IsGone())
        {
            fLink->UpdateCachedValues();
            ASSERT_EQ(Text(1, 0, 0, 12), "Analog");
        }
    }
}

// After the device is lost, parameter writes, a commit and an update all have to end inside the
// link, without a call to the card or a property write to the device.
TEST_F(QuenlinkLink, AGoneDeviceIsNeitherWrittenNorAsked)
{
    Connect();
    fDevice->Changed(kLivn);
    // Forgets the calls made by the construction, so that the total below counts only what happens
    // after the loss.
    fCard.ResetCalls();
    // Covers input, cross-point, bus and output parameters, including the displayed pan and fader
    // (8 and 9), which on a present device turn into writes of other parameters.
    const uint32_t ids[] = {
        MakeGlobalID(1, 4, 0, 1),  MakeGlobalID(1, 4, 0, 2),  MakeGlobalID(2, 1, 4, 1),
        MakeGlobalID(2, 1, 4, 2),  MakeGlobalID(2, 1, 4, 3),  MakeGlobalID(2, 1, 4, 4),
        MakeGlobalID(2, 1, 4, 5),  MakeGlobalID(2, 1, 4, 6),  MakeGlobalID(2, 1, 4, 7),
        MakeGlobalID(2, 1, 4, 8),  MakeGlobalID(2, 1, 4, 9),  MakeGlobalID(3, 1, 0, 2),
        MakeGlobalID(3, 1, 0, 3),  MakeGlobalID(4, 3, 13, 2), MakeGlobalID(4, 3, 13, 3),
        MakeGlobalID(5, 0, 0, 22), MakeGlobalID(5, 0, 0, 24), MakeGlobalID(5, 0, 0, 26),
    };
    for (uint32_t id : ids)
        fLink->SetValueByParamID(id, 1.0f, 0);
    // Names go through the overload that takes a string, so they need a check apart from the
    // numeric values above.
    fLink->SetValueByParamID(MakeGlobalID(1, 4, 0, 8), UString("Vox", UString::kOneByteEncoding));
    fLink->CommitChanges(true);
    fLink->UpdateCachedValues();
    EXPECT_EQ(fCard.TotalCalls(), 0u) << (fCard.log.empty() ? "" : fCard.log.front());
    EXPECT_TRUE(fDevice->writes.empty());
    // The rate is answered as 0 for a lost device, not with the last one known.
    EXPECT_EQ(fLink->GetNominalSampleRate(), 0.0f);

    // Destroying the link sends no close to a lost card, unlike the one close a present card gets,
    // yet the link must still take itself off as the card's client.
    fLink.reset();
    EXPECT_EQ(fCard.Calls(Op::kClose), 0u);
    EXPECT_EQ(fCard.client, nullptr) << "the card must not call a destroyed link";
}

// A constructor that throws does not get its object's destructor run, so whatever was registered
// up to that point has to be undone on the way out. Each case fails at another step and checks
// that nothing stays behind.
TEST_F(QuenlinkLink, AFailedConstructionLeavesNoRegistrationBehind)
{
    struct Case
    {
        const char* name;
        SimQuenlinkCard::Op op;
    };
    // The steps are spread over the construction, so the later ones fail when listeners and client
    // are already registered and more has to be undone.
    const Case cases[] = {
        {.name = "talkback interface", .op = Op::kGetTalkbackAPI},
        {.name = "mixer interface", .op = Op::kGetVardexAPI},
        {.name = "channel states (after the listeners)", .op = Op::kGetInputState},
        {.name = "input mapping (after the client)", .op = Op::kGetInputMapping},
        {.name = "talkback load (last)", .op = Op::kGetIsListenbackOutput},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        fCard.Fail(c.op, 77);
        // A new model for each case, so that the check for a null core device cannot be influenced
        // by an earlier attempt.
        fModel = std::make_unique<DeviceTarnel>(fInfo);
        try
        {
            CoreDeviceQL link(&fController, fInfo, fModel.get());
            ADD_FAILURE() << "no error";
        }
        catch (CnslException const& e)
        {
            // The card's number arrives unchanged. The outer file name tells where the link turned
            // it into an exception, the inner one where the card reported it.
            EXPECT_EQ(e.fException.fError, 77);
            EXPECT_STREQ(e.fFile, "CoreDeviceQL");
            EXPECT_STREQ(e.fException.fFile, "SimQuenlinkCard.cpp");
        }
        // Lifts the failure, otherwise the next case could stop at this step before it reaches its
        // own.
        fCard.Fail(c.op, 0);
        EXPECT_EQ(fCard.client, nullptr);
        EXPECT_EQ(fModel->GetCoreDevice(), nullptr);
        // No listener of the destroyed link is left to hear these.
        fDevice->Changed(kLivn);
        fDevice->Changed(kLchn);
        fCard.ChangeConfig();
    }
}

// A failed property read surfaces as OrvoOSErr with the system's status, a different type from the
// CnslException used for the card's own errors. The cleanup has to be just as complete.
TEST_F(QuenlinkLink, AFailingRateReadEndsTheConstructionWithTheStatus)
{
    fDevice->failures[kNsrt] = kAudioHardwareUnspecifiedError;
    fModel = std::make_unique<DeviceTarnel>(fInfo);
    try
    {
        CoreDeviceQL link(&fController, fInfo, fModel.get());
        ADD_FAILURE() << "no error";
    }
    catch (OrvoOSErr const& e)
    {
        EXPECT_EQ(e.fStatus, kAudioHardwareUnspecifiedError);
    }
    EXPECT_EQ(fCard.client, nullptr);
    // A listener left registered would be called here with a link that no longer exists.
    fDevice->Changed(kLivn);
}

TEST_F(QuenlinkLink, DestructionClosesTheCardAndStoresTheScopeInputs)
{
    Connect();
    // The values are put straight into the model, without an edit through the link, so the link
    // has to collect them from there when it is destroyed.
    Get(6, 0, 0, 16)->SetHardwareValue(12, 0);
    Get(6, 0, 0, 17)->SetHardwareValue(13, 0);
    fCard.Fail(Op::kClose, 5); // a failing close still lets the link go
    fLink.reset();
    // The close is attempted once even though it fails, and the failure neither escapes the
    // destructor nor keeps the client registered.
    EXPECT_EQ(fCard.Calls(Op::kClose), 1u);
    EXPECT_EQ(fCard.client, nullptr);
    fDevice->Changed(kLivn); // no listener left
    fCard.Fail(Op::kClose, 0);

    // The model holding 12 and 13 is destroyed before the reconnect, so the numbers read
    // afterwards can come only from storage. Both differ from the default of 1.
    fModel.reset();
    Connect();
    EXPECT_EQ(Number(6, 0, 0, 16), 12.0f);
    EXPECT_EQ(Number(6, 0, 0, 17), 13.0f);
}

// Every output argument starts with a recognisable value and must keep it, so a caller can tell
// that nothing was answered.
TEST_F(QuenlinkLink, OperationsTheCardDoesNotHaveAnswerNothing)
{
    Connect();
    float x = 3.5f;
    fLink->GetValueByParamID(MakeGlobalID(2, 0, 0, 4), x);
    EXPECT_EQ(x, 3.5f);
    AssignInfo info;
    info.fID = 9;
    EXPECT_FALSE(fLink->GetNthPhonesAssignInfo(0, info));
    EXPECT_EQ(info.fID, 9u);
    EXPECT_FALSE(fLink->LoadPreset(1));
    std::vector<UString> names{UString("keep", UString::kOneByteEncoding)};
    fLink->GetPresetNames(names);
    // The list keeps its one entry: the call neither clears it nor appends to it.
    EXPECT_EQ(names.size(), 1u);
    UString text("keep", UString::kOneByteEncoding);
    fLink->GetValueByParamID(MakeGlobalID(1, 0, 0, 8), text);
    EXPECT_EQ(text.utf8_str(), "keep");
}
