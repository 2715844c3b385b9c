// Text values and the multiplexed value.
#include "ModelRig.h"

#include "model/ValueString.h"

#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

namespace
{
// Control units are ten times the hardware units.
class TenfoldValue : public Value
{
public:
    using Value::Value;
    // Hardware 4 shows as 40, so a number seen at a control tells whether this value's conversion
    // was used or the identity of a plain value.
    float ConvertToUIControlValue(float x) override { return x * 10; }
    float ConvertFromUIControlValue(float u) override { return u / 10; }
};

// The log prints identifiers in hex, so item 24 ends in 18 there: the shown trim is 1000018 and
// the microphone trim 1000002.
constexpr uint32_t kMicTrim = MakeGlobalID(kSectionInput, 0, 0, 2);
constexpr uint32_t kInstTrim = MakeGlobalID(kSectionInput, 0, 0, 22);
constexpr uint32_t kMode = MakeGlobalID(kSectionInput, 0, 0, 23);
constexpr uint32_t kShownTrim = MakeGlobalID(kSectionInput, 0, 0, 24);

// An input whose shown trim follows its mode: the microphone trim, or the instrument trim while
// the mode is 1.
struct TrimRig : Rig
{
    Value* mic;
    TenfoldValue* inst;
    Value* mode;
    ValueMultiplexor* shown;
    // Uses the log of the base class, which is built before this member.
    RecordingControl strip{"strip", log};

    TrimRig()
    {
        mic = device.Add(new Value(&device, kMicTrim, kPlugInKeyNotExported));
        inst = device.Add(new TenfoldValue(&device, kInstTrim, kPlugInKeyNotExported));
        mode = device.Add(new Value(&device, kMode, kPlugInKeyNotExported));
        shown =
            device.Add(new ValueMultiplexor(&device, kShownTrim, MakeChannelKey(kPlugInChannelTrim, 0, 0)));
        // The casts give the braced list a single element type, without which the loop would not
        // compile.
        for (Value* v :
             {static_cast<Value*>(mic), static_cast<Value*>(inst), mode, static_cast<Value*>(shown)})
        {
            v->SetMinValue(0);
            v->SetMaxValue(50);
        }
        // The two trims have undo titles and the multiplexor has none, so an edit through it is
        // recorded once, by the value that really changes.
        mic->SetUndoName(U("Trim"));
        inst->SetUndoName(U("Trim"));
        shown->Connect(mic, inst, mode);
        shown->SetUIControl(&strip);
        // Comes last, when all four values have been added, so that each of them gets the link.
        Attach();
    }
    // The multiplexor is bound to the other values. This body runs before the strip and the base
    // class with its device are destroyed, so the unbinding still finds them all alive.
    ~TrimRig() { shown->Disconnect(); }
};
} // namespace

TEST(ValueMultiplexor, ActiveValueFollowsTheSelectorExactly)
{
    struct Case
    {
        bool hasSelector;
        float selector;
        bool hasSecond;
        // A name instead of a pointer, because the values are built anew for each case inside the
        // loop.
        const char* active;
    };
    // Only a selector of exactly 1 chooses the second value; 0.5, 0.999 and 2 all mean the first,
    // and so does having no selector. When 1 is chosen and there is no second value, the result is
    // null and not a fall back to the first.
    const Case cases[] = {{false, 0, true, "first"},     {true, 0, true, "first"},
                          {true, 0.5f, true, "first"},   {true, 1, true, "second"},
                          {true, 2, true, "first"},      {true, 1, false, "none"},
                          {true, 0.999f, false, "first"}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.selector) + (c.hasSelector ? "" : " no selector") +
                     (c.hasSecond ? "" : " no second"));
        Log log;
        FakeDevice device(log);
        Value first(&device, 1, kPlugInKeyNotExported), second(&device, 2, kPlugInKeyNotExported),
            selector(&device, 3, kPlugInKeyNotExported);
        selector.SetHardwareValue(c.selector, 0);
        // Declared after the values it connects to, so it is destroyed before them.
        ValueMultiplexor mux(&device, 4, kPlugInKeyNotExported);
        mux.Connect(&first, c.hasSecond ? &second : nullptr, c.hasSelector ? &selector : nullptr);
        Value* expected = std::string(c.active) == "first"    ? &first
                          : std::string(c.active) == "second" ? &second
                                                              : nullptr;
        EXPECT_EQ(expected, mux.SelectActiveValue());
        // The multiplexor binds itself to the selector as a control, which is how it hears of a
        // change of mode.
        EXPECT_EQ(c.hasSelector ? 1u : 0u, selector.GetNumUIControls());
    }
}

