// Time code fields (see TimecodeView.h).
#include "setup/TimecodeView.h"

#include <cmath>

#include "UI/DrawingContext.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/Controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zorbine
{

// Shows and edits a time code as four two-digit fields, in the look of either kind of video
// interface. A DigitPair takes keys, clicks and drags and reports to its listener, the
// TimecodeView, which moves the focus, carries wraps into the next larger field and tells whether
// frame numbers are dropped. When a field loses the focus, the view passes changed values to its
// Client, and SetupDigits reads them back from there. TimecodeOffsetView is such a client: it adds
// a label and forwards to the device configuration. The fields are indexed 0 to 3 from hours to
// frames, and the carrying and focus arithmetic depends on that order.
float const kFieldOffsets[4] = {9, 29, 49, 69};

namespace
{
constexpr unsigned char kTab = 9, kReturn = 13, kEscape = 27, kLeft = 28, kRight = 29, kUp = 30, kDown = 31;

TimecodeFontInfo const kPCIFont{kFontBoldLocalizable, 12, {1, 1, 1, 0.75f}, {1, 1, 1, 1}, {1, 1, 1, 1}};
TimecodeFontInfo const kFireWireFont{
    kFontBoldCondensedLocalizable, 11, {0.33f, 0.66f, 1, 1}, {1, 0, 0, 1}, {0, 0, 0, 0.85f}};

// Whether the configuration is a FireWire interface's (its library may not be linked yet: the
// downcast then answers null).
bool IsFireWire(VideoConfigPtr const& config)
{
    return config && config->GetFireWireVideoConfig(true) != nullptr;
}
bool IsPCI(VideoConfigPtr const& config)
{
    return config && config->GetPCIVideoConfig(true) != nullptr;
}
} // namespace

// Answers the highest frame number, which is one less than the number of frames in a second; a
// rate not listed here gets 29.
int MaxFramesForRate(unsigned long rate)
{
    if (rate == 0 || rate == 1)
        return 23;
    if (rate == 2)
        return 24;
    return 29;
}

// Drop-frame time code, rate 4 here, skips the frame numbers 0 and 1 at the start of every minute
// except each tenth one: 00:00:59;29 is followed by 00:01:00;02, while 00:10:00;00 exists.
bool DropsFrames(unsigned long rate, int minutes, int seconds)
{
    return rate == 4 && seconds == 0 && minutes % 10 != 0;
}

// ---- digits

Digit::Digit(View* parent, TimecodeFontInfo const& font, float x) : fFont(font)
{
    PlaceInView(parent, x, 0);
    SetDimensions(7, 20);
    // Kept hidden: the pair draws both digits (see DigitPair::DoDraw).
}

void Digit::SetDigit(int digit)
{
    if (digit == fDigit)
        return;
    fDigit = digit;
    Inval();
}

void Digit::SetFocused(bool focused)
{
    fFocused = focused;
    Inval();
}

bool Digit::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureTransparent;
}

// The pair draws both digits as one text (see DigitPair::DoDraw); a digit keeps its value.
void Digit::DoDraw(DrawingContext&) {}

// The listener is stored but must not be called from here: the pairs are made one by one in the
// TimecodeView constructor, and ShouldDropFrame reads the minutes and seconds pairs.
DigitPair::DigitPair(View* parent, TimecodeNumberListener& listener, TimecodeNumberField field, int maximum,
                     TimecodeFontInfo const& font)
    : fFont(font), fListener(listener), fField(field), fMaximum(maximum)
{
    PlaceInView(parent, kFieldOffsets[field], 0);
    SetDimensions(14, 20);
    fTens = std::make_unique<Digit>(this, font, 0);
    fOnes = std::make_unique<Digit>(this, font, 7);
    ShowHide(true);
}

int DigitPair::GetValue() const
{
    return fTens->GetDigit() * 10 + fOnes->GetDigit();
}

// The answer depends on the minutes and seconds shown at this moment, so it can change while the
// frames field stays as it is.
bool DigitPair::DropRule()
{
    return fField == kFramesField && fListener.ShouldDropFrame();
}

// Limits the value to two digits and not to fMaximum, so the range is the callers' concern. Where
// frames 0 and 1 are dropped, both become 2.
void DigitPair::SetValue(int value)
{
    value = std::clamp(value, 0, 99);
    if (DropRule() && value < 2)
    {
        fTens->SetDigit(0);
        fOnes->SetDigit(2);
        return;
    }
    fTens->SetDigit(value / 10);
    fOnes->SetDigit(value % 10);
}

// At the maximum, or above it after typing, the field returns to its lowest value and the listener
// steps the next larger field: minutes and seconds of 12:59 become 13:00.
void DigitPair::StepUp()
{
    const int v = GetValue();
    if (v < fMaximum)
        SetValue(v + 1);
    else
    {
        SetValue(DropRule() ? 2 : fMinimum);
        fListener.HandleNumberWrap(fField, true);
    }
    if (GetValue() > fMaximum)
        SetValue(fMinimum);
}

