// The value's own bookkeeping: configuration counting and loading, reads, texts, bindings, and
// the checks on numbers that come from outside the console.
#include "ModelRig.h"

#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The test numbers are passed through each outside source to see that they are dropped.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Control units are hardware units times 2 plus 1, so a conversion is visible.
class ScaledValue : public Value
{
public:
    using Value::Value;
    // Hardware 7 is control 15. Neither this nor the plug-in conversion keeps 0 at 0, so a step
    // that forgets to convert shows up even for a value at rest.
    float ConvertToUIControlValue(float x) override { return x * 2 + 1; }
    float ConvertFromUIControlValue(float u) override { return (u - 1) / 2; }
    float ConvertToPlugInHostValue(float x) override { return x + 100; }
    float ConvertFromPlugInHostValue(float p) override { return p - 100; }
};

class CountingDisplay : public Value::StringDisplay
{
public:
    // The counter belongs to the test and must outlive the display, whose destructor still writes
    // to it.
    explicit CountingDisplay(int* deleted) : fDeleted(deleted) {}
    // Makes the deletion visible, and with it the moment when the value gives up a display it
    // owns.
    ~CountingDisplay() override { ++*fDeleted; }
    UString ConvertToString(Value*, float x) override { return U(("<" + Num(x) + ">").c_str()); }
    int* fDeleted;
};

// Implements only the one operation every control must have.
class MinimalControl : public UIControl
{
public:
    // The other calls a value makes on its controls, such as those for texts, fall to the defaults
    // of the base class.
    void SetValue(Value*, float u) override { fSeen.push_back(u); }
    std::vector<float> fSeen;
};

// Unbinds itself the first time it is told.
class LeavingControl : public UIControl
{
public:
    void SetValue(Value* value, float) override
    {
        ++fCalls;
        // Removes the control from the value's bindings while the value is still going through
        // them, so the value has to cope with a list that changes under it.
        value->DisconnectUIControl(this);
    }
    int fCalls = 0;
};
} // namespace

TEST(ValueConfig, ChangedCountFollowsTheConfigurationBase)
{
    Rig rig;
    Value* v = rig.fader;
    rig.Reset();
    // The base is 0 at this point, so 5 counts as a change.
    v->SetUIControlValue(5, 0, nullptr); // changed
    EXPECT_EQ(1u, rig.device.GetNumberOfChangedValues());
    // The count is of values that differ from their base and not of edits, so moving from 5 to 7
    // adds nothing.
    v->SetUIControlValue(7, 0, nullptr); // a third value: still one
    EXPECT_EQ(1u, rig.device.GetNumberOfChangedValues());
    v->SetUIControlValue(0, 0, nullptr); // back at the base
    EXPECT_EQ(0u, rig.device.GetNumberOfChangedValues());
    // Two reports for three edits: the controller hears when the value leaves its base and when it
    // returns, but not of the move from 5 to 7.
    EXPECT_EQ((std::vector<bool>{true, false}), rig.controller.fReports);

    // A new base: the current number no longer counts as changed.
    v->SetUIControlValue(9, 0, nullptr);
    // Takes 9 as the new base without touching the number itself.
    rig.device.SetCurrentStateAsConfigBase();
    EXPECT_EQ(0u, rig.device.GetNumberOfChangedValues());
    EXPECT_EQ(9, v->GetConfigBaseValue());
    v->SetHardwareValue(9, 0);
    EXPECT_EQ(0u, rig.device.GetNumberOfChangedValues());
    // A hardware report counts like an edit when it moves the number away from the base.
    v->SetHardwareValue(1, 0);
    EXPECT_EQ(1u, rig.device.GetNumberOfChangedValues());

    // Values that do not take part in configurations are never counted.
    v->SetConfigManagerOutput(false);
    // This is the base number again, which would bring the count to 0 if the value still took
    // part. It stays at 1.
    v->SetHardwareValue(9, 0);
    EXPECT_EQ(1u, rig.device.GetNumberOfChangedValues());
}

