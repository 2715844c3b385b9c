#pragma once
// The editable time code display of the playback pages: hours, minutes, seconds and frames as four
// two-digit fields, edited by typing, arrow keys or dragging, with carries between the fields and
// the drop-frame rule; its two looks; and the labelled "Playback Timecode Offset" control, which
// reads and writes the device's time code offset.
#include "UI/PngImage.h"
#include "UI/View.h"
#include "lib/VideoConfig.h"
#include "setup/ImageNames.h"

#include <memory>
#include <string>

namespace Zorbine
{

enum TimecodeNumberField : int
{
    kHoursField = 0,
    kMinutesField = 1,
    kSecondsField = 2,
    kFramesField = 3,
    kNoField = 4
};

extern float const kFieldOffsets[4]; // 9, 29, 49, 69

// The frames field's largest value at a rate code: 23 for 0 and 1, 24 for 2, 29 otherwise.
int MaxFramesForRate(unsigned long rate);
// Whether a time code at the rate drops frame numbers 0 and 1 (rate 4, second 0, minute not a
// multiple of ten).
bool DropsFrames(unsigned long rate, int minutes, int seconds);

struct TimecodeFontInfo
{
    FontID font;
    unsigned long size;
    RGBAColor normal;
    RGBAColor focused;
    RGBAColor label;
};

class TimecodeNumberListener
{
public:
    virtual ~TimecodeNumberListener() = default;
    virtual void DoFocusChange(TimecodeNumberField field, bool backwards) = 0;
    virtual void HandleNumberWrap(TimecodeNumberField field, bool up) = 0;
    virtual bool ShouldDropFrame() = 0;
    virtual void ValueChanged() = 0;
    virtual void RestoreFields() = 0;
    virtual void LosingFocus() = 0;
    virtual void SetHighlightField(TimecodeNumberField) {}
};

class Digit : public View
{
public:
    Digit(View* parent, TimecodeFontInfo const& font, float x);
    void SetDigit(int digit);
    int GetDigit() const { return fDigit; }
    void SetFocused(bool focused);
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;

private:
    TimecodeFontInfo const& fFont;
    int fDigit = 0;
    bool fFocused = false;
};

class DigitPair : public View
{
public:
    DigitPair(View* parent, TimecodeNumberListener& listener, TimecodeNumberField field, int maximum,
              TimecodeFontInfo const& font);
    int GetValue() const;
    void SetValue(int value);
    void SetMaximum(int maximum) { fMaximum = maximum; }
    int GetMaximum() const { return fMaximum; }
    void StepUp();
    void StepDown();
    TimecodeNumberField GetField() const { return fField; }

    bool SupportsFeature(ViewFeature feature) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char charCode) override;
    void DoKeyFocusStateChanged(bool hasFocus) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoDraw(DrawingContext& context) override;

private:
    bool DropRule();
    TimecodeFontInfo const& fFont;
    bool fFocused = false;
    TimecodeNumberListener& fListener;
    TimecodeNumberField fField;
    std::unique_ptr<Digit> fTens;
    std::unique_ptr<Digit> fOnes;
    int fMaximum;
    int fMinimum = 0;
    Point fLast;
    int fTyping = 0;
};

class TimecodeView : public View, public TimecodeNumberListener, public VideoConfig::Listener
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void SetTCOffset(TCOffset const& offset) = 0;
        virtual void GetTCOffset(TCOffset& offset) = 0;
        virtual void TimecodeViewLostFocus() {}
    };

    // The look for the configuration's kind (PCI card or FireWire interface); null for neither.
    static TimecodeView* Create(Client* client, VideoConfigPtr config);
    ~TimecodeView() override;

    virtual float GetLabelIndent() = 0;
    void DoFocusChange(TimecodeNumberField field, bool backwards) override;
    void HandleNumberWrap(TimecodeNumberField field, bool up) override;
    bool ShouldDropFrame() override;
    void ValueChanged() override;
    void RestoreFields() override;
    void LosingFocus() override;
    virtual void SetupDigits();
    void StatusChanged(unsigned long status) override;
    void ConfigChanged() override;

    DigitPair& Pair(TimecodeNumberField field) { return *fPairs[field]; }
    unsigned long GetRate() const { return fRate; }
    TimecodeFontInfo const& GetFontInfo() const { return fFont; }
    // The four fields as shown, "hh:mm:ss:ff" (";" before the frames at rate 4).
    std::string Shown() const;

protected:
    TimecodeView(Client* client, VideoConfigPtr const& config, ConsolePngImageID background,
                 TimecodeFontInfo const& font);
    void DrawSeparators(DrawingContext& context, RGBAColor const& color);
    PngImage const* fBackground;

private:
    Client* fClient;
    TimecodeFontInfo fFont;
    unsigned long fRate = 3;
    std::unique_ptr<DigitPair> fPairs[4];
};

class PCITimecodeView : public TimecodeView
{
public:
    PCITimecodeView(Client* client, VideoConfigPtr const& config);
    float GetLabelIndent() override { return 5; }
    void SetHighlightField(TimecodeNumberField field) override;
    TimecodeNumberField GetHighlightField() const { return fHighlighted; }
    void DoDraw(DrawingContext& context) override;

private:
    PngImage const* fHighlight;
    TimecodeNumberField fHighlighted = kNoField;
};

class FireWireTimecodeView : public TimecodeView
{
public:
    FireWireTimecodeView(Client* client, VideoConfigPtr const& config);
    float GetLabelIndent() override { return 0; }
    void DoDraw(DrawingContext& context) override;
};

class TimecodeOffsetView : public View, public TimecodeView::Client
{
public:
    explicit TimecodeOffsetView(VideoConfigPtr config);
    ~TimecodeOffsetView() override;
    void SetTCOffset(TCOffset const& offset) override;
    void GetTCOffset(TCOffset& offset) override;
    TimecodeView* GetTimecodeView() { return fView.get(); }
    void DoDraw(DrawingContext& context) override;

private:
    VideoConfigPtr fConfig;
    std::unique_ptr<TimecodeView> fView;
    FontID fLabelFont = kFontBoldLocalizable;
    unsigned long fLabelSize = 12;
    RGBAColor fLabelColor{1, 1, 1, 1};
    float fIndent = 0;
};

} // namespace Zorbine
