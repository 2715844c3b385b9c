/*
 * Builds the settings panes for two USB interface models and keeps their menus, check boxes and
 * readouts in step with the device's Values. The shared base lays out the views in its
 * constructor; Connect then binds each Value to a slot and shows its present setting. Device
 * changes come in through SetValue, and user choices go out through ItemSelected or
 * RadioSetChanged, which store the number in the Value and then broadcast it. A row's routing is a
 * single number on the device but a source and a tap on screen, and HostInputRouting converts
 * between the two. The first model adds its scope check boxes through the hooks ConnectMore,
 * DisconnectMore, SetOtherValue and ForgetValue.
 */
#include "usbui/NaprilSetupPanes.h"

#include "analysis/AnalysisFieldStyles.h"
#include "controls/ConsoleSkin.h"
#include "controls/GroupOutline.h"
#include "controls/LCDLegacy.h"
#include "pages/TalkbackDialog.h"

#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <cmath>
#include <cstdio>

namespace
{
// Numbers by which the Device finds its Values. This one is looked up once per row in the host
// input section; the ones below belong to the device as a whole.
constexpr unsigned long kHostInputRouting = 1;
constexpr unsigned long kDeviceSampleRate = 5;
constexpr unsigned long kDeviceBufferMultiplier = 6;
constexpr unsigned long kDeviceScopeLeft = 16, kDeviceScopeRight = 17;
constexpr unsigned long kDeviceSerialNumber = 30;
constexpr unsigned long kDeviceDriverVersion = 31, kDeviceDriverBuild = 32;

constexpr float kLabelX = 30, kSourceX = 110, kTapX = 250;
// Menus sit this much higher than their row's label: a label at y 60 has its menus at y 57.
constexpr float kMenuRise = 3;
constexpr Zorbine::Point kTitleAt{35, 20};
constexpr float kCaptionX = 20, kReadoutX = 100;
constexpr float kFirmwareY = 210, kSerialY = 225, kDriverY = 240, kSampleRateY = 180;
constexpr Zorbine::Point kMultiplierCaptionAt{255, 205};
constexpr Zorbine::Point kMultiplierMenuAt{250, 225};
constexpr Zorbine::Point kStripAt{16, 273};
// Distances from the contents of a group box to its outline. The top offset is measured from the
// header's top, which makes the line start partway down the header text.
constexpr float kBoxLeftInset = 12, kBoxTopOffset = 6, kBoxRightOutset = 12, kBoxBottomOutset = 13;
constexpr float kCornerRadius = 8;
constexpr Zorbine::CommandSpecifier kPanesFileClose{2, 2};

// The first model's scope check boxes.
constexpr float kLeftBoxX = 70, kRightBoxX = 85, kBoxRowDrop = 1;

UString PaneText(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// A UI value as the menus' integer: toward zero; not-a-number and the far ends as nothing.
bool Whole(float x, int& out)
{
    // 2147483648 is one past the largest int, while -2147483648 still fits, hence the uneven
    // comparisons. Casting a float outside that range is undefined, so the test must come before
    // the cast.
    if (!std::isfinite(x) || x < -2147483648.0f || x >= 2147483648.0f)
        return false;
    // The fraction is dropped: 2.9 gives 2 and -0.5 gives 0.
    out = static_cast<int>(x);
    return true;
}

// The group box from the top-left corner to the bottom-right one, open under the header.
Zorbine::Rect Box(float left, float top, float right, float bottom)
{
    // Rect takes a width and a height, not a second corner: edges 18, 26, 400, 200 become {18, 26,
    // 382, 174}.
    return Zorbine::Rect{left, top, right - left, bottom - top};
}
} // namespace

// ---- USBSetupPane

USBSetupPane::USBSetupPane(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                           WindowManagerClient* windows, DeviceControllerClient* client, Layout const& layout,
                           HostInputRouting const& routing, std::vector<int> const& initialSources,
                           SourceMenuMaker makeSource)
    : Zorbine::RequestHandler(successor), fDevice(device), fWindows(windows), fClient(client),
      fRouting(routing), fLayout(layout), fStrip(GetSkinImage(kOrvoStrip))
{
    PlaceInView(parent, 0, 0);
    SetDimensions(GetDefaultSize());
    ShowHide(true);
    fTitle = MakeText(kTitleAt, layout.titleKey);
    // There is one row for each label key, and the row count follows from this everywhere in the
    // base class. The box computed below uses the first and the last row, so a layout needs at
    // least one.
    fRows.resize(layout.rowKeys.size());
    for (size_t n = 0; n < fRows.size(); ++n)
    {
        Row& row = fRows[n];
        // The at call throws if a model gives fewer initial sources than row keys.
        row.currentSource = initialSources.at(n);
        row.label = MakeText({kLabelX, layout.firstRowY + layout.rowPitch * float(n)}, layout.rowKeys[n]);
    }
    auto placeMenu = [this](USBMenuButton& menu, Zorbine::Point at, int selection)
    {
        menu.PlaceInView(this, at);
        menu.Resize(kSuperLongMenuLongSize);
        menu.ShowHide(true);
        menu.SetMenuItemSelectedListener(this);
        menu.SetSelection(selection);
    };
    // Source menus are all placed before the first tap menu, so the children are added kind by
    // kind, not row by row.
    for (size_t n = 0; n < fRows.size(); ++n)
    {
        fRows[n].source = makeSource();
        placeMenu(*fRows[n].source, {kSourceX, layout.firstRowY - kMenuRise + layout.rowPitch * float(n)},
                  fRows[n].currentSource);
    }
    for (size_t n = 0; n < fRows.size(); ++n)
    {
        fRows[n].tap = std::make_unique<USBPrePostEffectsRoutingMenu>();
        placeMenu(*fRows[n].tap, {kTapX, layout.firstRowY - kMenuRise + layout.rowPitch * float(n)},
                  fRows[n].currentTap);
    }
    const Zorbine::Rect title = fTitle->GetRect();
    // The right edge comes from the first row's tap menu and the bottom from the last row's source
    // menu, so the box grows with the number of rows. With the title at y 20 its top is at 26.
    fRoutingBox = Box(kLabelX - kBoxLeftInset, title.y + kBoxTopOffset,
                      RectRight(fRows.front().tap->GetRect()) + kBoxRightOutset,
                      RectBottom(fRows.back().source->GetRect()) + kBoxBottomOutset);
    fRoutingOutline = GetGroupOutline(fRoutingBox, title, kCornerRadius);

    if (layout.sampleRate)
    {
        fSampleRateCaption = MakeText({kCaptionX, kSampleRateY}, "Sample Rate:");
    }
    static constexpr char const* kCaptionKeys[3] = {"Firmware:", "Serial:", "Driver:"};
    static constexpr float kReadoutYs[3] = {kFirmwareY, kSerialY, kDriverY};
    for (int i = 0; i < 3; ++i)
        fCaptions[i] = MakeText({kCaptionX, kReadoutYs[i]}, kCaptionKeys[i]);
    // Without a sample rate in the layout this text stays null, and SetValue tests for that.
    if (layout.sampleRate)
        fSampleRateText = MakeText({kReadoutX, kSampleRateY}, nullptr);
    // Created empty; FillReadouts supplies the text once a device is connected.
    for (int i = 0; i < 3; ++i)
        fReadouts[i] = MakeText({kReadoutX, kReadoutYs[i]}, nullptr);

    // Caption and menu start hidden, because whether the device has a buffer multiplier is known
    // only in Connect. Their rectangles are still needed here to work out the outline.
    fMultiplierCaption = MakeText(kMultiplierCaptionAt, "HostBufferMultiplier", false);
    fMultiplierMenu = std::make_unique<HostBufferMultiplierMenu>();
    fMultiplierMenu->PlaceInView(this, kMultiplierMenuAt);
    fMultiplierMenu->Resize(kSuperLongMenuLongSize);
    fMultiplierMenu->SetMenuItemSelectedListener(this);
    fMultiplierMenu->SetSelection(1);
    fMultiplierMenu->ShowHide(false);
    const Zorbine::Rect menu = fMultiplierMenu->GetRect();
    fBufferBox = Box(menu.x - kBoxLeftInset, kMultiplierCaptionAt.y + kBoxTopOffset,
                     RectRight(menu) + kBoxRightOutset, RectBottom(menu) + kBoxBottomOutset);
    fBufferOutline = GetGroupOutline(fBufferBox, fMultiplierCaption->GetRect(), kCornerRadius);
}

// Detaches the base slots from their Values. A derived class with slots of its own must call
// Disconnect in its own destructor, since virtual calls made from here no longer reach its
// DisconnectMore.
USBSetupPane::~USBSetupPane()
{
    Disconnect();
    // The members go in the reverse of their order: multiplier menu first, title last.
}

// A null key leaves the view without text, for readouts that are filled later.
std::unique_ptr<ScopeTextView> USBSetupPane::MakeText(Zorbine::Point at, char const* key, bool shown)
{
    auto view = std::make_unique<ScopeTextView>();
    view->PlaceInView(this, at);
    if (key != nullptr)
        view->SetTextAndResize(Zorbine::LookupString(key));
    view->ShowHide(shown);
    return view;
}

// Overwrites the slot without releasing what it held, so call Disconnect before connecting again.
// The slot is filled before the pane registers itself, so a SetValue call made during registration
// would already find its slot.
void USBSetupPane::Bind(Value*& slot, Value* value)
{
    slot = value;
    if (value != nullptr)
        value->SetUIControl(this, true);
}

// Clearing the slot makes a repeated call do nothing, which the destructors rely on when
// Disconnect runs twice.
void USBSetupPane::Release(Value*& slot)
{
    if (slot != nullptr)
        slot->DisconnectUIControl(this);
    slot = nullptr;
}

void USBSetupPane::ShowRouting(Row& row, int routing)
{
    // Split works on copies that start with the row's present pair. A number it refuses therefore
    // leaves both the row and its menus unchanged.
    int source = row.currentSource, tap = row.currentTap;
    if (!fRouting.Split(routing, source, tap))
        return;
    row.currentSource = source;
    row.currentTap = tap;
    row.source->SetSelection(source);
    if (row.tap)
    {
        // A mix has no tap choice, so the menu is hidden, but its selection is still set for when
        // it shows again.
        row.tap->ShowHide(!fRouting.IsMix(source));
        row.tap->SetSelection(tap);
    }
}

// Binds the Values and brings the views up to date. Call it on a finished object: from a base
// constructor, ConnectMore would not reach the derived class. Without a device it only asks for a
// redraw.
void USBSetupPane::Connect()
{
    if (fDevice == nullptr)
    {
        Inval();
        return;
    }
    for (size_t n = 0; n < fRows.size(); ++n)
    {
        Row& row = fRows[n];
        Bind(row.value, fDevice->GetValueByName(kSectionHostInput, n, 0, kHostInputRouting));
        int routing = 0;
        // A row with no Value, or with one that is not a usable whole number, keeps the selection
        // it already had.
        if (row.value != nullptr && Whole(row.value->GetUIControlValue(), routing))
            ShowRouting(row, routing);
    }
    if (fLayout.sampleRate)
    {
        Bind(fSampleRateValue, fDevice->GetDeviceValueByName(kDeviceSampleRate));
        // Goes through SetValue so that the first reading is formatted just like later changes.
        if (fSampleRateValue != nullptr)
            SetValue(fSampleRateValue, fSampleRateValue->GetUIControlValue());
    }
    ConnectMore();
    FillReadouts();
    Bind(fMultiplierValue, fDevice->GetDeviceValueByName(kDeviceBufferMultiplier));
    int multiplier = 0;
    if (fMultiplierValue != nullptr && fMultiplierMenu &&
        Whole(fMultiplierValue->GetUIControlValue(), multiplier))
        fMultiplierMenu->SetSelection(multiplier);
    // A device without this Value shows neither caption nor menu, and Draw leaves out their
    // outline by the same test.
    fMultiplierCaption->ShowHide(fMultiplierValue != nullptr);
    fMultiplierMenu->ShowHide(fMultiplierValue != nullptr);
    Inval();
}

// Reads the version and serial texts once and binds none of them, so they do not follow later
// changes. It uses the device unchecked; Connect calls it after its own null test.
void USBSetupPane::FillReadouts()
{
    Device::FirmwareVersion version;
    fDevice->GetCurrentFirmwareVersion(version);
    fReadouts[0]->SetTextAndResize(version.ConvertToUString());
    if (Value* serial = fDevice->GetDeviceValueByName(kDeviceSerialNumber))
    {
        // The serial number is an unsigned word.
        char text[64];
        // Pads to eight digits, so 1234 reads NP00001234, and longer numbers are not cut. Reading
        // an integer matters: a float holds every whole number exactly only up to 16777216.
        std::snprintf(text, sizeof text, "NP%08lu", static_cast<unsigned long>(serial->GetAsUInt32()));
        fReadouts[1]->SetTextAndResize(UString(text, UString::kOneByteEncoding));
    }
    UString driver;
    if (Value* word = fDevice->GetDeviceValueByName(kDeviceDriverVersion))
    {
        driver = ConvertDriverVersionToUString(word->GetAsUInt32());
        driver.append(PaneText("   "));
    }
    // The build is shown as a signed number, so a word of 0xFFFFFFFF reads -1. If there is no
    // version, the build stands alone without the three spaces.
    if (Value* build = fDevice->GetDeviceValueByName(kDeviceDriverBuild))
        driver.append(PaneText(std::to_string(static_cast<int32_t>(build->GetAsUInt32())).c_str()));
    fReadouts[2]->SetTextAndResize(driver);
}

void USBSetupPane::Disconnect()
{
    for (Row& row : fRows)
        Release(row.value);
    Release(fSampleRateValue);
    Release(fMultiplierValue);
    DisconnectMore();
    Inval();
}

// Only clears the slots that point to the dying Value. It does not call DisconnectUIControl,
// unlike Release, because the Value itself is going away.
void USBSetupPane::ValueDestroyed(Value* value)
{
    for (Row& row : fRows)
        if (row.value == value)
            row.value = nullptr;
    if (fSampleRateValue == value)
        fSampleRateValue = nullptr;
    if (fMultiplierValue == value)
        fMultiplierValue = nullptr;
    ForgetValue(value);
}

// Brings a change from the device to the screen, finding the view by comparing the Value with each
// slot. It writes nothing back to the Value.
void USBSetupPane::SetValue(Value* value, float x)
{
    if (value == nullptr)
        return;
    for (Row& row : fRows)
    {
        if (row.value == value)
        {
            int routing = 0;
            if (Whole(x, routing))
                ShowRouting(row, routing);
            // The Value belonged to this row even if its number was unusable, so the search ends
            // here either way.
            return;
        }
    }
    if (value == fSampleRateValue && fSampleRateText)
    {
        char text[64];
        // Rounds to whole hertz: 44100 reads "44100 Hz".
        std::snprintf(text, sizeof text, "%.0f Hz", x);
        fSampleRateText->SetTextAndResize(UString(text, UString::kOneByteEncoding));
        return;
    }
    // The hook receives Values that no base slot holds, such as the scope channels of the first
    // model.
    if (value != fMultiplierValue)
        SetOtherValue(value, x);
}

void USBSetupPane::WriteRouting(Row& row)
{
    if (row.value == nullptr)
        return;
    // The broadcast takes no number of its own, so the Value must hold the joined one before it is
    // called.
    row.value->SetUIControlValue(static_cast<float>(fRouting.Join(row.currentSource, row.currentTap)), 0,
                                 this);
    row.value->BroadcastToHardware();
}

void USBSetupPane::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    if (menu == nullptr)
        return;
    // Narrowing to 32 signed bits first turns an item number stored as 0xFFFFFFFF back into -1,
    // even where unsigned long has 64 bits.
    const auto chosen = static_cast<int>(static_cast<int32_t>(value));
    for (Row& row : fRows)
    {
        if (menu == static_cast<Zorbine::DynamicMenu*>(row.source.get()))
        {
            row.currentSource = chosen;
            if (row.tap)
            {
                row.tap->ShowHide(!fRouting.IsMix(chosen));
                // Must run before the selection is read below, since it may move the tap menu to
                // another item.
                fRouting.MaybeEnablePreEffects(row.tap.get(), chosen);
                // The row's tap follows the menu when it fell back from a withheld item, so the
                // number written is the one the menus show.
                row.currentTap = row.tap->GetSelection();
            }
            WriteRouting(row);
            return;
        }
    }
    for (Row& row : fRows)
    {
        // A row without a tap menu cannot match, because a null menu was turned away at the top.
        if (menu == static_cast<Zorbine::DynamicMenu*>(row.tap.get()))
        {
            row.currentTap = chosen;
            WriteRouting(row);
            return;
        }
    }
    if (menu == static_cast<Zorbine::DynamicMenu*>(fMultiplierMenu.get()) && fMultiplierValue != nullptr)
    {
        fMultiplierValue->SetUIControlValue(static_cast<float>(value), 0, this);
        fMultiplierValue->BroadcastToHardware();
    }
}

