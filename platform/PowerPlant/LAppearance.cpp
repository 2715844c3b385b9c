/*
 * Draws a set of simple panes (group box, pictures, slider, row list, border) and handles their
 * clicks, along with tabbing between text fields. Constructors read their settings from an
 * LStream; each DrawSelf then asks for its port rectangle afresh and paints through UDrawing.
 * Clicks on the slider and the list become a value passed to SetValue. Picture panes get their
 * file from one process-wide source function, set through UPictures, and fall back to a crossed
 * frame.
 */
#include "PowerPlant/LAppearance.h"

#include <unistd.h>

#include <algorithm>

#include "Carbon/Carbon.h"
#include "PowerPlant/LStream.h"
#include "PowerPlant/LWindow.h"

namespace
{
constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr RGBColor kFrameGray{36000, 36000, 36000};
constexpr RGBColor kDarkGray{20000, 20000, 20000};
constexpr RGBColor kSelection{46000, 52000, 65535};

// A static inside the function is built on first use, so the source can be set even while other
// files' globals are being initialised.
UPictures::Source& PictureSource()
{
    static UPictures::Source sSource;
    return sSource;
}

// A picture file, or a crossed frame where the resource has none (or it can't be read).
void DrawPictureOrCross(SInt16 resourceID, const Rect& r, bool scaled)
{
    const std::string path = UPictures::GetPicturePath(resourceID);
    if (!path.empty() && access(path.c_str(), R_OK) == 0)
    {
        UDrawing::Picture(path, r, scaled);
        return;
    }
    // A Rect's right and bottom lie just outside it, hence the - 1 that keeps the cross within the
    // frame.
    UDrawing::FrameRect(r, kFrameGray);
    UDrawing::Line(r.left, r.top, SInt16(r.right - 1), SInt16(r.bottom - 1), kFrameGray);
    UDrawing::Line(r.left, SInt16(r.bottom - 1), SInt16(r.right - 1), r.top, kFrameGray);
}
} // namespace

void UPictures::SetPictureSource(Source source)
{
    PictureSource() = std::move(source);
}

// With no source set the path is empty; calling an empty std::function would throw.
std::string UPictures::GetPicturePath(SInt16 resourceID)
{
    return PictureSource() ? PictureSource()(resourceID) : std::string();
}

// ---- LGroupBox

LGroupBox::LGroupBox(LStream* s) : LView(s), mTitle(s->ReadText("title")) {}

void LGroupBox::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    SInt16 textWidth = 0, textHeight = 0;
    UTextTraits::MeasureLine(mTitle, textWidth, textHeight);
    // The frame runs through the middle of the title's line; the title sits on it in a gap.
    Rect frame = r;
    // With top 100 and a text height of 16 the frame starts at 108. In a box shorter than that, it
    // stops at the bottom edge.
    frame.top = SInt16(std::min<SInt32>(r.top + textHeight / 2, r.bottom));
    UDrawing::FrameRect(frame, kFrameGray);
    if (mTitle.empty())
        return;
    // Starts 8 in from the left and adds 8 to the text's width, cut off at the right edge: left 10
    // and width 50 give 18 to 76.
    Rect title{r.top, SInt16(r.left + 8), SInt16(r.top + textHeight),
               SInt16(std::min<SInt32>(r.left + 8 + textWidth + 8, r.right))};
    // Rubs out the frame line behind the title, so it must come after FrameRect and before the
    // text.
    UDrawing::FillRect(title, kPP_WindowBackground);
    UDrawing::TextBox(mTitle, title);
}

// ---- LPicture and LIconPane

LPicture::LPicture(LStream* s) : LView(s), mPictureID(s->ReadSInt16("pict")) {}

void LPicture::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    DrawPictureOrCross(mPictureID, r, false);
}

LIconPane::LIconPane(LStream* s) : LPane(s), mIconID(s->ReadSInt16("icon")) {}

void LIconPane::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    DrawPictureOrCross(mIconID, r, true);
}

// ---- LSlider

LSlider::LSlider(LStream* s) : LControl(s) {}

// Moves the middle of the thumb to the place clicked, as far as the track allows.
void LSlider::ClickSelf(const EventRecord&, Point portPoint)
{
    Rect r;
    CalcPortFrameRect(r);
    // At least 1, because it is a divisor below, even when the pane is no wider than the thumb.
    const SInt32 travel = std::max<SInt32>(1, r.right - r.left - kThumbWidth);
    const SInt32 offset = std::clamp<SInt32>(portPoint.h - r.left - kThumbWidth / 2, 0, travel);
    // Doubling and adding travel rounds to the nearest step: over a range of 0 to 10 with travel
    // 100, offset 47 gives (940 + 100) / 200 = 5. The 64-bit product cannot overflow on a wide
    // range.
    const SInt32 span = mMaxValue - mMinValue;
    // The nearest value to the place clicked.
    SetValue(mMinValue + SInt32((SInt64(offset) * span * 2 + travel) / (SInt64(travel) * 2)));
}

void LSlider::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    const SInt16 middle = SInt16((r.top + r.bottom) / 2);
    Rect track{SInt16(middle - 2), SInt16(r.left + kThumbWidth / 2), SInt16(middle + 2),
               SInt16(r.right - kThumbWidth / 2)};
    UDrawing::FillRect(track, kWhite);
    UDrawing::FrameRect(track, kFrameGray);
    const SInt32 travel = std::max<SInt32>(0, r.right - r.left - kThumbWidth);
    const SInt32 span = mMaxValue - mMinValue;
    // The reverse of the sum in ClickSelf, but rounded down. An empty range leaves the thumb at
    // the left end instead of dividing by 0.
    const SInt32 offset = span > 0 ? SInt32(SInt64(mValue - mMinValue) * travel / span) : 0;
    Rect thumb{r.top, SInt16(r.left + offset), r.bottom, SInt16(r.left + offset + kThumbWidth)};
    UDrawing::FillRect(thumb, IsEnabled() ? kWhite : kPP_WindowBackground);
    UDrawing::FrameRect(thumb, kDarkGray);
}

