// Text layout on the platform's Unicode layout engine. Setters compare before they store, so
// the engine lays the text out again only after a real change, once for all measurements.
#include "UI/TextLayoutMac.h"

#include "UI/UIErrors.h"
#include "XML/XMLSerializableUtils.h"

#include <Carbon/ATSUnicode.h>

#include <cmath>

namespace Zorbine
{

namespace
{

// Each name is looked up once and kept until the program ends. Index 1 has no case and takes the
// default branch, "Font2".
UString const& LocalizedFontName(int index)
{
    // Each made on first use; a lookup that throws is tried again next time.
    switch (index)
    {
    case 0:
    {
        static UString const kName = LookupString("Font1");
        return kName;
    }
    case 2:
    {
        static UString const kName = LookupString("Font3");
        return kName;
    }
    case 3:
    {
        static UString const kName = LookupString("Font4");
        return kName;
    }
    default:
    {
        static UString const kName = LookupString("Font2");
        return kName;
    }
    }
}

// Called with the ids 4 to 7; kFontRegular takes the default branch. The weight belongs to the
// name because SetFontByName searches by full name.
UString const& FixedFontName(int index)
{
    switch (index)
    {
    case kFontBold:
    {
        static UString const kName("Helvetica Neue Bold", UString::kOneByteEncoding);
        return kName;
    }
    case kFontBoldCondensed:
    {
        static UString const kName("Helvetica Neue Condensed Bold", UString::kOneByteEncoding);
        return kName;
    }
    case kFontBoldItalic:
    {
        static UString const kName("Helvetica Neue Bold Italic", UString::kOneByteEncoding);
        return kName;
    }
    default:
    {
        static UString const kName("Helvetica Neue", UString::kOneByteEncoding);
        return kName;
    }
    }
}

// The engine's truncation for the framework's mode.
ATSULineTruncation EngineTruncation(TextTruncate mode)
{
    switch (mode)
    {
    case kTextTruncateStart:
        return kATSUTruncateStart;
    case kTextTruncateMiddle:
        return kATSUTruncateMiddle;
    case kTextTruncateEnd:
        return kATSUTruncateEnd;
    default:
        return kATSUTruncateNone;
    }
}

Fract FlushFactor(TextAlignment alignment)
{
    switch (alignment)
    {
    case kTextAlignCenter:
        return X2Frac(0.5);
    case kTextAlignRight:
        return X2Frac(1.0);
    default:
        return 0;
    }
}

} // namespace

UString FontNameFromFontID(FontID id)
{
    switch (id)
    {
    case kFontBoldLocalizable:
    case kFontBoldItalicLocalizable:
    case kFontRegularLocalizable:
        return LocalizedFontName(id);
    case kFontBold:
    case kFontBoldCondensed:
    case kFontBoldItalic:
    case kFontRegular:
        return FixedFontName(id);
    default:
        return LocalizedFontName(kFontBoldCondensedLocalizable);
    }
}

TextLayout::~TextLayout() {}

std::unique_ptr<TextLayout> TextLayout::Create()
{
    return std::make_unique<TextLayoutMac>();
}

// The engine is told to read sizeof(T) bytes, so T must be exactly the type the tag expects. Just
// the style object changes here; the setters mark the layout dirty themselves.
template <class T> void TextLayoutMac::SetStyleAttribute(unsigned tag, T const& value)
{
    ATSUAttributeTag tags[] = {tag};
    ByteCount sizes[] = {sizeof(T)};
    ATSUAttributeValuePtr values[] = {const_cast<T*>(&value)};
    ZORBINE_REQUIRE_NOERR(ATSUSetAttributes(fStyle, 1, tags, sizes, values));
}

// Nothing is dirty yet, so ascent, descent and width read 0 until a setter changes something.
TextLayoutMac::TextLayoutMac()
    : fLineCount(0), fAscent(0), fDescent(0), fLeading(0), fWidth(0), fStyle(nullptr), fLayout(nullptr),
      fDirty(false)
{
    try
    {
        ZORBINE_REQUIRE_NOERR(ATSUCreateStyle(&fStyle));
        SetStyleAttribute<ATSStyleRenderingOptions>(kATSUStyleRenderingOptionsTag,
                                                    kATSStyleApplyAntiAliasing);
        ATSURGBAlphaColor color = {fState.color.red, fState.color.green, fState.color.blue,
                                   fState.color.alpha};
        SetStyleAttribute(kATSURGBAlphaColorTag, color);
        ZORBINE_REQUIRE_NOERR(ATSUCreateTextLayout(&fLayout));
        ZORBINE_REQUIRE_NOERR(ATSUSetTextPointerLocation(fLayout, fState.text.data(), 0, 0, 0));
    }
    catch (...)
    {
        // The destructor does not run when the constructor throws, so whatever was made is freed
        // here. Both pointers start as null, which shows how far creation got.
        if (fLayout != nullptr)
        {
            ATSUDisposeTextLayout(fLayout);
        }
        if (fStyle != nullptr)
        {
            ATSUDisposeStyle(fStyle);
        }
        throw;
    }
}

TextLayoutMac::~TextLayoutMac()
{
    ATSUDisposeTextLayout(fLayout);
    ATSUDisposeStyle(fStyle);
}

void TextLayoutMac::SetText(UString const& text)
{
    if (text == fState.text)
    {
        return;
    }
    // Stored first, because the engine gets a pointer into fState.text, not a copy. That buffer
    // must stay in place until the next call here; assigning to it elsewhere would leave the
    // layout pointing at old characters.
    fState.text = text;
    MarkDirty();
    unsigned long length = fState.text.length();
    ZORBINE_REQUIRE_NOERR(ATSUSetTextPointerLocation(fLayout, fState.text.data(), 0, length, length));
}

UString TextLayoutMac::GetText() const
{
    return fState.text;
}

void TextLayoutMac::SetFont(FontID id, unsigned long pointSize)
{
    SetPointSize(static_cast<long>(pointSize));
    SetFontByName(FontNameFromFontID(id));
}

void TextLayoutMac::SetColor(RGBAColor const& color)
{
    if (color == fState.color)
    {
        return;
    }
    fState.color = color;
    MarkDirty();
    ATSURGBAlphaColor value = {color.red, color.green, color.blue, color.alpha};
    SetStyleAttribute(kATSURGBAlphaColorTag, value);
}

void TextLayoutMac::SetLineLength(float length)
{
    if (length == fState.lineLength)
    {
        return;
    }
    fState.lineLength = length;
    MarkDirty();
}

void TextLayoutMac::SetTruncate(TextTruncate mode)
{
    if (mode != fState.truncate)
    {
        fState.truncate = mode;
        MarkDirty();
    }
}

void TextLayoutMac::SetAlignment(TextAlignment alignment)
{
    if (alignment != fState.alignment)
    {
        fState.alignment = alignment;
        MarkDirty();
    }
}

void TextLayoutMac::SetWrap(TextWrap wrap)
{
    if (wrap != fState.wrap)
    {
        fState.wrap = wrap;
        MarkDirty();
    }
}

float TextLayoutMac::GetAscent()
{
    // The status is dropped, as in the other measuring methods: when the engine reports a failure
    // the previous measurement is returned, and the layout stays dirty, so the next call tries
    // again.
    MaybeRecalculateLayout();
    return fAscent;
}

float TextLayoutMac::GetDescent()
{
    MaybeRecalculateLayout();
    return fDescent;
}

float TextLayoutMac::GetLeading()
{
    MaybeRecalculateLayout();
    return fLeading;
}

float TextLayoutMac::Width()
{
    MaybeRecalculateLayout();
    return fWidth;
}

float TextLayoutMac::LineHeight()
{
    MaybeRecalculateLayout();
    return fAscent + fDescent;
}

float TextLayoutMac::Height()
{
    MaybeRecalculateLayout();
    // Leading and spacing lie between lines, so n lines have n - 1 gaps. Ascent 9, descent 3,
    // leading 1, spacing 2 and 3 lines give 12 * 3 + 2 * 3 = 42.
    return (fAscent + fDescent) * fLineCount + (fLineCount - 1) * (fState.lineSpacing + fLeading);
}

void TextLayoutMac::ClearStyle()
{
    MarkDirty();
    ZORBINE_REQUIRE_NOERR(ATSUClearStyle(fStyle));
}

void TextLayoutMac::SetFontByName(UString const& name)
{
    if (name == fState.fontName)
    {
        return;
    }
    std::string bytes = name.string(UString::kOneByteEncoding, ' ', false);
    ATSUFontID font = kATSUInvalidFontID;
    if (ATSUFindFontFromName(bytes.data(), bytes.size(), kFontFullName, kFontMacintoshPlatform,
                             kFontNoScriptCode, kFontNoLanguageCode, &font) != 0 ||
        font == kATSUInvalidFontID)
    {
        // fState.fontName is left alone, so it keeps naming the font in use and a repeated request
        // for the missing one is searched for again.
        return;
    }
    SetStyleAttribute(kATSUFontTag, font);
    fState.fontName = name;
    MarkDirty();
}

void TextLayoutMac::SetPointSize(long size)
{
    if (size == fState.pointSize)
    {
        return;
    }
    // Remembered as asked for, not as drawn: after SetPointSize(0) the text is drawn at 12 points
    // but GetPointSize returns 0.
    fState.pointSize = static_cast<int32_t>(size);
    MarkDirty();
    // 0 means the default size; so does a negative one (a restored "none yet").
    Fixed points = X2Fix(size <= 0 ? 12.0 : static_cast<double>(size));
    SetStyleAttribute(kATSUSizeTag, points);
}

void TextLayoutMac::SetStyleFace(long face)
{
    if (face == fState.styleFace)
    {
        return;
    }
    // Stored before a negative face is turned into 0, so a restored -1 stays -1 and the comparison
    // above matches it next time.
    fState.styleFace = static_cast<int32_t>(face);
    MarkDirty();
    // A negative face (a restored "none yet") is plain.
    if (face < 0)
    {
        face = 0;
    }
    Boolean bold = (face & 0x01) != 0;
    Boolean italic = (face & 0x02) != 0;
    Boolean underline = (face & 0x04) != 0;
    Boolean condensed = (face & 0x20) != 0;
    Boolean extended = (face & 0x40) != 0;
    // All five are set each time, so a bit that is now clear switches its effect off: going from
    // 0x21 to 0x02 ends bold and condensed and starts italic.
    ATSUAttributeTag tags[] = {kATSUQDBoldfaceTag, kATSUQDItalicTag, kATSUQDUnderlineTag, kATSUQDCondensedTag,
                               kATSUQDExtendedTag};
    ByteCount sizes[] = {sizeof(Boolean), sizeof(Boolean), sizeof(Boolean), sizeof(Boolean), sizeof(Boolean)};
    ATSUAttributeValuePtr values[] = {&bold, &italic, &underline, &condensed, &extended};
    ZORBINE_REQUIRE_NOERR(ATSUSetAttributes(fStyle, 5, tags, sizes, values));
}

// Does not mark the layout dirty: the engine is not told the spacing, and Height and DrawLayout
// add it afresh on each call. 2.9 is stored as 2, -2.9 as -2.
void TextLayoutMac::SetLineSpacing(float spacing)
{
    // Truncated toward zero; out-of-range values (and NaN) are kept within 32 bits.
    double whole = std::trunc(static_cast<double>(spacing));
    // NaN is the one value unequal to itself; without this step fmin would turn it into the upper
    // limit.
    if (!(whole == whole))
    {
        whole = 0;
    }
    // The cast of a double outside the 32-bit range is undefined, so clamping comes first: 1e12
    // becomes 2147483647.
    whole = std::fmax(-2147483648.0, std::fmin(2147483647.0, whole));
    fState.lineSpacing = static_cast<int32_t>(whole);
}

long TextLayoutMac::GetPointSize() const
{
    return fState.pointSize;
}

long TextLayoutMac::GetStyleFace() const
{
    return fState.styleFace;
}

float TextLayoutMac::GetLineLength() const
{
    return fState.lineLength;
}

// Gives the engine the style and then the line controls, breaks the text if it wraps, and measures
// it. The fields are written together at the end, so an early return or an exception leaves the
// old measurements and fDirty as they were.
long TextLayoutMac::MaybeRecalculateLayout()
{
    if (!fDirty)
    {
        return 0;
    }
    OSStatus status = ATSUSetRunStyle(fLayout, fStyle, kATSUFromTextBeginning, kATSUToTextEnd);
    if (status != 0)
    {
        return status;
    }
    ATSULineTruncation truncation = EngineTruncation(fState.truncate);
    Fract flush = FlushFactor(fState.alignment);
    ATSUSetTransientFontMatching(fLayout, true);
    ATSUTextMeasurement width = X2Fix(fState.lineLength);
    ATSLineLayoutOptions options = kATSLineDisableNegativeJustification;
    ATSUAttributeTag tags[] = {kATSULineTruncationTag, kATSULineFlushFactorTag, kATSULineWidthTag,
                               kATSULineLayoutOptionsTag};
    ByteCount sizes[] = {sizeof(truncation), sizeof(flush), sizeof(width), sizeof(options)};
    ATSUAttributeValuePtr values[] = {&truncation, &flush, &width, &options};
    status = ATSUSetLayoutControls(fLayout, 4, tags, sizes, values);
    if (status != 0)
    {
        return status;
    }
    int32_t lineCount = 1;
    if (fState.wrap == kTextWrapLines)
    {
        ItemCount breaks = 0;
        // Must follow the controls set above, because kATSUUseLineControlWidth takes the width
        // from them. The breaks stay in the layout, where DrawLayout reads them back. Unlike the
        // other failures, one here is thrown.
        ZORBINE_REQUIRE_NOERR(ATSUBatchBreakLines(fLayout, kATSUFromTextBeginning, kATSUToTextEnd,
                                                  kATSUUseLineControlWidth, &breaks));
        lineCount = static_cast<int32_t>(breaks) + 1;
    }
    ATSUTextMeasurement before = 0, after = 0, ascent = 0, descent = 0;
    status = ATSUGetUnjustifiedBounds(fLayout, kATSUFromTextBeginning, kATSUToTextEnd, &before, &after,
                                      &ascent, &descent);
    if (status != 0)
    {
        return status;
    }
    ATSUTextMeasurement leading = 0;
    status = ATSUGetAttribute(fStyle, kATSULeadingTag, sizeof(leading), &leading, nullptr);
    // No setter gives the style a leading, so the engine's "not set" answer is expected and not a
    // failure.
    if (status != 0 && status != kATSUNotSetErr)
    {
        return status;
    }
    fLineCount = lineCount;
    fWidth = static_cast<float>(Fix2X(after - before));
    fAscent = static_cast<float>(Fix2X(ascent));
    fDescent = static_cast<float>(Fix2X(descent));
    fLeading = static_cast<float>(Fix2X(leading));
    fDirty = false;
    return 0;
}

void TextLayoutMac::DrawLayout(CGContext* context)
{
    if (MaybeRecalculateLayout() != 0)
    {
        return;
    }
    // The context is attached for this call only, also when an exception passes.
    struct Attachment
    {
        ATSUTextLayout layout;
        ~Attachment()
        {
            ATSUAttributeTag tag = kATSUCGContextTag;
            ATSUClearLayoutControls(layout, 1, &tag);
        }
    };
    ATSUAttributeTag tag = kATSUCGContextTag;
    ByteCount size = sizeof(CGContextRef);
    ATSUAttributeValuePtr value = &context;
    if (ATSUSetLayoutControls(fLayout, 1, &tag, &size, &value) != 0)
    {
        return;
    }
    Attachment attachment{fLayout};

    unsigned long textLength = fState.text.length();
    std::vector<UniCharArrayOffset> breaks;
    // Room for n - 1 breaks between n lines. If they cannot be read, found becomes 0, no break is
    // left and the entire text is drawn as one line.
    if (fLineCount >= 2)
    {
        breaks.resize(static_cast<size_t>(fLineCount - 1));
        ItemCount found = 0;
        if (ATSUGetSoftLineBreaks(fLayout, kATSUFromTextBeginning, kATSUToTextEnd, breaks.size(),
                                  breaks.data(), &found) != 0)
        {
            found = 0;
        }
        // Never trust more breaks than were reported.
        breaks.resize(std::min<size_t>(found, breaks.size()));
    }
    // The distance between baselines. Ascent 9, descent 3, leading 1 and spacing 2 give 15, so
    // three lines are drawn at y 0, -15 and -30, which is downwards in y-up coordinates.
    double pitch = static_cast<double>(fAscent) + fDescent + fLeading + fState.lineSpacing;
    size_t lines = breaks.size() + 1;
    for (size_t i = 0; i < lines; ++i)
    {
        // With 20 characters and breaks at 8 and 15, the lines run from 0 to 8, 8 to 15 and 15 to
        // 20, the end excluded.
        UniCharArrayOffset start = i == 0 ? 0 : breaks[i - 1];
        UniCharArrayOffset end = i + 1 < lines ? breaks[i] : textLength;
        // Offsets are unsigned: breaks out of order would make end - start a huge length, and one
        // past the text would reach beyond its buffer.
        if (end < start || end > textLength)
        {
            break;
        }
        ATSUDrawText(fLayout, start, end - start, 0, X2Fix(-static_cast<double>(i) * pitch));
    }
}

void TextLayoutMac::SaveState()
{
    fSavedStates.push_back(fState);
}

void TextLayoutMac::RestoreState()
{
    if (fSavedStates.empty())
    {
        return;
    }
    // Copied and popped before it is applied, so a setter that throws does not leave it to be
    // restored again.
    State saved = fSavedStates.back();
    fSavedStates.pop_back();
    ApplyStyle(saved);
}

// The setters do the comparing, so applying the style already in force makes no engine call and
// leaves the layout clean.
void TextLayoutMac::ApplyStyle(State const& style)
{
    SetFontByName(style.fontName);
    SetPointSize(style.pointSize);
    SetStyleFace(style.styleFace);
    SetColor(style.color);
    SetLineLength(style.lineLength);
    SetLineSpacing(static_cast<float>(style.lineSpacing));
    SetTruncate(style.truncate);
    SetAlignment(style.alignment);
    SetWrap(style.wrap);
}

} // namespace Zorbine
