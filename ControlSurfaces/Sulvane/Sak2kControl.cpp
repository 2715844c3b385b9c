/*
 * Translates between a group and one surface that speaks in three-byte controller messages and
 * whole-line display messages. Input enters at HandleMidiMsg, which sorts it into faders, knobs
 * and buttons; button presses and releases are offered to GetMasterBtnType first and reach
 * HandleButton only when it declines. For output, the group's bus mode and fMuteSoloMode together
 * decide which strip lights are sent. fLine0 and fLine1 hold the two name lines as complete
 * messages, which are patched in place and sent again whole.
 */
#include "Sak2kControl.h"

#include "GroupMaster.h"
#include "HostRequests.h"

#include <algorithm>
#include <cstring>

using namespace VardexPlugInApi;

namespace
{
constexpr Byte kSak2kController = 0xB0;
constexpr size_t kTextAt = 10; // the characters of a line message start here
constexpr Byte kLineHeader[] = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x00, 0x44, 0x70};

// Fills all 91 bytes: the header in 0 to 7, the line number in 8, a zero in 9, the text in 10 to
// 89 and the end byte in 90. Short text is padded with spaces and long text is cut at 80
// characters.
void BuildLine(std::array<Byte, Sak2kControl::kLineMessageSize>& message, Byte line, std::string const& text)
{
    std::memcpy(message.data(), kLineHeader, sizeof kLineHeader);
    message[8] = line;
    message[9] = 0x00;
    for (size_t i = 0; i < Sak2kControl::kLineWidth; ++i)
        message[kTextAt + i] = i < text.size() ? SurfaceChar(text[i]) : ' ';
    message[Sak2kControl::kLineMessageSize - 1] = 0xF7;
}
} // namespace

Sak2kControl::Sak2kControl(MidiDevice const& device, GroupMaster* group) : ControlSurface(device, group)
{
    // Makes both lines valid blank messages, since SetFaderScribbleName changes only five
    // characters before sending one.
    BuildLine(fLine0, 0, std::string());
    BuildLine(fLine1, 1, std::string());
}

Sak2kControl::~Sak2kControl()
{
    // Must be set before SetMuteSoloMode, which would otherwise call RefreshAll on a group that is
    // being destroyed.
    fDestroying = true;
    SendHello();
    SetMuteSoloMode(0);
}

void Sak2kControl::SendHello()
{
    const Byte reset[] = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x7F, 0x44, 0x00, 0x00, 0x00, 0x53, 0x00, 0xF7};
    port.SendMsg(reset, sizeof reset);
    // Lets the first message leave completely before the second is queued; the wait at the end
    // does the same for whatever the caller sends next.
    port.WaitForMidiToEmpty();
    const Byte identify[] = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x7F, 0x41, 0x00, 0x00, 0x33,
                             0x02, 0x00, 0x12, 0x01, 'Q',  'l',  'l',  'n',  0xF7};
    port.SendMsg(identify, sizeof identify);
    port.WaitForMidiToEmpty();
}

void Sak2kControl::Init()
{
    SendHello();
    SetMuteSoloMode(0);
}

void Sak2kControl::SetMuteSoloMode(uint32_t mode)
{
    // An unchanged mode sends nothing and spares the group a full redraw.
    if (mode == fMuteSoloMode)
        return;
    fMuteSoloMode = mode;
    // The redraw drops this surface's output not yet sent, so the light goes after it.
    if (!fDestroying)
        group->RefreshAll();
    SetSwitchLED(kLEDMuteSoloFunction, mode == 1);
}

void Sak2kControl::FlushFaders(bool force)
{
    for (uint32_t f = 0; f <= kMasterFader; ++f)
    {
        uint32_t value = 0;
        if (!TakeFaderToSend(f, force, &value))
            continue;
        // The clamp keeps the value within the seven bits of a MIDI data byte.
        const auto v = static_cast<Byte>(std::min<uint32_t>(ScaleValue(value, 32768, 127), 127));
        SendBytes({kSak2kController, static_cast<Byte>(f == kMasterFader ? 0x1F : 0x17 + f), v});
    }
}

// Light numbers match the button numbers in HandleButton and GetMasterBtnType: 0x13 is button 19,
// 0x1F is button 31. An index without a light, or one hidden by the current mode, leaves light at
// -1 and sends nothing.
void Sak2kControl::SetSwitchLED(uint8_t index, bool on)
{
    const bool busMode = group->IsBusMode();
    int light = -1;
    Byte state = on ? 1 : 0;
    if (index >= 20 && index <= 35)
    {
        // Indexes 20 to 35 and 4 to 19 share lights 1 to 16, so 20 and 4 both mean light 1. At
        // most one range gets through at a time: this one in bus mode or mute mode, the other in
        // solo mode outside bus mode.
        if (busMode || fMuteSoloMode == 0)
            light = index - 19;
    }
    else if (index >= 4 && index <= 19)
    {
        if (!busMode && fMuteSoloMode == 1)
            light = index - 3, state = on ? 0x25 : 0;
    }
    else if (index >= 36 && index <= 51)
        light = index - 27;
    else if (index == kLEDPanMode)
        light = 0x13;
    else if (index == kLEDChannelMode)
        light = 0x1E;
    else if (index == kLEDBusMode)
        light = 0x1F;
    else if (index == kLEDMuteSoloFunction)
        light = 0x00;
    else if (index == kLEDMasterMute)
        light = 0x11;
    if (light < 0)
        return;
    SendBytes({kSak2kController, state, static_cast<Byte>(light)});
}

