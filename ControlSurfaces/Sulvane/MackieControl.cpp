/*
 * Turns surface state into Mackie Control messages and incoming messages into actions. Outgoing
 * lights, rings, fader positions and display text are each packed into 7-bit data bytes. Incoming
 * messages enter at HandleMidiMsg, which decodes faders and knobs itself and leaves notes to
 * HandleButton; the results go to inherited methods or to the group. Three held-key flags are the
 * only state kept here: HandleButton writes them and GetMods packs them into a mask. The master
 * variant looks at note-on messages first and passes on whatever it did not consume.
 */
#include "MackieControl.h"

#include "GroupMaster.h"
#include "HostRequests.h"

#include <algorithm>
#include <vector>

using namespace VardexPlugInApi;

namespace
{
constexpr uint32_t kDisplayWidth = 54;
constexpr Byte kNoteOn = 0x90;
constexpr Byte kController = 0xB0;
constexpr Byte kPitchBend = 0xE0;
constexpr Byte kVPotRing = 0x30;
constexpr Byte kSecondLine = 0x38;
} // namespace

Byte TrimRing(uint32_t value)
{
    // Zero is kept apart because the formula below gives at least 1. Values 1 to 64 all give
    // position 1, and 255 gives 10 + 1 + 0x40 = 0x4B.
    if (value == 0)
        return 0;
    const uint32_t above = value > 64 ? value - 64 : 0;
    const uint32_t ring = ScaleValue(above, 191, 10) + 1 + (value > 64 ? 0x40 : 0);
    return static_cast<Byte>(ring & 0x7F);
}

void MackieControl::FlushFaders(bool force)
{
    for (uint32_t f = 0; f <= kMasterFader; ++f)
    {
        uint32_t value = 0;
        // TakeFaderToSend decides whether this fader has something to send; force is passed
        // through to it.
        if (!TakeFaderToSend(f, force, &value))
            continue;
        // Pitch bend carries 14 bits, low seven first, and the fader index is the channel nibble.
        // The clamp keeps v in that range: 8192 goes out as 0x00, 0x40, and 16383 as 0x7F, 0x7F.
        const uint32_t v = std::min<uint32_t>(ScaleValue(value, 32768, 16383), 16383);
        SendBytes({static_cast<Byte>(kPitchBend + f), static_cast<Byte>(v & 0x7F),
                   static_cast<Byte>((v >> 7) & 0x7F)});
    }
}

void MackieControl::SetSwitchLED(uint8_t index, bool on)
{
    // The named lights are tested before the ranges, so they win if their index also lies in one.
    // Index 4 gives note 0x08, 20 gives 0x10, 36 gives 0x18 and 68 gives 0x00, the first notes of
    // the solo, mute, select and pad rows in HandleButton. An index that matches nothing stays at
    // -1 and sends nothing.
    int note = -1;
    if (index == kLEDRudeSolo)
        note = 0x73;
    else if (index == kLEDPanMode)
        note = 0x2A;
    else if (index == kLEDChannelMode)
        note = 0x32;
    else if (index >= 4 && index <= 19)
        note = index + 4;
    else if (index >= 20 && index <= 35)
        note = index - 4;
    else if (index >= 36 && index <= 51)
        note = index - 12;
    else if (index >= 52 && index <= 67)
        note = index + 52;
    else if (index >= 68 && index <= 83)
        note = index - 68;
    if (note < 0)
        return;
    SendBytes({kNoteOn, static_cast<Byte>(note & 0x7F), static_cast<Byte>(on ? 0x7F : 0x00)});
}

void MackieControl::SendPan(uint32_t strip, uint32_t value)
{
    // The added 1 keeps pan at ring positions 1 to 11, since 0 would turn the ring off: value 0
    // gives 1 and 127 gives 11.
    SendBytes({kController, static_cast<Byte>((kVPotRing + (strip & 0x0F)) & 0x7F),
               static_cast<Byte>((ScaleValue(value, 127, 10) + 1) & 0x7F)});
}

void MackieControl::SendTrim(uint32_t strip, uint32_t value)
{
    SendBytes({kController, static_cast<Byte>((kVPotRing + (strip & 0x0F)) & 0x7F), TrimRing(value)});
}

void MackieControl::SetPanTrimModeLED(uint32_t mode)
{
    SetSwitchLED(kLEDPanMode, mode == 0);
}

void MackieControl::SendDisplay(Byte offset, std::string const& text)
{
    // Bytes between F0 and F7 must stay below 0x80, hence the masks on the device byte and the
    // offset.
    std::vector<Byte> message = {0xF0,
                                 0x00,
                                 0x00,
                                 0x66,
                                 static_cast<Byte>(GetMidiDevice().surfaceType & 0x7F),
                                 0x12,
                                 static_cast<Byte>(offset & 0x7F)};
    for (char c : text)
        message.push_back(SurfaceChar(c));
    message.push_back(0xF7);
    port.SendMsg(message.data(), message.size());
}

void MackieControl::SetFaderScribbleName(uint32_t strip, const char* name)
{
    if (strip >= kStrips)
        return;
    // The length is bounded by the record's text size, so a name that fills it without a
    // terminator is not read past its end. A null name becomes empty text and blanks the strip.
    std::string text(name ? name : "", name ? strnlen(name, kRequestTextSize) : 0);
    // Padding makes a short name overwrite all seven cells of the old one: "Bass" is sent with
    // three spaces. Strip 7 starts at 0x38 + 49 = 105 and ends at 111.
    if (text.size() < 12)
        text += "        ";
    SendDisplay(static_cast<Byte>(kSecondLine + 7 * strip), text.substr(0, 7));
}

