// Unicode text layout: styles, fonts, layouts of UTF-16 text, line breaking, measuring, caret
// movement, hit testing, highlighting and drawing into a drawing context.
//
// Drawing follows a y-up page: ATSUDrawText puts the baseline at (x, y) with the glyphs upright
// when the context's y axis points up, so a caller drawing into a y-down view flips the context
// first. Caret positions and hit-test points are given relative to the layout's origin (the first
// baseline's start) with y pointing down.
#pragma once

#include "Carbon/FixMath.h"
#include "CoreGraphics/CGContext.h"

typedef unsigned long ByteCount;
typedef unsigned long ItemCount;
typedef unsigned long UniCharArrayOffset;
typedef unsigned long UniCharCount;
typedef UniChar* UniCharArrayPtr;
typedef const UniChar* ConstUniCharArrayPtr;

typedef struct OpaqueATSUStyle* ATSUStyle;
typedef struct OpaqueATSUTextLayout* ATSUTextLayout;
typedef UInt32 ATSUFontID;
typedef UInt32 ATSUAttributeTag;
typedef void* ATSUAttributeValuePtr;
typedef const void* ConstATSUAttributeValuePtr;
typedef Fixed ATSUTextMeasurement;

typedef UInt32 FontNameCode;
typedef UInt32 FontPlatformCode;
typedef UInt32 FontScriptCode;
typedef UInt32 FontLanguageCode;

enum : UInt32
{
    kFontCopyrightName = 0,
    kFontFamilyName = 1,
    kFontStyleName = 2,
    kFontUniqueName = 3,
    kFontFullName = 4,
    kFontNoNameCode = 0xFFFFFFFF,
    kFontUnicodePlatform = 0,
    kFontMacintoshPlatform = 1,
    kFontNoPlatformCode = 0xFFFFFFFF,
    kFontRomanScript = 0,
    kFontNoScriptCode = 0xFFFFFFFF,
    kFontEnglishLanguage = 0,
    kFontNoLanguageCode = 0xFFFFFFFF
};

enum : ATSUFontID
{
    kATSUInvalidFontID = 0
};

// Status codes.
enum : OSStatus
{
    kATSUInvalidTextLayoutErr = -8790,
    kATSUInvalidStyleErr = -8791,
    kATSUInvalidTextRangeErr = -8792,
    kATSUFontsMatched = -8793,
    kATSUFontsNotMatched = -8794,
    kATSUNoCorrespondingFontErr = -8795,
    kATSUInvalidFontErr = -8796,
    kATSUInvalidAttributeValueErr = -8797,
    kATSUInvalidAttributeSizeErr = -8798,
    kATSUInvalidAttributeTagErr = -8799,
    kATSUInvalidCacheErr = -8800,
    kATSUNotSetErr = -8801,
    kATSUNoStyleRunsAssignedErr = -8802
};

// Layout and line control tags.
enum : ATSUAttributeTag
{
    kATSULineWidthTag = 1,         // ATSUTextMeasurement
    kATSULineFlushFactorTag = 5,   // Fract: 0 start, 0.5 centre, 1 end
    kATSULineLayoutOptionsTag = 7, // ATSLineLayoutOptions
    kATSULineAscentTag = 8,        // ATSUTextMeasurement (read only here)
    kATSULineDescentTag = 9,       // ATSUTextMeasurement (read only here)
    kATSULineTruncationTag = 12,   // ATSULineTruncation
    kATSUCGContextTag = 32767      // CGContextRef
};

// Style attribute tags.
enum : ATSUAttributeTag
{
    kATSUQDBoldfaceTag = 256,            // Boolean
    kATSUQDItalicTag = 257,              // Boolean
    kATSUQDUnderlineTag = 258,           // Boolean
    kATSUQDCondensedTag = 259,           // Boolean
    kATSUQDExtendedTag = 260,            // Boolean
    kATSUFontTag = 261,                  // ATSUFontID
    kATSUSizeTag = 262,                  // Fixed, points
    kATSUStyleRenderingOptionsTag = 283, // ATSStyleRenderingOptions
    kATSULeadingTag = 286,               // ATSUTextMeasurement
    kATSURGBAlphaColorTag = 288          // ATSURGBAlphaColor
};

typedef UInt32 ATSULineTruncation;
enum : ATSULineTruncation
{
    kATSUTruncateNone = 0,
    kATSUTruncateStart = 1,
    kATSUTruncateEnd = 2,
    kATSUTruncateMiddle = 3
};

typedef UInt32 ATSLineLayoutOptions;
enum : ATSLineLayoutOptions
{
    kATSLineNoLayoutOptions = 0,
    kATSLineDisableNegativeJustification = 0x00000100
};

