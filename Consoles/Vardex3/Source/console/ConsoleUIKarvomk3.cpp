// The effects console: construction, children and their places, resizing and drawing.
#include "console/ConsoleUIKarvomk3.h"

#include "console/ConsolePreferences.h"

#include "analysis/hub/KQEQAnalysisController.h"
#include "controls/ConsoleOverlays.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/MixMenus.h"
#include "model/Device.h"
#include "model/DeviceControllerClient.h"
#include "model/Value.h"
#include "model/ValueControlPoints.h"
#include "pages/DynamicsPageUI.h"
#include "pages/EQPageUI.h"
#include "pages/ReverbPageUI.h"
#include "pages/TalkbackUI.h"
#include "strips/ChannelPageUI.h"
#include "strips/ChannelStripScrollUIFX.h"
#include "strips/DSPMonitor.h"
#include "strips/MeterDisplay.h"
#include "strips/MeterPageUI.h"
#include "strips/MixesUIKarvomk3.h"
#include "tuner/SigGenPageUI.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// The device features the console asks for.
constexpr Device::eDeviceFeature kFeatureOutputMonitoring = 7;

// The Sorvik's talkback panel and its place.
constexpr DevType kDevTypeSorvik = 20;
} // namespace

// Stacks the seven buttons in one column, each 14 px high, so they fill exactly the 98 px of
// kEQBandSelectSize. The click area equals the drawn frame, and the three states of a button share
// a sprite row and differ only by column.
std::vector<RadioButton> EQBandSelectPlacement()
{
    constexpr float kCellWidth = 16, kCellHeight = 14;
    constexpr float kUnselectedColumn = 0, kSelectedColumn = 48, kPressedColumn = 32;
    std::vector<RadioButton> placements;
    for (unsigned long k = 0; k < FX::kEQBandButtons; ++k)
    {
        const Zorbine::Rect frame{0, kCellHeight * float(k), kCellWidth, kCellHeight};
        // The sprite rows are not in button order, hence the table: button 0 takes its cells from
        // y = 14, button 4 from y = 0. Each entry must stay a multiple of the 14 px cell height.
        const float row = FX::kEQBandSpriteRow[k];
        placements.push_back(RadioButton{.frame = frame,
                                         .hitRect = frame,
                                         .unselectedCell = {kUnselectedColumn, row, kCellWidth, kCellHeight},
                                         .selectedCell = {kSelectedColumn, row, kCellWidth, kCellHeight},
                                         .pressedCell = {kPressedColumn, row, kCellWidth, kCellHeight}});
    }
    return placements;
}

EQBandRadioButtons::EQBandRadioButtons() : RadioButtons(GetSkinImage(kEQBandButtons), FX::kEQBandSelectSize)
{
    SetRadioPlacement(EQBandSelectPlacement());
}

