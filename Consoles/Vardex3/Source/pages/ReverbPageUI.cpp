/*
 * Builds the reverb page and keeps its knobs, graph handles and readout in step with one device's
 * Values. The constructor creates the controls, Connect binds them, and Disconnect undoes that and
 * also runs first in the destructor. The five band Values are shared by the small knobs, the
 * handles, the page and the readout; when one changes, SetValue calls Update, which centres the
 * middle handle and hands three band rectangles to the readout. Hovering over a knob or selecting
 * a handle picks which Values the readout spells out through ListenTo.
 */
#include "pages/ReverbPageUI.h"

#include "pages/DynamicsPageUI.h"
#include "pages/RightPage.h"
#include "pages/ReverbControlPoint.h"

#include "graph/GraphBkgd.h"
#include "graph/GraphTickStyle.h"

#include "controls/ConsoleMenus.h"
#include "controls/ConsoleSkin.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/ValueControlPoints.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

constexpr float kSmallestNormal = 1.1754944e-38f;

enum eReverbParam : unsigned long
{
    kRevEnable = 1,
    kRevSplitPoint = 2,
    kRevTime = 3,
    kRevPreDelay = 4,
    kRevCutFreq = 5,
    kRevCutLevel = 6,
    kRevRefsSet = 7,
    kRevRefsSize = 8,
    kRevRefsLevel = 9,
    // Connect adds 0 to 4 to this number, so 10 to 14 must stay the five band Values in the order
    // of fBandValues.
    kRevTimeLo = 10,
    kRevWidth = 15,
};

UString Colon()
{
    return UString(": ", UString::kOneByteEncoding);
}

UString Concat(UString a, UString const& b)
{
    a.append(b);
    return a;
}

template <class T> void ReverbDelete(T*& p)
{
    delete p;
    p = nullptr;
}

} // namespace

// ---- Readout

ReverbDisplay::ReverbDisplay() : fTextColour(kRGBAWhite), fGradients(GetSkinImage(kReverbGradients)) {}

void ReverbDisplay::Update(Zorbine::Rect const& low, Zorbine::Rect const& mid, Zorbine::Rect const& high)
{
    fBands = {low, mid, high};
    Inval();
}

void ReverbDisplay::ListenTo(Value* a, UString const& labelA, Value* b, UString const& labelB, Value* c,
                             UString const& labelC)
{
    Value* const values[3] = {a, b, c};
    UString const* const labels[3] = {&labelA, &labelB, &labelC};
    // Stops at the first null Value, so items must be given without gaps. If the first is null,
    // the readout keeps what it showed before.
    for (int i = 0; i < 3 && values[i] != nullptr; ++i)
    {
        fValues[i] = values[i];
        fLabels[i] = *labels[i];
        fTexts[i] = values[i]->GetUIStringWithHardwareValue(values[i]->GetHardwareValue());
        // Holds the index of the last item, not the number of items: two Values leave 1 here, and
        // entries past it may be left over from an earlier call.
        fItemCount = i;
    }
    Inval();
}

void ReverbDisplay::SetValue(Value* v, float)
{
    if (v == nullptr)
        return;
    // Only the items shown (up to the item count) follow their Values.
    for (int i = 0; i <= fItemCount && i < 3; ++i)
        if (v == fValues[i])
        {
            fTexts[i] = v->GetUIStringWithHardwareValue(v->GetHardwareValue());
            Inval();
            return;
        }
}

bool ReverbDisplay::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

std::vector<ReverbDisplay::Piece> ReverbDisplay::ReadoutPieces() const
{
    auto rect = [](float x, float w) { return Zorbine::Rect{x, kReadoutTop, w, kReadoutHeight}; };
    auto labelled = [this](int i) { return Concat(Concat(fLabels[i], Colon()), fTexts[i]); };
    switch (fItemCount)
    {
    // One item: the label's box ends at 14 + 97 = 111 and the text's box starts at 112, so the
    // pair meets there whatever the lengths.
    case 0:
        return {{Concat(fLabels[0], Colon()), rect(14, 97), Zorbine::kTextAlignRight},
                {fTexts[0], rect(112, 97), Zorbine::kTextAlignLeft}};
    case 1:
        return {{Concat(fLabels[0], Colon()), rect(10, 52), Zorbine::kTextAlignRight},
                {Concat(fLabels[1], Colon()), rect(108, 52), Zorbine::kTextAlignRight},
                {fTexts[0], rect(63, 44), Zorbine::kTextAlignLeft},
                {fTexts[1], rect(161, 48), Zorbine::kTextAlignLeft}};
    // With three items the label and text share one piece, so the right alignment here is no sign
    // of a label, as it is in the layouts above.
    default:
        return {{labelled(0), rect(0, 76), Zorbine::kTextAlignLeft},
                {labelled(1), rect(77, 77), Zorbine::kTextAlignCenter},
                {labelled(2), rect(155, 77), Zorbine::kTextAlignRight}};
    }
}

