// The text field on the platform's Unicode layout engine, the scrap and Carbon events.
#include "UI/OSTextEdit.h"

#include <Carbon/ATSUnicode.h>
#include <Carbon/CarbonEvents.h>
#include <Carbon/Scrap.h>
#include <CoreGraphics/CGContext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/Log.h"
#include "UI/DrawingContext.h"
#include "UI/Timer.h"
#include "UI/UIErrors.h"

namespace Zorbine
{

void OSTextEditViewClient::ActiveStateChanged(OSTextEdit*, bool) {}
void OSTextEditViewClient::DoKeyFocusStateChanged(OSTextEdit*, bool) {}

namespace
{

UString& LastCopied()
{
    static UString text;
    return text;
}

constexpr unsigned long kBlinkTicks = 30; // caret blink period, in 1/60 s
constexpr RGBAColor kRGBWhite{1, 1, 1, 1};
constexpr RGBAColor kRGBBlack{0, 0, 0, 1};

// An engine failure inside the layout; the engine's not-set status is no failure.
struct LayoutFailure
{
};

// Engine getters report kATSUNotSetErr when an attribute still has its default, so that status
// passes and only other errors abort the layout.
void Check(OSStatus status)
{
    if (status != noErr && status != kATSUNotSetErr)
        throw LayoutFailure{};
}

} // namespace

OSTextEdit::OSTextEdit(OSTextEditViewClient* client, bool handlesEditCommands)
    : RequestHandler(nullptr), fClient(client), fHandlesEditCommands(handlesEditCommands)
{
}

// The four commands are those HandleCommand carries out: 3 cuts, 4 copies, 5 pastes and 7 selects
// all.
bool OSTextEdit::CanHandle(CommandSpecifier const& spec)
{
    if (!fHandlesEditCommands || spec.group != 1)
        return false;
    return spec.command == 3 || spec.command == 4 || spec.command == 5 || spec.command == 7;
}

bool OSTextEdit::HandleCommand(CommandSpecifier const& spec)
{
    if (!CanHandle(spec))
        return false;
    switch (spec.command)
    {
    case 3:
        Cut();
        break;
    case 4:
        Copy();
        break;
    case 5:
        Paste();
        break;
    default:
        SelectAll();
        break;
    }
    return true;
}

UString OSTextEdit::LastCopiedText()
{
    return LastCopied();
}

// Keeps the text in fBuffer, which the layout engine reads in place, and the selection as two
// offsets. Edits and selection changes go through InsertText and SetSelection, which mark the
// layout dirty and ask for a redraw; the lines are rebuilt by the next draw, click or measurement
// that calls UpdateLayout. Activate and Deactivate bracket editing: in between, the field has an
// input event handler, a blink timer for its caret and, if it handles edit commands, a place in
// the command chain.
class OSTextEditImpl : public OSTextEdit, private Timer
{
public:
    struct LineInfo
    {
        // Offset just past the line; the line starts at the previous entry's end, or at 0.
        uint32_t end;
        float ascent;
        float descent;
        float leading;
    };

    // How to put the command chain back after editing.
    struct SavedCommandChain
    {
        ChainOfCommand* chain;
        RequestHandler* handler;
        RequestHandler* previousGopher;
        RequestHandler* previousSuccessor;
        bool becameGopher;
    };

    OSTextEditImpl(OSTextEditViewClient* client, bool handlesEditCommands);
    ~OSTextEditImpl() override;

    // View
    bool SupportsFeature(ViewFeature feature) override;
    void DoDraw(DrawingContext& context) override;
    bool DoTextInput(UString const& text, unsigned long modifiers, unsigned char character) override;
    void DoClick(Point const& p, unsigned long modifiers, bool doubleClick) override;
    void DoTrack(Point const& p, unsigned long modifiers) override;
    void DoKeyFocusStateChanged(bool hasFocus) override;

    // OSTextEdit
    void SetText(UString const& text) override;
    UString GetText() override;
    void InsertText(UString const& text) override;
    void Activate() override;
    void Deactivate() override;
    void Cut() override;
    void Copy() override;
    void Paste() override;
    void Delete() override;
    void SetAlignment(TextAlignment alignment) override;
    void SetFont(FontID font, unsigned long size) override;
    void SetBackgroundColor(RGBAColor const& color) override;
    void SetDefaultForegroundColor(RGBAColor const& color) override;
    bool HasSelection() override;
    void SelectAll() override;
    void SetSelection(unsigned long anchor, unsigned long caret) override;
    void GetSelection(unsigned long& start, unsigned long& end) override;
    unsigned long Width() override;
    unsigned long Height() override;
    unsigned long LineHeight() override;

private:
    void DoTimerCallback() override;
    void EnableCaretBlink(bool enable);
    bool UpdateLayout();
    void UpdateLayoutOrThrow();
    uint32_t PositionOf(Point const& p);
    void MoveLeft(unsigned long modifiers);
    void MoveRight(unsigned long modifiers);
    void RestoreCommandChain();
    static OSStatus InputHandler(EventHandlerCallRef, EventRef event, void* userData);