TEST(ValueConfig, DeviceCountNeverGoesNegative)
{
    Rig rig;
    rig.Reset();
    rig.device.ValueChangedFromConfig(true);
    rig.device.ValueChangedFromConfig(true);
    rig.device.ValueChangedFromConfig(false);
    rig.device.ValueChangedFromConfig(false);
    rig.device.ValueChangedFromConfig(false); // refused, controller not told
    EXPECT_EQ(0u, rig.device.GetNumberOfChangedValues());
    // The flag tells whether any changed value is left: true at counts 1, 2 and 1, then false at
    // 0. The fifth call adds no report.
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), rig.controller.fReports);
}

TEST(ValueConfig, SavingAndLoading)
{
    Rig rig;
    Value* v = rig.fader;
    // A number that a float holds exactly, so it can be compared with the double in the item
    // without a tolerance.
    v->SetHardwareValue(-4.5f, 0);
    auto item = Zorbine::DoubleFromItem(v->GetConfigManagerOutput());
    ASSERT_NE(nullptr, item);
    EXPECT_EQ("Fader", S(item->GetName()));
    EXPECT_EQ(-4.5, item->fValue);
    // Stays off for the rest of the test, and the loads below still work: the mark decides about
    // saving, not about loading.
    v->SetConfigManagerOutput(false);
    EXPECT_EQ(nullptr, v->GetConfigManagerOutput());

    // Loading the current number does nothing unless forced.
    rig.Reset();
    v->SetConfigManagerValue(Zorbine::CreateDouble(U("Fader"), -4.5), false);
    rig.undo.EndRecording();
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(0u, rig.undo.GetNumUndoActions());
    // Forcing sends the number again and records a step, even though old and new are both -4.5.
    v->SetConfigManagerValue(Zorbine::CreateDouble(U("Fader"), -4.5), true);
    rig.undo.EndRecording();
    EXPECT_EQ((std::vector<std::string>{"2010304:-4.5:0"}), rig.Entries("hw:"));
    EXPECT_EQ(1u, rig.undo.GetNumUndoActions());

    // Empty items and items of other types are ignored.
    rig.Reset();
    v->SetConfigManagerValue(boost::shared_ptr<Zorbine::Item>(), true);
    // An integer item is ignored as well, though it holds a number; it is not converted.
    v->SetConfigManagerValue(Zorbine::CreateSInt32(U("Fader"), 3), true);
    v->SetConfigManagerValue(Zorbine::CreateContainer(U("Fader")), true);
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(-4.5f, v->GetHardwareValue());

    // A text item sets the text, also of a number value, and only when it differs.
    v->SetConfigManagerValue(Zorbine::CreateUString(U("Fader"), U("Kick")), false);
    // Same text as the load before, so the log still shows a single send.
    v->SetConfigManagerValue(Zorbine::CreateUString(U("Fader"), U("Kick")), false);
    EXPECT_EQ((std::vector<std::string>{"2010304:Kick"}), rig.Entries("hwtext:"));
}

// Numbers from a file, an OSC client or a control surface are checked before use: non-numbers
// (and file numbers beyond a float) are dropped; every other number is applied as it stands, also
// outside the value's range, which only guides the controls.
TEST(ValueOutsideInput, NonFiniteRejectedOthersAppliedUnchanged)
{
    struct Case
    {
        const char* source;
        // A double, so that the table can hold file numbers such as 1e39, above the largest float
        // of about 3.4e38.
        double offered;
        bool applied;
        // For a rejected number this is 0, the number a new fader starts with.
        float stored;
    };
    const Case cases[] = {
        {"file", -10, true, -10},    {"file", 40, true, 40},          {"file", -1e300, false, 0},
        {"file", 1e39, false, 0},    {"file", kNaN, false, 0},        {"file", -kInf, false, 0},
        {"osc", 5.5, true, 5.5f},    {"osc", 100, true, 100},         {"osc", kNaN, false, 0},
        {"osc", kInf, false, 0},     {"plugin", -61, true, -61},      {"plugin", kNaN, false, 0},
        {"plugin", -kInf, false, 0}, {"plugin", 11.75, true, 11.75f},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.offered));
        // Each case starts from 0 again, so a dropped number cannot be confused with one left by
        // an earlier case.
        Rig rig;
        rig.Reset();
        const std::string source = c.source;
        if (source == "file")
            rig.fader->SetConfigManagerValue(Zorbine::CreateDouble(U("Fader"), c.offered), false);
        else if (source == "osc")
            rig.fader->SetOSCDeviceValue(static_cast<float>(c.offered), rig.clientA);
        else
            rig.fader->SetPlugInHostValue(static_cast<float>(c.offered), 0);
        EXPECT_EQ(c.stored, rig.fader->GetHardwareValue());
        if (c.applied)
            EXPECT_EQ((std::vector<std::string>{"2010304:" + Num(c.stored) + ":0"}), rig.Entries("hw:"));
        else
            EXPECT_TRUE(rig.log.empty()) << "nothing heard of a rejected number";
    }
}

