// The rendered picture of a view tree, pixel for pixel against a reference picture: rectangles,
// paths, text at full and partial alpha (in one colour, in several, partly in the fill colour,
// underlined), highlighted text and images (scaled, at natural size on whole and on half pixels)
// in nested, clipped views,
// with handlers that leave state behind. Run with ORVO_UPDATE_GOLDEN=1 to write the reference
// picture anew (only when a change of the picture is intended).
#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>

#include "ATSUTestSupport.h"
#include "CGTestImage.h"
#include "CarbonTestSupport.h"
#include "Carbon/ATSUnicode.h"
#include "CoreGraphics/CGCairo.h"
#include "CoreGraphics/CGContext.h"
#include "support/TestPaths.h"

using namespace carbontest;

namespace
{

constexpr int kWidth = 240;
constexpr int kHeight = 200;

// A one-line text in DejaVu Sans, drawn with its baseline start at a point of a y-down view.
class Label
{
public:
    Label(const std::u16string& text, double size, const ATSURGBAlphaColor* colour)
        : fText(text.begin(), text.end())
    {
        EXPECT_EQ(0, ATSUCreateStyle(&fStyle));
        EXPECT_EQ(0, ATSUCreateTextLayout(&fLayout));
        const char name[] = "DejaVu Sans";
        ATSUFontID font = kATSUInvalidFontID;
        EXPECT_EQ(0, ATSUFindFontFromName(name, strlen(name), kFontFullName, kFontMacintoshPlatform,
                                          kFontNoScriptCode, kFontNoLanguageCode, &font));
        fFont = font;
        fSize = size;
        SetAttribute(fStyle, kATSUFontTag, font);
        SetAttribute<Fixed>(fStyle, kATSUSizeTag, X2Fix(size));
        if (colour)
            SetAttribute(fStyle, kATSURGBAlphaColorTag, *colour);
        EXPECT_EQ(0, ATSUSetTextPointerLocation(fLayout, fText.data(), 0, fText.size(), fText.size()));
        EXPECT_EQ(0, ATSUSetRunStyle(fLayout, fStyle, 0, kATSUToTextEnd));
    }
    ~Label()
    {
        ATSUDisposeTextLayout(fLayout);
        ATSUDisposeStyle(fStyle);
        for (ATSUStyle s : fExtraStyles)
            ATSUDisposeStyle(s);
    }

    // A range in another style: the label's, with this colour (none: the fill colour) and underline.
    void Restyle(UniCharArrayOffset from, UniCharCount length, const ATSURGBAlphaColor* colour,
                 bool underline)
    {
        ATSUStyle s = nullptr;
        EXPECT_EQ(0, ATSUCreateStyle(&s));
        SetAttribute(s, kATSUFontTag, fFont);
        SetAttribute<Fixed>(s, kATSUSizeTag, X2Fix(fSize));
        if (colour)
            SetAttribute(s, kATSURGBAlphaColorTag, *colour);
        SetAttribute<Boolean>(s, kATSUQDUnderlineTag, underline);
        EXPECT_EQ(0, ATSUSetRunStyle(fLayout, s, from, length));
        fExtraStyles.push_back(s);
    }

    // The views' way: the view turned into a y-up page at the baseline.
    void Draw(CGContextRef c, double x, double y, UniCharArrayOffset highlightFrom = 0,
              UniCharCount highlightLength = 0)
    {
        CGContextSaveGState(c);
        CGContextTranslateCTM(c, x, y);
        CGContextScaleCTM(c, 1, -1);
        EXPECT_EQ(0, SetControl(fLayout, kATSUCGContextTag, c));
        EXPECT_EQ(0, ATSUDrawText(fLayout, 0, kATSUToTextEnd, 0, 0));
        if (highlightLength > 0)
        {
            EXPECT_EQ(0, ATSUHighlightText(fLayout, 0, 0, highlightFrom, highlightLength));
        }
        ATSUAttributeTag tag = kATSUCGContextTag;
        ATSUClearLayoutControls(fLayout, 1, &tag);
        CGContextRestoreGState(c);
    }

private:
    std::vector<UniChar> fText;
    ATSUStyle fStyle = nullptr;
    ATSUTextLayout fLayout = nullptr;
    std::vector<ATSUStyle> fExtraStyles;
    ATSUFontID fFont = kATSUInvalidFontID;
    double fSize = 0;
};

std::string GoldenPath()
{
    return testsupport::SourcePath(ORVO_CARBON_GOLDEN_DIR "/view-tree.png");
}

class ViewRender : public CarbonFixture
{
protected:
    using DrawFn = std::function<void(CGContextRef)>;