    ATSUTextLayout fLayout = nullptr;
    ATSUStyle fStyle = nullptr;
    std::vector<LineInfo> fLines;
    EventHandlerRef fInputHandler = nullptr;
    std::vector<UniChar> fBuffer; // the text and one carriage return; the engine holds its address
    UString fFontName;
    // Text length without the closing carriage return, so fBuffer.size() - 1; it is the upper
    // limit for anchor and caret.
    uint32_t fLength = 0;
    uint32_t fPointSize = 12;
    RGBAColor fBackground = kRGBWhite;
    RGBAColor fForeground = kRGBBlack;
    Fract fFlush = 0;
    Point fLastTrackPoint;
    // The end that stays put while the selection is extended; fCaret is the end that moves. They
    // may be in either order, and equal values mean no selection.
    uint32_t fAnchor = 0;
    uint32_t fCaret = 0;
    // How far the text is shifted left: drawing subtracts it and hit testing adds it back.
    int32_t fScroll = 0;
    float fWidth = 0;
    float fAscent = 0;
    float fDescent = 0;
    std::unique_ptr<SavedCommandChain> fSavedChain;
    // Decides, at a line break, whether the caret shows on the line before it (false) or after it
    // (true).
    bool fLeadingEdge = true;
    bool fCaretShown = true;
    bool fActive = false;
    bool fLayoutDirty = true;
    // A one-time request to scroll the caret into view, met and cleared by the next layout
    // rebuild.
    bool fRevealCaret = false;
};

std::unique_ptr<OSTextEdit> OSTextEdit::Create(OSTextEditViewClient* client, bool handlesEditCommands)
{
    return std::make_unique<OSTextEditImpl>(client, handlesEditCommands);
}

OSTextEditImpl::OSTextEditImpl(OSTextEditViewClient* client, bool handlesEditCommands)
    : OSTextEdit(client, handlesEditCommands)
{
    fBuffer.reserve(64);
    // The return keeps the engine's text from being empty, so an empty field still has one line
    // with a height and a caret position.
    fBuffer.push_back(13);
    ZORBINE_REQUIRE_NOERR(ATSUCreateStyle(&fStyle));
    try
    {
        ATSStyleRenderingOptions rendering = kATSStyleApplyAntiAliasing;
        Fixed size = X2Fix(12);
        ATSUAttributeTag tags[] = {kATSUStyleRenderingOptionsTag, kATSUSizeTag};
        ByteCount sizes[] = {sizeof rendering, sizeof size};
        ATSUAttributeValuePtr values[] = {&rendering, &size};
        ZORBINE_REQUIRE_NOERR(ATSUSetAttributes(fStyle, 2, tags, sizes, values));
        ZORBINE_REQUIRE_NOERR(ATSUCreateTextLayout(&fLayout));
        // The engine keeps this address rather than a copy, so each reallocation of fBuffer has to
        // be reported to it.
        ZORBINE_REQUIRE_NOERR(
            ATSUSetTextPointerLocation(fLayout, fBuffer.data(), 0, fBuffer.size(), fBuffer.size()));
        ZORBINE_REQUIRE_NOERR(ATSUSetRunStyle(fLayout, fStyle, 0, fBuffer.size()));
        ZORBINE_REQUIRE_NOERR(ATSUSetTransientFontMatching(fLayout, true));
    }
    catch (...)
    {
        // A throwing constructor gets no destructor call, so both objects are disposed of here;
        // fLayout is still null if a step before its creation failed.
        if (fLayout)
            ATSUDisposeTextLayout(fLayout);
        ATSUDisposeStyle(fStyle);
        throw;
    }
    SetInterval(double(kBlinkTicks) / 60.0);
}

OSTextEditImpl::~OSTextEditImpl()
{
    try
    {
        // Tells the client that editing ended, so the client must still exist when an active field
        // is destroyed. Exceptions are held back because none may leave a destructor.
        Deactivate();
    }
    catch (...)
    {
    }
    // Repeats the clean-up in case Deactivate threw part-way; after a full Deactivate the chain
    // and handler steps find nothing to do.
    Stop();
    RestoreCommandChain();
    if (fInputHandler)
        RemoveEventHandler(fInputHandler);
    ATSUDisposeTextLayout(fLayout);
    ATSUDisposeStyle(fStyle);
}

// ---- Text-field operations

void OSTextEditImpl::SetText(UString const& text)
{
    SelectAll();
    InsertText(text);
    fScroll = 0;
}

UString OSTextEditImpl::GetText()
{
    return UString(fBuffer.data(), fLength);
}

// Replaces the selection, or inserts at the caret, and leaves the caret after the new text; an
// empty text just deletes. With "abcd", units 1 to 3 selected and "XYZ" inserted, the buffer goes
// from "abcd" through "ad" to "aXYZd", the closing return staying last, with fLength 5 and the
// caret at 4.
void OSTextEditImpl::InsertText(UString const& text)
{
    unsigned long lo, hi;
    GetSelection(lo, hi);
    if (lo < hi)
    {
        ATSUTextDeleted(fLayout, lo, hi - lo);
        fBuffer.erase(fBuffer.begin() + long(lo), fBuffer.begin() + long(hi));
    }
    const unsigned long n = text.length();
    if (n > 0)
    {
        // Grows before inserting, so the move happens here, where the engine can be told the new
        // address, and not inside insert. With 64 units in a capacity of 64, one more unit
        // reserves 128.
        if (fBuffer.size() + n > fBuffer.capacity())
        {
            fBuffer.reserve(std::max(fBuffer.capacity() * 2, fBuffer.size() + n));
            ATSUTextMoved(fLayout, fBuffer.data());
        }
        fBuffer.insert(fBuffer.begin() + long(lo), text.data(), text.data() + n);
        ATSUTextInserted(fLayout, lo, n);
    }
    // Has to come before SetSelection, which limits offsets to fLength.
    fLength = uint32_t(fBuffer.size() - 1);
    SetSelection(lo + n, lo + n);
    fLayoutDirty = true;
    Inval();
}

void OSTextEditImpl::Activate()
{
    if (fActive || fInputHandler)
        return;
    if (fHandlesEditCommands)
    {
        RestoreCommandChain();
        ChainOfCommand* chain = ChainOfCommand::Instance();
        // A field taking over from another active field takes over what that one will give back,
        // so that the gopher never ends up as a field that has stopped editing.
        RequestHandler* previous = chain->GetGopher();
        // Say W is the gopher, field A activates and then field B: B saves W rather than A. When A
        // ends, B is the gopher and stays so; when B ends, W is back.
        if (auto* field = dynamic_cast<OSTextEditImpl*>(previous);
            field && field != this && field->fSavedChain)
            previous = field->fSavedChain->previousGopher;
        fSavedChain.reset(new SavedCommandChain{chain, this, previous, GetSuccessor(), false});
        SetSuccessor(nullptr);
        fSavedChain->becameGopher = chain->SetGopher(this);
    }
    static EventHandlerUPP handler = NewEventHandlerUPP(&OSTextEditImpl::InputHandler);
    EventTypeSpec spec{kEventClassTextInput, kEventTextInputOffsetToPos};
    InstallEventHandler(GetUserFocusEventTarget(), handler, 1, &spec, this, &fInputHandler);
    // Set before the focus and blink calls: a focus notification that leads back here stops at the
    // guard, and EnableCaretBlink starts the timer only for an active field.
    fActive = true;
    EnableKeyFocus(true);
    fLayoutDirty = true;
    Inval();
    EnableCaretBlink(true);
    if (fClient)
        fClient->ActiveStateChanged(this, true);
}

void OSTextEditImpl::Deactivate()
{
    if (!fActive)
        return;
    Stop();
    RestoreCommandChain();
    // Cleared before giving up the focus, so a focus notification calling Deactivate again returns
    // at once.
    fActive = false;
    EnableKeyFocus(false);
    if (fInputHandler)
    {
        RemoveEventHandler(fInputHandler);
        fInputHandler = nullptr;
    }
    fLayoutDirty = true;
    Inval();
    if (fClient)
        fClient->ActiveStateChanged(this, false);
}

void OSTextEditImpl::RestoreCommandChain()
{
    if (!fSavedChain)
        return;
    std::unique_ptr<SavedCommandChain> saved = std::move(fSavedChain);
    // Another field that took over the edit commands keeps them.
    if (saved->chain->GetGopher() == this)
        saved->chain->SetGopher(saved->previousGopher);
    SetSuccessor(saved->previousSuccessor);
}

void OSTextEditImpl::Cut()
{
    if (!HasSelection())
        return;
    Copy();
    fRevealCaret = true;
    InsertText(UString());
    if (fClient)
        fClient->FilterTextEditDoTextInput(this, UString(), 0, 0);
}

void OSTextEditImpl::Copy()
{
    if (!HasSelection())
        return;
    unsigned long lo, hi;
    GetSelection(lo, hi);
    UString selected(fBuffer.data() + lo, hi - lo);
    // Recorded before the scrap is touched, so LastCopiedText works even if a scrap call fails.
    LastCopied() = selected;
    if (ClearCurrentScrap() != noErr)
        return;
    // Fetched after the clearing, which starts a new scrap and makes earlier references stale.
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) != noErr)
        return;
    PutScrapFlavor(scrap, kScrapFlavorTypeUnicode, kScrapFlavorMaskNone, ::Size(2 * selected.length()),
                   selected.data());
}

