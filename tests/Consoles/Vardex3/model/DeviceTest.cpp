// The device model base: lookups by identifier and their safe forms, left and right of an
// identifier, strip translation with and without a device link, the analysis-window channel,
// strip features, firmware versions and the device-type test.
#include "DeviceRig.h"

#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include <gtest/gtest.h>

#include <limits>

using namespace devicerig;

// The plain form goes by the section alone; the safe form also refuses an index at or beyond the
// model's counts. With 3 inputs the valid ones are 0 to 2, so bus 1 with input 3 is looked up by
// the first and refused by the second.
TEST(DeviceLookup, IdentifierDispatchAndSafeChecks)
{
    struct Case
    {
        uint32_t id;
        const char* unsafe; // the model call the plain form makes ("" none)
        const char* safe;   // the call the safe form makes ("" none)
    };
    // A model with 3 inputs, 4 busses and 2 outputs.
    const Case cases[] = {
        {MakeGlobalID(2, 1, 3, 4), "cross(1,3,4)", ""}, // input 3 is beyond the inputs
        {MakeGlobalID(2, 1, 2, 4), "cross(1,2,4)", "cross(1,2,4)"},
        {MakeGlobalID(2, 4, 0, 1), "cross(4,0,1)", ""}, // bus 4 is beyond the busses
        {MakeGlobalID(1, 2, 0, 8), "input(2,0,8)", "input(2,0,8)"},
        {MakeGlobalID(1, 3, 0, 8), "input(3,0,8)", ""},
        {MakeGlobalID(3, 3, 1, 2), "bus(3,1,2)", "bus(3,1,2)"},
        {MakeGlobalID(3, 4, 0, 3), "bus(4,0,3)", ""},
        {MakeGlobalID(4, 1, 13, 2), "output(1,13,2)", "output(1,13,2)"},
        {MakeGlobalID(4, 2, 0, 5), "output(2,0,5)", ""},
        {MakeGlobalID(5, 0, 0, 0x16), "device(22)", "device(22)"}, // talkback shares the device table
        {MakeGlobalID(6, 0, 0, 2), "device(2)", "device(2)"},
        {MakeGlobalID(7, 0, 1, 5), "reverb(1,5)", "reverb(1,5)"},
        {MakeGlobalID(8, 0, 0, 2), "", ""}, // host inputs are the models' own
        {MakeGlobalID(9, 0, 0, 1), "", ""},
        {MakeGlobalID(0, 0, 0, 1), "", ""},
    };
    for (Case const& c : cases)
    {
        Log log;
        TableDevice device(log, 2, 3, 4, 2);
        // The value is stored even where its index is beyond the counts, so a null from the safe
        // form comes from its range check and not from a gap in the table.
        Value* value = device.Add(c.id);
        device.fLogLookups = true;

        Value* plain = device.GetValueByName(c.id);
        // Log and result are checked apart: a section without a lookup must leave the log empty,
        // which a lookup that merely found nothing would not.
        EXPECT_EQ(c.unsafe[0] ? Log{c.unsafe} : Log{}, log) << IDText(c.id);
        EXPECT_EQ(c.unsafe[0] ? value : nullptr, plain) << IDText(c.id);

        log.clear();
        Value* safe = device.GetValueByNameSafe(c.id);
        EXPECT_EQ(c.safe[0] ? Log{c.safe} : Log{}, log) << IDText(c.id) << " safe";
        EXPECT_EQ(c.safe[0] ? value : nullptr, safe) << IDText(c.id) << " safe";

        // The four-argument forms are the same lookups.
        const uint32_t id = c.id;
        // Only the returned pointers are compared here, so the further entries these calls log do
        // not matter.
        EXPECT_EQ(plain, device.GetValueByName(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id),
                                               GlobalIDParameter(id)));
        EXPECT_EQ(safe, device.GetValueByNameSafe(GlobalIDSection(id), GlobalIDA(id), GlobalIDB(id),
                                                  GlobalIDParameter(id)));
    }
}