typedef UInt32 ATSStyleRenderingOptions;
enum : ATSStyleRenderingOptions
{
    kATSStyleNoOptions = 0,
    kATSStyleNoHinting = 0x02,
    kATSStyleApplyAntiAliasing = 0x04,
    kATSStyleNoAntiAliasing = 0x08
};

enum : Fract
{
    kATSUStartAlignment = 0,
    kATSUEndAlignment = 0x40000000,
    kATSUCenterAlignment = 0x20000000
};

struct ATSURGBAlphaColor
{
    float red;
    float green;
    float blue;
    float alpha;
};
typedef struct ATSURGBAlphaColor ATSURGBAlphaColor;

// A caret from (fX, fY) to (fDeltaX, fDeltaY), relative to the layout origin, y down.
struct ATSUCaret
{
    Fixed fX;
    Fixed fY;
    Fixed fDeltaX;
    Fixed fDeltaY;
};
typedef struct ATSUCaret ATSUCaret;

typedef UInt16 ATSUCursorMovementType;
enum : ATSUCursorMovementType
{
    kATSUByCharacter = 0,
    kATSUByTypographicCluster = 1,
    kATSUByWord = 2,
    kATSUByCharacterCluster = 3,
    kATSUByCluster = 1
};

typedef UInt32 ATSUHighlightMethod;
enum : ATSUHighlightMethod
{
    kInvertHighlighting = 0,
    kRedrawHighlighting = 1
};

typedef UInt32 ATSUBackgroundDataType;
enum : ATSUBackgroundDataType
{
    kATSUBackgroundColor = 0,
    kATSUBackgroundCallback = 1
};

typedef ATSURGBAlphaColor ATSUBackgroundColor;
typedef Boolean (*RedrawBackgroundProcPtr)(ATSUTextLayout layout, UniCharArrayOffset start,
                                           UniCharCount length, void* unhighlightArea, ItemCount count);
typedef RedrawBackgroundProcPtr RedrawBackgroundUPP;

union ATSUBackgroundData
{
    ATSUBackgroundColor backgroundColor;
    RedrawBackgroundUPP backgroundUPP;
};
typedef union ATSUBackgroundData ATSUBackgroundData;

struct ATSUUnhighlightData
{
    ATSUBackgroundDataType dataType;
    ATSUBackgroundData unhighlightData;
};
typedef struct ATSUUnhighlightData ATSUUnhighlightData;

// Offsets and lengths meaning "the layout's text from its start" and "to its end"; a line width
// meaning "the layout's kATSULineWidthTag"; a count meaning "all tags".
static const UniCharArrayOffset kATSUFromTextBeginning = 0xFFFFFFFFUL;
static const UniCharCount kATSUToTextEnd = 0xFFFFFFFFUL;
static const ATSUTextMeasurement kATSUUseLineControlWidth = 0x7FFFFFFF;
static const ItemCount kATSUClearAll = 0xFFFFFFFFUL;

CF_EXTERN_C_BEGIN

// Styles.
OSStatus ATSUCreateStyle(ATSUStyle* oStyle);
OSStatus ATSUDisposeStyle(ATSUStyle iStyle);
OSStatus ATSUSetAttributes(ATSUStyle iStyle, ItemCount iAttributeCount, const ATSUAttributeTag iTag[],
                           const ByteCount iValueSize[], const ATSUAttributeValuePtr iValue[]);
// Not set: the default value and kATSUNotSetErr.
OSStatus ATSUGetAttribute(ATSUStyle iStyle, ATSUAttributeTag iTag, ByteCount iExpectedValueSize,
                          ATSUAttributeValuePtr oValue, ByteCount* oActualValueSize);
OSStatus ATSUClearStyle(ATSUStyle iStyle);

// Fonts by name (bytes of the name in a one-byte encoding). A family that is not installed is
// found when the font configuration names a substitute for it; otherwise kATSUInvalidFontErr.
OSStatus ATSUFindFontFromName(const void* iName, ByteCount iNameLength, FontNameCode iFontNameCode,
                              FontPlatformCode iFontNamePlatform, FontScriptCode iFontNameScript,
                              FontLanguageCode iFontNameLanguage, ATSUFontID* oFontID);

// Layouts. The layout keeps the text pointer; the caller reports every change to the text.
OSStatus ATSUCreateTextLayout(ATSUTextLayout* oTextLayout);
OSStatus ATSUDisposeTextLayout(ATSUTextLayout iTextLayout);
OSStatus ATSUSetTextPointerLocation(ATSUTextLayout iTextLayout, ConstUniCharArrayPtr iText,
                                    UniCharArrayOffset iTextOffset, UniCharCount iTextLength,
                                    UniCharCount iTextTotalLength);