// Prefers Unicode and falls back to one-byte text if the Unicode flavor is missing, empty or
// unreadable. The client's filter can refuse the text before anything changes.
void OSTextEditImpl::Paste()
{
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) != noErr)
        return;
    UString text;
    ::Size size = 0;
    bool found = false;
    if (GetScrapFlavorSize(scrap, kScrapFlavorTypeUnicode, &size) == noErr && size >= 1)
    {
        // Rounds an odd size up: 7 bytes need 4 units, and the zero fill supplies the missing
        // byte.
        std::vector<unsigned short> units(size_t((size + 1) / 2), 0);
        ::Size got = size;
        if (GetScrapFlavorData(scrap, kScrapFlavorTypeUnicode, &got, units.data()) == noErr)
        {
            units.resize(size_t((got + 1) / 2));
            text = UString(units.data(), units.size());
            found = true;
        }
    }
    if (!found && GetScrapFlavorSize(scrap, kScrapFlavorTypeText, &size) == noErr && size >= 1)
    {
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        ::Size got = size;
        if (GetScrapFlavorData(scrap, kScrapFlavorTypeText, &got, bytes.data()) == noErr)
        {
            text = UString(bytes.data(), (unsigned long)got, UString::kOneByteEncoding);
            found = true;
        }
    }
    if (!found)
        return;
    if (fClient && !fClient->FilterTextEditDoTextInput(this, text, 0, 0))
        return;
    fRevealCaret = true;
    InsertText(text);
}