bool USBSetupPane::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    return spec == kPanesFileClose;
}

bool USBSetupPane::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    if (!CanHandle(spec))
        return false;
    // No member is used after this call; keep it last in case the client drops the pane in
    // response. The command counts as handled even without a window manager.
    if (fWindows != nullptr)
        fWindows->WindowClosedNotification(this);
    return true;
}

void USBSetupPane::DoDraw(Zorbine::DrawingContext& context)
{
    ContextPaneCanvas canvas(context);
    Draw(canvas);
}

void USBSetupPane::Draw(PaneCanvas& canvas)
{
    // The background goes first, as it covers the whole pane and would paint over the strip and
    // the outlines.
    canvas.FillRect(GetLocalRect(), kRGBARightBGColor);
    canvas.DrawImage(fStrip, kStripAt);
    canvas.StrokePath(fRoutingOutline, 1, kRGBAGroupOutline);
    if (fMultiplierValue != nullptr)
        canvas.StrokePath(fBufferOutline, 1, kRGBAGroupOutline);
}

// ---- NaprilSetupNoDeviceSelect

namespace
{
USBSetupPane::Layout const& FirstLayout()
{
    // Four rows at y 60, 90, 120 and 150, without a sample rate. Being static, the layout outlives
    // the panes built from it.
    static const USBSetupPane::Layout layout{
        "USBRoutingToHost", {"USBInput1", "USBInput2", "USBInput3", "USBInput4"}, 60, 30, false};
    return layout;
}

USBSetupPane::Layout const& SecondLayout()
{
    // Two rows at y 50 and 80, with the sample rate shown.
    static const USBSetupPane::Layout layout{
        "Scope / Return Channel Selection", {"Return 1", "Return 2"}, 50, 30, true};
    return layout;
}
} // namespace

