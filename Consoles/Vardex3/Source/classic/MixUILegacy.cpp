/*
 * Builds the controls of one strip, binds them to the Values of one bus and strip pair, and keeps
 * their look and help texts in step. Connect hands most Values straight to the child controls, but
 * the strip itself watches three: the stereo pair, the width choice and the resources flag. Their
 * changes arrive at SetValue, which updates the two layout flags and rebuilds the help rectangles,
 * or passes the resources state on to fader and pan. Connect does not release earlier bindings, so
 * a strip that is bound again goes through Disconnect first.
 */
#include "classic/MixUILegacy.h"

#include "classic/ClassicHelp.h"

#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/PanView.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

using namespace Classic;
using namespace LCDLegacyStrings;

namespace
{
// Cross-point parameters.
constexpr unsigned long kCrossSolo = 1, kCrossMute = 2, kWidthChoice = 7, kPanValue = 8, kFaderValue = 9,
                        kCrossLevel = 10, kResources = 12;
constexpr unsigned long kMixStereoPair = 7;     // input strip parameter
constexpr unsigned long kMixPeakHoldTime = 3;   // device parameter
constexpr Device::eDeviceFeature kPanFlag = 16; // handed to the pan view
} // namespace

MixUILegacy::MixUILegacy(Zorbine::RequestHandler* successor, Device* device, Zorbine::View* /*parent*/,
                         LCDLegacy* lcd)
    : Zorbine::RequestHandler(successor), fDevice(device), fBackground(GetSkinImage(kChannelStripMixLegacy))
{
    SetDimensions(DSP::kMixUILegacySize);
    SetupFont(Zorbine::FontID(1), 8, kRGBABlack70);
    fSolo = std::make_unique<RedButton>();
    fSolo->PlaceInView(this, kSoloButtonOffset);
    fSolo->ShowHide(true);
    fMute = std::make_unique<YellowButton>();
    fMute->PlaceInView(this, kMuteButtonOffset);
    fMute->ShowHide(true);
    // Without a device the pan view is built with a false flag; a null device is allowed
    // throughout construction.
    fPan = std::make_unique<PanView>(fDevice != nullptr && fDevice->GetDeviceFeatures(kPanFlag));
    fPan->PlaceInView(this, kPannerOffset);
    fPan->ShowHide(true);
    fFader = std::make_unique<FaderView>(this);
    fFader->MoveToFader(kFaderOffset);
    fFader->MoveToReadout(kFaderReadoutOffset);
    fFader->ShowHide(true);
    fMeter = std::make_unique<BusInputLevelLegacy>();
    fMeter->PlaceInView(this, kLevelMeterOffset);
    fMeter->ShowHide(true);
    // Must exist before SetFlyoverRects, which dereferences it, as Connect and Disconnect also do
    // without a check.
    fClient = std::make_unique<LCDChannelClient>(lcd);
    SetFlyoverRects();
}

MixUILegacy::~MixUILegacy()
{
    // The body runs before the members are destroyed, so the controls and the client can still be
    // disconnected, and no watched Value keeps a pointer to this strip.
    Disconnect();
}

void MixUILegacy::Connect(unsigned long bus, unsigned long strip)
{
    if (fDevice == nullptr)
        return;
    fClient->Connect(fDevice, strip, false);
    // Looks up a parameter of this bus and strip; a null result means the device has none. Member
    // 0 serves everything except the right-hand level, which is member 1.
    auto cross = [&](unsigned long parameter, unsigned long member = 0)
    { return fDevice->GetBusInputChannelStripValueByName(bus, strip, parameter, member); };

    // Read first, because the stereo flag decides below which level Values the meter gets.
    if ((fStereoValue = fDevice->GetInputChannelStripValueByName(strip, 0, kMixStereoPair, 0)) != nullptr)
    {
        fStereo = fStereoValue->GetUIControlValue() == 1;
        fStereoValue->SetUIControl(this, true);
    }
    Value* pan = cross(kPanValue);
    fWidthChoice = cross(kWidthChoice);
    // Pan is bound only when both Values exist, since their meaning depends on each other: the
    // choice decides whether a pair shows balance or width.
    if (pan != nullptr && fWidthChoice != nullptr)
    {
        fPan->Connect(pan, fWidthChoice, fStereoValue);
        fShowsWidth = fWidthChoice->GetUIControlValue() == 1;
        fWidthChoice->SetUIControl(this, true);
    }
    if (Value* fader = cross(kFaderValue))
        fFader->Connect(fader);
    // The current state is applied at once; later changes come through SetValue.
    if ((fResources = cross(kResources)) != nullptr)
    {
        fResources->SetUIControl(this, true);
        ApplyResources();
    }
    if (Value* solo = cross(kCrossSolo))
        fSolo->Connect(solo);
    if (Value* mute = cross(kCrossMute))
        fMute->Connect(mute);
    // A pair needs both levels: if either is missing, the meter stays unconnected instead of
    // showing one side.
    if (fStereo)
    {
        Value* left = cross(kCrossLevel, 0);
        Value* right = cross(kCrossLevel, 1);
        if (left != nullptr && right != nullptr)
            fMeter->Connect(left, right);
    }
    else if (Value* level = cross(kCrossLevel))
    {
        fMeter->Connect(level);
    }
    if (Value* hold = fDevice->GetDeviceValueByName(kMixPeakHoldTime))
        fMeter->ConnectPeakHoldTime(hold);
    // Repeated here because the stereo and width flags, which pick the texts, may have changed
    // since construction.
    SetFlyoverRects();
}