void DigitPair::StepDown()
{
    const int v = GetValue();
    // Where frames 0 and 1 are dropped, frame 2 is the first of its second, so stepping down from
    // it borrows: 00:01:00;02 becomes 00:00:59;29.
    if (v == fMinimum || (fField == kFramesField && v <= 2 && fListener.ShouldDropFrame()))
    {
        SetValue(fMaximum);
        fListener.HandleNumberWrap(fField, false);
    }
    else
        SetValue(v - 1);
    // Typed digits are not checked against the range, so 75 in a field that ends at 59 steps to 74
    // and is then put to the minimum.
    if (GetValue() > fMaximum)
        SetValue(fMinimum);
}

bool DigitPair::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureKeyFocus ||
           feature == kViewFeatureTransparent;
}

bool DigitPair::DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode)
{
    if (modifiers != 0)
        return false;
    if (text.length() == 1 && charCode >= '0' && charCode <= '9')
    {
        const int d = charCode - '0';
        // Digits move in from the right: a 4 shows 04, a 5 after it shows 45, and a third digit
        // starts over. fTyping is 1 only between the first and the second digit, and the other
        // keys handled here end the entry.
        if (fTyping == 1)
        {
            fTens->SetDigit(fOnes->GetDigit());
            fTyping = 0;
        }
        else
        {
            fTens->SetDigit(0);
            fTyping = 1;
        }
        fOnes->SetDigit(d);
        return true;
    }
    switch (charCode)
    {
    case kTab:
    case kRight:
        fTyping = 0;
        fListener.DoFocusChange(fField, false);
        return true;
    case kLeft:
        fTyping = 0;
        fListener.DoFocusChange(fField, true);
        return true;
    case kUp:
        fTyping = 0;
        StepUp();
        return true;
    case kDown:
        fTyping = 0;
        StepDown();
        return true;
    case kEscape:
        // Restored before the focus is given up, because losing the focus stores whatever the
        // fields show.
        fListener.RestoreFields();
        fTyping = 0;
        EnableKeyFocus(false);
        return true;
    case kReturn:
        fTyping = 0;
        // Giving up the focus is what stores the value, by way of DoKeyFocusStateChanged.
        EnableKeyFocus(false);
        return true;
    default:
        return false;
    }
}

void DigitPair::DoKeyFocusStateChanged(bool hasFocus)
{
    fTyping = 0;
    fFocused = hasFocus;
    fTens->SetFocused(hasFocus);
    fOnes->SetFocused(hasFocus);
    Inval();
    if (hasFocus)
    {
        fListener.SetHighlightField(fField);
        return;
    }
    // Typing can leave up to 99 in the field, so it is cut to the maximum before ValueChanged
    // reads it: 75 seconds are stored as 59.
    if (GetValue() > fMaximum)
        SetValue(fMaximum);
    fListener.ValueChanged();
    fListener.LosingFocus();
    fListener.SetHighlightField(kNoField);
}

// Both digits as one text in the condensed face of the look's size, centred in the field, so that
// the two digits neither leave the 14-pixel field nor run into each other with the fonts here.
void DigitPair::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    context.SetupFont(kFontBoldCondensedLocalizable, fFont.size, fFocused ? fFont.focused : fFont.normal);
    const char text[3] = {static_cast<char>('0' + fTens->GetDigit()),
                          static_cast<char>('0' + fOnes->GetDigit()), 0};
    context.DrawString(UString(text, UString::kUTF8Encoding), Rect{0, 0, 14, GetDimensions().height},
                       kTextAlignCenter);
}

void DigitPair::DoClick(Point const& p, unsigned long, bool)
{
    fLast = p;
    EnableKeyFocus(true);
}

// Makes one step per call however far the pointer went; only the direction counts. y grows
// downwards, so dragging up raises the value.
void DigitPair::DoTrack(Point const& p, unsigned long)
{
    if (p.y < fLast.y)
        StepUp();
    else if (p.y > fLast.y)
        StepDown();
    fLast = p;
}

// ---- the time code view

TimecodeView* TimecodeView::Create(Client* client, VideoConfigPtr config)
{
    // The caller owns the new view. A null configuration, or one of neither kind, gives null.
    if (IsPCI(config))
        return new PCITimecodeView(client, config);
    if (IsFireWire(config))
        return new FireWireTimecodeView(client, config);
    return nullptr;
}

