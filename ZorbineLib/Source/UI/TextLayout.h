#pragma once
// One string laid out in one style, measured and drawn into a 2-D drawing context.
#include "UI/UITypes.h"
#include "UString/UString.h"

#include <cstdint>
#include <memory>

struct CGContext;

namespace Zorbine
{

// The framework's fonts; any other value is taken as kFontBoldCondensedLocalizable.
enum FontID : int32_t
{
    kFontBoldLocalizable = 0,          // localised family of the key "Font1"
    kFontBoldCondensedLocalizable = 1, // "Font2"
    kFontBoldItalicLocalizable = 2,    // "Font3"
    kFontRegularLocalizable = 3,       // "Font4"
    kFontBold = 4,
    kFontBoldCondensed = 5,
    kFontBoldItalic = 6,
    kFontRegular = 7
};

// Any other value behaves as kTextTruncateNone.
enum TextTruncate : int32_t
{
    kTextTruncateNone = 0,
    kTextTruncateStart = 1,
    kTextTruncateMiddle = 2,
    kTextTruncateEnd = 3
};

// 2 centred, 3 flush right; every other value flush left.
enum TextAlignment : int32_t
{
    kTextAlignDefault = 0,
    kTextAlignLeft = 1,
    kTextAlignCenter = 2,
    kTextAlignRight = 3
};

// 1 breaks the text into lines no longer than the line length; every other value is one line.
enum TextWrap : int32_t
{
    kTextWrapNone = 0,
    kTextWrapLines = 1
};

// The family name of a font. Each name is made once, on first use.
UString FontNameFromFontID(FontID id);

class TextLayout
{
public:
    // A new layout of the platform's kind.
    static std::unique_ptr<TextLayout> Create();

    virtual ~TextLayout();

    virtual void SetText(UString const& text) = 0;
    virtual UString GetText() const = 0;
    virtual void SetFont(FontID id, unsigned long pointSize) = 0;
    virtual void SetColor(RGBAColor const& color) = 0;
    virtual void SetLineLength(float length) = 0;
    virtual void SetTruncate(TextTruncate mode) = 0;
    virtual void SetAlignment(TextAlignment alignment) = 0;
    virtual void SetWrap(TextWrap wrap) = 0;
    virtual float GetAscent() = 0;
    virtual float GetDescent() = 0;
    virtual float Width() = 0;
    virtual float Height() = 0;
    virtual float LineHeight() = 0;
    // Draws with the first baseline's start at the context's origin, in y-up coordinates.
    virtual void DrawLayout(CGContext* context) = 0;
};

} // namespace Zorbine
