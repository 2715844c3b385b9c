/*
 * Shows and controls one mix bus: its output name or assignment menu, fader, mute and level
 * meters. The mode is derived from the device once, at construction, and decides which child views
 * exist, where they sit and which images are drawn; a bus change only rebinds them. Connect looks
 * up the bus's Values and, outside the assignable mode, the output channel the bus feeds. It does
 * not release an earlier bus itself, so Disconnect has to run between two Connects, as the row's
 * ReconnectInputsUI does. Flyover rects are taken from the placed views and have to be registered
 * after them.
 */
#include "classic/MixMasterUILegacy.h"

#include "classic/ClassicHelp.h"
#include "classic/MixUILegacy.h"

#include "controls/ChannelNameViews.h"
#include "controls/ConsoleSkin.h"
#include "controls/ControlCanvas.h"
#include "controls/FaderView.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/ValueButtons.h"
#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

using namespace Classic;
using namespace LCDLegacyStrings;

namespace
{
constexpr Zorbine::Rect kTextOutputRect{3, 17, 74, 10};
constexpr Zorbine::Point kMixAssignMenuOffset{0, 30};
constexpr Zorbine::Rect kBusMuteStringRect{3, 167, 21, 8};
constexpr Zorbine::Point kSecondMeterOffset{72, 84};
constexpr float kAssignableShift = 9;
constexpr Zorbine::Point kCardMuteShift{57, 127};
constexpr Device::eDeviceFeature kCardMixMaster = 15;
constexpr DevType kFixedRoutingTypes = 20; // the mask covers DevTypes below this
// Mix bus parameters of page 0, output parameters of page 0.
constexpr unsigned long kAssign = 1, kBusMute = 2, kBusFader = 3, kLeftLevel = 4, kRightLevel = 5,
                        kOutputNameOfBus = 10;
constexpr unsigned long kOutputName = 5, kOutputPair = 8, kOutputPeakLevel = 12;
constexpr unsigned long kPeakHoldTime = 3;

Zorbine::Point Moved(Zorbine::Point p, float dx, float dy = 0)
{
    return {p.x + dx, p.y + dy};
}
Zorbine::Rect Moved(Zorbine::Rect r, float dx, float dy = 0)
{
    return {r.x + dx, r.y + dy, r.width, r.height};
}
} // namespace

// The card feature is tested last and wins over the routing mask. The mask holds one bit for each
// DevType, so type 3 tests 1 << 3 = 8; the range test in front keeps larger types from shifting
// past the mask. Without a device the strip is assignable.
MixMasterUILegacy::eMode MixMasterUILegacy::ModeOf(Device* device)
{
    if (device == nullptr)
        return kAssignable;
    eMode mode = kAssignable;
    const DevType type = device->GetDevType();
    if (type < kFixedRoutingTypes && ((1u << type) & kFixedRoutingMask) != 0)
        mode = kFixed;
    if (device->GetDeviceFeatures(kCardMixMaster))
        mode = kCard;
    return mode;
}

// Starts from one common set of positions and shifts it by mode. On the card only the mute and its
// text, the fader, the readout and the first meter move: the mute text goes from (3, 167) to (60,
// 294). In the other modes everything but the second meter moves right by 9, so the background
// goes from (0, 57) to (9, 57).
MixMasterUILegacy::Placement MixMasterUILegacy::PlacementOf(eMode mode)
{
    Placement p{{0, 57},
                kTextOutputRect,
                kMixAssignMenuOffset,
                kMixAssignMenuOffset,
                Moved(kMixAssignMenuOffset, 2, 2),
                kSoloButtonOffset,
                kBusMuteStringRect,
                kFaderOffset,
                kFaderReadoutOffset,
                Classic::kLevelMeterOffset,
                kSecondMeterOffset};
    if (mode == kCard)
    {
        p.mute = Moved(p.mute, kCardMuteShift.x, kCardMuteShift.y);
        p.muteText = Moved(p.muteText, kCardMuteShift.x, kCardMuteShift.y);
        p.fader = Moved(p.fader, -21);
        p.readout = Moved(p.readout, -27);
        p.meter = Moved(p.meter, -17);
        return p;
    }
    // The first ten entries move right; the second meter is not used.
    for (Zorbine::Point* point :
         {&p.background, &p.assignMenu, &p.nameWell, &p.nameLabel, &p.mute, &p.fader, &p.readout, &p.meter})
        *point = Moved(*point, kAssignableShift);
    p.outputText = Moved(p.outputText, kAssignableShift);
    p.muteText = Moved(p.muteText, kAssignableShift);
    return p;
}