void ReverbDisplay::DoDraw(Zorbine::DrawingContext& context)
{
    for (int band = 0; band < 3; ++band)
    {
        Zorbine::DrawingContext::WithSavedState saved(context);
        context.Clip(fBands[band]);
        // The image is used as three gradients stacked one graph height apart; for band 2 it is
        // drawn two heights up, so the third gradient lands in the clip.
        context.DrawImage(fGradients, Zorbine::Point{0, -kReverbGraphSize.height * static_cast<float>(band)});
    }
    // Labels of the one- and two-item lines use the text colour, texts and the three-item line white.
    for (Piece const& piece : ReadoutPieces())
    {
        const bool label = fItemCount < 2 && piece.alignment == Zorbine::kTextAlignRight;
        context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, label ? fTextColour : kRGBAWhite);
        context.DrawString(piece.text, piece.rect, piece.alignment);
    }
}

// ---- Page

ReverbPageUI::ReverbPageUI(Device* device, Zorbine::View* parent)
    : fDevice(device), fBackground(GetSkinImage(kBackgroundReverb))
{
    for (auto& title : fTitles)
        title = Zorbine::TextLayout::Create();
    PlaceInView(parent, 0, 0);
    SetDimensions(FX::kRightPageSize);
    // The qualified call shows the page alone; this class's own ShowHide also passes fReadout,
    // which is not created until further down.
    Zorbine::View::ShowHide(true);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    char const* const titles[4] = {"PRIMARY CONTROLS", "EARLY REFLECTIONS", "REVERB DESIGN", "SPLIT POINT"};
    for (int i = 0; i < 4; ++i)
    {
        fTitles[i]->SetText(Zorbine::LookupString(titles[i]));
        fTitles[i]->SetFont(Zorbine::kFontBoldCondensedLocalizable, 10);
        fTitles[i]->SetColor(kRGBABlack70);
    }

    fReadout = new ReverbDisplay();
    // The readout goes into the parent beside the page, not inside it, so MoveTo and ShowHide have
    // to handle both views.
    fReadout->PlaceInView(parent, 0, 0);
    fReadout->SetDimensions(FX::kLCDSize);
    fReadout->ShowHide(true);

    fGraph = new GraphPane(this);
    fGraph->PlaceInView(fReadout, kReverbGraphOffset);
    fGraph->ShowHide(true);
    fGraph->PreSetBox(kReverbGraphRect);
    fGraph->SetDimensions(kReverbGraphSize);
    fGraph->PostSetBox(kReverbGraphRect);
    // Transparent, so the gradients that the readout draws stay visible behind the graph, which is
    // placed inside the readout.
    fGraph->SetBackground(std::make_unique<SolidGraphBkgd>(kRGBATransparent));
    fGraph->SetXMin(10, false);
    fGraph->SetXMax(22050, false);
    fGraph->SetYMin(0, false);
    fGraph->SetYMax(100, false);
    fGraph->SetXAxisLog(true, kSmallestNormal);
    fGraph->SetYAxisLog(false, kSmallestNormal);
    GraphTicks& xTicks = fGraph->GetXTicks();
    xTicks.clear();
    // Nine ticks per decade: 10, 20 up to 90, then 100, 200 and so on. The last decade runs to
    // 90000, beyond the axis end of 22050.
    for (float decade = 10; decade <= 10000; decade *= 10)
        for (int k = 1; k <= 9; ++k)
            xTicks.push_back(decade * static_cast<float>(k));
    GraphTicks& yTicks = fGraph->GetYTicks();
    yTicks.clear();
    for (int k = 0; k <= 10; ++k)
        yTicks.push_back(static_cast<float>(10 * k));
    fGraph->SetXTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));
    fGraph->SetYTickStyle(std::make_unique<FullLineTickStyle>(kRGBAGrayTickColor, 1.0f));

    // The pane takes ownership of each handle; fLow, fMid and fHigh only point at them, so the
    // destructor must not delete them itself.
    fLow = fGraph->AddControlPoint(std::make_unique<ReverbControlPoint>(*fGraph));
    fLow->SetBounds(100, 20000, 0, 100);
    fMid = fGraph->AddControlPoint(std::make_unique<ReverbControlPoint>(*fGraph));
    fMid->SetBounds(20, 20000, 0, 100);
    fHigh = fGraph->AddControlPoint(std::make_unique<ReverbControlPoint>(*fGraph));
    fHigh->SetBounds(1000, 20000, 0, 100);
    Update();
    fGraph->UpdateGraph();

    fEnable = new DynamicsEnableButton();
    fEnable->PlaceInView(this, kReverbEnableOffset);
    fEnable->ShowHide(true);

    fTimeKnob = MakeKnob(kPrimaryTimeKnobOffset);
    fPreDelayKnob = MakeKnob(kPrimaryPreDelayKnobOffset);
    fFreqKnob = MakeKnob(kPrimaryFreqKnobOffset);
    fCutKnob = MakeKnob(kPrimaryCutKnobOffset);
    fSizeKnob = MakeKnob(kReflectionsSizeKnobOffset);
    fRefsMenu = new EarlyReflectionsMenu();
    fRefsMenu->PlaceInView(this, kReflectionsMenuOffset);
    fRefsMenu->ShowHide(true);
    fLevelKnob = MakeKnob(kReflectionsLevelKnobOffset);

    for (int i = 0; i < 5; ++i)
    {
        // Knob i later gets fBandValues[i], so the order here, the offsets in kBandKnobsX and the
        // Value numbers have to agree.
        auto* knob = new SmallKnobController(i < 3 ? SmallKnob::kWhite : SmallKnob::kGrey);
        knob->PlaceInView(this, kBandKnobsX[i], kBandKnobsY);
        knob->ShowHide(true);
        knob->SetClient(this);
        fBandKnobs[i] = knob;
    }

    fWidthKnob = MakeKnob(kWidthKnobOffset);
    fWidthKnob->SetRingType(GeneralKnob::kRingWidthStereoLegacy);

    fMixes = new TextButtonController(TextButtonController::kLarge);
    fMixes->PlaceInView(this, kMixesButtonOffset);
    fMixes->ShowHide(true);
    fMixes->SetString(Zorbine::LookupString("MIXES"));
    fOutputs = new TextButtonController(TextButtonController::kLarge);
    fOutputs->PlaceInView(this, kOutputsButtonOffset);
    fOutputs->ShowHide(true);
    fOutputs->SetString(Zorbine::LookupString("OUTPUTS"));
    fSplitSet = new ButtonRadioSet(fMixes, fOutputs);
}

