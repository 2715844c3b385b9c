/*
 * Two classes pass a choice round in a loop. A pick in a menu goes from ItemSelected through the
 * panel's InputSelectMenuChanged to the stream listener, and the resulting change of the scope
 * Value returns through SetValue, which looks up the input's name again. The menus keep plain
 * pointers to Values with which they are registered as UI controls, so each pointer is dropped
 * either by unregistering or in ValueDestroyed. Constructing the panel does not bind the menus;
 * its Connect must follow.
 */
#include "usbui/LegacyScopeSelect.h"

#include "usbui/USBRoutingMenus.h"

#include "analysis/AnalysisFieldStyles.h"
#include "controls/ConsoleSkin.h"
#include "controls/MixMenus.h"

#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

namespace
{
constexpr unsigned long kScopeSectionHostInput = 8;
constexpr unsigned long kHostInputName = 2;
constexpr unsigned long kScopeLeftHostIn = 16;
constexpr unsigned long kScopeRightHostIn = 17;

// The result can be null, and both callers test it before use.
Value* HostInputName(Device* device, unsigned long index)
{
    return device->GetValueByName(kScopeSectionHostInput, index, 0, kHostInputName);
}
} // namespace

// ---- InputSelectMenuLegacy

InputSelectMenuLegacy::InputSelectMenuLegacy()
    : fTextRect(kSuperLongMenuStringRect), fImage(GetSkinImage(kMenuLong))
{
    SetUpMenuView(*this, *this, kSuperLongMenuLongSize);
}

InputSelectMenuLegacy::~InputSelectMenuLegacy()
{
    // The Values know this menu by address, so it unregisters from them before it goes.
    Disconnect();
}

// Needs a bound scope Value; both callers check fScopeHostInValue first.
uint32_t InputSelectMenuLegacy::ScopeIndex() const
{
    return UIValueAsCount(fScopeHostInValue->GetUIControlValue());
}

void InputSelectMenuLegacy::Connect(Device* device, bool left)
{
    // A repeated call must first unregister from the Values of the earlier device or side. With a
    // null device the menu then simply stays unbound.
    Disconnect();
    fDevice = device;
    fIsLeft = left;
    if (device == nullptr)
    {
        return;
    }
    fScopeHostInValue = device->GetDeviceValueByName(left ? kScopeLeftHostIn : kScopeRightHostIn);
    if (fScopeHostInValue == nullptr)
    {
        return;
    }
    fScopeHostInValue->SetUIControl(this, true);
    // The selection is read here directly, so it is right even if registering reports no value.
    fSelection = ScopeIndex();
    ConnectChannelName();
    Inval();
}

void InputSelectMenuLegacy::ConnectChannelName()
{
    // The old name is released before any test, so every early way out leaves fNameValue null and
    // the menu draws an empty text.
    DisconnectChannelName();
    if (fDevice == nullptr || fScopeHostInValue == nullptr)
    {
        return;
    }
    const uint32_t index = ScopeIndex();
    // An index past the enabled inputs binds no name: with 8 inputs enabled, 7 is the last that
    // gets one.
    if (index < fDevice->GetNumEnabledHostInputs())
    {
        fNameValue = HostInputName(fDevice, index);
        if (fNameValue != nullptr)
        {
            fNameValue->SetUIControl(this, true);
        }
    }
}

void InputSelectMenuLegacy::DisconnectChannelName()
{
    if (fNameValue != nullptr)
    {
        fNameValue->DisconnectUIControl(this);
    }
    fNameValue = nullptr;
}

void InputSelectMenuLegacy::Disconnect()
{
    DisconnectChannelName();
    if (fScopeHostInValue != nullptr)
    {
        fScopeHostInValue->DisconnectUIControl(this);
    }
    fScopeHostInValue = nullptr;
    fDevice = nullptr;
}