// The initializers of fPlacement and the images read fMode, and members are initialized in
// declaration order, so fMode has to stay declared ahead of them. The parent is not used; the row
// places the section itself.
MixMasterUILegacy::MixMasterUILegacy(Zorbine::RequestHandler* successor, Device* device,
                                     Zorbine::View* /*parent*/, LCDLegacy* lcd)
    : Zorbine::RequestHandler(successor), fDevice(device), fMode(ModeOf(device)),
      fPlacement(PlacementOf(fMode)),
      fBackground(GetSkinImage(fMode == kCard ? kChannelStripMMPCI : kChannelStripMMLegacy)),
      fNameWell(GetSkinImage(fMode == kCard ? kChannelNameWideWell : kChannelNameWell))
{
    SetDimensions(Classic::kMixMasterSize);
    // Exactly one of fAssignMenu and fNameLabel is created, and the other stays null. Later
    // methods test the pointers instead of the mode.
    if (fMode == kAssignable)
    {
        fAssignMenu = std::make_unique<MixAssignMenu>(device);
        fAssignMenu->PlaceInView(this, fPlacement.assignMenu);
        fAssignMenu->ShowHide(true);
    }
    else
    {
        fNameLabel = std::make_unique<ChannelNameStaticView>();
        fNameLabel->PlaceInView(this, fPlacement.nameLabel);
        fNameLabel->SetSize(fMode == kCard ? ChannelNameStaticView::kWide : ChannelNameStaticView::kNormal);
        fNameLabel->ShowHide(true);
    }
    fFader = std::make_unique<FaderView>(this);
    fFader->MoveToFader(fPlacement.fader);
    fFader->MoveToReadout(fPlacement.readout);
    fFader->ShowHide(true);
    fMute = std::make_unique<YellowButton>();
    fMute->PlaceInView(this, fPlacement.mute);
    fMute->ShowHide(true);
    fMeter = std::make_unique<BusInputLevelLegacy>();
    fMeter->PlaceInView(this, fPlacement.meter);
    fMeter->ShowHide(true);
    if (fMode == kCard)
    {
        fSecondMeter = std::make_unique<BusInputLevelLegacy>();
        fSecondMeter->PlaceInView(this, fPlacement.secondMeter);
        fSecondMeter->ShowHide(true);
    }
    // SetFlyoverRects dereferences the client and reads the rects of the views, so both must exist
    // by now.
    fClient = std::make_unique<LCDMixMasterClient>(lcd);
    SetFlyoverRects();
}

MixMasterUILegacy::~MixMasterUILegacy()
{
    Disconnect();
}

// Finds the first output channel whose pair number equals the bus's assignment, both compared as
// counts rather than floats. If the outputs carry pairs 0, 0, 1, 1 and the bus is assigned to 1,
// the answer is 2. It is empty when the bus has no assignment Value or no output matches. The
// device must not be null, which Connect checks first.
std::optional<unsigned long> MixMasterUILegacy::FoundOutput(unsigned long bus) const
{
    Value* assign = fDevice->GetMixBusValueByName(bus, 0, kAssign);
    if (assign == nullptr)
        return std::nullopt;
    const uint32_t a = UIValueAsCount(assign->GetUIControlValue());
    for (unsigned long i = 0; i < fDevice->GetNumOutputChannels(); ++i)
    {
        Value* pair = fDevice->GetOutputChannelValueByName(i, 0, kOutputPair);
        if (pair != nullptr && UIValueAsCount(pair->GetUIControlValue()) == a)
            return i;
    }
    return std::nullopt;
}

