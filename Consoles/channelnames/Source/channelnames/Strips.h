/*
 * Declares the rows and the lists that own them. A list is the content of a scroll view, which
 * tells it the visible part; the list uses that to bring a strip into view. Strips point back to
 * their list for shared measurements, scrolling and clearing the selection, while device strips
 * also point to the channel lists they show and hide. Contents are set on a strip first, then the
 * strip is added, since adding it lays the list out.
 */
#pragma once
// The lists of the channel-names window: scrollable columns of rows ("strips") 25 pixels high.
// A device strip shows one device's name and selects the device when clicked; a channel strip
// shows one channel's default name and its custom name in an editable box. The boxes of one
// device form one keyboard chain (Tab and the down arrow forward, Shift-Tab and the up arrow
// back) through all inputs and then all outputs.
#include "channelnames/Controls.h"
#include "channelnames/DeviceModel.h"
#include "channelnames/ScrollView.h"

#include <vector>

class CNConsole;
class StripList;

class Strip : public Zorbine::View
{
public:
    // Besides sizing the strips, this is the step of the striped background, so a strip of another
    // height would no longer match its stripe.
    static constexpr float kHeight = 25;

    virtual void Init(StripList* list, Zorbine::Point const& p) = 0;
    virtual unsigned long GetMinWidth() = 0;
    virtual void SetWidth(unsigned long w) = 0;
    // The width of the label's rectangle, from which the list finds where its column of boxes
    // starts.
    virtual unsigned long GetLabelWidth();
    virtual void Select() {}
    virtual void Deselect() {}

    void DoDraw(Zorbine::DrawingContext&) override {}
    Zorbine::Label& GetLabel() { return fLabel; }

protected:
    // Not owned. Null until Init, which the list calls when the strip is added, so methods that
    // may run earlier check it.
    StripList* fList = nullptr;
    Zorbine::Label fLabel;
};

class StripList : public ScrollView::Scrollable
{
public:
    StripList() = default;
    ~StripList() override;

    void Init(ScrollView* sv, Zorbine::Point p);
    void SetScrollView(ScrollView* sv) override { fScrollView = sv; }
    Zorbine::Size GetRequiredDimensions() const override;
    void Resize(Zorbine::Size const& s) override;
    // Only stores the rectangle; nothing is laid out or scrolled. ScrollToStrip reads it later to
    // decide whether to move.
    void SetViewableRect(Zorbine::Rect r) override { fViewableRect = r; }
    virtual unsigned long GetMinWidth() const;
    virtual void Select(unsigned long index);
    // Restacks the strips and evens out their widths. Add, Remove and Resize call it; after
    // changing a label in place, call it yourself.
    virtual void Refresh();

    Zorbine::Rect GetViewableRect() const { return fViewableRect; }
    void Add(Strip* s);
    void Remove();
    void RemoveAll();
    unsigned long NumStrips() const { return fStrips.size(); }
    // Applies w as given, without raising it to the minimum; Refresh does that.
    void SetWidth(unsigned long w);
    unsigned long GetSumStripHeight() const;
    unsigned long GetWidestLabel() const;
    void DeselectAll();
    void ScrollToStrip(unsigned long i);
    void ScrollToStrip(Strip* s);
    // Gives null past the end, so callers can probe an index without checking it first.
    Strip* StripAt(unsigned long i) const { return i < fStrips.size() ? fStrips[i] : nullptr; }
    ScrollView* GetScrollView() const { return fScrollView; }

protected:
    // Deletes every strip without laying the list out again (destructors).
    void DestroyStrips();

    // Owned, in order from top to bottom. Strips must be created with new, as the list deletes
    // them.
    std::vector<Strip*> fStrips;
    ScrollView* fScrollView = nullptr;
    Zorbine::Rect fViewableRect{};
};

// Needs SetInfo for its label, name and channel, and SetDevInfo before a name can be saved. The
// listener is not owned and must outlive its use by SaveName.
class ChannelStrip : public Strip
{
public:
    ChannelStrip();
    ~ChannelStrip() override;

    void Init(StripList* list, Zorbine::Point const& p) override;
    void SetInfo(unsigned long num, UString const& defaultName, UString const& customName, bool isInput);
    void SetInfo(Channel const& c);
    void SetDevInfo(unsigned long deviceID, DeviceListener* listener);
    unsigned long GetMinWidth() override;
    void SetWidth(unsigned long w) override;
    void Select() override;
    void Deselect() override;
    void SaveName();
    void SetBoxText(UString const& t);
    // Sets one forward link from this strip's box to the other's; null passes no successor.
    void LinkNext(ChannelStrip* other);
    unsigned long GetChannelNum() const { return fChannel; }
    bool GetIsInput() const { return fIsInput; }
    Zorbine::TextEditBox& GetBox() { return fBox; }

private:
    Zorbine::TextEditBox fBox;
    unsigned long fChannel = 0;
    bool fIsInput = false;
    unsigned long fDeviceID = 0;
    DeviceListener* fListener = nullptr;
};

// Its destructor empties the list itself, so that strips are deselected while the object is still
// a whole channel list; the base destructor then finds nothing left.
class ChannelStripList : public StripList
{
public:
    ~ChannelStripList() override;

    ChannelStrip* Get(unsigned long i) const;
    ChannelStrip* operator[](unsigned long i) const { return Get(i); }
    void Refresh() override;
    void LinkTo(ChannelStripList* other);
    void LinkAll();
    void SetChannelDisplayName(UString const& name, unsigned long deviceID, unsigned long channel);
    // Hides the base Add so that only channel strips are accepted through this type, which LinkAll
    // relies on.
    void Add(ChannelStrip* s) { StripList::Add(s); }
    void DoDraw(Zorbine::DrawingContext& context) override;

private:
    // Not owned, but LinkAll follows it at a Refresh, so the partner must still exist then.
    ChannelStripList* fPartner = nullptr;
};

class DeviceStrip : public Strip
{
public:
    DeviceStrip();

    void Init(StripList* list, Zorbine::Point const& p) override;
    void SetLabel(UString const& name);
    unsigned long GetMinWidth() override;
    void SetWidth(unsigned long w) override;
    void SetDevID(unsigned long id) { fDeviceID = id; }
    unsigned long GetDevID() const { return fDeviceID; }
    void SetConsole(CNConsole* console) { fConsole = console; }
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void Select() override;
    void Deselect() override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool IsSelected() const { return fSelected; }

    // Either may be null. Deselect hides both, also while the strip is being removed, so a list
    // set here must still exist at that time.
    ChannelStripList* fInputList = nullptr;  // owned by the console
    ChannelStripList* fOutputList = nullptr; // owned by the console

private:
    unsigned long fDeviceID = 0;
    CNConsole* fConsole = nullptr;
    bool fSelected = false;
    // The same colour as the list's background, so a selected strip looks like an unselected one
    // with its colours swapped.
    Zorbine::RGBAColor fSelectedTextColour{0.063f, 0.082f, 0.09f, 1};
    Zorbine::RGBAColor fHighlightColour{0.25f, 0.7f, 1.0f, 1};
};

class DeviceStripList : public StripList
{
public:
    ~DeviceStripList() override;

    unsigned long GetMinWidth() const override;
    void Add(DeviceStrip* s) { StripList::Add(s); }
    void SetChannelDisplayName(UString const& name, unsigned long deviceID, unsigned long channel,
                               bool isInput);
    void DoDraw(Zorbine::DrawingContext& context) override;
};
