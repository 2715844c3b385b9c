#pragma once
// The console's one-line text label: one laid-out text in a chosen font, size, colour and
// alignment, optionally on a fixed baseline so that labels in different fonts line up, able to
// size itself to its text, and reporting clicks to an owner. TextViewButton draws the same kind of
// text as a button.
#include "controls/ButtonView.h"

#include "UI/TextLayout.h"
#include "UI/View.h"
#include "UString/UString.h"

#include <memory>

class TextView : public Zorbine::View
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void DoClick(TextView* view, Zorbine::Point const& p, unsigned long modifiers,
                             bool doubleClick) = 0;
        virtual void DoMouseUp(TextView* view, unsigned long modifiers) = 0;
    };

    TextView();
    // With a given layout (none allowed): the label measures and draws through it.
    explicit TextView(std::unique_ptr<Zorbine::TextLayout> layout);
    ~TextView() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;
    void DoClick(Zorbine::Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoMouseUp(unsigned long modifiers) override;

    void SetText(UString const& text);
    void SetTextAndResize(UString const& text);
    void SetFont(Zorbine::FontID font, unsigned long size);
    void SetColor(Zorbine::RGBAColor const& color);
    void SetAlignment(Zorbine::TextAlignment alignment);
    void ManualSetAscent(bool on, float ascent);
    // A left-aligned label becomes as large as its text; others keep their size.
    void AutoSetDimensions();
    // Gates the reports to the client (not the drawing); no redraw.
    void SetEnable(bool enable) { fEnabled = enable; }
    void SetClient(Client* client) { fClient = client; }

    Zorbine::Point GetTextOffset() const { return fTextOffset; }
    Zorbine::TextLayout* GetTextLayout() const { return fLayout.get(); }
    Zorbine::TextAlignment GetAlignment() const { return fAlignment; }

private:
    void RecomputeOffset();

    std::unique_ptr<Zorbine::TextLayout> fLayout;
    Zorbine::TextAlignment fAlignment = Zorbine::kTextAlignLeft;
    Zorbine::Point fTextOffset{0, 0};
    bool fEnabled = true;
    bool fFixedAscentOn = false;
    float fFixedAscent = 0;
    Client* fClient = nullptr;
};

class TextViewButton : public ButtonView
{
public:
    TextViewButton();
    explicit TextViewButton(std::unique_ptr<Zorbine::TextLayout> layout);
    ~TextViewButton() override;

    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(Zorbine::DrawingContext& context) override;

    void SetText(UString const& text);
    void SetFont(Zorbine::FontID font, unsigned long size);
    void SetColor(Zorbine::RGBAColor const& color);

    Zorbine::Point GetTextOffset() const { return fTextOffset; }
    Zorbine::TextLayout* GetTextLayout() const { return fLayout.get(); }

private:
    std::unique_ptr<Zorbine::TextLayout> fLayout;
    Zorbine::Point fTextOffset{0, 0};
};
