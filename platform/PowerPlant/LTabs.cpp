/*
 * Implements controls that turn a click into a value, and a view that turns a control's value into
 * a visible panel. LTabsControl works out the tab from the click's position and calls SetValue;
 * LMultiPanelView, when told of a message, reads the sending control's value and shows the panel
 * of that number, building it on first use. Tabs and panels both count from 1, with 0 for none.
 * The progress bar only draws its value.
 */
#include "PowerPlant/LTabs.h"

#include <algorithm>
#include <cstring>

#include "PowerPlant/LStream.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"

LTabsControl::LTabsControl(LStream* s) : LControl(s, false)
{
    // The value is read before the tabs are set up; SetMaxValue later lowers it if it is too high.
    mValue = SInt32(s->ReadNumber("value", 0, 32767));
}

void LTabsControl::SetMaxValue(SInt32 value)
{
    value = std::max<SInt32>(0, value);
    // Tabs that remain keep their information, and new ones are zeroed, which gives them an empty
    // title. Going from 5 tabs to 3 with tab 4 selected selects tab 3.
    mTabs.resize(size_t(value), ControlTabInfoRec{0, 0, {0}});
    mMaxValue = value;
    mMinValue = value > 0 ? 1 : 0;
    if (mValue > mMaxValue)
        mValue = mMaxValue;
}

void LTabsControl::SetDataTag(SInt16 tab, UInt32 tag, size_t size, const void* data)
{
    if (tag != kPP_TabInfoTag || size != sizeof(ControlTabInfoRec) || !data || tab < 1 || tab > mMaxValue)
        throw LException(paramErr, "a tab's information is a 260-byte 'tabi' record of an existing tab");
    std::memcpy(&mTabs[size_t(tab) - 1], data, sizeof(ControlTabInfoRec));
}

std::string LTabsControl::GetTabTitle(SInt16 tab) const
{
    if (tab < 1 || tab > mMaxValue)
        return {};
    const ControlTabInfoRec& r = mTabs[size_t(tab) - 1];
    // The first byte is the length, at most 255, so the text stays within the 256-byte array.
    return std::string(reinterpret_cast<const char*>(r.name + 1), r.name[0]);
}

void LTabsControl::ClickSelf(const EventRecord&, Point portPoint)
{
    if (mMaxValue <= 0)
        return;
    Rect r;
    CalcPortFrameRect(r);
    const SInt32 width = std::max(1, r.right - r.left);
    // With 3 tabs over 300 pixels, a click 150 from the left gives 150 * 3 / 300 + 1 = 2. One at
    // 300 would give 4 and is clamped to 3.
    SetValue(std::clamp<SInt32>((portPoint.h - r.left) * mMaxValue / width + 1, 1, mMaxValue));
}

namespace
{
const RGBColor kTabFrame{36000, 36000, 36000};
const RGBColor kTabFace{56000, 56000, 56000};
const RGBColor kSelectedTabFace{64250, 64250, 64250};
} // namespace

