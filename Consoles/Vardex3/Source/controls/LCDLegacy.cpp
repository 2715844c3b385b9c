/*
 * Turns mouse movement and changes of Values into the text of a simulated LCD. A client finds the
 * rectangle under the mouse, takes over the display at once and starts a timer; when that fires,
 * the rectangle's four identifiers are looked up in the display's text table and stored as its
 * help lines, along with the client's two descriptions. Value callbacks refresh those descriptions
 * or, on the card display, three fader counts. Classes that bind Values release them on
 * disconnecting and on destruction, and merely drop the pointer when the Value goes first.
 */
#include "controls/LCDLegacy.h"

#include "controls/ConsoleSkin.h"

#include "model/ChannelStripNames.h"
#include "model/Device.h"
#include "model/Value.h"

#include "XML/XMLSerializableUtils.h"

#include <algorithm>
#include <cmath>

namespace LCDLegacyStrings
{
namespace
{
// Indexed directly by eLCDString, so the order must match the enum: kLCDPhantom is 5 and
// "LCDPhantom" is element 5. A key missing at the end would still compile and leave a null pointer
// in the last element.
constexpr char const* kKeys[kNumLCDStrings] = {"",
                                               "LCDInputMute",
                                               "LCDTrim",
                                               "LCDPhase",
                                               "LCDPad",
                                               "LCDPhantom",
                                               "LCDBoost",
                                               "LCDInputLevel1",
                                               "LCDInputLevel2",
                                               "LCDStereoness1",
                                               "LCDStereoness2",
                                               "LCDEnableHWFC1",
                                               "LCDEnableHWFC2",
                                               "LCDSolo",
                                               "LCDMute",
                                               "LCDPan",
                                               "LCDBalance1",
                                               "LCDBalance2",
                                               "LCDWidth1",
                                               "LCDWidth2",
                                               "LCDFader",
                                               "LCDBusMute",
                                               "LCDBusFader",
                                               "LCDBusSelect",
                                               "LCDBusAssign1",
                                               "LCDBusAssign2",
                                               "LCDTalkInput",
                                               "LCDListenInput",
                                               "LCDTalkEnable",
                                               "LCDTalkLink",
                                               "LCDListenEnable",
                                               "LCDTalkAtt1",
                                               "LCDTalkAtt2",
                                               "LCDListenAtt1",
                                               "LCDListenAtt2",
                                               "LCDTalkConfigure1",
                                               "LCDTalkConfigure2",
                                               "LCDScopeStreamL",
                                               "LCDScopeStreamR",
                                               "LCDWithShift",
                                               "LCDWithShiftInputs",
                                               "LCDWithShiftInputs1-4",
                                               "LCDWithShiftInputs5-8",
                                               "LCDWithOption",
                                               "LCDOptionLockOn",
                                               "LCDWithCmd"};
} // namespace

char const* Key(int32_t id)
{
    return IsValid(id) ? kKeys[id] : nullptr;
}
} // namespace LCDLegacyStrings

