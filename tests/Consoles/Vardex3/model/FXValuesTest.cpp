// The effects generation's value classes: their unit conversions and texts at the edges each
// class documents, the effect-enable and graph-handle change paths, the pan display's kind and
// gangs, and values from outside that are not finite numbers.
#include "ModelRig.h"

#include "model/ConsoleClient.h"
#include "model/ValueControlPoints.h"
#include "model/ValueEffects.h"
#include "model/ValueFXConversions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace fxvaluestest
{
namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The identifier names a cross-point: bus 1, input 3, parameter 8. In log text the four parts
// appear as hexadecimal bytes, so the gang entries of the pan test, such as 2010303, differ from
// this one only in the last byte.
constexpr uint32_t kID = MakeGlobalID(kSectionBusInput, 1, 3, 8);

// The tables hold recipes, not values, because a value needs a device when it is constructed and
// each case gets a device of its own.
typedef std::function<Value*(Device*)> Factory;

// The bounds are applied only on request; otherwise the value keeps those its constructor gave it.
// The trim rows need them, as their conversions are worked out over -96 to 22.
template <class V> Factory Make(float min = 0, float max = 1, bool setBounds = false)
{
    return [=](Device* d) -> Value*
    {
        Value* v = new V(d, kID, kPlugInKeyNotExported);
        if (setBounds)
        {
            v->SetMinValue(min);
            v->SetMaxValue(max);
        }
        return v;
    };
}

// The crossover takes its bounds as constructor arguments, which the general template cannot pass.
Factory Crossover(float lo, float hi)
{
    return
        [=](Device* d) -> Value* { return new ValueReverbCrossover(d, kID, kPlugInKeyNotExported, lo, hi); };
}

Factory PanOfKind(uint32_t kind)
{
    return [=](Device* d) -> Value*
    {
        auto* v = new ValuePanFX(d, kID, kPlugInKeyNotExported);
        // The kind travels in the flags argument of a hardware report, so reporting 0 with a kind
        // is enough to prepare the conversions for it.
        v->SetHardwareValue(0, kind);
        return v;
    };
}

// Each direction selects one of the four converters in ConversionsAtTheDocumentedEdges; "UI" is a
// control position and "plug-in" the number exchanged with the plug-in host.
enum Direction
{
    kToUI,
    kFromUI,
    kToPlugIn,
    kFromPlugIn,
};

struct Conversion
{
    const char* name;
    Factory make;
    Direction direction;
    float in;
    float out;       // expected exactly, unless tolerance is given
    float tolerance; // 0: bit for bit
};

// Trim is linear over its 118 dB: 0 dB gives 96 / 118 = 0.81355929 for the control and 64 + 191 x
// 0.81355929 = 219.38983 for the plug-ins. Frequency is logarithmic: the middle position gives 20
// x the square root of 1000 = 632.456 Hz. Some classes clamp and others do not: a gain of +30 dB
// gives (30 + 20) / 40 = 1.25, while a threshold of -60 dB stops at 0. NaN lands on an end of the
// range, 1 for frequency, threshold and crossover.
const Conversion kConversions[] = {
    // Faders: linear gain; controls see the square root, the plug-ins 32768 x that.
    {"fader 0.25 to control", Make<ValueFaderFX>(), kToUI, 0.25f, 0.5f, 0},
    {"fader 0.25 to plug-in", Make<ValueFaderFX>(), kToPlugIn, 0.25f, 16384.0f, 0},
    {"fader 1 to plug-in", Make<ValueFaderFX>(), kToPlugIn, 1.0f, 32768.0f, 0},
    {"fader plug-in 16384", Make<ValueFaderFX>(), kFromPlugIn, 16384.0f, 0.25f, 0},
    {"fader control 0.5", Make<ValueFaderFX>(), kFromUI, 0.5f, 0.25f, 0},
    // Trim over -96 ... 22 dB.
    {"trim 0 to control", Make<ValueTrimFX>(-96, 22, true), kToUI, 0.0f, 0.81355929f, 0},
    {"trim 0 to plug-in", Make<ValueTrimFX>(-96, 22, true), kToPlugIn, 0.0f, 219.38983f, 0},
    {"trim control back to exactly 0", Make<ValueTrimFX>(-96, 22, true), kFromUI, 0.81355929f, 0.0f, 0},
    {"trim control 0", Make<ValueTrimFX>(-96, 22, true), kFromUI, 0.0f, -96.0f, 0},
    {"trim control 1", Make<ValueTrimFX>(-96, 22, true), kFromUI, 1.0f, 22.0f, 0},
    {"trim plug-in 64", Make<ValueTrimFX>(-96, 22, true), kFromPlugIn, 64.0f, -96.0f, 0},
    {"trim plug-in 255", Make<ValueTrimFX>(-96, 22, true), kFromPlugIn, 255.0f, 22.0f, 0},
    // Balance/width preference: the control shows the inverse of the switch.
    {"preference 0 to control", Make<ValueBalWidthPrefFX>(), kToUI, 0.0f, 1.0f, 0},
    {"preference 1 to control", Make<ValueBalWidthPrefFX>(), kToUI, 1.0f, 0.0f, 0},
    {"preference NaN to control", Make<ValueBalWidthPrefFX>(), kToUI, kNaN, 0.0f, 0},
    {"preference control 1", Make<ValueBalWidthPrefFX>(), kFromUI, 1.0f, 0.0f, 0},
    {"preference control 0", Make<ValueBalWidthPrefFX>(), kFromUI, 0.0f, 1.0f, 0},
    {"preference plug-in unchanged", Make<ValueBalWidthPrefFX>(), kFromPlugIn, 1.0f, 1.0f, 0},
    // EQ band values.
    {"freq control 0", Make<ValueFreq>(), kFromUI, 0.0f, 20.0f, 0},
    {"freq control 1", Make<ValueFreq>(), kFromUI, 1.0f, 20000.0f, 0},
    {"freq control 0.5", Make<ValueFreq>(), kFromUI, 0.5f, 632.456f, 0.01f},
    {"freq control -1 clamps", Make<ValueFreq>(), kFromUI, -1.0f, 20.0f, 0},
    {"freq control beyond 1 clamps", Make<ValueFreq>(), kFromUI, 2.0f, 20000.0f, 0},
    {"freq 10 Hz to control", Make<ValueFreq>(), kToUI, 10.0f, 0.0f, 0},
    {"freq 30000 Hz to control", Make<ValueFreq>(), kToUI, 30000.0f, 1.0f, 0},
    {"freq 20 Hz to control", Make<ValueFreq>(), kToUI, 20.0f, 0.0f, 0},
    {"freq NaN to control", Make<ValueFreq>(), kToUI, kNaN, 1.0f, 0},
    {"Q control 0", Make<ValueQ>(), kFromUI, 0.0f, 0.01f, 0},
    {"Q control 1", Make<ValueQ>(), kFromUI, 1.0f, 3.0f, 0},
    {"Q 5 to control", Make<ValueQ>(), kToUI, 5.0f, 1.0f, 0},
    {"Q 0 to control", Make<ValueQ>(), kToUI, 0.0f, 0.0f, 0},
    {"gain control 0", Make<ValueGain>(), kFromUI, 0.0f, -20.0f, 0},
    {"gain control 1", Make<ValueGain>(), kFromUI, 1.0f, 20.0f, 0},
    {"gain +30 dB not clamped", Make<ValueGain>(), kToUI, 30.0f, 1.25f, 0},
    // Compressor.
    {"ratio control 0", Make<ValueRatio>(), kFromUI, 0.0f, 1.0f, 0},
    {"ratio control 1", Make<ValueRatio>(), kFromUI, 1.0f, 10.0f, 0},
    {"ratio 19 not clamped", Make<ValueRatio>(), kToUI, 19.0f, 2.0f, 0},
    {"threshold control 0", Make<ValueThreshold>(), kFromUI, 0.0f, -48.0f, 0},
    {"threshold control 1", Make<ValueThreshold>(), kFromUI, 1.0f, 0.0f, 0},
    {"threshold -60 dB clamps", Make<ValueThreshold>(), kToUI, -60.0f, 0.0f, 0},
    {"threshold NaN", Make<ValueThreshold>(), kToUI, kNaN, 1.0f, 0},
    // Reverb.
    {"band time control 0.5", Make<ValueReverbTime>(), kFromUI, 0.5f, 50.0f, 0},
    {"band time 150 clamps", Make<ValueReverbTime>(), kToUI, 150.0f, 1.0f, 0},
    {"crossover control 0", Crossover(100, 20000), kFromUI, 0.0f, 100.0f, 0},
    {"crossover control 1", Crossover(100, 20000), kFromUI, 1.0f, 20000.0f, 0},
    {"high crossover control 0", Crossover(1000, 20000), kFromUI, 0.0f, 1000.0f, 0},
    {"crossover 50 Hz clamps", Crossover(100, 20000), kToUI, 50.0f, 0.0f, 0},
    {"crossover NaN", Crossover(1000, 20000), kToUI, kNaN, 1.0f, 0},
    {"primary time control 0.5", Make<ValueReverbPrimaryTime>(), kFromUI, 0.5f, 2000.0f, 0.5f},
    {"primary time 100 ms", Make<ValueReverbPrimaryTime>(), kToUI, 100.0f, 0.0f, 1e-6f},
    // Pan display by kind.
    {"pan 0.25 to control", PanOfKind(0), kToUI, 0.25f, 0.625f, 0},
    {"width 0.25 to control", PanOfKind(ValuePanFX::kKindWidth), kToUI, 0.25f, 0.25f, 0},
    {"balance -1 to control", PanOfKind(ValuePanFX::kKindBalance), kToUI, -1.0f, 0.0f, 0},
    {"centred pan to plug-in", PanOfKind(0), kToPlugIn, 0.0f, 64.0f, 0},
    {"full width to plug-in", PanOfKind(ValuePanFX::kKindWidth), kToPlugIn, 1.0f, 128.0f, 0},
    {"pan plug-in 128", PanOfKind(0), kFromPlugIn, 128.0f, 1.0f, 0},
    {"width plug-in 64", PanOfKind(ValuePanFX::kKindWidth), kFromPlugIn, 64.0f, 0.5f, 0},
    {"pan control 2 not clamped", PanOfKind(0), kFromUI, 2.0f, 3.0f, 0},
};

struct Text
{
    const char* name;
    Factory make;
    // The number is a hardware value, not a control position.
    float in;
    const char* out;
};

// The trim rows fit adding one half and then cutting toward zero: 11.5 becomes 12, -5.7 becomes
// -5.2 and so -5, and -0.4 becomes 0.1 and so 0 without a sign. The 1e30 row ends at the largest
// signed 64-bit integer. The half send is 20 x log10(0.5) = -6.02, shown with one decimal. The
// crossover changes from Hz to kHz at exactly 1000.
const Text kTexts[] = {
    {"trim 11.5", Make<ValueTrimFX>(-96, 22, true), 11.5f, "+12"},
    {"trim 0.4", Make<ValueTrimFX>(-96, 22, true), 0.4f, "0"},
    {"trim 0", Make<ValueTrimFX>(-96, 22, true), 0.0f, "0"},
    {"trim -5.7", Make<ValueTrimFX>(-96, 22, true), -5.7f, "-5"},
    {"trim -0.4", Make<ValueTrimFX>(-96, 22, true), -0.4f, "0"},
    {"trim NaN", Make<ValueTrimFX>(-96, 22, true), kNaN, "0"},
    {"trim 1e30", Make<ValueTrimFX>(-96, 22, true), 1e30f, "+9223372036854775807"},
    {"reverb send unity", Make<ValueReverbSendReturnFX>(), 1.0f, "0.0"},
    {"reverb send half", Make<ValueReverbSendReturnFX>(), 0.5f, "-6.0"},
    {"band time 49.5", Make<ValueReverbTime>(), 49.5f, "50%"},
    {"band time 100", Make<ValueReverbTime>(), 100.0f, "100%"},
    {"crossover 999.9", Crossover(100, 20000), 999.9f, "999.9 Hz"},
    {"crossover 1000", Crossover(100, 20000), 1000.0f, "1.000 kHz"},
    {"primary time 999", Make<ValueReverbPrimaryTime>(), 999.0f, "999 ms"},
    {"primary time 1500", Make<ValueReverbPrimaryTime>(), 1500.0f, "1.50 sec"},
    {"width 0.25", PanOfKind(ValuePanFX::kKindWidth), 0.25f, "0.25"},
    {"freq formatter", Make<ValueFreq>(), 1000.0f, "1.00 kHz"},
    {"gain formatter", Make<ValueGain>(), 3.5f, "+3.50 dB"},
    {"Q formatter", Make<ValueQ>(), 1.0f, "1.00"},
    {"ratio formatter", Make<ValueRatio>(), 4.0f, "4.0:1"},
    {"threshold formatter", Make<ValueThreshold>(), -12.0f, "-12.0 dB"},
};

class Client : public ConsoleClient
{
public:
    explicit Client(Log& log) : fLog(log) {}
    // The call is written to the same log as the device link and the controls, so a test can check
    // where it falls among their entries.
    void EffectEnabled(Value* v) override { fLog.push_back("enabled:" + Num(v->GetHardwareValue())); }
    // Held by reference, so the log must outlive the client.
    Log& fLog;
};
} // namespace