void MackieControl::SendTopLine()
{
    VardexPlugInHost* host = GetCurrentHost();
    if (!host)
        return;
    const uint32_t bus = GetCurrentHostBus();
    const std::string text = hostrequest::AskText(host, kVardexBusProperty, kBusDeviceName, bus) +
                             " Vardex DSP - " + hostrequest::AskText(host, kVardexBusProperty, kBusName, bus);
    SendDisplay(0, FitText(text, kDisplayWidth));
}

void MackieControl::ClearLCD()
{
    const Byte header[] = {0xF0, 0x00, 0x00, 0x66, static_cast<Byte>(GetMidiDevice().surfaceType & 0x7F),
                           0x12, 0x00};
    // One system-exclusive message sent in three pieces: the header opens it, the spaces are its
    // data and F7 closes it. The order matters, and no other message may be sent in between.
    port.SendMsg(header, sizeof header);
    const std::string spaces(55, ' ');
    port.SendMsg(reinterpret_cast<const Byte*>(spaces.data()), spaces.size());
    const Byte end = 0xF7;
    port.SendMsg(&end, 1);
}

uint32_t MackieControl::GetMods() const
{
    // The bits do not follow note order: 0x46 is 1, 0x49 is 2 and 0x47 is 4, so holding 0x46 and
    // 0x47 gives 5.
    return (fHeld70 ? 1u : 0u) | (fHeld73 ? 2u : 0u) | (fHeld71 ? 4u : 0u);
}

void MackieControl::HandleMidiMsg(const Byte* bytes, size_t length)
{
    if (!GetCurrentHost() || !bytes || length < 3)
        return;
    const Byte status = bytes[0];
    const Byte d1 = bytes[1] & 0x7F, d2 = bytes[2] & 0x7F;
    if ((status & 0xF0) == kPitchBend)
    {
        // The reverse of FlushFaders: 0x7F, 0x7F is 16383 and becomes 32768.
        const uint32_t position = uint32_t(d2) * 128 + d1;
        FaderMoved(status & 0x0F, ScaleValue(position, 16383, 32768));
    }
    else if (status == kController)
    {
        // Bit 0x40 is the direction and the low four bits are the speed. Speeds from 3 up are
        // doubled, so 2 stays 2 while 0x43 turns by 6.
        int32_t speed = d2 & 0x0F;
        if (speed >= 3)
            speed *= 2;
        TurnKnob(d1 & 0x0F, (d2 & 0x40) != 0, speed);
    }
    else if (status == kNoteOn)
        HandleButton(d1, d2 != 0);
}

void MackieControl::HandleButton(Byte note, bool pressed)
{
    // The held keys are handled before the test for a press, because their release must clear the
    // flag.
    switch (note)
    {
    case 0x46:
        fHeld70 = pressed;
        return;
    case 0x47:
        fHeld71 = pressed;
        return;
    case 0x49:
        fHeld73 = pressed;
        return;
    default:
        break;
    }
    if (!pressed || note > 0x27)
        return;
    // Notes 0x00 to 0x27 form five rows of eight: 0x13 is row 2, strip 3. In bus mode only the
    // mute and select rows act, and they act on buses instead of channels.
    const uint32_t strip = note & 7;
    const uint32_t bus = GetCurrentHostBus();
    const bool busMode = group->IsBusMode();
    switch (note >> 3)
    {
    case 0: // 0x00-0x07
        if (!busMode)
            ToggleChannel(strip, kChannelPad, 0);
        break;
    case 1: // 0x08-0x0F
        if (!busMode)
            ToggleChannel(strip, kChannelSolo, bus);
        break;
    case 2: // 0x10-0x17
        if (busMode)
            ToggleStripBusMute(strip);
        else
            ToggleChannel(strip, kChannelMute, bus);
        break;
    case 3: // 0x18-0x1F
        if (busMode)
            SelectStripBus(strip);
        break;
    case 4: // 0x20-0x27
        if (!busMode)
        {
            ToggleChannel(strip, kChannelBoost, 0);
            ToggleChannel(strip, kChannelPhase, 0);
        }
        break;
    default:
        break;
    }
}

void MasterMackieControl::HandleMidiMsg(const Byte* bytes, size_t length)
{
    if (!GetCurrentHost() || !bytes || length < 3)
        return;
    // A release of a master button is consumed too, so it does not reach the base class.
    if (bytes[0] == 0x90 && GetMasterBtnType(bytes[1] & 0x7F, (bytes[2] & 0x7F) != 0))
        return;
    MackieControl::HandleMidiMsg(bytes, length);
}

bool MasterMackieControl::GetMasterBtnType(Byte note, bool pressed)
{
    switch (note)
    {
    case 0x2A:
        if (pressed)
            group->SetVPotModeToTrim(!group->IsVPotTrimMode());
        return true;
    case 0x2E:
    case 0x2F:
        if (pressed)
            group->ShiftFaders(note == 0x2E, 8);
        return true;
    case 0x30:
    case 0x31:
        if (pressed)
            group->ShiftFaders(note == 0x30, 1);
        return true;
    case 0x32:
        if (pressed)
            group->EnableBusMode(!group->IsBusMode());
        return true;
    case 0x3C:
        // Talkback and listenback follow the key, on while it is held, so they act on the release
        // as well; the other master buttons act on the press alone.
        group->SetTalkback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0);
        return true;
    case 0x3D:
        group->SetListenback(pressed ? 1 : 0, GetMods(), pressed ? 1 : 0);
        return true;
    default:
        return false;
    }
}