TEST(ValueMultiplexor, AnEditReachesTheActiveValueAndEchoesBack)
{
    TrimRig rig;
    rig.Reset();
    // The mode is 0, so the edit goes to the microphone trim. That value then calls the
    // multiplexor back as one of its controls, and the multiplexor passes the number on to the
    // strip.
    rig.shown->SetUIControlValue(20, 0, &rig.strip);
    rig.undo.EndRecording();

    EXPECT_EQ(20, rig.mic->GetHardwareValue());
    EXPECT_EQ(0, rig.inst->GetHardwareValue());
    // The active value sends its own identifier, then the multiplexor its own.
    EXPECT_EQ((std::vector<std::string>{"1000002:20:0", "1000018:20:0"}), rig.Entries("hw:"));
    // OSC hears of both identifiers through the echo; the control that made the edit is called
    // back by the echo with flags 0.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), rig.Entries("osc:"));
    EXPECT_EQ((std::vector<std::string>{"strip:20:0"}), rig.Entries("control:"));
    // Two values were broadcast, yet a single step is recorded.
    EXPECT_EQ(1u, rig.undo.GetNumUndoActions());

    // Undo gives the microphone trim back its number.
    rig.undo.DoUndo();
    EXPECT_EQ(0, rig.mic->GetHardwareValue());
}

TEST(ValueMultiplexor, SelectorChangeShowsTheNewlyActiveValue)
{
    TrimRig rig;
    // Different numbers in the two trims, so that the shown number tells which one is active. The
    // reports themselves are silent.
    rig.mic->SetHardwareValue(3, 0);
    rig.inst->SetHardwareValue(4, 0);
    rig.Reset();
    // The multiplexor takes over hardware 4 from the instrument trim, and the strip gets 4 * 10 =
    // 40.
    rig.mode->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(4, rig.shown->GetHardwareValue());
    EXPECT_EQ((std::vector<std::string>{"strip:40:0"}), rig.Entries("control:"))
        << "converted by the instrument trim";

    rig.Reset();
    rig.mode->SetUIControlValue(0, 0, nullptr);
    EXPECT_EQ(3, rig.shown->GetHardwareValue());
    EXPECT_EQ((std::vector<std::string>{"strip:3:0"}), rig.Entries("control:"));

    // A change of the inactive value is broadcast, but the multiplexor keeps the active number.
    rig.Reset();
    rig.inst->SetUIControlValue(90, 0, nullptr);
    // The instrument trim now holds 90 / 10 = 9. Its broadcast makes the multiplexor call the
    // strip again, but with the microphone's 3.
    EXPECT_EQ(3, rig.shown->GetHardwareValue());
    EXPECT_EQ((std::vector<std::string>{"strip:3:0"}), rig.Entries("control:"));
}

TEST(ValueMultiplexor, WithoutTheChosenValueConversionsAreIdentityAndNothingElseChanges)
{
    Log log;
    FakeDevice device(log);
    Value first(&device, 1, kPlugInKeyNotExported), selector(&device, 3, kPlugInKeyNotExported);
    first.SetMaxValue(100);
    selector.SetHardwareValue(1, 0);
    ValueMultiplexor mux(&device, 4, kPlugInKeyNotExported);
    // The selector is 1 and there is no second value, so no value is active for the rest of the
    // test.
    mux.Connect(&first, nullptr, &selector);
    EXPECT_EQ(7.5f, mux.ConvertToUIControlValue(7.5f));
    EXPECT_EQ(7.5f, mux.ConvertFromPlugInHostValue(7.5f));
    mux.SetUIControlValue(0.5f, 0, nullptr);
    EXPECT_EQ(0.5f, mux.GetHardwareValue());
    // The edit stays in the multiplexor; the connected first value must not receive it in place of
    // the missing one.
    EXPECT_EQ(0, first.GetHardwareValue());
    mux.SetOSCDeviceValue(80, nullptr); // applied as it stands, beyond the range
    EXPECT_EQ(80, mux.GetHardwareValue());
}

TEST(ValueMultiplexor, OutsideNumbersReachTheActiveValueAndDestructionUnbinds)
{
    Log log;
    FakeDevice device(log);
    Value first(&device, 1, kPlugInKeyNotExported), second(&device, 2, kPlugInKeyNotExported);
    first.SetMaxValue(53);
    {
        // The inner block destroys the multiplexor while both values live on, so that their
        // bindings can be counted afterwards.
        ValueMultiplexor mux(&device, 4, kPlugInKeyNotExported);
        // With no selector the first value is active throughout.
        mux.Connect(&first, &second, nullptr);
        mux.SetOSCDeviceValue(60, nullptr); // beyond the active value's range: applied as it stands
        EXPECT_EQ(60, mux.GetHardwareValue());
        EXPECT_EQ(60, first.GetHardwareValue());
        EXPECT_EQ(1u, first.GetNumUIControls());
    }
    // A binding left behind would be a dangling pointer that the next broadcast of the value would
    // call.
    EXPECT_EQ(0u, first.GetNumUIControls());
    EXPECT_EQ(0u, second.GetNumUIControls());
}

