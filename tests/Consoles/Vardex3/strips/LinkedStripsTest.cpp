// The strips on simulated effects interfaces through the real effects link: the layouts of the
// Karvomk3 (10), the Pexar mk3 (12) and the Sorvik (20) against golden files, and the first steps of
// one mixer change: a fader dragged in a mix strip is one Value change, one undo step and one "f"
// message on the next tick.
#include "StripsDescribe.h"

#include "strips/ChannelStripScrollUIFX.h"

#include "model/UndoListManager.h"

using namespace StripsTest;

namespace
{

double gNow = 100;
double Clock()
{
    return gNow;
}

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
        const unsigned long last = model.GetNumVisibleInputChannelStrips() - 1;
        for (unsigned long strip : {0ul, last})
        {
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
        ExpectGolden(text, "layout-model-" + std::to_string(type) + ".golden");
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
    ControlsTest::SpyControl other("other", heard);
    value->SetUIControl(&other);

    // Take the cap 10 px below its top and pull it down by 40 px.
    auto& peer = rig.driver.mixer.peer;
    const unsigned before = peer.GetCounts().fourByte;
    const float capTop = (1 - fader.GetPosition()) * FaderView::kTravel;
    fader.DoClick(Zorbine::Point{10, capTop + 10}, 0, false);
    fader.DoTrack(Zorbine::Point{10, capTop + 50}, 0);
    fader.DoMouseUp(0);
    gNow += 1;
    undo.DoTimerCallback();

    EXPECT_EQ(heard.size(), 1u) << "one change reached the other controls";
    EXPECT_EQ(undo.GetNumUndoActions(), 1u);
    EXPECT_EQ(peer.GetCounts().fourByte, before) << "nothing leaves before the tick";
    rig.link->UpdateVardexState(false);
    EXPECT_EQ(peer.GetCounts().fourByte, before + 1) << "one \"f\" message";
    SimFXPeer::Entry entry;
    ASSERT_TRUE(peer.Lookup(rig.Address(value->GetGlobalID()), entry));
    float sent = 0;
    std::memcpy(&sent, &entry.value, sizeof sent);
    EXPECT_FLOAT_EQ(sent, value->GetHardwareValue());

    undo.DoUndo();
    EXPECT_FLOAT_EQ(fader.GetPosition(), 1 - capTop / FaderView::kTravel) << "undo puts the cap back";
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
    row.ScrollPosChanged(&row.GetScrollBar(), 0); // whatever position this device had stored
    const unsigned long before = row.GetNumChannelStrips();
    auto& strip = dynamic_cast<InputUIKarvomk3&>(*row.GetStrip(4));
    ASSERT_EQ(model.GetFirstChannelInput(4), 4u);
    ASSERT_FALSE(strip.IsStereo());

    strip.MonoStereo().StateChanged(1, 0); // STEREO clicked
    EXPECT_EQ(rig.controller.remaps, 1) << "the device rebuilt its strip map";
    row.Reconnect(); // as the console does after the remap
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
    assign->SetUIControlValue(assign->ConvertToUIControlValue(2), 0, nullptr);
    ASSERT_NE(mixes.Master().FocusButton(), nullptr);
    EXPECT_EQ(mixes.Master().FocusButton()->BoundValue(), rig.model->GetDeviceValueByName(2));
    EXPECT_EQ(mixes.Master().FocusButton()->GetNumber(), 0xFF04);

    // Switching the shown mix through its Value rebinds the master strip to mix 0.
    active->SetUIControlValue(0, 0, nullptr);
    EXPECT_EQ(mixes.GetActiveBus(), 0u);
    EXPECT_EQ(mixes.Master().Fader().GetValue(), rig.model->GetMixBusValueByName(0, 0, 3));
    EXPECT_EQ(mixes.Master().GetAssignValue(), rig.model->GetMixBusValueByName(0, 0, 1));
}

} // namespace
