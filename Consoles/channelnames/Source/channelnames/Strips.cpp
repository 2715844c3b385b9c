/*
 * Lays out, selects and draws the strips of the channel and device lists. Adding or removing a
 * strip ends in the virtual Refresh, which stacks the strips, gives them a common width and, in
 * channel lists, rebuilds the keyboard chain. The list asks its strips for their minimum width and
 * hands the result back through SetWidth, where channel strips ask the list for its widest label
 * so that their boxes line up. Selecting a device strip hides the channel lists of the others
 * before it shows its own and tells the console.
 */
#include "channelnames/Strips.h"

#include "channelnames/CNConsole.h"

#include "UI/DrawingContext.h"

#include <algorithm>

using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::RGBAColor;
using Zorbine::Size;

namespace
{
constexpr RGBAColor kListBackground{0.063f, 0.082f, 0.09f, 1};
constexpr RGBAColor kSecondStripe{0.067f, 0.114f, 0.137f, 1};
constexpr RGBAColor kChannelLabelColour{0.824f, 0.824f, 0.824f, 1};
// 15 points of the narrow face: an interface's longest channel names fit the default window's boxes.
constexpr unsigned long kStripFontSize = 15;
// The label starts 7 in; boxes start 10 right of the widest label and end 7 short of the edge.
constexpr unsigned long kInset = 7, kLabelGap = 10;
// The device list's extra width beyond its widest strip.
constexpr unsigned long kDeviceListExtra = 15;

// Drops the fraction, so 24.9 gives 24. Negative values and NaN fail the test and give 0;
// converting them directly would be undefined.
unsigned long ToUnsigned(float v)
{
    return v > 0 ? static_cast<unsigned long>(v) : 0;
}
} // namespace

// ---- Strip

unsigned long Strip::GetLabelWidth()
{
    return ToUnsigned(fLabel.GetRect().width);
}

// ---- StripList

StripList::~StripList()
{
    DestroyStrips();
}

// Deselects a strip while it is still in the list, then takes it out before deleting it, so
// fStrips never holds a deleted pointer.
void StripList::DestroyStrips()
{
    while (!fStrips.empty())
    {
        Strip* last = fStrips.back();
        last->Deselect();
        fStrips.pop_back();
        delete last;
    }
}

void StripList::Init(ScrollView* sv, Point p)
{
    PlaceInView(sv, p);
    ShowHide(true);
    Refresh();
}

// Takes ownership: the strip is later deleted by Remove or DestroyStrips. It must be in fStrips
// before Refresh, because its label counts towards the common width and the box positions; the
// position 0, 0 lasts only until then.
void StripList::Add(Strip* s)
{
    s->Init(this, Point{0, 0});
    fStrips.push_back(s);
    Refresh();
}

// Takes the last strip only. An empty list is left as it is, without a Refresh.
void StripList::Remove()
{
    if (fStrips.empty())
        return;
    Strip* last = fStrips.back();
    last->Deselect();
    fStrips.pop_back();
    delete last;
    Refresh();
}

void StripList::RemoveAll()
{
    while (!fStrips.empty())
        Remove();
}

unsigned long StripList::GetMinWidth() const
{
    unsigned long widest = 0;
    for (Strip* s : fStrips)
        widest = std::max(widest, s->GetMinWidth());
    return widest;
}

void StripList::SetWidth(unsigned long w)
{
    for (Strip* s : fStrips)
        s->SetWidth(w);
    SetDimensions(float(w), GetDimensions().height);
}

// The width is set first so that the list can shrink: Refresh keeps the larger of the current
// width and the minimum. Asked for 80 with a minimum of 120, the list ends at 120.
void StripList::Resize(Size const& s)
{
    SetWidth(ToUnsigned(s.width));
    SetDimensions(GetDimensions().width, s.height);
    Refresh();
}

unsigned long StripList::GetSumStripHeight() const
{
    unsigned long sum = 0;
    for (Strip* s : fStrips)
        sum = ToUnsigned(float(sum) + s->GetRect().height);
    return sum;
}

