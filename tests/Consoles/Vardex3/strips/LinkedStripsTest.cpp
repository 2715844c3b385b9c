// The strips on simulated effects interfaces through the real effects link: the layouts of the
// Karvomk3 (10), the Pexar mk3 (12) and the Sorvik (20) against golden files, and the first steps of
// one mixer change: a fader dragged in a mix strip is one Value change, one undo step and one "f"
// message on the next tick.
#include "StripsDescribe.h"

#include "strips/ChannelStripScrollUIFX.h"

#include "model/UndoListManager.h"

#include <sstream>
#include <string>

using namespace StripsTest;

namespace
{

// The undo manager takes its time from a plain function, so the time lives at namespace scope. It
// only moves when a test moves it, which keeps the undo steps independent of the real clock.
double gNow = 100;
double Clock()
{
    return gNow;
}

// The handler and parent view that the rows of strips are placed in. Rows must be declared after
// the Host so that they are destroyed before it. The parent is shown and larger than the strips'
// 348 px height.
struct Host
{
    Host()
    {
        ControlsTest::UseSkinPictures();
        parent.SetDimensions(3000, 400);
        parent.ShowHide(true);
    }
    Zorbine::RequestHandler handler;
    Zorbine::View parent;
};

TEST(LinkedStrips, LayoutsPerModelMatchTheGoldenFiles)
{
    for (DevType type : {10u, 12u, 20u})
    {
        SCOPED_TRACE(type);
        LinkRig rig(type);
        // The model is filled through the link here; the strip counts and Values read below depend
        // on it.
        rig.Sync();
        Host host;
        DeviceFX& model = *rig.model;
        LayoutText counts;
        std::string text = "model " + std::to_string(type) + ": " +
                           std::to_string(model.GetNumVisibleInputChannelStrips()) + " input strips, " +
                           std::to_string(model.GetNumVisibleOutputChannelStrips()) + " output strips, " +
                           std::to_string(model.GetNumMixBusses()) + " mixes\n";

        ChannelStripScrollUIFX inputs(&host.handler, &model, 4, false);
        inputs.PlaceInView(&host.parent, 0, 0);
        inputs.ShowHide(true);
        inputs.Reconnect();
        // The subtraction is unsigned, so the model must have at least one visible input strip;
        // with none it would wrap to a huge index.
        const unsigned long last = model.GetNumVisibleInputChannelStrips() - 1;
        for (unsigned long strip : {0ul, last})
        {
            // The row has only four columns, so the wanted strip is scrolled into view first and
            // its column is then counted from the first strip shown. If the row starts at 6, strip
            // 9 is in column 3. The cast to a reference throws if the column holds another kind of
            // strip.
            inputs.MakeChannelVisible(strip);
            auto& shown = dynamic_cast<InputUIKarvomk3&>(*inputs.GetStrip(strip - inputs.GetFirst()));
            text += "== input strip " + std::to_string(strip) + "\n" + Describe(shown);
        }

        ChannelStripScrollUIFX outputs(&host.handler, &model, 4, true);
        outputs.PlaceInView(&host.parent, 0, 0);
        outputs.ShowHide(true);
        outputs.Reconnect();
        text += "== output strip 0\n" + Describe(dynamic_cast<OutputUIKarvomk3&>(*outputs.GetStrip(0)));

        MixesUIKarvomk3 mixes(&host.handler, &model, 4);
        mixes.PlaceInView(&host.parent, 0, 0);
        mixes.ShowHide(true);
        mixes.Reconnect();
        text +=
            "== mix strip 0\n" + Describe(mixes.Strip(0)) + "== master strip\n" + Describe(mixes.Master());
        // One file per model, compared as a whole, so a control that moves, appears or disappears
        // on one of the models fails the comparison for that model.
        ExpectGolden(text, "layout-model-" + std::to_string(type) + ".golden");
    }
}

// The place and size of a described control: the "x,y WxH" after its name.
std::string Geometry(const std::string& text, const std::string& control)
{
    std::istringstream lines(text);
    // rfind with position 0 tests whether the line starts with the name. The colon belongs to the
    // searched text, so "phase" does not match the line of "phase left".
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(control + ": ", 0) == 0)
        {
            std::istringstream words(line.substr(control.size() + 2));
            std::string origin, size;
            words >> origin >> size;
            return origin + " " + size;
        }
    // The word is no valid geometry, so a control absent from the description fails its
    // comparison. It has no space either, so the origin check below compares it whole.
    return "missing";
}