void MixUILegacy::ApplyResources()
{
    // Exactly 1 means available; a missing Value counts as unavailable.
    const bool available = fResources != nullptr && fResources->GetUIControlValue() == 1;
    fFader->SetHasResources(available);
    fPan->SetHasResources(available);
}

void MixUILegacy::Disconnect()
{
    fSolo->Disconnect();
    fMute->Disconnect();
    fPan->Disconnect();
    fFader->Disconnect();
    fMeter->Disconnect();
    fClient->Disconnect();
    // Walks the addresses of the members, so each pointer is cleared as well as released. A second
    // call finds nulls and does nothing to them.
    for (Value** v : {&fStereoValue, &fWidthChoice, &fResources})
    {
        if (*v != nullptr)
            (*v)->DisconnectUIControl(this);
        *v = nullptr;
    }
}

void MixUILegacy::ValueDestroyed(Value* value)
{
    // Only forgets the pointer. Otherwise Disconnect would later call into a Value that no longer
    // exists.
    for (Value** v : {&fStereoValue, &fWidthChoice, &fResources})
        if (*v == value)
            *v = nullptr;
}

void MixUILegacy::SetValue(Value* value, float uiValue)
{
    if (value == nullptr)
        return;
    if (value == fStereoValue)
    {
        fStereo = uiValue == 1;
        SetFlyoverRects();
    }
    else if (value == fWidthChoice)
    {
        fShowsWidth = uiValue == 1;
        SetFlyoverRects();
    }
    else if (value == fResources)
    {
        // Reads the state from the Value again instead of using uiValue.
        ApplyResources();
    }
}

void MixUILegacy::SetFlyoverRects()
{
    LCDClient& client = *fClient;
    // The control's texts, then the modifier lines of a mono channel or of a pair.
    auto control = [&](Zorbine::Rect const& rect, eLCDString own)
    {
        // For example, Solo on a mono strip lists Solo, Cmd, Shift and Option; on a pair the Cmd
        // line is left out.
        Register(client, rect,
                 fStereo ? Texts({own}, {kLCDWithShift, kLCDWithOption})
                         : Texts({own}, {kLCDWithCmd, kLCDWithShift, kLCDWithOption}));
    };
    if (!fStereo)
        control(fPan->GetRect(), kLCDPan);
    else if (fShowsWidth)
        Register(client, fPan->GetRect(), Texts({kLCDWidth1, kLCDWidth2, kLCDWithShift, kLCDWithOption}));
    else
        Register(client, fPan->GetRect(), Texts({kLCDBalance1, kLCDBalance2, kLCDWithShift, kLCDWithOption}));
    control(fSolo->GetRect(), kLCDSolo);
    control(fMute->GetRect(), kLCDMute);
    control(fFader->GetRect(), kLCDFader);
    control(fFader->GetReadoutRect(), kLCDFader);
    Register(client, GetLocalRect(), Texts({}));
}

bool MixUILegacy::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void MixUILegacy::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    ForwardMouse(fClient.get(), info, p);
}

void MixUILegacy::DoDraw(Zorbine::DrawingContext& context)
{
    // The wrapper lets Draw work on any ControlCanvas, not just a live drawing context.
    ContextCanvas canvas(context);
    Draw(canvas);
}

void MixUILegacy::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fBackground, {0, 0});
    canvas.SetupFont(Zorbine::FontID(1), 8, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("SOLO"), kSoloStringRect, Zorbine::TextAlignment(2));
    canvas.DrawString(Zorbine::LookupString("MUTE"), kMuteStringRect, Zorbine::TextAlignment(2));
}