uint32_t UIValueAsCount(float uiValue)
{
    if (std::isnan(uiValue) || uiValue <= 0)
        return 0;
    // Converting a float outside the target's range is undefined, so not-a-number, negatives and
    // large values are dealt with before the cast. The limit is 2^32 itself because a float cannot
    // hold 4294967295 exactly. For example, 2.9 gives 2 and 5e9 gives 4294967295.
    if (uiValue >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(uiValue);
}

namespace
{
constexpr Zorbine::Rect R = LCDLegacy::kLCDLegacyReadoutRect;

// (left, top, right, bottom) as a rectangle.
constexpr Zorbine::Rect RectOfEdges(float left, float top, float right, float bottom)
{
    // Zorbine::Rect takes a width and height, while the layout below is written as edges. The
    // first line's edges 16, 12, 227, 29 become {16, 12, 211, 17}.
    return Zorbine::Rect{left, top, right - left, bottom - top};
}

struct LineLook
{
    unsigned long points;
    Zorbine::Rect rect;
};

// Descriptions 1 and 2, then help lines 1 to 4 of the plain LCD.
constexpr LineLook kLines[LCDLegacy::kNumLines] = {
    {18, RectOfEdges(R.x + 8, R.y + 4, R.x + R.width - 8, R.y + 21)},
    {11, RectOfEdges(R.x + 8, R.y + 24, R.x + R.width - 8, R.y + 35)},
    {11, RectOfEdges(R.x + 8, R.y + 50, R.x + R.width - 8, R.y + 60)},
    {11, RectOfEdges(R.x + 16, R.y + 61, R.x + R.width - 8, R.y + 71)},
    {11, RectOfEdges(R.x + 16, R.y + 72, R.x + R.width - 8, R.y + 82)},
    {11, RectOfEdges(R.x + 16, R.y + 83, R.x + R.width - 8, R.y + 93)},
};
// Makes room for the usage lines: the fourth help line normally spans y 91 to 101 and would run
// into the first usage line, which starts at 96. Raised by 10 it ends at 91.
constexpr float kPCIHelpShift = 10;
constexpr Zorbine::Rect kUsageRects[3] = {RectOfEdges(R.x + 8, R.y + 88, R.x + R.width - 8, R.y + 98),
                                          RectOfEdges(R.x + 8, R.y + 99, R.x + R.width - 8, R.y + 109),
                                          RectOfEdges(R.x + 8, R.y + 110, R.x + R.width - 8, R.y + 120)};
} // namespace

// ---- LCDLegacy

LCDLegacy::LCDLegacy()
    : fBackground(GetSkinImage(kLCDBackgroundLegacy)), fGlare(GetSkinImage(kLCDGlareLegacy))
{
    // Starts at 1 so that entry 0 stays the empty text, which HelpText also returns for
    // identifiers outside the table.
    for (int32_t id = 1; id < LCDLegacyStrings::kNumLCDStrings; ++id)
        fTable[id] = Zorbine::LookupString(LCDLegacyStrings::Key(id));
    SetDimensions(DSP::kLCDLegacySize);
}

LCDLegacy::~LCDLegacy() = default;

bool LCDLegacy::SupportsFeature(ViewFeature feature)
{
    return feature == 0 || feature == 4;
}

void LCDLegacy::DoDraw(Zorbine::DrawingContext& context)
{
    ContextCanvas canvas(context);
    Draw(canvas);
}

UString const& LCDLegacy::HelpText(int32_t id) const
{
    return LCDLegacyStrings::IsValid(id) ? fTable[id] : fTable[0];
}

bool LCDLegacy::AllLinesEmpty() const
{
    return std::all_of(fDescriptions.begin(), fDescriptions.end(),
                       [](UString const& s) { return s.empty(); }) &&
           std::all_of(fHelp.begin(), fHelp.end(), [](UString const& s) { return s.empty(); });
}

void LCDLegacy::DrawLines(ControlCanvas& canvas, float helpShift)
{
    for (int i = 0; i < kNumLines; ++i)
    {
        UString const& text = i < 2 ? fDescriptions[i] : fHelp[i - 2];
        if (text.empty())
            continue;
        // A copy, so the shift for the card display leaves the shared layout table untouched.
        Zorbine::Rect r = kLines[i].rect;
        if (i >= 2)
            r.y -= helpShift;
        canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, kLines[i].points, kRGBABlueMeterText);
        canvas.DrawString(text, r, Zorbine::kTextAlignLeft);
    }
}

