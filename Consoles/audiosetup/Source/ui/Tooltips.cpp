/*
 * Shows a help tip when the mouse has rested on a pane. The tracker compares the pane under the
 * mouse with the last one and sends enter, within and leave messages; the pane's attachment times
 * them and asks UTooltip to show or hide the single shared window. That window is made on first
 * use and deleted with the last attachment. Times are in ticks, and the time of the last hide is
 * shared by all attachments so that tips can follow each other quickly.
 */
#include "ui/Tooltips.h"

#include <new>

#include "PowerPlant/LStream.h"
#include "ui/DynamicMenu.h"

// Number of living attachments; the shared window goes when it falls to 0.
SInt16 LTooltipAttachment::sCounter = 0;
UInt32 LTooltipAttachment::sHideTime = 0;
bool UTooltip::sShowTooltip = true;
bool UTooltip::sInitialized = false;
LTooltipWindow* UTooltip::sWindow = nullptr;

namespace
{
enum : EventKind
{
    kHighLevelEvent = 23
};
} // namespace

// ---- the attachment

LTooltipAttachment::LTooltipAttachment(LStream* s)
    : LAttachment(s), fTraitsID(s->ReadSInt16("traits")), fText(s->ReadText("text")),
      fDelay(SInt32(s->ReadNumber("delay"))), fBackground(s->ReadColor("background")),
      fLight(s->ReadColor("light")), fDark(s->ReadColor("dark"))
{
    // Counted only after all fields have been read: if a read throws, the destructor does not run
    // and could not take the count back.
    ++sCounter;
}

LTooltipAttachment::~LTooltipAttachment()
{
    if (--sCounter == 0)
        UTooltip::DestroyTooltip();
    else if (shown)
        UTooltip::HideTooltip();
}

void LTooltipAttachment::ExecuteSelf(MessageT message, void*)
{
    switch (message)
    {
    case msg_Click:
    case msg_KeyPress:
        // The window is hidden but shown stays true, which keeps later within messages from
        // bringing the tip back until the mouse has left.
        if (shown)
        {
            UTooltip::HideTooltip();
            suppressed = true;
        }
        break;
    case msg_MouseEntered:
    case msg_MouseWithin:
    {
        auto* pane = dynamic_cast<LPane*>(GetOwnerHost());
        if (!pane || !UTooltip::sShowTooltip)
            break;
        if (!pane->IsActive())
        {
            if (shown)
                UTooltip::HideTooltip();
            break;
        }
        const UInt32 now = UTicks::Now();
        // The first message only starts the clock, so even a tip without delay waits for the next
        // one.
        if (!tracking)
        {
            tracking = true;
            enterTime = now;
            break;
        }
        if (shown)
            break;
        // Unsigned subtraction stays correct when the tick counter wraps: entering at 0xFFFFFFF0
        // with now at 0x10 gives 32 ticks.
        const bool rested = fDelay <= 0 || UInt32(now - enterTime) >= UInt32(fDelay);
        // The delay is skipped shortly after another tip: hidden at 1000, the next may show at
        // 1040 (40 ticks), but at 1045 it has to wait for its own delay.
        if (rested || UInt32(now - sHideTime) <= kQuickSuccessionTicks)
            Show(pane);
        break;
    }
    case msg_MouseLeft:
        if (shown)
        {
            UTooltip::HideTooltip();
            shown = false;
            // A tip dismissed by a click or key does not start the quick succession.
            if (!suppressed)
                sHideTime = UTicks::Now();
        }
        suppressed = false;
        tracking = false;
        break;
    default:
        break;
    }
}

void LTooltipAttachment::Show(LPane* pane)
{
    Rect frame;
    pane->CalcPortFrameRect(frame);
    // A Point holds the vertical coordinate first, hence top before left.
    Point topLeft{frame.top, frame.left}, bottomRight{frame.bottom, frame.right};
    pane->PortToGlobalPoint(topLeft);
    pane->PortToGlobalPoint(bottomRight);
    const Rect global{topLeft.v, topLeft.h, bottomRight.v, bottomRight.h};
    UTooltip::ShowTooltip(global, fTraitsID, PascalText(fText.c_str()).Get(), fBackground, fLight, fDark);
    shown = true;
}

// ---- the window

LTooltipWindow::LTooltipWindow() : LWindow(kWindowClass, kAttributes, kWindowKind, Rect{0, 0, 0, 0}, nullptr)
{
}

