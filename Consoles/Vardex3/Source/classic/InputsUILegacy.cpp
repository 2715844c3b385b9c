/*
 * Keeps a fixed pool of strip views bound to a moving window of the device's strips. The scroll
 * bar, the active-bus Value, MakeChannelVisible and Resize each change fFirst, fVisible or
 * fActiveBus and then go through ReconnectInputsUI, which releases the old bindings before Connect
 * makes new ones from those three fields. The constructor only builds and places the views, so no
 * strip shows a channel until Connect runs. The master section and the bus name are placed in the
 * window rather than in the row, so they have to be moved whenever the row's width changes.
 */
#include "classic/InputsUILegacy.h"

#include "classic/ClassicHelp.h"
#include "classic/InputUILegacy.h"
#include "classic/MixMasterUILegacy.h"
#include "classic/MixUILegacy.h"

#include "strips/StripLayout.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "model/Device.h"
#include "model/Value.h"

#include <algorithm>

using namespace Classic;

namespace
{
constexpr unsigned long kActiveBus = 1; // device parameter
constexpr unsigned long kBusName = 8;   // mix bus parameter of page 0
} // namespace

unsigned long Classic::ClampSlots(long count)
{
    return static_cast<unsigned long>(std::clamp<long>(count, 0, long(kSlots)));
}

// The count is capped at 32 while still unsigned; a huge value converted straight to long could
// turn negative and clamp to 0 slots instead of 32.
InputsUILegacy::InputsUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* window,
                               LCDLegacy* lcd, unsigned long visible)
    : Zorbine::RequestHandler(successor), fDevice(device), fScrollBar(*this),
      fVisible(static_cast<uint32_t>(ClampSlots(long(std::min<unsigned long>(visible, kSlots)))))
{
    SetDimensions(kStripPitch * float(fVisible), kConsoleHeight);
    PlaceInView(window, DSP::kInputsOffset);
    if (fDevice != nullptr)
    {
        fDomain = fDevice->GetDeviceUID();
        long stored = 0;
        if (ReadNumber(fDomain, kPrefConsoleWindowFirstInput, stored))
            fFirst = static_cast<uint32_t>(std::max(stored, 0L));
        // A stored position may lie past the end of this device: 40 with 24 strips becomes 23. No
        // strips is handled apart because strips - 1 would wrap around.
        const unsigned long strips = fDevice->GetNumInputChannelStrips();
        if (strips == 0)
            fFirst = 0;
        else if (fFirst > strips - 1)
            fFirst = static_cast<uint32_t>(strips - 1);
        if ((fActiveBusValue = fDevice->GetDeviceValueByName(kActiveBus)) != nullptr)
        {
            fActiveBus = UIValueAsCount(fActiveBusValue->GetUIControlValue());
            fActiveBusValue->SetUIControl(this, true);
        }
    }
    for (unsigned long i = 0; i < kSlots; ++i)
    {
        fInputs[i] = std::make_unique<InputUILegacy>(AsRequestHandler(), device, this, lcd);
        fMixes[i] = std::make_unique<MixUILegacy>(AsRequestHandler(), device, this, lcd);
        fInputs[i]->PlaceInView(this, kStripPitch * float(i), 0);
        fMixes[i]->PlaceInView(this, kStripPitch * float(i), kMixStripTop);
    }
    fMaster = std::make_unique<MixMasterUILegacy>(AsRequestHandler(), device, this, lcd);
    fMaster->PlaceInView(window, AddRightOffset(DSP::kMixMasterOffset));
    fMaster->ShowHide(true);
    fBusName = std::make_unique<BusNameLegacyView>();
    fBusName->PlaceInView(window, AddRightOffset(DSP::kMixNameOffset));
    fBusName->ShowHide(true);
    fScrollBar.SetWidth(static_cast<unsigned long>(kStripPitch) * fVisible);
    fScrollBar.PlaceInView(this, DSP::kScrollBarOffset);
    fScrollBar.ShowHide(true);
}

InputsUILegacy::~InputsUILegacy()
{
    Disconnect();
    for (unsigned long i = 0; i < kSlots; ++i)
    {
        fInputs[i].reset();
        fMixes[i].reset();
    }
    if (fDevice != nullptr)
        StoreNumber(fDomain, kPrefConsoleWindowFirstInput, long(fFirst));
    if (fActiveBusValue != nullptr)
        fActiveBusValue->DisconnectUIControl(this);
    fBusName.reset();
    fMaster.reset();
}

