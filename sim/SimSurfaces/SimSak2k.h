#pragma once
// A simulated SAC-2K: whether it was initialised and identified, its lights by number with the
// last state sent, nine faders, eight encoder rings and its three 80-character display lines; it
// sends buttons, faders and encoders as controller messages.
#include "SimSurface.h"

#include <array>

namespace simsurfaces
{

class SimSak2k : public SimSurface
{
public:
    SimSak2k(std::string const& name, SInt32 uniqueID, SInt32 interfaceID);
    ~SimSak2k() override { Detach(); }

    size_t Inits() const;
    // The last identification's four characters ("" when none came).
    std::string Identification() const;
    // The last state sent for the light; -1 when never.
    int Light(Byte light) const;
    int Fader(unsigned f) const; // 0..7 strips, 8 master
    int Ring(unsigned strip) const;
    std::string Line(unsigned line) const;
    size_t LinesSent(unsigned line) const;

    // cc 0 (released) or 1 (pressed) with the button number.
    void Button(Byte button, bool pressed);
    void MoveFader(unsigned f, Byte value);
    void TurnEncoder(unsigned strip, Byte value);

protected:
    void Apply(Bytes const& message) override;

private:
    size_t fInits = 0;
    std::string fIdentification;
    std::array<int, 128> fLights;
    std::array<int, 9> fFaders;
    std::array<int, 8> fRings;
    std::array<std::string, 3> fLines;
    std::array<size_t, 3> fLinesSent{};
};

} // namespace simsurfaces
