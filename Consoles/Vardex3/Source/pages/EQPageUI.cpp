/*
 * Builds the EQ page of one channel strip and keeps its sections, graph, readout and menu in step.
 * The constructor makes the views, Connect looks up the strip's Values into one table and binds
 * the children, and Disconnect undoes this. A section under the mouse calls FocusOnBand, which
 * hands Values from that table to the readout, so focus shows live figures only after Connect.
 * Button and menu events change the graph, and Value changes come back through the two SetValue
 * overloads. The readout holds the graph and the small buttons and is placed in the parent, not in
 * the page, so moving and showing must handle both views.
 */
#include "pages/EQPageUI.h"

#include "pages/EQDisplay.h"
#include "pages/EQSmallUI.h"

#include "controls/ConsoleSkin.h"
#include "eq/DataForUI.h"
#include "hub/KQEQAnalysisController.h"
#include "model/ChannelStripNames.h"
#include "model/Device.h"
#include "model/ParamID.h"
#include "model/Value.h"

#include "Prefs/Preference.h"
#include "XML/XMLSerializableUtils.h"

namespace
{

constexpr unsigned long kScopeEffect = 5;
constexpr unsigned long kPassBand = 0;
constexpr unsigned long kLastBand = 6;
// The entry constants are bases to which a band number from 0 to 6 is added, so each block is
// seven slots wide: the gain of band 3 is entry 7 + 3 = 10, and the type of band 6 is 28 + 6 = 34,
// the last one before the names.
constexpr unsigned long kGainEntry = 7;
constexpr unsigned long kWidthEntry = 14;
constexpr unsigned long kEnableEntry = 21;
constexpr unsigned long kTypeEntry = 28;
constexpr unsigned long kFirstNameEntry = 35;
constexpr unsigned long kSecondNameEntry = 36;

// The six sections in the order they are made: kind, knob colour, EQ section, origin.
struct SectionPlace
{
    unsigned long kind;
    EQSectionUI::eKnobColor colour;
    // Handed to the section's Connect; the section reports the same number back through
    // FocusOnBand.
    unsigned long band;
    Zorbine::Point origin;
};
// The rows must stay in the order of eSection, because GetSection indexes the sections made from
// them. Origins leave a one-pixel gap between panels of 122 × 111: the second column starts at 123
// and the rows at 112 and 224, which fills the page to 123 + 122 = 245 by 224 + 111 = 335.
constexpr SectionPlace kSectionPlaces[EQPageUI::kNumSections] = {
    {EQSectionUI::kKindLowShelf, EQSectionUI::kLF, 1, {0, 0}},
    {EQSectionUI::kKindHighShelf, EQSectionUI::kHF, 5, {123, 0}},
    {EQSectionUI::kKindPeak, EQSectionUI::kLMF, 2, {0, 112}},
    {EQSectionUI::kKindPeak, EQSectionUI::kMF, 3, {123, 112}},
    {EQSectionUI::kKindPass, EQSectionUI::kPass, 0, {0, 224}},
    {EQSectionUI::kKindPeak, EQSectionUI::kHMF, 4, {123, 224}},
};

UString EQPrefKey(char const* key)
{
    return UString(key, UString::kOneByteEncoding);
}

} // namespace

// ---- buttons

EQScaleButtonInc::EQScaleButtonInc()
    : GeneralButtonController(GetSkinImage(kEQScaleButtons), kEQScaleButtonSize, kEQScaleButtonIncPlacement)
{
    SetMomentary(true);
}
EQScaleButtonInc::~EQScaleButtonInc() = default;

// Shares the sprite of the other zoom button; only the placement differs, starting at 10 instead
// of 0.
EQScaleButtonDec::EQScaleButtonDec()
    : GeneralButtonController(GetSkinImage(kEQScaleButtons), kEQScaleButtonSize, kEQScaleButtonDecPlacement)
{
    SetMomentary(true);
}
EQScaleButtonDec::~EQScaleButtonDec() = default;

// ---- page

