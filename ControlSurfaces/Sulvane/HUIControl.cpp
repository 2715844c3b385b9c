/*
 * Translates between the group's state and the MIDI of a HUI surface. Going out, faders and lights
 * are written as pairs of controller messages, names and text as system-exclusive messages. Coming
 * in, HandleMidiMsg holds the first half of a pair until the second arrives, then reports a fader
 * move or a button. Buttons go to GetMasterBtnType first; what it does not take goes to
 * HandleButton, which tracks the held modifier keys and acts on the strips.
 */
#include "HUIControl.h"

#include "GroupMaster.h"
#include "HostRequests.h"
#include "MackieControl.h"
#include "SystemTicks.h"

#include <algorithm>
#include <vector>

using namespace VardexPlugInApi;

namespace
{
constexpr Byte kHUIController = 0xB0;
constexpr uint32_t kPingTicks = 45;
constexpr size_t kZoneWidth = 10;
constexpr Byte kZoneSelect = 0x0F;
constexpr Byte kPortSelect = 0x2F;
// The 4-character display 8 (the mode display).
constexpr Byte kModeDisplay = 8;

// Text shorter than four characters is padded with spaces, and longer text is cut.
std::vector<Byte> SmallDisplay(Byte display, std::string const& four)
{
    std::vector<Byte> message = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, static_cast<Byte>(display & 0x7F)};
    for (size_t i = 0; i < 4; ++i)
        message.push_back(i < four.size() ? SurfaceChar(four[i]) : ' ');
    message.push_back(0xF7);
    return message;
}
} // namespace

void HUIControl::FlushFaders(bool force)
{
    for (uint32_t f = 0; f < kStrips; ++f)
    {
        uint32_t value = 0;
        if (!TakeFaderToSend(f, force, &value))
            continue;
        // Nine bits are split over two controllers, the upper seven first, then the lower two in
        // bits 5 and 6. A value of 16384 becomes 255, sent as 63 and 96.
        const uint32_t v = std::min<uint32_t>(ScaleValue(value, 32768, 511), 511);
        SendBytes({kHUIController, static_cast<Byte>(f), static_cast<Byte>(v >> 2), kHUIController,
                   static_cast<Byte>(0x20 + f), static_cast<Byte>((v & 3) << 5)});
    }
}

void HUIControl::SetSwitchLED(uint8_t index, bool on)
{
    // An index that gets no zone here sends nothing. Mute of strip 2 is index 22: zone 2, port 2,
    // with a last byte of 0x42 for on and 0x02 for off.
    int zone = -1, hport = 0;
    if (index == kLEDRudeSolo)
        zone = 0x16, hport = 3;
    else if (index >= kLEDPanMode && index <= kLEDBusMode)
        zone = 0x0B, hport = 3 - index; // pan 2, channel 1, bus 0
    else if (index >= 4 && index <= 19)
        zone = index - 4, hport = 3;
    else if (index >= 20 && index <= 35)
        zone = index - 20, hport = 2;
    else if (index >= 36 && index <= 51)
        zone = index - 36, hport = 1;
    else if (index >= 52 && index <= 67)
        zone = index - 52, hport = 7;
    else if (index >= 68 && index <= 84)
        zone = index - 68, hport = 6;
    if (zone < 0)
        return;
    SendBytes({kHUIController, 0x0C, static_cast<Byte>(zone), kHUIController, 0x2C,
               static_cast<Byte>(hport + (on ? 0x40 : 0))});
}

void HUIControl::SendPan(uint32_t strip, uint32_t value)
{
    // The ring value runs from 1 to 11: pan 0 gives 1, 64 gives 6 and 128 gives 11.
    SendBytes({kHUIController, static_cast<Byte>((0x10 + (strip & 0x0F)) & 0x7F),
               static_cast<Byte>((ScaleValue(value, 127, 10) + 1) & 0x7F)});
}

void HUIControl::SendTrim(uint32_t strip, uint32_t value)
{
    SendBytes({kHUIController, static_cast<Byte>((0x10 + (strip & 0x0F)) & 0x7F), TrimRing(value)});
}