OSStatus ATSUTextDeleted(ATSUTextLayout iTextLayout, UniCharArrayOffset iDeletedRangeStart,
                         UniCharCount iDeletedRangeLength);
OSStatus ATSUTextInserted(ATSUTextLayout iTextLayout, UniCharArrayOffset iInsertionLocation,
                          UniCharCount iInsertionLength);
OSStatus ATSUTextMoved(ATSUTextLayout iTextLayout, ConstUniCharArrayPtr iNewLocation);
OSStatus ATSUSetRunStyle(ATSUTextLayout iTextLayout, ATSUStyle iStyle, UniCharArrayOffset iRunStart,
                         UniCharCount iRunLength);
OSStatus ATSUGetRunStyle(ATSUTextLayout iTextLayout, UniCharArrayOffset iOffset, ATSUStyle* oStyle,
                         UniCharArrayOffset* oRunStart, UniCharCount* oRunLength);
// On: characters missing from a style's font are drawn from another font.
OSStatus ATSUSetTransientFontMatching(ATSUTextLayout iTextLayout, Boolean iTransientFontMatching);
OSStatus ATSUSetLayoutControls(ATSUTextLayout iTextLayout, ItemCount iAttributeCount,
                               const ATSUAttributeTag iTag[], const ByteCount iValueSize[],
                               const ATSUAttributeValuePtr iValue[]);
OSStatus ATSUClearLayoutControls(ATSUTextLayout iTextLayout, ItemCount iTagCount,
                                 const ATSUAttributeTag iTag[]);
// kATSULineAscentTag and kATSULineDescentTag give the measured line that starts at iLineStart.
OSStatus ATSUGetLineControl(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineStart, ATSUAttributeTag iTag,
                            ByteCount iExpectedValueSize, ATSUAttributeValuePtr oValue,
                            ByteCount* oActualValueSize);

// Line breaking: sets the soft breaks of the range (the offsets where the second and later lines
// start); iLineWidth may be kATSUUseLineControlWidth.
OSStatus ATSUBatchBreakLines(ATSUTextLayout iTextLayout, UniCharArrayOffset iRangeStart,
                             UniCharCount iRangeLength, ATSUTextMeasurement iLineWidth,
                             ItemCount* oBreakCount);
OSStatus ATSUGetSoftLineBreaks(ATSUTextLayout iTextLayout, UniCharArrayOffset iRangeStart,
                               UniCharCount iRangeLength, ItemCount iMaximumBreaks,
                               UniCharArrayOffset oBreaks[], ItemCount* oBreakCount);

// The range laid out as one line: its left and right edges, ascent and descent.
OSStatus ATSUGetUnjustifiedBounds(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineStart,
                                  UniCharCount iLineLength, ATSUTextMeasurement* oTextBefore,
                                  ATSUTextMeasurement* oTextAfter, ATSUTextMeasurement* oAscent,
                                  ATSUTextMeasurement* oDescent);

// Caret movement over cursor positions (never inside a surrogate pair or a cluster).
OSStatus ATSUNextCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset);
OSStatus ATSUPreviousCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                    ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset);
OSStatus ATSURightwardCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                     ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset);
OSStatus ATSULeftwardCursorPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOldOffset,
                                    ATSUCursorMovementType iMovementType, UniCharArrayOffset* oNewOffset);

// Hit testing and caret positions.
OSStatus ATSUOffsetToPosition(ATSUTextLayout iTextLayout, UniCharArrayOffset iOffset, Boolean iIsLeading,
                              ATSUCaret* oMainCaret, ATSUCaret* oSecondCaret, Boolean* oCaretIsSplit);
OSStatus ATSUPositionToOffset(ATSUTextLayout iTextLayout, ATSUTextMeasurement iLocationX,
                              ATSUTextMeasurement iLocationY, UniCharArrayOffset* ioPrimaryOffset,
                              Boolean* oIsLeading, UniCharArrayOffset* oSecondaryOffset);

// Drawing into the layout's kATSUCGContextTag context.
OSStatus ATSUDrawText(ATSUTextLayout iTextLayout, UniCharArrayOffset iLineOffset, UniCharCount iLineLength,
                      ATSUTextMeasurement iLocationX, ATSUTextMeasurement iLocationY);
OSStatus ATSUSetHighlightingMethod(ATSUTextLayout iTextLayout, ATSUHighlightMethod iMethod,
                                   const ATSUUnhighlightData* iUnhighlightData);
OSStatus ATSUHighlightText(ATSUTextLayout iTextLayout, ATSUTextMeasurement iTextBasePointX,
                           ATSUTextMeasurement iTextBasePointY, UniCharArrayOffset iHighlightStart,
                           UniCharCount iHighlightLength);

CF_EXTERN_C_END
