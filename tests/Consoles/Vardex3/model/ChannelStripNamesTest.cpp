// The names channel strips are shown under, and the attaching of name views.
#include "model/ChannelStripNames.h"

#include "model/UIControl.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <gtest/gtest.h>

#include "LegacyRig.h"
#include "support/TextHelpers.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace channelstripnamestest
{
using testsupport::S;
using testsupport::U;

namespace
{
// Ignores the values it is sent; the tests need it just as something to attach, counted through
// GetNumUIControls.
class NameView : public UIControl
{
public:
    void SetValue(Value*, float) override {}
};

// Builds the expected text from the same string lookup the program has, so the cases don't depend
// on the wording of the translation.
std::string Localised(char const* key, char const* rest)
{
    return S(Zorbine::LookupString(key)) + rest;
}
} // namespace

// The card system's model (it keeps channel numbers itself): inputs 2-3 a pair "Analog 3-4",
// input 4 mono "Analog 5", the first twelve outputs in pairs "Analog 1-2" ...
class StripNames : public ::testing::Test
{
protected:
    StripNames()
    {
        // The second argument is a strip. Joining inputs 2 and 3 puts input 4 on strip 3 and
        // leaves 96 inputs on 95 strips.
        LegacyCoreDevice::Pair(core.fInputs, 2);
        // As each pairing closes up the strips behind it, strip s is then outputs 2s and 2s + 1,
        // and twelve outputs end up on strips 0 to 5.
        for (unsigned long s = 0; s < 6; ++s)
            LegacyCoreDevice::Pair(core.fOutputs, s);
        core.Refresh();
        device.SetCoreDevice(&core);
        for (uint32_t i = 0; i < 96; ++i)
        {
            // Parameters 8 and 9 start with equal text, which makes the name count as a default; a
            // test that changes 8 alone gives the input a user's name. Numbers shown are
            // one-based, so input 2 is "Analog 3".
            SetText(device.GetInputChannelValueByName(i, 0, 8), "Analog " + std::to_string(i + 1));
            SetText(device.GetInputChannelValueByName(i, 0, 9), "Analog " + std::to_string(i + 1));
            SetText(device.GetInputChannelValueByName(i, 0, 12), "Analog");
            device.GetInputChannelValueByName(i, 0, 13)->SetHardwareValue(static_cast<float>(i + 1), 0);
        }
        // The pair is recorded twice, in the link's strips above and in parameter 7 of its left
        // input here.
        device.GetInputChannelValueByName(2, 0, 7)->SetHardwareValue(1, 0);
        for (uint32_t o = 0; o < 12; ++o)
        {
            SetText(device.GetOutputChannelValueByName(o, 0, 6), "Analog");
            device.GetOutputChannelValueByName(o, 0, 7)->SetHardwareValue(static_cast<float>(o + 1), 0);
        }
    }
    // Unhooks the link while both objects still exist.
    ~StripNames() override { device.SetCoreDevice(nullptr); }
    static void SetText(Value* value, std::string const& text) { value->SetStringFromHardware(U(text)); }
    std::string Input(unsigned long strip, eAppendStereoIndex append, eIncludeInputsOrOutputs include)
    {
        // Starting from other text shows that an empty result was written by the call and not just
        // left there.
        UString out = U("stale");
        GetStereoInputName(&device, strip, append, include, out);
        return S(out);
    }

    // Declared before the device, and so destroyed after it, since the device is given a pointer
    // to it.
    LegacyCoreDevice core{96, 12, 0};
    DeviceTarnel device{DeviceInfo{}};
};

TEST_F(StripNames, AnInputPairShowsItsTypeOrItsUsersName)
{
    struct Case
    {
        const char* name;
        const char* userName; // given to both channels; none: the defaults
        eAppendStereoIndex append;
        eIncludeInputsOrOutputs include;
        std::string text;
    };
    const Case cases[] = {
        {.name = "defaults, no range",
         .userName = nullptr,
         .append = kAppendStereoIndexNever,
         .include = kIncludeNone,
         .text = "Analog"},
        {.name = "defaults with the range",
         .userName = nullptr,
         .append = kAppendStereoIndexWhenDefault,
         .include = kIncludeNone,
         .text = "Analog 3-4"},
        {.name = "short prefix",
         .userName = nullptr,
         .append = kAppendStereoIndexAlways,
         .include = kIncludeShort,
         .text = Localised("Ins", ": Analog 3-4")},
        {.name = "long prefix",
         .userName = nullptr,
         .append = kAppendStereoIndexNever,
         .include = kIncludeLong,
         .text = Localised("Inputs", ": Analog")},
        {.name = "user's name: range only when always",
         .userName = "Keys",
         .append = kAppendStereoIndexWhenDefault,
         .include = kIncludeNone,
         .text = "Keys"},
        {.name = "user's name with the range",
         .userName = "Keys",
         .append = kAppendStereoIndexAlways,
         .include = kIncludeNone,
         .text = "Keys 3-4"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so both names are written afresh each time; otherwise
        // "Keys" would carry over into a case that expects the defaults.
        for (uint32_t i : {2u, 3u})
            SetText(device.GetInputChannelValueByName(i, 0, 8),
                    c.userName ? c.userName : "Analog " + std::to_string(i + 1));
        EXPECT_EQ(Input(2, c.append, c.include), c.text);
    }
}

TEST_F(StripNames, MonoInputsOutputsAndStripsOutOfRange)
{
    // Input 4 sits on strip 3. Being mono, it takes the singular prefix and gets no range even
    // when the range is always asked for.
    SetText(device.GetInputChannelValueByName(4, 0, 8), "Vox");
    EXPECT_EQ(Input(3, kAppendStereoIndexAlways, kIncludeLong), Localised("Input", ": Vox"));
    EXPECT_EQ(Input(3, kAppendStereoIndexAlways, kIncludeShort), Localised("In", ": Vox"));
    EXPECT_EQ(Input(99, kAppendStereoIndexAlways, kIncludeLong), "");

    UString out = U("stale");
    GetStereoName(&device, 1, true, kAppendStereoIndexWhenDefault, kIncludeLong, out);
    EXPECT_EQ(S(out), Localised("Outputs", ": Analog 3-4"));
    // The text from the call before is still in out, so the empty result shows that a missing
    // device clears it.
    GetStereoOutputName(nullptr, 1, kAppendStereoIndexWhenDefault, kIncludeLong, out);
    EXPECT_EQ(S(out), "");

    out = U("stale");
    // This one takes a channel number instead of a strip, and unlike the calls above it leaves the
    // text alone when nothing is found.
    GetStereoNameWithIOID(&device, 120, false, kAppendStereoIndexAlways, kIncludeNone, out);
    EXPECT_EQ(S(out), "stale") << "no strip holds channel 120";
    // Channel 3 is the right half of strip 2, and the name that comes back is that of the whole
    // pair.
    GetStereoNameWithIOID(&device, 3, false, kAppendStereoIndexWhenDefault, kIncludeNone, out);
    EXPECT_EQ(S(out), "Analog 3-4");
}

TEST_F(StripNames, DetailedDescriptions)
{
    struct Case
    {
        unsigned long strip;
        bool isOutput;
        std::string text;
    };
    // The last two strips are one past the end: twelve outputs fill strips 0 to 5, and 96 inputs
    // with one pair fill strips 0 to 94. There the text must stay as it was.
    const Case cases[] = {
        {.strip = 2, .isOutput = false, .text = "Analog " + Localised("Inputs", " 3-4")},
        {.strip = 3, .isOutput = false, .text = "Analog " + Localised("Input", " 5")},
        {.strip = 0, .isOutput = true, .text = "Analog " + Localised("Outputs", " 1-2")},
        {.strip = 6, .isOutput = true, .text = "stale"},
        {.strip = 95, .isOutput = false, .text = "stale"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.strip);
        UString out = U("stale");
        GetChannelNameDetailedDescription(&device, c.strip, c.isOutput, out);
        EXPECT_EQ(S(out), c.text);
    }
}

TEST_F(StripNames, ViewsAttachToTheStripsNamesAndDetachOnce)
{
    NameView view;
    // The connect calls hand out parameter 8 values, so a parameter 9 value can't be mistaken for
    // one of theirs.
    Value* sentinel = device.GetInputChannelValueByName(0, 0, 9);
    Value* first = nullptr;
    Value* second = sentinel;
    ConnectCustomChannelNames(&device, 3, false, first, second, &view);
    EXPECT_EQ(first, device.GetInputChannelValueByName(4, 0, 8));
    EXPECT_EQ(second, sentinel) << "a mono strip leaves second as it was";
    EXPECT_EQ(first->GetNumUIControls(), 1u);
    // Detached by hand, because the next call overwrites first.
    first->DisconnectUIControl(&view);

    ConnectCustomChannelNames(&device, 2, false, first, second, &view);
    EXPECT_EQ(first, device.GetInputChannelValueByName(2, 0, 8));
    EXPECT_EQ(second, device.GetInputChannelValueByName(3, 0, 8));
    EXPECT_EQ(second->GetNumUIControls(), 1u);
    DisconnectScopeChannelNames(first, second, &view);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // Both pointers were set to null by the disconnect, so the values are fetched from the device
    // again to count their views.
    EXPECT_EQ(device.GetInputChannelValueByName(2, 0, 8)->GetNumUIControls(), 0u);
    EXPECT_EQ(device.GetInputChannelValueByName(3, 0, 8)->GetNumUIControls(), 0u);

    // One value in both places: attached once, detached once.
    Value* same = device.GetInputChannelValueByName(5, 0, 8);
    first = second = same;
    // Attached a single time although two pointers lead to it, so the disconnect has to notice
    // that first and second are the same.
    same->SetUIControl(&view);
    DisconnectScopeChannelNames(first, second, &view);
    EXPECT_EQ(same->GetNumUIControls(), 0u);

    // Without a device nothing is touched.
    first = second = sentinel;
    ConnectScopeChannelNames(nullptr, first, second, &view);
    EXPECT_EQ(first, sentinel);
    EXPECT_EQ(sentinel->GetNumUIControls(), 0u);
}

} // namespace channelstripnamestest