// With no selection, selects the one unit before the caret, so a caret at 3 removes unit 2 and
// ends at 2. At offset 0 nothing is removed.
void OSTextEditImpl::Delete()
{
    if (fAnchor == fCaret && fCaret > 0)
        SetSelection(fCaret - 1, fCaret);
    fRevealCaret = true;
    InsertText(UString());
}

void OSTextEditImpl::SetAlignment(TextAlignment alignment)
{
    // Share of the spare line width put before the text: 0 for left, 0.5 for centre, 1.0 for
    // right.
    fFlush = alignment == kTextAlignCenter ? X2Frac(0.5) : alignment == kTextAlignRight ? X2Frac(1.0) : 0;
    fLayoutDirty = true;
    Inval();
}

void OSTextEditImpl::SetFont(FontID font, unsigned long size)
{
    UString name = FontNameFromFontID(font);
    if (size != fPointSize)
    {
        fPointSize = uint32_t(size);
        fLayoutDirty = true;
        Fixed points = X2Fix(size == 0 ? 12.0 : double(size));
        ATSUAttributeTag tag = kATSUSizeTag;
        ByteCount bytes = sizeof points;
        ATSUAttributeValuePtr value = &points;
        ATSUSetAttributes(fStyle, 1, &tag, &bytes, &value);
    }
    if (name != fFontName)
    {
        std::string bytes = name.string(UString::kMacRomanEncoding, '?', false);
        ATSUFontID id = kATSUInvalidFontID;
        if (ATSUFindFontFromName(bytes.data(), bytes.size(), kFontFullName, kFontMacintoshPlatform,
                                 kFontNoScriptCode, kFontNoLanguageCode, &id) == noErr)
        {
            // Updated only on success, so a failed lookup keeps the old font and is tried again at
            // the next SetFont.
            fFontName = name;
            fLayoutDirty = true;
            ATSUAttributeTag tag = kATSUFontTag;
            ByteCount size2 = sizeof id;
            ATSUAttributeValuePtr value = &id;
            ATSUSetAttributes(fStyle, 1, &tag, &size2, &value);
        }
    }
}

void OSTextEditImpl::SetBackgroundColor(RGBAColor const& color)
{
    fBackground = color;
}

void OSTextEditImpl::SetDefaultForegroundColor(RGBAColor const& color)
{
    fForeground = color;
}

bool OSTextEditImpl::HasSelection()
{
    return fAnchor != fCaret;
}

void OSTextEditImpl::SelectAll()
{
    SetSelection(0, fLength);
}

