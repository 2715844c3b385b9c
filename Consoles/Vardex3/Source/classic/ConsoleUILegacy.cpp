/*
 * Builds and runs the classic console: a strip row on the left and a panel whose parts are all
 * placed relative to GetRightOffset(), which depends on the number of strips shown. A drag on the
 * grow box goes through DoTrack to ResizePx, which turns pixels into strips, and then to
 * ShowStrips, which updates the size, moves the panel and informs the window manager. fShown is
 * what the window displays now, while fPreferred is what was last chosen and is what gets stored
 * when the window goes away. Modal pop-ups and the talkback dialog share one fader, so only one of
 * them is meant to be open at a time.
 */
#include "classic/ConsoleUILegacy.h"

#include "classic/ClassicHelp.h"
#include "classic/InputsUILegacy.h"

#include "pages/TalkbackDialog.h"
#include "pages/TalkbackUILegacy.h"
#include "strips/DSPMonitor.h"
#include "usbui/LegacyScopeSelect.h"

#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/MixMenus.h"
#include "model/Device.h"
#include "model/Saturate.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cstdlib>

using namespace Classic;

namespace
{
constexpr char const* kPrefConsoleWindowWidth = "ConsoleWindowWidth";
constexpr Device::eDeviceFeature kScopeStreams = 5, kActiveChannelAnalysis = 6, kCard13 = 13, kCard14 = 14;
constexpr unsigned long kDSPUsage = 10; // device parameter
constexpr float kTileStart = 100, kTilePitch = 100;
constexpr float kDSPTextLead = 23;
} // namespace

// The strip count is capped at kSlots before it is cast to long, so a huge unsigned count cannot
// turn negative on its way into ClampSlots. The preference starts equal to the count shown.
ConsoleUILegacy::ConsoleUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* parent,
                                 WindowManagerClient* windowManager, DeviceControllerClient* controller,
                                 unsigned long strips)
    : Zorbine::RequestHandler(successor),
      fShown(static_cast<uint32_t>(ClampSlots(long(std::min(strips, kSlots))))), fPreferred(fShown),
      fDevice(device), fWindowManager(windowManager), fLeftBackground(GetSkinImage(kBackgroundLeftLegacy)),
      fTile(GetSkinImage(kBackgroundTileLegacy)), fGrowBox(GetSkinImage(kGrowBox))
{
    PlaceInView(parent, 0, 0);
    SetDimensions(float(WindowWidth(fShown)), float(kHeight));
    ShowHide(true);

    if (fDevice != nullptr)
    {
        // Both flags must be read before the first IsCard() call below, because that answer picks
        // the LCD class, its offset, the DSP bar and the right background. Without a device they
        // stay false and the console is built as a non-card one.
        fCard13 = fDevice->GetDeviceFeatures(kCard13);
        fCard14 = fDevice->GetDeviceFeatures(kCard14);
    }
    if (IsCard())
    {
        fDSPIndicator = std::make_unique<QLDSPResourceIndicator>();
        fDSPIndicator->PlaceInView(this, AddRightOffset(DSP::kDSPMonitorOffset));
        fDSPIndicator->SetDimensions(DSP::kDSPMonitorSize);
        fDSPIndicator->ShowHide(true);
        fLCD = std::make_unique<LCDLegacyPCI>();
    }
    else
    {
        fLCD = std::make_unique<LCDLegacy>();
    }
    // The LCD has to exist before the row, the talkback panel, the mix-select client and the scope
    // selector, which are all given its raw pointer.
    fLCD->PlaceInView(this, AddRightOffset(LCDOffset()));
    fLCD->ShowHide(true);

    fRow = std::make_unique<InputsUILegacy>(successor, device, this, fLCD.get(), fShown);
    fRow->ShowHide(true);
    fSolo = std::make_unique<SoloLightLegacy>();
    fSolo->PlaceInView(this, AddRightOffset(DSP::kSoloLightOffset));
    fSolo->ShowHide(true);
    fTalkback = std::make_unique<TalkbackUILegacy>(fLCD.get());
    fTalkback->PlaceInView(this, AddRightOffset(DSP::kTalkbackSectionOffset));
    fTalkback->ShowHide(true);
    fMixSelect = std::make_unique<MixSelectMenu>(device);
    fMixSelect->PlaceInView(this, AddRightOffset(DSP::kMixSelectMenu));
    fMixSelect->ShowHide(true);
    fMixSelect->DrawTriangle(false);
    fPopups = std::make_unique<ConsolePopups>(this, ConsoleFamily::kClassic);
    fDialog = std::make_unique<TalkbackDialog>(this, this);
    fMixSelectClient = std::make_unique<LCDMixMasterClient>(fLCD.get());
    SetFlyoverRects();

    // The selector needs the first feature present and the second absent; a device with both gets
    // none.
    const bool scopeStreams = fDevice != nullptr && fDevice->GetDeviceFeatures(kScopeStreams) &&
                              !fDevice->GetDeviceFeatures(kActiveChannelAnalysis);
    if (scopeStreams)
    {
        fScopeSelect = std::make_unique<LegacyScopeSelect>(device, controller, fLCD.get());
        fScopeSelect->PlaceInView(this, AddRightOffset(DSP::kScopeSelectOffset));
        fScopeSelect->ShowHide(true);
    }
    // The card background wins over the scope one, so a card with scope streams still gets
    // kBackgroundRightPCI.
    fRightBackground = GetSkinImage(IsCard()       ? kBackgroundRightPCI
                                    : scopeStreams ? kBackgroundRightGL
                                                   : kBackgroundRightLegacy);
}