EQPageUI::EQPageUI(Device* device, Zorbine::View* parent, EQPageConsoleClient* console,
                   KQEQAnalysisControllerClient* hub)
    : fDevice(device), fConsole(console), fHub(hub), fDependencies(device),
      fBackground(GetSkinImage(kBackgroundEQ))
{
    PlaceInView(parent, 0, 0);
    SetDimensions(kEQPageSize);

    fReadout = new EQDisplay();
    fReadout->PlaceInView(parent, 0, 0);
    fReadout->SetDimensions(FX::kLCDSize);

    fGraph = new KQEQGraphView(fDevice, this, fConsole, fHub, 7);
    fGraph->SetEQPageSectionUIClient(this);
    fGraph->PlaceInView(fReadout, kEQGraphOffset);
    fGraph->Resize(kEQGraphSize);
    // The scale index starts at its maximum, so zooming out does nothing until the user has zoomed
    // in once.
    ApplyScale();
    // The qualified name runs the base class version directly, bypassing any override in the
    // graph.
    fGraph->Zorbine::View::ShowHide(true);
    fGraph->StartAnalysis(true);

    if (fDevice != nullptr)
    {
        Zorbine::Preference preferences(fDevice->GetDeviceUID());
        long mask = 0;
        // Restores what the destructor stored. A mask of 3 switches both displays on and 2 only
        // the spectrogram; if no number can be read, the graph keeps its own choice.
        if (preferences.GetNumericProperty(EQPrefKey(kPrefEQSmallAnalysis), mask))
        {
            fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT, (mask & 1) != 0);
            fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, (mask & 2) != 0);
        }
    }
    if (fHub != nullptr)
        fHub->SetSmallGraph(fGraph);

    fMenuButton = new MenuButton(GetSkinImage(kMenuTriangleWhite), kMenuButtonSize);
    fMenuButton->PlaceInView(fReadout, kGraphMenuRect.x, kGraphMenuRect.y);
    fMenuButton->ShowHide(true);
    fMenuButton->SetClient(this);

    fMenu = new Zorbine::DynamicMenu();
    fMenu->AddMenuItemSelectedListener(this);
    fMenu->SetMode(Zorbine::DynamicMenu::kCheckMarksMode);

    fZoomIn = new EQScaleButtonInc();
    fZoomIn->PlaceInView(fReadout, kEQScaleButtonIncOffset);
    fZoomIn->ShowHide(true);
    fZoomIn->SetClient(this);
    fZoomOut = new EQScaleButtonDec();
    fZoomOut->PlaceInView(fReadout, kEQScaleButtonDecOffset);
    fZoomOut->ShowHide(true);
    fZoomOut->SetClient(this);

    // The sections are children of the page itself and get the page as their client, which is how
    // their mouse events reach FocusOnBand.
    for (unsigned long s = 0; s < kNumSections; ++s)
    {
        SectionPlace const& place = kSectionPlaces[s];
        fSections[s] = new EQSectionUI(this, place.kind, place.colour);
        fSections[s]->PlaceInView(this, place.origin);
        fSections[s]->ShowHide(true);
    }
    BuildGraphMenu();
}

EQPageUI::~EQPageUI()
{
    if (fDevice != nullptr)
    {
        // The mask is read from the graph, so it has to be stored before the graph is deleted
        // below.
        Zorbine::Preference preferences(fDevice->GetDeviceUID());
        preferences.SetNumericProperty(EQPrefKey(kPrefEQSmallAnalysis),
                                       static_cast<long>(fGraph->GetAnalysisTypes()));
    }
    fMenu->RemoveMenuItemSelectedListener(this);
    // Has to run while the sections, readout and graph still exist, since it calls all of them
    // without null checks.
    Disconnect();
    if (fHub != nullptr)
        fHub->SetSmallGraph(nullptr);
    delete fReadout;
    delete fMenu;
    delete fZoomOut;
    delete fZoomIn;
    delete fMenuButton;
    for (auto it = fSections.rbegin(); it != fSections.rend(); ++it)
        delete *it;
    delete fGraph;
}

Value* EQPageUI::GetEQValue(unsigned long section, unsigned long parameter) const
{
    // EQ sections lie on consecutive parameter pages starting with the high-pass one, so section 3
    // is page kPageEQHPF + 3. Parameters 1 to 5 are frequency, gain, Q, enable and type.
    return GetStripValue(fDevice, fStrip, fIsOutput, kPageEQHPF + section, parameter);
}

