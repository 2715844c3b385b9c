#pragma once
// The scrolling row of the classic console: 32 strip slots (an input strip over a mix strip), the
// mix master section and the bus name to the right of the shown slots, and the scroll bar between
// the two rows. The slots show a run of the device's input strips from the first visible one,
// all for the active mix bus; scrolling, resizing and a bus change only rebind them. The first
// visible strip is kept per device under "ConsoleWindowFirstInput".
#include "controls/LCDLegacy.h"
#include "controls/ScrollBar.h"
#include "model/UIControl.h"

#include "UI/ChainOfCommand.h"
#include "UI/View.h"

#include <array>
#include <cstdint>
#include <memory>

class BusNameLegacyView;
class Device;
class InputUILegacy;
class MixMasterUILegacy;
class MixUILegacy;

namespace Classic
{
constexpr unsigned long kSlots = 32;
constexpr float kStripPitch = 82;
constexpr float kMixStripTop = 150;
constexpr float kConsoleHeight = 473;
// A strip count as the row takes it: at most the 32 slots, never negative.
unsigned long ClampSlots(long count);
} // namespace Classic

class InputsUILegacy : public UIControl,
                       public Zorbine::View,
                       private Zorbine::RequestHandler,
                       private ScrollBarClient
{
public:
    // Built in the console window's content view; successor follows the row in the command chain.
    InputsUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* window, LCDLegacy* lcd,
                   unsigned long visible);
    ~InputsUILegacy() override;

    void Connect();
    void Disconnect();
    void ReconnectInputsUI();
    void SetActiveBus(unsigned long bus);
    // ^UIControl: the active-bus Value.
    using UIControl::SetValue;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;
    void MakeChannelVisible(unsigned long strip);
    // The number of slots shown, held within 0 and 32.
    void Resize(long visible);
    unsigned long GetRightOffset() const;
    Zorbine::Point AddRightOffset(Zorbine::Point p) const;

    // ^Zorbine::RequestHandler: no command of its own.
    bool CanHandle(Zorbine::CommandSpecifier const&) override { return false; }
    bool HandleCommand(Zorbine::CommandSpecifier const&) override { return false; }
    Zorbine::RequestHandler* AsRequestHandler() { return this; }

    unsigned long GetFirstVisible() const { return fFirst; }
    unsigned long GetVisibleCount() const { return fVisible; }
    unsigned long GetActiveBus() const { return fActiveBus; }
    InputUILegacy& Input(unsigned long slot) { return *fInputs[slot]; }
    MixUILegacy& Mix(unsigned long slot) { return *fMixes[slot]; }
    MixMasterUILegacy& Master() { return *fMaster; }
    BusNameLegacyView& BusName() { return *fBusName; }
    ScrollBar& Scroll() { return fScrollBar; }

private:
    void ScrollPosChanged(ScrollBarBase* bar, unsigned long step) override;

    Device* fDevice;
    UString fDomain;
    std::array<std::unique_ptr<InputUILegacy>, Classic::kSlots> fInputs;
    std::array<std::unique_ptr<MixUILegacy>, Classic::kSlots> fMixes;
    std::unique_ptr<MixMasterUILegacy> fMaster;
    std::unique_ptr<BusNameLegacyView> fBusName;
    ScrollBar fScrollBar;
    Value* fActiveBusValue = nullptr;
    uint32_t fFirst = 0;
    uint32_t fVisible;
    uint32_t fActiveBus = 0;
};