Size StripList::GetRequiredDimensions() const
{
    // Only the height is asked for; the width is reported as 0 whatever the strips need.
    return Size{0, float(GetSumStripHeight())};
}

unsigned long StripList::GetWidestLabel() const
{
    unsigned long widest = 0;
    for (Strip* s : fStrips)
        widest = std::max(widest, s->GetLabelWidth());
    return widest;
}

void StripList::DeselectAll()
{
    for (Strip* s : fStrips)
        s->Deselect();
}

void StripList::Select(unsigned long index)
{
    if (index < fStrips.size())
        fStrips[index]->Select();
}

void StripList::Refresh()
{
    // GetMinWidth is virtual, so a device list's extra width is included here.
    unsigned long const width = std::max(GetMinWidth(), ToUnsigned(GetRect().width));
    unsigned long y = 0;
    for (Strip* s : fStrips)
    {
        s->MoveTo(0, float(y));
        y = ToUnsigned(float(y) + s->GetRect().height);
        s->SetWidth(width);
    }
    SetDimensions(float(width), GetDimensions().height);
    Inval();
}

// Takes the strips above to be as high as strip i, so its top is i times its height. Does nothing
// if the strip is wholly inside the viewable rectangle or the index is past the end.
void StripList::ScrollToStrip(unsigned long i)
{
    if (i >= fStrips.size())
        return;
    float const h = fStrips[i]->GetRect().height;
    float const top = float(i) * h, bottom = float(i + 1) * h;
    Rect const v = Zorbine::StandardizeRect(fViewableRect);
    float y;
    bool const visible = v.width > 0 && v.height > 0 && top >= v.y && top <= v.y + v.height &&
                         bottom >= v.y && bottom <= v.y + v.height;
    if (visible)
        return;
    // With a view from 0 to 100, strip 5 spans 125 to 150, so y is 125 - 62.5 = 62.5 and the view
    // then ends at 162.5.
    if (bottom > v.y + v.height)
        y = top - (v.height - 37.5f); // leaves 12.5 below the strip
    else if (top < v.y)
        y = top - 12.5f;
    else
        y = top;
    if (fScrollView)
        fScrollView->ScrollToPoint(Point{0, y});
}

void StripList::ScrollToStrip(Strip* s)
{
    auto it = std::find(fStrips.begin(), fStrips.end(), s);
    if (it != fStrips.end())
        ScrollToStrip(static_cast<unsigned long>(it - fStrips.begin()));
}

// ---- ChannelStrip

ChannelStrip::ChannelStrip()
{
    fLabel.SetParams(kStripFontSize, Zorbine::kFontBoldCondensedLocalizable, kChannelLabelColour);
}

ChannelStrip::~ChannelStrip()
{
    // A name being edited is written while the strip is still whole.
    fBox.Deactivate();
    // The box is a member and is destroyed after this body, so its pointer back to the strip is
    // cleared first.
    fBox.SetChannelStrip(nullptr);
}

void ChannelStrip::Init(StripList* list, Point const& p)
{
    fList = list;
    PlaceInView(list, p);
    ShowHide(true);
    Inval();
}

// Sets the contents but not the final layout: the box's place and size come from SetWidth, which
// needs the label measured here. Call it before the strip is added, or refresh the list
// afterwards.
void ChannelStrip::SetInfo(unsigned long num, UString const& defaultName, UString const& customName,
                           bool isInput)
{
    fLabel.Init(this, defaultName, Point{float(kInset), 0}, Zorbine::kTextAlignLeft);
    unsigned long const labelHeight = ToUnsigned(fLabel.GetRect().height);
    // Signed arithmetic, so a label higher than the strip gets a small negative offset, not a huge
    // unsigned one. A label 18 high goes to (25 - 18) >> 1 = 3.
    long const y = (long(kHeight) - long(labelHeight)) >> 1;
    fLabel.MoveTo(float(kInset), float(y));
    fBox.Init(this, Point{0, 0}, 10, true);
    fBox.SetChannelStrip(this);
    fBox.GetEdit()->SetText(customName);
    fChannel = num;
    fIsInput = isInput;
}