// Even channels are left and odd ones right. Sections 1 and 4 take the channel from the first
// index, section 2 from the second: in MakeGlobalID(2, 1, 4, 0) the bus is odd but input 4 is
// even, which makes it left. A section without sides answers false twice, so "not left" does not
// mean right.
TEST(DeviceLookup, LeftAndRightOfAnIdentifier)
{
    struct Case
    {
        uint32_t id;
        bool left, right;
    };
    const Case cases[] = {
        {MakeGlobalID(1, 3, 0, 2), false, true}, // input 3
        {MakeGlobalID(1, 4, 1, 2), true, false}, // input 4
        {MakeGlobalID(2, 1, 4, 0), true, false}, // the input byte decides, not the bus
        {MakeGlobalID(2, 2, 5, 0), false, true},  {MakeGlobalID(4, 7, 0, 5), false, true},
        {MakeGlobalID(3, 1, 0, 2), false, false}, // mix busses have no side
        {MakeGlobalID(6, 0, 0, 1), false, false}, {MakeGlobalID(8, 2, 0, 2), false, false},
    };
    Log log;
    TableDevice device(log, 2, 8, 4, 8);
    for (Case const& c : cases)
    {
        EXPECT_EQ(c.left, device.GlobalIDIsLeft(c.id)) << IDText(c.id);
        EXPECT_EQ(c.right, device.GlobalIDIsRight(c.id)) << IDText(c.id);
    }
    // The complement flips the lowest bit of a zero-based channel, 2 to 3 and back. GetLeft clears
    // that bit, so 7 becomes 6 and 6 stays.
    EXPECT_EQ(3u, StereoComplement(2));
    EXPECT_EQ(2u, StereoComplement(3));
    EXPECT_EQ(1u, StereoComplement(0));
    EXPECT_EQ(6u, GetLeft(7));
    EXPECT_EQ(6u, GetLeft(6));
}

namespace
{
// Answers to one fixed set of questions, so they can be put to a device with and without a link.
// The vectors are indexed by the channel or strip asked about.
struct StripAnswers
{
    unsigned long inputStrips, outputStrips, enabledInputs, enabledHostInputs;
    std::vector<unsigned long> stripOfInput;  // inputs 0..6
    std::vector<unsigned long> firstOfStrip;  // strips 0..5
    std::vector<unsigned long> secondOfStrip; // strips 0..5
    std::vector<bool> inPair;                 // inputs 0..6
    std::vector<unsigned long> stripOfOutput; // outputs 0..4
    std::vector<unsigned long> firstOutput;   // strips 0..3
    std::vector<unsigned long> secondOutput;  // strips 0..3
    // Enabled inputs are counted from 0, so this is the channel of the fourth one; it differs from
    // 3 once an earlier input is disabled.
    unsigned long enabledInput3;
};

StripAnswers Ask(Device& device)
{
    StripAnswers a;
    a.inputStrips = device.GetNumInputChannelStrips();
    a.outputStrips = device.GetNumOutputChannelStrips();
    a.enabledInputs = device.GetNumEnabledInputChannels();
    a.enabledHostInputs = device.GetNumEnabledHostInputs();
    // This range and those below run past the end of a layout with six inputs and four outputs, so
    // input 6, output 4 and the strips after the last show what an index out of range answers.
    for (unsigned long i = 0; i <= 6; ++i)
    {
        a.stripOfInput.push_back(device.GetEnabledInputChannelStripFromInputID(i));
        a.inPair.push_back(device.IsInputInStereoPair(i));
    }
    for (unsigned long s = 0; s <= 5; ++s)
    {
        a.firstOfStrip.push_back(device.GetFirstChannelInput(s));
        a.secondOfStrip.push_back(device.GetInputIDOfStereoPair(s));
    }
    for (unsigned long o = 0; o <= 4; ++o)
        a.stripOfOutput.push_back(device.GetEnabledOutputChannelStripFromOutputID(o));
    for (unsigned long s = 0; s <= 3; ++s)
    {
        a.firstOutput.push_back(device.GetFirstChannelOutput(s));
        a.secondOutput.push_back(device.GetOutputIDOfStereoPair(s));
    }
    a.enabledInput3 = device.GetInputFromEnabledInput(3);
    return a;
}
} // namespace

