#pragma once
// A simulated Mackie Control (or extender): 128 note lights, nine 14-bit faders, eight V-Pot rings
// and the 2 × 56 character display; it sends fader moves, V-Pot turns and button presses.
#include "SimSurface.h"

#include <array>

namespace simsurfaces
{

class SimMackie : public SimSurface
{
public:
    static constexpr size_t kLineWidth = 56;

    // extender: model "Mackie Control Exp" (device byte 0x15), else "Mackie Control" (0x14).
    SimMackie(std::string const& name, SInt32 uniqueID, SInt32 interfaceID, bool extender = false);
    ~SimMackie() override { Detach(); }

    Byte DeviceByte() const { return fDeviceByte; }
    // The velocity last sent to the note's light (0x7F lit, 0 dark).
    Byte Light(Byte note) const;
    // The 14-bit position fader f (8: master) was last moved to by the plug-in; -1 when never.
    int Fader(unsigned f) const;
    // The ring value of the strip's V-Pot; -1 when never set.
    int Ring(unsigned strip) const;
    // Display line 0 or 1.
    std::string Lcd(unsigned line) const;

    void MoveFader(unsigned f, unsigned position);
    void TurnVPot(unsigned strip, bool left, unsigned speed);
    void Press(Byte note);
    void Release(Byte note);

protected:
    void Apply(Bytes const& message) override;

private:
    Byte fDeviceByte;
    std::array<Byte, 128> fLights{};
    std::array<int, 9> fFaders;
    std::array<int, 8> fRings;
    std::string fLcd;
};

} // namespace simsurfaces