void ChannelStrip::SetInfo(Channel const& c)
{
    SetInfo(c.GetNum(), c.GetDefaultName(), c.GetCustomName(), c.GetIsInput());
}

void ChannelStrip::SetDevInfo(unsigned long deviceID, DeviceListener* listener)
{
    fDeviceID = deviceID;
    fListener = listener;
}

unsigned long ChannelStrip::GetMinWidth()
{
    return ToUnsigned(fLabel.GetRect().width + float(kInset + kLabelGap + kLabelGap + kInset));
}

// The box starts at the widest label of the whole list, not at this strip's own, so boxes form a
// column. With w = 200 and a widest label of 80, the box starts at 97 and is 96 wide, ending at
// 193.
void ChannelStrip::SetWidth(unsigned long w)
{
    SetDimensions(float(w), kHeight);
    long const bh = long(ToUnsigned(fBox.GetRect().height));
    long const L = fList ? long(fList->GetWidestLabel()) : 0;
    fBox.MoveTo(float(L + long(kInset + kLabelGap)), float(((long(kHeight) - bh) >> 1) + 1));
    // A strip narrower than the widest label and the margins gets an empty box, not a huge one.
    long const boxWidth = std::max(0l, long(w) - L - long(kInset + kLabelGap + kInset));
    fBox.Resize(float(boxWidth), fBox.GetRect().height);
    Inval();
}

void ChannelStrip::Select()
{
    fBox.Activate();
    if (fList)
        fList->ScrollToStrip(this);
}

void ChannelStrip::Deselect()
{
    fBox.Deactivate();
}

// Without a listener from SetDevInfo nothing is saved. Device, channel and direction together tell
// the listener which name is meant.
void ChannelStrip::SaveName()
{
    if (fListener && fBox.GetEdit())
        fListener->SetChannelName(fBox.GetEdit()->GetText(), fDeviceID, fChannel, fIsInput);
}

void ChannelStrip::SetBoxText(UString const& t)
{
    if (fBox.GetEdit())
        fBox.GetEdit()->SetText(t);
}

void ChannelStrip::LinkNext(ChannelStrip* other)
{
    fBox.LinkNext(other ? &other->fBox : nullptr);
}

// ---- ChannelStripList

ChannelStripList::~ChannelStripList()
{
    // Strips go without the chain being built again.
    DestroyStrips();
}

ChannelStrip* ChannelStripList::Get(unsigned long i) const
{
    return dynamic_cast<ChannelStrip*>(StripAt(i));
}

void ChannelStripList::Refresh()
{
    StripList::Refresh();
    LinkAll();
}

void ChannelStripList::LinkTo(ChannelStripList* other)
{
    fPartner = other;
    if (other)
        other->fPartner = this;
    LinkAll();
}

// Links the strips in order and closes the ring. With a partner, the last link goes to the
// partner's first strip and the partner's last comes back here: A1, A2, B1, B2, then A1 again.
// Links inside the partner come from its own LinkAll. The results of Get are used unchecked, so
// the list must hold only channel strips.
void ChannelStripList::LinkAll()
{
    unsigned long const n = fStrips.size();
    if (n <= 1)
        return;
    for (unsigned long k = 0; k + 1 < n; ++k)
        Get(k)->LinkNext(Get(k + 1));
    Get(n - 1)->LinkNext(Get(0));
    if (fPartner && fPartner->NumStrips() > 0)
    {
        Get(n - 1)->LinkNext(fPartner->Get(0));
        fPartner->Get(fPartner->NumStrips() - 1)->LinkNext(Get(0));
    }
}

// The device is not compared here; DeviceStripList has already picked the list by it. Only the
// box's text is set, without a call to SaveName.
void ChannelStripList::SetChannelDisplayName(UString const& name, unsigned long, unsigned long channel)
{
    for (unsigned long i = 0; i < fStrips.size(); ++i)
        if (ChannelStrip* s = Get(i); s && s->GetChannelNum() == channel)
            s->SetBoxText(name);
}

