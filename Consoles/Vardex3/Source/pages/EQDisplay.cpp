/*
 * Paints a single line of EQ text: the channel name, a peak band's frequency, gain and Q, or the
 * high-pass and low-pass frequencies. The listening methods store the Values, register this
 * display with them and cache their texts; SetValue later refreshes the one text whose Value
 * changed. Items turns the chosen view into positioned, coloured pieces, and DoDraw paints them.
 * Both sets of texts are kept whichever view is showing, so SetView only has to ask for a redraw.
 */
#include "pages/EQDisplay.h"

#include "controls/ConsoleSkin.h"
#include "model/Value.h"

#include "UI/DrawingContext.h"

#include "XML/XMLSerializableUtils.h"

namespace
{

constexpr float kLineY = 71;
constexpr float kLineHeight = 12;

// Cells share one row, so callers give only the horizontal part: Cell(14, 31) is the rectangle
// {14, 71, 31, 12}.
Zorbine::Rect Cell(float x, float width)
{
    return Zorbine::Rect{x, kLineY, width, kLineHeight};
}

// A label key's text followed by ": ".
UString Label(char const* key)
{
    UString text = Zorbine::LookupString(key);
    text.append(UString(": ", UString::kUTF8Encoding));
    return text;
}

UString TextOf(Value* v)
{
    return v != nullptr ? v->GetUIStringWithHardwareValue(v->GetHardwareValue()) : UString();
}

} // namespace

EQDisplay::EQDisplay() : fColour(kRGBAWhite) {}

EQDisplay::~EQDisplay()
{
    // Unregisters first, so that no followed Value is left calling a destroyed display.
    Disconnect();
}

void EQDisplay::SetView(eDisplayType type)
{
    fType = type;
    Inval();
}

void EQDisplay::SetColor(Zorbine::RGBAColor colour)
{
    fColour = colour;
    Inval();
}

void EQDisplay::SetChannel(UString const& name)
{
    fChannelName.assign(name);
    Inval();
}

// Registers for later changes and returns the present text, so the line is filled without waiting
// for a change.
UString EQDisplay::Follow(Value* v)
{
    if (v == nullptr)
        return UString();
    v->SetUIControl(this);
    return TextOf(v);
}

void EQDisplay::ListenToPeak(Value* frequency, Value* gain, Value* q)
{
    // Stored before Follow registers the display, so a SetValue call can already match its Value.
    // Values followed earlier are not released here; call Disconnect before switching to others.
    fPeakFrequency = frequency;
    fPeakGain = gain;
    fPeakQ = q;
    fFrequencyText = Follow(frequency);
    fGainText = Follow(gain);
    fQText = Follow(q);
    Inval();
}

void EQDisplay::ListenToPass(Value* highPass, Value* lowPass)
{
    fHighPassFrequency = highPass;
    fLowPassFrequency = lowPass;
    fHighPassText = Follow(highPass);
    fLowPassText = Follow(lowPass);
    Inval();
}

void EQDisplay::Disconnect()
{
    // Iterates over the members' addresses, so that the members themselves become null and not
    // just loop copies.
    for (Value** v : {&fPeakFrequency, &fPeakGain, &fPeakQ, &fHighPassFrequency, &fLowPassFrequency})
    {
        if (*v != nullptr)
            (*v)->DisconnectUIControl(this);
        *v = nullptr;
    }
    for (UString* text : {&fFrequencyText, &fGainText, &fQText, &fHighPassText, &fLowPassText})
        *text = UString();
    Inval();
}

void EQDisplay::SetValue(Value* v, float)
{
    if (v == nullptr)
        return;
    // Matches by pointer, and the first match wins; a Value that fills no role causes no redraw.
    UString* text = v == fPeakFrequency       ? &fFrequencyText
                    : v == fHighPassFrequency ? &fHighPassText
                    : v == fLowPassFrequency  ? &fLowPassText
                    : v == fPeakGain          ? &fGainText
                    : v == fPeakQ             ? &fQText
                                              : nullptr;
    if (text == nullptr)
        return;
    text->assign(TextOf(v));
    Inval();
}

bool EQDisplay::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureTransparent;
}

std::vector<EQDisplay::Item> EQDisplay::Items() const
{
    using Zorbine::kTextAlignCenter;
    using Zorbine::kTextAlignLeft;
    using Zorbine::kTextAlignRight;
    switch (fType)
    {
    case kChannelName:
        return {{fChannelName, kRGBAWhite, Cell(24, 184), kTextAlignCenter}};
    case kPeak:
        // Each right-aligned label ends one pixel before its left-aligned value: 14 + 31 = 45
        // against 46, 89 + 30 = 119 against 120, and 161 + 14 = 175 against 176.
        return {{Label("FREQ"), fColour, Cell(14, 31), kTextAlignRight},
                {Label("GAIN"), fColour, Cell(89, 30), kTextAlignRight},
                {Label("Q"), fColour, Cell(161, 14), kTextAlignRight},
                {fFrequencyText, kRGBAWhite, Cell(46, 42), kTextAlignLeft},
                {fGainText, kRGBAWhite, Cell(120, 40), kTextAlignLeft},
                {fQText, kRGBAWhite, Cell(176, 32), kTextAlignLeft}};
    case kPass:
        return {{Label("HPF"), fColour, Cell(14, 48), kTextAlignRight},
                {Label("LPF"), fColour, Cell(112, 48), kTextAlignRight},
                {fHighPassText, kRGBAWhite, Cell(63, 48), kTextAlignLeft},
                {fLowPassText, kRGBAWhite, Cell(161, 48), kTextAlignLeft}};
    }
    // A view type not handled above yields no items, so nothing is drawn.
    return {};
}

void EQDisplay::DoDraw(Zorbine::DrawingContext& context)
{
    // The font is set up again only when the colour changes. This flag forces the first setup,
    // since the default-built colour might equal the first item's. With labels listed before
    // values, the six peak items need at most two setups.
    bool first = true;
    Zorbine::RGBAColor current{};
    for (Item const& item : Items())
    {
        if (first || !(item.colour == current))
            context.SetupFont(Zorbine::kFontBoldCondensedLocalizable, kPointSize, item.colour);
        first = false;
        current = item.colour;
        context.DrawString(item.text, item.rect, item.alignment);
    }
}
