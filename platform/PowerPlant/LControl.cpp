/*
 * Turns clicks and key presses into value changes that listeners hear of. A control built from a
 * stream reads the common fields in LControl first and its own afterwards; LControl::SetValue then
 * clamps, compares and broadcasts a real change. The edit field bypasses that path, since its text
 * is its value, and reports typing instead. The popup wraps it to keep the range and check mark in
 * step with its menu. Drawing works from the current members, and no setter here asks for a
 * redraw.
 */
#include "PowerPlant/LControl.h"

#include <algorithm>
#include <cstdlib>

#include "PowerPlant/LStream.h"
#include "PowerPlant/LWindow.h"

namespace
{
const RGBColor kBlack{0, 0, 0};
const RGBColor kControlWhite{65535, 65535, 65535};
const RGBColor kFace{63000, 63000, 63000};
const RGBColor kControlFrameGray{36000, 36000, 36000};
const RGBColor kShadowGray{48000, 48000, 48000};
const RGBColor kMark{8000, 8000, 8000};

// A white field with a frame, its text centred.
void DrawFramed(const LPane* pane, const std::string& text)
{
    Rect r;
    pane->CalcPortFrameRect(r);
    UDrawing::FillRect(r, kControlWhite);
    UDrawing::FrameRect(r, kControlFrameGray);
    UDrawing::TextBox(text, r);
}

// A button's face: lighter than the window, framed, with a shadow along its bottom edge.
void DrawButtonFace(const Rect& r)
{
    UDrawing::FillRect(r, kFace);
    UDrawing::FrameRect(r, kControlFrameGray);
    // A face of two pixels or less either way has no room inside its frame for the shadow.
    if (r.bottom - r.top > 2 && r.right - r.left > 2)
        UDrawing::Line(SInt16(r.left + 1), SInt16(r.bottom - 2), SInt16(r.right - 2), SInt16(r.bottom - 2),
                       kShadowGray);
}

// The caller must release the result. Bytes that are not valid UTF-8 make the first attempt return
// null, and the text is then read as Mac Roman.
CFStringRef NewCFString(const std::string& text)
{
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    return s ? s : CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingMacRoman);
}
} // namespace

LControl::LControl(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message)
    : LPane(id, left, top, width, height), mValueMessage(message)
{
}

LControl::LControl(LStream* s) : LControl(s, true) {}

// With readValueFields false the value and range stay 0 until the subclass sets them.
LControl::LControl(LStream* s, bool readValueFields) : LPane(s)
{
    mValueMessage = MessageT(s->ReadNumber("message"));
    if (!readValueFields)
        return;
    mValue = SInt32(s->ReadNumber("value"));
    mMinValue = SInt32(s->ReadNumber("min"));
    mMaxValue = SInt32(s->ReadNumber("max"));
    // std::clamp needs its low bound no higher than its high one. A range with min 5 and max 3
    // therefore collapses to 5.
    mValue = std::clamp(mValue, mMinValue, std::max(mMinValue, mMaxValue));
}

void LControl::SetValue(SInt32 value)
{
    value = std::clamp(value, mMinValue, std::max(mMinValue, mMaxValue));
    // Compared after clamping: at value 10 with max 10, setting 15 changes nothing and sends no
    // message.
    if (value == mValue)
        return;
    mValue = value;
    BroadcastValueMessage();
}

// ---- LEditText

LEditText::LEditText(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message,
                     LCommander* super, SInt16 maxChars)
    : LControl(id, left, top, width, height, message), LCommander(super), mMaxChars(maxChars)
{
}

LEditText::LEditText(LStream* s) : LControl(s, false)
{
    std::string text = s->ReadText("text");
    // The limit must be read before SetDescriptor, which cuts the text to it.
    mMaxChars = SInt16(s->ReadNumber("maxChars", 1, 255));
    SetDescriptor(text);
}

void LEditText::FinishCreate()
{
    // The commander above a field is the nearest view that is one (its window, usually).
    if (GetSuperCommander())
        return;
    // The cast crosses from LView to LCommander, two separate bases of one object, and gives null
    // for a view that is not a commander.
    for (LView* v = GetSuperView(); v; v = v->GetSuperView())
        if (auto* c = dynamic_cast<LCommander*>(v))
        {
            SetSuperCommander(c);
            return;
        }
}

SInt32 LEditText::GetValue() const
{
    // Text with no leading number reads as 0, and "12abc" as 12.
    return SInt32(std::strtol(mText.c_str(), nullptr, 10));
}