void MixMasterUILegacy::Connect(unsigned long bus)
{
    if (fDevice == nullptr)
        return;
    std::optional<unsigned long> found;
    if (fMode != kAssignable)
        found = FoundOutput(bus);
    if (fNameLabel)
    {
        // Falls back to the name held by the bus itself when no output matches.
        Value* name = found ? fDevice->GetOutputChannelValueByName(*found, 0, kOutputName)
                            : fDevice->GetMixBusValueByName(bus, 0, kOutputNameOfBus);
        if (name != nullptr)
            fNameLabel->Connect(name);
    }
    else if (fAssignMenu)
    {
        fAssignMenu->Connect(bus);
    }
    if (Value* mute = fDevice->GetMixBusValueByName(bus, 0, kBusMute))
        fMute->Connect(mute);
    if (Value* fader = fDevice->GetMixBusValueByName(bus, 0, kBusFader))
        fFader->Connect(fader);
    Value* left = fDevice->GetMixBusValueByName(bus, 0, kLeftLevel);
    Value* right = fDevice->GetMixBusValueByName(bus, 0, kRightLevel);
    // The meter takes both sides or nothing; with one Value missing it stays unconnected.
    if (left != nullptr && right != nullptr)
        fMeter->Connect(left, right);
    if (Value* hold = fDevice->GetDeviceValueByName(kPeakHoldTime))
        fMeter->ConnectPeakHoldTime(hold);
    // The second meter shows the output pair itself, taking the channel after the found one as the
    // right side: found 2 reads channels 2 and 3. Without a match it stays unconnected.
    if (fSecondMeter && found)
    {
        Value* outLeft = fDevice->GetOutputChannelValueByName(*found, 0, kOutputPeakLevel);
        Value* outRight = fDevice->GetOutputChannelValueByName(*found + 1, 0, kOutputPeakLevel);
        if (outLeft != nullptr && outRight != nullptr)
            fSecondMeter->Connect(outLeft, outRight);
    }
    fClient->Connect(fDevice);
    SetFlyoverRects();
}

// Needs no device and no earlier Connect. Only the views that depend on the mode are tested for
// null, since the constructor creates the others in every mode.
void MixMasterUILegacy::Disconnect()
{
    if (fNameLabel)
        fNameLabel->Disconnect();
    if (fAssignMenu)
        fAssignMenu->Disconnect();
    if (fSecondMeter)
        fSecondMeter->Disconnect();
    fMute->Disconnect();
    fFader->Disconnect();
    fMeter->Disconnect();
    fClient->Disconnect();
}

void MixMasterUILegacy::SetFlyoverRects()
{
    LCDClient& client = *fClient;
    if (fNameLabel)
        Register(client, fNameLabel->GetRect(), Texts({}));
    else if (fAssignMenu)
        Register(client, fAssignMenu->GetRect(), Texts({kLCDBusAssign1, kLCDBusAssign2}));
    Register(client, fFader->GetRect(), Texts({kLCDBusFader, kLCDWithOption}));
    Register(client, fFader->GetReadoutRect(), Texts({kLCDBusFader, kLCDWithOption}));
    Register(client, fMute->GetRect(), Texts({kLCDBusMute, kLCDWithOption}));
    // The whole section is registered after the controls it encloses, with no texts of its own.
    Register(client, GetLocalRect(), Texts({}));
}

bool MixMasterUILegacy::SupportsFeature(ViewFeature feature)
{
    return feature == kViewFeatureClicks || feature == kViewFeatureMousePosition ||
           feature == kViewFeatureTransparent;
}

void MixMasterUILegacy::DoMousePosition(MousePosInfo info, Zorbine::Point const& p, unsigned long)
{
    ForwardMouse(fClient.get(), info, p);
}

void MixMasterUILegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

// Later drawing covers earlier, so the background comes first and the texts last. The name well is
// drawn only behind a name label; in the assignable mode the menu sits in that place.
void MixMasterUILegacy::Draw(ControlCanvas& canvas)
{
    canvas.DrawImage(fBackground, fPlacement.background);
    if (fNameLabel)
        canvas.DrawImage(fNameWell, fPlacement.nameWell);
    canvas.SetupFont(Zorbine::FontID(1), 10, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("OUTPUT"), fPlacement.outputText, Zorbine::TextAlignment(1));
    canvas.SetupFont(Zorbine::FontID(1), 8, kRGBABlack70);
    canvas.DrawString(Zorbine::LookupString("MUTE"), fPlacement.muteText, Zorbine::TextAlignment(2));
}