TimecodeView::TimecodeView(Client* client, VideoConfigPtr const& config, ConsolePngImageID background,
                           TimecodeFontInfo const& font)
    : fBackground(GetConsoleImage(background)), fClient(client), fFont(font)
{
    if (config)
        BeginListening(config.get());
    SetDimensions(ImageWidth(fBackground), ImageHeight(fBackground));
    fPairs[kHoursField] = std::make_unique<DigitPair>(this, *this, kHoursField, 23, fFont);
    fPairs[kMinutesField] = std::make_unique<DigitPair>(this, *this, kMinutesField, 59, fFont);
    fPairs[kSecondsField] = std::make_unique<DigitPair>(this, *this, kSecondsField, 59, fFont);
    fPairs[kFramesField] =
        std::make_unique<DigitPair>(this, *this, kFramesField, MaxFramesForRate(fRate), fFont);
    ShowHide(true);
}

TimecodeView::~TimecodeView()
{
    // Matches the BeginListening of the constructor, so that the configuration does not notify a
    // view that is gone.
    EndListening();
}

void TimecodeView::DoFocusChange(TimecodeNumberField field, bool backwards)
{
    // Goes round at both ends. Adding 3 steps back by one without a negative remainder: from
    // hours, 0, it gives 3, the frames.
    const int next = backwards ? (field + 3) % 4 : (field + 1) % 4;
    fPairs[next]->EnableKeyFocus(true);
}

// The larger field may wrap in its turn and come back here, so one step can run from frames up to
// hours. The hours end the chain: 23 goes to 0 with nothing to carry into.
void TimecodeView::HandleNumberWrap(TimecodeNumberField field, bool up)
{
    if (field == kHoursField)
        return;
    DigitPair& larger = *fPairs[field - 1];
    if (up)
        larger.StepUp();
    else
        larger.StepDown();
}

// Judged by the digits on display and not by the stored offset, so an edit counts before it is
// stored.
bool TimecodeView::ShouldDropFrame()
{
    return DropsFrames(fRate, fPairs[kMinutesField]->GetValue(), fPairs[kSecondsField]->GetValue());
}

void TimecodeView::ValueChanged()
{
    if (!fClient)
        return;
    // These starting values stand when the client leaves them untouched, as TimecodeOffsetView
    // does without a configuration.
    TCOffset current{3, 0, 0, 0, 0};
    fClient->GetTCOffset(current);
    // Starting from a copy keeps the rate, which the fields cannot edit.
    TCOffset next = current;
    next.hours = static_cast<uint8_t>(fPairs[kHoursField]->GetValue());
    next.minutes = static_cast<uint8_t>(fPairs[kMinutesField]->GetValue());
    next.seconds = static_cast<uint8_t>(fPairs[kSecondsField]->GetValue());
    int frames = fPairs[kFramesField]->GetValue();
    // At rate 4, changing the minutes of 00:00:00;00 to 1 would name a dropped frame, so
    // 00:01:00;02 is stored.
    if (ShouldDropFrame())
        frames = std::max(frames, 2);
    next.frames = static_cast<uint8_t>(frames);
    // Passing through a field without changing it writes nothing to the client.
    if (next.hours != current.hours || next.minutes != current.minutes || next.seconds != current.seconds ||
        next.frames != current.frames)
    {
        fClient->SetTCOffset(next);
        SetupDigits();
    }
}

void TimecodeView::RestoreFields()
{
    SetupDigits();
}

void TimecodeView::LosingFocus()
{
    if (fClient)
        fClient->TimecodeViewLostFocus();
}

void TimecodeView::SetupDigits()
{
    if (!fClient)
        return;
    TCOffset offset{3, 0, 0, 0, 0};
    fClient->GetTCOffset(offset);
    // The rate is compared as well, since it alone can change the highest frame number and the
    // last separator.
    if (offset.rate == fRate && offset.hours == fPairs[kHoursField]->GetValue() &&
        offset.minutes == fPairs[kMinutesField]->GetValue() &&
        offset.seconds == fPairs[kSecondsField]->GetValue() &&
        offset.frames == fPairs[kFramesField]->GetValue())
        return;
    // The rate goes in first and the frames last: SetValue on the frames field asks
    // ShouldDropFrame, which reads the rate and the minutes and seconds digits.
    fRate = offset.rate;
    // A value too large for its field shows as 0, such as frame 29 at rate 2, where 24 is the
    // highest.
    auto set = [](DigitPair& pair, int value) { pair.SetValue(value > pair.GetMaximum() ? 0 : value); };
    set(*fPairs[kHoursField], offset.hours);
    set(*fPairs[kMinutesField], offset.minutes);
    set(*fPairs[kSecondsField], offset.seconds);
    fPairs[kFramesField]->SetMaximum(MaxFramesForRate(fRate));
    set(*fPairs[kFramesField], offset.frames);
    Inval();
}

void TimecodeView::StatusChanged(unsigned long) {}

void TimecodeView::ConfigChanged()
{
    SetupDigits();
}