void LEditText::SetValue(SInt32 value)
{
    SetDescriptor(std::to_string(value));
}

void LEditText::SetDescriptor(const std::string& text)
{
    mText = text.substr(0, size_t(mMaxChars));
}

bool LEditText::HandleKeyPress(const EventRecord& event)
{
    const unsigned char c = static_cast<unsigned char>(event.message & charCodeMask);
    // Tested before the character, so that a Command shortcut is not typed into the field.
    if (event.modifiers & kPP_CommandKey)
        return LCommander::HandleKeyPress(event);
    if (c == 8 || c == 127) // backspace, delete
    {
        if (!mText.empty())
        {
            mText.pop_back();
            UserChangedText();
        }
        // In an empty field the key still counts as handled, but no change is reported.
        return true;
    }
    if (c >= 32)
    {
        // A full field swallows the character without a message, rather than passing it up the
        // chain.
        if (mText.size() < size_t(mMaxChars))
        {
            mText += char(c);
            UserChangedText();
        }
        return true;
    }
    return LCommander::HandleKeyPress(event);
}

void LEditText::DrawSelf()
{
    DrawFramed(this, mText);
}

// ---- LPopupButton

LPopupButton::LPopupButton(PaneIDT id, SInt32 left, SInt32 top, SInt32 width, SInt32 height, MessageT message)
    : LControl(id, left, top, width, height, message)
{
    if (CreateNewMenu(0, 0, &mMenu) == noErr)
        mOwnsMenu = true;
}

LPopupButton::LPopupButton(LStream* s) : LControl(s, false)
{
    // Stored directly, because the menu is still empty and SetValue would clamp the value to 0.
    mValue = SInt32(s->ReadNumber("value", 0, 32767));
    if (CreateNewMenu(0, 0, &mMenu) == noErr)
        mOwnsMenu = true;
}

LPopupButton::~LPopupButton()
{
    if (mMenu && mOwnsMenu)
        ReleaseMenu(mMenu);
}

void LPopupButton::SetMacMenu(MenuRef menu, bool owns)
{
    // Setting the same menu again must not release it; then just the ownership changes.
    if (mMenu && mOwnsMenu && mMenu != menu)
        ReleaseMenu(mMenu);
    mMenu = menu;
    mOwnsMenu = owns;
    mMaxValue = CountItems();
    // A value of 5 becomes 3 with a three-item menu, and 0 with none. Listeners are not told.
    mValue = std::min(mValue, mMaxValue);
}

void LPopupButton::AppendMenu(const std::string& text, bool ignoreMeta)
{
    if (!mMenu)
        return;
    CFStringRef s = NewCFString(text);
    AppendMenuItemTextWithCFString(mMenu, s, ignoreMeta ? kMenuItemAttrIgnoreMeta : 0, 0, nullptr);
    if (s)
        CFRelease(s);
    mMaxValue = CountItems();
}

void LPopupButton::DeleteAllMenuItems()
{
    // Deleting from the end keeps the remaining item numbers valid.
    for (UInt16 n = CountItems(); n > 0; --n)
        DeleteMenuItem(mMenu, n);
    mMaxValue = 0;
    mValue = 0;
}

UInt16 LPopupButton::CountItems() const
{
    return mMenu ? CountMenuItems(mMenu) : 0;
}

void LPopupButton::SetValue(SInt32 value)
{
    // The menu can also be changed through GetMacMenu, so items are recounted before the value is
    // clamped to them.
    mMaxValue = CountItems();
    const SInt32 old = mValue;
    // Listeners are told inside this call, before the check mark moves.
    LControl::SetValue(value);
    if (mMenu && old != mValue)
    {
        // The old item may have been deleted since, and 0 stands for no item; neither can be
        // unchecked.
        if (old > 0 && old <= mMaxValue)
            CheckMenuItem(mMenu, MenuItemIndex(old), false);
        if (mValue > 0)
            CheckMenuItem(mMenu, MenuItemIndex(mValue), true);
    }
}