void LCDLegacy::Draw(ControlCanvas& canvas)
{
    if (AllLinesEmpty())
    {
        const Zorbine::Size size = GetDimensions();
        // Centres the image plus one pixel, then drops the fraction to land on whole pixels: a
        // view 100 wide with an image 81 wide gives 9.5 + 1 = 10.5, drawn at 10.
        const float x = std::trunc((size.width - fBackground->GetWidth()) * 0.5f + 1);
        const float y = std::trunc((size.height - fBackground->GetHeight()) * 0.5f + 1);
        canvas.DrawImage(fBackground, Zorbine::Point{x, y});
    }
    else
        DrawLines(canvas, 0);
    // Drawn last in both cases so that the glare lies over the text or the background image.
    canvas.DrawImage(fGlare, Zorbine::Point{0, 0});
}

void LCDLegacy::Connect(Device*) {}

void LCDLegacy::Disconnect() {}

void LCDLegacy::DisplayStrings(LCDClient* client, eLCDString a, eLCDString b, eLCDString c, eLCDString d)
{
    if (client != fClient)
        return;
    // All four are checked before any is stored: one bad identifier leaves the previous help lines
    // whole, and the table is never indexed out of range.
    for (eLCDString id : {a, b, c, d})
        if (!LCDLegacyStrings::IsValid(id))
            return;
    fHelp = {fTable[a], fTable[b], fTable[c], fTable[d]};
    Inval();
}

void LCDLegacy::SetDescriptions(LCDClient* client, UString const& line1, UString const& line2)
{
    if (client != fClient)
        return;
    fDescriptions = {line1, line2};
    Inval();
}

void LCDLegacy::ClearDisplay(LCDClient* client)
{
    if (client != fClient)
        return;
    fDescriptions = {};
    fHelp = {};
    // From here on this client's calls are ignored too, until OnMouseOver makes it current again.
    fClient = nullptr;
    Inval();
}

// ---- LCDLegacyPCI

namespace
{
constexpr unsigned long kUsageParams[3] = {13, 14, 15}; // sequencer, console, card faders
}

LCDLegacyPCI::LCDLegacyPCI()
{
    SetDimensions(DSP::kLCDLegacyPCISize);
}

LCDLegacyPCI::~LCDLegacyPCI()
{
    // Called in a destructor, this resolves to this class's own version, which unregisters the
    // object from its Values before it goes away.
    Disconnect();
}

void LCDLegacyPCI::Connect(Device* device)
{
    fDevice = device;
    if (device == nullptr)
        return;
    for (int i = 0; i < 3; ++i)
    {
        Value* value = device->GetDeviceValueByName(kUsageParams[i]);
        if (value == nullptr)
            continue;
        if (fValues[i] != nullptr && fValues[i] != value)
            fValues[i]->DisconnectUIControl(this);
        // The slot is filled before registering, so a SetValue arriving during registration would
        // already find its match. The count is then read directly and does not depend on such a
        // call.
        fValues[i] = value;
        value->SetUIControl(this, true);
        fCounts[i] = UIValueAsCount(value->GetUIControlValue());
    }
}

void LCDLegacyPCI::Disconnect()
{
    for (Value*& value : fValues)
        if (value != nullptr)
        {
            value->DisconnectUIControl(this);
            value = nullptr;
        }
    fCounts = {};
}

void LCDLegacyPCI::SetValue(Value* value, float uiValue)
{
    // The null test keeps a null Value from matching empty slots. The loop does not stop at a
    // match, so a Value held in two slots updates both counts.
    for (int i = 0; i < 3; ++i)
        if (value != nullptr && value == fValues[i])
            fCounts[i] = UIValueAsCount(uiValue);
    Inval();
}

// Only the pointer is dropped, so a later Disconnect does not call a Value that no longer exists.
// The count keeps its last number.
void LCDLegacyPCI::ValueDestroyed(Value* value)
{
    for (Value*& slot : fValues)
        if (slot == value)
            slot = nullptr;
}

