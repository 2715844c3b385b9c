// The firmware update window (see FirmwareUpdateWindow.h).
#include "setup/FirmwareUpdateWindow.h"

#include "UI/DrawingContext.h"
#include "UI/MessageBox.h"
#include "UI/OSMenuHandle.h"
#include "UI/TextLayout.h"
#include "UI/Window.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/ImageNames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Zorbine
{
namespace
{
// Shows what firmware a card and its image file hold, and runs the update from a window. Build()
// asks the updater once and lays out button, bar, estimate and status text. A confirmed click
// calls StartUpdate(), which locks closing and quitting, creates the worker thread for DoStuff()
// and starts the timer. The worker makes the update call and sets fBodyDone but touches no view;
// DoTimerCallback() polls fUpdater and turns its numbers into texts. An end status leads to
// Ended(), which drops the thread and lifts the locks.
constexpr RGBAColor kBackground{0.3f, 0.3f, 0.3f, 1};
constexpr RGBAColor kWhite{1, 1, 1, 1};
constexpr RGBAColor kLightGrey{0.8f, 0.8f, 0.8f, 1};
constexpr RGBAColor kPressedBlue{0.33f, 0.66f, 1, 1};
constexpr RGBAColor kBarFill{0.33f, 0.68f, 0.84f, 1};
constexpr float kBarWidth = 300;
constexpr float kBarHeight = 20;

UString Text(char const* s)
{
    return UString(s, UString::kUTF8Encoding);
}

UString Text(std::string const& s)
{
    return UString(s, UString::kUTF8Encoding);
}

UString Joined(UString a, char const* b, UString const& c)
{
    a.append(Text(b));
    a.append(c);
    return a;
}

// The first occurrence of pattern replaced.
UString SubstituteFirst(UString text, UString const& pattern, UString const& replacement)
{
    // An empty pattern counts as not found, so the text comes back unchanged instead of gaining
    // the replacement at some position.
    unsigned long const at = pattern.empty() ? UString::npos : text.find(pattern, 0);
    if (at != UString::npos)
        text.replace(at, pattern.length(), replacement);
    return text;
}
} // namespace

// For example 0x123405 gives "1.2" from the top two digits, "3" from bits 12-15, "a" because bits
// 9-10 hold 2, and build 5: "1.23a5". A zero third digit or zero build adds nothing, so 0x120000
// is just "1.2". One zero among the date numbers drops the whole date.
UString FormatVersionNumber(unsigned long version, int d1, int d2, int d3)
{
    std::string s = std::to_string((version >> 20) & 0xF) + "." + std::to_string((version >> 16) & 0xF);
    if (unsigned long const minor = (version >> 12) & 0xF)
        s += std::to_string(minor);
    static char const* const kStages[4] = {"", "d", "a", "b"};
    // The mask limits the index to 0 ... 3, the four entries of kStages.
    s += kStages[(version >> 9) & 3];
    if (unsigned long const build = version & 0xFF)
        s += std::to_string(build);
    if (d1 != 0 && d2 != 0 && d3 != 0)
    {
        // Three 32-bit ints of 11 characters each, the punctuation and the final zero need 39
        // bytes, so the text is not cut off.
        char date[48];
        std::snprintf(date, sizeof date, " (%d/%02d/%02d)", d1, d2, d3);
        s += date;
    }
    return Text(s);
}

UString Substitute(UString const& text, UString const& pattern, UString const& replacement)
{
    // An empty pattern would not move from forward after a match, so the loop below might not end.
    if (pattern.empty())
        return text;
    UString out;
    unsigned long from = 0;
    for (unsigned long at = text.find(pattern, 0); at != UString::npos; at = text.find(pattern, from))
    {
        out.append(UString(text, from, at - from));
        out.append(replacement);
        // The search goes on behind the match in the source text, so a replacement that contains
        // the pattern is not replaced again: "a*b*" with "**" for "*" gives "a**b**".
        from = at + pattern.length();
    }
    out.append(UString(text, from, text.length() - from));
    return out;
}

// With input in steps of 5, 75 and more read as "less than two minutes", 50 to 70 as "about one
// minute", and 45 and less as a number, such as "45 seconds".
UString TimeRemainingText(double seconds)
{
    std::string s = "Time remaining: ";
    if (seconds > 70)
        s += "less than two minutes";
    else if (seconds > 45)
        s += "about one minute";
    else
    {
        char number[32];
        std::snprintf(number, sizeof number, "%.0f", seconds);
        s += number;
        s += " seconds";
    }
    return Text(s);
}

// strtol() reads a leading number and ignores what follows, so "14pt" gives 14. Text without a
// number leaves end at begin and gives 16, as do 9 and 21; a number too large for long is clamped
// by strtol() and fails the upper limit too.
unsigned long FirmwareStatusPointSize(UString const& text)
{
    std::string const s = text.utf8_str();
    char const* begin = s.c_str();
    char* end = nullptr;
    long const size = std::strtol(begin, &end, 10);
    if (end == begin || size < 10 || size > 20)
        return 16;
    return static_cast<unsigned long>(size);
}

// ---- the button

FirmwareUpdateWindow::FirmwareUpdateButton::FirmwareUpdateButton(FirmwareUpdateWindow* owner, Window* window,
                                                                 VideoService const& service)
    : fOwner(owner), fWindow(window), fService(service), fOff(GetConsoleImage(kButtonOff)),
      fOn(GetConsoleImage(kButtonOn))
{
    // The off picture alone sets the size, which is also the hit area in DoTrack() and the text
    // box in DoDraw(). The on picture is drawn from the same corner, so both need equal dimensions
    // to line up.
    SetDimensions(ImageWidth(fOff), ImageHeight(fOff));
    SetupFont(kFontBoldLocalizable, 12, kWhite);
}

void FirmwareUpdateWindow::FirmwareUpdateButton::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, fPressed ? fOn : fOff, Point{0, 0});
    context.SetupFont(kFontBoldLocalizable, 12, fPressed ? kPressedBlue : kWhite);
    Size const s = GetDimensions();
    context.DrawString(LookupString("Update Firmware Button"), Rect{0, 0, s.width, s.height},
                       kTextAlignCenter);
}