void Sak2kControl::SendPan(uint32_t strip, uint32_t value)
{
    // Strip 0 uses controller 0x53, the same number its knob sends in HandleMidiMsg. The masks
    // keep both bytes within seven bits.
    SendBytes({kSak2kController, static_cast<Byte>((0x53 + strip) & 0x7F),
               static_cast<Byte>((ScaleValue(value, 128, 31) + 1) & 0x7F)});
}

void Sak2kControl::SetPanTrimModeLED(uint32_t mode)
{
    SetSwitchLED(kLEDPanMode, mode == 0);
}

void Sak2kControl::SetMasterMuteLED(uint32_t value)
{
    SetSwitchLED(kLEDMasterMute, value != 0);
}

void Sak2kControl::SetFaderScribbleName(uint32_t strip, const char* name)
{
    if (strip >= kStrips)
        return;
    // The length is bounded because the name may fill its field without a terminating zero; a null
    // name becomes blanks.
    std::string text(name ? name : "", name ? strnlen(name, kRequestTextSize) : 0);
    if (text.size() < 6)
        text += "    ";
    auto& line = strip < 4 ? fLine0 : fLine1;
    // Strip 5 lies on the second line at column 43 + 10 = 53, which is bytes 63 to 67 of the
    // message. The last strip of a line ends at column 77, inside the 80.
    const size_t column = 43 + 10 * (strip % 4);
    for (size_t i = 0; i < 5; ++i)
        line[kTextAt + column + i] = i < text.size() ? SurfaceChar(text[i]) : ' ';
    port.SendMsg(line.data(), line.size());
}

void Sak2kControl::SendLine(Byte line, std::string const& text)
{
    std::array<Byte, kLineMessageSize> message{};
    BuildLine(message, line, text);
    port.SendMsg(message.data(), message.size());
}

void Sak2kControl::SendTopLine()
{
    VardexPlugInHost* host = GetCurrentHost();
    if (!host)
        return;
    const uint32_t bus = GetCurrentHostBus();
    const std::string device =
        FitText("Vardex DSP - " + hostrequest::AskText(host, kVardexBusProperty, kBusDeviceName, bus), 30);
    const std::string busName = FitText(hostrequest::AskText(host, kVardexBusProperty, kBusName, bus), 20);
    // The fields add up to the line width: 30 + 10 + 20 + 10 + 10 = 80.
    SendLine(2, device + std::string(10, ' ') + busName + " TALKBACK " + "LISTENBACK");
}

// Blanks the display only. fLine0 and fLine1 keep their names, so the next SetFaderScribbleName
// brings back the other names on its line.
void Sak2kControl::ClearLCD()
{
    for (Byte line = 0; line < 3; ++line)
        SendLine(line, std::string());
}

void Sak2kControl::HandleMidiMsg(const Byte* bytes, size_t length)
{
    // Masking the low four bits accepts the controller message on every MIDI channel.
    if (!GetCurrentHost() || !bytes || length < 3 || (bytes[0] & 0xF0) != kSak2kController)
        return;
    const Byte c = bytes[1] & 0x7F, v = bytes[2] & 0x7F;
    if (c == 0 || c == 1)
    {
        // Here the controller number carries the state, 1 for pressed and 0 for released, and the
        // value carries the button.
        if (!GetMasterBtnType(v, c == 1))
            HandleButton(v, c == 1);
    }
    else if (c == 2)
        HandleButton(v, true);
    else if (c >= 0x17 && c <= 0x1F)
        FaderMoved(c == 0x1F ? kMasterFader : c - 0x17u, ScaleValue(v, 127, 32768));
    else if (c >= 0x53 && c <= 0x5A && v != 0)
        TurnKnob(c - 0x53u, v > 0x40, v <= 0x40 ? v : 128 - v);
}

void Sak2kControl::HandleButton(Byte button, bool pressed)
{
    // Handled before the release check, because GetMods needs to see the key go up as well as
    // down.
    if (button == 56)
    {
        fShift = pressed;
        return;
    }
    if (!pressed)
        return;
    const bool busMode = group->IsBusMode();
    if (button == 0)
    {
        // fStripSolo decides what the strip buttons do and fMuteSoloMode which lights they show,
        // so both are switched together.
        fStripSolo = !fStripSolo;
        SetMuteSoloMode(fMuteSoloMode == 0 ? 1 : 0);
    }
    else if (button >= 1 && button <= 8)
    {
        const uint32_t strip = button - 1u;
        if (busMode)
        {
            // The strip shows a bus: its button mutes that bus (a solo has no bus to act on).
            if (!fStripSolo)
                ToggleStripBusMute(strip);
        }
        else
            ToggleChannel(strip, fStripSolo ? kChannelSolo : kChannelMute, GetCurrentHostBus());
    }
    else if (button >= 9 && button <= 16)
    {
        if (busMode)
            SelectStripBus(button - 9u);
    }
    else if (button == 17)
        ToggleBus(GetCurrentHost(), kBusMute, GetCurrentHostBus());
}

// Returns true for its buttons on release too, so that HandleButton does not see them. Most act on
// the press alone; talkback and listenback follow the button and switch off when it is let go.
bool MasterSak2k::GetMasterBtnType(Byte button, bool pressed)
{
    GroupMaster& g = *group;
    switch (button)
    {
    case 19:
        if (pressed)
            g.SetVPotModeToTrim(!g.IsVPotTrimMode());
        return true;
    case 30:
    case 31:
        if (pressed)
            g.EnableBusMode(button == 31);
        return true;
    case 34:
    case 35:
        if (pressed)
            g.ShiftFaders(button == 34, 1);
        return true;
    case 36:
    case 37:
        if (pressed)
            g.ShiftFaders(button == 36, 8);
        return true;
    case 77:
        g.SetTalkback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0);
        return true;
    case 78:
        g.SetListenback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0);
        return true;
    default:
        return false;
    }
}