TEST(DeviceStrips, TranslationThroughTheLinkAndWithoutIt)
{
    const unsigned long N = Device::kNone;
    Log log;
    TableDevice device(log, 2, 6, 2, 4);

    // Without a device link every count is 0 and every translation none or false.
    StripAnswers none = Ask(device);
    EXPECT_EQ(0ul, none.inputStrips);
    EXPECT_EQ(0ul, none.outputStrips);
    EXPECT_EQ(0ul, none.enabledInputs);
    EXPECT_EQ(0ul, none.enabledHostInputs);
    EXPECT_EQ(std::vector<unsigned long>(7, N), none.stripOfInput);
    EXPECT_EQ(std::vector<unsigned long>(6, N), none.firstOfStrip);
    EXPECT_EQ(std::vector<unsigned long>(6, N), none.secondOfStrip);
    EXPECT_EQ(std::vector<bool>(7, false), none.inPair);
    EXPECT_EQ(std::vector<unsigned long>(4, N), none.firstOutput);
    EXPECT_EQ(N, none.enabledInput3);

    // Inputs: [0] [2 3] [4] [5], input 1 disabled; outputs: [0 1] [2] [3]; 3 of 4 host inputs on.
    Shape shape;
    shape.inputPairs = {2};
    shape.outputPairs = {0};
    shape.disabledInputs = {1};
    shape.hostInputs = 4;
    shape.disabledHostInputs = {2};
    StripCore core(log, shape);
    device.SetCoreDevice(&core);
    StripAnswers a = Ask(device);
    // A disabled input gets no strip and a pair shares one, so six inputs make four strips while
    // five channels stay enabled.
    EXPECT_EQ(4ul, a.inputStrips);
    EXPECT_EQ(3ul, a.outputStrips);
    EXPECT_EQ(5ul, a.enabledInputs);
    EXPECT_EQ(3ul, a.enabledHostInputs);
    // Input 1 is disabled and has no strip, inputs 2 and 3 share strip 1, and input 6 does not
    // exist.
    EXPECT_EQ((std::vector<unsigned long>{0, N, 1, 1, 2, 3, N}), a.stripOfInput);
    EXPECT_EQ((std::vector<unsigned long>{0, 2, 4, 5, N, N}), a.firstOfStrip);
    // A one-channel strip answers the stereo complement of its channel.
    EXPECT_EQ((std::vector<unsigned long>{1, 3, 5, 4, N, N}), a.secondOfStrip);
    EXPECT_EQ((std::vector<bool>{false, false, true, true, false, false, false}), a.inPair);
    // Outputs 0 and 1 share strip 0, which moves outputs 2 and 3 down to strips 1 and 2.
    EXPECT_EQ((std::vector<unsigned long>{0, 0, 1, 2, N}), a.stripOfOutput);
    EXPECT_EQ((std::vector<unsigned long>{0, 2, 3, N}), a.firstOutput);
    // Strip 0 is a real pair. Strip 1 holds output 2 alone and still answers 3, and strip 2 holds
    // output 3 alone and answers 2.
    EXPECT_EQ((std::vector<unsigned long>{1, 3, 2, N}), a.secondOutput);
    // The enabled inputs in order are 0, 2, 3, 4 and 5, so index 3 is input 4.
    EXPECT_EQ(4ul, a.enabledInput3);
    // The visible-strip defaults follow the enabled strips.
    EXPECT_EQ(4ul, device.GetNumVisibleInputChannelStrips());
    EXPECT_EQ(3ul, device.GetNumVisibleOutputChannelStrips());
}

