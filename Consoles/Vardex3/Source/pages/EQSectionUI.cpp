/*
 * Builds one panel of EQ controls and binds them to a strip's Values. The kind given at
 * construction decides which control pointers are set, and the same kind tests later choose what
 * Connect binds and which labels are drawn, so the three must agree. Connect can be called
 * repeatedly to move the panel to another strip, as it releases the old bindings first. Mouse
 * movement goes the other way, to the client, as the stored band number.
 */
#include "pages/EQSectionUI.h"

#include "controls/ConsoleSkin.h"
#include "eq/DataForUI.h"
#include "model/ParamID.h"

#include "XML/XMLSerializableUtils.h"

namespace
{

// Both the highest valid band and the EQ section of the low-pass filter.
constexpr unsigned long kMaxBand = 6;

// The entries of a placement table, in the order given.
template <size_t N>
std::vector<RadioButton> Pick(RadioButton const (&table)[N], std::initializer_list<size_t> entries)
{
    // The order of the entries becomes the order of the buttons, and each entry must be below N.
    // Picking 0, 1, 2, 3 and 5 from the shelf table gives five buttons and skips entry 4.
    std::vector<RadioButton> out;
    for (size_t e : entries)
        out.push_back(table[e]);
    return out;
}

// Places and shows a child at a point of the section.
template <class Child> Child* Place(Child* child, Zorbine::View* section, Zorbine::Point const& at)
{
    // Returns the child with its concrete type, so the caller can go on configuring it. The
    // section keeps the pointer and deletes the control in its destructor.
    child->PlaceInView(section, at);
    child->ShowHide(true);
    return child;
}

} // namespace

EQEnableButtonLeft::EQEnableButtonLeft()
    : GeneralButtonController(GetSkinImage(kEQEnableLeft), kEQEnableSize, kEQEnablePlacement)
{
}
EQEnableButtonLeft::~EQEnableButtonLeft() = default;

EQEnableButtonRight::EQEnableButtonRight()
    : GeneralButtonController(GetSkinImage(kEQEnableRight), kEQEnableSize, kEQEnablePlacement)
{
}
EQEnableButtonRight::~EQEnableButtonRight() = default;

// The three button groups share one sprite and differ in height. Buttons are 14 high at a pitch of
// 15, so four end at 3 × 15 + 14 = 59, five at 74 and six at 89.
EQTypeButtons::EQTypeButtons() : RadioButtonsController(GetSkinImage(kEQTypeButtons), kEQTypeButtonsSize) {}
EQTypeButtons::~EQTypeButtons() = default;

EQTypeShelfButtons::EQTypeShelfButtons()
    : RadioButtonsController(GetSkinImage(kEQTypeButtons), kEQTypeShelfButtonsSize)
{
}
EQTypeShelfButtons::~EQTypeShelfButtons() = default;

EQTypeOrderButtons::EQTypeOrderButtons()
    : RadioButtonsController(GetSkinImage(kEQTypeButtons), kEQTypeOrderButtonsSize)
{
}
EQTypeOrderButtons::~EQTypeOrderButtons() = default;

GeneralKnob::eRingColor EQSectionUI::RingColor(eKnobColor colour)
{
    // Indexed by eKnobColor, whose order differs from the ring's: kLF is 2 and gives ring 5, kMF
    // is 3 and gives ring 1. The table must change together with that enum.
    static constexpr uint32_t kRing[6] = {0, 3, 5, 1, 4, 2};
    return static_cast<GeneralKnob::eRingColor>(colour < 6 ? kRing[colour] : 0);
}

EQSectionUI::EQSectionUI(EQPageSectionUIClient* client, unsigned long kind, eKnobColor colour)
    : fClient(client), fKind(kind), fKnobColor(colour)
{
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 9, kRGBABlack70);
    SetDimensions(kEQSectionSize);

    const Zorbine::Point groupAt{0, 22};
    // Tests the exact kind, unlike IsPeakKind below, because shelves need a fifth type button.
    if (fKind == kKindPeak)
    {
        auto* group = new EQTypeButtons();
        group->SetRadioPlacement(Pick(kEQTypeButtonsPlacement, {0, 1, 2, 3}));
        fFirstGroup = Place(group, this, groupAt);
    }
    else if (fKind == kKindLowShelf || fKind == kKindHighShelf)
    {
        // The fifth button shows the low-shelf look on LF and the high-shelf look on HF.
        auto* group = new EQTypeShelfButtons();
        group->SetRadioPlacement(
            Pick(kEQTypeShelfButtonsPlacement, {0, 1, 2, 3, size_t(fKind == kKindLowShelf ? 5 : 4)}));
        fFirstGroup = Place(group, this, groupAt);
    }
    else if (IsPassKind())
    {
        auto* high = new EQTypeOrderButtons();
        // The high-pass group ends with entry 6 and the low-pass group with entry 5; both sit in
        // the sixth position and differ only in sprite row.
        high->SetRadioPlacement(Pick(kEQTypeOrderButtonsPlacement, {0, 1, 2, 3, 4, 6}));
        fFirstGroup = Place(high, this, groupAt);
        auto* low = new EQTypeOrderButtons();
        low->SetRadioPlacement(Pick(kEQTypeOrderButtonsPlacement, {0, 1, 2, 3, 4, 5}));
        fSecondGroup = Place(low, this, Zorbine::Point{100, 22});
    }

    const GeneralKnob::eRingColor ring = RingColor(colour);
    auto knob = [&](Zorbine::Point const& at, GeneralKnob::eRingType type)
    {
        auto* k = Place(new GeneralKnobController(), this, at);
        k->SetColor(ring);
        k->SetRingType(type);
        return k;
    };
    // Also true for the shelf kinds, so LF and HF get the same three knobs and enable button as
    // the peak bands. A kind above 4 gets no controls at all.
    if (IsPeakKind())
    {
        fGainKnob = knob({31, 9}, GeneralKnob::kRingGain);
        fFreqKnob = knob({31, 63}, GeneralKnob::kRingClockwise);
        fQKnob = knob({78, 37}, GeneralKnob::kRingWidthQ);
        fRightEnable = Place(new EQEnableButtonRight(), this, Zorbine::Point{100, 0});
    }
    else if (IsPassKind())
    {
        fHighPassKnob = knob({30, 63}, GeneralKnob::kRingClockwise);
        fLowPassKnob = knob({56, 9}, GeneralKnob::kRingCounterClockwise);
        fLeftEnable = Place(new EQEnableButtonLeft(), this, Zorbine::Point{0, 0});
        fRightEnable = Place(new EQEnableButtonRight(), this, Zorbine::Point{100, 0});
    }
}