// It is the preferred count that is stored, not the count shown, so a time spent on a device with
// fewer strips does not shrink the stored choice.
ConsoleUILegacy::~ConsoleUILegacy()
{
    if (fDevice != nullptr)
        StoreNumber(fDevice->GetDeviceUID(), kPrefConsoleWindowWidth, long(fPreferred));
    // The reverse of creation, except that the row, whose strips point to the LCD, goes before it.
    fScopeSelect.reset();
    fMixSelectClient.reset();
    fDialog.reset();
    fPopups.reset();
    fMixSelect.reset();
    fTalkback.reset();
    fSolo.reset();
    fDSPIndicator.reset();
    fRow.reset();
    fLCD.reset();
}

Zorbine::Point ConsoleUILegacy::LCDOffset() const
{
    return IsCard() ? DSP::kLCDLegacyPCIOffset : DSP::kLCDLegacyOffset;
}

// The x position where the right-hand panel starts: 8 strips give 8 * 82 = 656 plus the inputs
// offset. It follows fShown, so whatever was placed with it must be moved again when fShown
// changes.
unsigned long ConsoleUILegacy::GetRightOffset() const
{
    return static_cast<unsigned long>(float(kStripWidth) * float(fShown) + DSP::kInputsOffset.x);
}

Zorbine::Point ConsoleUILegacy::AddRightOffset(Zorbine::Point p) const
{
    return {p.x + float(GetRightOffset()), p.y};
}

Zorbine::Rect ConsoleUILegacy::AddRightOffset(Zorbine::Rect r) const
{
    const float left = std::min(r.x, r.x + r.width), top = std::min(r.y, r.y + r.height);
    return {left + float(GetRightOffset()), top, r.width, r.height};
}

// ---- connection

void ConsoleUILegacy::ReconnectAll()
{
    // The row goes first because it may change the strip count, which resizes the window and moves
    // the whole panel. Each part after it is disconnected before it is connected again, so that no
    // old binding remains next to the new one.
    ReconnectInputsUI();
    fSolo->Disconnect();
    fSolo->Connect(fDevice);
    fTalkback->Disconnect();
    fTalkback->Connect(fDevice);
    fDialog->DisconnectBusAssigns();
    fDialog->Disconnect();
    fDialog->Connect(fDevice);
    fDialog->ConnectBusAssigns(fDevice);
    fLCD->Disconnect();
    fLCD->Connect(fDevice);
    fMixSelectClient->Disconnect();
    fMixSelectClient->Connect(fDevice);
    SetFlyoverRects();
    if (fDSPIndicator)
    {
        fDSPIndicator->Disconnect();
        // Without a device the bar is connected to null rather than left on its earlier value.
        fDSPIndicator->Connect(fDevice != nullptr ? fDevice->GetDeviceValueByName(kDSPUsage) : nullptr);
    }
    if (fScopeSelect)
    {
        fScopeSelect->Disconnect();
        fScopeSelect->Connect();
    }
}

// Zero without a device, but at least one strip with a device, even if it reports none; never more
// than kSlots.
unsigned long ConsoleUILegacy::GetMaxNumChannelStripsInThisContext() const
{
    if (fDevice == nullptr)
        return 0;
    const unsigned long strips = fDevice->GetNumInputChannelStrips();
    return strips == 0 ? 1 : std::min(strips, kSlots);
}

unsigned long ConsoleUILegacy::GetMaxNumChannelStripsAccordingToPreference() const
{
    return std::min<unsigned long>(fPreferred, GetMaxNumChannelStripsInThisContext());
}

