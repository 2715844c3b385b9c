/*
 * Shows a popup list with one row per output channel strip, giving the output's name, the mix bus
 * assigned to it and check boxes for talkback and listenback. The dialog builds the rows from the
 * device and scrolls them by moving a tall list view inside a clipping view. Rows listen to their
 * name Values themselves, while the dialog listens to the bus assignments and rebuilds all rows
 * when one changes. Both keep plain Value pointers, which are cleared on disconnecting or when a
 * Value reports its destruction. Connect appends rows, so Disconnect must come before a repeated
 * Connect.
 */
#include "pages/TalkbackDialog.h"

#include "controls/ConsoleSkin.h"
#include "controls/LCDLegacy.h"

#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
// Output strip, page 0: name and the number of the output in the bus-assignment numbering;
// page 13: talkback and listenback to this output. Mix bus page 0: assignment and name.
constexpr unsigned long kOutputName = 5, kOutputIdentity = 8, kOutputMasterPage = 13, kTBOutput = 2,
                        kLBOutput = 3;
constexpr unsigned long kBusAssign = 1, kBusName = 8;
constexpr unsigned char kReturnKey = 13, kEscapeKey = 27;
} // namespace

// ---- Rows

TBOutputEnableCheckBox::TBOutputEnableCheckBox()
    : GeneralButtonController(GetSkinImage(kTBCheckBox), kTBOutputEnableCheckBoxSize,
                              kTBOutputEnableCheckBoxPlacement)
{
}

TalkbackOutput::TalkbackOutput()
{
    SetDimensions(kTalkbackOutputSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
    fTalk = std::make_unique<TBOutputEnableCheckBox>();
    fTalk->PlaceInView(this, kTBCheckBoxOffset);
    fTalk->ShowHide(true);
    fListen = std::make_unique<TBOutputEnableCheckBox>();
    fListen->PlaceInView(this, kLBCheckBoxOffset);
    fListen->ShowHide(true);
}

TalkbackOutput::~TalkbackOutput()
{
    Disconnect();
}

bool TalkbackOutput::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

// Registers the row for its output name and for the name of the mix bus assigned to the output,
// then hands the talk and listen Values to the check boxes. With a null device the row stays as it
// was.
void TalkbackOutput::Connect(Device* device, unsigned long strip)
{
    if (device == nullptr)
        return;
    if (Value* name = device->GetOutputChannelStripValueByName(strip, 0, kOutputName, 0))
    {
        // The pointer is stored before registering, so SetValue recognises this Value from the
        // first notification on.
        fOutputNameValue = name;
        name->SetUIControl(this, true);
        fOutputName = name->GetString();
    }
    if (Value* identity = device->GetOutputChannelStripValueByName(strip, 0, kOutputIdentity, 0))
    {
        // The output's number is read once and compared with the assignment of each enabled mix
        // bus. The row does not listen to either; a changed assignment reaches it through the
        // dialog's rebuild.
        const uint32_t id = UIValueAsCount(identity->GetUIControlValue());
        for (unsigned long e = 0; e < device->GetNumEnabledMixBusses(); ++e)
        {
            Value* assign = device->GetEnabledMixBusValueByName(e, 0, kBusAssign);
            if (assign == nullptr || UIValueAsCount(assign->GetUIControlValue()) != id)
                continue;
            Value* busName = device->GetEnabledMixBusValueByName(e, 0, kBusName);
            if (busName == nullptr)
                continue;
            // The search does not stop at the first match, so with several buses on one output the
            // last one is shown. The earlier name Value is released here, so that the row stays
            // registered with one bus name only.
            if (fBusNameValue != nullptr)
                fBusNameValue->DisconnectUIControl(this);
            fBusNameValue = busName;
            busName->SetUIControl(this, true);
            fBusName = busName->GetString();
        }
    }
    fTalk->Connect(device->GetOutputChannelStripValueByName(strip, kOutputMasterPage, kTBOutput, 0));
    fListen->Connect(device->GetOutputChannelStripValueByName(strip, kOutputMasterPage, kLBOutput, 0));
    Inval();
}

void TalkbackOutput::Disconnect()
{
    // Clearing each slot makes a repeated call harmless: the dialog disconnects a row before
    // deleting it, and the destructor then calls this again.
    for (Value** slot : {&fOutputNameValue, &fBusNameValue})
    {
        if (*slot != nullptr)
            (*slot)->DisconnectUIControl(this);
        *slot = nullptr;
    }
}

// The number carries no text, so the name is read again from the Value. Other Values cause no
// redraw.
void TalkbackOutput::SetValue(Value* value, float)
{
    if (value == nullptr)
        return;
    if (value == fOutputNameValue)
        fOutputName = value->GetString();
    else if (value == fBusNameValue)
        fBusName = value->GetString();
    else
        return;
    Inval();
}

void TalkbackOutput::SetValue(Value* value, UString const& text)
{
    if (value == nullptr)
        return;
    if (value == fOutputNameValue)
        fOutputName = text;
    else if (value == fBusNameValue)
        fBusName = text;
    else
        return;
    Inval();
}

// Only the pointer is dropped, so Disconnect will not touch the destroyed Value; the last known
// name stays displayed.
void TalkbackOutput::ValueDestroyed(Value* value)
{
    if (value == fOutputNameValue)
        fOutputNameValue = nullptr;
    if (value == fBusNameValue)
        fBusNameValue = nullptr;
}

void TalkbackOutput::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void TalkbackOutput::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
    canvas.DrawString(fOutputName, kTBOutputNameRect, Zorbine::kTextAlignLeft);
    canvas.DrawString(fBusName, kTBBusNameRect, Zorbine::kTextAlignLeft);
}