// Outside numbers are converted to hardware units and applied as they are; a conversion that
// ends beyond a float is dropped.
TEST(ValueOutsideInput, AppliedInHardwareUnitsAfterConversion)
{
    // Control and plug-in units are hardware units halved.
    class Halving : public Value
    {
    public:
        using Value::Value;
        // Doubling can turn a finite float into infinity, which the scaled value cannot do with
        // the numbers used here.
        float ConvertFromUIControlValue(float u) override { return u * 2; }
        float ConvertFromPlugInHostValue(float p) override { return p * 2; }
    };
    Rig rig;
    auto* v = rig.device.Add(
        new ScaledValue(&rig.device, MakeGlobalID(kSectionInput, 0, 0, 2), kPlugInKeyNotExported));
    auto* h =
        rig.device.Add(new Halving(&rig.device, MakeGlobalID(kSectionInput, 0, 0, 3), kPlugInKeyNotExported));
    // The range is 0 to 10, and the numbers below leave it on both sides to show that nothing is
    // clamped.
    v->SetMinValue(0);
    v->SetMaxValue(10);
    rig.Attach();
    v->SetOSCDeviceValue(15, nullptr); // control 15 -> hardware 7
    EXPECT_EQ(7, v->GetHardwareValue());
    v->SetOSCDeviceValue(41, nullptr); // hardware 20, beyond the range
    EXPECT_EQ(20, v->GetHardwareValue());
    v->SetPlugInHostValue(95, 0); // hardware -5, below it
    EXPECT_EQ(-5, v->GetHardwareValue());
    // A control edit is not held to the range either: (61 - 1) / 2 = 30.
    v->SetUIControlValue(61, 0, nullptr);
    EXPECT_EQ(30, v->GetHardwareValue());

    h->SetOSCDeviceValue(3, nullptr);
    EXPECT_EQ(6, h->GetHardwareValue());
    // The offered number is finite and passes a check on the input; doubled, it is infinite. So
    // the check has to come after the conversion too, or infinity would be stored.
    h->SetOSCDeviceValue(std::numeric_limits<float>::max(), nullptr);
    h->SetPlugInHostValue(-std::numeric_limits<float>::max(), 0);
    EXPECT_EQ(6, h->GetHardwareValue()) << "a conversion beyond a float is dropped";
}

TEST(ValueRead, AlwaysFromHardwareReadsTheLinkAndKeepsTheStoredNumber)
{
    Rig rig;
    auto* v = rig.device.Add(
        new ScaledValue(&rig.device, MakeGlobalID(kSectionDevice, 0, 0, 9), kPlugInKeyNotExported));
    rig.Attach();
    v->SetHardwareValue(4, 0);
    v->SetAlwaysGetFromHW(true);
    // The link's 0 goes through the conversion: 0 * 2 + 1 = 1, and not 9, which the stored 4 would
    // give.
    EXPECT_EQ(1, v->GetUIControlValue()) << "an identifier the link does not serve reads as 0";
    rig.core.fNumbers[v->GetGlobalID()] = 3;
    EXPECT_EQ(7, v->GetUIControlValue());
    // Reading through the link gave 3 * 2 + 1 = 7 but did not overwrite the stored 4.
    EXPECT_EQ(4, v->GetHardwareValue());
    float u = 0;
    // Starts at a number other than 0, so the result shows that the call writes it.
    unsigned long type = 5;
    v->GetUIControlValue(u, type);
    // Stored 4 gives 4 * 2 + 1 = 9, although the link holds 3.
    EXPECT_EQ(9, u) << "the two-result form always uses the stored number";
    EXPECT_EQ(0u, type);
    v->SetDefaultValue(2);
    EXPECT_EQ(5, v->GetUIControlDefaultValue());
    // The plug-in side also works from the stored number: 4 + 100, not 3 + 100.
    EXPECT_EQ(104, v->GetPlugInHostValue());
}

