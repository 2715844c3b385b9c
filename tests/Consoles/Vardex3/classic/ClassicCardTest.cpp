// The classic console on the simulated PCI card system through its real link: the card's layout
// of the strips, the card LCD and the DSP usage bar bound to the card's Values, an input mute and a
// cross-point mute clicked in the console reaching the card, and the console going before the link.
#include "QuenlinkRig.h"

#include "classic/ConsoleUILegacy.h"
#include "classic/InputUILegacy.h"
#include "classic/InputsUILegacy.h"
#include "classic/MixMasterUILegacy.h"
#include "classic/MixUILegacy.h"
#include "controls/ValueButtons.h"
#include "strips/DSPMonitor.h"
#include "usbui/LegacyScopeSelect.h"

#include <algorithm>

#include "ClassicLinkKit.h"

using namespace ClassicLinkTest;

namespace
{

class ClassicOnTheCard : public QuenlinkRig
{
protected:
    bool Sent(std::string const& line) const
    {
        return std::find(fCard.log.begin(), fCard.log.end(), line) != fCard.log.end();
    }
};

TEST_F(ClassicOnTheCard, TheConsoleDrivesTheCardThroughItsLink)
{
    UseSkin();
    NoTimers timers;
    Connect();
    Zorbine::View parent;
    parent.SetDimensions(4000, 600);
    Zorbine::RequestHandler handler(nullptr);
    auto console = std::make_unique<ConsoleUILegacy>(&handler, fModel.get(), &parent, nullptr, nullptr, 6);
    console->ReconnectAll();

    ASSERT_TRUE(console->IsCard());
    EXPECT_NE(dynamic_cast<LCDLegacyPCI*>(&console->LCD()), nullptr);
    ASSERT_NE(console->DSPIndicator(), nullptr);
    EXPECT_EQ(console->DSPIndicator()->GetBoundValue(), fModel->GetDeviceValueByName(10));
    EXPECT_NE(console->ScopeSelect(), nullptr);
    InputsUILegacy& row = console->Row();
    EXPECT_EQ(row.Master().GetMode(), MixMasterUILegacy::kCard);
    ASSERT_EQ(row.Input(0).GetLayout(), InputUILegacy::kCard);

    // The input mute (the card layout's text button) and a cross-point mute reach the card.
    fCard.ResetCalls();
    row.Input(0).TextButton().DoClick({1, 1}, 0, false);
    row.Input(0).TextButton().DoMouseUp(0);
    EXPECT_TRUE(Sent("SetInputMute 0 1")) << "the card was not told of the input mute";
    row.Mix(1).Mute().DoClick({1, 1}, 0, false);
    row.Mix(1).Mute().DoMouseUp(0);
    EXPECT_TRUE(Sent("SetMute 0 1 1")) << "the card was not told of the cross-point mute";
    console.reset();
}

} // namespace
