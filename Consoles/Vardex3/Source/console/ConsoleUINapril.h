#pragma once
// The console window of the Napril USB interfaces (both models): the effects console with the
// family's own pages and right-hand panel. The fifth effects tab holds the signal generator, the
// meter page and the monitor panel are the model's, the EQ band selector and its backdrop sit 50 px
// lower on OUTPUTS, the solo light takes the DSP monitor's place (the family has none), and the
// pop-ups are the configuration, load-defaults and communication-error ones (no hardware presets).
// Everything else is the effects console's behaviour.
#include "console/ConsoleUIKarvomk3.h"

class ConsoleUINapril : public ConsoleUIKarvomk3
{
public:
    // The second model's device kind: its meter page and monitor panel.
    static constexpr DevType kDevTypeNaprilII = 21;
    // How much lower the EQ band selector and backdrop sit on OUTPUTS than on the effects console.
    static constexpr float kOutputsEQDrop = 50;

    ConsoleUINapril(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                    WindowManagerClient* windows, DeviceControllerClient* controller, unsigned long strips);

    void LoadUIElements() override;
    void DoDrawEffectsTabs(ControlCanvas& canvas) override;
    // Opens nothing: this console builds no save-hardware-preset pop-up.
    void OpenSaveHardwarePresetPopup(DeviceControllerClient* controller) override;
    Zorbine::Point GetEQRadioButtonsOffset() override;
    Zorbine::Point GetBackgroundEQOffset() override;

    SigGenPageUI* GetSigGenPage() const { return fSigGenPage.get(); }
};
