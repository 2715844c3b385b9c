// The makers of window contents (see Console.h): a FireWire configuration's window holds the
// FireWire console of the maker the program set. Until the full console of the PCI cards is part of the
// application, a PCI card's window shows a summary console: the card's name, its firmware version and its
// playback time code offset.
#include "setup/Console.h"

#include "UI/DrawingContext.h"
#include "UI/View.h"
#include "XML/XMLSerializableUtils.h"
#include "setup/Controls.h"
#include "setup/FirmwareUpdateWindow.h"
#include "setup/ImageNames.h"
#include "setup/TimecodeView.h"

#include <cstdio>
#include <memory>

namespace Zorbine
{
namespace
{
ConsoleMaker& CurrentMaker()
{
    static ConsoleMaker gMaker;
    return gMaker;
}

FireWireConsoleMaker& CurrentFireWireMaker()
{
    static FireWireConsoleMaker gMaker = nullptr;
    return gMaker;
}

// The firmware version as the card reports it: the high and low halves as "major.minor".
UString VersionText(unsigned long version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%lu", (version >> 16) & 0xFFFF, version & 0xFFFF);
    return UString(text, UString::kUTF8Encoding);
}

class SummaryView : public View
{
public:
    SummaryView(View* root, VideoService const& service, VideoConfigPtr const& config)
        : fBackground(GetConsoleImage(kPCIConsoleBackground)), fName(service.GetName())
    {
        PlaceInView(root, 0, 0);
        SetDimensions(root->GetDimensions());
        fFirmware = LookupString("FirmwareVersion");
        fFirmware.append(UString(" ", UString::kUTF8Encoding));
        fFirmware.append(VersionText(config ? config->GetFirmwareVersion() : 0));
        ShowHide(true);
        fSection = std::make_unique<ConsoleSection>(this, 24, 80, 300, 96,
                                                    RGBAColor{105 / 255.0f, 107 / 255.0f, 109 / 255.0f, 1},
                                                    RGBAColor{33 / 255.0f, 36 / 255.0f, 39 / 255.0f, 1});
        fOffset = std::make_unique<TimecodeOffsetView>(config);
        fOffset->PlaceInView(fSection.get(), 16, 40);
    }
    ~SummaryView() override
    {
        fOffset.reset();
        fSection.reset();
    }
    void DoDraw(DrawingContext& context) override
    {
        Size const s = GetDimensions();
        if (fBackground)
            context.DrawImage(fBackground, Rect{0, 0, s.width, s.height});
        else
            context.FillRect(Rect{0, 0, s.width, s.height}, RGBAColor{0.13f, 0.14f, 0.16f, 1});
        context.SetupFont(kFontBoldLocalizable, 18, kRGBAWhite);
        context.DrawString(fName, Rect{24, 24, s.width - 48, 24}, kTextAlignLeft);
        context.SetupFont(kFontBoldLocalizable, 12, RGBAColor{1, 1, 1, 0.75f});
        context.DrawString(fFirmware, Rect{24, 52, s.width - 48, 16}, kTextAlignLeft);
    }

private:
    PngImage const* fBackground;
    UString fName;
    UString fFirmware;
    std::unique_ptr<ConsoleSection> fSection;
    std::unique_ptr<TimecodeOffsetView> fOffset;
};

class SummaryConsole : public Console
{
public:
    SummaryConsole(View* root, VideoService const& service, VideoConfigPtr const& config)
        : fConfig(config), fView(std::make_unique<SummaryView>(root, service, config))
    {
    }
    bool IsDeviceRemoved() override { return false; }
    VideoConfigPtr GetConfig() override { return fConfig; }

private:
    VideoConfigPtr fConfig;
    std::unique_ptr<SummaryView> fView;
};

Console* DefaultMaker(ConsoleType type, View* root, Window* window, VideoService const& service,
                      VideoConfigPtr const& config)
{
    if (type == kPCIConsole && root)
        return new SummaryConsole(root, service, config);
    if (type == kFireWireConsole && root && CurrentFireWireMaker())
        return CurrentFireWireMaker()(root, config);
    if (type == kFirmwareUpdateConsole && window)
        return new FirmwareUpdateWindow(window, service);
    return nullptr;
}
} // namespace

void SetConsoleMaker(ConsoleMaker maker)
{
    CurrentMaker() = std::move(maker);
}

void SetFireWireConsoleMaker(FireWireConsoleMaker maker)
{
    CurrentFireWireMaker() = maker;
}

Console* MakeConsole(ConsoleType type, View* root, Window* window, VideoService const& service,
                     VideoConfigPtr const& config)
{
    ConsoleMaker const& maker = CurrentMaker();
    return maker ? maker(type, root, window, service, config)
                 : DefaultMaker(type, root, window, service, config);
}

} // namespace Zorbine