TEST(ValueRead, TextIsReadFromTheLinkUntilInitialised)
{
    Rig rig;
    auto* v =
        rig.device.Add(new Value(&rig.device, MakeGlobalID(kSectionMixBus, 1, 0, 8), kPlugInKeyNotExported));
    // Placed at the link first, so the empty text read next can only mean that the link was not
    // asked.
    rig.core.fTexts[v->GetGlobalID()] = U("Mix 2");
    EXPECT_TRUE(S(v->GetString()).empty()) << "no link yet: the stored text";
    rig.Attach();
    // The earlier read without a link did not count as initialising, or the value would still
    // return its empty text here.
    EXPECT_EQ("Mix 2", S(v->GetString()));
    EXPECT_TRUE(v->GetHasBeenInitialized());
    rig.core.fTexts[v->GetGlobalID()] = U("Changed");
    EXPECT_EQ("Mix 2", S(v->GetString())) << "read once";
    // Reading once does not freeze the text; a report from the hardware still replaces it.
    v->SetStringFromHardware(U("Drums"));
    EXPECT_EQ("Drums", S(v->GetString()));
}

TEST(ValueText, DisplayTexts)
{
    Value v(nullptr, 1, kPlugInKeyNotExported);
    v.SetHardwareValue(3, 0);
    EXPECT_EQ("1.50", S(v.GetUIStringWithHardwareValue(1.5f)));
    // -0.125 lies exactly between two results with two decimals and comes out as -0.12, not -0.13.
    EXPECT_EQ("-0.12", S(v.GetUIStringWithUIValue(-0.125f)));
    // The full text would have 31 digits and two decimals. 15 characters remain, as the last byte
    // is needed for the terminating zero.
    EXPECT_EQ(15u, v.GetUIStringWithHardwareValue(1e30f).length()) << "cut to the 16-byte buffer";

    int deleted = 0;
    auto* display = new CountingDisplay(&deleted);
    // The value now owns the display and deletes it when another one, or null, takes its place.
    v.TransferStringDisplay(display);
    // Deleting the old display without comparing pointers would leave the value with a deleted one
    // here.
    v.TransferStringDisplay(display); // the same one: kept
    EXPECT_EQ(0, deleted);
    EXPECT_EQ("<3>", S(v.GetUIStringWithUIValue(99))) << "the stored number, whatever the argument";
    EXPECT_EQ("<8>", S(v.GetUIStringWithHardwareValue(8)));
    v.TransferStringDisplay(new CountingDisplay(&deleted));
    EXPECT_EQ(1, deleted);
    // Null takes the display away and deletes it, which brings the counter to 2 before the value
    // itself is destroyed.
    v.TransferStringDisplay(nullptr);
    EXPECT_EQ(2, deleted);
}

TEST(ValueControls, BindingUnbindingAndVisibility)
{
    Log log;
    RecordingControl a("a", log), b("b", log);
    Value v(nullptr, 1, kPlugInKeyNotExported);
    EXPECT_FALSE(v.HasAnyVisibleUIControls());
    v.SetUIControl(&a);
    // Binding the same control twice keeps one entry; with two, each change would reach it twice.
    v.SetUIControl(&a);
    v.SetUIControl(&b);
    EXPECT_EQ(2u, v.GetNumUIControls());
    v.DisconnectUIControl(nullptr);
    EXPECT_EQ(2u, v.GetNumUIControls());
    a.fVisible = false;
    // One visible control is enough: a is hidden, b is not.
    EXPECT_TRUE(v.HasAnyVisibleUIControls());
    b.fVisible = false;
    EXPECT_FALSE(v.HasAnyVisibleUIControls());
    // No origin is given, so neither control is left out.
    v.BroadcastToUIControls(2, 0, nullptr);
    EXPECT_EQ((Log{"control:a:2:0", "control:b:2:0"}), log) << "in binding order";
    v.DisconnectUIControl(&a);
    EXPECT_EQ(1u, v.GetNumUIControls());
}

