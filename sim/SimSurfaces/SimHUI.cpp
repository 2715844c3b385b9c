/*
 * Turns each whole message sent to the surface into lights, fader positions, ring values and
 * display text, and turns simulated gestures into outgoing controller messages. Apply runs with
 * the base class's lock held, and the getters take that same non-recursive lock, so Apply must not
 * call them. Lights and faders each need two messages, so the selected zone and the high part of
 * each fader are kept from one call of Apply to the next.
 */
#include "SimHUI.h"

namespace simsurfaces
{

// -1 stands for never sent. The main display starts at its full 80 characters, because MainDisplay
// and Apply cut and replace at fixed offsets.
SimHUI::SimHUI(std::string const& name, SInt32 uniqueID, SInt32 interfaceID)
    : SimSurface(name, "Mackie", "HUI", uniqueID, interfaceID), fMain(80, ' ')
{
    fFaders.fill(-1);
    fFaderHigh.fill(-1);
    fRings.fill(-1);
    fSmall.fill("    ");
}

bool SimHUI::Light(Byte zone, Byte port) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return zone < fLights.size() && (fLights[zone] >> (port & 7)) & 1;
}

int SimHUI::Fader(unsigned f) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return f < 8 ? fFaders[f] : -1;
}

int SimHUI::Ring(unsigned strip) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return strip < 8 ? fRings[strip] : -1;
}

size_t SimHUI::Pings() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fPings;
}

std::string SimHUI::SmallDisplay(unsigned n) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return n < fSmall.size() ? fSmall[n] : std::string();
}

std::string SimHUI::MainDisplay(unsigned line) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return line < 2 ? fMain.substr(line * 40, 40) : std::string();
}

void SimHUI::Apply(Bytes const& m)
{
    const Byte status = m[0];
    if (status == 0x90 && m.size() == 3 && m[1] == 0 && m[2] == 0)
    {
        ++fPings;
        return;
    }
    if (status == 0xB0 && m.size() == 3)
    {
        // A fader's high part (controllers 0 to 7) is only stored; the low part, 0x20 higher,
        // completes the position. High 0x40 then low 0x60 gives 64 * 4 + 3 = 259. A low part
        // before any high part counts as unknown, as does a light message before a zone is
        // selected.
        const Byte c = m[1], v = m[2];
        if (c == 0x0C)
            fSelectedZone = v;
        else if (c == 0x2C && fSelectedZone >= 0 && fSelectedZone < int(fLights.size()))
        {
            // The low three bits name the port and 0x40 the state: 0x43 lights port 3 of the
            // selected zone, 0x03 darkens it.
            const Byte bit = Byte(1u << (v & 7));
            fLights[size_t(fSelectedZone)] = (v & 0x40) ? Byte(fLights[size_t(fSelectedZone)] | bit)
                                                        : Byte(fLights[size_t(fSelectedZone)] & ~bit);
        }
        else if (c < 8)
            fFaderHigh[c] = v;
        else if (c >= 0x20 && c < 0x28 && fFaderHigh[c - 0x20] >= 0)
            fFaders[c - 0x20] = fFaderHigh[c - 0x20] * 4 + (v >> 5);
        else if (c >= 0x10 && c < 0x18)
            fRings[c - 0x10] = v;
        else
            NoteUnknown();
        return;
    }
    // At least eight bytes are required, so m[6] and m[7] can be read below.
    const bool header = status == 0xF0 && m.size() >= 8 && m[1] == 0 && m[2] == 0 && m[3] == 0x66 &&
                        m[4] == 0x05 && m[5] == 0;
    // Thirteen bytes are the six of the header, the command, the display number, four characters
    // and the end byte. In the main display's branch a group that would run into the end byte is
    // left out.
    if (header && m[6] == 0x10 && m.size() == 13 && m[7] < fSmall.size())
        fSmall[m[7]] = std::string(m.begin() + 8, m.begin() + 12);
    else if (header && m[6] == 0x12)
    {
        // zone number, then its ten characters, repeated
        for (size_t i = 7; i + 11 <= m.size() - 1; i += 11)
            if (m[i] < 8)
                fMain.replace(size_t(m[i]) * 10, 10,
                              std::string(m.begin() + long(i) + 1, m.begin() + long(i) + 11));
    }
    else
        NoteUnknown();
}

void SimHUI::Button(Byte zone, Byte port, bool pressed)
{
    // Zone and port travel in one packet, so no other message comes between them. Port 3 pressed
    // ends in 0x43, released in 0x03.
    SendPacket({0xB0, 0x0F, zone, 0xB0, 0x2F, static_cast<Byte>((port & 7) | (pressed ? 0x40 : 0))});
}

void SimHUI::MoveFader(unsigned f, unsigned raw)
{
    // The inverse of Apply's sum: raw 259 goes out as high part 0x40 and low part 0x60.
    SendPacket({0xB0, static_cast<Byte>(f & 7), static_cast<Byte>((raw >> 2) & 0x7F), 0xB0,
                static_cast<Byte>(0x20 + (f & 7)), static_cast<Byte>((raw & 3) << 5)});
}

void SimHUI::TurnVPot(unsigned strip, Byte value)
{
    SendPacket({0xB0, static_cast<Byte>(0x40 + (strip & 7)), static_cast<Byte>(value & 0x7F)});
}

} // namespace simsurfaces