TEST(ValueStrings, NumericFormsAreZeroAndUndoRestoresText)
{
    Log log;
    FakeDevice device(log);
    ValueString kept(&device, 1, kPlugInKeyNotExported);
    ValueStringGetFromHW fromHW(&device, 2, kPlugInKeyNotExported);
    for (Value* v : {static_cast<Value*>(&kept), static_cast<Value*>(&fromHW)})
    {
        EXPECT_EQ(Value::kKindText, v->GetKind());
        // A text has no numeric form, so all four conversions give 0 whatever they are offered,
        // here 5.
        EXPECT_EQ(0, v->ConvertToUIControlValue(5));
        EXPECT_EQ(0, v->ConvertFromUIControlValue(5));
        EXPECT_EQ(0, v->ConvertToPlugInHostValue(5));
        EXPECT_EQ(0, v->ConvertFromPlugInHostValue(5));
    }

    UndoListManager undo(nullptr, &RigClock);
    kept.SetUndoName(U("Rename"));
    kept.SetUndoManager(&undo);
    kept.SetStringFromView(U("Bass"), nullptr);
    // Closing the step after each edit gives two steps, so the first undo returns to Bass and the
    // second to the empty text before it.
    undo.EndRecording();
    kept.SetStringFromView(U("Keys"), nullptr);
    undo.EndRecording();
    undo.DoUndo();
    EXPECT_EQ("Bass", S(kept.GetString()));
    undo.DoUndo();
    EXPECT_TRUE(kept.GetString().empty());
    undo.DoRedo();
    undo.DoRedo();
    EXPECT_EQ("Keys", S(kept.GetString()));
}

TEST(ValueStrings, SavingTexts)
{
    Rig rig;
    auto* kept = rig.device.Add(
        new ValueString(&rig.device, MakeGlobalID(kSectionHostInput, 0, 0, 2), kPlugInKeyNotExported));
    auto* fromHW = rig.device.Add(
        new ValueStringGetFromHW(&rig.device, MakeGlobalID(kSectionInput, 1, 0, 8), kPlugInKeyNotExported));
    kept->SetConfigManagerName(U("ChannelName"));
    fromHW->SetConfigManagerName(U("ChannelName"));
    kept->SetStringFromHardware(U("Host 1"));
    // This text must not turn up in the saved item, which is read from the link.
    fromHW->SetStringFromHardware(U("Old"));
    EXPECT_EQ(nullptr, kept->GetConfigManagerOutput()) << "not saved until marked";

    kept->SetConfigManagerOutput(true);
    fromHW->SetConfigManagerOutput(true);
    auto keptItem = Zorbine::UStringFromItem(kept->GetConfigManagerOutput());
    // Stops the test before a null item is dereferenced below.
    ASSERT_NE(nullptr, keptItem);
    EXPECT_EQ("Host 1", S(keptItem->fValue));
    EXPECT_EQ(nullptr, fromHW->GetConfigManagerOutput()) << "no link: left out";

    rig.Attach();
    // From here on the link holds a text that the value was never told about.
    rig.core.fTexts[fromHW->GetGlobalID()] = U("Guitar");
    auto hwItem = Zorbine::UStringFromItem(fromHW->GetConfigManagerOutput());
    ASSERT_NE(nullptr, hwItem);
    EXPECT_EQ("Guitar", S(hwItem->fValue)) << "the text read at saving time";
    EXPECT_EQ("ChannelName", S(hwItem->GetName()));

    // The text lives on the hardware side: every read asks the link again.
    const int reads = rig.core.fTextReads;
    // Changed at the link alone; a value that kept a copy would still answer Guitar.
    rig.core.fTexts[fromHW->GetGlobalID()] = U("Bass");
    EXPECT_EQ("Bass", S(fromHW->GetString()));
    EXPECT_EQ("Bass", S(fromHW->GetString()));
    EXPECT_EQ(reads + 2, rig.core.fTextReads);

    // Loading a text goes through the text branch.
    rig.Reset();
    // Host A differs from the stored Host 1, so the load takes effect without being forced.
    kept->SetConfigManagerValue(Zorbine::CreateUString(U("ChannelName"), U("Host A")), false);
    EXPECT_EQ("Host A", S(kept->GetString()));
    EXPECT_EQ((std::vector<std::string>{"8000002:Host A"}), rig.Entries("hwtext:"));
}