TEST(ValueControls, ControlsWithOnlyTheNumericCallAndControlsThatLeave)
{
    MinimalControl minimal;
    LeavingControl leaving;
    Value v(nullptr, 1, kPlugInKeyNotExported);
    // Bound first, so it leaves while the minimal control is still waiting for its call. A loop
    // that skipped an entry after the removal would lose the 0.75 of the edit.
    v.SetUIControl(&leaving);
    v.SetUIControl(&minimal);
    v.SetUIControlValue(0.75f, 4, nullptr);
    v.SetStringFromView(U("ignored"), nullptr);
    v.BroadcastToViews();
    // One number from the edit and one from the broadcast; the text in between never reaches
    // SetValue.
    EXPECT_EQ((std::vector<float>{0.75f, 0.75f}), minimal.fSeen);
    // The later broadcast no longer finds this control.
    EXPECT_EQ(1, leaving.fCalls);
    EXPECT_EQ(1u, v.GetNumUIControls());
}

TEST(ValueBits, RawWordRoundTripsWithoutBroadcast)
{
    Log log;
    RecordingControl a("a", log);
    Value v(nullptr, 1, kPlugInKeyNotExported);
    v.SetUIControl(&a);
    // This word is a NaN whose lowest bit is set as well. Copying the bits keeps it, while
    // converting the integer to a float by value would give a large ordinary number.
    v.SetAsUInt32(0x7FC00001ul);
    // Compared as a word, because a NaN is not equal to itself.
    EXPECT_EQ(0x7FC00001ul, v.GetAsUInt32());
    EXPECT_TRUE(std::isnan(v.GetHardwareValue()));
    EXPECT_TRUE(log.empty());
}

TEST(ValueUndoManager, SwitchingManagersMovesTheValue)
{
    Rig rig;
    UndoListManager other(nullptr, &RigClock);
    // Connecting to the new manager must also end the connection to the old one, or both would
    // hold the same fader.
    rig.fader->SetUndoManager(&other);
    EXPECT_FALSE(rig.undo.IsConnected(rig.fader));
    EXPECT_TRUE(other.IsConnected(rig.fader));
    rig.fader->SetUndoManager(nullptr);
    EXPECT_FALSE(other.IsConnected(rig.fader));
    // The fader still has its undo title, so without a manager the recording has to be skipped and
    // not just left empty.
    rig.fader->SetUIControlValue(1, 0, nullptr); // nothing recorded, nothing breaks
    other.EndRecording();
    EXPECT_EQ(0u, other.GetNumUndoActions());
}

// Values with the same undo title share one copy of it; the title still reads as it was given.
TEST(ValueUndoName, EqualTitlesAreOneCopy)
{
    Value a(nullptr, 1, kPlugInKeyNotExported), b(nullptr, 2, kPlugInKeyNotExported),
        c(nullptr, 3, kPlugInKeyNotExported);
    EXPECT_TRUE(a.GetUndoName().empty());
    UString title = U("Input Trim");
    a.SetUndoName(title);
    c.SetUndoName(U("Bus Fader"));
    // Given after another title has come in between, so the shared copy must be found again by its
    // text.
    b.SetUndoName(U("Input Trim"));
    // The value keeps its own text and does not follow the caller's string.
    title = U("changed afterwards");
    EXPECT_EQ(U("Input Trim"), a.GetUndoName());
    EXPECT_EQ(U("Bus Fader"), c.GetUndoName());
    // Compares addresses: the getter returns a reference, so equal addresses mean one shared
    // string.
    EXPECT_EQ(&a.GetUndoName(), &b.GetUndoName());
    EXPECT_NE(&a.GetUndoName(), &c.GetUndoName());
    // Clearing the title of b must leave the shared copy intact, as a still uses it.
    b.SetUndoName(UString());
    EXPECT_TRUE(b.GetUndoName().empty());
    EXPECT_EQ(U("Input Trim"), a.GetUndoName());
}