// Sets up size, stored choices and focus without making any child, so the layout code that can run
// before LoadUIElements has to tolerate empty child pointers. Both the shown and the preferred
// strip count start from `strips`.
ConsoleUIKarvomk3::ConsoleUIKarvomk3(Zorbine::RequestHandler* successor, Device* device,
                                     Zorbine::View* parent, WindowManagerClient* windows,
                                     DeviceControllerClient* controller, unsigned long strips)
    : Zorbine::RequestHandler(successor), fDevice(device), fWindows(windows), fController(controller),
      fBackgroundEQBand(GetSkinImage(kBackgroundEQBand)), fBackgroundEQTile(GetSkinImage(kBackgroundEQTile)),
      fBackgroundLeft(GetSkinImage(kBackgroundLeft)), fBackgroundTile(GetSkinImage(kBackgroundTile)),
      fChannelTabs(GetSkinImage(kChannelTabs)), fEffectsTabs(GetSkinImage(kEffectsTabs)),
      fGrowBox(GetSkinImage(kGrowBox)), fTalkbackOffset(FX::kTalkbackUIOffset), fStrips(strips),
      fPreferredStrips(strips)
{
    // Without a controller fAnalysis stays null, and that null is what the EQ page is later given.
    if (fController != nullptr)
        fAnalysis = fController->GetKQEQAnalysisController();

    PlaceInView(parent, 0, 0);
    // The same sum as in ApplyStrips; six strips give 82 * 6 + 394 = 886 px.
    SetDimensions(float(FX::kStripWidth * fStrips + FX::kNonStripsWidth), float(FX::kConsoleHeight));
    ShowHide(true);

    fHasOutputMonitoring = fDevice->GetDeviceFeatures(kFeatureOutputMonitoring);

    // The defaults in this struct decide what a device without stored preferences shows: MIXES,
    // the CHANNEL page and an input focus.
    ConsoleViewChoices choices;
    ConsolePreferences::Read(fDevice->GetDeviceUID(), choices);
    fChannelTab = choices.channelTab;
    fEffectsPage = choices.page;
    fActiveInputID = choices.activeInputID;
    fActiveIOID = choices.activeIOID;
    fActiveIOIsOutput = choices.activeIOIsOutput;

    // Stored ids are made valid against the device's channels (compared unsigned).
    const unsigned long firstIn = fDevice->GetFirstChannelInput(0);
    // The last id is the channel count less one, so with 18 input channels a stored id of 40
    // becomes 17.
    const unsigned long lastIn = fDevice->GetNumInputChannels() - 1;
    if (fActiveInputID < firstIn)
        fActiveInputID = firstIn;
    else if (fActiveInputID > lastIn)
        fActiveInputID = lastIn;
    // An output focus is fitted to the output range on its own, independent of the input id, which
    // is kept as the last focused input.
    if (fActiveIOIsOutput)
    {
        const unsigned long firstOut = fDevice->GetFirstChannelOutput(0);
        const unsigned long lastOut = fDevice->GetNumOutputChannels() - 1;
        if (fActiveIOID < firstOut)
            fActiveIOID = firstOut;
        else if (fActiveIOID > lastOut)
            fActiveIOID = lastOut;
    }
    else
    {
        // With an input focused both ids must agree, so the stored IO id is dropped in favour of
        // the input id just fitted.
        fActiveIOID = fActiveInputID;
    }

    // Attached only after the ids are fitted, so that UpdateActiveIOIDValue works from the
    // corrected focus. The device may lack this Value, and the pointer is therefore tested here
    // and in the destructor.
    fActiveIOValue = fDevice->GetDeviceValueByName(2);
    if (fActiveIOValue != nullptr)
    {
        fActiveIOValue->SetUIControl(this);
        UpdateActiveIOIDValue();
    }
    fInactiveEffectsValue = fDevice->GetDeviceValueByName(9);
    if (fInactiveEffectsValue != nullptr)
        fInactiveEffectsValue->SetUIControl(this);
}

ConsoleUIKarvomk3::~ConsoleUIKarvomk3()
{
    // Saves fPreferredStrips rather than fStrips, so a console narrowed only because its current
    // tab has few strips comes back at the width the user dragged it to.
    if (fDevice != nullptr)
        ConsolePreferences::Write(fDevice->GetDeviceUID(),
                                  ConsoleViewChoices{.channelTab = fChannelTab,
                                                     .page = fEffectsPage,
                                                     .activeInputID = fActiveInputID,
                                                     .activeIOID = fActiveIOID,
                                                     .activeIOIsOutput = fActiveIOIsOutput,
                                                     .preferredStrips = fPreferredStrips});
    // Detaches from the Values before anything is torn down, so that none of them is left with
    // this console as its control.
    if (fActiveIOValue != nullptr)
        fActiveIOValue->DisconnectUIControl(this);
    if (fInactiveEffectsValue != nullptr)
        fInactiveEffectsValue->DisconnectUIControl(this);
    DisconnectEnableValues();
    // Takes the large graph away from the analysis controller while the EQ page, which was given
    // the same controller, still exists.
    if (fAnalysis != nullptr)
        fAnalysis->SetLargeGraph(nullptr);

    // The children go in the reverse order of their making (the right background is the skin's).
    fPopups.reset();
    fLCDOverlay.reset();
    fMixSelector.reset();
    fOutputMeters.reset();
    fTalkback.reset();
    fSoloLight.reset();
    fDSPMonitor.reset();
    fEQBandSelector.reset();
    fSigGenPage.reset();
    fReverbPage.reset();
    fMeterPage.reset();
    fDynamicsPage.reset();
    fEQPage.reset();
    fChannelPage.reset();
    fOutputs.reset();
    fMixes.reset();
    fInputs.reset();
}