EQSectionUI::~EQSectionUI()
{
    // Controls let go of their Values before any is deleted. The deletes run in reverse order of
    // creation, and pointers the kind never set are null, which delete accepts.
    Disconnect();
    delete fRightEnable;
    delete fLeftEnable;
    delete fLowPassKnob;
    delete fHighPassKnob;
    delete fQKnob;
    delete fFreqKnob;
    delete fGainKnob;
    delete fSecondGroup;
    delete fFirstGroup;
}

Value* EQSectionUI::GetEQValue(unsigned long band, unsigned long param) const
{
    // Connect has already limited its band; this check covers direct callers, who get null for a
    // band above 6.
    return band <= kMaxBand ? GetStripValue(fDevice, fStrip, fIsOutput, kPageEQHPF + band, param) : nullptr;
}

void EQSectionUI::Connect(Device* device, unsigned long strip, unsigned long band, bool isOutput)
{
    // Released before the members change, so no control stays bound to the previous strip, even
    // when the new device is null.
    Disconnect();
    fDevice = device;
    fStrip = strip;
    // A band of 9 becomes 6. This is also the number reported to the client on mouse movement,
    // whatever the pass form binds.
    fBand = band <= kMaxBand ? band : kMaxBand;
    fIsOutput = isOutput;
    if (IsPeakKind())
        ConnectPeak();
    else if (IsPassKind())
        ConnectPass();
}

void EQSectionUI::ConnectPeak()
{
    // Without a device the controls simply stay released, as Connect left them.
    if (fDevice == nullptr)
        return;
    fFreqKnob->Connect(GetEQValue(fBand, 1));
    fGainKnob->Connect(GetEQValue(fBand, 2));
    fQKnob->Connect(GetEQValue(fBand, 3));
    fRightEnable->Connect(GetEQValue(fBand, 4));
    fFirstGroup->Connect(GetEQValue(fBand, 5));
}

void EQSectionUI::ConnectPass()
{
    if (fDevice == nullptr)
        return;
    // The bands are fixed here and fBand is not consulted. The left enable button and first group
    // belong to the high-pass filter, the right button and second group to the low-pass.
    fHighPassKnob->Connect(GetEQValue(0, 1));
    fLowPassKnob->Connect(GetEQValue(kMaxBand, 1));
    fLeftEnable->Connect(GetEQValue(0, 4));
    fRightEnable->Connect(GetEQValue(kMaxBand, 4));
    fFirstGroup->Connect(GetEQValue(0, 5));
    fSecondGroup->Connect(GetEQValue(kMaxBand, 5));
}

void EQSectionUI::Disconnect()
{
    // Each kind has only some of these controls, hence the null tests. Device, strip and band are
    // kept, so the section still reports its band to the client.
    for (RadioButtonsController* group : {fFirstGroup, fSecondGroup})
        if (group != nullptr)
            group->Disconnect();
    for (GeneralKnobController* knob : {fGainKnob, fFreqKnob, fQKnob, fHighPassKnob, fLowPassKnob})
        if (knob != nullptr)
            knob->Disconnect();
    for (GeneralButtonController* button : {fLeftEnable, fRightEnable})
        if (button != nullptr)
            button->Disconnect();
}

bool EQSectionUI::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void EQSectionUI::DoMousePosition(MousePosInfo info, Zorbine::Point const&, unsigned long)
{
    if (fClient == nullptr)
        return;
    // Sent again on each move inside the section, so the client has to cope with repeated calls
    // for the same band.
    if (info == kMouseEnteredOrMoved)
        fClient->FocusOnBand(fBand);
    else if (info == kMouseLeft)
        fClient->FocusOnBand(kNoBand);
}

std::vector<EQSectionUI::Label> EQSectionUI::Labels() const
{
    if (IsPeakKind())
        return {{"FREQ", kTextFreqRect}, {"GAIN", kTextGainRect}, {"Q", kTextQRect}};
    if (IsPassKind())
        return {{"HPF", kTextLowFreqRect}, {"LPF", kTextHighFreqRect}};
    // A kind without controls has no labels either.
    return {};
}

void EQSectionUI::DoDraw(Zorbine::DrawingContext& context)
{
    // The keys are looked up as localised strings at each draw and use the font set in the
    // constructor.
    for (Label const& label : Labels())
        context.DrawString(Zorbine::LookupString(label.key), label.rect, Zorbine::kTextAlignCenter);
}