NaprilSetupNoDeviceSelect::NaprilSetupNoDeviceSelect(Zorbine::RequestHandler* successor, Device* device,
                                                     Zorbine::View* parent, WindowManagerClient* windows,
                                                     DeviceControllerClient* client)
    : USBSetupPane(successor, device, parent, windows, client, FirstLayout(), HostInputRouting::First(),
                   {2, 3, 4, 5}, [] { return std::unique_ptr<USBMenuButton>(new USBRoutingMenu); })
{
    for (size_t n = 0; n < 4; ++n)
    {
        for (int side = 0; side < 2; ++side)
        {
            auto box = std::make_unique<TBOutputEnableCheckBox>();
            box->PlaceInView(this, side == 0 ? kLeftBoxX : kRightBoxX,
                             FirstLayout().firstRowY + kBoxRowDrop + FirstLayout().rowPitch * float(n));
            box->ShowHide(true);
            box->SetClient(this);
            box->SetAllowClickToOffState(false);
            // Left and right boxes alternate in the array, so row 2 has its left box at 4 and its
            // right box at 5. CheckBox and the radio sets below count on this order.
            fCheckBoxes[2 * n + side] = std::move(box);
        }
    }
    fScopeCaption = std::make_unique<ScopeTextView>();
    fScopeCaption->PlaceInView(this, 0, 0);
    const Zorbine::Rect left = fCheckBoxes[0]->GetRect();
    const Zorbine::Rect right = fCheckBoxes[1]->GetRect();
    // Reaches 10 beyond the outer edges of both columns, which centres the caption over the pair.
    // It ends at y 55, above the first boxes at y 61.
    fScopeCaption->SetRect(Zorbine::Rect{left.x - 10, 40, RectRight(right) + 10 - (left.x - 10), 15});
    fScopeCaption->ShowHide(true);
    fScopeCaption->SetText(Zorbine::LookupString("Scope"));
    fScopeCaption->SetAlignment(Zorbine::kTextAlignCenter);
    fLeftSet = std::make_unique<RadioSet>();
    fRightSet = std::make_unique<RadioSet>();
    for (RadioSet* set : {fLeftSet.get(), fRightSet.get()})
    {
        set->SetClient(this);
        set->SetAllowOffState(false);
    }
    for (size_t n = 0; n < 4; ++n)
    {
        fLeftSet->AddButton(fCheckBoxes[2 * n].get());
        fRightSet->AddButton(fCheckBoxes[2 * n + 1].get());
    }
}