// Pressing only arms the button; the action waits for DoMouseUp(), so the user can still back out
// by dragging off it.
void FirmwareUpdateWindow::FirmwareUpdateButton::DoClick(Point const&, unsigned long, bool)
{
    fPressed = true;
    Inval();
}

void FirmwareUpdateWindow::FirmwareUpdateButton::DoTrack(Point const& p, unsigned long)
{
    Size const s = GetDimensions();
    // The right and bottom edges are outside: with a width of 80, x = 79 is inside and x = 80 is
    // not.
    bool const inside = p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height;
    // A redraw is needed only when the pointer crosses the edge, not for each move.
    if (inside == fPressed)
        return;
    fPressed = inside;
    Inval();
}

void FirmwareUpdateWindow::FirmwareUpdateButton::DoMouseUp(unsigned long)
{
    // The state is saved, then cleared and redrawn before the message box opens, so the button is
    // up again whichever answer follows. A release outside finds fPressed already cleared by
    // DoTrack() and asks nothing.
    bool const wasPressed = fPressed;
    fPressed = false;
    Inval();
    if (!wasPressed)
        return;
    UString const explanation =
        SubstituteFirst(LookupString("FirmwareUpdate-Confirm"), Text("*"), fService.GetShortName());
    // OK and Cancel, caution icon, Cancel the default.
    if (MessageBox(explanation, LookupString("Update Firmware Dialog"),
                   kMBOKCancel | kMBCaution | kMBSecondIsDefault) == 1)
        fOwner->StartUpdate();
}

// ---- the progress bar and the time estimate

FirmwareUpdateWindow::ProgressBar::ProgressBar()
{
    SetDimensions(kBarWidth, kBarHeight);
}

void FirmwareUpdateWindow::ProgressBar::SetFraction(double fraction)
{
    // The timer sets this ten times a second; an unchanged fraction causes no redraw.
    if (fraction == fFraction)
        return;
    fFraction = fraction;
    Inval();
}

void FirmwareUpdateWindow::ProgressBar::DoDraw(DrawingContext& context)
{
    // Exactly 1 replaces the bar by the word "Done". Any other fraction scales the width, so 0.5
    // fills 150 of 300, and the frame is drawn after the fill to stay visible over it.
    if (fFraction != 1)
    {
        context.FillRect(Rect{0, 0, static_cast<float>(fFraction * kBarWidth), kBarHeight}, kBarFill);
        context.FrameRect(Rect{0, 0, kBarWidth, kBarHeight}, 2, kLightGrey);
        return;
    }
    context.SetupFont(kFontBoldLocalizable, 16, kWhite);
    context.DrawString(Text("Done"), Rect{0, 0, kBarWidth, kBarHeight}, kTextAlignCenter);
}

FirmwareUpdateWindow::TimeEstimate::TimeEstimate()
{
    SetDimensions(kBarWidth, kBarHeight);
}

bool FirmwareUpdateWindow::TimeEstimate::SetSeconds(double seconds)
{
    // fSeconds starts at -1, a value the window does not pass, so the first call gets through and
    // sets fText.
    if (seconds == fSeconds)
        return false;
    fSeconds = seconds;
    fText = TimeRemainingText(seconds);
    Inval();
    return true;
}

void FirmwareUpdateWindow::TimeEstimate::DoDraw(DrawingContext& context)
{
    context.SetupFont(kFontBoldCondensedLocalizable, 14, kLightGrey);
    Size const s = GetDimensions();
    context.DrawString(fText, Rect{0, 0, s.width, s.height}, kTextAlignLeft);
}

