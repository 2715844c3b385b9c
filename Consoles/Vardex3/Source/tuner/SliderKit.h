#pragma once
// A kit for one-dimensional sliders drawn from picture strips: the slider view (`SliderPane`) owns
// a thumb, a track and a value scale; it turns pointer positions into fractions of the track and
// fractions into values, snaps dragged values to a step and tells one client of the user's
// changes. The thumb and the track are drawn by the pane, not views of their own. `BlockPane` is
// a plain coloured rectangle.
#include "tuner/TunerIcons.h"

#include "model/ControlScale.h"

#include "UI/UITypes.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>

class SliderPane;

template <class T> class Noncopyable
{
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(Noncopyable const&) = delete;
    Noncopyable& operator=(Noncopyable const&) = delete;
};

class SliderThumb
{
public:
    virtual ~SliderThumb() = default;
    virtual void SetFraction(double fraction) = 0;
    virtual void SliderEnabledChanged(bool) {}
    virtual void TrackBoxChanged(Zorbine::Rect const& newBox, Zorbine::Rect const& paneBox) = 0;
    virtual void DoDraw(TunerCanvas& canvas) = 0;
    // True when the point lies in the bounding box and that box has extent.
    virtual bool ShowHelp(Zorbine::Point const& p);
    virtual Zorbine::Rect GetThumbBox() = 0;
    virtual Zorbine::Rect GetBoundingBox() = 0;
    virtual void SetLocation(Zorbine::Point const& p) = 0;
    virtual Zorbine::Point GetLocation() = 0;
    virtual double GetFractionFromLocation(Zorbine::Point const& p) = 0;
    // Takes a click inside a thumb box with extent: begin tracking, track, end tracking; true.
    virtual bool HandleClick(Zorbine::Point const& p, unsigned long modifiers);
    virtual void Track(Zorbine::Point, unsigned long) {}

    void SetSliderPane(SliderPane* pane) { fPane = pane; }
    SliderPane* GetSliderPane() const { return fPane; }
    void SetHelpTag(UString const& tag) { fHelpTag = tag; }
    UString const& GetHelpTag() const { return fHelpTag; }

protected:
    SliderPane* fPane = nullptr;
    UString fHelpTag;
};

// A thumb that draws nothing; its boxes are centred on its location on the track's centre line.
class InvisibleSliderThumb : public SliderThumb
{
public:
    explicit InvisibleSliderThumb(Zorbine::Rect const& size);
    void SetFraction(double fraction) override;
    void TrackBoxChanged(Zorbine::Rect const& newBox, Zorbine::Rect const& paneBox) override;
    void DoDraw(TunerCanvas&) override {}
    Zorbine::Rect GetThumbBox() override;
    Zorbine::Rect GetBoundingBox() override;
    void SetLocation(Zorbine::Point const& p) override { fLocation = p; }
    Zorbine::Point GetLocation() override { return fLocation; }
    double GetFractionFromLocation(Zorbine::Point const& p) override;

private:
    bool Horizontal() const;

    Zorbine::Point fLocation{0, 0};
    Zorbine::Rect fBoundingSize;
    Zorbine::Rect fThumbSize;
    Zorbine::Rect fTrackBox{0, 0, 0, 0};
    Zorbine::Rect fBoundingBox{0, 0, 0, 0};
};

class SliderTrack
{
public:
    // A the thickness, B the offset across the track, C and D the insets at the low and high end.
    SliderTrack(int a, int b, int c, int d) : fA(a), fB(b), fC(c), fD(d) {}
    virtual ~SliderTrack() = default;
    // Lays the track out in the pane's local box (along the longer side; a square box counts as
    // horizontal).
    virtual void SliderBoxChanged(Zorbine::Rect const& box);
    virtual Zorbine::Rect GetBoundingBox() { return fBoundingBox; }
    virtual void SliderEnabledChanged(bool) {}
    virtual void DoDraw(TunerCanvas& canvas) = 0;
    virtual bool ShowHelp(Zorbine::Point const&) { return true; }
    virtual void SetFraction(double) {}
    virtual void Update() {}

    void SetSliderPane(SliderPane* pane) { fPane = pane; }
    SliderPane* GetSliderPane() const { return fPane; }
    Zorbine::Rect const& GetLocalRect() const { return fLocalRect; }

protected:
    int32_t fA, fB, fC, fD;
    Zorbine::Rect fLocalRect{0, 0, 0, 0};
    Zorbine::Rect fBoundingBox{0, 0, 0, 0};
    SliderPane* fPane = nullptr;
};