// Limits both ends to the text, so SetSelection(2, 99) on 5 units selects 2 to 5. The caret blinks
// only while the ends are equal.
void OSTextEditImpl::SetSelection(unsigned long anchor, unsigned long caret)
{
    anchor = std::min<unsigned long>(anchor, fLength);
    caret = std::min<unsigned long>(caret, fLength);
    fLeadingEdge = true;
    if (anchor == fAnchor && caret == fCaret)
        return;
    fAnchor = uint32_t(anchor);
    fCaret = uint32_t(caret);
    EnableCaretBlink(fAnchor == fCaret);
    // The caret is scrolled into view only during a layout rebuild, so a mere caret move has to
    // mark the layout dirty too.
    fLayoutDirty = true;
    Inval();
}

void OSTextEditImpl::GetSelection(unsigned long& start, unsigned long& end)
{
    start = std::min(fAnchor, fCaret);
    end = std::max(fAnchor, fCaret);
}

unsigned long OSTextEditImpl::Width()
{
    return UpdateLayout() ? (unsigned long)std::ceil(fWidth) : 0;
}

unsigned long OSTextEditImpl::LineHeight()
{
    return UpdateLayout() ? (unsigned long)std::ceil(fAscent + fDescent) : 0;
}

unsigned long OSTextEditImpl::Height()
{
    if (!UpdateLayout())
        return 0;
    // Each line after the first adds its leading as the gap above it.
    float gaps = 0;
    for (size_t i = 1; i < fLines.size(); ++i)
        gaps += fLines[i].leading;
    // For example, 3 lines with ascent plus descent 15 and leading 2 give 45 + 4 = 49. fAscent and
    // fDescent come from the whole text, so all lines count the same height.
    return (unsigned long)std::ceil(float(fLines.size()) * (fAscent + fDescent) + gaps);
}

// ---- Layout

bool OSTextEditImpl::UpdateLayout()
{
    if (!fLayoutDirty)
        return true;
    // Failures of any kind become false, so measuring and drawing can simply give up. If the
    // rebuild fails before clearing the flag, the next call tries again.
    try
    {
        UpdateLayoutOrThrow();
        return true;
    }
    catch (...)
    {
        Log("Error while updating ATSU layout");
        return false;
    }
}