    void SetUp() override
    {
        CarbonFixture::SetUp();
        fImage = RedOverBlueImage(6, 6, 0.5);
        fWindow = MakeWindow(100, 100, kWidth, kHeight - 22);
        HIViewRef root = HIViewGetRoot(fWindow);

        HIViewRef background = Add(root, 0, 0, kWidth, kHeight,
                                   [](CGContextRef c)
                                   {
                                       CGContextSetRGBFillColor(c, 1, 1, 1, 1);
                                       CGContextFillRect(c, CGRectMake(0, 0, kWidth, kHeight));
                                   });
        // A tinted panel whose children reach past its edge (clipped there).
        HIViewRef panel = Add(background, 8, 8, 150, 144,
                              [](CGContextRef c)
                              {
                                  CGContextSetRGBFillColor(c, 0.85, 0.9, 0.7, 1);
                                  CGContextFillRect(c, CGRectMake(0, 0, 150, 144));
                              });
        Add(panel, -6, 4, 40, 30,
            [](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0.2, 0.4, 0.8, 1);
                CGContextFillRect(c, CGRectMake(2, 2, 36, 26));
                CGContextSetRGBStrokeColor(c, 0.9, 0.1, 0.1, 0.5);
                CGContextSetLineWidth(c, 3);
                CGContextStrokeRect(c, CGRectMake(4.5, 4.5, 20, 14));
            });
        // A path built before a rectangle is filled: the rectangle leaves it for the stroke.
        Add(panel, 40, 4, 36, 40,
            [](CGContextRef c)
            {
                CGContextBeginPath(c);
                CGContextMoveToPoint(c, 18, 3);
                CGContextAddLineToPoint(c, 33, 36);
                CGContextAddLineToPoint(c, 3, 36);
                CGContextClosePath(c);
                CGContextSetRGBFillColor(c, 0.9, 0.6, 0.2, 1);
                CGContextFillPath(c);
                CGContextMoveToPoint(c, 2, 2);
                CGContextAddLineToPoint(c, 34, 20);
                CGContextSetRGBFillColor(c, 0.1, 0.7, 0.3, 0.8);
                CGContextFillRect(c, CGRectMake(10, 14, 16, 8));
                CGContextSetRGBStrokeColor(c, 0, 0, 0, 1);
                CGContextSetLineWidth(c, 1.5);
                CGContextStrokePath(c);
            });
        // Text at full alpha in the fill colour, on the panel's tint.
        Add(panel, 80, 4, 90, 20, [this](CGContextRef c) { fPlain.Draw(c, 2, 15); });
        // Text in its style's colour (itself partly transparent) at full alpha, highlighted in part.
        Add(panel, 4, 48, 140, 20,
            [this](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0.3, 0.3, 0.9, 1);
                CGContextFillRect(c, CGRectMake(0, 0, 60, 20));
                fStyled.Draw(c, 3, 15, 2, 3);
            });
        // Text at alpha below 1: the fill colour and the style's colour, over two backgrounds.
        Add(panel, 4, 70, 140, 44,
            [this](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0.1, 0.1, 0.1, 1);
                CGContextFillRect(c, CGRectMake(30, 0, 110, 44));
                CGContextSetAlpha(c, 0.5);
                CGContextSetRGBFillColor(c, 0.8, 0.2, 0.2, 1);
                fPlain.Draw(c, 2, 16);
                CGContextSetAlpha(c, 0.35);
                fStyled.Draw(c, 2, 38);
            });
        // Images at full and partial alpha, the second half outside the view.
        Add(panel, 4, 116, 60, 26,
            [this](CGContextRef c)
            {
                HIRect bounds = CGRectMake(2, 2, 18, 18);
                HIViewDrawCGImage(c, &bounds, fImage);
                CGContextSetAlpha(c, 0.6);
                bounds = CGRectMake(46, 4, 24, 24);
                HIViewDrawCGImage(c, &bounds, fImage);
            });
        // A handler that leaves its state changed: saved without restoring, moved, faded, a path
        // left open. The next view must start afresh.
        Add(background, 162, 8, 70, 40,
            [](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0.5, 0.1, 0.6, 1);
                CGContextFillRect(c, CGRectMake(0, 0, 70, 40));
                CGContextSaveGState(c);
                CGContextTranslateCTM(c, 5, 5);
                CGContextSetAlpha(c, 0.3);
                CGContextSetLineWidth(c, 6);
                CGContextSetLineCap(c, kCGLineCapRound);
                CGContextSetRGBFillColor(c, 0, 1, 0, 1);
                CGContextSetRGBStrokeColor(c, 1, 1, 0, 1);
                CGContextMoveToPoint(c, 0, 0);
                CGContextAddLineToPoint(c, 30, 30);
            });
        // Default colours, width and cap, and an empty path.
        Add(background, 162, 52, 70, 40,
            [](CGContextRef c)
            {
                CGContextFillRect(c, CGRectMake(4, 4, 20, 20));
                CGContextMoveToPoint(c, 30, 10);
                CGContextAddLineToPoint(c, 66, 30);
                CGContextStrokePath(c);
            });
        HIViewRef hidden = Add(background, 162, 96, 70, 40,
                               [](CGContextRef c)
                               {
                                   CGContextSetRGBFillColor(c, 1, 0, 0, 1);
                                   CGContextFillRect(c, CGRectMake(0, 0, 70, 40));
                               });
        HIViewSetVisible(hidden, false);
        // Nested three deep, each translated by its frame, the deepest clipped by both.
        HIViewRef outer = Add(background, 162, 100, 60, 50,
                              [](CGContextRef c)
                              {
                                  CGContextSetRGBStrokeColor(c, 0.2, 0.2, 0.2, 1);
                                  CGContextStrokeRect(c, CGRectMake(0.5, 0.5, 59, 49));
                              });
        HIViewRef middle = Add(outer, 10, 10, 40, 30,
                               [](CGContextRef c)
                               {
                                   CGContextSetRGBFillColor(c, 0.7, 0.7, 0.2, 1);
                                   CGContextFillRect(c, CGRectMake(0, 0, 40, 30));
                               });
        Add(middle, 20, 15, 40, 30,
            [this](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0, 0.3, 0.3, 1);
                fPlain.Draw(c, 0, 12);
            });
        // Text in several colours, partly in the fill colour, underlined; at full alpha and below.
        fMixed.Restyle(4, 3, &kRed, false);
        fPartly.Restyle(5, 4, nullptr, false);
        fUnderlined.Restyle(0, 9, &kGreen, true);
        Add(background, 8, 156, 150, 40,
            [this](CGContextRef c)
            {
                CGContextSetRGBFillColor(c, 0.95, 0.85, 0.6, 1);
                CGContextFillRect(c, CGRectMake(0, 0, 150, 40));
                CGContextSetRGBFillColor(c, 0.1, 0.2, 0.9, 1);
                fMixed.Draw(c, 2, 12);
                fPartly.Draw(c, 72, 12);
                fUnderlined.Draw(c, 2, 32);
                CGContextSetAlpha(c, 0.5);
                fMixed.Draw(c, 72, 32);
            });
        // A picture at natural size on whole pixels, on half pixels and faded.
        Add(background, 162, 156, 70, 40,
            [this](CGContextRef c)
            {
                HIRect bounds = CGRectMake(2, 3, 6, 6);
                HIViewDrawCGImage(c, &bounds, fImage);
                bounds = CGRectMake(12.5, 3, 6, 6);
                HIViewDrawCGImage(c, &bounds, fImage);
                CGContextTranslateCTM(c, 0, 10);
                CGContextSetAlpha(c, 0.5);
                bounds = CGRectMake(22, 3, 6, 6);
                HIViewDrawCGImage(c, &bounds, fImage);
            });
        CarbonDispatchPendingEvents();
    }

    void TearDown() override
    {
        CarbonFixture::TearDown();
        CGImageRelease(fImage);
    }

    HIViewRef Add(HIViewRef parent, CGFloat x, CGFloat y, CGFloat width, CGFloat height, DrawFn draw)
    {
        HIViewRef v = MakeView(parent, x, y, width, height);
        FnHandler& h = fHandlers[v];
        h.fn = [draw](EventHandlerCallRef, EventRef e)
        {
            CGContextRef c = nullptr;
            GetEventParameter(e, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr, &c);
            if (c)
                draw(c);
            return static_cast<OSStatus>(noErr);
        };
        h.Install(GetControlEventTarget(v), {{kEventClassControl, kEventControlDraw}});
        return v;
    }

    cairo_surface_t* Render()
    {
        HIViewSetNeedsDisplay(HIViewGetRoot(fWindow), true);
        return CarbonCopyWindowImage(fWindow);
    }

    const ATSURGBAlphaColor kGreen{0.1f, 0.6f, 0.2f, 0.7f};
    Label fPlain{u"Level 12 dB", 11, nullptr};
    Label fStyled{u"Gain \u2588\u2588 Pan", 12, &kGreen};
    const ATSURGBAlphaColor kRed{0.9f, 0.1f, 0.1f, 1};
    Label fMixed{u"Mix red in", 11, &kGreen};
    Label fPartly{u"Part fill", 11, &kRed};
    Label fUnderlined{u"Underline", 11, nullptr};
    CGImageRef fImage = nullptr;
    WindowRef fWindow = nullptr;
    std::map<HIViewRef, FnHandler> fHandlers;
};