// Builds in dependency order: the rows, the pages, the placing of those pages, the fixed and
// right-hand panels, and last FinishLoading, which uses the band selector and the pages. A child
// moved past FinishLoading would miss the stored band selection and the first page connection.
void ConsoleUIKarvomk3::LoadUIElements()
{
    Zorbine::View* view = this;
    // The blank picture goes with a device that has no output monitoring, for which PlacePanels
    // makes no meters and DoDrawBackground writes no OUTPUTS caption.
    fRightBackground = GetSkinImage(fHasOutputMonitoring ? kBackgroundRight : kBackgroundRightBlank);
    BuildStripRows(std::make_unique<MixSelectMenu>(fDevice));

    fChannelPage = std::make_unique<ChannelPageUI>(fDevice, view);
    fEQPage = std::make_unique<EQPageUI>(fDevice, view, this, fAnalysis);
    fDynamicsPage = std::make_unique<DynamicsPageUI>(fDevice, view);
    fMeterPage = MeterPageUI::Create(fDevice, view);
    fReverbPage = std::make_unique<ReverbPageUI>(fDevice, view);
    // Has to follow the making of the pages, since RightPages skips those that are still null and
    // they would then be neither moved nor placed.
    PlacePagesAndEQBandSelector();

    fDSPMonitor = std::make_unique<DSPMonitor>();
    // This and the solo light sit at fixed window positions without the right offset, which is why
    // PostResize does not move them.
    fDSPMonitor->PlaceInView(view, FX::kDSPMonitorOffset);
    fDSPMonitor->ShowHide(true);

    fSoloLight = std::make_unique<SoloLightFX>();
    fSoloLight->PlaceInView(view, FX::kSoloLightOffset);
    fSoloLight->ShowHide(true);

    if (fDevice->GetDevType() == kDevTypeSorvik)
    {
        // Kept in a member because PostResize needs the same offset again whenever the strip count
        // changes.
        fTalkbackOffset = FX::kTalkbackUIOffsetSorvik;
        PlacePanels(std::make_unique<TalkbackUISorvik>(fDevice));
    }
    else
    {
        fTalkbackOffset = FX::kTalkbackUIOffset;
        PlacePanels(std::make_unique<TalkbackUImk3>(fDevice));
    }
    FinishLoading(ConsoleFamily::kEffects);
}

// All three rows occupy the same place, and the channel tab decides which one is visible. Each is
// made with the current strip count, so they stay interchangeable when the tab changes.
void ConsoleUIKarvomk3::BuildStripRows(std::unique_ptr<MixSelectMenu> mixSelector)
{
    Zorbine::View* view = this;
    fInputs = std::make_unique<ChannelStripScrollUIFX>(this, fDevice, fStrips, false);
    fInputs->PlaceInView(view, FX::kFirstChannelOffset);
    fInputs->ShowHide(fChannelTab == kInputsTab);
    fInputs->SetConsoleClient(this);

    fMixes = std::make_unique<MixesUIKarvomk3>(this, fDevice, fStrips);
    fMixes->PlaceInView(view, FX::kFirstChannelOffset);
    fMixes->ShowHide(fChannelTab == kMixesTab);

    fMixSelector = std::move(mixSelector);
    fMixSelector->PlaceInView(view, FX::kMixMenuTriangleOffset);
    fMixSelector->ShowHide(true);
    fMixSelector->SetConsoleClient(this);

    // The last argument is the only difference from the inputs row: true makes this the outputs
    // row.
    fOutputs = std::make_unique<ChannelStripScrollUIFX>(this, fDevice, fStrips, true);
    fOutputs->PlaceInView(view, FX::kFirstChannelOffset);
    fOutputs->ShowHide(fChannelTab == kOutputsTab);
    fOutputs->SetConsoleClient(this);
}