void LPopupButton::TrackHotSpot()
{
    if (!mMenu)
        return;
    Rect r;
    CalcPortFrameRect(r);
    Point where{r.top, r.left};
    // PopUpMenuSelect expects screen coordinates, while the frame is in the port's.
    PortToGlobalPoint(where);
    const long result = PopUpMenuSelect(mMenu, where.v, where.h, short(mValue));
    // The high word is the menu ID and the low word the item: 0x00800003 means item 3 of menu 128.
    // Item 0 means nothing was chosen.
    const SInt16 menuID = SInt16(result >> 16);
    const SInt16 item = SInt16(result & 0xFFFF);
    // A choice from a submenu carries that menu's ID, and its item number would mean nothing here.
    if (item > 0 && menuID == GetMenuID(mMenu))
        SetValue(item);
}

void LPopupButton::DrawSelf()
{
    std::string shown;
    CFStringRef s = nullptr;
    if (mMenu && mValue > 0 && CopyMenuItemTextAsCFString(mMenu, MenuItemIndex(mValue), &s) == noErr && s)
    {
        char buffer[1024];
        // Text too long for the buffer makes the conversion fail, and the button then shows none.
        if (CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8))
            shown = buffer;
        CFRelease(s);
    }
    // A button with the chosen item's text and a downward arrow at its right end.
    Rect r;
    CalcPortFrameRect(r);
    DrawButtonFace(r);
    constexpr SInt16 kArrowWidth = 9, kArrowArea = 18;
    Rect text = r;
    // On a button narrower than the arrow area the text rectangle shrinks to zero width instead of
    // turning inside out.
    text.right = SInt16(std::max<SInt32>(r.left, r.right - kArrowArea));
    UDrawing::TextBox(shown, text);
    const SInt16 arrowLeft = SInt16(r.right - kArrowArea + (kArrowArea - kArrowWidth) / 2);
    const SInt16 arrowTop = SInt16((r.top + r.bottom) / 2 - 2);
    // Five rows form the arrow: the first runs from arrowLeft to arrowLeft + 8, and each next one
    // loses a pixel at both ends, down to the single point at arrowLeft + 4.
    if (r.right - r.left > kArrowArea)
        for (SInt16 row = 0; row < (kArrowWidth + 1) / 2; ++row)
            UDrawing::Line(SInt16(arrowLeft + row), SInt16(arrowTop + row),
                           SInt16(arrowLeft + kArrowWidth - 1 - row), SInt16(arrowTop + row),
                           IsEnabled() ? kMark : kControlFrameGray);
}

// ---- captions and buttons

LCaption::LCaption(LStream* s) : LPane(s), mText(s->ReadText("text")) {}

void LCaption::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    UDrawing::TextBox(mText, r);
}

// The value and range stay 0, so a click broadcasts directly; SetValue would never see a change.
LPushButton::LPushButton(LStream* s) : LControl(s, false), mTitle(s->ReadText("title")) {}

void LPushButton::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    DrawButtonFace(r);
    UDrawing::TextBox(mTitle, r);
}

LCheckBox::LCheckBox(LStream* s) : LControl(s, false)
{
    // Without this the range would stay 0 to 0 and a click could not switch the box on.
    mMaxValue = 1;
    mValue = SInt32(s->ReadNumber("value", 0, 1));
    mTitle = s->ReadText("title");
}

// A small box at the left, holding a check mark while the value is on, and the title beside it.
void LCheckBox::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    // Centres the box: a frame from 100 to 120 gives (220 - 12) / 2 = 104, so the box spans 104 to
    // 116.
    const SInt16 top = SInt16((r.top + r.bottom - kBoxSize) / 2);
    const Rect box{top, SInt16(r.left + 2), SInt16(top + kBoxSize), SInt16(r.left + 2 + kBoxSize)};
    UDrawing::FillRect(box, IsEnabled() ? kControlWhite : kPP_WindowBackground);
    UDrawing::FrameRect(box, kControlFrameGray);
    if (mValue)
    {
        // A short stroke down and a long one up to the right, two pixels thick.
        const RGBColor& ink = IsEnabled() ? kMark : kControlFrameGray;
        for (SInt16 d = 0; d < 2; ++d)
        {
            UDrawing::Line(SInt16(box.left + 3), SInt16(box.top + 5 + d), SInt16(box.left + 5),
                           SInt16(box.top + 7 + d), ink);
            UDrawing::Line(SInt16(box.left + 5), SInt16(box.top + 7 + d), SInt16(box.left + 9),
                           SInt16(box.top + 2 + d), ink);
        }
    }
    // The title starts 20 pixels into the frame: 2 of margin, 12 of box and 6 of gap.
    const Rect title{r.top, SInt16(box.right + 6), r.bottom, r.right};
    UDrawing::TextBox(mTitle, title, true);
}
