/*
 * Builds and lays out the window's content and keeps it in step with the device list. A
 * device-list notice runs RefreshDevices, inherited from DeviceListener, and then DrawDevices,
 * which clears the old strips and builds one device strip with its own input and output list per
 * device. DoSelect puts one device's pair of lists into the two channel columns, and RefreshSizes
 * computes the layout from fWidth and fHeight, which must therefore be set first. The channel
 * lists are deleted in ClearScreen; the window's place is saved at close, or else in the
 * destructor.
 */
#include "channelnames/CNConsole.h"

#include "channelnames/CNApp.h"

#include "UI/DrawingContext.h"
#include "UI/PngImage.h"
#include "XML/XMLSerializableUtils.h"

#include <algorithm>

using Zorbine::Point;
using Zorbine::Rect;
using Zorbine::RGBAColor;
using Zorbine::Size;

namespace
{
constexpr RGBAColor kHeadingGrey{0.219f, 0.219f, 0.219f, 1};
constexpr unsigned long kHeadingSize = 16;
// The gaps between the columns: 4 after the device column, 1 (the dotted line) between the other two.
constexpr float kDeviceGap = 4, kChannelGap = 1;
constexpr float kHeadingInset = 7, kHeadingTop = 10, kDeviceHeadingLeft = 27;
// The logo sits 15 below the display rectangle.
constexpr float kLogoLeft = 7, kLogoBelowDisplay = 15;

// The skin's pictures (names are looked up by pointer, so each is one array).
char const kBack[] = "back", kTop[] = "top", kBottom[] = "bottom", kLeft[] = "left", kRight[] = "right",
           kTopLeft[] = "topleft", kTopRight[] = "topright", kBottomLeft[] = "bottomleft",
           kBottomRight[] = "bottomright", kLogo[] = "orvologo", kDottedLine[] = "dottedline";

Zorbine::PngImage const* Image(char const* name)
{
    return Zorbine::PngImage::GetPngImage(name);
}

// Cuts the fraction off, so 177.5 gives 177; negative values and NaN give 0, because converting a
// value such as -3 directly to an unsigned type is undefined.
unsigned long ToUnsigned(float v)
{
    return v > 0 ? static_cast<unsigned long>(v) : 0;
}
} // namespace

void TileImageVertical(Zorbine::DrawingContext& ctx, Zorbine::PngImage const* img, Rect r)
{
    Zorbine::DrawingContext::WithSavedState saved(ctx);
    ctx.Clip(r);
    // Without a positive height the drawing point would never move down and the loop below would
    // not end.
    if (img == nullptr || img->GetHeight() <= 0)
        return;
    Rect const area = Zorbine::StandardizeRect(r);
    Point p{r.x, r.y};
    // With a rectangle 100 high and an image 40 high, this draws at offsets 0, 40 and 80 and stops
    // at 120; the clip cuts the last copy.
    while (area.width > 0 && area.height > 0 && p.x >= area.x && p.x <= area.x + area.width &&
           p.y >= area.y && p.y <= area.y + area.height)
    {
        ctx.DrawImage(img, p);
        p.y += img->GetHeight();
    }
}

CNConsole::CNConsole(CNApp* app) : fApp(app) {}

CNConsole::~CNConsole()
{
    // After WindowClosedNotification the place is already saved, so this covers a window that is
    // still open. Exceptions stay inside, since one leaving a destructor would end the program.
    try
    {
        if (fWindow != nullptr && !fWindowClosed)
            SaveWindowPlace();
    }
    catch (...)
    {
    }
    ClearScreen();
    Zorbine::Window::DestroyWindow(fWindow);
    fWindow = nullptr;
}