void InputSelectMenuLegacy::SetValue(Value* value, float x)
{
    // This menu is also registered with the name Value, whose numeric reports must not move the
    // selection. The null test is needed because an unbound menu has a null fScopeHostInValue,
    // which a null argument would match.
    if (value == nullptr || value != fScopeHostInValue)
    {
        return;
    }
    fSelection = UIValueAsCount(x);
    // ConnectChannelName takes the index from the Value itself, not from x, so it relies on the
    // Value already holding the new number when it reports.
    ConnectChannelName();
    Inval();
}

void InputSelectMenuLegacy::SetValue(Value* value, UString const&)
{
    if (value != nullptr && value == fNameValue)
    {
        // A renamed input needs only a repaint, since Draw fetches the text from the Value each
        // time.
        Inval();
    }
}

// Only forgets the pointer and makes no call on the dying Value. Without this, a later Disconnect
// would use a destroyed object.
void InputSelectMenuLegacy::ValueDestroyed(Value* value)
{
    if (value == fNameValue)
    {
        fNameValue = nullptr;
    }
    if (value == fScopeHostInValue)
    {
        fScopeHostInValue = nullptr;
    }
}

void InputSelectMenuLegacy::Resize(Zorbine::Size const& size)
{
    SetDimensions(size);
    // For a menu 100 wide the text is 83 wide, from x 4 to 87, which leaves 13 free at the right
    // edge.
    fTextRect = Zorbine::Rect{4, 3, size.width - 17, 13};
}

void InputSelectMenuLegacy::RebuildMenu()
{
    Clear();
    if (fDevice != nullptr)
    {
        for (unsigned long i = 0; i < fDevice->GetNumEnabledHostInputs(); ++i)
        {
            Value* name = HostInputName(fDevice, i);
            if (name == nullptr)
            {
                continue;
            }
            // The host-input index travels as the item's value, so skipped inputs do not shift the
            // rest: if input 2 has no name Value, input 3 becomes the third item but still reports
            // 3.
            const unsigned short item = AppendItem(name->GetString(), i);
            if (i == fSelection)
            {
                SetCurrentItem(item);
            }
        }
    }
    Inval();
}

void InputSelectMenuLegacy::DoClick(Zorbine::Point const&, unsigned long, bool)
{
    // Built anew at each click, so the list shows the names and the enabled count of this moment.
    RebuildMenu();
    PopUp(*this, *this);
}

void InputSelectMenuLegacy::ItemSelected(Zorbine::DynamicMenu*, unsigned short, unsigned long value)
{
    // The selection changes at once, but the drawn name stays the old one until the scope Value
    // reports the change to SetValue.
    fSelection = static_cast<uint32_t>(value);
    Inval();
    // The count is tested again because it may have shrunk since the list was built.
    if (fDevice != nullptr && value < fDevice->GetNumEnabledHostInputs() && fListener != nullptr)
    {
        fListener->InputSelectMenuChanged(this, value);
    }
}

bool InputSelectMenuLegacy::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

void InputSelectMenuLegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void InputSelectMenuLegacy::Draw(ControlCanvas& canvas)
{
    // The alpha is set before any drawing so that it applies to the background and the text alike.
    if (!IsEnabled())
    {
        canvas.SetAlpha(kMenuDisabledAlpha);
    }
    const UString text = fNameValue != nullptr ? fNameValue->GetString() : UString();
    DoDrawMenuBackground(canvas, *this, fImage);
    canvas.DrawString(text, fTextRect, Zorbine::kTextAlignCenter);
}

// ---- LegacyScopeSelect