ReverbPageUI::~ReverbPageUI()
{
    // Runs while the controls and the readout still exist, because it has to call each of them to
    // detach it from its Value.
    Disconnect();
    ReverbDelete(fSplitSet);
    ReverbDelete(fOutputs);
    ReverbDelete(fMixes);
    ReverbDelete(fWidthKnob);
    for (int i = 4; i >= 0; --i)
        ReverbDelete(fBandKnobs[i]);
    ReverbDelete(fLevelKnob);
    ReverbDelete(fRefsMenu);
    ReverbDelete(fSizeKnob);
    ReverbDelete(fCutKnob);
    ReverbDelete(fFreqKnob);
    ReverbDelete(fPreDelayKnob);
    ReverbDelete(fTimeKnob);
    ReverbDelete(fEnable);
    for (int i = 3; i >= 0; --i)
        fTitles[i].reset();
    // These belong to the graph and die with it on the next line, so they are cleared, not
    // deleted.
    fLow = fMid = fHigh = nullptr;
    ReverbDelete(fGraph);
    ReverbDelete(fReadout);
}

GeneralKnobController* ReverbPageUI::MakeKnob(Zorbine::Point at)
{
    auto* knob = new GeneralKnobController();
    knob->PlaceInView(this, at);
    knob->ShowHide(true);
    knob->SetClient(this);
    return knob;
}