void CNConsole::Init(unsigned long w, unsigned long h, unsigned long x, unsigned long y)
{
    fDisplayView.PlaceInView(this, 0, 0);
    fDisplayView.ShowHide(true);

    fDeviceList.Init(&fDeviceScrollView, Point{0, 0});
    fDeviceScrollView.PlaceScrollableInView(&fDeviceList);
    for (ScrollView* sv : {&fDeviceScrollView, &fInputScrollView, &fOutputScrollView})
    {
        sv->PlaceInView(&fDisplayView, 0, 0);
        sv->ShowHide(true);
    }

    struct Heading
    {
        Zorbine::Label& label;
        char const* key;
    };
    for (Heading h : {Heading{fDeviceLabel, "CNDeviceLabel"}, Heading{fInputLabel, "CNInputLabel"},
                      Heading{fOutputLabel, "CNOutputLabel"}})
    {
        h.label.SetParams(kHeadingSize, Zorbine::kFontBoldCondensedLocalizable, kHeadingGrey);
        h.label.Init(this, Zorbine::LookupString(h.key), Point{0, 0}, Zorbine::kTextAlignLeft);
        h.label.ShowHide(false);
    }

    fNoDevicesText = Zorbine::TextLayout::Create();
    fNoDevicesText->SetFont(Zorbine::kFontBoldCondensedLocalizable, kHeadingSize);
    fNoDevicesText->SetColor(kHeadingGrey);
    fNoDevicesText->SetText(Zorbine::LookupString("CNNoDevices"));
    fNoDevicesText->SetWrap(Zorbine::kTextWrapLines);

    // Before the window exists the layout has no size: it is provisional and done again below.
    RefreshDevices();
    DrawDevices();

    fWindow = Zorbine::Window::Create(*this, Zorbine::LookupString("CNAppName"), w, h,
                                      Zorbine::Window::kWindowResizable | 0x04);
    SetDimensions(float(w), float(h));
    fWindow->MoveTo(Point{float(x), float(y)}, true);
    // The layout methods read these two fields, so they are set before RefreshSizes;
    // WindowSizeChanged also compares against them.
    fWidth = w;
    fHeight = h;

    PlaceInView(fWindow->GetRootView(), 0, 0);
    ShowHide(true);
    fWindow->ShowHide(true);
    RefreshSizes();
    fResizeWidget.Init(this, fWindow);
    Inval();
}

// With a window of 600 by 400 this gives x 20, y 45, width 600 - 19 - 20 = 561 and height 400 - 39
// - 45 = 316.
Rect CNConsole::GetDisplayRect() const
{
    // Signed: a window smaller than the skin has an empty display rectangle.
    long const w = std::max(0l, long(fWidth) - kRightBorder - kLeftBorder);
    long const h = std::max(0l, long(fHeight) - kBottomBorder - kTopBorder);
    return Rect{float(kLeftBorder), float(kTopBorder), float(w), float(h)};
}

void CNConsole::RefreshSizes()
{
    SetDimensions(float(fWidth), float(fHeight));
    Rect const d = GetDisplayRect();
    fDisplayView.MoveTo(d.x, d.y);
    fDisplayView.SetDimensions(d.width, d.height);
    if (d.width > 0 && fNoDevicesText)
        fNoDevicesText->SetLineLength(d.width);
    if (fDevices.empty())
    {
        Inval();
        return;
    }
    float const m = float(fDeviceList.GetMinWidth());
    fDeviceScrollView.MoveTo(0, 0);
    fDeviceScrollView.Resize(Size{m, d.height});
    // The two channel columns share what the device column leaves, cut to whole units. For a
    // display 561 wide and a device column of 200, each gets (561 - 200 - 4 - 1) / 2 = 178; the
    // inputs then start at 204 and the outputs at 383, ending at 561.
    float const c = float(ToUnsigned(std::max((d.width - m - kDeviceGap - kChannelGap) * 0.5f, 0.0f)));
    fInputScrollView.Resize(Size{c, d.height});
    Rect const deviceFrame = fDeviceScrollView.GetRect();
    fInputScrollView.MoveTo(deviceFrame.x + deviceFrame.width + kDeviceGap, 0);
    fOutputScrollView.Resize(Size{c, d.height});
    Rect const inputFrame = fInputScrollView.GetRect();
    fOutputScrollView.MoveTo(inputFrame.x + inputFrame.width + kChannelGap, 0);
    fDeviceLabel.MoveTo(kDeviceHeadingLeft, kHeadingTop);
    // The columns are placed in the display view but the headings in the console itself, so the
    // display view's offset is added to each column's x.
    Rect const display = fDisplayView.GetRect();
    fInputLabel.MoveTo(display.x + fInputScrollView.GetRect().x + kHeadingInset, kHeadingTop);
    fOutputLabel.MoveTo(display.x + fOutputScrollView.GetRect().x + kHeadingInset, kHeadingTop);
    Inval();
}