void HUIControl::SetPanTrimModeLED(uint32_t mode)
{
    SetSwitchLED(kLEDPanMode, mode == 0);
    const auto message = SmallDisplay(kModeDisplay, mode == 0 ? "Pan " : mode == 1 ? "Trim" : "    ");
    port.SendMsg(message.data(), message.size());
}

void HUIControl::MaybeDoActiveSensing()
{
    const uint32_t now = SystemTicks();
    if (now <= fNextPingTick)
        return;
    // However often this is called, no more than one ping leaves per period.
    fNextPingTick = now + kPingTicks;
    SendBytes({0x90, 0x00, 0x00}, true);
}

void HUIControl::SetFaderScribbleName(uint32_t strip, const char* name)
{
    if (strip >= kStrips)
        return;
    // A null name becomes empty text and blanks the display; the length limit covers a name with
    // no terminator.
    std::string text(name ? name : "", name ? strnlen(name, kRequestTextSize) : 0);
    if (text.size() < 6)
        text += "    ";
    const auto message = SmallDisplay(static_cast<Byte>(strip), text.substr(0, 4));
    port.SendMsg(message.data(), message.size());
}

// Fills four zones from firstZone on, ten characters each. The text must hold at least 40
// characters, which FitText and the blank in ClearLCD provide.
void HUIControl::SendMainLine(Byte firstZone, std::string const& text)
{
    std::vector<Byte> message = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x12};
    for (Byte z = 0; z < 4; ++z)
    {
        message.push_back(static_cast<Byte>(firstZone + z));
        for (size_t i = 0; i < kZoneWidth; ++i)
            message.push_back(SurfaceChar(text[z * kZoneWidth + i]));
    }
    message.push_back(0xF7);
    port.SendMsg(message.data(), message.size());
}

void HUIControl::SendTopLine()
{
    VardexPlugInHost* host = GetCurrentHost();
    if (!host)
        return;
    const uint32_t bus = GetCurrentHostBus();
    SendMainLine(
        0, FitText("Vardex DSP - " + hostrequest::AskText(host, kVardexBusProperty, kBusDeviceName, bus),
                   4 * kZoneWidth));
    SendMainLine(4, FitText(hostrequest::AskText(host, kVardexBusProperty, kBusName, bus), 4 * kZoneWidth));
}

void HUIControl::ClearLCD()
{
    const std::string blank(4 * kZoneWidth, ' ');
    SendMainLine(0, blank);
    SendMainLine(4, blank);
    const auto message = SmallDisplay(kModeDisplay, "    ");
    port.SendMsg(message.data(), message.size());
}

// Bit 4 is the one GroupMaster::SetTalkOrListen reads as the latch.
uint32_t HUIControl::GetMods() const
{
    return (fMod1 ? 1u : 0u) | (fMod4 ? 2u : 0u) | (fMod5 ? 4u : 0u);
}

void HUIControl::HandleMidiMsg(const Byte* bytes, size_t length)
{
    if (!GetCurrentHost() || !bytes || length < 3)
        return;
    const Byte status = bytes[0];
    if (status == 0x90) // the surface's answer to the keep-alive
        return;
    if ((status & 0xF0) != kHUIController)
    {
        // Anything else between the two halves of a pair breaks it.
        fPairPending = false;
        return;
    }
    const Byte controller = bytes[1] & 0x7F, value = bytes[2] & 0x7F;
    // First halves and knob turns are recognised only while no pair is open.
    if (!fPairPending)
    {
        if (controller <= 0x07 || controller == kZoneSelect)
        {
            fSavedController = controller;
            fSavedValue = value;
            fPairPending = true;
        }
        else if (controller >= 0x40 && controller <= 0x47)
        {
            // Six bits of speed below the direction bit.
            int32_t speed = value & 0x3F;
            // Faster turns count double: speed 1 stays 1, while 2 becomes 4 and 5 becomes 10.
            if (speed >= 2)
                speed *= 2;
            TurnKnob(controller - 0x40u, (value & 0x40) == 0, speed);
        }
        return;
    }
    fPairPending = false;
    if (fSavedController == kZoneSelect)
    {
        if (controller == kPortSelect)
        {
            const Byte zone = fSavedValue, hport = value & 7;
            const bool pressed = (value & 0x40) != 0;
            // Releases are passed on too, since the modifier keys and talkback need them.
            if (!GetMasterBtnType(zone, hport, pressed))
                HandleButton(zone, hport, pressed);
        }
        return;
    }
    // Rebuilds the nine-bit position: 63 and 96 give 255, which scales to 16351. The ends snap, so
    // 506 and above mean full level, and 4 and below mean 0.
    const uint32_t raw = uint32_t(fSavedValue) * 4 + (value >> 5);
    const uint32_t level = raw >= 506 ? 32768 : raw <= 4 ? 0 : ScaleValue(raw, 511, 32768);
    FaderMoved(fSavedController, level);
}