std::string TimecodeView::Shown() const
{
    char text[16];
    // Two digits are the most a field can hold, so the eleven characters and the terminator fit
    // the buffer.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", fPairs[0]->GetValue(), fPairs[1]->GetValue(),
                  fPairs[2]->GetValue(), fRate == 4 ? ';' : ':', fPairs[3]->GetValue());
    return text;
}

void TimecodeView::DrawSeparators(DrawingContext& context, RGBAColor const& color)
{
    const float h = ImageHeight(fBackground);
    context.SetupFont(kFontBoldLocalizable, 12, color);
    // Each separator starts one pixel after a 14-pixel field: the hours begin at 9 and end at 23,
    // so the first stands at 24.
    context.DrawString(UString(":", UString::kUTF8Encoding), Rect{24, -1, 4, h}, kTextAlignLeft);
    context.DrawString(UString(":", UString::kUTF8Encoding), Rect{44, -1, 4, h}, kTextAlignLeft);
    context.DrawString(UString(fRate == 4 ? ";" : ":", UString::kUTF8Encoding), Rect{64, -1, 4, h},
                       kTextAlignLeft);
}

PCITimecodeView::PCITimecodeView(Client* client, VideoConfigPtr const& config)
    : TimecodeView(client, config, kPCITimecodeWell, kPCIFont),
      fHighlight(GetConsoleImage(kPCITimecodeWellSelected))
{
}

void PCITimecodeView::SetHighlightField(TimecodeNumberField field)
{
    if (field == fHighlighted)
        return;
    fHighlighted = field;
    Inval();
}

void PCITimecodeView::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, fBackground, Point{0, 0});
    // kNoField is ruled out before it could be used as an index. The selected picture is placed
    // exactly over the background, and the clip lets it through only at the highlighted field.
    if (fHighlighted != kNoField && fHighlight)
    {
        DrawingContext::WithSavedState saved(context);
        context.Clip(Rect{kFieldOffsets[fHighlighted], 0, 14, 20});
        context.DrawImage(fHighlight, Point{0, 0});
    }
    DrawSeparators(context, kRGBAWhite);
}

FireWireTimecodeView::FireWireTimecodeView(Client* client, VideoConfigPtr const& config)
    : TimecodeView(client, config, kTimecodeHole, kFireWireFont)
{
}

void FireWireTimecodeView::DoDraw(DrawingContext& context)
{
    DrawImageIfAny(context, fBackground, Point{0, 0});
    DrawSeparators(context, RGBAColor{0.33f, 0.66f, 1, 1});
}

// ---- the labelled offset control

TimecodeOffsetView::TimecodeOffsetView(VideoConfigPtr config) : fConfig(config)
{
    fView.reset(TimecodeView::Create(this, config));
    // Without a time code view the control gets no size and is not shown from here.
    if (!fView)
        return;
    // Calls back into GetTCOffset of this object, which needs fConfig; the initializer list has
    // set it by now.
    fView->SetupDigits();
    TimecodeFontInfo const& font = fView->GetFontInfo();
    fLabelFont = font.font;
    fLabelSize = font.size;
    fLabelColor = font.label;
    fIndent = fView->GetLabelIndent();
    SetupFont(fLabelFont, fLabelSize, fLabelColor);
    Size const tc = fView->GetDimensions();
    // The label's line is as high as its font, and its ink may reach a point past its advance.
    const float label = std::ceil(static_cast<float>(fLabelSize) * 1.25f);
    // A label size of 12 gives a line of 15, so the fields start at 17 and the height is theirs
    // plus 17. DoDraw works out the same line height and has to change along with it.
    SetDimensions(std::max(tc.width, fIndent + StringWidth(LookupString("Playback Timecode Offset")) + 2),
                  tc.height + label + 2);
    ShowHide(true);
    fView->PlaceInView(this, 0, label + 2);
}

TimecodeOffsetView::~TimecodeOffsetView()
{
    // Destroyed while this object is still whole, because the view was given a plain pointer to it
    // as its client.
    fView.reset();
}

void TimecodeOffsetView::SetTCOffset(TCOffset const& offset)
{
    if (fConfig)
        fConfig->SetTCOffset(offset);
}

void TimecodeOffsetView::GetTCOffset(TCOffset& offset)
{
    if (fConfig)
        fConfig->GetTCOffset(offset);
}

void TimecodeOffsetView::DoDraw(DrawingContext& context)
{
    if (!IsEnabled())
        context.SetAlpha(kDisabledAlpha);
    context.SetupFont(fLabelFont, fLabelSize, fLabelColor);
    context.DrawString(
        LookupString("Playback Timecode Offset"),
        Rect{fIndent, 0, GetDimensions().width - fIndent, std::ceil(static_cast<float>(fLabelSize) * 1.25f)},
        kTextAlignLeft);
}

} // namespace Zorbine