// A track drawn from two frames of an icon set: the unlit frame whole (or only beyond the value),
// the lit frame up to the value's fraction.
class ThermometerTrack : public SliderTrack
{
public:
    // A negative unlit frame draws no unlit picture.
    ThermometerTrack(std::shared_ptr<CGIconSet> icons, int unlitFrame, int litFrame, int a, int b, int c,
                     int d, bool noClipUnlit);
    void DoDraw(TunerCanvas& canvas) override;
    void SetFraction(double fraction) override;

    double GetFraction() const { return fFraction; }
    Zorbine::Rect const& GetLitRect() const { return fLitRect; }
    Zorbine::Rect const& GetUnlitRect() const { return fUnlitRect; }

private:
    double fFraction = 0;
    std::shared_ptr<CGIconSet> fIcons;
    int fLitFrame;
    int fUnlitFrame;
    Zorbine::Rect fLitRect{0, 0, 0, 0};
    Zorbine::Rect fUnlitRect{0, 0, 0, 0};
    bool fNoClipUnlit;
};

class SliderPane : public Zorbine::View, private Noncopyable<SliderPane>
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void SliderPaneChanged(SliderPane* slider, float value) = 0;
    };

    // Takes the three parts; without a scale it makes LinearControlScale(0, 1), without a thumb an
    // invisible one of no size, without a track one that draws nothing.
    SliderPane(std::unique_ptr<SliderThumb> thumb, std::unique_ptr<SliderTrack> track,
               std::unique_ptr<ControlScale> scale);
    ~SliderPane() override;

    virtual void PreSetBox(Zorbine::Rect const& box);
    virtual void EnabledChanged(bool enabled);
    // Steps once by the sign of delta; false (and nothing changes) on a disabled pane.
    virtual bool MouseWheelMoved(Zorbine::Point const& p, int delta, bool coarse, long flags);

    void Enable(bool enable) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void Draw(TunerCanvas& canvas);

    // Bounded by the scale; stores and redraws when it differs or force is non-zero. The client is
    // not told.
    void SetValue(double v, unsigned long force);
    double GetValue() const { return fValue; }
    void SetDefault(double v);
    double GetDefault() const { return fDefault; }
    // 0 (the start) means no snapping and no stepping.
    void SetDefaultIncrement(double increment) { fDefaultIncrement = increment; }
    void SetFineIncrement(double increment) { fFineIncrement = increment; }
    void SetJumpClick(bool on) { fJumpClick = on; }
    void UseDefault(bool on) { fUseDefault = on; }
    void SetClient(Client* client) { fClient = client; }
    bool GetHorizontal() const { return fHorizontal; }
    void SetThumbHelpTag(UString const& tag);
    // The value at a fraction, snapped to the default increment and bounded; tells the client.
    void SetFraction(double f, unsigned long modifiers);
    void Update();
    void DefaultIncrement(int n, long flags);
    void FineIncrement(int n, long flags);
    void BroadcastBeginTracking(unsigned long) {}
    void BroadcastEndTracking(unsigned long) {}
    // The fraction of the track at a pointer position, the position clamped onto the track first.
    double PointToFraction(Zorbine::Point const& p);

    SliderThumb* GetThumb() const { return fThumb.get(); }
    SliderTrack* GetTrack() const { return fTrack.get(); }
    ControlScale* GetScale() const { return fScale.get(); }
    static bool IsDragging() { return s_dragging; }

    static bool s_dragging;

private:
    void Step(double increment, int n, long flags);

    double fValue = 0;
    double fDefault = 0;
    double fDefaultIncrement = 0;
    double fFineIncrement = 0;
    std::unique_ptr<SliderThumb> fThumb;
    std::unique_ptr<SliderTrack> fTrack;
    std::unique_ptr<ControlScale> fScale;
    bool fJumpClick = false;
    bool fHorizontal = true;
    bool fUseDefault = true;
    Client* fClient = nullptr;
};

// A solid rectangle of one colour; it takes clicks and hides what lies behind it.
class BlockPane : public Zorbine::View
{
public:
    explicit BlockPane(Zorbine::RGBAColor const& color) : fColor(color) {}
    bool SupportsFeature(ViewFeature feature) override { return feature == kViewFeatureClicks; }
    void DoDraw(Zorbine::DrawingContext& context) override;
    void Draw(TunerCanvas& canvas);
    Zorbine::RGBAColor const& GetColor() const { return fColor; }

private:
    Zorbine::RGBAColor fColor;
};