void OSTextEditImpl::UpdateLayoutOrThrow()
{
    const UniCharCount total = fBuffer.size();
    Check(ATSUSetRunStyle(fLayout, fStyle, 0, total));
    // A field that is not being edited shows its text on one line, ending in an ellipsis at its
    // right edge when the text is wider (a centred field would otherwise wrap onto what lies below
    // it); while editing, the text runs on as typed.
    const bool oneLine = !fActive && GetRect().width > 0;
    // Left-aligned text being edited gets a width of 10000 so that it scrolls rather than wraps;
    // centred and right-aligned text needs the real width to be aligned in.
    const float lineWidth = fFlush != 0 || oneLine ? GetRect().width : 10000.0f;
    // Checks the range of the 16.16 fixed-point type before converting: 40000 * 65536 is
    // 2621440000, above 0x7FFFFFFF (2147483647), so the layout fails.
    const double fixedWidth = double(lineWidth) * 65536.0;
    if (fixedWidth < 0 || fixedWidth > double(0x7FFFFFFF))
        throw LayoutFailure{};
    ATSUTextMeasurement width = X2Fix(lineWidth);
    ATSLineLayoutOptions options = kATSLineDisableNegativeJustification;
    Fract flush = fFlush;
    ATSULineTruncation truncation = oneLine ? kATSUTruncateEnd : kATSUTruncateNone;
    ATSUAttributeTag tags[] = {kATSULineLayoutOptionsTag, kATSULineFlushFactorTag, kATSULineWidthTag,
                               kATSULineTruncationTag};
    ByteCount sizes[] = {sizeof options, sizeof flush, sizeof width, sizeof truncation};
    ATSUAttributeValuePtr values[] = {&options, &flush, &width, &truncation};
    Check(ATSUSetLayoutControls(fLayout, 4, tags, sizes, values));
    if (oneLine)
        fScroll = 0;
    ATSUUnhighlightData unhighlight{};
    unhighlight.dataType = kATSUBackgroundColor;
    unhighlight.unhighlightData.backgroundColor =
        ATSURGBAlphaColor{fBackground.red, fBackground.green, fBackground.blue, fBackground.alpha};
    Check(ATSUSetHighlightingMethod(fLayout, kRedrawHighlighting, &unhighlight));

    fLeadingEdge = true;
    fLines.clear();
    ItemCount breakCount = 0;
    // On one line, breaking at a width no name reaches replaces the breaks of an earlier layout.
    Check(ATSUBatchBreakLines(fLayout, 0, total, oneLine ? X2Fix(30000) : kATSUUseLineControlWidth,
                              &breakCount));
    Check(ATSUGetSoftLineBreaks(fLayout, 0, total, 0, nullptr, &breakCount));
    std::vector<UniCharArrayOffset> ends(breakCount);
    if (breakCount)
        Check(ATSUGetSoftLineBreaks(fLayout, 0, total, breakCount, ends.data(), &breakCount));
    ends.resize(breakCount);
    ends.push_back(total);
    UniCharArrayOffset start = 0;
    for (UniCharArrayOffset end : ends)
    {
        ATSUTextMeasurement ascent = 0, descent = 0, leading = 0;
        Check(ATSUGetLineControl(fLayout, start, kATSULineAscentTag, sizeof ascent, &ascent, nullptr));
        Check(ATSUGetLineControl(fLayout, start, kATSULineDescentTag, sizeof descent, &descent, nullptr));
        ATSUStyle runStyle = nullptr;
        UniCharArrayOffset runStart = 0;
        UniCharCount runLength = 0;
        if (ATSUGetRunStyle(fLayout, start, &runStyle, &runStart, &runLength) == noErr && runStyle)
        {
            if (ATSUGetAttribute(runStyle, kATSULeadingTag, sizeof leading, &leading, nullptr) != noErr)
                leading = 0;
        }
        fLines.push_back(
            LineInfo{uint32_t(end), float(Fix2X(ascent)), float(Fix2X(descent)), float(Fix2X(leading))});
        start = end;
    }
    fLayoutDirty = false;

    // In a field 200 wide with fScroll 0, a caret at x 250 sets fScroll to 52 and shows at 198,
    // with room for its line. A caret at 30 then sets fScroll to 30.
    if (fRevealCaret)
    {
        ATSUCaret main{}, second{};
        Boolean split = false;
        Check(ATSUOffsetToPosition(fLayout, fCaret, fLeadingEdge, &main, &second, &split));
        const int32_t x = int32_t(Fix2X(main.fX));
        const int32_t visible = int32_t(GetRect().width);
        if (x >= fScroll + visible)
            fScroll = x - visible + 2;
        else if (x < fScroll)
            fScroll = x > 0 ? x : 0;
        fRevealCaret = false;
    }

    ATSUTextMeasurement before = 0, after = 0, ascent = 0, descent = 0;
    Check(ATSUGetUnjustifiedBounds(fLayout, 0, total, &before, &after, &ascent, &descent));
    fWidth = float(Fix2X(after - before));
    fAscent = float(Fix2X(ascent));
    fDescent = float(Fix2X(descent));
}

// Expects a current layout, so callers run UpdateLayout first. Adding fScroll undoes the shift
// used for drawing: x 10 with fScroll 52 is layout position 62. The result stops at fLength,
// before the closing return; empty text and engine errors give 0.
uint32_t OSTextEditImpl::PositionOf(Point const& p)
{
    if (fLength == 0)
        return 0;
    UniCharArrayOffset offset = 0, secondary = 0;
    Boolean leading = true;
    if (ATSUPositionToOffset(fLayout, X2Fix(p.x + float(fScroll)), X2Fix(p.y), &offset, &leading,
                             &secondary) != noErr)
        return 0;
    fLeadingEdge = leading;
    return uint32_t(std::min<UniCharArrayOffset>(offset, fLength));
}

// ---- Events

bool OSTextEditImpl::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureKeyFocus ||
           feature == kViewFeatureTransparent;
}

// Activate and Deactivate return at once when the field is already in that state, so a focus
// change that they caused themselves doesn't repeat the work.
void OSTextEditImpl::DoKeyFocusStateChanged(bool hasFocus)
{
    if (hasFocus)
        Activate();
    else
        Deactivate();
    if (fClient)
        fClient->DoKeyFocusStateChanged(this, hasFocus);
}