void ConsoleUIKarvomk3::PlacePagesAndEQBandSelector()
{
    for (Zorbine::View* page : RightPages())
        page->MoveTo(RightPagePlace());
    ShowPages();

    fEQBandSelector = std::make_unique<EQBandRadioButtons>();
    // GetEQRadioButtonsOffset depends on the channel tab. On MIXES it yields (0, 0), which puts
    // the selector at the right offset itself, but the next line hides it there.
    fEQBandSelector->PlaceInView(this, AddRightOffset(GetEQRadioButtonsOffset()));
    fEQBandSelector->ShowHide(ShouldShowEQRadioButtons());
    fEQBandSelector->SetClient(this);
}

void ConsoleUIKarvomk3::PlacePanels(std::unique_ptr<TalkbackUI> talkback)
{
    fTalkback = std::move(talkback);
    fTalkback->PlaceInView(this, AddRightOffset(fTalkbackOffset));
    fTalkback->ShowHide(true);

    // Without monitoring fOutputMeters stays null, and PostResize tests for that.
    if (fHasOutputMonitoring)
    {
        fOutputMeters = std::make_unique<OutputLevelMeter>(fDevice);
        fOutputMeters->PlaceInView(this, AddRightOffset(FX::kOutputLevelMeterOffset));
        fOutputMeters->ShowHide(true);
    }
}

void ConsoleUIKarvomk3::FinishLoading(ConsoleFamily family)
{
    fPopups = std::make_unique<ConsolePopups>(this, family);

    fLCDOverlay = std::make_unique<LCDGlareOverlay>();
    fLCDOverlay->PlaceInView(this, AddRightOffset(FX::kLCDGlareOverlayOffset));
    fLCDOverlay->ShowHide(true);

    const unsigned long band = ConsolePreferences::ReadBandSelection(fDevice->GetDeviceUID());
    // Calls the handler directly, with no sender, so that the stored band takes effect in the
    // console; SetState then makes the selector show the same band. ReconnectFXPages comes after
    // both.
    RadioStateChanged(nullptr, band, 0);
    fEQBandSelector->SetState(band);
    ReconnectFXPages();
}

// ---- Layout

unsigned long ConsoleUIKarvomk3::GetRightOffset() const
{
    // Six strips give 82 * 6 + 29 = 521. It is computed from fStrips at each call, so anything
    // placed with it must be moved again when fStrips changes.
    return FX::kStripWidth * fStrips + FX::kRightOffsetBeyondStrips;
}

Zorbine::Point ConsoleUIKarvomk3::AddRightOffset(Zorbine::Point p) const
{
    return Zorbine::Point{p.x + float(GetRightOffset()), p.y};
}

Zorbine::Rect ConsoleUIKarvomk3::AddRightOffset(Zorbine::Rect r) const
{
    r.x += float(GetRightOffset());
    return r;
}

// Collects the pages as plain views so that callers can place them alike. Pages not made are left
// out, so before LoadUIElements the list is empty and loops over it do nothing.
std::vector<Zorbine::View*> ConsoleUIKarvomk3::RightPages() const
{
    std::vector<Zorbine::View*> pages;
    for (Zorbine::View* page :
         {static_cast<Zorbine::View*>(fChannelPage.get()), static_cast<Zorbine::View*>(fEQPage.get()),
          static_cast<Zorbine::View*>(fDynamicsPage.get()), static_cast<Zorbine::View*>(fMeterPage.get()),
          static_cast<Zorbine::View*>(fReverbPage.get()), static_cast<Zorbine::View*>(fSigGenPage.get())})
        if (page != nullptr)
            pages.push_back(page);
    return pages;
}

Zorbine::Point ConsoleUIKarvomk3::RightPagePlace() const
{
    return Zorbine::Point{float(GetRightOffset()), 0};
}

// The upper limit for both resize paths. It depends on the channel tab and the window mode, so the
// same request can give different widths on different tabs.
unsigned long ConsoleUIKarvomk3::GetMaxNumChannelStripsInThisContext() const
{
    if (fDevice == nullptr)
        return 0;
    unsigned long limit = 0;
    switch (fChannelTab)
    {
    case kInputsTab:
        // A full-window mode lifts the limit to 32 whatever number of strips the device shows; the
        // outputs tab does the same.
        limit = fFullWindowMode != kNormalMode ? FX::kMaxConsoleStrips
                                               : fDevice->GetNumVisibleInputChannelStrips();
        break;
    case kOutputsTab:
        limit = fFullWindowMode != kNormalMode ? FX::kMaxConsoleStrips
                                               : fDevice->GetNumVisibleOutputChannelStrips();
        break;
    default: // the mix's inputs and its master strip
        limit = fDevice->GetNumVisibleBusInputChannelStrips() + 1;
        break;
    }
    // The minimum wins over the device: one visible input still gives 3 strips, while eight mix
    // inputs plus the master give 9.
    return std::clamp(limit, FX::kMinConsoleStrips, FX::kMaxConsoleStrips);
}