// The differing pixels of two pictures of one size, with the first of them described.
int Differences(cairo_surface_t* a, cairo_surface_t* b, std::string& first)
{
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    int n = 0;
    for (int y = 0; y < h; ++y)
    {
        auto rowA = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) +
                                                      y * cairo_image_surface_get_stride(a));
        auto rowB = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) +
                                                      y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < w; ++x)
            if (rowA[x] != rowB[x] && n++ == 0)
            {
                char text[96];
                snprintf(text, sizeof text, "(%d, %d): %08X, expected %08X", x, y, rowA[x], rowB[x]);
                first = text;
            }
    }
    return n;
}

TEST_F(ViewRender, PictureMatchesTheReferenceFrameAfterFrame)
{
    if (const char* update = getenv("ORVO_UPDATE_GOLDEN"); update && *update == '1')
    {
        cairo_surface_t* image = Render();
        ASSERT_NE(nullptr, image);
        mkdir(testsupport::SourcePath(ORVO_CARBON_GOLDEN_DIR).c_str(), 0755);
        ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_write_to_png(image, GoldenPath().c_str()));
        cairo_surface_destroy(image);
    }
    cairo_surface_t* golden = cairo_image_surface_create_from_png(GoldenPath().c_str());
    ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(golden)) << "cannot read " << GoldenPath();
    ASSERT_EQ(kWidth, cairo_image_surface_get_width(golden));
    ASSERT_EQ(kHeight, cairo_image_surface_get_height(golden));
    cairo_surface_t* same = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(same);
    cairo_set_source_surface(cr, golden, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(golden);

    // Frames drawn one after another look alike: nothing a view left behind reaches the next.
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        cairo_surface_t* image = Render();
        ASSERT_NE(nullptr, image);
        ASSERT_EQ(kWidth, cairo_image_surface_get_width(image));
        ASSERT_EQ(kHeight, cairo_image_surface_get_height(image));
        std::string first;
        int n = Differences(image, same, first);
        if (n > 0)
        {
            std::string path =
                std::string(getenv("HOME") ? getenv("HOME") : "/tmp") + "/view-tree-actual.png";
            cairo_surface_write_to_png(image, path.c_str());
            ADD_FAILURE() << n << " pixels differ, first at " << first << "; picture written to " << path;
        }
        cairo_surface_destroy(image);
    }
    cairo_surface_destroy(same);
}

} // namespace
