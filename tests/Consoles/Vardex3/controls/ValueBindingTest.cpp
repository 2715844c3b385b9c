// The binding of a control to its Values: binding anew releases what was bound first, a change the
// control makes reaches the Value and the hardware without coming back to it (unless it asks to
// hear it), a change from elsewhere reaches it, and either side may be destroyed first.
#include "ControlsTestKit.h"

#include "controls/FaderView.h"
#include "controls/Knobs.h"
#include "controls/PanView.h"
#include "controls/UIModifierFlags.h"
#include "controls/ValueBinding.h"

using namespace ControlsTest;
using ZPoint = Zorbine::Point;

namespace
{

// A control that logs what its Values tell it, as SpyControl does, through the binding.
class ProbeControl : public ValueBinding
{
public:
    ProbeControl(std::string name, Log& log, Echo echo = Echo::Suppressed)
        : ValueBinding(echo), fSpy(std::move(name), log)
    {
    }
    void SetValue(Value* v, float u) override { fSpy.SetValue(v, u); }
    SpyControl fSpy;
};

class Binding : public ControlsFixture
{
protected:
    // A Value on the recording link, so that a change sent to the hardware logs "commit".
    std::unique_ptr<SpyValue> Make(char const* name, float value = 0)
    {
        auto v = std::make_unique<SpyValue>(name, fLog, fNames);
        v->Preset(value);
        v->SetCoreDevice(&fLink);
        return v;
    }
    RecordingLink fLink{fLog};
};

TEST_F(Binding, BindingAnewReleasesWhatWasBoundFirst)
{
    auto a = Make("a"), b = Make("b"), c = Make("c");
    ProbeControl probe("probe", fLog);
    probe.Bind({a.get(), nullptr, b.get()});
    EXPECT_EQ(a->GetNumUIControls(), 1u);
    EXPECT_EQ(b->GetNumUIControls(), 1u);
    EXPECT_EQ(probe.BoundValue(0), a.get());
    EXPECT_EQ(probe.BoundValue(1), nullptr);
    EXPECT_EQ(probe.BoundValue(2), b.get());
    EXPECT_EQ(probe.BoundValue(3), nullptr) << "past the last slot";

    // One Value in two slots is listened to once.
    probe.Bind({c.get(), c.get()});
    EXPECT_EQ(a->GetNumUIControls(), 0u);
    EXPECT_EQ(b->GetNumUIControls(), 0u);
    EXPECT_EQ(c->GetNumUIControls(), 1u);
    EXPECT_EQ(probe.BoundValue(1), c.get());
    EXPECT_EQ(probe.BoundValue(2), nullptr);
    fLog.clear();
    a->SetUIControlValue(0.5f, 0, nullptr);
    c->SetUIControlValue(0.25f, 0, nullptr);
    EXPECT_EQ(fLog, (Log{"set a 0.5 flags 0 from none", "set c 0.25 flags 0 from none",
                         "probe heard c 0.25 type 0"}));

    probe.Unbind();
    probe.Unbind(); // nothing bound: nothing to do
    EXPECT_EQ(c->GetNumUIControls(), 0u);
    EXPECT_EQ(probe.BoundValue(0), nullptr);
}

TEST_F(Binding, TheControlsOwnChangeReachesTheValueAndTheHardwareAndComesBackOnlyWhenAsked)
{
    struct Case
    {
        char const* name;
        ValueBinding::Echo echo;
        bool bound; // the Value is bound to the control (a change may also go to one that is not)
        Log expected;
    };
    Case const cases[] = {
        {.name = "suppressed",
         .echo = ValueBinding::Echo::Suppressed,
         .bound = true,
         .expected = {"set a 0.5 flags 5 from probe", "other heard a 0.5 type 0", "commit"}},
        {.name = "heard",
         .echo = ValueBinding::Echo::Heard,
         .bound = true,
         .expected = {"set a 0.5 flags 5 from none", "probe heard a 0.5 type 0", "other heard a 0.5 type 0",
                      "commit"}},
        {.name = "heard, to a Value not bound",
         .echo = ValueBinding::Echo::Heard,
         .bound = false,
         .expected = {"set a 0.5 flags 5 from none", "other heard a 0.5 type 0", "commit"}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto a = Make("a", 0.1f);
        ProbeControl probe("probe", fLog, c.echo);
        fNames.Name(static_cast<UIControl*>(&probe), "probe");
        SpyControl other("other", fLog);
        if (c.bound)
            probe.Bind({a.get()});
        a->SetUIControl(&other);
        fLog.clear();
        probe.SendChange(a.get(), 0.5f, kModifierShift | kModifierOption | kModifierControl);
        EXPECT_EQ(fLog, c.expected);
        EXPECT_FLOAT_EQ(a->GetHardwareValue(), 0.5f);
        fLog.clear();
        probe.SendChange(nullptr, 0.5f, 0);
        EXPECT_TRUE(fLog.empty()) << "no Value, no change";
    }
}

TEST_F(Binding, AChangeFromElsewhereReachesTheControl)
{
    auto a = Make("a", 0.1f);
    ProbeControl probe("probe", fLog);
    SpyControl other("other", fLog);
    fNames.Name(static_cast<UIControl*>(&other), "other");
    probe.Bind({a.get()});
    fLog.clear();
    a->SetUIControlValue(0.25f, 0, &other); // another control's edit
    a->SetUIControlValue(0.5f, 0, nullptr); // an edit with no source
    a->BroadcastToViews();                  // undo, a loaded configuration
    EXPECT_EQ(fLog,
              (Log{"set a 0.25 flags 0 from other", "probe heard a 0.25 type 0",
                   "set a 0.5 flags 0 from none", "probe heard a 0.5 type 0", "probe heard a 0.5 type 0"}));
}

TEST_F(Binding, EitherSideMayBeDestroyedFirst)
{
    // The Value goes first: its slots empty, the others stay bound.
    auto a = Make("a"), b = Make("b");
    auto probe = std::make_unique<ProbeControl>("probe", fLog);
    probe->Bind({a.get(), b.get(), a.get()});
    a.reset();
    EXPECT_EQ(probe->BoundValue(0), nullptr);
    EXPECT_EQ(probe->BoundValue(1), b.get());
    EXPECT_EQ(probe->BoundValue(2), nullptr);
    fLog.clear();
    b->SetUIControlValue(0.75f, 0, nullptr);
    EXPECT_EQ(fLog, (Log{"set b 0.75 flags 0 from none", "probe heard b 0.75 type 0"}));

    // The control goes first: the Value calls it no more.
    probe.reset();
    EXPECT_EQ(b->GetNumUIControls(), 0u);
    fLog.clear();
    b->SetUIControlValue(0.5f, 0, nullptr);
    EXPECT_EQ(fLog, (Log{"set b 0.5 flags 0 from none"}));

    // A control that one told of the Value's end destroys is not told itself.
    class Killer : public SpyControl
    {
    public:
        using SpyControl::SpyControl;
        void ValueDestroyed(Value*) override { fDoomed.reset(); }
        std::unique_ptr<ProbeControl> fDoomed;
    };
    auto c = Make("c");
    Killer killer("killer", fLog);
    killer.fDoomed = std::make_unique<ProbeControl>("doomed", fLog);
    c->SetUIControl(&killer, true);
    killer.fDoomed->Bind({c.get()});
    c.reset(); // under the sanitizers a call to the freed control would fail
    EXPECT_EQ(killer.fDoomed, nullptr);
}

// The seven controls keep working when a Value they show is destroyed: they draw, take gestures
// (which edit nothing, or the Values still there) and unbind.
TEST_F(Binding, TheControlsOutliveTheirValues)
{
    auto trim = Make("trim", 0.5f), inst = Make("inst", 0.75f), selector = Make("selector", 0);
    Zorbine::View parent;
    FaderView fader(&parent);
    GeneralKnobController general;
    SmallKnobController small(SmallKnob::kRed);
    GeneralKnobWithStringController panel(GeneralKnobWithStringController::kSizeNormal);
    GeneralKnobWithStringControllerAndMultiplexor mux;
    DualTrimController dual;
    PanView pan(false);
    fNames.Name(static_cast<UIControl*>(&dual), "dual");
    fader.Connect(trim.get());
    general.Connect(trim.get());
    small.Connect(trim.get());
    panel.Connect(trim.get());
    mux.Connect(trim.get(), inst.get(), selector.get());
    dual.Connect(trim.get(), inst.get());
    pan.Connect(trim.get(), nullptr, nullptr);
    EXPECT_EQ(trim->GetNumUIControls(), 7u);

    trim.reset();
    EXPECT_EQ(fader.GetValue(), nullptr);
    EXPECT_EQ(general.GetBoundValue(), nullptr);
    EXPECT_EQ(small.GetBoundValue(), nullptr);
    EXPECT_EQ(mux.GetSelected(), nullptr) << "the selector still chooses the first, which is gone";
    Record(fader);
    Record(panel);
    Record(mux);
    Record(dual);
    Record(pan);
    fLog.clear();
    for (GeneralKnob* knob : std::initializer_list<GeneralKnob*>{&general, &small, &panel.GetKnob(),
                                                                 &mux.GetKnob(), &dual.GetLeftKnob()})
    {
        knob->DoClick(ZPoint{10, 10}, 0, false);
        knob->DoTrack(ZPoint{5, -5}, 0);
        knob->DoMouseUp(0);
    }
    pan.DoClick(ZPoint{20, 20}, 0, false); // on the ring
    pan.DoTrack(ZPoint{5, 0}, 0);
    pan.DoMouseUp(0);
    EXPECT_TRUE(fLog.empty()) << "nothing to edit";

    // The Values still there are still bound.
    selector->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(mux.GetSelected(), inst.get());
    fLog.clear();
    dual.GetRightKnob().DoClick(ZPoint{10, 10}, 0, false);
    dual.GetRightKnob().DoTrack(ZPoint{5, -5}, 0);
    dual.GetRightKnob().DoMouseUp(0);
    ASSERT_FALSE(fLog.empty());
    EXPECT_EQ(fLog.front().rfind("set inst ", 0), 0u) << fLog.front();
    EXPECT_NE(fLog.front().find("from dual"), std::string::npos) << fLog.front();
    EXPECT_EQ(inst->GetNumUIControls(), 2u);
}

} // namespace