void ReverbPageUI::Connect()
{
    if (fDevice == nullptr)
        return;
    auto value = [this](unsigned long n) { return fDevice->GetReverbValueByName(0, n); };
    // A Value the device does not supply is skipped and its knob stays unconnected. Otherwise the
    // readout is registered too, so its text can follow the Value while shown.
    auto knobValue = [this](Value* v, GeneralKnobController* knob)
    {
        if (v == nullptr)
            return;
        knob->Connect(v);
        if (fReadout != nullptr)
            v->SetUIControl(fReadout);
    };

    if (Value* v = value(kRevEnable))
        fEnable->Connect(v);
    fTime = value(kRevTime);
    knobValue(fTime, fTimeKnob);
    fPreDelay = value(kRevPreDelay);
    knobValue(fPreDelay, fPreDelayKnob);
    fCutFreq = value(kRevCutFreq);
    knobValue(fCutFreq, fFreqKnob);
    fCutLevel = value(kRevCutLevel);
    knobValue(fCutLevel, fCutKnob);
    fRefsSize = value(kRevRefsSize);
    knobValue(fRefsSize, fSizeKnob);
    if (Value* v = value(kRevRefsSet))
        fRefsMenu->Connect(v);
    fRefsLevel = value(kRevRefsLevel);
    knobValue(fRefsLevel, fLevelKnob);

    for (unsigned long i = 0; i < 5; ++i)
    {
        // The cast gives null both for a missing Value and for one of another type. Such an entry
        // stays null, which the handles and ListenTo accept.
        fBandValues[i] = dynamic_cast<ValuePreemptiveWithControlPoints*>(value(kRevTimeLo + i));
        if (fBandValues[i] == nullptr)
            continue;
        fBandValues[i]->SetUIControl(this);
        if (fReadout != nullptr)
            fBandValues[i]->SetUIControl(fReadout);
    }
    // Each handle jumps to its Values' current position as it connects. The middle one gets no X
    // Value, since Update computes its X from the other two.
    fLow->Connect(fBandValues[kTimeLo], fBandValues[kFreqLo], false);
    fMid->Connect(fBandValues[kTimeMid], nullptr, false);
    fHigh->Connect(fBandValues[kTimeHi], fBandValues[kFreqHi], false);
    if (fReadout != nullptr)
        ListenToLow();
    for (int i = 0; i < 5; ++i)
        fBandKnobs[i]->Connect(fBandValues[i]);

    fWidth = value(kRevWidth);
    knobValue(fWidth, fWidthKnob);
    if (Value* v = value(kRevSplitPoint))
        fSplitSet->Connect(v);
    // The handles may have moved since the constructor's call, so the bands and the middle handle
    // must be worked out again.
    Update();
}

void ReverbPageUI::Disconnect()
{
    // std::ref makes the loop variable refer to the members themselves; a plain braced list would
    // hold only copies of the pointers, and the members could not be cleared through it.
    for (Value*& v : {std::ref(fTime), std::ref(fPreDelay), std::ref(fCutFreq), std::ref(fCutLevel),
                      std::ref(fRefsSize), std::ref(fRefsLevel), std::ref(fWidth)})
    {
        if (v != nullptr && fReadout != nullptr)
            v->DisconnectUIControl(fReadout);
        v = nullptr;
    }
    for (GeneralKnobController* knob :
         {fTimeKnob, fPreDelayKnob, fFreqKnob, fCutKnob, fSizeKnob, fLevelKnob, fWidthKnob})
        if (knob != nullptr)
            knob->Disconnect();
    if (fRefsMenu != nullptr)
        fRefsMenu->Disconnect();
    for (auto& band : fBandValues)
    {
        if (band != nullptr)
        {
            band->DisconnectUIControl(this);
            if (fReadout != nullptr)
                band->DisconnectUIControl(fReadout);
        }
        band = nullptr;
    }
    // Handles keep their own Value pointers, so they can still detach after fBandValues has been
    // cleared.
    for (ReverbControlPoint* handle : {fLow, fMid, fHigh})
        if (handle != nullptr)
            handle->Disconnect();
    for (SmallKnobController* knob : fBandKnobs)
        if (knob != nullptr)
            knob->Disconnect();
    if (fEnable != nullptr)
        fEnable->Disconnect();
    if (fSplitSet != nullptr)
        fSplitSet->Disconnect();
}