// The strips' controls sit where the console's layout puts them, each number stated, not taken
// from a picture of the code's own output.
TEST(LinkedStrips, ControlsSitAtTheirStatedPlaces)
{
    LinkRig rig(10);
    rig.Sync();
    Host host;
    DeviceFX& model = *rig.model;
    ChannelStripScrollUIFX inputs(&host.handler, &model, 4, false);
    inputs.PlaceInView(&host.parent, 0, 0);
    inputs.ShowHide(true);
    inputs.Reconnect();
    ChannelStripScrollUIFX outputs(&host.handler, &model, 4, true);
    outputs.PlaceInView(&host.parent, 0, 0);
    outputs.ShowHide(true);
    outputs.Reconnect();
    MixesUIKarvomk3 mixes(&host.handler, &model, 4);
    mixes.PlaceInView(&host.parent, 0, 0);
    mixes.ShowHide(true);
    mixes.Reconnect();
    // The descriptions are kept in named strings because the tables below hold references to them.
    const std::string input = Describe(dynamic_cast<InputUIKarvomk3&>(*inputs.GetStrip(0)));
    const std::string output = Describe(dynamic_cast<OutputUIKarvomk3&>(*outputs.GetStrip(0)));
    const std::string mix = Describe(mixes.Strip(0));
    // Hidden controls are described as well, so alternatives for the same spot, such as trim, dual
    // trim and V-limit at 0,107, can all be checked on strip 0. Geometry drops the visibility that
    // follows the size.
    const struct
    {
        const std::string& text;
        const char* control;
        const char* geometry;
    } cases[] = {
        {input, "strip", "0,0 82x348"},         {input, "focus", "0,20 82x20"},
        {input, "mono/stereo", "0,53 81x20"},   {input, "phase", "0,86 82x20"},
        {input, "phase left", "0,86 40x20"},    {input, "phase right", "41,86 40x20"},
        {input, "trim", "0,107 82x43"},         {input, "dual trim", "0,107 82x43"},
        {input, "V-limit", "0,107 82x20"},      {input, "soft clip", "0,130 82x20"},
        {input, "EQ", "0,253 82x20"},           {input, "dynamics", "0,275 82x20"},
        {input, "reverb send", "0,298 82x43"},  {output, "focus", "0,20 82x20"},
        {output, "EQ", "0,141 82x20"},          {output, "dynamics", "0,163 82x20"},
        {output, "reverb send", "0,184 82x43"}, {output, "reverb return", "0,228 82x43"},
        {output, "talk", "0,274 82x20"},        {output, "listen", "0,296 82x20"},
        {output, "monitor", "0,318 82x20"},     {mix, "focus", "0,20 82x20"},
        {mix, "fader", "38,106 22x218"},        {mix, "readout", "32,325 46x21"},
        {mix, "solo", "1,190 24x17"},           {mix, "mute", "1,217 24x17"},
        {mix, "meter", "65,113 11x183"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(Geometry(c.text, c.control), c.geometry);
    }
    // The origins alone where the size is the control's own.
    const struct
    {
        const std::string& text;
        const char* control;
        const char* origin;
    } origins[] = {
        {input, "name", "2,2"},    {input, "small EQ", "0,160"}, {input, "small dynamics", "0,160"},
        {input, "glare", "4,162"}, {output, "name", "2,2"},      {output, "small EQ", "0,49"},
        {output, "glare", "4,51"}, {mix, "name", "2,2"},         {mix, "pan", "0,41"}};
    for (auto const& c : origins)
    {
        SCOPED_TRACE(c.control);
        const std::string g = Geometry(c.text, c.control);
        EXPECT_EQ(g.substr(0, g.find(' ')), c.origin);
    }
}

TEST(LinkedStrips, AFaderDragIsOneValueChangeOneUndoStepAndOneMessageOnTheNextTick)
{
    LinkRig rig(10);
    rig.Sync();
    UndoListManager undo(nullptr, &Clock);
    rig.model->SetUndoManager(&undo);
    Host host;
    MixesUIKarvomk3 mixes(&host.handler, rig.model.get(), 6);
    mixes.PlaceInView(&host.parent, 0, 0);
    mixes.ShowHide(true);
    mixes.Reconnect();

    FaderView& fader = mixes.Strip(1).Fader();
    Value* value = rig.model->GetBusInputChannelStripValueByName(0, 1, 4, 0);
    ASSERT_EQ(fader.GetValue(), value);
    ControlsTest::Log heard;
    // A second control on the same Value stands for the other views. It writes to the log each
    // time it is told of a change, so the log's length counts the changes.
    ControlsTest::SpyControl other("other", heard);
    value->SetUIControl(&other);

    // Take the cap 10 px below its top and pull it down by 40 px.
    auto& peer = rig.driver.mixer.peer;
    const unsigned before = peer.GetCounts().fourByte;
    // Position 1 is the top of the travel, so the cap's top lies at the remaining share: at
    // position 0.75 it is a quarter of kTravel down. Clicking 10 px below that top and tracking to
    // 50 px below it moves the cap by 40 px, as the grip point on the cap is kept.
    const float capTop = (1 - fader.GetPosition()) * FaderView::kTravel;
    fader.DoClick(Zorbine::Point{10, capTop + 10}, 0, false);
    fader.DoTrack(Zorbine::Point{10, capTop + 50}, 0);
    fader.DoMouseUp(0);
    // The clock moves on and the timer callback runs before the steps are counted, so a step
    // recorded late would be seen too.
    gNow += 1;
    undo.DoTimerCallback();

    EXPECT_EQ(heard.size(), 1u) << "one change reached the other controls";
    EXPECT_EQ(undo.GetNumUndoActions(), 1u);
    EXPECT_EQ(peer.GetCounts().fourByte, before) << "nothing leaves before the tick";
    // This call is the tick: the changed Value is sent here, and one message carries the end
    // result of the whole drag.
    rig.link->UpdateVardexState(false);
    EXPECT_EQ(peer.GetCounts().fourByte, before + 1) << "one \"f\" message";
    SimFXPeer::Entry entry;
    ASSERT_TRUE(peer.Lookup(rig.Address(value->GetGlobalID()), entry));
    float sent = 0;
    // The peer stores the raw 32 bits of the message; memcpy reads them as a float without
    // breaking the aliasing rules. The comparison is with the hardware value, since that is what
    // goes over the link, not the control's own scale.
    std::memcpy(&sent, &entry.value, sizeof sent);
    EXPECT_FLOAT_EQ(sent, value->GetHardwareValue());

    undo.DoUndo();
    // The inverse of the formula for capTop, so it yields the position before the drag.
    EXPECT_FLOAT_EQ(fader.GetPosition(), 1 - capTop / FaderView::kTravel) << "undo puts the cap back";
    // The spy and the undo manager are locals declared after the rig and die before it. Both must
    // be taken out of the model first, or it would keep pointers to destroyed objects.
    value->DisconnectUIControl(&other);
    rig.model->SetUndoManager(nullptr);
}

TEST(LinkedStrips, StereoChosenOnAStripPairsItAndTheNextReconnectRebindsEveryColumn)
{
    LinkRig rig(10);
    rig.Sync();
    Host host;
    DeviceFX& model = *rig.model;
    ChannelStripScrollUIFX row(&host.handler, &model, 8, false);
    row.PlaceInView(&host.parent, 0, 0);
    row.ShowHide(true);
    // At scroll position 0 the column number equals the strip number, which GetStrip(4) and
    // GetStrip(5) rely on.
    row.ScrollPosChanged(&row.GetScrollBar(), 0); // whatever position this device had stored
    const unsigned long before = row.GetNumChannelStrips();
    auto& strip = dynamic_cast<InputUIKarvomk3&>(*row.GetStrip(4));
    // Confirms that no pair lies before strip 4, so that pairing it joins inputs 4 and 5.
    ASSERT_EQ(model.GetFirstChannelInput(4), 4u);
    ASSERT_FALSE(strip.IsStereo());

    strip.MonoStereo().StateChanged(1, 0); // STEREO clicked
    EXPECT_EQ(rig.controller.remaps, 1) << "the device rebuilt its strip map";
    row.Reconnect(); // as the console does after the remap
    // Two strips have become one. The row keeps its column objects and binds them anew, so the
    // reference taken before the remap is still the view in column 4.
    EXPECT_EQ(row.GetNumChannelStrips(), before - 1);
    EXPECT_TRUE(strip.IsStereo());
    EXPECT_TRUE(strip.PhaseLeftButton().IsVisible());
    EXPECT_TRUE(strip.NameView().GetIsStereo());
    auto& next = dynamic_cast<InputUIKarvomk3&>(*row.GetStrip(5));
    EXPECT_EQ(model.GetFirstChannelInput(next.GetStrip()), 6u) << "the column after the pair shows input 6";
}

TEST(LinkedStrips, TheMasterStripsFocusSelectsTheFirstOutputOfTheAssignedPair)
{
    LinkRig rig(10);
    rig.Sync();
    Host host;
    Value* active = rig.model->GetDeviceValueByName(1);
    active->SetUIControlValue(1, 0, nullptr);
    MixesUIKarvomk3 mixes(&host.handler, rig.model.get(), 4);
    mixes.Reconnect();
    Value* assign = rig.model->GetMixBusValueByName(1, 0, 1);
    // Assignment 2 is the third output pair, whose first output is 2 * 2 = 4; as an output id that
    // is 0xFF04. The number is converted first because the setter expects the control's scale.
    assign->SetUIControlValue(assign->ConvertToUIControlValue(2), 0, nullptr);
    ASSERT_NE(mixes.Master().FocusButton(), nullptr);
    EXPECT_EQ(mixes.Master().FocusButton()->BoundValue(), rig.model->GetDeviceValueByName(2));
    EXPECT_EQ(mixes.Master().FocusButton()->GetNumber(), 0xFF04);

    // Switching the shown mix through its Value rebinds the master strip to mix 0.
    active->SetUIControlValue(0, 0, nullptr);
    // No Reconnect is called here: the mixes view listens to the active-mix Value and rebinds the
    // master's fader and assignment itself.
    EXPECT_EQ(mixes.GetActiveBus(), 0u);
    EXPECT_EQ(mixes.Master().Fader().GetValue(), rig.model->GetMixBusValueByName(0, 0, 3));
    EXPECT_EQ(mixes.Master().GetAssignValue(), rig.model->GetMixBusValueByName(0, 0, 1));
}

} // namespace
