#pragma once
// A text layout of set measures for the label and notice tests; it logs the settings it is given.
#include "controls/ControlsTestKit.h"

#include "UI/TextLayout.h"

namespace ControlsTest
{

// A layout whose measures the test sets; it logs its settings.
class FakeLayout : public Zorbine::TextLayout
{
public:
    FakeLayout(float width, float height, float ascent) : fWidth(width), fHeight(height), fAscent(ascent) {}
    void SetText(UString const& text) override
    {
        fText = text;
        fLog.push_back("text " + text.utf8_str());
    }
    UString GetText() const override { return fText; }
    void SetFont(Zorbine::FontID id, unsigned long size) override
    {
        fLog.push_back("font " + std::to_string(int(id)) + " " + std::to_string(size));
    }
    void SetColor(Zorbine::RGBAColor const& c) override
    {
        fLog.push_back("colour " + RecordingCanvas::ColourName(c));
    }
    void SetLineLength(float) override {}
    void SetTruncate(Zorbine::TextTruncate) override {}
    void SetAlignment(Zorbine::TextAlignment) override {}
    void SetWrap(Zorbine::TextWrap) override {}
    float GetAscent() override { return fAscent; }
    float GetDescent() override { return 2; }
    float Width() override { return fWidth; }
    float Height() override { return fHeight; }
    float LineHeight() override { return fHeight; }
    void DrawLayout(CGContext*) override {}

    float fWidth, fHeight, fAscent;
    UString fText;
    Log fLog;
};

} // namespace ControlsTest
