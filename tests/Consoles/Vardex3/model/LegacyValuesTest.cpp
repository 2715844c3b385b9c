// The value classes of the earlier models: unit conversions, display texts, the constant that
// refuses every change, and the polled values' ignore window.
#include "ModelRig.h"

#include "model/BusNames.h"
#include "model/DigiVolString.h"
#include "model/LegacyValues.h"
#include "model/StringDisplays.h"

#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace legacyvaluestest
{
namespace
{
// Checks how the earlier models' values convert between the stored number, the control position
// and the plug-in number, what texts they show, and when they refuse or delay a change. Most tests
// walk a table; the conversion table holds factories, so each row gets a new value with its own
// range. The timing tests put TestClock into ValueTimer, move time by changing gNow, and hand back
// a null clock at the end. That clock is set on the class and not on one value, so a test that
// left it in place would affect those that run later.
enum Direction
{
    ToUI,
    FromUI,
    ToPlugIn,
    FromPlugIn
};

// One conversion to try. The number going in and the number expected are in the units of the two
// sides that the direction names.
struct ConversionRow
{
    char const* what;
    // Returns a new object on each call, which the caller has to delete.
    std::function<Value*()> make;
    Direction direction;
    float in;
    float expected;
};

// Builds a factory for a class whose range is set after construction. The class needs a
// constructor taking device, id and key; the conversions are tried without a device.
template <class V> std::function<Value*()> Ranged(float min, float max)
{
    return [min, max]() -> Value*
    {
        Value* v = new V(nullptr, 0, kPlugInKeyNotExported);
        v->SetMinValue(min);
        v->SetMaxValue(max);
        return v;
    };
}

// The trim takes its range in the constructor, so it cannot use the factory template above.
std::function<Value*()> Trim(float min, float max)
{
    return
        [min, max]() -> Value* { return new ValueLegacyTrim(nullptr, 0, kPlugInKeyNotExported, min, max); };
}

float Convert(Value& v, Direction direction, float in)
{
    switch (direction)
    {
    case ToUI:
        return v.ConvertToUIControlValue(in);
    case FromUI:
        return v.ConvertFromUIControlValue(in);
    case ToPlugIn:
        return v.ConvertToPlugInHostValue(in);
    case FromPlugIn:
        return v.ConvertFromPlugInHostValue(in);
    }
    // Reached only if the number passed is none of the four directions.
    return 0;
}

// The current time in seconds as the timed values see it. Tests set it before their first edit and
// then add to it.
double gNow = 100.0;
double TestClock()
{
    return gNow;
}
} // namespace

TEST(LegacyValues, Conversions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked numbers: a trim of 0 to 53 at position 0.5 gives 26.5, cut to 26, and its plug-in
    // side runs from 64 to 255. Fader positions land on steps of 256: 16384 + 100 goes back to
    // 16384 and 16384 + 300 becomes 16640. The fader clamps to its range, but the meter does not,
    // so 65536 gives 2. Bus assign swaps 0 and 255 towards the control. The preemptive scaler
    // gives (159.5 - 64) / 191 = 0.5.
    const ConversionRow rows[] = {
        {"scaler", Ranged<ValueTimerScaler>(0, 128), ToUI, 64, 0.5f},
        {"scaler", Ranged<ValueTimerScaler>(0, 128), FromUI, 0.25f, 32},
        {"scaler", Ranged<ValueTimerScaler>(1, 128), ToUI, 128, 1},
        {"scaler", Ranged<ValueTimerScaler>(1, 128), FromUI, 0, 1},
        {"scaler", Ranged<ValueTimerScaler>(0, 128), ToPlugIn, 64, 64},
        {"scaler zero width", Ranged<ValueTimerScaler>(5, 5), ToUI, 5, 0},
        {"scaler zero width", Ranged<ValueTimerScaler>(5, 5), FromUI, 0.7f, 5},
        {"trim", Trim(0, 53), FromUI, 0.5f, 26},
        {"trim", Trim(0, 53), FromUI, 1, 53},
        {"trim", Trim(0, 53), ToUI, 26.5f, 0.5f},
        {"trim", Trim(0, 53), ToPlugIn, 53, 255},
        {"trim", Trim(0, 53), ToPlugIn, 0, 64},
        {"trim", Trim(0, 53), FromPlugIn, 255, 53},
        {"trim", Trim(0, 53), FromPlugIn, 64, 0},
        {"trim zero width", Trim(0, 0), ToUI, 0, 0},
        {"trim zero width", Trim(0, 0), ToPlugIn, 0, 64},
        {"trim zero width", Trim(0, 0), FromPlugIn, 200, 0},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, 1, 32768},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, 0.5f, 16384},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, 0.5f + 100.0f / 32768, 16384},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, 0.5f + 300.0f / 32768, 16384 + 256},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, 1.5f, 32768},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, -1, 0},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, nan, 0},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), FromUI, inf, 32768},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), ToUI, 40000, 1},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), ToUI, -5, 0},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), ToUI, 16384, 0.5f},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), ToUI, nan, 0},
        {"fader", Ranged<ValueLegacyFader>(0, 32768), ToPlugIn, 1234, 1234},
        {"bus assign", Ranged<ValueLegacyBusAssign>(0, 255), ToUI, 0, 255},
        {"bus assign", Ranged<ValueLegacyBusAssign>(0, 255), ToUI, 3, 3},
        {"bus assign", Ranged<ValueLegacyBusAssign>(0, 255), FromUI, 255, 0},
        {"bus assign", Ranged<ValueLegacyBusAssign>(0, 255), FromUI, 7, 7},
        {"meter", Ranged<ValueLegacyLevelMeter>(0, 32768), ToUI, 32768, 1},
        {"meter", Ranged<ValueLegacyLevelMeter>(0, 32768), ToUI, 65536, 2},
        {"meter", Ranged<ValueLegacyLevelMeter>(0, 32768), FromUI, 0.5f, 16384},
        {"preemptive scaler", Ranged<ValuePreemptiveScaler>(64, 255), ToUI, 159.5f, 0.5f},
        {"preemptive scaler", Ranged<ValuePreemptiveScaler>(64, 255), FromUI, 0.5f, 159.5f},
        {"preemptive scaler", Ranged<ValuePreemptiveScaler>(64, 255), ToPlugIn, 100, 100},
        {"preemptive scaler", Ranged<ValuePreemptiveScaler>(64, 255), FromPlugIn, 100, 100},
        {"preemptive scaler zero width", Ranged<ValuePreemptiveScaler>(9, 9), ToUI, 9, 0},
    };
    for (ConversionRow const& row : rows)
    {
        std::unique_ptr<Value> v(row.make());
        const float got = Convert(*v, row.direction, row.in);
        // Checked apart from the number so that a zero-width range which divides by zero is
        // reported as such.
        EXPECT_TRUE(std::isfinite(got)) << row.what;
        EXPECT_FLOAT_EQ(got, row.expected) << row.what << " direction " << row.direction << " of " << row.in;
    }
}