// The link turns strip and member into a channel, and the model is then asked about that channel.
// With feature 8 on inputs 0, 3 and 5, taking the strip number for the channel changes an answer:
// strip 4 is input 5, which has the feature, while input 4 has not.
TEST(DeviceStrips, StripFeaturesAskTheChannelOfTheMember)
{
    Log log;
    TableDevice device(log, 2, 6, 2, 4);
    device.fInputFeatures = {{0, 8}, {3, 8}, {5, 8}};
    device.fOutputFeatures = {{2, 1}};
    // Input 0 has the feature, but without a link strip 0 cannot be turned into a channel.
    EXPECT_FALSE(device.GetInputChannelStripFeatures(0, 8, 0)) << "no link";

    Shape shape;
    shape.inputPairs = {2};
    StripCore core(log, shape);
    device.SetCoreDevice(&core);
    struct Case
    {
        unsigned long strip, member;
        bool expected;
    };
    // Strips [0] [1] [2 3] [4] [5].
    const Case cases[] = {
        {0, 0, true},  {0, 1, false}, // the complement of a one-channel strip: input 1
        {2, 0, false}, {2, 1, true},  // the pair's second channel, input 3
        {4, 0, true},  {4, 1, false}, // complement of input 5 is input 4
        {0, 2, false},                // no third member
        {5, 0, false},                // beyond the strips
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.expected, device.GetInputChannelStripFeatures(c.strip, 8, c.member))
            << c.strip << "/" << c.member;

    // A model with fewer inputs than the link shows: channel 5 is outside it.
    TableDevice small(log, 2, 5, 2, 4);
    small.fInputFeatures = device.fInputFeatures;
    small.SetCoreDevice(&core);
    EXPECT_FALSE(small.GetInputChannelStripFeatures(4, 8, 1));

    // No outputs are paired, so strip and channel numbers agree: strip 2 is output 2, which has
    // the feature, and strip 1 is output 1, which has not.
    EXPECT_TRUE(device.GetOutputChannelStripFeatures(2, 1));
    EXPECT_FALSE(device.GetOutputChannelStripFeatures(1, 1));
    EXPECT_FALSE(device.GetOutputChannelStripFeatures(4, 1)) << "beyond the output strips";
}

// The active channel is a number stored in device parameter 2. The names come from the pair around
// it, whichever side is stored: input 3 gives the names of inputs 2 and 3.
TEST(DeviceAnalysis, ActiveChannelNamesAndStripIDs)
{
    Log log;
    TableDevice device(log, 10, 6, 2, 4);
    // No device parameter 2 (as on every earlier model).
    EXPECT_FALSE(device.IOIDOfScopeStreamsIsActiveIOID());
    EXPECT_EQ(nullptr, device.GetChannelNameValueBasedOnActiveIOID(true));

    // The pointer is kept because the cases below store their ids in this one value. The loops
    // then give each channel of the model a name value, at parameter 8 for inputs and 1 for
    // outputs.
    Value* active = device.Add(MakeGlobalID(kSectionDevice, 0, 0, 2));
    for (unsigned long i = 0; i < 6; ++i)
        device.Add(MakeGlobalID(kSectionInput, i, 0, 8));
    for (unsigned long o = 0; o < 4; ++o)
        device.Add(MakeGlobalID(kSectionOutput, o, 0, 1));

    struct Case
    {
        float io;      // the stored active IO id
        uint32_t left; // expected name identifier for the left channel (0: none)
        uint32_t right;
    };
    // A high byte of 0xFF marks an output and the low byte is its index, so 0xFF03 is output 3 and
    // gives outputs 2 and 3. With six inputs and four outputs, 6 and 0xFF04 lie just past the end.
    // A stored NaN names the first input pair; it needs its own handling, since converting NaN to
    // an integer is undefined in C++.
    const Case cases[] = {
        {3, MakeGlobalID(1, 2, 0, 8), MakeGlobalID(1, 3, 0, 8)},
        {4, MakeGlobalID(1, 4, 0, 8), MakeGlobalID(1, 5, 0, 8)},
        {static_cast<float>(0xFF02), MakeGlobalID(4, 2, 0, 1), MakeGlobalID(4, 3, 0, 1)},
        {static_cast<float>(0xFF03), MakeGlobalID(4, 2, 0, 1), MakeGlobalID(4, 3, 0, 1)},
        {6, 0, 0},                          // beyond the inputs: names nothing
        {static_cast<float>(0xFF04), 0, 0}, // beyond the outputs
        {std::numeric_limits<float>::quiet_NaN(), MakeGlobalID(1, 0, 0, 8), MakeGlobalID(1, 1, 0, 8)},
    };
    for (Case const& c : cases)
    {
        active->SetHardwareValue(c.io, 0);
        Value* left = device.GetChannelNameValueBasedOnActiveIOID(true);
        Value* right = device.GetChannelNameValueBasedOnActiveIOID(false);
        // A null result is compared as 0, the table's mark for no name.
        EXPECT_EQ(c.left, left != nullptr ? left->GetGlobalID() : 0u) << c.io;
        EXPECT_EQ(c.right, right != nullptr ? right->GetGlobalID() : 0u) << c.io;
        // The base takes the scope streams to be the active channel.
        EXPECT_TRUE(device.IOIDOfScopeStreamsIsActiveIOID());
    }

    struct StripCase
    {
        unsigned long channel;
        bool output;
        bool answered;
        unsigned long strip;
    };
    Shape shape;
    shape.inputPairs = {0};
    StripCore core(log, shape);
    device.SetCoreDevice(&core);
    // Inputs 0 and 1 share strip 0, which puts input 2 on strip 1. The outputs are unpaired, so
    // output 3 is strip 3. Input 6 and output 4 do not exist.
    const StripCase strips[] = {
        {1, false, true, 0}, {2, false, true, 1},  {6, false, false, 99},
        {3, true, true, 3},  {4, true, false, 99},
    };
    for (StripCase const& c : strips)
    {
        // Starts at a number that no strip here has, so a refused conversion also shows that the
        // caller's variable is left alone.
        unsigned long strip = 99;
        EXPECT_EQ(c.answered, device.ConvertIOIDToChannelStripIOID(c.channel, c.output, strip)) << c.channel;
        EXPECT_EQ(c.strip, strip) << c.channel;
    }
}