// Caps the preference without changing it: a preference of 12 on a tab that allows 8 gives 8, and
// 12 again on a tab with room for it.
unsigned long ConsoleUIKarvomk3::GetMaxNumChannelStripsAccordingToPreference() const
{
    return std::min(fPreferredStrips, GetMaxNumChannelStripsInThisContext());
}

// Requires the normal mode, whereas GetDrawFullWindow requires any other, so the two are never
// true together; on MIXES both are false.
bool ConsoleUIKarvomk3::ShouldShowEQRadioButtons() const
{
    return (fChannelTab == kInputsTab || fChannelTab == kOutputsTab) && fFullWindowMode == kNormalMode;
}

bool ConsoleUIKarvomk3::GetDrawFullWindow() const
{
    return fFullWindowMode != kNormalMode && fChannelTab != kMixesTab;
}

Zorbine::Point ConsoleUIKarvomk3::GetEQRadioButtonsOffset()
{
    switch (fChannelTab)
    {
    case kInputsTab:
        return FX::kEQBandButtonsInputsOffset;
    case kOutputsTab:
        return FX::kEQBandButtonsOutputsOffset;
    default:
        return Zorbine::Point{};
    }
}

Zorbine::Point ConsoleUIKarvomk3::GetBackgroundEQOffset()
{
    switch (fChannelTab)
    {
    case kInputsTab:
        return FX::kBackgroundEQOffsetInputs;
    case kOutputsTab:
        return FX::kBackgroundEQOffsetOutputs;
    default:
        return Zorbine::Point{};
    }
}

// ---- Resizing

void ConsoleUIKarvomk3::Resize(unsigned long strips)
{
    if (fDevice == nullptr)
        return;
    // A request of 1 becomes 3, and a request of 40 where 16 are allowed becomes 16.
    const unsigned long n = strips < FX::kMinConsoleStrips
                                ? FX::kMinConsoleStrips
                                : std::min(strips, GetMaxNumChannelStripsInThisContext());
    // Skips the layout, the redraw and the call to the window manager when the clamped count is
    // already shown.
    if (n == fStrips)
        return;
    ApplyStrips(n); // the preferred count stays
}

// Turns a dragged window width into whole strips. A change must pass two tests, a different strip
// count and a large enough distance, before it is stored as the new preference.
void ConsoleUIKarvomk3::ResizePx(unsigned long width)
{
    if (fDevice == nullptr)
        return;
    // Comparing first also keeps the unsigned subtraction from wrapping for widths under 394. The
    // limit of 640 is three strips plus the fixed part (246 + 394), so 639 still yields 246 px.
    const unsigned long available =
        width >= FX::kMinResizeWidth ? width - FX::kNonStripsWidth : FX::kStripWidth * FX::kMinConsoleStrips;
    const unsigned long w = std::min(available, FX::kStripWidth * GetMaxNumChannelStripsInThisContext());
    // Rounds down: a window of 800 px leaves 406, which is 4 strips. With 6 shown (492 px), w =
    // 450 gives 5 but is only 42 px away, so nothing happens; w = 431 is 61 px away and shrinks to
    // 5. Growing to 7 takes 574, already 82 px away, so the hysteresis never holds back growth.
    const unsigned long candidate = w / FX::kStripWidth;
    if (candidate == fStrips)
        return;
    // Signed: shrinking must leave the shown strips' width by more than the hysteresis.
    if (std::labs(long(w) - long(FX::kStripWidth * fStrips)) <= FX::kResizeHysteresis)
        return;
    fPreferredStrips = candidate;
    ApplyStrips(candidate);
}