void HUIControl::HandleButton(Byte zone, Byte hport, bool pressed)
{
    // Held keys are handled before the test for a press, because their release has to clear the
    // flag.
    if (zone == 0x0B && hport == 7)
    {
        fAlternate = pressed;
        return;
    }
    if (zone == 0x08 && (hport == 1 || hport == 4 || hport == 5))
    {
        (hport == 1 ? fMod1 : hport == 4 ? fMod4 : fMod5) = pressed;
        return;
    }
    if (zone >= kStrips || !pressed)
        return;
    const uint32_t strip = zone;
    const uint32_t bus = GetCurrentHostBus();
    const auto boostAndPhase = [&]
    {
        ToggleChannel(strip, kChannelBoost, bus);
        ToggleChannel(strip, kChannelPhase, bus);
    };
    // In bus mode only select and mute act, and the alternate key has no effect on them.
    if (group->IsBusMode())
    {
        if (hport == 1)
            SelectStripBus(strip);
        else if (hport == 2)
            ToggleStripBusMute(strip);
        return;
    }
    switch (hport)
    {
    case 2:
        ToggleChannel(strip, fAlternate ? kChannelPad : kChannelMute, bus);
        break;
    case 3:
        if (fAlternate)
            boostAndPhase();
        else
            ToggleChannel(strip, kChannelSolo, bus);
        break;
    case 6:
        ToggleChannel(strip, kChannelPad, bus);
        break;
    case 7:
        boostAndPhase();
        break;
    default:
        break;
    }
}

// Returns true when the button was used up; false sends it on to HandleButton, which is how port 7
// of zone 0x0B reaches the alternate key.
bool MasterHUI::GetMasterBtnType(Byte zone, Byte hport, bool pressed)
{
    GroupMaster& g = *group;
    // The press serves as both value and state, so SetTalkOrListen can drop the release while the
    // latching modifier is held.
    const auto talk = [&] { g.SetTalkback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0); };
    const auto listen = [&] { g.SetListenback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0); };
    const auto busModeOn = [&](bool on)
    {
        // A release, or a press for the mode already on, is reported as not taken, and
        // HandleButton then ignores it.
        if (!pressed || g.IsBusMode() == on)
            return false;
        g.EnableBusMode(on);
        return true;
    };
    switch (zone)
    {
    case 0x0A:
        if (!pressed || hport > 3)
            return false;
        // Ports 0 and 1 go left by 1 and 8 strips, ports 2 and 3 right by 1 and 8.
        g.ShiftFaders(hport == 0 || hport == 1, hport == 0 || hport == 2 ? 1 : 8);
        return true;
    case 0x0B:
        // Ports 0, 1 and 2 match the lights in SetSwitchLED: bus, channel and pan.
        if (hport == 0 || hport == 1)
            return busModeOn(hport == 0);
        if (hport == 2 && pressed)
        {
            g.SetVPotModeToTrim(!g.IsVPotTrimMode());
            return true;
        }
        if (hport == 4)
            return listen(), true;
        if (hport == 5)
            return talk(), true;
        return false;
    case 0x0E:
        if (hport == 0)
            return talk(), true;
        return false;
    case 0x0F:
    case 0x10:
        if (hport == 1 || hport == 3)
            return busModeOn(true);
        if (hport == 0 || hport == 2)
            return busModeOn(false);
        return false;
    case 0x1C:
        if (hport == 5)
            return talk(), true;
        if (hport == 0)
            return listen(), true;
        return false;
    default:
        return false;
    }
}
