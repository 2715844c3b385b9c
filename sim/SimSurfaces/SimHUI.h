#pragma once
// A simulated HUI: lights by zone and port, eight faders of ten bits, eight V-Pot rings, the
// keep-alive notes it was sent, nine 4-character displays and the 2 × 40 main display (eight zones
// of ten characters); it sends button presses and fader moves as zone/port and high/low pairs.
#include "SimSurface.h"

#include <array>

namespace simsurfaces
{

class SimHUI : public SimSurface
{
public:
    SimHUI(std::string const& name, SInt32 uniqueID, SInt32 interfaceID);
    ~SimHUI() override { Detach(); }

    bool Light(Byte zone, Byte port) const;
    // The 9-bit position (0..511) fader f was last sent; -1 when never.
    int Fader(unsigned f) const;
    int Ring(unsigned strip) const;
    size_t Pings() const;
    // 4-character display n (0..7 strips, 8 the mode display).
    std::string SmallDisplay(unsigned n) const;
    // Main display line 0 (zones 0..3) or 1 (zones 4..7).
    std::string MainDisplay(unsigned line) const;

    void Button(Byte zone, Byte port, bool pressed);
    // raw 0..511: high part raw >> 2, low part (raw & 3) << 5.
    void MoveFader(unsigned f, unsigned raw);
    void TurnVPot(unsigned strip, Byte value);

protected:
    void Apply(Bytes const& message) override;

private:
    std::array<Byte, 32> fLights{}; // a bit per port, by zone
    std::array<int, 8> fFaders;
    std::array<int, 8> fFaderHigh;
    std::array<int, 8> fRings;
    int fSelectedZone = -1;
    size_t fPings = 0;
    std::array<std::string, 9> fSmall;
    std::string fMain;
};

} // namespace simsurfaces