std::array<UString, 3> LCDLegacyPCI::UsageLines() const
{
    auto join = [](std::initializer_list<UString> parts)
    {
        UString line;
        for (UString const& part : parts)
        {
            // A space goes in only once the line has text, so an empty first part causes no
            // leading blank.
            if (!line.empty())
                line.append(UString(" ", UString::kUTF8Encoding));
            line.append(part);
        }
        return line;
    };
    auto num = [](uint64_t n) { return NumToUString(static_cast<long>(n), kDecimalFormat); };
    // Summed in 64 bits: two counts near 2^32 must not wrap to a small number.
    const uint64_t used = uint64_t(fCounts[0]) + fCounts[1];
    return {join({num(used), Zorbine::LookupString("outOf"), num(fCounts[2]),
                  Zorbine::LookupString("fadersInUse")}),
            join({Zorbine::LookupString("SequencerUsing"), num(fCounts[0]), Zorbine::LookupString("faders")}),
            join({Zorbine::LookupString("VardexUsing"), num(fCounts[1]), Zorbine::LookupString("faders")})};
}

void LCDLegacyPCI::Draw(ControlCanvas& canvas)
{
    const uint64_t used = uint64_t(fCounts[0]) + fCounts[1];
    // Red needs strictly more faders used than the card has: 20 + 12 of 32 stays blue, 20 + 13
    // turns red. This font serves all three usage lines, so they are drawn before DrawLines sets
    // its own.
    canvas.SetupFont(Zorbine::kFontBoldCondensedLocalizable, 11,
                     fCounts[2] < used ? kRGBARedText : kRGBABlueMeterText);
    const std::array<UString, 3> usage = UsageLines();
    for (int i = 0; i < 3; ++i)
        canvas.DrawString(usage[i], kUsageRects[i], Zorbine::kTextAlignLeft);
    if (!AllLinesEmpty())
        DrawLines(canvas, kPCIHelpShift);
    canvas.DrawImage(fGlare, Zorbine::Point{0, 0});
}

// ---- LCDClient

LCDClient::LCDClient(LCDLegacy* lcd) : fLCD(lcd) {}

LCDClient::~LCDClient()
{
    ClearAllRects();
}

void LCDClient::SetRect(Zorbine::Rect rect, eLCDString a, eLCDString b, eLCDString c, eLCDString d)
{
    // Reduces a rectangle to its sorted edges, so one given with negative extent equals its
    // positive twin: {30, 0, -20, 10} and {10, 0, 20, 10} both give 10, 30, 0, 10.
    auto normalised = [](Zorbine::Rect const& r)
    {
        const float left = r.width >= 0 ? r.x : r.x + r.width;
        const float right = r.width >= 0 ? r.x + r.width : r.x;
        const float top = r.height >= 0 ? r.y : r.y + r.height;
        const float bottom = r.height >= 0 ? r.y + r.height : r.y;
        return std::array<float, 4>{left, right, top, bottom};
    };
    const auto wanted = normalised(rect);
    for (auto& entry : fEntries)
        if (normalised(entry->rect) == wanted)
        {
            entry->strings = {a, b, c, d};
            if (fLCD != nullptr && fHovered != nullptr)
                SetLCDStrings();
            return;
        }
    // Each entry is allocated separately so that its address survives growth of the vector;
    // fHovered points straight at an entry.
    fEntries.push_back(std::make_unique<FlyoverEntry>(rect, std::array<eLCDString, 4>{a, b, c, d}));
}

void LCDClient::SetRect(Zorbine::Rect, UString const&, UString const&, UString const&, UString const&) {}

void LCDClient::SetLCDStrings()
{
    if (fLCD == nullptr)
        return;
    // Without a hovered entry the help lines stay as they are and only the descriptions are sent.
    // The display drops both calls unless this client is current.
    if (fHovered != nullptr)
    {
        auto const& s = fHovered->strings;
        fLCD->DisplayStrings(this, s[0], s[1], s[2], s[3]);
    }
    fLCD->SetDescriptions(this, fDescription1, fDescription2);
}