// ---- LColumnView

LColumnView::LColumnView(LStream* s) : LView(s)
{
    mMessage = MessageT(s->ReadNumber("message"));
    // ClickSelf divides by this height, so it must not be 0.
    mRowHeight = SInt16(s->ReadNumber("rowHeight", 1, 1000));
}

// The selection is a position, not a text: the same row number stays selected if it still exists.
// Otherwise it is cleared, without a broadcast.
void LColumnView::SetRows(std::vector<std::string> rows)
{
    mRows = std::move(rows);
    if (mSelected > SInt32(mRows.size()))
        mSelected = 0;
}

// Rows count from 1 and 0 means no selection; values out of range are pulled to the nearest end.
// Listeners hear only of a change, and mSelected is stored first so that they read the new row.
void LColumnView::SetValue(SInt32 row)
{
    row = std::clamp<SInt32>(row, 0, SInt32(mRows.size()));
    if (row == mSelected)
        return;
    mSelected = row;
    BroadcastMessage(mMessage, this);
}

void LColumnView::ClickSelf(const EventRecord&, Point portPoint)
{
    Rect r;
    CalcPortFrameRect(r);
    // With rows 20 high, a click 45 below the top gives 45 / 20 + 1 = row 3. A click below the
    // last row leaves the selection alone.
    const SInt32 row = (portPoint.v - r.top) / mRowHeight + 1;
    if (row >= 1 && row <= SInt32(mRows.size()))
        SetValue(row);
}

void LColumnView::DrawSelf()
{
    Rect r;
    CalcPortFrameRect(r);
    UDrawing::FillRect(r, kWhite);
    for (size_t i = 0; i < mRows.size(); ++i)
    {
        const SInt32 top = r.top + SInt32(i) * mRowHeight;
        if (top >= r.bottom)
            break;
        // Kept one pixel inside the pane at the sides and bottom, where the frame is drawn last. A
        // row that does not fit is cut short.
        Rect row{SInt16(top), SInt16(r.left + 1), SInt16(std::min<SInt32>(top + mRowHeight, r.bottom - 1)),
                 SInt16(r.right - 1)};
        if (SInt32(i) + 1 == mSelected)
            UDrawing::FillRect(row, kSelection);
        UDrawing::TextBox(mRows[i], row);
    }
    UDrawing::FrameRect(r, kFrameGray);
}

// ---- LTabGroup

LTabGroup::LTabGroup(LStream* s) : LView(s) {}

// A commander that is already set is kept. The search climbs the superviews, so the group must
// already be in its place in the view tree.
void LTabGroup::FinishCreate()
{
    // The commander above the group is the nearest view that is one (its window, usually).
    if (GetSuperCommander())
        return;
    for (LView* v = GetSuperView(); v; v = v->GetSuperView())
        if (auto* c = dynamic_cast<LCommander*>(v))
        {
            SetSuperCommander(c);
            return;
        }
}

namespace
{
// Walks the subpanes depth first, so their order in the tree is the tabbing order.
void CollectFields(LView* view, std::vector<LEditText*>& out)
{
    for (LPane* p : view->GetSubPanes())
    {
        if (auto* field = dynamic_cast<LEditText*>(p))
        {
            if (field->IsVisible() && field->IsEnabled())
                out.push_back(field);
        }
        else if (auto* sub = dynamic_cast<LView*>(p))
            CollectFields(sub, out);
    }
}
} // namespace

// The fields are gathered anew at each tab, so one hidden or disabled since the last press is
// passed over. Other keys, and a tab when there is no usable field, go to LCommander.
bool LTabGroup::HandleKeyPress(const EventRecord& event)
{
    if ((event.message & charCodeMask) != '\t')
        return LCommander::HandleKeyPress(event);
    std::vector<LEditText*> fields;
    CollectFields(this, fields);
    if (fields.empty())
        return LCommander::HandleKeyPress(event);
    // The cast gives null when the target is not a text field. The list holds no nulls, so that
    // counts as not found and tabbing starts from an end.
    const auto current = std::find(fields.begin(), fields.end(), dynamic_cast<LEditText*>(GetTarget()));
    const bool back = (event.modifiers & shiftKey) != 0;
    size_t next = 0;
    const size_t n = fields.size();
    // Going back adds n - 1 instead of subtracting 1, which keeps the unsigned sum from passing
    // below 0: from field 0 of 4, (0 + 3) % 4 = 3.
    if (current == fields.end())
        next = back ? n - 1 : 0;
    else
        next = (size_t(current - fields.begin()) + (back ? n - 1 : 1)) % n;
    SwitchTarget(fields[next]);
    return true;
}

// ---- LBorderAttachment

LBorderAttachment::LBorderAttachment(LStream* s) : LAttachment(s), mColor(s->ReadColor("color")) {}

// For msg_DrawOrPrint, param must point to the Rect to be framed; other messages are ignored.
void LBorderAttachment::ExecuteSelf(MessageT message, void* param)
{
    if (message == msg_DrawOrPrint && param)
        UDrawing::FrameRect(*static_cast<const Rect*>(param), mColor);
}
