/*
 * Shows a window that leads the user through a firmware update, with fState deciding which text
 * Draw shows and which actions are accepted. OK moves the state from available to in progress and
 * runs the upload inside the click handler; its result then gives complete or failed. During the
 * upload FirmwareProgressCallback runs the application loop so that the window can repaint, which
 * means that other events can reach this object, or even delete it, before the upload returns. The
 * state checks, the shared fAlive flag and the destructor's clearing of the progress listener
 * exist for that case.
 */
#include "usbui/NaprilFirmwareUpdater.h"

#include "controls/AnalysisPalette.h"
#include "controls/ConsoleSkin.h"

#include "model/DeviceControllerClient.h"
#include "usb/DeviceNapril.h"
#include "usb/NaprilFirmware.h"

#include "Prefs/Preference.h"
#include "UI/Application.h"
#include "XML/XMLSerializableUtils.h"

#include <cmath>

namespace
{
// Draw picks these by position: 0 to 9 while an update is available, 10 to 12 together with 5 to 8
// during the upload, 13 to 16 when complete, and 1 again after a failure. Inserting or moving an
// entry therefore means changing the numbers in Draw.
constexpr char const* kNaprilUpdaterStrings[ConsoleUINaprilFirmwareUpdater::kNumStrings] = {
    "AFirmwareUpdateIsAvailable",
    "YourNaprilFirmwareVersionIs",
    "TheVersionOfTheAvailableFirmwareIs",
    "SaveYourConfiguration1",
    "SaveYourConfiguration2",
    "DoNotUnplugNapril",
    "IfYouAreUsingALaptop",
    "WhenTheUpdateIsComplete1",
    "WhenTheUpdateIsComplete2",
    "ClickOKToBegin",
    "TheFirmwareUpdateIsInProgress",
    "YourPreviousFirmwareVersionWas",
    "YourNewFirmwareVersionWillBe",
    "TheFirmwareUpdateIsComplete",
    "YourPreviousFirmwareVersionWas",
    "YourNewFirmwareVersionIs",
    "DisconnectYourNapril",
};

// The texts of the failed state, which have keys of their own.
constexpr char const* kFailedTitle = "TheFirmwareUpdateFailed";
constexpr char const* kFailedReason = "TheFirmwareUpdateFailedBecause";
constexpr char const* kFailedAdvice = "DisconnectYourNaprilAndTryAgain";

// Starting places only: OpenWindow works out new x positions for the buttons and the bar, while
// the heights given here stay in use.
constexpr Zorbine::Point kOKPlace{100, 250};
constexpr Zorbine::Point kCancelPlace{0, 250};
constexpr Zorbine::Point kProgressPlace{150, 230};
constexpr Zorbine::Size kProgressSize{440, 12};
constexpr float kTextX = 30, kTextWidth = 500, kTextHeight = 12;
constexpr float kCancelGap = 20;
constexpr Zorbine::CommandSpecifier kFileClose{2, 2};
constexpr unsigned long kWindowOptions = 4; // sets none of the framework's option bits

UString Text(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// The pop-ups' button set-up with the grey buttons' black caption.
void SetUpGrayButton(OSButton& button, Zorbine::View* parent, Zorbine::Point at, char const* key,
                     OSButtonClient* client)
{
    SetUpPopupButton(button, parent, at, key, client);
    button.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBABlack);
}

// A line of text; a version goes after the text and a space.
struct Line
{
    // Top of the line's rectangle; the left edge, width and height are the same for each line.
    float y;
    // Font size, not the height of the rectangle.
    unsigned long size;
    UString text;
};
} // namespace

// ---- the buttons and the progress bar

OSButtonPopupGray::OSButtonPopupGray()
    : OSButton(GetSkinImage(kPopupButtons), kPopupButtonSize, kPopupButtonPlacementGray)
{
}

void OSButtonPopupGray::SetEnable(bool enable)
{
    fEnabled = enable;
    // The caption's colour does not follow the enabled state by itself, so the font is set up
    // again at each change.
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, enable ? kRGBABlack : kRGBABlack70);
    OSButton::SetEnable(enable);
}

bool ProgressBar::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

void ProgressBar::SetProgress(float progress)
{
    // A fraction of the whole, 1 being full, stored as given. The bar is repainted only when the
    // application gets to draw, which the updater's callback provides for.
    fProgress = progress;
    Inval();
}

Zorbine::Rect ProgressBar::FillRect(Zorbine::Rect local, float progress)
{
    const float left = RectLeft(local), top = RectTop(local), right = RectRight(local),
                bottom = RectBottom(local);
    // Keeps a border of one unit clear for the frame. For a bar of 440 by 12 at the origin,
    // progress 1 gives a width of 439 - 1 = 438 and progress 0.5 gives 219.5 - 1 = 218.5, both 10
    // high. The fraction scales the right edge's coordinate, not the width, so the rectangle has
    // to start at x 0.
    return Zorbine::Rect{left + 1, top + 1, (right - 1) * progress - (left + 1), (bottom - 1) - (top + 1)};
}