NaprilSetupNoDeviceSelect::~NaprilSetupNoDeviceSelect()
{
    // Needed here although the base destructor does the same: this is the last point at which
    // DisconnectMore still releases the scope Values.
    Disconnect();
    // The radio sets go before their check boxes (they detach themselves from them).
}

TBOutputEnableCheckBox* NaprilSetupNoDeviceSelect::CheckBox(bool left, size_t row) const
{
    return row < 4 ? fCheckBoxes[2 * row + (left ? 0 : 1)].get() : nullptr;
}

ButtonView* NaprilSetupNoDeviceSelect::ButtonFor(float id, bool left) const
{
    // Not-a-number fails every comparison, so it would slip past both range tests below and reach
    // the cast, which is undefined for it.
    if (std::isnan(id))
        return nullptr;
    // Negative ids fall to the first row, while 4 and above have no button: -1 gives row 0, 3.9
    // gives row 3, 4 gives null.
    const float clamped = id < 0 ? 0 : id;
    if (clamped >= 4)
        return nullptr;
    return CheckBox(left, static_cast<size_t>(clamped));
}

ButtonView* NaprilSetupNoDeviceSelect::ConvertScopeLHostInIDToButton(float id) const
{
    return ButtonFor(id, true);
}

ButtonView* NaprilSetupNoDeviceSelect::ConvertScopeRHostInIDToButton(float id) const
{
    return ButtonFor(id, false);
}

