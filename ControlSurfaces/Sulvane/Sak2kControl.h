#pragma once
// The SAC-2K protocol: faders, encoders and buttons as controller messages, lights as (state,
// light) controller messages, and a three-line display written as whole 80-character lines. Its
// eight strip buttons act as mute or as solo buttons; a button switches between the two.
#include "ControlSurface.h"

#include <array>

class Sak2kControl : public ControlSurface
{
public:
    static constexpr size_t kLineMessageSize = 91;
    static constexpr size_t kLineWidth = 80;

    Sak2kControl(MidiDevice const& device, GroupMaster* group);
    // Says goodbye to the surface and leaves it in mute mode, without redrawing the group (which is
    // being taken apart).
    ~Sak2kControl() override;

    void Init() override;
    void FlushFaders(bool force) override;
    void SetSwitchLED(uint8_t index, bool on) override;
    void SendPan(uint32_t strip, uint32_t value) override;
    void SendTrim(uint32_t strip, uint32_t value) override { SendPan(strip, value); }
    void SetPanTrimModeLED(uint32_t mode) override;
    void SetMasterMuteLED(uint32_t value) override;
    void SetFaderScribbleName(uint32_t strip, const char* name) override;
    void SendTopLine() override;
    void ClearLCD() override;
    void HandleMidiMsg(const Byte* bytes, size_t length) override;
    uint32_t GetMods() const override { return fShift ? 1u : 0u; }

    // 0 mute, 1 solo: which lights the strip buttons show; a change redraws the group.
    void SetMuteSoloMode(uint32_t mode);
    uint32_t GetMuteSoloMode() const { return fMuteSoloMode; }

protected:
    virtual bool GetMasterBtnType(Byte, bool) { return false; }

private:
    void HandleButton(Byte button, bool pressed);
    void SendHello();
    void SendLine(Byte line, std::string const& text);

    bool fShift = false;
    bool fStripSolo = false;
    uint32_t fMuteSoloMode = 0;
    bool fDestroying = false;
    std::array<Byte, kLineMessageSize> fLine0{};
    std::array<Byte, kLineMessageSize> fLine1{};
};

class MasterSak2k : public Sak2kControl
{
public:
    using Sak2kControl::Sak2kControl;

protected:
    bool GetMasterBtnType(Byte button, bool pressed) override;
};