TEST(FXValues, ConversionsAtTheDocumentedEdges)
{
    for (Conversion const& c : kConversions)
    {
        SCOPED_TRACE(c.name);
        Log log;
        FakeDevice device(log);
        // A new device and value for each row keep one case's state out of the next.
        Value* v = device.Add(c.make(&device));
        float out = 0;
        switch (c.direction)
        {
        case kToUI:
            out = v->ConvertToUIControlValue(c.in);
            break;
        case kFromUI:
            out = v->ConvertFromUIControlValue(c.in);
            break;
        case kToPlugIn:
            out = v->ConvertToPlugInHostValue(c.in);
            break;
        case kFromPlugIn:
            out = v->ConvertFromPlugInHostValue(c.in);
            break;
        }
        if (c.tolerance == 0)
        {
            // Bit for bit: 0 must not come back as -0 or a near miss.
            EXPECT_EQ(std::bit_cast<uint32_t>(c.out), std::bit_cast<uint32_t>(out)) << out;
        }
        else
        {
            // Only rows that go through a curve carry a tolerance, since the last bits of such
            // results can differ between math libraries.
            EXPECT_NEAR(c.out, out, c.tolerance);
        }
    }
}

TEST(FXValues, Texts)
{
    for (Text const& t : kTexts)
    {
        SCOPED_TRACE(t.name);
        Log log;
        FakeDevice device(log);
        Value* v = device.Add(t.make(&device));
        // The number is passed in and not stored first, so the text is tested independently of the
        // value's own state.
        EXPECT_EQ(t.out, S(v->GetUIStringWithHardwareValue(t.in)));
    }
}