void ReverbPageUI::Update()
{
    if (fGraph == nullptr || fLow == nullptr || fMid == nullptr || fHigh == nullptr)
        return;
    const float W = kReverbGraphSize.width;
    const float H = kReverbGraphSize.height;
    GraphAxis const& x = fGraph->GetXAxis();
    GraphAxis const& y = fGraph->GetYAxis();
    // Positions are read from the handles, not the Values, so a handle has to move before this
    // runs. Fractions are scaled to graph pixels, with y flipped.
    const float lowX = x.GetFractionFromCoord(fLow->GetX()) * W;
    const float lowY = (1.0f - y.GetFractionFromCoord(fLow->GetY())) * H;
    const float highX = x.GetFractionFromCoord(fHigh->GetX()) * W;
    const float highY = (1.0f - y.GetFractionFromCoord(fHigh->GetY())) * H;
    // Taking the smaller X first makes this work when the handles have crossed: 60 and 140 give 60
    // + 40 = 100 either way round.
    const float midX = std::min(lowX, highX) + std::fabs(highX - lowX) / 2.0f;
    const float midY = (1.0f - y.GetFractionFromCoord(fMid->GetY())) * H;
    // Halfway in pixels is the geometric mean on the logarithmic axis: crossovers at 100 and 10000
    // put the handle at 1000. No Value is bound to this X, so none is written.
    fMid->MoveToX(x.GetCoordFromFraction(midX / W));

    const float left = kReverbGraphRect.x;
    const float right = kReverbGraphRect.x + kReverbGraphRect.width;
    const float bottom = kReverbGraphRect.y + kReverbGraphRect.height;
    // With low at 60 and high at 140, low ends at 61, mid runs from 61.25 to 138.75 and high
    // starts at 139, which leaves a quarter-pixel gap on both sides of mid.
    const Zorbine::Rect low{left, lowY - 1, lowX + 1 - left, bottom - (lowY - 1)};
    Zorbine::Rect mid{lowX + 1.25f, midY - 1, (highX - 1.25f) - (lowX + 1.25f), bottom - (midY - 1)};
    // Handles less than 2.5 pixels apart, or crossed, give a negative width: 60 and 62 give -0.5.
    // An empty rectangle then hides the middle band.
    if (mid.width < 0)
        mid = Zorbine::Rect{0, 0, 0, 0};
    const Zorbine::Rect high{highX - 1, highY - 1, right - (highX - 1), bottom - (highY - 1)};
    if (fReadout != nullptr)
        fReadout->Update(low, mid, high);
}

void ReverbPageUI::ListenToLow()
{
    if (fReadout == nullptr)
        return;
    fReadout->ListenTo(fBandValues[kTimeLo], JoinLookedUp({"LOW", "TIME"}), fBandValues[kFreqLo],
                       JoinLookedUp({"LOW", "FREQ"}), nullptr, UString());
}

void ReverbPageUI::ListenToMid()
{
    if (fReadout == nullptr)
        return;
    fReadout->ListenTo(fBandValues[kFreqLo], JoinLookedUp({"LOW"}), fBandValues[kTimeMid],
                       JoinLookedUp({"MID", "TIME"}), fBandValues[kFreqHi], JoinLookedUp({"HIGH"}));
}

void ReverbPageUI::ListenToHigh()
{
    if (fReadout == nullptr)
        return;
    fReadout->ListenTo(fBandValues[kTimeHi], JoinLookedUp({"HIGH", "TIME"}), fBandValues[kFreqHi],
                       JoinLookedUp({"HIGH", "FREQ"}), nullptr, UString());
}

void ReverbPageUI::SetValue(Value* v, float)
{
    if (v == nullptr)
        return;
    if (std::find(fBandValues.begin(), fBandValues.end(), v) != fBandValues.end())
        Update();
}