void LTooltipWindow::SetTooltip(const Rect& paneRect, SInt16 traitsID, const unsigned char* text,
                                const RGBColor& background, const RGBColor& light, const RGBColor& dark)
{
    const SInt16 savedTraits = UTextTraits::GetPortTextTraits();
    // Hidden first, so the box is not seen changing size or jumping.
    Hide();
    fText.assign(reinterpret_cast<const char*>(text + 1), text[0]);
    fTraitsID = traitsID;
    fBackground = background;
    fLight = light;
    fDark = dark;

    // The traits must be set before measuring, or the box would be sized for another font.
    UTextTraits::SetPortTextTraits(traitsID);
    SInt16 w = 0, h = 0;
    UTextTraits::MeasureLine(fText, w, h);
    const SInt32 width = w + kExtraWidth, height = h + kExtraHeight;
    ResizeWindowTo(width, height);

    // Centres the box: a pane from 100 to 200 and a width of 60 give x = 120.
    SInt32 x = paneRect.left + ((paneRect.right - paneRect.left) - width) / 2;
    // Only a box that straddles 0 is moved; one wholly at negative coordinates may belong to a
    // screen on the left.
    if (x < 0 && x + width > 0)
        x = 0;
    SInt32 y = paneRect.bottom + kGap;
    const Rect screen = UScreens::FindScreenFor(paneRect);
    if (x + width > screen.right)
        x -= x + width - screen.right;
    if (y + height > screen.bottom)
        y -= y + height - screen.bottom;
    // Pushing the box up must not cover the pane. For a pane from 740 to 760, height 20 and screen
    // bottom 768, y goes from 763 to 748, which is above 760, so the box moves over the pane to
    // 717.
    if (y < paneRect.bottom)
        y = paneRect.top - height - kGap;
    MoveWindowTo(x, y);
    Select();
    Show();
    Refresh();
    UTextTraits::SetPortTextTraits(savedTraits);
}

void LTooltipWindow::DrawSelf()
{
    Rect frame;
    CalcPortFrameRect(frame);
    UDrawing::FillRect(frame, fBackground);
    // A Rect's right and bottom lie just outside it, so the last pixels are one less.
    const SInt16 r = SInt16(frame.right - 1), b = SInt16(frame.bottom - 1);
    UDrawing::Line(frame.left, frame.top, r, frame.top, fLight);
    UDrawing::Line(frame.left, frame.top, frame.left, b, fLight);
    UDrawing::Line(frame.left, b, r, b, fDark);
    UDrawing::Line(r, frame.top, r, b, fDark);
    frame.top += 1;
    frame.right += 1;
    const SInt16 savedTraits = UTextTraits::GetPortTextTraits();
    UTextTraits::SetPortTextTraits(fTraitsID);
    UDrawing::TextBox(fText, frame);
    UTextTraits::SetPortTextTraits(savedTraits);
}

// ---- the shared window

bool UTooltip::InitTooltip()
{
    if (!sShowTooltip)
        return false;
    if (!sWindow)
    {
        // If the allocation fails, the pointer stays null and no tip is shown.
        sWindow = new (std::nothrow) LTooltipWindow();
        sInitialized = sWindow != nullptr;
    }
    return sWindow != nullptr;
}

void UTooltip::ShowTooltip(const Rect& paneRect, SInt16 traitsID, const unsigned char* text,
                           const RGBColor& background, const RGBColor& light, const RGBColor& dark)
{
    if (InitTooltip())
        sWindow->SetTooltip(paneRect, traitsID, text, background, light, dark);
}

void UTooltip::HideTooltip()
{
    if (sWindow && sWindow->IsWindowVisible())
    {
        sWindow->Hide();
        LWindow::NormalizeWindowOrder();
    }
}

void UTooltip::DestroyTooltip()
{
    delete sWindow;
    sWindow = nullptr;
    sInitialized = false;
}

// ---- the mouse tracker

void LTooltipMouseTracker::SpendTime(const EventRecord& event)
{
    // High-level events keep their event ID in the where field, so it cannot be read as a mouse
    // position.
    if (event.what == kHighLevelEvent)
        return;
    LWindow* window = nullptr;
    LPane* pane = nullptr;
    Point port = event.where;
    const SInt16 part = LWindow::FindWindowAt(event.where, &window);
    if ((part == kPP_InContent || part == kPP_InGrow) && window)
    {
        window->GlobalToPortPoint(port);
        pane = window->FindDeepestSubPaneAt(port);
        // Where no subpane lies under the mouse, the window itself receives the messages.
        if (!pane)
            pane = window;
    }
    else
        UTooltip::HideTooltip();

    LPane* last = LPane::GetLastPaneMoused();
    if (pane != last)
    {
        // Leave goes out before enter, so the old tip is down before the new pane starts its
        // clock. Attachments run first and can stop the pane's own handling.
        if (last && last->ExecuteAttachments(msg_MouseLeft, nullptr))
            last->MouseLeave();
        EventRecord copy = event;
        if (pane && pane->ExecuteAttachments(msg_MouseEntered, &copy))
            pane->MouseEnter(port, event);
        LPane::SetLastPaneMoused(pane);
    }
    else if (pane)
    {
        EventRecord copy = event;
        if (pane->ExecuteAttachments(msg_MouseWithin, &copy))
            pane->MouseWithin(port, event);
    }
}