void ConsoleUILegacy::ReconnectInputsUI()
{
    // The uncapped preference is handed on, and Resize caps it to what the device offers without
    // altering it. With a preference of 3, a device of 2 strips shows 2, and the third returns
    // once the device offers it again.
    if (fShown != GetMaxNumChannelStripsAccordingToPreference())
        Resize(fPreferred);
    fRow->ReconnectInputsUI();
}

void ConsoleUILegacy::MakeChannelVisible(unsigned long channel)
{
    if (fRow)
        fRow->MakeChannelVisible(channel);
}

// ---- sizes

void ConsoleUILegacy::ResizePx(unsigned long widthPx)
{
    const unsigned long max = GetMaxNumChannelStripsInThisContext();
    // Widths below kMinWidthPx count as exactly one strip, so the unsigned subtraction runs only
    // for widths at or above that limit.
    unsigned long b = widthPx < DSP::kMinWidthPx ? kStripWidth : widthPx - DSP::kNonChannelsConsoleWidth;
    b = std::min(b, kStripWidth * max);
    // Part strips are dropped: 250 pixels for channels give 3 strips, which take 246.
    const unsigned long d = b / kStripWidth;
    if (d == fShown)
        return;
    // Only shrinking is held back by this. With 4 strips shown (328 pixels), a channel width of
    // 270 would round down to 3 but is just 58 away, so 4 stay; at 260 the distance is 68 and the
    // row drops to 3. Growing by a strip means at least 82 pixels, which is over the limit at
    // once.
    if (std::labs(long(b) - long(kStripWidth * fShown)) <= kResizeHysteresis)
        return;
    fPreferred = static_cast<uint32_t>(d);
    ShowStrips(d);
}

// Shows a given number of strips without touching fPreferred, unlike ResizePx. A request for 0
// becomes 1, and a request for the current count does nothing, so the window manager is not
// called.
void ConsoleUILegacy::Resize(unsigned long strips)
{
    const unsigned long n = strips == 0 ? 1 : std::min(strips, GetMaxNumChannelStripsInThisContext());
    if (n == fShown)
        return;
    ShowStrips(n);
}

void ConsoleUILegacy::ShowStrips(unsigned long n)
{
    // fShown must be set before anything else here, since the window width and every panel
    // position are computed from it.
    fShown = static_cast<uint32_t>(ClampSlots(long(n)));
    SetDimensions(float(WindowWidth(fShown)), float(kHeight));
    PostResize();
    Inval();
    if (fWindowManager != nullptr)
        fWindowManager->Resize(this, WindowWidth(fShown));
}

void ConsoleUILegacy::PostResize()
{
    if (fRow)
        fRow->Resize(long(fShown));
    fLCD->MoveTo(AddRightOffset(LCDOffset()));
    fSolo->MoveTo(AddRightOffset(DSP::kSoloLightOffset));
    fTalkback->MoveTo(AddRightOffset(DSP::kTalkbackSectionOffset));
    fMixSelect->MoveTo(AddRightOffset(DSP::kMixSelectMenu));
    if (fDSPIndicator)
        fDSPIndicator->MoveTo(AddRightOffset(DSP::kDSPMonitorOffset));
    if (fScopeSelect)
        fScopeSelect->MoveTo(AddRightOffset(DSP::kScopeSelectOffset));
    fPopups->ConsoleResized();
    // A hidden dialog is left alone; in any other fade state it is centred anew on the resized
    // console.
    if (fDialog->GetFadeState() != PopupWindowFader::kHidden)
        fDialog->ReCenter();
    // The mix selector has moved with the panel, so its help rectangle has to be registered at the
    // new place.
    SetFlyoverRects();
}

// ---- pop-ups and the talkback command

bool ConsoleUILegacy::InModalState()
{
    return fPopups && fPopups->InModalState();
}

// The command is refused while a modal pop-up is up, matching the check OpenTalkbackDialog makes
// again before it opens anything.
bool ConsoleUILegacy::CanHandle(Zorbine::CommandSpecifier const& command)
{
    return command.group == kConfigureTalkbackCommand.group &&
           command.command == kConfigureTalkbackCommand.command && fPopups && !fPopups->InModalState();
}

bool ConsoleUILegacy::HandleCommand(Zorbine::CommandSpecifier const& command)
{
    if (command.group != kConfigureTalkbackCommand.group ||
        command.command != kConfigureTalkbackCommand.command)
        return false;
    return OpenTalkbackDialog();
}

bool ConsoleUILegacy::OpenTalkbackDialog()
{
    if (!fPopups || !fDialog || fPopups->InModalState())
        return false;
    // The console is faded before the dialog opens; PopupWindowButtonClicked undoes both steps
    // when one of the dialog's buttons is clicked.
    fPopups->Fader().Fade();
    fDialog->Open();
    return true;
}