void EQPageUI::Connect(unsigned long strip, bool isOutput)
{
    // Strip and direction must be stored first, because GetEQValue and SetChannelName read them
    // from the members.
    fStrip = static_cast<uint32_t>(strip);
    fIsOutput = isOutput;
    for (unsigned long s = 0; s <= kLastBand; ++s)
    {
        fBandValues[kEnableEntry + s] = GetEQValue(s, 4);
        fBandValues[kTypeEntry + s] = GetEQValue(s, 5);
        fBandValues[s] = GetEQValue(s, 1);
        // The pass filters at 0 and 6 have no gain or Q here, so entries 7, 13, 14 and 20 stay
        // null.
        if (s >= 1 && s <= 5)
        {
            fBandValues[kGainEntry + s] = GetEQValue(s, 2);
            fBandValues[kWidthEntry + s] = GetEQValue(s, 3);
        }
    }
    for (unsigned long s = 0; s < kNumSections; ++s)
        fSections[s]->Connect(fDevice, strip, kSectionPlaces[s].band, isOutput);
    fGraph->Connect(strip, isOutput);
    fDependencies.Connect(this);
    SetChannelName();
    // Registers the page for the two name Values; their changes arrive in the text form of
    // SetValue, which recognises them by entries 35 and 36.
    ConnectCustomChannelNames(fDevice, strip, isOutput, fBandValues[kFirstNameEntry],
                              fBandValues[kSecondNameEntry], this);
    BuildGraphMenu();
    if (fDevice != nullptr)
        fGraph->StartAnalysis(fDevice->IOIDOfScopeStreamsIsActiveIOID());
}

void EQPageUI::Disconnect()
{
    // The page only looked these Values up and never registered with them, so clearing the
    // pointers is enough. The two name entries below do need an explicit disconnect.
    for (unsigned long entry = 0; entry < kFirstNameEntry; ++entry)
        fBandValues[entry] = nullptr;
    fDependencies.Disconnect(this);
    for (unsigned long entry : {kFirstNameEntry, kSecondNameEntry})
    {
        if (fBandValues[entry] != nullptr)
            fBandValues[entry]->DisconnectUIControl(this);
        fBandValues[entry] = nullptr;
    }
    for (EQSectionUI* section : fSections)
        section->Disconnect();
    fReadout->Disconnect();
    fGraph->Disconnect();
}

void EQPageUI::SetupAnalysisData()
{
    if (fGraph != nullptr)
        fGraph->SetupAnalysisData();
}

bool EQPageUI::AnalysisPossible() const
{
    // The null test comes first so that the device is queried only when there is one.
    return fDevice != nullptr && fDevice->GetDeviceEffectAvailable(kScopeEffect) &&
           fDevice->IOIDOfScopeStreamsIsActiveIOID();
}

void EQPageUI::BuildGraphMenu()
{
    if (fMenu == nullptr)
        return;
    // The menu is rebuilt whole from the current state, so whatever alters the mask, the curve
    // flag or the scope state has to call this again to refresh check marks and enabling.
    fMenu->Clear();
    const uint32_t mask = fGraph->GetAnalysisTypes();
    const bool possible = AnalysisPossible();
    struct Item
    {
        char const* key;
        unsigned long value;
        bool checked;
        bool enabled;
    };
    // With a mask of 2 only the spectrogram is checked, with 0 only the no-analysis item.
    // Impossible analysis greys those items but leaves their check marks; the band curves need no
    // scope streams and stay enabled.
    const Item items[] = {
        {"ShowNoAnalysis", kMenuNoAnalysis, (mask & 3) == 0, possible},
        {"ShowFFT", kMenuFFT, (mask & KQEQGraphView::kAnalysisTypeFFT) != 0, possible},
        {"ShowSpectrogram", kMenuSpectrogram, (mask & KQEQGraphView::kAnalysisTypeSpectrogram) != 0,
         possible},
        {"ShowBandResponse", kMenuBandResponse, fBandCurvesShown, true},
    };
    for (Item const& item : items)
    {
        if (item.value == kMenuBandResponse)
            fMenu->AppendSeparator();
        const unsigned short index = fMenu->AppendItem(Zorbine::LookupString(item.key), item.value);
        fMenu->SetItemCheckMark(index, item.checked);
        fMenu->EnableItem(index, item.enabled);
    }
}

void EQPageUI::ItemSelected(Zorbine::DynamicMenu* menu, unsigned short, unsigned long value)
{
    if (menu != fMenu)
        return;
    const uint32_t mask = fGraph->GetAnalysisTypes();
    switch (value)
    {
    case kMenuNoAnalysis:
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT, false);
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram, false);
        fGraph->StartAnalysis(false);
        break;
    case kMenuFFT:
        // The two displays toggle independently: with a mask of 1, choosing the spectrogram gives
        // 3, and choosing the spectrum again then gives 2.
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeFFT,
                                  (mask & KQEQGraphView::kAnalysisTypeFFT) == 0);
        fGraph->StartAnalysis(true);
        break;
    case kMenuSpectrogram:
        fGraph->StartAnalysisType(KQEQGraphView::kAnalysisTypeSpectrogram,
                                  (mask & KQEQGraphView::kAnalysisTypeSpectrogram) == 0);
        fGraph->StartAnalysis(true);
        break;
    case kMenuBandResponse:
        // This flag is not part of the stored mask, so a new page starts with it set.
        fBandCurvesShown = !fBandCurvesShown;
        fGraph->ShowSectionResponseCurves(fBandCurvesShown);
        break;
    default:
        break;
    }
    BuildGraphMenu();
}