TEST(FXValues, ConstructionState)
{
    Log log;
    FakeDevice d(log);
    // The starting value is not tied to the default or the bounds: the primary time starts at 500
    // with a default of 0, and the crossover starts at 0, below its minimum of 100. The pan's
    // bounds are 0 and 1 although a balance can be -1.
    const struct
    {
        const char* name;
        Value* v;
        float value, defaultValue, min, max;
    } cases[] = {
        {"freq", d.Add(new ValueFreq(&d, kID, kPlugInKeyNotExported)), 500, 500, 20, 20000},
        {"Q", d.Add(new ValueQ(&d, kID, kPlugInKeyNotExported)), 1, 1, 0.01f, 3},
        {"gain", d.Add(new ValueGain(&d, kID, kPlugInKeyNotExported)), 0, 0, -20, 20},
        {"ratio", d.Add(new ValueRatio(&d, kID, kPlugInKeyNotExported)), 1, 1, 1, 10},
        {"threshold", d.Add(new ValueThreshold(&d, kID, kPlugInKeyNotExported)), 0, 0, -48, 0},
        {"crossover", d.Add(new ValueReverbCrossover(&d, kID, kPlugInKeyNotExported, 100, 20000)), 0, 0, 100,
         20000},
        {"primary time", d.Add(new ValueReverbPrimaryTime(&d, kID, kPlugInKeyNotExported)), 500, 0, 100,
         60000},
        {"pan", d.Add(new ValuePanFX(&d, kID, kPlugInKeyNotExported)), 0, 0, 0, 1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.v->GetHardwareValue());
        EXPECT_EQ(c.defaultValue, c.v->GetDefaultValue());
        EXPECT_EQ(c.min, c.v->GetMinValue());
        EXPECT_EQ(c.max, c.v->GetMaxValue());
        // A starting value set by the constructor does not count as known; the pan test shows the
        // flag turning true after a hardware report.
        EXPECT_FALSE(c.v->GetHasBeenInitialized());
    }
}