void LCDClient::SetDescriptions(UString const& line1, UString const& line2)
{
    fDescription1 = line1;
    fDescription2 = line2;
}

// Where rectangles overlap, or share an edge, the one registered first wins, so registration order
// matters.
LCDClient::FlyoverEntry* LCDClient::FindFirstRect(Zorbine::Point const& p) const
{
    for (auto const& entry : fEntries)
    {
        Zorbine::Rect const& r = entry->rect;
        if (r.width > 0 && r.height > 0 && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y &&
            p.y <= r.y + r.height)
            return entry.get();
    }
    return nullptr;
}

void LCDClient::RestartDelay()
{
    SetInterval(kDelaySeconds);
    Start();
}

void LCDClient::OnMouseOver(Zorbine::Point const& p)
{
    FlyoverEntry* found = FindFirstRect(p);
    // A gap between rectangles keeps the last entry hovered; only OnMouseOut ends that. Movement
    // within the same entry returns too, so it does not keep postponing the text.
    if (found == nullptr || found == fHovered)
        return;
    fHovered = found;
    // Taking over before the delay matters when the mouse goes from one client to another: the old
    // client's pending ClearDisplay is then ignored and the display does not go blank in between.
    if (fLCD != nullptr)
        fLCD->SetLCDClient(this);
    RestartDelay();
}

void LCDClient::OnMouseOut()
{
    // The client stays current on the display until the timer fires; otherwise its own
    // ClearDisplay would be ignored.
    fHovered = nullptr;
    RestartDelay();
}

void LCDClient::DoTimerCallback()
{
    if (fLCD != nullptr)
    {
        // Decided when the timer fires, not when it was started, so leaving and re-entering within
        // the delay shows text and does not clear it.
        if (fHovered != nullptr)
            SetLCDStrings();
        else
            fLCD->ClearDisplay(this);
    }
    // Makes the timer fire once per RestartDelay.
    Stop();
}

void LCDClient::ClearAllRects()
{
    Stop();
    fEntries.clear();
    // The entries have just been freed, so a kept pointer would dangle.
    fHovered = nullptr;
}

// ---- Values the clients listen to

void LCDBoundValues::Bind(Value*& slot, Value* value, UIControl* control)
{
    // Overwrites the slot without unregistering what it held, so callers release first. A null
    // Value just empties the slot.
    slot = value;
    if (value != nullptr)
        value->SetUIControl(control, true);
}

// Does nothing more on an empty slot, so disconnecting twice, or before any connection, is
// harmless.
void LCDBoundValues::Release(Value*& slot, UIControl* control)
{
    if (slot != nullptr)
        slot->DisconnectUIControl(control);
    slot = nullptr;
}

void LCDBoundValues::Forget(Value* gone, std::initializer_list<Value**> slots)
{
    for (Value** slot : slots)
        if (*slot == gone)
            *slot = nullptr;
}

// ---- LCDChannelClient

LCDChannelClient::LCDChannelClient(LCDLegacy* lcd) : LCDClient(lcd) {}

LCDChannelClient::~LCDChannelClient()
{
    Disconnect();
}

void LCDChannelClient::Connect(Device* device, unsigned long strip, bool)
{
    Disconnect();
    fDevice = device;
    fStrip = static_cast<uint32_t>(strip);
    fStereo = false;
    if (device != nullptr)
    {
        // A nonzero value here marks the strip as stereo, and only then is the second name bound.
        // It is read once and not listened to, so a later change shows in fStereo only after
        // another Connect.
        if (Value* pair = device->GetInputChannelStripValueByName(strip, 0, 7, 0))
            fStereo = pair->GetUIControlValue() != 0;
        Bind(fLeftName, device->GetInputChannelStripValueByName(strip, 0, 8, 0), this);
        if (fStereo)
            Bind(fRightName, device->GetInputChannelStripValueByName(strip, 0, 8, 1), this);
    }
    UpdateChannelNames();
    SetLCDStrings();
}

