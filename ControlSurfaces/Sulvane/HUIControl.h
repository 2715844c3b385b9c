#pragma once
// The HUI protocol: every button and light is a zone/port pair of controller messages, every fader
// a pair of high and low parts, the surface is kept awake by a note every 45 ticks, and its
// 4-character displays and 2 × 40 main display are written by system-exclusive messages.
#include "ControlSurface.h"

class HUIControl : public ControlSurface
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
    void MaybeDoActiveSensing() override;
    void SetFaderScribbleName(uint32_t strip, const char* name) override;
    void SendTopLine() override;
    void ClearLCD() override;
    void HandleMidiMsg(const Byte* bytes, size_t length) override;
    uint32_t GetMods() const override;

    bool IsPairPending() const { return fPairPending; }

protected:
    // A master-section button; true when it did something.
    virtual bool GetMasterBtnType(Byte, Byte, bool) { return false; }

private:
    void HandleButton(Byte zone, Byte port, bool pressed);
    void SendMainLine(Byte firstZone, std::string const& text);

    bool fPairPending = false;
    Byte fSavedController = 0;
    Byte fSavedValue = 0;
    bool fAlternate = false;
    uint32_t fNextPingTick = 0;
    bool fMod1 = false, fMod4 = false, fMod5 = false;
};

class MasterHUI : public HUIControl
{
public:
    using HUIControl::HUIControl;

protected:
    bool GetMasterBtnType(Byte zone, Byte port, bool pressed) override;
};
