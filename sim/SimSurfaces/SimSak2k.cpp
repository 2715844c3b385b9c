/*
 * Recognises three system-exclusive messages (initialisation, identification, display line) by
 * fixed bytes and length, and reads three-byte controller messages as faders, rings or lights.
 * Apply stores the results under the lock that the base class already holds, and the getters copy
 * them out under the same lock. Initialisations and display lines are also counted, so a repeat
 * with the same content can still be noticed.
 */
#include "SimSak2k.h"

#include <algorithm>

namespace simsurfaces
{

namespace
{
// Compared as a whole, end byte included, so one differing byte makes it another message.
const Bytes kInit = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x7F, 0x44, 0x00, 0x00, 0x00, 0x53, 0x00, 0xF7};
// Four identification characters and the end byte follow, hence the length check of header plus 5
// in Apply.
const Bytes kIdentifyHeader = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x7F, 0x41,
                               0x00, 0x00, 0x33, 0x02, 0x00, 0x12, 0x01};
// Followed by the line number, a zero, 80 characters and the end byte: 8 + 1 + 1 + 80 + 1 = 91
// bytes.
const Bytes kLineHeader = {0xF0, 0x00, 0x01, 0x36, 0x2A, 0x00, 0x44, 0x70};

bool StartsWith(Bytes const& m, Bytes const& prefix)
{
    // The size is compared first, since std::equal would otherwise read past the end of a short
    // message.
    return m.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.begin());
}
} // namespace

SimSak2k::SimSak2k(std::string const& name, SInt32 uniqueID, SInt32 interfaceID)
    : SimSurface(name, "Radikal Technologies", "SAC-2K", uniqueID, interfaceID)
{
    // State 0 is a real value for a light or fader, so -1 marks those never sent.
    fLights.fill(-1);
    fFaders.fill(-1);
    fRings.fill(-1);
    fLines.fill(std::string(80, ' '));
}

size_t SimSak2k::Inits() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fInits;
}

std::string SimSak2k::Identification() const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fIdentification;
}

int SimSak2k::Light(Byte light) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return fLights[light & 0x7F];
}

int SimSak2k::Fader(unsigned f) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return f < fFaders.size() ? fFaders[f] : -1;
}

int SimSak2k::Ring(unsigned strip) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return strip < fRings.size() ? fRings[strip] : -1;
}

std::string SimSak2k::Line(unsigned line) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return line < 3 ? fLines[line] : std::string();
}

size_t SimSak2k::LinesSent(unsigned line) const
{
    std::lock_guard<std::mutex> hold(fLock);
    return line < 3 ? fLinesSent[line] : 0;
}

void SimSak2k::Apply(Bytes const& m)
{
    if (m == kInit)
        ++fInits;
    else if (StartsWith(m, kIdentifyHeader) && m.size() == kIdentifyHeader.size() + 5)
        fIdentification = std::string(m.begin() + long(kIdentifyHeader.size()), m.end() - 1);
    else if (StartsWith(m, kLineHeader) && m.size() == 91 && m[8] < 3 && m[9] == 0)
    {
        fLines[m[8]] = std::string(m.begin() + 10, m.begin() + 90);
        ++fLinesSent[m[8]];
    }
    else if (m[0] == 0xB0 && m.size() == 3)
    {
        // The fader and ring controllers must be tested first, because any other controller number
        // is taken as a light's state, with the light's number in v. B0 01 20 sets light 0x20 to
        // state 1, while B0 17 20 moves fader 0 to 0x20.
        const Byte c = m[1], v = m[2];
        if (c >= 0x17 && c <= 0x1E)
            fFaders[c - 0x17] = v;
        else if (c == 0x1F)
            fFaders[8] = v;
        else if (c >= 0x53 && c <= 0x5A)
            fRings[c - 0x53] = v;
        else // state, light
            fLights[v] = c;
    }
    else
        NoteUnknown();
}

void SimSak2k::Button(Byte button, bool pressed)
{
    SendPacket({0xB0, static_cast<Byte>(pressed ? 1 : 0), static_cast<Byte>(button & 0x7F)});
}

void SimSak2k::MoveFader(unsigned f, Byte value)
{
    // Strip faders 0 to 7 use controllers 0x17 to 0x1E; 8 and above all mean the master at 0x1F.
    SendPacket({0xB0, static_cast<Byte>(f >= 8 ? 0x1F : 0x17 + f), static_cast<Byte>(value & 0x7F)});
}

void SimSak2k::TurnEncoder(unsigned strip, Byte value)
{
    // The encoders send on the same controller numbers, 0x53 to 0x5A, on which Apply receives the
    // rings.
    SendPacket({0xB0, static_cast<Byte>(0x53 + (strip & 7)), static_cast<Byte>(value & 0x7F)});
}

} // namespace simsurfaces