// A model whose scope streams are another channel than the active one.
class ScopeDevice : public TableDevice
{
public:
    using TableDevice::TableDevice;
    // The result tells whether the scope channel is known. The id and direction are written either
    // way, so a caller has to look at the result before using them.
    bool GetIOIDOfCurrentScopeStreams(unsigned long& id, bool& isOutput) override
    {
        id = fScope;
        isOutput = fScopeIsOutput;
        return fScopeKnown;
    }
    unsigned long fScope = 0;
    bool fScopeIsOutput = false;
    bool fScopeKnown = true;
};

// A match needs the same pair and the same direction. With input 5 active, inputs 4 and 5 both
// have 4 as their left channel and match, and input 6 does not. Output 5 fails on direction
// although the number is equal, and an unknown scope channel fails even with number and direction
// right.
TEST(DeviceAnalysis, ScopeStreamsMatchTheActiveChannelByPairAndDirection)
{
    Log log;
    ScopeDevice device(log, 10, 8, 2, 8);
    device.Add(MakeGlobalID(kSectionDevice, 0, 0, 2))->SetHardwareValue(5, 0); // input 5
    struct Case
    {
        unsigned long scope;
        bool output, known, expected;
    };
    const Case cases[] = {
        {4, false, true, true}, {5, false, true, true},   {6, false, true, false},
        {5, true, true, false}, {5, false, false, false},
    };
    for (Case const& c : cases)
    {
        device.fScope = c.scope;
        device.fScopeIsOutput = c.output;
        device.fScopeKnown = c.known;
        EXPECT_EQ(c.expected, device.IOIDOfScopeStreamsIsActiveIOID()) << c.scope << c.output << c.known;
    }
}

// The section in the value's identifier picks the ending: names from sections 1 and 2 get " In",
// those from section 4 " Out", and those from sections 3 and 8 stay as they are. A null value
// gives an empty text.
TEST(DeviceAnalysis, ChannelNameTextForAnalysisWindows)
{
    Log log;
    TableDevice device(log, 2, 4, 2, 4);
    EXPECT_EQ("", device.ConditionChannelNameForAnalysisWindows(nullptr, true).utf8_str());
    struct Case
    {
        uint32_t id;
        const char* expected;
    };
    const Case cases[] = {
        {MakeGlobalID(1, 0, 0, 8), "Vox In"},  {MakeGlobalID(2, 1, 0, 8), "Vox In"},
        {MakeGlobalID(4, 0, 0, 1), "Vox Out"}, {MakeGlobalID(8, 0, 0, 2), "Vox"},
        {MakeGlobalID(3, 0, 0, 8), "Vox"},
    };
    for (Case const& c : cases)
    {
        // The value is not put into the device's table, so the ending has to come from the value
        // handed in and not from a lookup.
        Value name(&device, c.id, kPlugInKeyNotExported);
        name.SetStringFromHardware(UString("Vox", UString::kOneByteEncoding));
        EXPECT_EQ(c.expected, device.ConditionChannelNameForAnalysisWindows(&name, false).utf8_str());
    }
}