// Expects a count already limited by the caller. fStrips has to change first, because the right
// offset used throughout PostResize is derived from it.
void ConsoleUIKarvomk3::ApplyStrips(unsigned long strips)
{
    fStrips = strips;
    const unsigned long width = FX::kStripWidth * fStrips + FX::kNonStripsWidth;
    SetDimensions(float(width), float(FX::kConsoleHeight));
    PostResize();
    Inval();
    // Comes last, when the view and its children already have their new layout, and passes the
    // full width in pixels rather than the strip count.
    if (fWindows != nullptr)
        fWindows->Resize(this, width);
}

void ConsoleUIKarvomk3::PostResize()
{
    // The rows are resized together or not at all, hidden ones included, so a later tab change
    // finds them at the right width. The tests here and below let a resize happen before the
    // children exist.
    if (fInputs && fMixes && fOutputs)
    {
        fInputs->Resize(long(fStrips));
        fMixes->Resize(long(fStrips));
        fOutputs->Resize(long(fStrips));
    }
    for (Zorbine::View* page : RightPages())
        page->MoveTo(RightPagePlace());
    if (fEQBandSelector)
    {
        // Place and visibility are both worked out afresh, since each depends on the channel tab
        // as well as on the strip count.
        fEQBandSelector->MoveTo(AddRightOffset(GetEQRadioButtonsOffset()));
        fEQBandSelector->ShowHide(ShouldShowEQRadioButtons());
    }
    if (fTalkback)
        fTalkback->MoveTo(AddRightOffset(fTalkbackOffset));
    if (fOutputMeters)
        fOutputMeters->MoveTo(AddRightOffset(FX::kOutputLevelMeterOffset));
    if (fLCDOverlay)
        fLCDOverlay->MoveTo(AddRightOffset(FX::kLCDGlareOverlayOffset));
    if (fPopups)
        fPopups->ConsoleResized();
}

// ---- Grow box

void ConsoleUIKarvomk3::DoTrack(Zorbine::Point const& p, unsigned long /*modifiers*/)
{
    // The pointer's x is taken as the wanted window width. A negative x cannot be converted to
    // unsigned, so it is passed as 0, which ResizePx turns into the minimum of three strips.
    if (fResizeTracking)
        ResizePx(p.x > 0 ? static_cast<unsigned long>(p.x) : 0);
}

void ConsoleUIKarvomk3::DoMouseUp(unsigned long /*modifiers*/)
{
    fResizeTracking = false;
}

bool ConsoleUIKarvomk3::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks;
}

// ---- Drawing

void ConsoleUIKarvomk3::DoDraw(Zorbine::DrawingContext& context)
{
    // Wraps the context so that Draw depends only on the ControlCanvas interface.
    ContextCanvas canvas(context);
    Draw(canvas);
}

void ConsoleUIKarvomk3::Draw(ControlCanvas& canvas)
{
    // The background has to be first, as both tab strips are painted over it.
    DoDrawBackground(canvas);
    DoDrawChannelTabs(canvas);
    DoDrawEffectsTabs(canvas);
}