// ---- The dialog

bool TalkbackDialog::TalkbackbackDialogView::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

TalkbackDialog::TalkbackDialog(Zorbine::View* parent, PopupWindowClient* client)
    : PopupWindowFader(parent, kTalkbackDialogSize), fClient(client), fWindowImage(GetSkinImage(kTBWindow)),
      fListBoxImage(GetSkinImage(kTBListBox))
{
    SetDimensions(kTalkbackDialogSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
    fClippingView.PlaceInView(this, kTBClippingViewOffset);
    fClippingView.SetDimensions(kTBClippingViewSize);
    fClippingView.ShowHide(true);
    fListView.PlaceInView(&fClippingView, 0, kTalkbackListTop);
    fListView.SetDimensions(kTBClippingViewSize);
    fListView.ShowHide(true);
    fScrollBar = std::make_unique<WhiteScrollBar>(*this);
    fScrollBar->PlaceInView(this, kTBScrollBarOffset);
    fScrollBar->ShowHide(true);
    fScrollBar->SetWidth(static_cast<unsigned long>(kTBScrollBarSize.height));
    fDone = std::make_unique<OSButtonPopupDone>(GetSkinImage(kTBButton), kTalkbackPopupButtonSize,
                                                kTalkbackPopupButtonPlacement);
    fDone->SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBABlack70);
    fDone->SetText(Zorbine::LookupString("Done"));
    fDone->PlaceInView(this, kDoneButtonOffset);
    fDone->ShowHide(true);
    fDone->SetClient(this);
}

// Registrations end and the rows are deleted while the list view holding them still exists. The
// views are then detached from the inside out, the list before its clipping view.
TalkbackDialog::~TalkbackDialog()
{
    DisconnectBusAssigns();
    Disconnect();
    fListView.RemoveFromSuperview();
    fClippingView.RemoveFromSuperview();
    fDone.reset();
    fScrollBar.reset();
}

bool TalkbackDialog::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 1 || feature == 4;
}

void TalkbackDialog::Open()
{
    Fade();
    EnableKeyFocus(true);
}

void TalkbackDialog::Close()
{
    UnFade();
    EnableKeyFocus(false);
}

void TalkbackDialog::MoveListTo(float y)
{
    fListView.MoveTo(0, y);
}

// Builds one row per output strip and returns the list to its top. The device is remembered even
// when it is null or has no outputs, because SetValue reconnects to it.
void TalkbackDialog::Connect(Device* device)
{
    fDevice = device;
    if (device == nullptr)
        return;
    const unsigned long n = device->GetNumOutputChannelStrips();
    if (n == 0)
    {
        fListView.ShowHide(false);
        return;
    }
    // The list view is made as tall as all its rows together; the clipping view limits what is
    // seen of it.
    fListView.SetDimensions(kTBClippingViewSize.width, static_cast<float>(n) * kTalkbackRowPitch);
    fListView.ShowHide(true);
    for (unsigned long i = 0; i < n; ++i)
    {
        auto row = std::make_unique<TalkbackOutput>();
        row->PlaceInView(&fListView, 0, kTalkbackRowPitch * static_cast<float>(i));
        row->ShowHide(true);
        row->Connect(device, i);
        fRows.push_back(std::move(row));
    }
    // One step is one row. With eight visible rows, 12 outputs give 4 steps; the comparison keeps
    // the unsigned subtraction from wrapping when there are fewer rows than that.
    fScrollBar->SetNumSteps(n > kTalkbackVisibleRows ? n - kTalkbackVisibleRows : 0, kTalkbackVisibleRows);
    fScrollBar->SetStep(0);
    MoveListTo(kTalkbackListTop);
}