bool OSTextEditImpl::DoTextInput(UString const& text, unsigned long modifiers, unsigned char character)
{
    if (!fActive)
        return false;
    if (fClient && !fClient->FilterTextEditDoTextInput(this, text, modifiers, character))
        return true;
    if (character == 27 || character == 13 || character == 3)
    {
        Deactivate();
        return true;
    }
    switch (character)
    {
    case 1:
        SetSelection(0, 0);
        break;
    case 4:
        SetSelection(fLength, fLength);
        break;
    case 8:
        Delete();
        break;
    case 28:
        MoveLeft(modifiers);
        break;
    case 29:
        MoveRight(modifiers);
        break;
    case 30:
        SetSelection((modifiers & shiftKey) ? fAnchor : 0, 0);
        break;
    case 31:
        SetSelection((modifiers & shiftKey) ? fAnchor : fLength, fLength);
        break;
    case 127:
        // Selects the unit after the caret; at the end of the text the limit leaves the selection
        // empty and nothing is removed.
        if (fAnchor == fCaret)
            SetSelection(fCaret, std::min<unsigned long>(fCaret + 1, fLength));
        InsertText(UString());
        break;
    default:
        if (modifiers & (cmdKey | controlKey))
            return false; // left to the menu shortcuts
        fRevealCaret = true;
        InsertText(text);
        return true;
    }
    fRevealCaret = true;
    return true;
}

// Command goes to the start and option moves by words. Shift moves just the caret end. Without
// modifiers a selection collapses to its left end: 2 to 5 becomes a caret at 2.
void OSTextEditImpl::MoveLeft(unsigned long modifiers)
{
    const uint32_t a = fAnchor, c = fCaret;
    const bool shift = modifiers & shiftKey, option = modifiers & optionKey;
    if (modifiers & cmdKey)
    {
        SetSelection(shift ? a : 0, 0);
        return;
    }
    if (c > 0 || a != c)
    {
        UniCharArrayOffset p = c;
        if (ATSULeftwardCursorPosition(fLayout, c, option ? kATSUByWord : kATSUByCharacter, &p) != noErr)
            p = c;
        if (shift)
            SetSelection(a, p);
        else if (option || a == c)
            SetSelection(p, p);
        else
            SetSelection(std::min(a, c), std::min(a, c));
        return;
    }
    SetSelection(0, 0);
}

void OSTextEditImpl::MoveRight(unsigned long modifiers)
{
    const uint32_t a = fAnchor, c = fCaret;
    const bool shift = modifiers & shiftKey, option = modifiers & optionKey;
    if (modifiers & cmdKey)
    {
        SetSelection(shift ? a : fLength, fLength);
        return;
    }
    if (c >= fLength && a == c)
    {
        SetSelection(fLength, fLength);
        return;
    }
    UniCharArrayOffset p = c;
    if (ATSURightwardCursorPosition(fLayout, c, option ? kATSUByWord : kATSUByCharacter, &p) != noErr)
        p = c;
    // Keeps the caret from stepping past the closing return.
    p = std::min<UniCharArrayOffset>(p, fLength);
    if (shift)
        SetSelection(a, p);
    else if (option || a == c)
        SetSelection(p, p);
    else
        SetSelection(std::max(a, c), std::max(a, c));
}

void OSTextEditImpl::DoClick(Point const& p, unsigned long, bool doubleClick)
{
    Activate();
    fLastTrackPoint = p;
    // Activating may have just marked the layout dirty, and hit testing needs the current lines.
    UpdateLayout();
    const uint32_t offset = PositionOf(p);
    if (doubleClick)
    {
        fRevealCaret = true;
        // The start is searched from the clicked offset, the end from fAnchor, which a preceding
        // single click leaves at its own offset.
        UniCharArrayOffset start = offset, end = fAnchor;
        if (ATSUPreviousCursorPosition(fLayout, offset, kATSUByWord, &start) != noErr)
            start = offset;
        if (ATSUNextCursorPosition(fLayout, fAnchor, kATSUByWord, &end) != noErr)
            end = fAnchor;
        SetSelection(start, end);
        return;
    }
    // Shows the caret at once even if the click lands on the same offset, where SetSelection
    // returns early.
    EnableCaretBlink(true);
    SetSelection(offset, offset);
}

void OSTextEditImpl::DoTrack(Point const& p, unsigned long)
{
    if (!fActive || p == fLastTrackPoint)
        return;
    fLastTrackPoint = p;
    UpdateLayout();
    const uint32_t offset = PositionOf(p);
    if (offset != fCaret)
    {
        fRevealCaret = true;
        // The anchor stays where DoClick put it: a click at 4 dragged to 1 selects from 1 to 4,
        // with the caret at 1.
        SetSelection(fAnchor, offset);
    }
}