void ConsoleUILegacy::OpenModalPopup(ePopupWindow kind, DeviceControllerClient* controller)
{
    // Kinds beyond kSaveHardwarePresetPopup are ignored.
    if (kind <= kSaveHardwarePresetPopup && fPopups)
        fPopups->OpenModalPopup(kind, controller);
}

void ConsoleUILegacy::PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton button)
{
    // The dialog belongs to this class and not to fPopups, so its clicks are dealt with here, and
    // whichever button was clicked closes it. Clicks from other pop-ups are passed on.
    if (popup == fDialog.get())
    {
        fPopups->Fader().UnFade();
        fDialog->Close();
    }
    else
    {
        fPopups->PopupWindowButtonClicked(popup, button);
    }
}

// ---- help and the mouse

void ConsoleUILegacy::SetFlyoverRects()
{
    if (fMixSelectClient)
        Register(*fMixSelectClient, AddRightOffset(DSP::kMixSelectOutlineRect),
                 Texts({LCDLegacyStrings::kLCDBusSelect}));
}

bool ConsoleUILegacy::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition;
}

void ConsoleUILegacy::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    if (!fMixSelectClient)
        return;
    const Zorbine::Rect area = AddRightOffset(DSP::kMixSelectOutlineRect);
    const bool inside =
        p.x >= area.x && p.x <= area.x + area.width && p.y >= area.y && p.y <= area.y + area.height;
    // Moving outside the selector's rectangle counts the same as leaving the view. The rectangle's
    // edges count as inside.
    if (info == kMouseEnteredOrMoved && inside)
        fMixSelectClient->OnMouseOver(p);
    else
        fMixSelectClient->OnMouseOut();
}

void ConsoleUILegacy::DoClick(Zorbine::Point const& p, unsigned long, bool)
{
    const Zorbine::Size size = GetDimensions();
    const Zorbine::Rect box{size.width - kGrowBoxSize.width, size.height - kGrowBoxSize.height,
                            kGrowBoxSize.width, kGrowBoxSize.height};
    // Only a press inside the grow box at the bottom right starts a resize; DoTrack ignores drags
    // that began elsewhere.
    if (p.x >= box.x && p.x <= box.x + box.width && p.y >= box.y && p.y <= box.y + box.height)
        fTracking = true;
}

void ConsoleUILegacy::DoTrack(Zorbine::Point const& p, unsigned long)
{
    // The pointer's x is taken as the wanted window width. Positions left of the window become 0
    // before the conversion to an unsigned type, which cannot hold negatives.
    if (fTracking)
        ResizePx(SaturateCast<unsigned long>(std::max(0.0, double(p.x))));
}

void ConsoleUILegacy::DoMouseUp(unsigned long)
{
    fTracking = false;
}

void ConsoleUILegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ConsoleUILegacy::Draw(ControlCanvas& canvas)
{
    const Zorbine::Size size = GetDimensions();
    const float right = float(GetRightOffset());
    canvas.FillRect({0, 0, size.width, size.height}, kRGBAWhite);
    canvas.DrawImage(fLeftBackground, {0, 0});
    {
        // Tiles are laid every 100 pixels and the clip cuts the last one where the panel starts:
        // with the panel at x = 756, tiles start at 100 up to 700 and the last stops at 756. The
        // block keeps the clip away from the images drawn after it.
        CanvasSavedState saved(canvas);
        canvas.Clip({kTileStart, 0, right - kTileStart, float(kHeight)});
        for (float x = kTileStart; x < right; x += kTilePitch)
            canvas.DrawImage(fTile, {x, 0});
    }
    canvas.DrawImage(fRightBackground, {right, 0});
    canvas.DrawImage(fGrowBox, {size.width - kGrowBoxSize.width, float(kHeight) - kGrowBoxSize.height});
    canvas.SetupFont(Zorbine::FontID(1), 12, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("MIX"), AddRightOffset(DSP::kTextMixRect),
                      Zorbine::TextAlignment(2));
    canvas.SetupFont(Zorbine::FontID(1), 10, kRGBABlack70);
    if (fDSPIndicator)
    {
        // The label's rectangle begins 23 pixels left of the bar and runs to the bar's right edge,
        // so the label moves with the bar.
        const Zorbine::Rect frame = fDSPIndicator->GetRect();
        canvas.DrawString(Zorbine::LookupString("DSP"),
                          {frame.x - kDSPTextLead, frame.y, frame.width + kDSPTextLead, frame.height},
                          Zorbine::TextAlignment(1));
    }
}