// A row of tabs of one width on a line: each tab a face with cut upper corners, the selected one
// lighter and taller, joined to what lies under the row (the line is broken beneath it).
void LTabsControl::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    const SInt16 base = SInt16(r.bottom - 1);
    SInt16 gapLeft = 0, gapRight = 0;
    for (SInt32 t = 1; t <= mMaxValue; ++t)
    {
        // Whole pixels only: 302 pixels for 3 tabs gives 100 each and leaves 2 unused at the
        // right.
        const SInt32 width = (r.right - r.left) / mMaxValue;
        const bool selected = t == mValue;
        const SInt16 left = SInt16(r.left + (t - 1) * width + 1), right = SInt16(r.left + t * width - 2);
        const SInt16 top = SInt16(r.top + (selected ? 0 : 2));
        // A tab too small for its cut corners is left out, and if it is the selected one the base
        // line stays whole.
        if (right - left < 6 || base - top < 4)
            continue;
        const RGBColor& face = selected ? kSelectedTabFace : kTabFace;
        UDrawing::FillRect(Rect{top, SInt16(left + 2), SInt16(top + 2), SInt16(right - 1)}, face);
        UDrawing::FillRect(Rect{SInt16(top + 2), left, SInt16(base + (selected ? 1 : 0)), SInt16(right + 1)},
                           face);
        // The outline is drawn after the faces, which would otherwise paint over it.
        UDrawing::Line(left, base, left, SInt16(top + 2), kTabFrame);
        UDrawing::Line(left, SInt16(top + 2), SInt16(left + 2), top, kTabFrame);
        UDrawing::Line(SInt16(left + 2), top, SInt16(right - 2), top, kTabFrame);
        UDrawing::Line(SInt16(right - 2), top, right, SInt16(top + 2), kTabFrame);
        UDrawing::Line(right, SInt16(top + 2), right, base, kTabFrame);
        if (selected)
        {
            gapLeft = SInt16(left + 1);
            gapRight = SInt16(right - 1);
        }
        UDrawing::TextBox(GetTabTitle(SInt16(t)), Rect{top, left, base, right});
    }
    // With the selected tab from 101 to 198 the gap is 102 to 197, so the line stops at 100 and
    // goes on at 199.
    if (gapRight > gapLeft)
    {
        if (gapLeft - 1 > r.left)
            UDrawing::Line(r.left, base, SInt16(gapLeft - 2), base, kTabFrame);
        if (gapRight + 1 < r.right - 1)
            UDrawing::Line(SInt16(gapRight + 2), base, SInt16(r.right - 1), base, kTabFrame);
    }
    else if (r.right > r.left)
        UDrawing::Line(r.left, base, SInt16(r.right - 1), base, kTabFrame);
}

void LMultiPanelView::AddPanel(SInt16 layoutID)
{
    mPanels.push_back({layoutID, nullptr});
}

LView* LMultiPanelView::CreatePanel(UInt16 index)
{
    if (index < 1 || index > mPanels.size())
        throw LException(err_NilPointer, "no panel " + std::to_string(index));
    Panel& p = mPanels[index - 1];
    if (p.view)
        return p.view;
    std::vector<std::unique_ptr<LPane>> made = UReanimator::CreateObjects(UReanimator::GetLayout(p.layoutID));
    // The size is tested first, as front() needs an element. On a throw the unique pointers delete
    // what was made.
    if (made.size() != 1 || !dynamic_cast<LView*>(made.front().get()))
        throw LException(err_Layout,
                         "panel layout " + std::to_string(p.layoutID) + " holds exactly one view");
    // The view gives up its unique pointer here because AddSubPane makes this view the owner.
    p.view = static_cast<LView*>(made.front().release());
    AddSubPane(p.view);
    p.view->Hide();
    return p.view;
}

LView* LMultiPanelView::GetPanel(UInt16 index) const
{
    return index >= 1 && index <= mPanels.size() ? mPanels[index - 1].view : nullptr;
}

void LMultiPanelView::SwitchToPanel(UInt16 index)
{
    if (index == mCurrent)
        return;
    // The new panel is made before the old one is hidden, so if making it throws, the old one
    // stays shown and current.
    LView* next = CreatePanel(index);
    if (LView* old = GetPanel(mCurrent))
        old->Hide();
    next->Show();
    mCurrent = index;
}

void LMultiPanelView::ListenToMessage(MessageT, void* param)
{
    // The sender must pass its LPane pointer, since a void pointer can only be cast back to the
    // type it came from. A value of 0 switches nothing.
    if (auto* control = dynamic_cast<LControl*>(static_cast<LPane*>(param));
        control && control->GetValue() > 0)
        SwitchToPanel(UInt16(control->GetValue()));
}

void LLittleArrows::ClickSelf(const EventRecord&, Point portPoint)
{
    Rect r;
    CalcPortFrameRect(r);
    // For a frame from 10 to 30 the middle is 20: a click at 19 steps up, one at 20 steps down.
    SetValue(portPoint.v < (r.top + r.bottom) / 2 ? mValue + 1 : mValue - 1);
}

void LProgressBar::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    // At least 1, so an empty range does not divide by zero.
    const SInt32 span = std::max<SInt32>(1, mMaxValue - mMinValue);
    Rect filled = r;
    // A bar 200 wide with range 0 to 50 and value 10 is filled for 200 * 10 / 50 = 40 pixels.
    filled.right = short(r.left + (r.right - r.left) * (mValue - mMinValue) / span);
    UDrawing::FillRect(r, RGBColor{65535, 65535, 65535});
    UDrawing::FillRect(filled, RGBColor{0, 0, 40000});
}