TEST(LegacyValues, DisplayTexts)
{
    ValueLegacyTrim trim(nullptr, 0, kPlugInKeyNotExported, 0, 53);
    ValueLegacyFader fader(nullptr, 0, kPlugInKeyNotExported);
    ValuePreemptiveScaler cardTrim(nullptr, 0, kPlugInKeyNotExported);
    cardTrim.SetMinValue(64);
    cardTrim.SetMaxValue(255);
    // Maps 64 to 255 onto 0 to 12, so a stored 255 reads 12 dB.
    cardTrim.TransferStringDisplay(new StringDisplayScalerPrintf(64, 255, 0, 12, U("%0.0f dB")));
    // The last table row passes position 0 yet expects 12 dB, which can only come from this stored
    // number.
    cardTrim.SetHardwareValue(255, 0);
    struct Row
    {
        Value* value;
        bool hardware; // GetUIStringWithHardwareValue, else GetUIStringWithUIValue
        float in;
        char const* text;
    };
    // The trim rounds down, so 1.9 shows +1 and -2.5 shows -3; zero has no sign and NaN shows 0.
    // The fader text is 40 * log10(level / 32768): half the level, 16384, is -12.0 dB and twice
    // the level is +12.0 dB.
    const Row rows[] = {
        {&trim, true, 12, "+12"},
        {&trim, true, 1.9f, "+1"},
        {&trim, true, 0, "0"},
        {&trim, true, 0.5f, "0"},
        {&trim, true, -2.5f, "-3"},
        {&trim, true, std::nanf(""), "0"},
        {&fader, true, 32768, "0.0 dB"},
        {&fader, true, 65536, "+12.0 dB"},
        {&fader, true, 16384, "-12.0 dB"},
        {&fader, true, 3276, "-40 dB"},
        {&fader, true, 0, "-inf dB"},
        {&fader, false, 0.5f, "-12.0 dB"},
        {&fader, false, 1.0f, "0.0 dB"},
        {&cardTrim, true, 255, "12 dB"},
        {&cardTrim, true, 64, "0 dB"},
        {&cardTrim, false, 0.0f, "12 dB"}, // the formatter shows the stored number
    };
    for (Row const& row : rows)
    {
        UString text = row.hardware ? row.value->GetUIStringWithHardwareValue(row.in)
                                    : row.value->GetUIStringWithUIValue(row.in);
        EXPECT_EQ(S(text), row.text) << row.in;
    }
    // A formatter with a zero-width input range shows the start of its output range.
    StringDisplayScalerPrintf flat(5, 5, 3, 12, U("%0.1f"));
    EXPECT_EQ(S(flat.ConvertToString(nullptr, 5)), "3.0");

    // Room for three characters and the terminator, so +12.0 comes out as +12.
    char small[4];
    DigiVolToDecibelString(65536, small, sizeof small);
    EXPECT_EQ(std::string(small), "+12"); // cut to the buffer, always terminated

    UString name;
    // The index counts from 0 and the name from 1.
    BusNames::StaticGetMixNameDefault(11, name);
    EXPECT_EQ(S(name), "Mix 12");
}