// From bit 23 down, the packed word holds one hex digit of major, two of minor, one of sub and two
// of build: 0x00123801 is major 1, minor 23, sub 8, build 1. The two minor digits are read as
// decimal, so 0x23 means 23 and not 35, whereas a build of 0xFF is 255.
TEST(DeviceFirmware, PackedWordsTextsAndOrder)
{
    struct Case
    {
        uint32_t packed;
        int major, minor, sub, build;
        const char* text;
    };
    const Case cases[] = {
        {0x00123801, 1, 23, 8, 1, "1.23"},
        {0x00123401, 1, 23, 4, 1, "1.23.4.1"},
        {0x00F99FFF, 15, 99, 15, 255, "15.99.15.255"},
        {0xFF000000, 0, 0, 0, 0, "0.00.0.0"}, // bits above 23 are not read
        {0x00305800, 3, 5, 8, 0, "3.05"},
    };
    for (Case const& c : cases)
    {
        Device::FirmwareVersion v(c.packed);
        EXPECT_EQ(c.major, v.fMajor) << std::hex << c.packed;
        EXPECT_EQ(c.minor, v.fMinor) << std::hex << c.packed;
        EXPECT_EQ(c.sub, v.fSub) << std::hex << c.packed;
        EXPECT_EQ(c.build, v.fBuild) << std::hex << c.packed;
        // Sub 8 gives the short text, without sub and build even when build is 1. The other words
        // show all four parts. Minor is padded to two digits in both forms, so 5 appears as "05".
        EXPECT_EQ(c.text, v.ConvertToUString().utf8_str());
    }
    Device::FirmwareVersion zero;
    EXPECT_EQ("0.00.0.0", zero.ConvertToUString().utf8_str());

    // In rising order these are b (1.23, sub 4), a (1.23, sub 8) and c (2.00).
    const Device::FirmwareVersion a(0x00123801), b(0x00123401), c(0x00200000);
    EXPECT_TRUE(a > b);
    EXPECT_FALSE(b > a);
    EXPECT_TRUE(a >= a);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(a > a);
    EXPECT_TRUE(c > a) << "major decides before minor";
    // The arguments are lower bound, upper bound and the version tested. Both bounds belong to the
    // range, so a lies between a and a. Of the two refused calls, the first tests b, which is
    // below a, and the second tests c, which is above it.
    EXPECT_TRUE(Device::CompareFirmwareVersionsRange(a, a, a));
    EXPECT_TRUE(Device::CompareFirmwareVersionsRange(b, c, a));
    EXPECT_FALSE(Device::CompareFirmwareVersionsRange(a, c, b));
    EXPECT_FALSE(Device::CompareFirmwareVersionsRange(b, a, c));

    // Parts compare as unsigned numbers: a negative part is larger than any positive one.
    Device::FirmwareVersion negative;
    // Both versions start from zeros, so only minor differs. As a 32-bit unsigned number -1 is
    // 4294967295, far above 99.
    negative.fMinor = -1;
    Device::FirmwareVersion large;
    large.fMinor = 99;
    EXPECT_TRUE(negative > large);
}

TEST(DeviceTypes, EffectsGenerationMask)
{
    // The types are not one unbroken run: 15, 17, 19 and 21 lie between them and must answer
    // false. The loop goes on to 40, well past the last listed type, and the largest 32-bit number
    // is tried after it.
    const DevType fx[] = {10, 11, 12, 13, 14, 16, 18, 20, 22};
    for (DevType t = 0; t <= 40; ++t)
    {
        const bool expected = std::find(std::begin(fx), std::end(fx), t) != std::end(fx);
        EXPECT_EQ(expected, Device::DeviceTypeIsFX(t)) << t;
    }
    EXPECT_FALSE(Device::DeviceTypeIsFX(0xFFFFFFFFu));
}

// Without a link the three calls do nothing. With one they are passed on one for one: two begins
// and a single end arrive as they were made, so the base does not balance them, and
// BroadcastToHardware arrives as a commit that waits.
TEST(DeviceLinks, TransactionsAndCommitsNeedALink)
{
    Log log;
    TableDevice device(log, 2, 2, 1, 2);
    device.BeginTransaction(true);
    device.EndTransaction();
    device.BroadcastToHardware();
    EXPECT_TRUE(log.empty());

    Shape shape;
    StripCore core(log, shape);
    // Joining the link adds no entry of its own; the comparison at the end covers the whole log.
    device.SetCoreDevice(&core);
    device.BeginTransaction(true);
    device.BeginTransaction(false);
    device.EndTransaction();
    device.BroadcastToHardware();
    EXPECT_EQ((Log{"begin-muted", "begin", "end", "commit-wait"}), log);
}