// Lights the box for the Value's present channel. If the id has no button, the radio set stays as
// it was.
void NaprilSetupNoDeviceSelect::ShowScope(Value* value, bool left)
{
    if (value == nullptr)
        return;
    // The Value's own UI value, read again.
    if (ButtonView* button = ButtonFor(value->GetUIControlValue(), left))
        (left ? fLeftSet : fRightSet)->SetState(button);
}

void NaprilSetupNoDeviceSelect::ConnectMore()
{
    Bind(fScopeLeft, fDevice->GetDeviceValueByName(kDeviceScopeLeft));
    ShowScope(fScopeLeft, true);
    Bind(fScopeRight, fDevice->GetDeviceValueByName(kDeviceScopeRight));
    ShowScope(fScopeRight, false);
}

void NaprilSetupNoDeviceSelect::DisconnectMore()
{
    Release(fScopeLeft);
    Release(fScopeRight);
}

// The number passed in is ignored, because ShowScope asks the Value itself.
void NaprilSetupNoDeviceSelect::SetOtherValue(Value* value, float)
{
    if (value == fScopeLeft)
        ShowScope(fScopeLeft, true);
    else if (value == fScopeRight)
        ShowScope(fScopeRight, false);
}

void NaprilSetupNoDeviceSelect::ForgetValue(Value* value)
{
    if (fScopeLeft == value)
        fScopeLeft = nullptr;
    if (fScopeRight == value)
        fScopeRight = nullptr;
}

