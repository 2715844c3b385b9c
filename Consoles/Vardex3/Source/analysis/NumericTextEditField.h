#pragma once
// A numeric field whose value can also be typed: a text edit shows the value and a transparent
// overlay above it catches the mouse, so dragging works as in a plain numeric field while a short
// click without movement hands the keyboard to the edit. Typed text is filtered key by key, parsed
// on Return or Enter or when the edit is left, clamped and offered to the client.
#include "analysis/NumericField.h"

#include "UI/OSTextEdit.h"

#include <memory>

// An invisible view that reports its clicks, drags, mouse-ups and mouse positions to a client and
// answers the feature questions from five settable flags.
class MouseControlView : public Zorbine::View
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual bool SupportsFeature(MouseControlView*, Zorbine::View::ViewFeature) { return false; }
        virtual void DoMousePosition(MouseControlView*, Zorbine::View::MousePosInfo, Zorbine::Point const&,
                                     unsigned long)
        {
        }
        virtual void DoMouseWheel(MouseControlView*, Zorbine::Point const&, unsigned long, long, long) {}
        virtual void DoClick(MouseControlView*, Zorbine::Point const&, unsigned long, bool) {}
        virtual void DoTrack(MouseControlView*, Zorbine::Point const&, unsigned long) {}
        virtual void DoMouseUp(MouseControlView*, unsigned long) {}
    };

    void SetClient(Client* client) { fClient = client; }
    // Features 0 to 4; other values are ignored.
    void SetFeature(ViewFeature feature, bool on);

    bool SupportsFeature(ViewFeature feature) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseUp(unsigned long modifiers) override;
    void DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long modifiers) override;
    void DoMouseWheel(Zorbine::Point const& p, unsigned long modifiers, long deltaX, long deltaY) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

private:
    Client* fClient = nullptr;
    bool fFeatures[5] = {true, false, false, false, true};
};

class NumericTextEditField : public NumericField,
                             public Zorbine::OSTextEditViewClient,
                             public MouseControlView::Client
{
public:
    // A click shorter than this, with less summed movement than kClickTravel, starts typing.
    static constexpr double kClickSeconds = 0.25;
    static constexpr float kClickTravel = 1.0f;

    NumericTextEditField();
    ~NumericTextEditField() override;

    virtual void Resize(Zorbine::Size size);

    void EnableClickThrough(bool enable) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void SetValue(float value) override;
    void SetTextRect(Zorbine::Rect r) override;
    void SetFont(Zorbine::FontID font, unsigned long size) override;
    void SetAlignment(Zorbine::TextAlignment alignment) override;
    void SetBackgroundColor(Zorbine::RGBAColor color) override;
    void SetDefaultForegroundColor(Zorbine::RGBAColor color) override;
    bool ValueChanged(float value, unsigned long modifiers) override;

    bool FilterTextEditDoTextInput(Zorbine::OSTextEdit* edit, UString const& text, unsigned long keyCode,
                                   unsigned char charCode) override;
    void ActiveStateChanged(Zorbine::OSTextEdit* edit, bool active) override;

    void DoMousePosition(MouseControlView* view, Zorbine::View::MousePosInfo info, Zorbine::Point const& p,
                         unsigned long modifiers) override;
    void DoMouseWheel(MouseControlView* view, Zorbine::Point const& p, unsigned long modifiers, long deltaX,
                      long deltaY) override;
    void DoClick(MouseControlView* view, Zorbine::Point const& p, unsigned long modifiers,
                 bool doubleClick) override;
    void DoTrack(MouseControlView* view, Zorbine::Point const& delta, unsigned long modifiers) override;
    void DoMouseUp(MouseControlView* view, unsigned long modifiers) override;

    // Parses the edit's text and offers it to the client (needs a client).
    void SendFloat();
    // Starts typing: the overlay steps aside, the edit takes the keyboard with all its text
    // selected.
    void ActivateTextEdit();

    Zorbine::OSTextEdit* GetTextEdit() const { return fTextEdit.get(); }
    Zorbine::OSTextEdit* GetOSTextEdit() const { return fTextEdit.get(); }
    MouseControlView* GetOverlay() const { return fOverlay.get(); }
    bool IsEditing() const { return fEditing != 0; }
    bool HasTyped() const { return fTyped; }

    // The clock the click timing reads; the framework's absolute time unless a test sets another.
    using Clock = double (*)();
    static void SetClock(Clock clock);

private:
    std::unique_ptr<Zorbine::OSTextEdit> fTextEdit;
    std::unique_ptr<MouseControlView> fOverlay;
    int32_t fEditing = 0;
    bool fTyped = false;
    double fClickTime = 0;
    float fTravelX = 0;
    float fTravelY = 0;
};