void EQPageUI::FocusOnBand(unsigned long band)
{
    // The readout's listen calls release nothing, so the Values of the previous band must be
    // dropped here first.
    fReadout->Disconnect();
    if (band >= 1 && band <= 5)
    {
        fReadout->SetView(EQDisplay::kPeak);
        // Band 3, for example, uses entries 3, 10 and 17.
        fReadout->ListenToPeak(fBandValues[band], fBandValues[kGainEntry + band],
                               fBandValues[kWidthEntry + band]);
        fReadout->SetColor(kSectionColorSolid[band]);
    }
    else if (band == kPassBand || band == kLastBand)
    {
        fReadout->SetView(EQDisplay::kPass);
        // Either pass band shows both corner frequencies; only the colour follows the band that
        // was given.
        fReadout->ListenToPass(fBandValues[kPassBand], fBandValues[kLastBand]);
        fReadout->SetColor(kSectionColorSolid[band]);
    }
    else
        fReadout->SetView(EQDisplay::kChannelName);
}

void EQPageUI::ApplyScale()
{
    // The axis is symmetric about zero. The index must stay within 0 to kMaxScaleIndex, which the
    // zoom handling ensures.
    const float s = kYAxisMaxVals[fScaleIndex];
    fGraph->SetYMin(-s);
    fGraph->SetYMax(s);
}

void EQPageUI::ButtonStateChanged(ButtonView* button, eBtnState state, unsigned long)
{
    if (button == fMenuButton)
    {
        if (state == kBtnStatePressedWhileOff)
        {
            // The popup takes screen coordinates, while the button's rectangle is relative to the
            // readout it sits in.
            const Zorbine::Point at =
                fReadout->ViewToScreen(Zorbine::Point{kGraphMenuRect.x, kGraphMenuRect.y});
            fMenu->PopupSelect(static_cast<long>(at.x), static_cast<long>(at.y));
        }
        return;
    }
    // Off states are dropped, so a momentary button going back to off does not step a second time.
    if (!ButtonView::GetBooleanState(state))
        return;
    if (button == fZoomIn)
    {
        // The index is unsigned, so a step below 0 would wrap round to a huge table index.
        if (fScaleIndex == 0)
            return;
        --fScaleIndex;
    }
    else if (button == fZoomOut)
    {
        if (fScaleIndex >= kMaxScaleIndex)
            return;
        ++fScaleIndex;
    }
    else
        return;
    ApplyScale();
    // Reached only when the index really changed; presses at either end return earlier.
    if (fConsole != nullptr)
        fConsole->SetEQScale(fScaleIndex);
}

void EQPageUI::SetValue(Value* value, float)
{
    if (value == nullptr || !fDependencies.IsADependency(value))
        return;
    // The number passed in is ignored: menu and analysis are both refreshed from the device's
    // present state.
    BuildGraphMenu();
    if (fDevice != nullptr)
        fGraph->StartAnalysis(fDevice->IOIDOfScopeStreamsIsActiveIOID());
}

void EQPageUI::SetValue(Value* value, UString const&)
{
    // The changed text is not used directly, because the displayed name is composed afresh from
    // the strip.
    if (value != nullptr && (value == fBandValues[kFirstNameEntry] || value == fBandValues[kSecondNameEntry]))
        SetChannelName();
}

void EQPageUI::SetChannelName()
{
    UString name;
    GetStereoName(fDevice, fStrip, fIsOutput, kAppendStereoIndexAlways, kIncludeLong, name);
    fReadout->SetChannel(name);
}

void EQPageUI::MoveTo(Zorbine::Point const& p)
{
    // Readout and page are placed separately in the parent, each with its own offset: a move to
    // (10, 20) puts the page at (32, 160).
    if (fReadout != nullptr)
        fReadout->MoveTo(p.x + FX::kLCDOffset.x, p.y + FX::kLCDOffset.y);
    Zorbine::View::MoveTo(p.x + kEQPageOffset.x, p.y + kEQPageOffset.y);
}

void EQPageUI::ShowHide(bool show)
{
    // Hiding the page alone would leave the readout, with the graph and buttons in it, on the
    // display.
    if (fReadout != nullptr)
        fReadout->ShowHide(show);
    Zorbine::View::ShowHide(show);
}

void EQPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    context.DrawImage(fBackground, Zorbine::Point{0, 0});
}

bool EQPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0;
}