// Rebuilds the columns from fDevices, which the caller must have refreshed. The channel lists of
// every device are built up front, so selecting a device only swaps lists that already exist.
void CNConsole::DrawDevices()
{
    ClearScreen();
    if (fDevices.empty())
    {
        fResizeWidget.SetMinDimensions(kMinWidth, kMinHeight);
        return;
    }
    for (Zorbine::Label* l : {&fDeviceLabel, &fInputLabel, &fOutputLabel})
        l->ShowHide(true);
    for (ScrollView* sv : {&fDeviceScrollView, &fInputScrollView, &fOutputScrollView})
        sv->ShowHide(true);
    for (Device const& device : fDevices)
    {
        auto build = [&](ScrollView& sv, std::vector<Channel> const& channels)
        {
            auto* list = new ChannelStripList();
            list->Init(&sv, Point{0, 0});
            sv.PlaceScrollableInView(list);
            for (Channel const& c : channels)
            {
                auto* strip = new ChannelStrip();
                strip->SetInfo(c);
                strip->SetDevInfo(device.GetDevID(), this);
                list->Add(strip);
            }
            return list;
        };
        ChannelStripList* inputs = build(fInputScrollView, device.GetInputs());
        ChannelStripList* outputs = build(fOutputScrollView, device.GetOutputs());
        inputs->LinkTo(outputs);
        auto* strip = new DeviceStrip();
        fDeviceStrips.push_back(strip);
        // The strip keeps the pair of lists of its device: DoSelect reads them from here, and
        // ClearScreen deletes them through these fields.
        strip->fInputList = inputs;
        strip->fOutputList = outputs;
        strip->SetLabel(device.GetName());
        strip->SetDevID(device.GetDevID());
        strip->SetConsole(this);
        fDeviceList.Add(strip);
    }
    if (fDeviceList.NumStrips() > 0)
        fDeviceList.Select(0);
    fResizeWidget.SetMinDimensions(long(kChannelColumnsMinWidth + fDeviceScrollView.GetRect().width),
                                   kMinHeight);
    RefreshSizes();
    Inval();
}

void CNConsole::ClearScreen()
{
    // The lists were allocated in DrawDevices and are reached through their strips' fields, so
    // this loop has to run before fDeviceStrips is cleared and RemoveAll drops the strips. With no
    // strips it does nothing, so a second call, as when the console is closed and then destroyed,
    // deletes no list twice.
    for (DeviceStrip* s : fDeviceStrips)
    {
        // The strip forgets each list before it goes, so that nothing reaches a list being deleted.
        for (ChannelStripList** field : {&s->fInputList, &s->fOutputList})
            if (ChannelStripList* list = *field)
            {
                *field = nullptr;
                delete list;
            }
    }
    fDeviceStrips.clear();
    fDeviceList.RemoveAll();
    fCurrentInputList = nullptr;
    fCurrentOutputList = nullptr;
    // The channel columns let go of their deleted lists.
    fInputScrollView.PlaceScrollableInView(nullptr);
    fOutputScrollView.PlaceScrollableInView(nullptr);
    for (Zorbine::Label* l : {&fDeviceLabel, &fInputLabel, &fOutputLabel})
        l->ShowHide(false);
    for (ScrollView* sv : {&fDeviceScrollView, &fInputScrollView, &fOutputScrollView})
        sv->ShowHide(false);
    Inval();
}