void ConsoleUIKarvomk3::DoDrawBackground(ControlCanvas& canvas)
{
    constexpr float kTileStart = 263, kTileWidth = 80, kEQBandHeight = 98, kEQBandBeyondR = 15;
    const Zorbine::Rect r = GetLocalRect();
    const float right = float(GetRightOffset());
    canvas.DrawImage(fBackgroundLeft, Zorbine::Point{0, 0});
    // Tiles may run past the right offset. With R = 521 they start at 263, 343, 423 and 503, and
    // the last one reaches 583; the right background drawn next at 521 covers the excess.
    for (float x = kTileStart; x < right; x += kTileWidth)
        canvas.DrawImage(fBackgroundTile, Zorbine::Point{x, 0});
    if (fRightBackground != nullptr)
        canvas.DrawImage(fRightBackground, Zorbine::Point{right, 0});
    // On MIXES neither branch runs, and the plain tiles remain.
    if (GetDrawFullWindow())
    {
        DoDrawFullWindowBevel(canvas);
    }
    else if (ShouldShowEQRadioButtons())
    {
        const Zorbine::Point p = GetBackgroundEQOffset();
        canvas.DrawImage(fBackgroundEQBand, p);
        // Restores the canvas at the end of this block; otherwise the clip would also cut off the
        // grow box and the OUTPUTS caption below.
        CanvasSavedState saved(canvas);
        // Limits the band from p.x to 15 px beyond R, so its last tile is cut there. For six
        // strips that edge is 536, and the tile starting at 503 shows 33 of its 80 px.
        canvas.Clip(Zorbine::Rect{p.x, p.y, right + kEQBandBeyondR - p.x, kEQBandHeight});
        for (float x = kTileStart; x < right + kEQBandBeyondR; x += kTileWidth)
            canvas.DrawImage(fBackgroundEQTile, Zorbine::Point{x, p.y});
    }
    // Follows the view's current width, so the box stays in the bottom right corner after a resize
    // without being moved in PostResize.
    canvas.DrawImage(fGrowBox, Zorbine::Point{r.x + r.width - kGrowBoxSize.width,
                                              float(FX::kConsoleHeight) - kGrowBoxSize.height});
    if (fHasOutputMonitoring)
    {
        canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, kRGBABlack70);
        canvas.DrawString(Zorbine::LookupString("OUTPUTS"), AddRightOffset(FX::kOutputLevelMeterStringOffset),
                          Zorbine::kTextAlignCenter);
    }
}

void ConsoleUIKarvomk3::DoDrawChannelTabs(ControlCanvas& canvas)
{
    {
        // The inner braces end the clip before the labels are drawn, as their rectangles are given
        // separately from the tab picture's.
        CanvasSavedState saved(canvas);
        canvas.Clip(FX::kChannelTabsRect);
        // The picture holds one row per active tab. It is shifted up by whole rows under a fixed
        // clip, so tab 2 moves it up two heights and the third row shows.
        canvas.DrawImage(fChannelTabs, Zorbine::Point{FX::kChannelTabsOffset.x,
                                                      FX::kChannelTabsOffset.y -
                                                          float(fChannelTab) * FX::kChannelTabsRect.height});
    }
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 12, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("INPUTS"), FX::kInputTabString, Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("MIXES"), FX::kMixTabString, Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("OUTPUTS"), FX::kOutputTabString, Zorbine::kTextAlignCenter);
}

void ConsoleUIKarvomk3::DoDrawEffectsTabs(ControlCanvas& canvas)
{
    // Supplies only the fifth label's key; a console with another fifth page overrides this and
    // passes its own.
    DrawEffectsTabStrip(canvas, "REVERBTAB");
}

void ConsoleUIKarvomk3::DrawEffectsTabStrip(ControlCanvas& canvas, char const* fifthKey)
{
    {
        CanvasSavedState saved(canvas);
        // Clip, picture and captions all take the right offset, so the strip moves with the pages
        // beside the channel strips.
        canvas.Clip(AddRightOffset(FX::kEffectsTabsRect));
        // Works like the channel tabs: page 3 lifts the picture by three row heights, leaving the
        // fourth row inside the clip.
        canvas.DrawImage(fEffectsTabs,
                         AddRightOffset(Zorbine::Point{
                             FX::kEffectsTabsOffset.x,
                             FX::kEffectsTabsOffset.y - float(fEffectsPage) * FX::kEffectsTabsRect.height}));
    }
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    struct Caption
    {
        char const* key;
        Zorbine::Rect rect;
    };
    // In drawing order; the fifth label sits in the reverb tab's rectangle.
    const Caption captions[] = {{"CHANNELTAB", FX::kChannelTabString},
                                {"DYNAMICSTAB", FX::kDynamicsTabString},
                                {"EQTAB", FX::kEQTabString},
                                {"METERTAB", FX::kMeterTabString},
                                {fifthKey, FX::kReverbTabString}};
    // Each key is translated at every draw, and the offset is added here so that the table can
    // hold positions relative to R.
    for (Caption const& caption : captions)
        canvas.DrawString(Zorbine::LookupString(caption.key), AddRightOffset(caption.rect),
                          Zorbine::kTextAlignCenter);
}

// With nothing drawn here, a full-window mode shows the plain background tiles where the EQ band
// would be.
void ConsoleUIKarvomk3::DoDrawFullWindowBevel(ControlCanvas& /*canvas*/) {}