void ChannelStripList::DoDraw(Zorbine::DrawingContext& context)
{
    Size const d = GetDimensions();
    bool second = false;
    // Stripes follow the list's height, not the number of strips, so the area below the last strip
    // is striped too. They match the rows because strips are stacked in steps of kHeight.
    for (float y = 0; d.width > 0 && d.height > 0 && y <= d.height; y += Strip::kHeight, second = !second)
        context.FillRect(Rect{0, y, d.width, Strip::kHeight}, second ? kSecondStripe : kListBackground);
}

// ---- DeviceStrip

DeviceStrip::DeviceStrip()
{
    fLabel.SetParams(kStripFontSize, Zorbine::kFontBoldCondensedLocalizable, RGBAColor{0.25f, 0.7f, 1.0f, 1});
}

void DeviceStrip::Init(StripList* list, Point const& p)
{
    fList = list;
    PlaceInView(list, p);
    ShowHide(true);
    SetWidth(GetMinWidth());
    Inval();
}

void DeviceStrip::SetLabel(UString const& name)
{
    fLabel.Init(this, name, Point{0, 0}, Zorbine::kTextAlignLeft);
    fLabel.MoveTo(float(kInset), (kHeight - fLabel.GetRect().height) * 0.5f);
}

unsigned long DeviceStrip::GetMinWidth()
{
    // Measures the text, not the label's rectangle: SetWidth stretches that rectangle to the
    // strip, so using it would keep the list from ever getting narrower.
    return ToUnsigned(fLabel.StringWidth() + float(kInset + kInset));
}

void DeviceStrip::SetWidth(unsigned long w)
{
    float const h = fLabel.GetRect().height;
    SetDimensions(float(w), kHeight);
    fLabel.SetDimensions(GetRect().width - float(2 * kInset), kHeight);
    fLabel.MoveTo(float(kInset), float(ToUnsigned((kHeight - h) * 0.5f)));
}

void DeviceStrip::DoClick(Point const&, unsigned long, bool)
{
    if (fList)
        fList->DeselectAll();
    Select();
}

// DeselectAll also deselects this strip and hides its lists, so showing them and setting fSelected
// must come after it.
void DeviceStrip::Select()
{
    if (fList)
        fList->DeselectAll();
    for (ChannelStripList* l : {fInputList, fOutputList})
        if (l)
            l->ShowHide(true);
    if (fConsole)
        fConsole->DoSelect(this);
    fSelected = true;
    fLabel.SetColour(fSelectedTextColour);
    Inval();
}

void DeviceStrip::Deselect()
{
    fSelected = false;
    // The highlight colour serves as text colour here and as the fill behind the text when
    // selected.
    fLabel.SetColour(fHighlightColour);
    for (ChannelStripList* l : {fInputList, fOutputList})
        if (l)
            l->ShowHide(false);
    Inval();
}

void DeviceStrip::DoDraw(Zorbine::DrawingContext& context)
{
    if (fSelected)
        context.FillRect(Rect{0, 0, GetRect().width, GetRect().height}, fHighlightColour);
}

// ---- DeviceStripList

DeviceStripList::~DeviceStripList()
{
    DestroyStrips();
}

unsigned long DeviceStripList::GetMinWidth() const
{
    // A widest strip of 100 gives 115, and Refresh then makes the strips that wide too.
    return StripList::GetMinWidth() + kDeviceListExtra;
}

void DeviceStripList::SetChannelDisplayName(UString const& name, unsigned long deviceID,
                                            unsigned long channel, bool isInput)
{
    // Does not stop at the first match, so several strips with the same device id are all updated.
    for (unsigned long i = 0; i < fStrips.size(); ++i)
    {
        auto* d = dynamic_cast<DeviceStrip*>(fStrips[i]);
        if (d == nullptr || d->GetDevID() != deviceID)
            continue;
        if (ChannelStripList* list = isInput ? d->fInputList : d->fOutputList)
            list->SetChannelDisplayName(name, deviceID, channel);
    }
}

void DeviceStripList::DoDraw(Zorbine::DrawingContext& context)
{
    context.FillRect(Rect{0, 0, GetRect().width, GetRect().height}, kListBackground);
}
