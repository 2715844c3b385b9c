// The Playback page (see PCIPlaybackPage.h).
#include "PCIConsole/PCIPlaybackPage.h"

#include "PCIConsole/PCICDLControl.h"
#include "PCIConsole/PCIConsoleControls.h"
#include "setup/TimecodeView.h"

namespace Zorbine::PCIConsole
{

// Builds the page's controls at fixed positions and leaves their behaviour to the controls
// themselves. The paused-frame button and the colour correction are made whatever the
// configuration, while the time code section needs software id 2. The colour correction is held by
// the page itself and not appended to its view list, so the destructor has to release it
// separately.
PlaybackPage::PlaybackPage(VideoConfigPtr config)
{
    Append(new PausedInterlacedModeBtn(config, this, 112, 35, true));
    if (config && config->GetSoftwareID() == 2)
    {
        auto* section = new ConsoleSection(this, 112, 140, 474, 75,
                                           RGBAColor{105 / 255.0f, 107 / 255.0f, 109 / 255.0f, 1.0f},
                                           RGBAColor{33 / 255.0f, 36 / 255.0f, 39 / 255.0f, 1.0f});
        Append(section);
        auto* offset = new TimecodeOffsetView(config);
        offset->PlaceInView(section, 15, 20);
        section->Append(offset);
        section->Append(new TCOffsetTypeMenu(config, section, 122, 19));
        section->Append(new DropFrameMenu(config, section, 272, 20));
    }
    // The playback colour correction, shown from the start (it never fades).
    fColorCorrection = std::make_unique<ASCCDLControl>(config ? config->GetPCIVideoConfig(false) : nullptr,
                                                       true, true, this);
    fColorCorrection->GetView()->MoveTo(112, 248);
}

PlaybackPage::~PlaybackPage()
{
    // Released while the page it was given as its parent still has its other views.
    fColorCorrection.reset();
    DestroySubViews();
}

} // namespace Zorbine::PCIConsole