void ProgressBar::DoDraw(Zorbine::DrawingContext& context)
{
    ContextPaneCanvas canvas(context);
    Draw(canvas);
}

void ProgressBar::Draw(PaneCanvas& canvas)
{
    const Zorbine::Rect local = GetLocalRect();
    canvas.FillRect(local, kRGBADSPWell);
    Zorbine::Path frame;
    frame.AddRect(local);
    canvas.StrokePath(frame, 1.0f, kRGBABlack);
    canvas.FillRect(FillRect(local, fProgress), kRGBABlueText);
    const float left = RectLeft(local), top = RectTop(local);
    // The glare covers the upper half, 6 of 12 units, and is drawn last so that it lies over the
    // filled part as well as the empty one.
    canvas.FillRect(Zorbine::Rect{left, top, RectRight(local) - left, RectBottom(local) * 0.5f - top},
                    kNumericFieldGlare);
}

// ---- the updater

ConsoleUINaprilFirmwareUpdater::ConsoleUINaprilFirmwareUpdater(Zorbine::RequestHandler* parent,
                                                               DeviceControllerClient* client,
                                                               WindowManagerClient& windows,
                                                               Zorbine::Window::WindowEventClient& events)
    : Zorbine::RequestHandler(parent), fClient(client),
      fDevice(client != nullptr ? client->GetDevice() : nullptr), fWindows(&windows), fEvents(&events)
{
    // The fader, pop-ups, buttons and bar are made here, before there is a window; OpenWindow
    // later puts this view with its children into one.
    fFader = std::make_unique<ModalFader>(this);
    fCreateNew = std::make_unique<CreateNewPopup>(this, this);
    fSaveTo = std::make_unique<SaveToPopup>(this, this);
    fDelete = std::make_unique<DeletePopup>(this, this);
    fOK = std::make_unique<OSButtonPopupOKGray>();
    SetUpGrayButton(*fOK, this, kOKPlace, "ok", this);
    fCancel = std::make_unique<OSButtonPopupCancelGray>();
    SetUpGrayButton(*fCancel, this, kCancelPlace, "cancel", this);
    fProgress = std::make_unique<ProgressBar>();
    fProgress->PlaceInView(this, kProgressPlace);
    fProgress->SetDimensions(kProgressSize);
    fProgress->ShowHide(true);
}

// An OSButtonClicked still waiting for the upload holds its own reference to the flag, so it can
// read false there after this object is gone.
ConsoleUINaprilFirmwareUpdater::~ConsoleUINaprilFirmwareUpdater()
{
    *fAlive = false;
    // Deleted while its upload runs (the window manager closing everything): the upload must
    // not report to it any more.
    if (DeviceNaprilBase::fFirmwareUpdateProgressListener == this)
        DeviceNaprilBase::fFirmwareUpdateProgressListener = nullptr;
    // The members go in the reverse of their order: progress bar, buttons, pop-ups, fader.
}

char const* ConsoleUINaprilFirmwareUpdater::StringKey(uint32_t n)
{
    // An index outside the table gives an empty key and never reads past the array.
    return n < kNumStrings ? kNaprilUpdaterStrings[n] : "";
}

UString ConsoleUINaprilFirmwareUpdater::LocalString(uint32_t n)
{
    return Zorbine::LookupString(StringKey(n));
}

