#pragma once
// A small box that floats beside the selected band handle of an EQ graph and shows the band's
// frequency, the nearest note of equal temperament with its deviation in cents (up to about
// 4309 Hz), and the band's gain. It sits in the window beside the graph, not inside it, follows
// the band's Values itself and moves with the handle. Main thread only.
#include "model/UIControl.h"

#include "UI/View.h"
#include "UString/UString.h"

#include <cstdint>

class Device;
class GraphControlPoint;
class Value;
class ValuePreemptiveWithControlPoints;

constexpr Zorbine::Size kFlyingReadoutSize{41, 31};

class FlyingEQReadout : public Zorbine::View, public UIControl
{
public:
    static constexpr unsigned long kNoChannel = 0xFFFF;
    static constexpr unsigned long kPointSize = 10;
    // Where the box goes when the band has no frequency Value.
    static constexpr float kMissingFrequency = 500.0f;
    // Note numbers above this lie beyond 4308.7 Hz and get no name.
    static constexpr double kHighestNote = 87.5;

    FlyingEQReadout(Device* device, Zorbine::View* graphView);
    ~FlyingEQReadout() override;
    FlyingEQReadout(FlyingEQReadout const&) = delete;
    FlyingEQReadout& operator=(FlyingEQReadout const&) = delete;

    // Only records the strip.
    void Connect(unsigned long channel, bool isOutput);
    // Releases the Values, forgets the strip and hides the box.
    void Disconnect();
    // Follows one band handle (null: none, and the box hides).
    void ListenToBand(GraphControlPoint* point, unsigned long band);
    void MoveRelativeToControlPoint();
    Value* GetEQValue(unsigned long band, unsigned long parameter) const;

    void SetValue(Value* value, float x) override;
    using UIControl::SetValue;
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    // Semitones above 27.5 Hz (A0).
    static double ConvertFrequencyToNote12TET(double frequency);
    // "A4 +0", "A#4 -42"; empty below note 0 or above note 87.5.
    static UString ConvertNoteFloatToUString(double note);

    // The box's background and text lines as drawn.
    struct Layout
    {
        Zorbine::Rect background;
        UString const* lines[3];
        int count = 0;
    };
    Layout GetLayout() const;

    UString const& GetFreqText() const { return fFreqText; }
    UString const& GetNoteText() const { return fNoteText; }
    UString const& GetGainText() const { return fGainText; }
    GraphControlPoint* GetControlPoint() const { return fControlPoint; }
    unsigned long GetChannel() const { return fChannel; }

private:
    void ReleaseValues();
    void UpdateFrequencyTexts();

    Device* fDevice;
    ValuePreemptiveWithControlPoints* fFreqValue = nullptr;
    ValuePreemptiveWithControlPoints* fGainValue = nullptr;
    Value* fWidthValue = nullptr;
    GraphControlPoint* fControlPoint = nullptr;
    Zorbine::View* fGraphView;
    UString fFreqText;
    UString fNoteText;
    UString fGainText;
    uint32_t fChannel = 0;
    bool fIsOutput = false;
    Zorbine::Size fSize = kFlyingReadoutSize;
};