// ---- the window

namespace
{
// The service's updater; none when this program makes none or the card cannot be opened.
FirmwareUpdater* MakeUpdater(VideoService const& service)
{
    // An exception becomes null here, so the window still opens and Build() shows the offline
    // text.
    try
    {
        return service.CreateFirmwareUpdater();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

FirmwareUpdateWindow::FirmwareUpdateWindow(Window* window, VideoService const& service)
    : FirmwareUpdateWindow(window, service, MakeUpdater(service))
{
}

// Takes ownership of updater through fUpdater. Null is accepted: Build() then treats the card as
// offline, and StartUpdate() and DoTimerCallback() return at once.
FirmwareUpdateWindow::FirmwareUpdateWindow(Window* window, VideoService const& service,
                                           FirmwareUpdater* updater)
    : fWindow(window), fService(service), fUpdater(updater)
{
    Build();
}

void FirmwareUpdateWindow::Build()
{
    PlaceInView(fWindow->GetRootView(), 0, 0);
    SetDimensions(400, 200);
    ShowHide(true);
    fButton = new FirmwareUpdateButton(this, fWindow, fService);
    Append(fButton);
    fButton->PlaceInView(this, 150, 120);
    fProgress = new ProgressBar;
    Append(fProgress);
    fProgress->PlaceInView(this, 50, 100);
    fEstimate = new TimeEstimate;
    Append(fEstimate);
    fEstimate->PlaceInView(this, 50, 125);

    UString message;
    bool online = false;
    try
    {
        // No updater, a card that is offline and a query that throws all end in the same offline
        // message.
        online = fUpdater && fUpdater->IsDeviceOnline();
    }
    catch (...)
    {
    }
    if (online)
    {
        unsigned long version = 0;
        int d1 = 0, d2 = 0, d3 = 0;
        if (fUpdater->GetFirmwareFileVersionAndDate(version, d1, d2, d3))
        {
            message = Substitute(LookupString("Update Firmware Message"), Text("#"),
                                 FormatVersionNumber(version, d1, d2, d3));
            // Formatted without the date, unlike the message above, because the updating and
            // finished texts name the bare version.
            fFileVersion = FormatVersionNumber(version);
            fUpdatingMessage = Substitute(LookupString("Updating Firmware Message"), Text("#"), fFileVersion);
            // Reached only with the card online and the file version read, so fFileVersion and
            // fUpdatingMessage are filled before a click can start an update.
            fButton->ShowHide(true);
        }
        else
            message = LookupString("Update Firmware No File");
        // A card that stops answering here keeps the line away.
        try
        {
            fBootloaderLine = Joined(LookupString("Bootloader"), ": ",
                                     FormatVersionNumber(fUpdater->GetBootloaderVersion()));
        }
        catch (...)
        {
        }
    }
    else
        message = LookupString(fService.IsHotSwappable() ? "PCIDeviceOfflineEjectable" : "PCIDeviceOffline");
    // Runs after the choice of message so that one call serves each branch. "#" has been filled in
    // by now, so a "#" within the short name would stay as it is.
    message = Substitute(message, Text("*"), fService.GetShortName());

    fPointSize = FirmwareStatusPointSize(LookupString("Firmware Update Point Size"));
    fStatus = TextLayout::Create();
    fStatus->SetFont(kFontBoldLocalizable, fPointSize);
    fStatus->SetColor(kWhite);
    fStatus->SetLineLength(350);
    fStatus->SetWrap(kTextWrapLines);
    fStatus->SetAlignment(kTextAlignCenter);
    fStatus->SetText(message);
}

FirmwareUpdateWindow::~FirmwareUpdateWindow()
{
    // A running update is waited for before anything it uses goes.
    fThread.reset();
    // The timer stops before the views go, so that no callback reaches a deleted view. The view
    // list owns them, which is why the raw pointers are only set to null.
    Stop();
    DestroySubViews();
    fButton = nullptr;
    fProgress = nullptr;
    fEstimate = nullptr;
    fStatus.reset();
    fUpdater.reset();
}

UString FirmwareUpdateWindow::GetStatusString() const
{
    return fStatus ? fStatus->GetText() : UString();
}

// Needs fStatus, which Build() creates last. The comparison spares a new layout and redraw on
// polls that bring the same text.
void FirmwareUpdateWindow::SetStatusString(UString const& text)
{
    if (text == fStatus->GetText())
        return;
    fStatus->SetText(text);
    Inval();
}

void FirmwareUpdateWindow::StartUpdate()
{
    // fThread stays set until Ended(), so a second call during a run changes nothing.
    if (!fUpdater || fThread)
        return;
    SetStatusString(fUpdatingMessage);
    fButton->ShowHide(false);
    fProgress->SetFraction(0);
    fProgress->ShowHide(true);
    if (fEstimate->GetSeconds() != 120)
    {
        // Stands in until the first poll brings a real estimate; 120 reads as "less than two
        // minutes".
        fEstimate->SetSeconds(120);
        fEstimate->ShowHide(true);
    }
    // Must come before the thread is created: a true left from an earlier run would let the poll
    // take the old end status for the new one, and a later reset could wipe out the worker's own
    // true.
    fBodyDone = false;
    fThread = std::make_unique<Thread>(this, Thread::kThreadPriorityDefault);
    SetInterval(0.1);
    Start();
    OSMenuHandle::EnableQuitMenuCommand(false);
    fWindow->EnableCloseButton(false);
    fAllowClose = false;
}

// Runs on the worker thread. The result of the update reaches the window through GetStatus(), not
// from here. Exceptions are caught so that fBodyDone is set on failure as well; otherwise the poll
// would ignore an end status and the window would stay locked.
void FirmwareUpdateWindow::DoStuff()
{
    try
    {
        fUpdater->UpdateFirmware();
    }
    catch (...)
    {
    }
    fBodyDone = true;
}

UString FirmwareUpdateWindow::ReadyToUseText() const
{
    return LookupString(fService.IsHotSwappable() ? "To use ejectable" : "To use restart");
}

// Undoes the three locks StartUpdate() set: quit command, close button and fAllowClose.
// DoTimerCallback() calls it once fBodyDone is true, so dropping the thread does not have to wait
// out the update.
void FirmwareUpdateWindow::Ended()
{
    fProgress->ShowHide(false);
    fEstimate->ShowHide(false);
    fThread.reset();
    Stop();
    OSMenuHandle::EnableQuitMenuCommand(true);
    fWindow->EnableCloseButton(true);
    fAllowClose = true;
}

void FirmwareUpdateWindow::DoTimerCallback()
{
    if (!fUpdater)
        return;
    Inval();
    fProgress->SetFraction(fUpdater->GetFractionComplete());
    // An estimate below zero (or not a number) counts as none left.
    double const estimate = fUpdater->GetRemainingTimeEstimate();
    // Rounded up to the next 5, so 12.3 shows as 15 and the text changes in steps rather than on
    // each poll.
    double const r = estimate > 0 ? 5 * std::ceil(estimate / 5) : 0;
    fEstimate->SetSeconds(r);

    int const s = fUpdater->GetStatus();
    // A retry starts from the status its earlier run ended in: an end counts once the worker is back.
    if (s > 4 && fThread && !fBodyDone)
        return;
    // Statuses above 4 are ends. The lock is lifted before the switch sets the final text, and
    // with fThread gone the button that case 8 shows again can start another run.
    if (s > 4)
        Ended();
    UString const updating = fUpdatingMessage;
    switch (s)
    {
    case 1:
        SetStatusString(Joined(updating, "\n\n", LookupString("Comparing")));
        break;
    case 2:
        SetStatusString(Joined(updating, "\n\n", LookupString("Writing")));
        break;
    case 3:
    case 4:
        SetStatusString(Joined(updating, "\n\n", LookupString("Verifying")));
        break;
    // Both are successful ends and differ only in the first sentence. The version and short name
    // are put in after joining, so either half of the text may use "#" or "*".
    case 5:
    case 6:
    {
        UString const text =
            Joined(LookupString(s == 5 ? "Finished Updating Firmware" : "Firmware Already Updated"), "\n\n",
                   ReadyToUseText());
        SetStatusString(
            Substitute(Substitute(text, Text("#"), fFileVersion), Text("*"), fService.GetShortName()));
        break;
    }
    case 7:
        SetStatusString(LookupString("Offline Updating Firmware"));
        break;
    // The one end status that brings the button back, so the user can try again in the same
    // window.
    case 8:
        SetStatusString(LookupString("Firmware Verify Failed"));
        fButton->ShowHide(true);
        break;
    case 9:
        SetStatusString(LookupString("Error Updating Firmware"));
        break;
    // Other statuses leave the last text standing; one above 9 has still ended the run above.
    default:
        break;
    }
}

void FirmwareUpdateWindow::DoDraw(DrawingContext& context)
{
    Size const s = GetDimensions();
    // The background is filled first because the texts are drawn over it.
    context.FillRect(Rect{0, 0, s.width, s.height}, kBackground);
    if (!fBootloaderLine.empty())
    {
        context.SetupFont(kFontBoldCondensedLocalizable, 12, kLightGrey);
        context.DrawString(fBootloaderLine, Rect{100, 175, 285, 10}, kTextAlignRight);
    }
    context.DrawTextLayout(fStatus.get(), Point{25, 25});
}

} // namespace Zorbine