// A constant keeps the number the model gave it whatever reaches it: no undo step, no
// notification, nothing sent, no configuration change.
TEST(LegacyValues, SimpleConstRefusesEveryChange)
{
    Rig rig;
    auto* constant =
        rig.device.Add(new ValueSimpleConst(&rig.device, MakeGlobalID(3, 1, 0, 1), MakeBusKey(1, 1)));
    // The constant gets a range, names, a core device, a host, an undo manager and a control, so
    // that silence later is its own refusal and not a lack of anyone to tell.
    constant->SetMaxValue(255);
    constant->SetUndoName(U("Bus Assign"));
    constant->SetConfigManagerName(U("BusAssign"));
    constant->SetConfigManagerOutput(true);
    constant->SetCoreDevice(&rig.core);
    constant->SetPlugInHost(&rig.host);
    constant->SetUndoManager(&rig.undo);
    constant->SetConstant(2);
    constant->SetUIControl(&rig.c1);
    // Must come after the setup and before the edits, because the checks at the end expect empty
    // records.
    rig.Reset();

    // One edit for each route by which a number can arrive: control, plug-in host, OSC, direct and
    // polled reports, the shared undo path, undo restore and configuration load. None of them
    // passes 2, so a change that got through would show.
    const std::function<void()> edits[] = {
        [&] { constant->SetUIControlValue(0.9f, 1, &rig.c2); },
        [&] { constant->SetPlugInHostValue(7, 0); },
        [&] { constant->SetOSCDeviceValue(7, rig.clientA); },
        [&] { constant->SetHardwareValue(7, 0); },
        [&] { constant->SetHardwareValueFromVardexState(7, 0); },
        [&] { constant->CreateUndoEventNotifyListenersAndSetHW(7, 0, nullptr); },
        [&]
        {
            Zorbine::SimpleUndoItem<float> item(7);
            constant->RestoreValue(&item);
        },
        [&] { constant->SetConfigManagerValue(Zorbine::CreateDouble(U("BusAssign"), 7), true); },
    };
    for (auto const& edit : edits)
    {
        edit();
        EXPECT_EQ(constant->GetHardwareValue(), 2.0f);
        EXPECT_TRUE(constant->GetHasBeenInitialized());
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // log.
    EXPECT_TRUE(rig.log.empty()) << rig.log.front();
    EXPECT_TRUE(rig.host.GetNotices().empty());
    EXPECT_FALSE(rig.undo.GetRecording());
    EXPECT_EQ(rig.device.GetNumberOfChangedValues(), 0u);
}

// Polled reports are ignored for 2 seconds after a change made in the console, an undo or a
// configuration load; direct reports are always stored.
TEST(LegacyValues, PolledReportsWaitForTheConsolesOwnChange)
{
    // Installed before the values are made and edited, so that edits and reports are timed by the
    // same clock.
    ValueTimer::SetClock(&TestClock);
    struct Row
    {
        char const* what;
        std::function<void(ValueTimer&)> change;
        double after;
        bool polledReportApplies;
    };
    // 1.9 and 2.1 seconds lie on either side of the 2 second window. The configuration row loads a
    // number that changes nothing and must still start the window.
    const Row rows[] = {
        {"no change", [](ValueTimer&) {}, 0, true},
        {"control", [](ValueTimer& v) { v.SetUIControlValue(0.5f, 0, nullptr); }, 1.9, false},
        {"control", [](ValueTimer& v) { v.SetUIControlValue(0.5f, 0, nullptr); }, 2.1, true},
        {"undo",
         [](ValueTimer& v)
         {
             Zorbine::SimpleUndoItem<float> item(0.25f);
             v.RestoreValue(&item);
         },
         1.0, false},
        {"unchanged configuration load",
         [](ValueTimer& v) { v.SetConfigManagerValue(Zorbine::CreateDouble(U("x"), 0.0), false); }, 1.0,
         false},
    };
    for (Row const& row : rows)
    {
        // Earlier rows have moved the time on, so each row starts again from 100.
        gNow = 100.0;
        ValueTimer value(nullptr, MakeGlobalID(2, 0, 0, 1), kPlugInKeyNotExported);
        row.change(value);
        gNow += row.after;
        // Read after the edit, because a dropped report must leave the edited number and not the
        // initial one.
        const float before = value.GetHardwareValue();
        value.SetHardwareValueFromVardexState(1, 0);
        EXPECT_EQ(value.GetHardwareValue(), row.polledReportApplies ? 1.0f : before)
            << row.what << " " << row.after;
        // Sent at the same moment as the polled report, so in the rows still inside the window it
        // shows that direct reports pass.
        value.SetHardwareValue(0.75f, 0);
        EXPECT_EQ(value.GetHardwareValue(), 0.75f) << row.what;
    }
    ValueTimer::SetClock(nullptr);
}

TEST(LegacyValues, LegacyPanKeepsItsTypeWord)
{
    ValuePanLegacy pan(nullptr, MakeGlobalID(2, 0, 0, 8), MakeChannelKey(16, 0, 0), true);
    float x = 0;
    // Starts at 1 so that the 0 expected below must have been written by the call. Before any
    // report the pan holds -1 with type 0.
    unsigned long type = 1;
    pan.GetHardwareValueWithType(x, type);
    EXPECT_EQ(x, -1.0f);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(pan.GetDefaultValue(), 64.0f);
    EXPECT_TRUE(pan.GetCentred());
    // The second argument is kept as the type word and comes back together with the number.
    pan.SetHardwareValue(70, 0x20000);
    pan.GetHardwareValueWithType(x, type);
    EXPECT_EQ(x, 70.0f);
    EXPECT_EQ(type, 0x20000u);
}

TEST(LegacyValues, LegacyPanTextsPositionsAndDefaults)
{
    struct Row
    {
        char const* what;
        bool centred;
        unsigned long kind;
        bool hardware; // else a control position
        float in;
        char const* text;
    };
    // Pan shows the distance from 64, after the fraction is cut: 70.9 becomes 70 and then +6. Kind
    // 0x20000 is a width and shows the number itself, unless the model is centred, where 128 reads
    // +64. NaN counts as 0, hence -64, and 1e30 stops at the largest signed 64-bit number. Control
    // positions are scaled by 128 first: 0.75 is 96, which reads +32.
    const Row rows[] = {
        {"centre", false, 0, true, 64, "0"},
        {"right", false, 0, true, 70, "+6"},
        {"left", false, 0, true, 60, "-4"},
        {"hard left", false, 0, true, 0, "-64"},
        {"fraction truncated", false, 0, true, 70.9f, "+6"},
        {"width", false, 0x20000, true, 128, "128"},
        {"width of a centred model is pan", true, 0x20000, true, 128, "+64"},
        {"balance kind is pan", false, 0x10000, true, 64, "0"},
        {"not a number", false, 0, true, std::numeric_limits<float>::quiet_NaN(), "-64"},
        {"huge", false, 0, true, 1e30f, "+9223372036854775807"},
        {"control centre", false, 0, false, 0.5f, "0"},
        {"control right", false, 0, false, 0.75f, "+32"},
        {"control width", false, 0x20000, false, 0.5f, "64"},
    };
    for (Row const& row : rows)
    {
        SCOPED_TRACE(row.what);
        ValuePanLegacy pan(nullptr, MakeGlobalID(2, 0, 0, 8), MakeChannelKey(16, 0, 0), row.centred);
        // Stores the kind, which the text and the default depend on. The number 64 gives the
        // position 64 / 128 = 0.5 expected below in every row.
        pan.SetHardwareValue(64, row.kind);
        UString text =
            row.hardware ? pan.GetUIStringWithHardwareValue(row.in) : pan.GetUIStringWithUIValue(row.in);
        EXPECT_EQ(S(text), row.text);
        // A width rests at its full 128. A centred model treats the same kind as pan and keeps 64.
        EXPECT_EQ(pan.GetDefaultValue(), row.kind == 0x20000 && !row.centred ? 128.0f : 64.0f);
        float u = 0;
        unsigned long kind = 0;
        pan.GetUIControlValue(u, kind);
        EXPECT_EQ(u, 0.5f);
        EXPECT_EQ(kind, row.kind);
    }

    ValuePanLegacy pan(nullptr, MakeGlobalID(2, 0, 0, 8), MakeChannelKey(16, 0, 0), false);
    // The position is multiplied by 128 and the fraction cut, so 0.999 gives 127 and only 1.0
    // reaches 128. Negative and NaN positions give 0.
    const struct
    {
        float u;
        float x;
    } positions[] = {{0.5f, 64}, {0.999f, 127}, {-0.1f, 0}, {1.0f, 128}, {std::nanf(""), 0}};
    for (auto const& p : positions)
    {
        EXPECT_EQ(pan.ConvertFromUIControlValue(p.u), p.x) << p.u;
    }
    EXPECT_EQ(pan.ConvertToUIControlValue(256), 2.0f) << "not clamped";
    // Plug-in numbers pass unchanged in both directions, without the scaling that controls get.
    EXPECT_EQ(pan.ConvertToPlugInHostValue(100), 100.0f);
    EXPECT_EQ(pan.ConvertFromPlugInHostValue(3), 3.0f);
}

TEST(LegacyValues, LegacyPanEditKeepsTheKindAndStartsTheWindow)
{
    ValueTimer::SetClock(&TestClock);
    gNow = 50.0;
    ValuePanLegacy pan(nullptr, MakeGlobalID(2, 0, 0, 8), MakeChannelKey(16, 0, 0), false);
    pan.SetHardwareValue(10, 0x20000);
    // 0.25 * 128 is 32. The edit passes flags of 0, yet the kind 0x20000 stored before must
    // survive it.
    pan.SetUIControlValue(0.25f, 0, nullptr);
    float x = 0;
    unsigned long kind = 0;
    pan.GetHardwareValueWithType(x, kind);
    EXPECT_EQ(x, 32.0f);
    EXPECT_EQ(kind, 0x20000u);
    gNow += 1.9;
    pan.SetHardwareValueFromVardexState(90, 0);
    pan.GetHardwareValueWithType(x, kind);
    EXPECT_EQ(x, 32.0f) << "dropped within the window";
    // Now 2.1 seconds after the edit, so the same polled report is accepted. It brings its own
    // type word, and the kind falls back to 0.
    gNow += 0.2;
    pan.SetHardwareValueFromVardexState(90, 0);
    pan.GetHardwareValueWithType(x, kind);
    EXPECT_EQ(x, 90.0f);
    EXPECT_EQ(kind, 0u);
    // Takes the test clock out again, since the setting outlives this test.
    ValueTimer::SetClock(nullptr);
}

TEST(LegacyValues, DigitalVolumeTexts)
{
    // Values close to 0 lose their sign, so 0.099 shows 0.0. Below a magnitude of 40 there is one
    // decimal, from 40 on none. That choice is made before rounding: 39.96 shows +40.0 but -40.004
    // shows -40. From -90 down the text is -inf, while -89.9 still rounds to -90.
    const struct
    {
        double dB;
        const char* text;
    } cases[] = {{0, "0.0"},       {0.099, "0.0"},    {-0.099, "0.0"},
                 {12.04, "+12.0"}, {-12.04, "-12.0"}, {-40.004, "-40"},
                 {39.96, "+40.0"}, {-89.9, "-90"},    {-90, "-inf"},
                 {-1e300, "-inf"}, {193.0, "+193"},   {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (auto const& c : cases)
    {
        char buffer[128];
        DigiVolDecibelValueToString(c.dB, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), c.text) << c.dB;
    }
    // The same texts reached from a level. 3276 is just under a tenth of 32768, about -40.004 dB,
    // so it falls on the side without a decimal.
    const struct
    {
        long level;
        const char* text;
    } levels[] = {{32768, "0.0"}, {65536, "+12.0"}, {16384, "-12.0"}, {3276, "-40"}, {0, "-inf"}};
    for (auto const& c : levels)
    {
        char buffer[128];
        DigiVolToDecibelString(c.level, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer), c.text) << c.level;
    }
    // Filled with known letters so that any stray write shows. A size of 0 and a null buffer must
    // both be accepted without writing.
    char untouched[2] = {'x', 'y'};
    DigiVolDecibelValueToString(3, untouched, 0);
    DigiVolDecibelValueToString(3, nullptr, 16);
    EXPECT_EQ(untouched[0], 'x') << "a zero size writes nothing";
    // With room for one character only the terminator fits, and the byte after it must stay as it
    // was.
    DigiVolDecibelValueToString(-12.0, untouched, 1);
    EXPECT_EQ(untouched[0], '\0');
    EXPECT_EQ(untouched[1], 'y');
    EXPECT_EQ(abRoller(-3.5), 3.5);
    EXPECT_EQ(abRoller(2.0), 2.0);
}

} // namespace legacyvaluestest