void LCDChannelClient::Disconnect()
{
    Release(fLeftName, this);
    Release(fRightName, this);
}

void LCDChannelClient::UpdateChannelNames()
{
    UString name;
    UString description;
    GetStereoInputName(fDevice, fStrip, kAppendStereoIndexWhenDefault, kIncludeNone, name);
    GetChannelNameDetailedDescription(fDevice, fStrip, false, description);
    SetDescriptions(name, description);
}

// Sends the descriptions alone, so a rename leaves the help lines on the display untouched.
void LCDChannelClient::DescriptionsToLCD()
{
    UpdateChannelNames();
    if (fLCD != nullptr)
        fLCD->SetDescriptions(this, fDescription1, fDescription2);
}

void LCDChannelClient::SetValue(Value* value, float)
{
    if (value != nullptr && (value == fLeftName || value == fRightName))
        DescriptionsToLCD();
}

// The text passed in is not used: both lines are rebuilt from the device, since they are composed
// by the naming functions from device and strip.
void LCDChannelClient::SetValue(Value*, UString const&)
{
    DescriptionsToLCD();
}

void LCDChannelClient::ValueDestroyed(Value* value)
{
    Forget(value, {&fLeftName, &fRightName});
}

// ---- LCDMixMasterClient

LCDMixMasterClient::LCDMixMasterClient(LCDLegacy* lcd) : LCDClient(lcd) {}

LCDMixMasterClient::~LCDMixMasterClient()
{
    Disconnect();
}

void LCDMixMasterClient::Connect(Device* device)
{
    Disconnect();
    fDevice = device;
    if (device == nullptr)
        return;
    Bind(fBusSelect, device->GetDeviceValueByName(1), this);
    // The bus number must be known before ConnectDescriptions, which uses it to look up the bus's
    // two Values.
    if (fBusSelect != nullptr)
        fBus = UIValueAsCount(fBusSelect->GetUIControlValue());
    ConnectDescriptions();
    SetLCDStrings();
}

void LCDMixMasterClient::ConnectDescriptions()
{
    if (fDevice == nullptr)
        return;
    Bind(fBusName, fDevice->GetMixBusValueByName(fBus, 0, 8), this);
    // Read at once so that the line is right without waiting for a change to be reported.
    if (fBusName != nullptr)
        fDescription1 = fBusName->GetString();
    Bind(fSecondString, fDevice->GetMixBusValueByName(fBus, 0, 10), this);
    if (fSecondString != nullptr)
        fDescription2 = fSecondString->GetString();
}

void LCDMixMasterClient::DisconnectDescriptions()
{
    Release(fBusName, this);
    Release(fSecondString, this);
}

void LCDMixMasterClient::Disconnect()
{
    Release(fBusSelect, this);
    DisconnectDescriptions();
}

void LCDMixMasterClient::SetValue(Value* value, float uiValue)
{
    if (value == nullptr || value != fBusSelect)
        return;
    fBus = UIValueAsCount(uiValue);
    // The old bus's Values are released before the new ones are bound; otherwise Bind would
    // overwrite the slots and this client would stay registered with Values it no longer tracks.
    DisconnectDescriptions();
    ConnectDescriptions();
    SetLCDStrings();
}

void LCDMixMasterClient::SetValue(Value* value, UString const& text)
{
    // Unlike the channel client, this one takes the reported text as the line itself. Text from a
    // Value that is in neither slot is ignored.
    if (value != nullptr && value == fBusName)
        fDescription1 = text;
    else if (value != nullptr && value == fSecondString)
        fDescription2 = text;
    else
        return;
    SetLCDStrings();
}

void LCDMixMasterClient::ValueDestroyed(Value* value)
{
    Forget(value, {&fBusSelect, &fBusName, &fSecondString});
}