void TalkbackDialog::Disconnect()
{
    for (auto& row : fRows)
    {
        row->Disconnect();
        row.reset();
    }
    fRows.clear();
}

// Watches the assignments of all mix buses, not just the enabled ones the rows search. The old
// list is replaced without unregistering its entries, so DisconnectBusAssigns belongs before a
// repeated call.
void TalkbackDialog::ConnectBusAssigns(Device* device)
{
    fDevice = device;
    if (device == nullptr)
        return;
    fBusAssigns.assign(device->GetNumMixBusses(), nullptr);
    for (unsigned long i = 0; i < fBusAssigns.size(); ++i)
        if (Value* assign = device->GetMixBusValueByName(i, 0, kBusAssign))
        {
            fBusAssigns[i] = assign;
            assign->SetUIControl(this, true);
        }
}

void TalkbackDialog::DisconnectBusAssigns()
{
    for (Value* assign : fBusAssigns)
        if (assign != nullptr)
            assign->DisconnectUIControl(this);
    fBusAssigns.clear();
}

void TalkbackDialog::SetValue(Value* value, float)
{
    // The null check is needed because buses without an assignment Value leave null entries, which
    // the search would otherwise match.
    if (value == nullptr || std::find(fBusAssigns.begin(), fBusAssigns.end(), value) == fBusAssigns.end())
        return;
    // Any assignment change can move a bus name to another row, so all rows are rebuilt; this also
    // scrolls the list back to the top.
    Disconnect();
    Connect(fDevice);
}

void TalkbackDialog::ValueDestroyed(Value* value)
{
    // The slot is emptied rather than erased, so the other entries keep their bus index and
    // DisconnectBusAssigns skips this one.
    std::replace(fBusAssigns.begin(), fBusAssigns.end(), value, static_cast<Value*>(nullptr));
}

void TalkbackDialog::ScrollPosChanged(ScrollBarBase*, unsigned long step)
{
    // Scrolling down moves the list up: step 3 puts it three row pitches above its top position.
    MoveListTo(kTalkbackListTop - kTalkbackRowPitch * static_cast<float>(step));
}

void TalkbackDialog::ScrollToSmoothPosition(ScrollBarBase*, double fraction)
{
    // Signed and clamped: with eight rows or fewer the list stays at the top.
    const long hidden =
        std::max(0L, static_cast<long>(fRows.size()) - static_cast<long>(kTalkbackVisibleRows));
    // NaN is handled separately because clamp would let it through.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // With 12 rows, 4 of them hidden, a fraction of 0.5 moves the list up by two row pitches.
    // Rounding down keeps the offset a whole number.
    const double offset = std::floor(static_cast<double>(hidden) * f * kTalkbackRowPitch);
    MoveListTo(kTalkbackListTop - static_cast<float>(offset));
}

// Return and Escape both report kOK, just as the Done button does. The dialog does not close
// itself but leaves that to its client.
bool TalkbackDialog::DoTextInput(UString const&, unsigned long, unsigned char key)
{
    if ((key == kEscapeKey || key == kReturnKey) && fClient != nullptr)
        fClient->PopupWindowButtonClicked(this, PopupWindowClient::kOK);
    return true;
}

void TalkbackDialog::OSButtonClicked(OSButton* button, unsigned long)
{
    // The dialog must survive the client's call, since Inval follows it.
    if (button == fDone.get() && fClient != nullptr)
        fClient->PopupWindowButtonClicked(this, PopupWindowClient::kOK);
    Inval();
}

void TalkbackDialog::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

// The images go first so that the column headings land on top of them; the rows are views of their
// own and draw themselves.
void TalkbackDialog::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fWindowImage, Zorbine::Point{0, 0});
    canvas.DrawImage(fListBoxImage, kTBListBoxOffset);
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("Output"), kTBListNameRect, Zorbine::kTextAlignLeft);
    canvas.DrawString(Zorbine::LookupString("Bus"), kTBListBusRect, Zorbine::kTextAlignLeft);
    canvas.DrawString(Zorbine::LookupString("Talk"), kTBListTalkRect, Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("Listen"), kTBListListenRect, Zorbine::kTextAlignCenter);
}
