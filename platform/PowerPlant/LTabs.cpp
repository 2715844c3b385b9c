#include "PowerPlant/LTabs.h"

#include <algorithm>
#include <cstring>

#include "PowerPlant/LStream.h"
#include "PowerPlant/LWindow.h"
#include "PowerPlant/URegistrar.h"

LTabsControl::LTabsControl(LStream* s) : LControl(s, false)
{
    mValue = SInt32(s->ReadNumber("value", 0, 32767));
}

void LTabsControl::SetMaxValue(SInt32 value)
{
    value = std::max<SInt32>(0, value);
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
    return std::string(reinterpret_cast<const char*>(r.name + 1), r.name[0]);
}

void LTabsControl::ClickSelf(const EventRecord&, Point portPoint)
{
    if (mMaxValue <= 0)
        return;
    Rect r;
    CalcPortFrameRect(r);
    const SInt32 width = std::max(1, r.right - r.left);
    SetValue(std::clamp<SInt32>((portPoint.h - r.left) * mMaxValue / width + 1, 1, mMaxValue));
}

void LTabsControl::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    for (SInt32 t = 1; t <= mMaxValue; ++t)
    {
        const SInt32 width = (r.right - r.left) / mMaxValue;
        Rect tab{r.top, short(r.left + (t - 1) * width), r.bottom, short(r.left + t * width)};
        UDrawing::TextBox((t == mValue ? "*" : "") + GetTabTitle(SInt16(t)), tab);
    }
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
    if (made.size() != 1 || !dynamic_cast<LView*>(made.front().get()))
        throw LException(err_Layout,
                         "panel layout " + std::to_string(p.layoutID) + " holds exactly one view");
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
    LView* next = CreatePanel(index);
    if (LView* old = GetPanel(mCurrent))
        old->Hide();
    next->Show();
    mCurrent = index;
}

void LMultiPanelView::ListenToMessage(MessageT, void* param)
{
    if (auto* control = dynamic_cast<LControl*>(static_cast<LPane*>(param));
        control && control->GetValue() > 0)
        SwitchToPanel(UInt16(control->GetValue()));
}

void LLittleArrows::ClickSelf(const EventRecord&, Point portPoint)
{
    Rect r;
    CalcPortFrameRect(r);
    SetValue(portPoint.v < (r.top + r.bottom) / 2 ? mValue + 1 : mValue - 1);
}

void LProgressBar::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    const SInt32 span = std::max<SInt32>(1, mMaxValue - mMinValue);
    Rect filled = r;
    filled.right = short(r.left + (r.right - r.left) * (mValue - mMinValue) / span);
    UDrawing::FillRect(r, RGBColor{65535, 65535, 65535});
    UDrawing::FillRect(filled, RGBColor{0, 0, 40000});
}