TEST(DeviceDefaults, BaseAnswersLeaveCallerDataAlone)
{
    // A model that keeps the base's answers.
    class PlainDevice : public TableDevice
    {
    public:
        using TableDevice::TableDevice;
        // Names the base explicitly to get past TableDevice's override, which would answer from
        // its set of pairs.
        bool GetInputFeatures(unsigned long input, eInputFeature feature) override
        {
            return Device::GetInputFeatures(input, feature);
        }
    };
    Log log;
    PlainDevice device(log, 2, 4, 3, 4);
    // Of the numbers tried only 8192 is answered with true. 8191 has all the lower bits set and
    // still gives false.
    for (unsigned long feature : {4ul, 8ul, 32ul, 64ul, 128ul, 256ul, 512ul, 4096ul, 8191ul, 8192ul, 16384ul})
        EXPECT_EQ(feature == 8192, device.GetInputFeatures(0, feature)) << feature;

    // The list starts with one entry, so clearing it would show as well as adding to it.
    std::vector<Device::OutputAssign> list(1);
    list[0].fName = Device::kSeparator;
    device.GetOutputAssignList(list);
    device.GetOutputAssignList(list, 2);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(Device::kSeparator, list[0].fName);

    // One pointer starts set and the other null, so both resetting and filling them would be
    // noticed.
    Value marker(&device, MakeGlobalID(8, 0, 0, 2), kPlugInKeyNotExported);
    Value* left = &marker;
    Value* right = nullptr;
    device.GetChannelNameValuesBasedOnScopeHostInputID(left, right);
    EXPECT_EQ(&marker, left);
    EXPECT_EQ(nullptr, right);

    // The call answers false and the version keeps what it held before, minor 23 from 0x00123801.
    Device::FirmwareVersion version(0x00123801);
    EXPECT_FALSE(device.GetCurrentFirmwareVersion(version));
    EXPECT_EQ(23, version.fMinor);
    // By default all three busses count as enabled, and the number of an enabled bus is the bus
    // number itself.
    EXPECT_EQ(3ul, device.GetNumEnabledMixBusses());
    EXPECT_EQ(2ul, device.GetMixFromEnabledMix(2));
    // The lookup does reach the table, which is empty: marker was built on its own and not through
    // Put.
    EXPECT_EQ(nullptr, device.GetValueByName(MakeGlobalID(7, 0, 0, 1)));
}

// A mono strip's partner can lie past the last channel (an odd channel count); the model answers
// none for it rather than a channel it does not have.
TEST(DeviceStrips, StereoPartnerPastTheLastChannelIsNone)
{
    const unsigned long N = Device::kNone;
    Log log;
    // Model and link both get five inputs and three outputs. The last channels, input 4 and output
    // 2, are then even and have no partner.
    TableDevice device(log, 2, 5, 2, 3);
    Shape shape;
    shape.inputs = 5;
    shape.outputs = 3;
    StripCore core(log, shape);
    device.SetCoreDevice(&core);
    EXPECT_EQ(5ul, core.fInputs.GetInputIDOfStereoPair(4)) << "the map itself answers the complement";
    EXPECT_EQ(3ul, device.GetInputIDOfStereoPair(2));
    // Strip 4 holds input 4, whose complement 5 is not below the count of 5. Strip 2 above answers
    // 3 because that input exists, even though it has a strip of its own.
    EXPECT_EQ(N, device.GetInputIDOfStereoPair(4));
    EXPECT_EQ(1ul, device.GetOutputIDOfStereoPair(0));
    // The complement of output 2 is 3, one past the last of three outputs, while output 0 has a
    // partner in output 1.
    EXPECT_EQ(N, device.GetOutputIDOfStereoPair(2));
    EXPECT_EQ(nullptr, device.GetInputChannelStripValueByName(4, 0, 2, 1));
}
