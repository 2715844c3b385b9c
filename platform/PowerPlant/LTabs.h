// Tabs, the multi-panel view whose panels they switch, little arrows and the progress bar.
#pragma once

#include <string>
#include <vector>

#include "PowerPlant/LBroadcaster.h"
#include "PowerPlant/LControl.h"

// A tab's information, data tag 'tabi': 260 bytes.
struct ControlTabInfoRec
{
    SInt16 version;          // 0
    SInt16 iconSuiteID;      // 0: no icon
    unsigned char name[256]; // length-prefixed
};
static_assert(sizeof(ControlTabInfoRec) == 260, "the 'tabi' record is 260 bytes");
constexpr UInt32 kPP_TabInfoTag = 0x74616269; // 'tabi'

// A row of tabs; the value is the selected tab (1-based, 0 when there is none), the maximum the
// number of tabs. A click selects the tab under the mouse (the tabs share the width equally).
class LTabsControl : public LControl
{
public:
    // Fields after the pane's: message, value.
    explicit LTabsControl(LStream* stream);

    void SetMaxValue(SInt32 value) override; // adds or removes tabs
    // Sets a tab's information; throws LException (paramErr) for another tag, size or tab.
    void SetDataTag(SInt16 tab, UInt32 tag, size_t size, const void* data);
    std::string GetTabTitle(SInt16 tab) const;

protected:
    void ClickSelf(const EventRecord& event, Point portPoint) override;
    void DrawSelf() override;

private:
    std::vector<ControlTabInfoRec> mTabs;
};

// A view that shows one of its panels at a time. Panels are made from layouts by ID (the layout
// source of UReanimator) when first needed. It switches to the panel a control it listens to
// names by its value.
class LMultiPanelView : public LView, public LListener
{
public:
    // Fields: the pane's.
    explicit LMultiPanelView(LStream* stream) : LView(stream) {}

    // Appends a panel for the layout; made later (CreatePanel or SwitchToPanel).
    void AddPanel(SInt16 layoutID);
    UInt16 GetPanelCount() const { return UInt16(mPanels.size()); }
    // Makes the panel (1-based) from its layout if it is not made yet, inside this view, hidden.
    LView* CreatePanel(UInt16 index);
    LView* GetPanel(UInt16 index) const;
    void SwitchToPanel(UInt16 index);
    UInt16 GetCurrentIndex() const { return mCurrent; }
    void ListenToMessage(MessageT message, void* param) override;

private:
    struct Panel
    {
        SInt16 layoutID;
        LView* view;
    };
    std::vector<Panel> mPanels;
    UInt16 mCurrent = 0;
};

// Two arrows: a click in the upper half steps the value up, in the lower half down.
class LLittleArrows : public LControl
{
public:
    explicit LLittleArrows(LStream* stream) : LControl(stream) {}

protected:
    void ClickSelf(const EventRecord& event, Point portPoint) override;
};

// A bar filled in proportion to the value within the range. Fields after the pane's: message,
// value, min, max.
class LProgressBar : public LControl
{
public:
    explicit LProgressBar(LStream* stream) : LControl(stream) {}

protected:
    void DrawSelf() override;
};