// Both refusals come before anything is created, so a result other than kOpened leaves the window
// as it was.
ConsoleUINaprilFirmwareUpdater::OpenResult ConsoleUINaprilFirmwareUpdater::OpenWindow()
{
    if (fWindow != nullptr)
        return kAlreadyOpen;
    // The title and the place come from the device; without one there is nothing to update.
    if (fDevice == nullptr)
        return kNoDevice;
    // The preferences go by the device's UID, so the remembered place belongs to that device.
    Zorbine::Preference preference(fDevice->GetDeviceUID());
    UString title = fDevice->GetDeviceName();
    title.append(Text(" - "));
    title.append(Zorbine::LookupString("FirmwareUpdater"));
    fWindow = Zorbine::Window::Create(*fEvents, title, kWidth, kHeight, kWindowOptions);
    long top = 0, left = 0;
    // Both coordinates must be found; with only one of them the window stays where it was created.
    if (preference.GetNumericProperty(Text("TunerWindowTop"), top) &&
        preference.GetNumericProperty(Text("TunerWindowLeft"), left))
        fWindow->MoveTo(Zorbine::Point{float(left), float(top)}, true);
    // The view needs its place and size before the layout below, which reads them back through
    // GetRect.
    PlaceInView(fWindow->GetRootView(), 0, 0);
    SetDimensions(float(kWidth), float(kHeight));

    const Zorbine::Rect view = GetRect();
    const Zorbine::Rect bar = fProgress->GetRect();
    // Centres the bar and drops fractions: in a view 560 wide at x 0, the bar of 440 goes to 60 +
    // 1 = 61. The bar is placed first, then OK from the bar, then Cancel from OK, so the order of
    // these moves matters.
    fProgress->MoveTo(std::trunc((view.width - bar.width) * 0.5f + 1) + view.x,
                      std::trunc(RectTop(bar)) + view.y);
    const Zorbine::Rect placed = fProgress->GetRect();
    const Zorbine::Rect ok = fOK->GetRect();
    // Lines up OK's right edge with the bar's, shifted by the halo offset; the height is kept.
    fOK->MoveTo(RectRight(placed) - ok.width + OSButtonPopupOK::kPopupButtonHaloOffset.x, ok.y);
    const Zorbine::Rect okPlaced = fOK->GetRect();
    // Cancel ends kCancelGap to the left of OK's new left edge, so OK's rectangle had to be read
    // again after its move.
    fCancel->MoveTo(RectLeft(okPlaced) - fCancel->GetRect().width - kCancelGap, fCancel->GetRect().y);

    ShowHide(true);
    Inval();
    fWindow->ShowHide(true);
    return kOpened;
}

void ConsoleUINaprilFirmwareUpdater::Close()
{
    if (fWindow == nullptr)
        return;
    // The view leaves the window before the window is destroyed, since this object lives on and
    // can be opened again.
    RemoveFromSuperview();
    Zorbine::Window::DestroyWindow(fWindow);
    // Null marks the window as closed: a second Close does nothing, and OpenWindow may create a
    // new one.
    fWindow = nullptr;
}

void ConsoleUINaprilFirmwareUpdater::OpenModalPopup(ePopupWindow popup, DeviceControllerClient* client)
{
    if (!fFader)
        return;
    switch (popup)
    {
    case kCreateNewPopup:
        if (fCreateNew)
        {
            // The fader stays on until PopupWindowButtonClicked takes it off. It is started inside
            // each case, so a pop-up that is unknown or absent does not leave the window faded.
            fFader->Fade();
            fCreateNew->Open(client);
        }
        break;
    case kSaveToPopup:
        if (fSaveTo)
        {
            fFader->Fade();
            fSaveTo->Open(client);
        }
        break;
    case kDeletePopup:
        if (fDelete)
        {
            fFader->Fade();
            fDelete->Open(client);
        }
        break;
    default:
        break;
    }
}

bool ConsoleUINaprilFirmwareUpdater::InModalState()
{
    // True from the click on OK onwards, after the upload has ended too; before that only an
    // active fader makes it modal.
    if (fState != kUpdateAvailable)
        return true;
    return fFader && fFader->IsActive();
}

bool ConsoleUINaprilFirmwareUpdater::CanHandle(Zorbine::CommandSpecifier const& spec)
{
    return spec == kFileClose;
}

bool ConsoleUINaprilFirmwareUpdater::HandleCommand(Zorbine::CommandSpecifier const& spec)
{
    if (!CanHandle(spec))
        return false;
    // Taken but refused while the upload runs: the window and this object must outlive it.
    if (fState != kUpdateInProgress)
        fWindows->WindowClosedNotification(this);
    return true;
}

bool ConsoleUINaprilFirmwareUpdater::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition;
}

void ConsoleUINaprilFirmwareUpdater::PopupWindowButtonClicked(PopupWindow* popup, ePopupWindowButton)
{
    // Done before the null test, so the fader goes off even when no pop-up is named. Which button
    // was pressed plays no part: each one closes the pop-up.
    if (fFader)
        fFader->UnFade();
    if (popup == nullptr)
        return;
    if (popup == fCreateNew.get())
        fCreateNew->Close();
    else if (popup == fSaveTo.get())
        fSaveTo->Close();
    else if (popup == fDelete.get())
        fDelete->Close();
}