void ReverbPageUI::ControlsSelected(unsigned long, GraphControlPoint* point)
{
    if (fReadout == nullptr || point == nullptr)
        return;
    auto* handle = dynamic_cast<ReverbControlPoint*>(point);
    if (handle == nullptr)
        return;
    if (handle == fLow)
        ListenToLow();
    else if (handle == fMid)
        ListenToMid();
    else if (handle == fHigh)
        ListenToHigh();
}

void ReverbPageUI::GeneralKnobOnMouseOver(GeneralKnob* knob, bool)
{
    if (fReadout == nullptr || knob == nullptr)
        return;
    if (knob == fBandKnobs[kTimeLo] || knob == fBandKnobs[kFreqLo])
        return ListenToLow();
    if (knob == fBandKnobs[kTimeMid])
        return ListenToMid();
    if (knob == fBandKnobs[kTimeHi] || knob == fBandKnobs[kFreqHi])
        return ListenToHigh();
    // The table is built anew on each call, so it holds the Value pointers as Connect or
    // Disconnect last left them. The key lists live only as long as it does.
    const struct
    {
        GeneralKnob* knob;
        Value* value;
        std::initializer_list<char const*> keys;
    } items[] = {
        {fTimeKnob, fTime, {"REVERB", "TIME"}},
        {fPreDelayKnob, fPreDelay, {"PRE-DELAY"}},
        {fFreqKnob, fCutFreq, {"SHELF", "FREQ"}},
        {fCutKnob, fCutLevel, {"SHELF", "CUT"}},
        {fSizeKnob, fRefsSize, {"REFLECTIONS", "SIZE"}},
        {fLevelKnob, fRefsLevel, {"REFLECTIONS", "LEVEL"}},
        {fWidthKnob, fWidth, {"WIDTH"}},
    };
    for (auto const& item : items)
        if (item.knob == knob)
        {
            // A null Value makes ListenTo stop at once, so an unconnected knob leaves the earlier
            // text in place.
            fReadout->ListenTo(item.value, JoinLookedUp(item.keys), nullptr, UString(), nullptr, UString());
            return;
        }
}

void ReverbPageUI::MoveTo(Zorbine::Point const& p)
{
    MoveRightPage(*this, fReadout, p);
}

void ReverbPageUI::ShowHide(bool show)
{
    ShowRightPage(*this, fReadout, show);
}

bool ReverbPageUI::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

void ReverbPageUI::DoDraw(Zorbine::DrawingContext& context)
{
    context.DrawImage(fBackground, kReverbBackgroundOffset);
    // The labels use this font and look up their key on each draw; the titles keep the text, font
    // and colour given in the constructor.
    context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 10, kRGBABlack70);
    auto label = [&](char const* key, Zorbine::Rect const& r)
    { context.DrawString(Zorbine::LookupString(key), r, Zorbine::kTextAlignCenter); };
    // Titles are picked by index, so the order of the titles array in the constructor must match
    // these four calls.
    DrawPageTitle(context, fTitles[0].get(), kPrimaryControlsTitleRect);
    label("REVERB", kPrimaryReverbRect);
    label("TIME", kPrimaryTimeRect);
    label("PRE-DELAY", kPrimaryPreDelayRect);
    label("SHELF FILTER", kPrimaryShelfFilterRect);
    label("FREQ", kPrimaryFreqRect);
    label("CUT", kPrimaryCutRect);
    DrawPageTitle(context, fTitles[1].get(), kEarlyReflectionsTitleRect);
    label("SIZE", kEarlyReflectionsSizeRect);
    label("EARLY REFLECTIONS", kEarlyReflectionsMenuRect);
    label("LEVEL", kEarlyReflectionsLevelRect);
    DrawPageTitle(context, fTitles[2].get(), kDesignTitleRect);
    label("REVERB TIME", kDesignReverbTimeRect);
    label("CROSSOVER", kDesignCrossoverRect);
    label("LOW", kDesignTimeLowRect);
    label("MID", kDesignTimeMidRect);
    label("HIGH", kDesignTimeHighRect);
    label("LOW", kDesignCrossoverLowRect);
    label("HIGH", kDesignCrossoverHighRect);
    label("WIDTH", kDesignWidthRect);
    DrawPageTitle(context, fTitles[3].get(), kSplitPointRect);
}