// In window coordinates: 8 shown slots give 8 * 82 = 656 plus the row's own x offset.
unsigned long InputsUILegacy::GetRightOffset() const
{
    return static_cast<unsigned long>(kStripPitch * float(fVisible) + DSP::kInputsOffset.x);
}

Zorbine::Point InputsUILegacy::AddRightOffset(Zorbine::Point p) const
{
    return {p.x + float(GetRightOffset()), p.y};
}

void InputsUILegacy::Connect()
{
    if (fDevice == nullptr)
        return;
    const unsigned long strips = fDevice->GetNumInputChannelStrips();
    const unsigned long shown = std::min<unsigned long>(fVisible, strips);
    // Pulls the window back so that it ends at the last strip: with 24 strips, 16 shown and fFirst
    // 12, 24 <= 28 gives fFirst 8. This must precede the binding loop, whose indexes fFirst + i
    // then stay below the strip count.
    if (strips <= shown + fFirst)
        fFirst = static_cast<uint32_t>(strips - shown);
    for (unsigned long i = 0; i < kSlots; ++i)
    {
        fInputs[i]->ShowHide(i < shown);
        fMixes[i]->ShowHide(i < shown);
    }
    for (unsigned long i = 0; i < shown; ++i)
    {
        fInputs[i]->Connect(fFirst + i);
        fMixes[i]->Connect(fActiveBus, fFirst + i);
    }
    fMaster->MoveTo(AddRightOffset(DSP::kMixMasterOffset));
    fMaster->Connect(fActiveBus);
    fBusName->MoveTo(AddRightOffset(DSP::kMixNameOffset));
    if (Value* name = fDevice->GetMixBusValueByName(fActiveBus, 0, kBusName))
        fBusName->Connect(name);
    // The step range is the largest possible fFirst, here 24 - 16 = 8; it is 0 when all strips
    // fit.
    fScrollBar.SetNumSteps(strips - shown, shown);
    fScrollBar.SetStep(fFirst);
}

void InputsUILegacy::Disconnect()
{
    for (unsigned long i = 0; i < kSlots; ++i)
    {
        if (fInputs[i])
        {
            fInputs[i]->Disconnect();
            fInputs[i]->ShowHide(false);
        }
        if (fMixes[i])
        {
            fMixes[i]->Disconnect();
            fMixes[i]->ShowHide(false);
        }
    }
    if (fMaster)
        fMaster->Disconnect();
    if (fBusName)
        fBusName->Disconnect();
}

void InputsUILegacy::ReconnectInputsUI()
{
    // Disconnect covers all 32 slots while Connect binds only the shown ones, so without this step
    // a slot dropped by a smaller count would stay bound.
    Disconnect();
    Connect();
}

void InputsUILegacy::SetActiveBus(unsigned long bus)
{
    fActiveBus = static_cast<uint32_t>(bus);
    ReconnectInputsUI();
}

void InputsUILegacy::SetValue(Value* value, float uiValue)
{
    if (value != nullptr && value == fActiveBusValue)
        SetActiveBus(UIValueAsCount(uiValue));
}

// Forgetting the Value keeps the destructor from calling DisconnectUIControl on a destroyed
// object.
void InputsUILegacy::ValueDestroyed(Value* value)
{
    if (value == fActiveBusValue)
        fActiveBusValue = nullptr;
}

void InputsUILegacy::ScrollPosChanged(ScrollBarBase*, unsigned long step)
{
    fFirst = static_cast<uint32_t>(step);
    ReconnectInputsUI();
}

// Scrolls no further than needed. With fFirst 4 and 8 slots, strips 4 to 11 are shown; strip 14
// gives fFirst 14 - 8 + 1 = 7, and strip 2 gives 2. The fVisible test keeps fFirst + fVisible - 1
// from wrapping when both are 0.
void InputsUILegacy::MakeChannelVisible(unsigned long strip)
{
    if (strip < fFirst)
        fFirst = static_cast<uint32_t>(strip);
    else if (fVisible > 0 && strip > fFirst + fVisible - 1)
        fFirst = static_cast<uint32_t>(strip - fVisible + 1);
    else
        return;
    ReconnectInputsUI();
}

// fFirst is kept unless the wider row would run past the end: 24 strips from 16 on, widened from 8
// to 12 slots, start at 12 after Connect.
void InputsUILegacy::Resize(long visible)
{
    fVisible = static_cast<uint32_t>(ClampSlots(visible));
    SetDimensions(kStripPitch * float(fVisible), kConsoleHeight);
    fScrollBar.SetWidth(static_cast<unsigned long>(kStripPitch) * fVisible);
    fBusName->MoveTo(AddRightOffset(DSP::kMixNameOffset));
    ReconnectInputsUI();
}
