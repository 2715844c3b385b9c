// The classic console on simulated interfaces through their real links: the Zozovoz2, the Molvan
// and the Zel3 on the earlier FireWire link, the Glendo and the Fenno on theirs. A mix strip's
// mute clicked in the console reaches the interface's mixer block, a fader moved on the front
// panel reaches the console's fader, the active bus follows the model, and the console goes
// before the link without leaving anything bound.
#include "GlendoLinkRig.h"
#include "LegacyLinkRig.h"

#include "classic/ConsoleUILegacy.h"
#include "classic/InputUILegacy.h"
#include "classic/InputsUILegacy.h"
#include "classic/MixUILegacy.h"
#include "controls/FaderView.h"
#include "controls/ValueButtons.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "ClassicLinkKit.h"

using namespace ClassicLinkTest;

namespace
{

// A device UID of this process alone: no run reads what an earlier one stored.
std::string FreshUID(std::string const& stem)
{
    static int n = 0;
    return "classic-links-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

// What every interface shows: the console on the model, a mute click reaching the interface
// (block(bus, input) gives the interface's record), a front-panel fader reaching the console.
template <class Rig> void ExerciseConsole(Rig& rig, unsigned long strips)
{
    UseSkin();
    NoTimers timers;
    Zorbine::View parent;
    parent.SetDimensions(4000, 600);
    Zorbine::RequestHandler handler(nullptr);
    auto console = std::make_unique<ConsoleUILegacy>(&handler, rig.model.get(), &parent, nullptr, nullptr, 6);
    console->ReconnectAll();
    ASSERT_EQ(rig.model->GetNumInputChannelStrips(), strips);
    InputsUILegacy& row = console->Row();
    ASSERT_EQ(row.GetVisibleCount(), 6u);
    for (unsigned long i = 0; i < 6; ++i)
        EXPECT_NE(row.Input(i).GetLayout(), InputUILegacy::kUnconnected) << i;

    // Mute of input strip 2 in mix 0, clicked in the console.
    MixUILegacy& mix = row.Mix(2);
    mix.Mute().DoClick({1, 1}, 0, false);
    mix.Mute().DoMouseUp(0);
    rig.Tick();
    EXPECT_NE(rig.iface.fBlock.fBuses[0].fInputs[2].fFlags & 1, 0) << "the interface's mute of input 2";

    // The front panel moves mix 0's fader of input 1: the console's fader follows on the tick.
    const float before = row.Mix(1).Fader().GetPosition();
    rig.iface.Panel(0, 1).fVolume = 0x8000;
    rig.Tick();
    rig.Tick();
    EXPECT_NE(row.Mix(1).Fader().GetPosition(), before)
        << "the front panel's fader did not reach the console";

    // Another active bus rebinds the strips.
    Value* active = rig.model->GetDeviceValueByName(1);
    ASSERT_NE(active, nullptr);
    active->SetUIControlValue(1, 0, nullptr);
    EXPECT_EQ(row.GetActiveBus(), 1u);
    EXPECT_EQ(row.Mix(2).Mute().BoundValue(), rig.model->GetBusInputChannelStripValueByName(1, 2, 2, 0));

    console.reset();
    rig.Tick(); // nothing of the console is told of the interface any more
}

struct FireWireModel
{
    char const* name;
    DevType type;
    unsigned long strips;
};

class ClassicOnFireWire : public ::testing::TestWithParam<FireWireModel>
{
};

TEST_P(ClassicOnFireWire, TheConsoleDrivesAndFollowsTheInterface)
{
    const std::string uid = FreshUID(GetParam().name);
    legacyrig::LegacyLinkRig rig(GetParam().name, GetParam().type, true, true, uid.c_str());
    ASSERT_EQ(rig.link->GetLastState().fSynced, 1u) << "the plug-in's handshake did not finish";
    ExerciseConsole(rig, GetParam().strips);
}

INSTANTIATE_TEST_SUITE_P(Models, ClassicOnFireWire,
                         ::testing::Values(FireWireModel{"Orvo Zozovoz2", 2, 12},
                                           FireWireModel{"Orvo Molvan", 4, 12},
                                           FireWireModel{"Orvo Zel3", 8, 32}),
                         [](auto const& info) { return std::string(info.param.name).substr(5); });

class ClassicOnGlendo : public ::testing::TestWithParam<bool>
{
};

TEST_P(ClassicOnGlendo, TheConsoleDrivesAndFollowsTheInterface)
{
    const std::string uid = FreshUID("glendo");
    glendorig::GlendoRig rig(GetParam(), 7, uid.c_str());
    ExerciseConsole(rig, rig.model->GetNumInputChannelStrips());
}

INSTANTIATE_TEST_SUITE_P(Models, ClassicOnGlendo, ::testing::Values(false, true),
                         [](auto const& info) { return std::string(info.param ? "Fenno" : "Glendo"); });

} // namespace
