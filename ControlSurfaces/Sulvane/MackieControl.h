#pragma once
// The Mackie Control protocol (Mackie Control, its extender, the MCU Pro over USB): lights as
// note-on messages, faders as pitch bend, V-Pot rings as controllers, the 2 × 56 character display
// by system-exclusive messages whose device byte is the surface type (0x14, extender 0x15).
#include "ControlSurface.h"

class MackieControl : public ControlSurface
{
public:
    using ControlSurface::ControlSurface;

    void Init() override {}
    void FlushFaders(bool force) override;
    void SetSwitchLED(uint8_t index, bool on) override;
    void SendPan(uint32_t strip, uint32_t value) override;
    void SendTrim(uint32_t strip, uint32_t value) override;
    void SetPanTrimModeLED(uint32_t mode) override;
    void SetMasterMuteLED(uint32_t) override {}
    void SetFaderScribbleName(uint32_t strip, const char* name) override;
    void SendTopLine() override;
    void ClearLCD() override;
    void HandleMidiMsg(const Byte* bytes, size_t length) override;
    uint32_t GetMods() const override;

protected:
    // The header of the display messages: F0 00 00 66, the device byte, 12.
    void SendDisplay(Byte offset, std::string const& text);

private:
    void HandleButton(Byte note, bool pressed);

    bool fHeld70 = false;
    bool fHeld71 = false;
    bool fHeld73 = false;
};

// Every Mackie surface also answers the master-section buttons it has.
class MasterMackieControl : public MackieControl
{
public:
    using MackieControl::MackieControl;
    void HandleMidiMsg(const Byte* bytes, size_t length) override;

private:
    // True when the note is a master-section button (handled here).
    bool GetMasterBtnType(Byte note, bool pressed);
};

// A trim (64..255) as a ring position 1..11, with the centre light above 64; 0 (ring off) for 0.
Byte TrimRing(uint32_t value);
