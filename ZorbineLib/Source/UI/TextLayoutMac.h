#pragma once
// The text layout on the platform's Unicode layout engine.
#include "UI/TextLayout.h"

#include <vector>

struct OpaqueATSUStyle;
struct OpaqueATSUTextLayout;

namespace Zorbine
{

class TextLayoutMac : public TextLayout
{
public:
    // The style of a layout; saved and restored as a whole (the text excepted).
    struct State
    {
        UString text;
        TextTruncate truncate = kTextTruncateNone;
        TextAlignment alignment = kTextAlignDefault;
        TextWrap wrap = kTextWrapNone;
        RGBAColor color = {0, 0, 0, 1};
        UString fontName;
        int32_t pointSize = -1; // -1: none applied yet
        int32_t styleFace = -1; // -1: none applied yet
        int32_t lineSpacing = 0;
        float lineLength = 10000;

        friend bool operator==(State const&, State const&) = default;
    };

    TextLayoutMac();
    ~TextLayoutMac() override;
    TextLayoutMac(TextLayoutMac const&) = delete;
    TextLayoutMac& operator=(TextLayoutMac const&) = delete;

    void SetText(UString const& text) override;
    UString GetText() const override;
    void SetFont(FontID id, unsigned long pointSize) override;
    void SetColor(RGBAColor const& color) override;
    void SetLineLength(float length) override;
    void SetTruncate(TextTruncate mode) override;
    void SetAlignment(TextAlignment alignment) override;
    void SetWrap(TextWrap wrap) override;
    float GetAscent() override;
    float GetDescent() override;
    float Width() override;
    float Height() override;
    float LineHeight() override;
    void DrawLayout(CGContext* context) override;

    // Removes every attribute from the engine's style; the remembered values stay as they are.
    virtual void ClearStyle();
    // A family the engine does not know leaves the font unchanged.
    virtual void SetFontByName(UString const& name);
    // 0 draws at 12 points.
    virtual void SetPointSize(long size);
    // Bits: 0x01 bold, 0x02 italic, 0x04 underline, 0x20 condensed, 0x40 extended.
    virtual void SetStyleFace(long face);
    // Whole points (truncated toward zero) between lines.
    virtual void SetLineSpacing(float spacing);
    virtual long GetPointSize() const;
    virtual long GetStyleFace() const;
    virtual float GetLineLength() const;
    virtual float GetLeading();

    // Recomputes the layout when a setting changed; the engine's status (0 when all went well).
    long MaybeRecalculateLayout();
    void SaveState();
    // Applies the last saved style (not its text); nothing when none is saved.
    void RestoreState();
    // The present text and style.
    State const& GetState() const { return fState; }
    // Applies a style (not its text) through the setters, so only what differs is changed.
    void ApplyStyle(State const& style);

private:
    void MarkDirty() { fDirty = true; }
    template <class T> void SetStyleAttribute(unsigned tag, T const& value);

    std::vector<State> fSavedStates;
    State fState;
    int32_t fLineCount;
    float fAscent;
    float fDescent;
    float fLeading;
    float fWidth;
    OpaqueATSUStyle* fStyle;
    OpaqueATSUTextLayout* fLayout;
    bool fDirty;
};

} // namespace Zorbine