// The set tells the side and the button's place in that column tells the channel, the reverse of
// ButtonFor: the third left box writes 2 to the left scope Value. A button from the other column
// matches nothing, and nothing is written.
void NaprilSetupNoDeviceSelect::RadioSetChanged(RadioSet* set, ButtonView* button, eBtnState, unsigned long)
{
    if (set == nullptr || button == nullptr)
        return;
    const bool left = set == fLeftSet.get();
    if (!left && set != fRightSet.get())
        return;
    for (size_t n = 0; n < 4; ++n)
    {
        if (button != CheckBox(left, n))
            continue;
        Value* scope = left ? fScopeLeft : fScopeRight;
        if (scope != nullptr)
        {
            scope->SetUIControlValue(static_cast<float>(n), 0, this);
            scope->BroadcastToHardware();
        }
        return;
    }
}

// ---- NaprilIISetup

NaprilIISetup::NaprilIISetup(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                             WindowManagerClient* windows, DeviceControllerClient* client)
    : USBSetupPane(successor, device, parent, windows, client, SecondLayout(), HostInputRouting::Second(),
                   {8, 9}, [] { return std::unique_ptr<USBMenuButton>(new USBRoutingMenuNPII); })
{
}

void NaprilIISetup::ConvertBusOrderToBusAndPrePost(int routing, int& source, int& tap)
{
    // Split's result is dropped, so a caller that must notice a refused number has to set source
    // and tap beforehand and compare. The table is the one this pane's rows use.
    HostInputRouting::Second().Split(routing, source, tap);
}

int NaprilIISetup::ConvertBusAndPrePostToBusOrder(int source, int tap)
{
    return HostInputRouting::Second().Join(source, tap);
}

bool NaprilIISetup::IsBusAMix(int source)
{
    return HostInputRouting::Second().IsMix(source);
}

bool NaprilIISetup::BusItemHasPreEffectsOption(int source)
{
    return HostInputRouting::Second().HasPreEffects(source);
}

void NaprilIISetup::MaybeEnablePreEffects(USBPrePostEffectsRoutingMenu* menu, int source)
{
    HostInputRouting::Second().MaybeEnablePreEffects(menu, source);
}

// Any kind other than kNaprilII gets the first model's pane. The constructors do not call Connect,
// so the new pane shows its initial selections until that is done. The function keeps no pointer
// to it.
ConsoleWindow* MakeNaprilSetupPane(SetupPaneKind kind, Zorbine::RequestHandler* successor, Device* device,
                                   Zorbine::View* parent, WindowManagerClient* windows,
                                   DeviceControllerClient* client)
{
    if (kind == SetupPaneKind::kNaprilII)
        return new NaprilIISetup(successor, device, parent, windows, client);
    return new NaprilSetupNoDeviceSelect(successor, device, parent, windows, client);
}
