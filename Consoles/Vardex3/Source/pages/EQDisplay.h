#pragma once
// The transparent view the EQ page lays over the console's LCD panel: one line of text under the
// EQ graph showing the channel name, the live frequency, gain and Q of a peak or shelf band, or
// the two corner frequencies of the pass pair. The page says what to show and which Values to
// follow; the display listens to them itself and redraws on their changes. Texts are always made
// from the Value's current value.
#include "model/UIControl.h"

#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <vector>

class EQDisplay : public Zorbine::View, public UIControl
{
public:
    enum eDisplayType : uint32_t
    {
        kChannelName = 1,
        kPeak = 2,
        kPass = 3
    };

    // One text of the line as drawn: its colour, rectangle and alignment.
    struct Item
    {
        UString text;
        Zorbine::RGBAColor colour;
        Zorbine::Rect rect;
        Zorbine::TextAlignment alignment;
    };

    static constexpr unsigned long kPointSize = 10;

    EQDisplay();
    ~EQDisplay() override;
    EQDisplay(EQDisplay const&) = delete;
    EQDisplay& operator=(EQDisplay const&) = delete;

    void SetView(eDisplayType type);
    void SetColor(Zorbine::RGBAColor colour);
    void SetChannel(UString const& name);
    // Follows a band's frequency, gain and Q (any may be null), releasing nothing that was
    // followed before: the page disconnects first.
    void ListenToPeak(Value* frequency, Value* gain, Value* q);
    void ListenToPass(Value* highPass, Value* lowPass);
    // Stops following all five Values and empties their texts (not the channel name).
    void Disconnect();
    void SetValue(Value* v, float x) override;
    using UIControl::SetValue;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    // The texts the current display type draws, labels first.
    std::vector<Item> Items() const;

    eDisplayType GetView() const { return fType; }
    UString const& GetFrequencyText() const { return fFrequencyText; }
    UString const& GetGainText() const { return fGainText; }
    UString const& GetQText() const { return fQText; }
    UString const& GetHighPassText() const { return fHighPassText; }
    UString const& GetLowPassText() const { return fLowPassText; }

private:
    // Registers with a Value and returns its current text; empty for none.
    UString Follow(Value* v);

    Value* fPeakFrequency = nullptr;
    Value* fPeakGain = nullptr;
    Value* fPeakQ = nullptr;
    Value* fHighPassFrequency = nullptr;
    Value* fLowPassFrequency = nullptr;
    eDisplayType fType = kChannelName;
    Zorbine::RGBAColor fColour;
    UString fChannelName;
    UString fFrequencyText;
    UString fGainText;
    UString fQText;
    UString fHighPassText;
    UString fLowPassText;
};