void ConsoleUINaprilFirmwareUpdater::OSButtonClicked(OSButton* button, unsigned long)
{
    if (button == nullptr)
        return;
    // The state test lets an upload start only once; a further click that arrives through the
    // application loop finds kUpdateInProgress and is ignored.
    if (button == fOK.get() && fDevice != nullptr && fState == kUpdateAvailable)
    {
        // The upload handles events while it runs, so the user must not be able to close the
        // window under it.
        if (fWindow != nullptr)
            fWindow->EnableCloseButton(false);
        // Set before the upload starts, because HandleCommand, InModalState and Draw consult it
        // while the upload is running.
        fState = kUpdateInProgress;
        fOK->SetEnable(false);
        fCancel->SetEnable(false);
        Inval();
        // A local copy of the pointer, since the member itself is gone if this object is deleted
        // during the upload.
        std::shared_ptr<bool> alive = fAlive;
        // Returns only when the upload has ended. After that no member may be touched until the
        // flag has been checked.
        const bool done = fDevice->DoFirmwareUpdate(this);
        if (!*alive)
            return;
        // Leaving kUpdateInProgress also makes HandleCommand accept the close command again.
        fState = done ? kUpdateComplete : kUpdateFailed;
        Inval();
    }
    else if (button == fCancel.get() && fClient != nullptr && fState == kUpdateAvailable)
    {
        // Reached only before an upload has started; the closing is left to the window manager.
        fWindows->CancelModalWindow();
    }
}

void ConsoleUINaprilFirmwareUpdater::FirmwareProgressCallback(float fraction)
{
    if (fProgress)
        fProgress->SetProgress(fraction);
    // Lets the application handle events in the middle of the upload, without which the new
    // progress would not be painted. A handler may delete this object here, so nothing after this
    // call may use a member.
    if (Zorbine::Application::gApp != nullptr)
        Zorbine::Application::gApp->RunApplicationLoop(1);
}

void ConsoleUINaprilFirmwareUpdater::DoDraw(Zorbine::DrawingContext& context)
{
    ContextPaneCanvas canvas(context);
    Draw(canvas);
}

void ConsoleUINaprilFirmwareUpdater::Draw(PaneCanvas& canvas)
{
    Device::FirmwareVersion current, available;
    if (fDevice != nullptr)
    {
        // Asked of the device at each paint and not stored; without a device both keep their
        // default values.
        fDevice->GetCurrentFirmwareVersion(current);
        fDevice->GetAvailableFirmwareVersion(available);
    }
    // Takes the text by value, so the version is appended to a copy.
    auto withVersion = [](UString text, Device::FirmwareVersion const& v)
    {
        text.append(Text(" "));
        text.append(v.ConvertToUString());
        return text;
    };
    std::vector<Line> lines;
    switch (fState)
    {
    case kUpdateAvailable:
        // Each entry is top, font size and text. Lines of one paragraph are 14 apart and
        // paragraphs 28, as in 48, 62, 90; the last line ends at 202 + 12 = 214, above the
        // progress bar at 230.
        lines = {{20, 12, LocalString(0)},
                 {48, 11, withVersion(LocalString(1), current)},
                 {62, 11, withVersion(LocalString(2), available)},
                 {90, 11, LocalString(3)},
                 {104, 11, LocalString(4)},
                 {132, 11, LocalString(5)},
                 {146, 11, LocalString(6)},
                 {160, 11, LocalString(7)},
                 {174, 11, LocalString(8)},
                 {202, 12, LocalString(9)}};
        break;
    case kUpdateInProgress:
        lines = {{20, 12, LocalString(10)},
                 {48, 11, withVersion(LocalString(11), current)},
                 {62, 11, withVersion(LocalString(12), available)},
                 {90, 11, LocalString(5)},
                 {104, 11, LocalString(6)},
                 {118, 11, LocalString(7)},
                 {132, 11, LocalString(8)}};
        break;
    case kUpdateComplete:
        lines = {{20, 12, LocalString(13)},
                 {48, 11, withVersion(LocalString(14), current)},
                 {62, 11, withVersion(LocalString(15), available)},
                 {90, 12, LocalString(16)}};
        break;
    case kUpdateFailed:
    {
        UString reason = Zorbine::LookupString(kFailedReason);
        reason.append(Text(" "));
        // The result comes from a static of the device class, read at each paint and not kept with
        // the state.
        reason.append(Text(NaprilFirmware::ResultText(DeviceNaprilBase::fLastUploadResult)));
        lines = {{20, 12, Zorbine::LookupString(kFailedTitle)},
                 {48, 11, withVersion(LocalString(1), current)},
                 {62, 11, reason},
                 {90, 12, Zorbine::LookupString(kFailedAdvice)}};
        break;
    }
    }
    // The background goes first because it covers the whole view, and the text is drawn over it.
    canvas.FillRect(GetLocalRect(), kRGBARightBGColor);
    for (Line const& line : lines)
    {
        canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, line.size, kRGBABlack70);
        canvas.DrawString(line.text, Zorbine::Rect{kTextX, line.y, kTextWidth, kTextHeight},
                          Zorbine::kTextAlignLeft);
    }
}
