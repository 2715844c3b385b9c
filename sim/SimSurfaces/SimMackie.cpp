/*
 * Keeps what a host last sent to the lights, faders, rings and display, and sends the surface's
 * own gestures back. Messages reach Apply already whole and with the base class's lock held; the
 * getters take that lock themselves, so they can be called while MIDI is coming in but not from
 * within Apply. Gestures go straight to SendPacket and leave the stored state as it was: a moved
 * fader does not change what Fader returns.
 */
#include "SimMackie.h"

namespace simsurfaces
{

SimMackie::SimMackie(std::string const& name, SInt32 uniqueID, SInt32 interfaceID, bool extender)
    : SimSurface(name, "Mackie", extender ? "Mackie Control Exp" : "Mackie Control", uniqueID, interfaceID),
      fDeviceByte(extender ? 0x15 : 0x14), fLcd(2 * kLineWidth, ' ')
{
    fFaders.fill(-1);
    fRings.fill(-1);
}

Byte SimMackie::Light(Byte note) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fLights[note & 0x7F];
}

int SimMackie::Fader(unsigned f) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return f < fFaders.size() ? fFaders[f] : -1;
}

int SimMackie::Ring(unsigned strip) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return strip < fRings.size() ? fRings[strip] : -1;
}

std::string SimMackie::Lcd(unsigned line) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return line < 2 ? fLcd.substr(line * kLineWidth, kLineWidth) : std::string();
}

void SimMackie::Apply(Bytes const& m)
{
    // Data bytes have their top bit clear when the parser passes them on, so m[1] stays within the
    // 128 lights. Faders send their low seven bits first: E0 00 40 puts fader 0 at 64 * 128 =
    // 8192.
    const Byte status = m[0];
    if (status == 0x90 && m.size() == 3)
        fLights[m[1]] = m[2];
    else if ((status & 0xF0) == 0xE0 && m.size() == 3 && (status & 0x0F) < fFaders.size())
        fFaders[status & 0x0F] = m[2] * 128 + m[1];
    else if (status == 0xB0 && m.size() == 3 && m[1] >= 0x30 && m[1] < 0x38)
        fRings[m[1] - 0x30] = m[2];
    else if (status == 0xF0 && m.size() >= 8 && m[1] == 0 && m[2] == 0 && m[3] == 0x66 &&
             m[4] == fDeviceByte && m[5] == 0x12)
    {
        // The offset counts through both lines, so 56 is the start of the second. Text past the
        // end of the display is dropped, and the closing 0xF7 is not written.
        size_t at = m[6];
        for (size_t i = 7; i + 1 < m.size() && at < fLcd.size(); ++i, ++at)
            fLcd[at] = static_cast<char>(m[i]);
    }
    else
        NoteUnknown();
}

void SimMackie::MoveFader(unsigned f, unsigned position)
{
    SendPacket({static_cast<Byte>(0xE0 + (f & 0x0F)), static_cast<Byte>(position & 0x7F),
                static_cast<Byte>((position >> 7) & 0x7F)});
}

void SimMackie::TurnVPot(unsigned strip, bool left, unsigned speed)
{
    // Bit 0x40 gives the direction and the low four bits the speed: left at speed 2 is 0x42.
    SendPacket(
        {0xB0, static_cast<Byte>(0x10 + (strip & 7)), static_cast<Byte>((left ? 0x40 : 0) | (speed & 0x0F))});
}

void SimMackie::Press(Byte note)
{
    SendPacket({0x90, note, 0x7F});
}

void SimMackie::Release(Byte note)
{
    // A release is a note-on with velocity 0, not a note-off status.
    SendPacket({0x90, note, 0x00});
}

} // namespace simsurfaces
