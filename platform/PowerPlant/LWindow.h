// Windows, the desktop's order of them, the screens, and the offscreen drawing and text measure.
#pragma once

#include <string>
#include <vector>

#include "Carbon/MacWindows.h"
#include "PowerPlant/LCommander.h"
#include "PowerPlant/LPane.h"

enum : UInt32
{
    kPP_FloatingWindowClass = 5,
    kPP_DocumentWindowClass = 6,
    kPP_ResizableAttribute = 1u << 4,
    kPP_HideOnSuspendAttribute = 1u << 24
};

// Window parts, as the desktop finds them under a screen point.
enum : SInt16
{
    kPP_InDesk = 0,
    kPP_InContent = 3,
    kPP_InDrag = 4,
    kPP_InGrow = 5
};

// One drawing operation in port coordinates, as the offscreen back end records it.
struct LDrawOp
{
    enum Kind
    {
        kFillRect,
        kLine,
        kText,
        kPicture, // the PNG file named by text, at its own size from the top left, clipped to rect
        kIcon     // the PNG file named by text, scaled into rect
    };
    Kind kind;
    Rect rect; // a line runs from (left, top) to (right, bottom)
    RGBColor color;
    std::string text;
    SInt16 traitsID = 0;
    bool alignLeft = false; // text: each line from the rectangle's left, not centred
};

class LWindow : public LView, public LCommander
{
public:
    static constexpr SInt16 kTitleBarHeight = 22; // above the port of a document window
    static constexpr SInt16 kGrowBoxSize = 15;

    // A window made from code; the bounds are its port on the screen. Starts hidden.
    LWindow(UInt32 windowClass, UInt32 attributes, SInt16 kind, const Rect& globalBounds, LCommander* super);
    // Fields: id, title, left, top, width, height (the port on the screen), visible; a document
    // window without attributes.
    explicit LWindow(LStream* stream);
    ~LWindow() override;

    UInt32 GetWindowClass() const { return mWindowClass; }
    UInt32 GetAttributes() const { return mAttributes; }
    SInt16 GetWindowKind() const { return mKind; }
    const std::string& GetTitle() const { return mTitle; }
    void SetDescriptor(const std::string& title) override { mTitle = title; }
    std::string GetDescriptor() const override { return mTitle; }

    SInt32 GetGlobalLeft() const { return mGlobalLeft; }
    SInt32 GetGlobalTop() const { return mGlobalTop; }
    void GetGlobalBounds(Rect& r) const;
    void MoveWindowTo(SInt32 left, SInt32 top);
    void ResizeWindowTo(SInt32 width, SInt32 height) { ResizeFrameTo(width, height); }

    void Show();
    void Hide();
    bool IsWindowVisible() const { return IsVisible(); }
    // Brings the window to the front of its layer (floating windows stay above the others).
    void Select();
    // Floating windows are active while shown; of the others, the frontmost shown one.
    bool IsWindowActive() const;

    // Draws the window's panes into its record of drawing operations (replacing the last one).
    void Refresh();
    const std::vector<LDrawOp>& GetDrawing() const { return mDrawing; }

    // The platform window that shows this one (on the display, or offscreen), made when the window
    // is first shown; null before. Its content shows the record of drawing operations; its place
    // on the screen is the window's; its close box calls AttemptClose.
    WindowRef GetMacWindow() const { return mMacWindow; }
    // What the close box does: hides the window.
    virtual void AttemptClose() { Hide(); }
    // Once per turn of the event loop: takes the places the user gave the platform windows, and
    // redraws each shown window whose drawing changed.
    static void UpdatePlatformWindows();

    // Shown windows front to back.
    static std::vector<LWindow*> GetWindowList();
    // The window part under a screen point, and the window (null for the desktop).
    static SInt16 FindWindowAt(Point global, LWindow** outWindow);
    // Puts the floating windows back above the others.
    static void NormalizeWindowOrder();
    // Every window, shown or not, front to back.
    static const std::vector<LWindow*>& GetAllWindows();

private:
    friend struct UDrawing;
    friend struct LWindowPlatform;
    void ShowMacWindow();
    void UpdateMacWindow();
    void DisposeMacWindow();
    UInt32 mWindowClass;
    UInt32 mAttributes;
    SInt16 mKind;
    std::string mTitle;
    SInt32 mGlobalLeft = 0, mGlobalTop = 0;
    std::vector<LDrawOp> mDrawing;
    WindowRef mMacWindow = nullptr;
    HIViewRef mContentView = nullptr;
    EventHandlerRef mWindowHandler = nullptr;
    EventHandlerRef mViewHandler = nullptr;
    std::vector<LDrawOp> mShownDrawing; // what the platform window shows
};

// Drawing during LWindow::Refresh, into that window's record.
struct UDrawing
{
    static void FillRect(const Rect& r, const RGBColor& color);
    static void Line(SInt16 h1, SInt16 v1, SInt16 h2, SInt16 v2, const RGBColor& color);
    // Text wrapped and centred in the rectangle with the current text traits (its lines from the
    // rectangle's left when alignLeft), the block centred vertically.
    static void TextBox(const std::string& text, const Rect& r, bool alignLeft = false);
    // An outline one pixel wide just inside the rectangle.
    static void FrameRect(const Rect& r, const RGBColor& color);
    // A picture file (PNG) at its size from the rectangle's top left, or scaled into it.
    static void Picture(const std::string& path, const Rect& r, bool scaled);
};

// The background colour of a window's content.
constexpr RGBColor kPP_WindowBackground{61166, 61166, 61166};

// Text styles by ID. The offscreen measure: each character advances half the size (rounded up),
// a line is the size plus four pixels high. Unknown IDs (and 0) are 12-point.
namespace UTextTraits
{
void SetTraitsSize(SInt16 traitsID, SInt16 size);
void SetPortTextTraits(SInt16 traitsID);
SInt16 GetPortTextTraits();
void MeasureLine(const std::string& text, SInt16& outWidth, SInt16& outHeight);
// The size of a text style (12 for 0 and unknown IDs).
SInt16 GetTraitsSize(SInt16 traitsID);
} // namespace UTextTraits

// The screens' usable rectangles; the first is the main screen. By default the platform's one.
namespace UScreens
{
std::vector<Rect> GetScreens();
void SetScreens(const std::vector<Rect>& screens); // empty: back to the platform's
// The screen holding most of the rectangle, or the main screen when none holds any of it.
Rect FindScreenFor(const Rect& r);
} // namespace UScreens