void CNConsole::DoSelect(DeviceStrip* s)
{
    fCurrentInputList = s->fInputList;
    fCurrentOutputList = s->fOutputList;
    // The visible part of each list is read before the lists are placed, then scrolled to again,
    // to bring each list back to where it stood. A strip without a list gives an empty rectangle
    // and so offset 0.
    Rect const inputSeen = fCurrentInputList ? fCurrentInputList->GetViewableRect() : Rect{};
    Rect const outputSeen = fCurrentOutputList ? fCurrentOutputList->GetViewableRect() : Rect{};
    fInputScrollView.PlaceScrollableInView(fCurrentInputList);
    fOutputScrollView.PlaceScrollableInView(fCurrentOutputList);
    fInputScrollView.ScrollToPoint(Point{0, Zorbine::StandardizeRect(inputSeen).y});
    fOutputScrollView.ScrollToPoint(Point{0, Zorbine::StandardizeRect(outputSeen).y});
    RefreshSizes();
    DrawResizeWidget();
}

void CNConsole::DrawResizeWidget()
{
    fResizeWidget.Init(this, fWindow);
}

void CNConsole::DoDeviceAddedOrRemoved()
{
    RefreshDevices();
    DrawDevices();
}

void CNConsole::DoChannelNameChanged(UString const& name, unsigned long deviceID, unsigned long channel,
                                     bool isInput)
{
    fDeviceList.SetChannelDisplayName(name, deviceID, channel, isInput);
}

void CNConsole::WindowSizeChanged(Zorbine::Window*, Rect r)
{
    // The title bar is taken off first: a reported height of 422 gives a content height of 400. A
    // report that changes neither size causes no new layout.
    unsigned long const w = ToUnsigned(r.width), h = ToUnsigned(r.height - kTitleBarHeight);
    if (w == fWidth && h == fHeight)
        return;
    fWidth = w;
    fHeight = h;
    RefreshSizes();
}

void CNConsole::SaveWindowPlace()
{
    Rect const r = Zorbine::StandardizeRect(fWindow->GetRect());
    // The size comes from the fields, which leave out the title bar; saving the rectangle's own
    // height would make the window 22 higher at the next start.
    fApp->SavePrefs(fWidth, fHeight, ToUnsigned(r.x), ToUnsigned(r.y));
}

void CNConsole::WindowClosedNotification(Zorbine::Window*)
{
    ClearScreen();
    SaveWindowPlace();
    // Set after saving, so that the destructor does not save again; if saving throws, the flag
    // stays false and the destructor tries once more.
    fWindowClosed = true;
    fApp->Quit();
}

void CNConsole::DoDraw(Zorbine::DrawingContext& context)
{
    float const W = float(fWidth), H = float(fHeight);
    Rect const frame{0, 0, W, H};
    float const right = W - kRightBorder, bottom = H - kBottomBorder;
    // The order is back to front: background, tiled edges, the corners over the ends of the edges,
    // then the logo and the rest.
    context.DrawImage(Image(kBack), frame);
    context.TileImageHorizontal(Image(kTop), frame);
    context.TileImageHorizontal(Image(kBottom), Rect{0, bottom, W, float(kBottomBorder)});
    TileImageVertical(context, Image(kLeft), frame);
    TileImageVertical(context, Image(kRight), Rect{right, 0, float(kRightBorder), H});
    context.DrawImage(Image(kTopLeft), Point{0, 0});
    context.DrawImage(Image(kTopRight), Point{right, 0});
    context.DrawImage(Image(kBottomLeft), Point{0, bottom});
    context.DrawImage(Image(kBottomRight), Point{right, bottom});
    Rect const d = GetDisplayRect();
    context.DrawImage(Image(kLogo), Point{kLogoLeft, d.y + d.height + kLogoBelowDisplay});
    fResizeWidget.DrawOnDrawingContext(context);
    if (!fDevices.empty())
    {
        // The input column's rectangle is relative to the display view, so the left border is
        // added. With that column at 204 and 178 wide, the line is drawn at 204 + 178 + 20 = 402,
        // the one-unit gap before the outputs at 403.
        Rect const input = fInputScrollView.GetRect();
        TileImageVertical(
            context, Image(kDottedLine),
            Rect{input.x + input.width + float(kLeftBorder), float(kTopBorder), d.width, d.height});
    }
    else if (fNoDevicesText)
        context.DrawTextLayout(fNoDevicesText.get(), Point{d.x, d.y});
}