LegacyScopeSelect::LegacyScopeSelect(Device* device, DeviceControllerClient* client, LCDLegacy* lcd)
    : fDevice(device), fClient(client)
{
    SetDimensions(GetDefaultSize());
    auto label = [this](Zorbine::Point at, char const* key)
    {
        auto view = std::make_unique<ScopeTextView>();
        view->PlaceInView(this, at);
        view->ShowHide(true);
        view->SetTextAndResize(Zorbine::LookupString(key));
        return view;
    };
    auto menu = [this](Zorbine::Point at)
    {
        auto view = std::make_unique<InputSelectMenuLegacy>();
        view->PlaceInView(this, at);
        view->ShowHide(true);
        view->Resize(kMenuSize);
        view->SetListener(this);
        return view;
    };
    fTitle = label({15, 0}, "ScopeChannelSelection");
    fLeftLabel = label({10, 20}, "Left");
    fRightLabel = label({10, 45}, "Right");
    // At 100 by 21 the menus cover y 17 to 38 and 42 to 63 and end at x 140, inside the panel's
    // 147 by 70.
    fLeftMenu = menu({40, 17});
    fRightMenu = menu({40, 42});
    if (StreamListener* listener = Listener())
    {
        listener->SetSelector(this);
    }
    fLCDClient = std::make_unique<LCDClient>(lcd);
    fLCDClient->SetDescriptions(Zorbine::LookupString("ScopeChannelSelection"), UString());
    // Must come last: it uses both menus and the LCD client without testing them.
    SetFlyoverRects();
}

LegacyScopeSelect::~LegacyScopeSelect()
{
    Disconnect();
    StreamListener* listener = Listener();
    // Another selector may have taken the place since, and it must not be removed.
    if (listener != nullptr && listener->GetSelector() == this)
    {
        listener->SetSelector(nullptr);
    }
    // The members go in the reverse of their order: LCD client, menus, labels, title.
}

StreamListener* LegacyScopeSelect::Listener() const
{
    // Asked of the client at each use and not stored, so callers must be ready for null each time.
    return fClient != nullptr ? fClient->GetStreamListener() : nullptr;
}

void LegacyScopeSelect::Connect()
{
    if (fLeftMenu)
    {
        fLeftMenu->Connect(fDevice, true);
    }
    if (fRightMenu)
    {
        fRightMenu->Connect(fDevice, false);
    }
}

void LegacyScopeSelect::Disconnect()
{
    if (fLeftMenu)
    {
        fLeftMenu->Disconnect();
    }
    if (fRightMenu)
    {
        fRightMenu->Disconnect();
    }
}

void LegacyScopeSelect::SetFlyoverRects()
{
    using namespace LCDLegacyStrings;
    fLCDClient->SetRect(fLeftMenu->GetRect(), kLCDScopeStreamL, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fLCDClient->SetRect(fRightMenu->GetRect(), kLCDScopeStreamR, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fLCDClient->SetRect(GetLocalRect(), kLCDEmpty, kLCDEmpty, kLCDEmpty, kLCDEmpty);
}

void LegacyScopeSelect::InputSelectMenuChanged(InputSelectMenuLegacy* menu, unsigned long index)
{
    StreamListener* listener = Listener();
    if (listener == nullptr || menu == nullptr)
    {
        return;
    }
    // The menu's host-input index is the position in the listener's list.
    std::vector<StreamListener::InputInfo> const& inputs = listener->GetInputList();
    // The device's enabled count, which the menu checked, and this list are separate, so the index
    // is checked here too.
    if (index >= inputs.size())
    {
        return;
    }
    const StreamListener::InputInfo chosen = inputs[index]; // the list may change under the echo
    // The side is told by which menu reports; a menu that is neither of the two changes nothing.
    if (menu == fLeftMenu.get())
    {
        listener->SelectDeviceInputL(chosen, true);
    }
    else if (menu == fRightMenu.get())
    {
        listener->SelectDeviceInputR(chosen, true);
    }
}

bool LegacyScopeSelect::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureMousePosition || feature == kViewFeatureTransparent;
}

void LegacyScopeSelect::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    if (!fLCDClient)
    {
        return;
    }
    if (info == kMouseEnteredOrMoved)
    {
        fLCDClient->OnMouseOver(p);
    }
    else if (info == kMouseLeft)
    {
        fLCDClient->OnMouseOut();
    }
}

void LegacyScopeSelect::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void LegacyScopeSelect::Draw(ControlCanvas& canvas)
{
    if (fTitle)
    {
        // Only the strip behind the title is filled; the rest of the panel is left as it is, in
        // keeping with the transparent feature.
        canvas.FillRect(fTitle->GetRect(), kRGBARightBGColor);
    }
}
