// The Napril interfaces' console: its children and places, its effects tabs and EQ selector places.
#include "console/ConsoleUINapril.h"

#include "analysis/hub/KQEQAnalysisController.h"
#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/MixMenus.h"
#include "model/Device.h"
#include "pages/DynamicsPageUI.h"
#include "pages/EQPageUI.h"
#include "pages/TalkbackUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/MeterPageUI.h"
#include "tuner/SigGenPageUI.h"

ConsoleUINapril::ConsoleUINapril(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                                 WindowManagerClient* windows, DeviceControllerClient* controller,
                                 unsigned long strips)
    : ConsoleUIKarvomk3(successor, device, parent, windows, controller, strips)
{
    fTalkbackOffset = FX::kTalkbackUIOffset;
}

// Builds the strip rows, then the five pages, their placement, the solo light and the right-hand
// panel. A new page belongs above PlacePagesAndEQBandSelector, so that its member is set when that
// call runs.
void ConsoleUINapril::LoadUIElements()
{
    Zorbine::View* view = this;
    // Read once because the meter page and the talkback panel must both be picked for the same
    // model.
    const bool second = fDevice->GetDevType() == kDevTypeNaprilII;
    fRightBackground = GetSkinImage(fHasOutputMonitoring ? kBackgroundRightNoTB : kBackgroundRightBlank);
    BuildStripRows(std::make_unique<MixSelectMenuOneToMany>(fDevice));

    // The fifth tab is the signal generator; the reverb page stays empty.
    fChannelPage = std::make_unique<ChannelPageUI>(fDevice, view);
    fEQPage = std::make_unique<EQPageUI>(fDevice, view, this, fAnalysis);
    fDynamicsPage = std::make_unique<DynamicsPageUI>(fDevice, view);
    if (second)
        fMeterPage = std::make_unique<MeterPageUINaprilII>(fDevice, view);
    else
        fMeterPage = std::make_unique<MeterPageUINapril>(fDevice, view);
    fSigGenPage = std::make_unique<SigGenPageUI>(fDevice, view);
    PlacePagesAndEQBandSelector();

    // No DSP monitor in this family: the solo light takes its place, with no right offset.
    fSoloLight = std::make_unique<SoloLightFX>();
    fSoloLight->PlaceInView(view, FX::kDSPMonitorOffset);
    fSoloLight->ShowHide(true);

    if (second)
    {
        // Replaces the constructor's offset before PlacePanels runs; set later, it would come too
        // late for that call.
        fTalkbackOffset = FX::kTalkbackUIOffsetSorvik;
        PlacePanels(std::make_unique<TalkbackUInaprilII>(fDevice));
    }
    else
    {
        PlacePanels(std::make_unique<TalkbackUInapril>(fDevice));
    }
    FinishLoading(ConsoleFamily::kUSB);
}

void ConsoleUINapril::DoDrawEffectsTabs(ControlCanvas& canvas)
{
    DrawEffectsTabStrip(canvas, "SIGGEN");
}

void ConsoleUINapril::OpenSaveHardwarePresetPopup(DeviceControllerClient* controller)
{
    // Does nothing when there is no pop-up set or when the set has no entry of this kind.
    if (fPopups && fPopups->Popup(kSaveHardwarePresetPopup) != nullptr)
        fPopups->OpenModalPopup(kSaveHardwarePresetPopup, controller);
}

// Starts from the base console's point and moves y alone: a base y of 100 becomes 150 on the
// outputs tab and stays 100 on the others.
Zorbine::Point ConsoleUINapril::GetEQRadioButtonsOffset()
{
    Zorbine::Point p = ConsoleUIKarvomk3::GetEQRadioButtonsOffset();
    if (fChannelTab == kOutputsTab)
        p.y += kOutputsEQDrop;
    return p;
}

// Uses the same condition and drop as GetEQRadioButtonsOffset; changing one without the other
// would pull the band selector away from its backdrop.
Zorbine::Point ConsoleUINapril::GetBackgroundEQOffset()
{
    Zorbine::Point p = ConsoleUIKarvomk3::GetBackgroundEQOffset();
    if (fChannelTab == kOutputsTab)
        p.y += kOutputsEQDrop;
    return p;
}
