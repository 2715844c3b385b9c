#pragma once
// The classic console's talkback dialog: a modal pop-up listing every output strip with its name,
// the mix bus assigned to it and two check boxes that send talkback and listenback to it. The
// names follow their Values; assigning a mix bus to another output rebuilds the list. Done,
// Return and Escape report OK to the client, which closes the dialog.
#include "pages/TalkbackUI.h"

#include "controls/PopupFrame.h"
#include "controls/ScrollBar.h"
#include "controls/ValueButtons.h"

#include "model/UIControl.h"

#include "UI/PngImage.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>
#include <vector>

class Device;

constexpr Zorbine::Size kTalkbackDialogSize{303, 241};
constexpr Zorbine::Point kTBListBoxOffset{18, 19};
constexpr Zorbine::Point kTBClippingViewOffset{27, 41};
constexpr Zorbine::Size kTBClippingViewSize{244, 151};
constexpr Zorbine::Point kTBScrollBarOffset{271, 40};
constexpr Zorbine::Size kTBScrollBarSize{14, 153};
constexpr Zorbine::Point kDoneButtonOffset{224, 205};
constexpr Zorbine::Rect kTBListNameRect{29, 24, 94, 10};
constexpr Zorbine::Rect kTBListBusRect{124, 24, 86, 10};
constexpr Zorbine::Rect kTBListTalkRect{201, 24, 29, 10};
constexpr Zorbine::Rect kTBListListenRect{231, 24, 38, 10};
constexpr Zorbine::Size kTalkbackOutputSize{244, 12};
constexpr Zorbine::Rect kTBOutputNameRect{2, 0, 94, 12};
constexpr Zorbine::Rect kTBBusNameRect{97, 0, 86, 12};
constexpr Zorbine::Point kTBCheckBoxOffset{184, 1};
constexpr Zorbine::Point kLBCheckBoxOffset{218, 1};
constexpr Zorbine::Size kTBOutputEnableCheckBoxSize{10, 10};
// The same off and on cells as the monitor-enable boxes of the USB panel.
constexpr GeneralButtonPlacement kTBOutputEnableCheckBoxPlacement = kCircleCheckBoxPlacement;
constexpr float kTalkbackRowPitch = 18; // a 12-pixel row and a 6-pixel gap
constexpr float kTalkbackListTop = 6;
constexpr unsigned long kTalkbackVisibleRows = 8;

// The on/off box of one output's talkback or listenback.
class TBOutputEnableCheckBox : public GeneralButtonController
{
public:
    TBOutputEnableCheckBox();
};

class OSButtonPopupDone : public OSButton
{
public:
    using OSButton::OSButton;
};

// One output: its name, the name of the mix bus feeding it, and its two check boxes.
class TalkbackOutput : public Zorbine::View, public UIControl
{
public:
    TalkbackOutput();
    ~TalkbackOutput() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(ControlCanvas& canvas);
    void SetValue(Value* value, float uiValue) override;
    void SetValue(Value* value, UString const& text) override;
    void ValueDestroyed(Value* value) override;

    void Connect(Device* device, unsigned long strip);
    // Releases the name Values; the check boxes stay bound until the row goes.
    void Disconnect();

    UString const& OutputName() const { return fOutputName; }
    UString const& BusName() const { return fBusName; }
    Value* BusNameValue() const { return fBusNameValue; }
    TBOutputEnableCheckBox& Talk() { return *fTalk; }
    TBOutputEnableCheckBox& Listen() { return *fListen; }

private:
    Value* fOutputNameValue = nullptr;
    Value* fBusNameValue = nullptr;
    UString fOutputName;
    UString fBusName;
    std::unique_ptr<TBOutputEnableCheckBox> fTalk;
    std::unique_ptr<TBOutputEnableCheckBox> fListen;
};

class TalkbackDialog : public PopupWindow,
                       public PopupWindowFader,
                       public OSButtonClient,
                       public ScrollBarClient,
                       public UIControl
{
public:
    // A plain container: the visible window of the list, and the list itself.
    class TalkbackbackDialogView : public Zorbine::View
    {
    public:
        bool SupportsFeature(ViewFeature feature) override;
    };

    TalkbackDialog(Zorbine::View* parent, PopupWindowClient* client);
    ~TalkbackDialog() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char key) override;
    void OSButtonClicked(OSButton* button, unsigned long modifiers) override;
    void ScrollPosChanged(ScrollBarBase* bar, unsigned long step) override;
    void ScrollToSmoothPosition(ScrollBarBase* bar, double fraction) override;
    void SetValue(Value* value, float uiValue) override;
    void ValueDestroyed(Value* value) override;
    void Draw(ControlCanvas& canvas);

    void Open();
    void Close();
    // One row per output strip of the device; callers Disconnect first.
    void Connect(Device* device);
    void Disconnect();
    // Listens to every mix bus's assignment, however many the device has.
    void ConnectBusAssigns(Device* device);
    void DisconnectBusAssigns();

    size_t NumRows() const { return fRows.size(); }
    TalkbackOutput& Row(size_t i) { return *fRows[i]; }
    std::vector<Value*> const& BusAssignValues() const { return fBusAssigns; }
    WhiteScrollBar& ScrollBar() { return *fScrollBar; }
    OSButtonPopupDone& DoneButton() { return *fDone; }
    TalkbackbackDialogView& ListView() { return fListView; }

private:
    void MoveListTo(float y);

    std::vector<Value*> fBusAssigns;
    Device* fDevice = nullptr;
    PopupWindowClient* fClient;
    std::vector<std::unique_ptr<TalkbackOutput>> fRows;
    TalkbackbackDialogView fClippingView;
    TalkbackbackDialogView fListView;
    std::unique_ptr<WhiteScrollBar> fScrollBar;
    std::unique_ptr<OSButtonPopupDone> fDone;
    Zorbine::PngImage const* fWindowImage;  // "TBWindow"
    Zorbine::PngImage const* fListBoxImage; // "TBListBox"
};