void OSTextEditImpl::DoDraw(DrawingContext& context)
{
    if (!UpdateLayout())
    {
        Log("OSTextLayout error drawing string");
        return;
    }
    context.FillRect(GetLocalRect(), fBackground);
    CGContextRef cg = context.GetDrawEventContextInfo();
    if (!cg || fLines.empty())
        return;
    CGContextSaveGState(cg);
    // Flips the y axis so that the engine's glyphs stand upright; moving down the view is a
    // negative offset from here on.
    CGContextScaleCTM(cg, 1, -1);
    // The context is attached for this draw only; both exits below clear it so the layout doesn't
    // keep it afterwards.
    CGContextRef attached = cg;
    ATSUAttributeTag tag = kATSUCGContextTag;
    ByteCount size = sizeof attached;
    ATSUAttributeValuePtr value = &attached;
    ATSUSetLayoutControls(fLayout, 1, &tag, &size, &value);
    CGContextSetRGBStrokeColor(cg, fForeground.red, fForeground.green, fForeground.blue, fForeground.alpha);
    CGContextSetRGBFillColor(cg, fForeground.red, fForeground.green, fForeground.blue, fForeground.alpha);
    try
    {
        const Fixed x = X2Fix(-double(fScroll));
        unsigned long lo, hi;
        GetSelection(lo, hi);
        uint32_t s = 0;
        for (LineInfo const& line : fLines)
        {
            const uint32_t e = line.end;
            // Moves down to the baseline; the translation after the line covers descent and
            // leading. Ascent 11.2, descent 3.1 and leading 2 give 12, then 4 + 2, so the next
            // line starts 18 lower.
            CGContextTranslateCTM(cg, 0, -std::ceil(line.ascent));
            ATSUDrawText(fLayout, s, e - s, x, 0);
            if (fActive)
            {
                if (lo != hi)
                {
                    if (e >= lo && hi >= s)
                    {
                        const uint32_t from = std::max<uint32_t>(s, uint32_t(lo)),
                                       to = std::min<uint32_t>(uint32_t(hi), e);
                        ATSUHighlightText(fLayout, x, 0, from, to - from);
                    }
                }
                else if (fCaretShown)
                {
                    const uint32_t h = fCaret;
                    if ((fLeadingEdge && h == s) || (!fLeadingEdge && h == e) || (s < h && h < e))
                    {
                        ATSUCaret main{}, second{};
                        Boolean split = false;
                        if (ATSUOffsetToPosition(fLayout, h, fLeadingEdge, &main, &second, &split) == noErr)
                        {
                            const double x1 = std::round(Fix2X(main.fX)),
                                         x2 = std::round(Fix2X(main.fDeltaX));
                            CGContextSetLineWidth(cg, 1);
                            CGContextSetLineCap(cg, kCGLineCapButt);
                            CGContextBeginPath(cg);
                            // The added 0.5 centres the 1-wide stroke on a pixel column, which
                            // keeps it sharp.
                            CGContextMoveToPoint(cg, x1 + 0.5 - fScroll, -Fix2X(main.fY));
                            CGContextAddLineToPoint(cg, x2 + 0.5 - fScroll, -Fix2X(main.fDeltaY));
                            CGContextStrokePath(cg);
                        }
                    }
                }
            }
            CGContextTranslateCTM(cg, 0, -(std::ceil(line.descent) + line.leading));
            s = e;
        }
    }
    catch (...)
    {
        ATSUClearLayoutControls(fLayout, 1, &tag);
        CGContextRestoreGState(cg);
        throw;
    }
    ATSUClearLayoutControls(fLayout, 1, &tag);
    CGContextRestoreGState(cg);
    CGContextSynchronize(cg);
}

void OSTextEditImpl::DoTimerCallback()
{
    // No flip while the mouse button is down, so the caret stays as it is during a drag.
    if (fActive && fAnchor == fCaret && !StillDown())
    {
        fCaretShown = !fCaretShown;
        Inval();
    }
}

void OSTextEditImpl::EnableCaretBlink(bool enable)
{
    // Restarting from a visible caret keeps it shown for a full interval after each move.
    Stop();
    if (enable && fActive)
    {
        fCaretShown = true;
        Start();
    }
}

// Answers the question where a text offset lies with the field's lower left corner, whatever the
// offset, so an input method can place its window there. Exceptions are turned into
// eventNotHandledErr because they must not pass through the Carbon event dispatcher that calls
// this.
OSStatus OSTextEditImpl::InputHandler(EventHandlerCallRef, EventRef event, void* userData)
{
    try
    {
        auto* field = static_cast<OSTextEditImpl*>(userData);
        if (!field || !field->fActive || GetEventClass(event) != kEventClassTextInput ||
            GetEventKind(event) != kEventTextInputOffsetToPos)
            return eventNotHandledErr;
        Rect r = field->GetRect();
        ::Point reply;
        reply.v = short(std::max(r.y, r.y + r.height));
        reply.h = short(std::min(r.x, r.x + r.width));
        return SetEventParameter(event, kEventParamTextInputReplyPoint, typeQDPoint, sizeof reply, &reply);
    }
    catch (...)
    {
        return eventNotHandledErr;
    }
}

} // namespace Zorbine