TEST(FXValues, EffectEnableTellsTheConsoleOnlyWhenSwitchedOn)
{
    // The client is told only when the control value is exactly 1, option is not held and a client
    // is connected. Shift (1) makes no difference, option (4) suppresses the call, and 0.999 is
    // not yet on.
    const struct
    {
        const char* name;
        float u;
        unsigned long flags;
        bool connected;
        bool told;
    } cases[] = {
        {"on", 1.0f, 0, true, true},
        {"on with shift", 1.0f, 1, true, true},
        {"off", 0.0f, 0, true, false},
        {"almost on", 0.999f, 0, true, false},
        {"on with option", 1.0f, 4, true, false},
        {"on, no client", 1.0f, 0, false, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        Client client(rig.log);
        auto* v = rig.device.Add(new ValuePreemptiveSimpleEffectsEnable(
            &rig.device, MakeGlobalID(kSectionInput, 2, kPageEQ, 1), kPlugInKeyNotExported));
        rig.Attach();
        // Two controls are needed: c1 is the source of the edit, and c2 shows that the other views
        // are still updated.
        v->SetUIControl(&rig.c1);
        v->SetUIControl(&rig.c2);
        if (c.connected)
            v->ConnectConsoleClient(&client);
        // Clearing the log here keeps entries caused by the setup out of the counts below.
        rig.Reset();
        v->SetUIControlValue(c.u, c.flags, &rig.c1);
        if (c.told)
        {
            // Once, after the value was stored, shown and sent.
            ASSERT_FALSE(rig.log.empty());
            // Looking at the last entry proves the order; the counts below prove that nothing was
            // told or sent twice.
            EXPECT_EQ("enabled:" + Num(c.u), rig.log.back());
            EXPECT_EQ(1u, rig.Entries("enabled:").size());
            EXPECT_EQ(1u, rig.Entries("hw:").size());
            EXPECT_EQ(1u, rig.Entries("control:C2").size());
        }
        else
        {
            EXPECT_TRUE(rig.Entries("enabled:").empty());
        }
    }
    // A value has a single client slot: a second connect replaces the first, and any disconnect
    // empties it.
    Log log;
    FakeDevice d(log);
    Client a(log), b(log);
    auto* v = d.Add(new ValuePreemptiveSimpleEffectsEnable(&d, kID, kPlugInKeyNotExported));
    v->ConnectConsoleClient(&a);
    v->ConnectConsoleClient(&b);
    EXPECT_EQ(&b, v->GetConsoleClient());
    v->DisconnectConsoleClient(&a); // the argument is not compared
    EXPECT_EQ(nullptr, v->GetConsoleClient());
}

namespace
{
// A rig with one EQ gain value, two views and two graph handles.
struct HandleRig : Rig
{
    // The handles write to the log of the base Rig, which is constructed before these members.
    RecordingControl h1{"H1", log};
    RecordingControl h2{"H2", log};
    // The pointer has the handle-aware type, because the cases call SetControlPointValue as well
    // as the ordinary value methods.
    ValuePreemptiveWithControlPoints* value = nullptr;

    explicit HandleRig(ValuePreemptiveWithControlPoints* v)
    {
        value = device.Add(v);
        value->SetUndoName(U("Set EQ Gain"));
        value->SetConfigManagerName(U("EQGain"));
        value->SetConfigManagerOutput(true);
        Attach();
        value->SetUIControl(&c1);
        value->SetUIControl(&c2);
        value->SetControlPoint(&h1);
        value->SetControlPoint(&h2);
        value->SetControlPoint(&h1); // listed once
        // Reset comes last, so whatever attaching and connecting logged is gone before a case
        // acts.
        Reset();
    }
    // The log without the plug-in host (which must hear nothing).
    Log Calls() const { return log; }
};

// This is input 2, low-frequency band page, parameter 2, and appears in the expected logs as
// 1020302.
constexpr uint32_t kGainID = MakeGlobalID(kSectionInput, 2, kPageEQLF, 2);
} // namespace

TEST(FXValues, GraphHandlePathsTellTheInterfaceFirstAndSkipTheSource)
{
    // Each log is complete and in order, so an extra or misplaced call fails the case. Views
    // receive the control position and handles the hardware value: a drag to 6 dB shows as (6 +
    // 20) / 40 = 0.65 on C1 and C2 but as 6 on H2. The source is left out, be it H1, C1 or OSC
    // client A, and modifier flags are sent on as 0. A hardware report alone logs nothing; the
    // entries in that row come from the broadcast, which has no source and therefore reaches
    // everybody.
    const struct
    {
        const char* name;
        bool reverb; // band time: handles before views on a view edit
        std::function<void(HandleRig&)> act;
        Log expected;
    } cases[] = {
        {"handle drag",
         false,
         [](HandleRig& r) { r.value->SetControlPointValue(6, &r.h1); },
         {"hw:1020302:6:0", "osc:A", "osc:B", "control:C1:0.65:0", "control:C2:0.65:0", "control:H2:6:0"}},
        {"view edit with a modifier",
         false,
         [](HandleRig& r) { r.value->SetUIControlValue(0.75f, 3, &r.c1); },
         {"hw:1020302:10:0", "osc:A", "osc:B", "control:C2:0.75:0", "control:H1:10:0", "control:H2:10:0"}},
        {"OSC edit",
         false,
         [](HandleRig& r) { r.value->SetOSCDeviceValue(0.25f, r.clientA); },
         {"hw:1020302:-10:0", "osc:B", "control:C1:0.25:0", "control:C2:0.25:0", "control:H1:-10:0",
          "control:H2:-10:0"}},
        {"hardware report, then broadcast",
         false,
         [](HandleRig& r)
         {
             r.value->SetHardwareValue(-20, 0);
             r.value->BroadcastToViews();
         },
         {"osc:A", "osc:B", "control:C1:0:0", "control:C2:0:0", "control:H1:-20:0", "control:H2:-20:0"}},
        {"band time view edit",
         true,
         [](HandleRig& r) { r.value->SetUIControlValue(0.5f, 0, &r.c1); },
         {"hw:1020302:50:0", "osc:A", "osc:B", "control:H1:50:0", "control:H2:50:0", "control:C2:0.5:0"}},
        {"band time broadcast",
         true,
         [](HandleRig& r) { r.value->BroadcastToViews(); },
         {"osc:A", "osc:B", "control:H1:0:0", "control:H2:0:0", "control:C1:0:0", "control:C2:0:0"}},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        HandleRig rig(c.reverb ? static_cast<ValuePreemptiveWithControlPoints*>(
                                     new ValueReverbTime(&rig.device, kGainID, MakeChannelKey(2, 0, 2)))
                               : new ValueGain(&rig.device, kGainID, MakeChannelKey(2, 0, 2)));
        c.act(rig);
        EXPECT_EQ(c.expected, rig.Calls());
        EXPECT_TRUE(rig.host.GetNotices().empty()) << "the control surfaces never hear of these values";
        // Closing the recording first makes the action from the edit countable.
        rig.undo.EndRecording();
        // The row's name decides the expected undo count: a name containing "broadcast" expects no
        // action, any other expects one. A new row has to be named accordingly.
        const bool edit = std::string(c.name).find("broadcast") == std::string::npos;
        EXPECT_EQ(edit ? 1u : 0u, rig.undo.GetNumUndoActions());
    }
}

TEST(FXValues, GraphHandleListKeepsEachHandleOnce)
{
    Log log;
    FakeDevice d(log);
    RecordingControl h1("H1", log), h2("H2", log);
    auto* v = d.Add(new ValueQ(&d, kID, kPlugInKeyNotExported));
    v->SetControlPoint(&h1);
    v->SetControlPoint(&h2);
    v->SetControlPoint(&h1);
    v->DisconnectControlPoint(&h1);
    v->DisconnectControlPoint(&h1); // absent: nothing
    v->SetControlPoint(nullptr);
    // The second disconnect of h1 changed nothing, and the null pointer was stored like a handle,
    // after h2. Code that walks this list has to expect null entries.
    EXPECT_EQ((std::vector<UIControl*>{&h2, nullptr}), v->GetControlPoints());
    v->BroadcastToControlPoints(2.0f, 0, nullptr); // the null entry is skipped
    // Handles take the number as it is: 2 arrives as 2, without conversion to a control position.
    EXPECT_EQ(Log{"control:H2:2:0"}, log);
    // Broadcasting to handles does not store the number; the value still holds the 1 it was
    // constructed with.
    EXPECT_EQ(1.0f, v->GetControlPointValue());
}

TEST(FXValues, PanDisplayKeepsItsKindAndGangsTheParameterItShows)
{
    // The gang goes to the parameter the display stands for, so the last byte of kID, 8, becomes
    // 3, 5 or 6 by kind. The value is converted by kind as well: position 0.75 gives 2 x 0.75 - 1
    // = 0.5 for pan and balance, and stays 0.75 for width. The final 1 is the shift flag.
    const struct
    {
        uint32_t kind;
        const char* gang;
    } cases[] = {
        {0, "gang:ApplyAllBusInputs:2010303:0.5:1"},
        {ValuePanFX::kKindBalance, "gang:ApplyAllBusInputs:2010305:0.5:1"},
        {ValuePanFX::kKindWidth, "gang:ApplyAllBusInputs:2010306:0.75:1"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.kind);
        Rig rig;
        auto* pan = rig.device.Add(new ValuePanFX(&rig.device, kID, MakeChannelKey(kPlugInChannelPan, 1, 3)));
        rig.Attach();
        pan->SetUIControl(&rig.c1);
        // The kind arrives in the flags of the report, and it must be set before the edit, which
        // keeps it.
        pan->SetHardwareValue(0.25f, c.kind);
        EXPECT_TRUE(pan->GetHasBeenInitialized());
        rig.Reset();
        // Shift is what starts the gang. With no source control given, c1 is not skipped and hears
        // the new position.
        pan->SetUIControlValue(0.75f, 1, nullptr);
        // Entries() answers the text after the prefix, so the prefix is put back for the
        // comparison. The test for an empty list avoids indexing into it and lets a missing gang
        // fail as an ordinary mismatch.
        EXPECT_EQ(Log{c.gang}, rig.Entries("gang:").empty() ? Log{} : Log{"gang:" + rig.Entries("gang:")[0]});
        // The third field holds the kind, not the shift flag of the edit: controls learn from it
        // how to draw the value.
        EXPECT_EQ(Log{"C1:0.75:" + std::to_string(c.kind)}, rig.Entries("control:"));
        EXPECT_EQ(c.kind, pan->GetPanKind()) << "an edit keeps the kind";
        float u = 0;
        unsigned long kind = 0;
        pan->GetUIControlValue(u, kind);
        EXPECT_EQ(c.kind, kind);
        EXPECT_EQ(0.75f, u);
        // The default is a control position: a centred pan or balance is 0.5, while a width
        // defaults to full, 1.
        EXPECT_EQ(c.kind == ValuePanFX::kKindWidth ? 1.0f : 0.5f, pan->GetUIControlDefaultValue());
        rig.Reset();
        pan->BroadcastToViews();
        EXPECT_EQ(Log{"C1:0.75:" + std::to_string(c.kind)}, rig.Entries("control:"));
        // Unlike the graph handle values, a pan with an exported channel key does notify the
        // plug-in host on a broadcast.
        EXPECT_EQ(1u, rig.host.GetNotices().size());
    }
}

TEST(FXValues, NonFiniteValuesFromOutsideAreIgnored)
{
    const struct
    {
        const char* name;
        Factory make;
    } classes[] = {
        {"freq", Make<ValueFreq>()},
        {"Q", Make<ValueQ>()},
        {"gain", Make<ValueGain>()},
        {"ratio", Make<ValueRatio>()},
        {"threshold", Make<ValueThreshold>()},
        {"band time", Make<ValueReverbTime>()},
        {"crossover", Crossover(100, 20000)},
        {"primary time", Make<ValueReverbPrimaryTime>()},
        {"pan", PanOfKind(0)},
        {"balance", PanOfKind(ValuePanFX::kKindBalance)},
        {"width", PanOfKind(ValuePanFX::kKindWidth)},
        {"fader", Make<ValueFaderFX>()},
        {"trim", Make<ValueTrimFX>(-96, 22, true)},
    };
    // 3e38 is just below the largest float, about 3.4e38. Taken as a control position it overflows
    // in the classes that square or double it, such as the fader and the pan, so a check on the
    // input alone would not be enough.
    const float inputs[] = {kNaN, kInf, -kInf, 3e38f /* finite, but not after conversion for some */};
    for (auto const& c : classes)
    {
        for (float in : inputs)
        {
            SCOPED_TRACE(std::string(c.name) + " " + Num(in));
            Rig rig;
            Value* v = rig.device.Add(c.make(&rig.device));
            rig.Attach();
            // Read after attaching, so the comparison is with what the value held just before the
            // bad input.
            const float before = v->GetHardwareValue();
            rig.Reset();
            // Both outside ways in are tried on the same value, OSC first and then the plug-in
            // host; each converts the number by its own rule.
            v->SetOSCDeviceValue(in, nullptr);
            v->SetPlugInHostValue(in, 0);
            const float after = v->GetHardwareValue();
            // For 3e38 only this is required, since a class may clamp the number or store a large
            // finite one.
            EXPECT_TRUE(std::isfinite(after)) << after;
            if (!std::isfinite(in))
            {
                // Comparing bits also catches a change from 0 to -0, and the empty log shows that
                // nothing was sent or displayed.
                EXPECT_EQ(std::bit_cast<uint32_t>(before), std::bit_cast<uint32_t>(after));
                EXPECT_TRUE(rig.log.empty());
            }
        }
    }
}

} // namespace fxvaluestest
