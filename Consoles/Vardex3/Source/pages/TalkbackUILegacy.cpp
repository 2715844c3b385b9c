/*
 * Builds the talkback panel, binds its controls to one device and turns mouse input into LCD help
 * or a configure command. The constructor makes the controls first and the LCD client after them,
 * because the help table is built from the controls' placed rectangles. Connect looks up Values by
 * number for the buttons and knobs, while the two input menus receive the device itself.
 * Disconnect undoes those bindings and must run while the controls still exist.
 */
#include "pages/TalkbackUILegacy.h"

#include "controls/ConsoleMenus.h"
#include "controls/ConsoleSkin.h"
#include "controls/Knobs.h"

#include "model/Device.h"

#include "XML/XMLSerializableUtils.h"

using namespace LCDLegacyStrings;

namespace
{
// Parameter numbers for GetDeviceValueByName. ControlSurfaceHost uses the same 26, 27 and 28 for
// talkback, listenback and their link, so a plug-in and this panel address the same device
// parameters.
constexpr unsigned long kLegacyTBAttLevel = 24, kLegacyLBAttLevel = 25, kLegacyTalkbackOn = 26,
                        kLegacyListenbackOn = 27, kLegacyTBLink = 28;

// A button of the panel: the 37 x 37 talkback look, set never to commit at once.
template <class Button>
std::unique_ptr<Button> ClassicButton(Zorbine::View* panel, Zorbine::Point where, char const* text,
                                      bool momentary)
{
    auto button = std::make_unique<Button>();
    SetUpPanelButton(*button, panel, where, text, momentary);
    button->SetDontBroadcastToHardware(true);
    return button;
}

std::unique_ptr<SmallKnobController> ClassicDimKnob(Zorbine::View* panel, Zorbine::Point where)
{
    auto knob = std::make_unique<SmallKnobController>(SmallKnob::kBlue);
    knob->PlaceInView(panel, where);
    knob->ShowHide(true);
    knob->SetColor(SmallKnob::kWhite);
    return knob;
}
} // namespace

TalkbackUILegacy::TalkbackUILegacy(LCDLegacy* lcd)
{
    SetDimensions(kSize);
    SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    fTalkMenu = std::make_unique<TBLBInputMenu>(false);
    fTalkMenu->PlaceInView(this, 7, 14);
    fTalkMenu->ShowHide(true);
    fListenMenu = std::make_unique<TBLBInputMenu>(true);
    fListenMenu->PlaceInView(this, 82, 14);
    fListenMenu->ShowHide(true);
    // TALK and LISTEN are momentary; LINK is not.
    fTalk = ClassicButton<TalkbackButton>(this, Zorbine::Point{14, 42}, "TALK", true);
    fLink = ClassicButton<LinkButtonLegacy>(this, Zorbine::Point{57, 42}, "LINK", false);
    fListen = ClassicButton<ListenbackButton>(this, Zorbine::Point{100, 42}, "LISTEN", true);
    fTalkDim = ClassicDimKnob(this, Zorbine::Point{15, 88});
    fListenDim = ClassicDimKnob(this, Zorbine::Point{101, 88});
    fClient = std::make_unique<LCDClient>(lcd);
    fClient->SetDescriptions(Zorbine::LookupString("TalkbackConsole"), UString());
    // Has to come last, because it dereferences the client and all seven controls.
    SetFlyoverRects();
}

TalkbackUILegacy::~TalkbackUILegacy()
{
    // Dereferences the controls without a null check, so it precedes the resets, which then run in
    // reverse order of creation.
    Disconnect();
    fClient.reset();
    fListenDim.reset();
    fTalkDim.reset();
    fListen.reset();
    fLink.reset();
    fTalk.reset();
    fListenMenu.reset();
    fTalkMenu.reset();
}

bool TalkbackUILegacy::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 2 || feature == 4;
}

void TalkbackUILegacy::Connect(Device* device)
{
    // A null device is recorded but leaves existing bindings as they are; Disconnect is what
    // releases them.
    fDevice = device;
    if (device == nullptr)
        return;
    fTalkMenu->Connect(device);
    fListenMenu->Connect(device);
    fTalk->Connect(device->GetDeviceValueByName(kLegacyTalkbackOn));
    fLink->Connect(device->GetDeviceValueByName(kLegacyTBLink));
    fListen->Connect(device->GetDeviceValueByName(kLegacyListenbackOn));
    fTalkDim->Connect(device->GetDeviceValueByName(kLegacyTBAttLevel));
    fListenDim->Connect(device->GetDeviceValueByName(kLegacyLBAttLevel));
}

void TalkbackUILegacy::Disconnect()
{
    // fDevice is not cleared, so GetDevice still returns the device afterwards.
    fTalkMenu->Disconnect();
    fListenMenu->Disconnect();
    fTalkDim->Disconnect();
    fTalk->Disconnect();
    fLink->Disconnect();
    fListen->Disconnect();
    fListenDim->Disconnect();
}

void TalkbackUILegacy::SetFlyoverRects()
{
    fClient->SetRect(fTalkMenu->GetRect(), kLCDTalkInput, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fListenMenu->GetRect(), kLCDListenInput, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fTalk->GetRect(), kLCDTalkEnable, kLCDOptionLockOn, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fLink->GetRect(), kLCDTalkLink, kLCDEmpty, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fListen->GetRect(), kLCDListenEnable, kLCDOptionLockOn, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fTalkDim->GetRect(), kLCDTalkAtt1, kLCDTalkAtt2, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(fListenDim->GetRect(), kLCDListenAtt1, kLCDListenAtt2, kLCDEmpty, kLCDEmpty);
    // No control lies behind this area, so its rectangle is the constant that DoClick tests as
    // well.
    fClient->SetRect(kConfigureSpot, kLCDTalkConfigure1, kLCDTalkConfigure2, kLCDEmpty, kLCDEmpty);
    fClient->SetRect(GetLocalRect(), kLCDEmpty, kLCDEmpty, kLCDEmpty, kLCDEmpty);
}

void TalkbackUILegacy::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    // The destructor resets the client before the controls, so it can be null while the view still
    // exists.
    if (fClient == nullptr)
        return;
    if (info == 0)
        fClient->OnMouseOver(p);
    else if (info == 1)
        fClient->OnMouseOut();
}

void TalkbackUILegacy::DoClick(Zorbine::Point const& p, unsigned long, bool)
{
    Zorbine::Rect const& spot = kConfigureSpot;
    // Both edges count as inside: x from 67 to 81 and y from 81 to 95. Without the size test, an
    // empty spot would still match its own corner point.
    if (spot.width > 0 && spot.height > 0 && p.x >= spot.x && p.x <= spot.x + spot.width && p.y >= spot.y &&
        p.y <= spot.y + spot.height)
        Zorbine::ChainOfCommand::Instance()->DispatchCommand(kConfigureTalkbackCommand);
}

void TalkbackUILegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

void TalkbackUILegacy::Draw(ControlCanvas& canvas)
{
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 8, kRGBABlack70);
    // Two lines, 8 high, fill the column from x 57 to 90 between the dim knobs, which are placed
    // at x 15 and 101.
    canvas.DrawString(Zorbine::LookupString("MONITOR"), Zorbine::Rect{57, 100, 33, 8},
                      Zorbine::kTextAlignCenter);
    canvas.DrawString(Zorbine::LookupString("DIM"), Zorbine::Rect{57, 108, 33, 8}, Zorbine::kTextAlignCenter);
}
