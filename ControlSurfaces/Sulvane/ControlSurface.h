#pragma once
// One physical surface of a group: its MIDI port, which channels or buses its eight strips show,
// the fader values waiting to be sent, the filling of all strips from the console's state, the
// mapping of console notices onto strip indicators, and the translation between strips and
// channels or buses. The protocol classes (Mackie Control, HUI, SAC-2K) say how each indicator,
// fader, ring and display is written in MIDI and what incoming MIDI asks of the console. Surfaces
// are made by surface type; tests may put a class of their own in place of a type's protocol
// (RegisterSurfaceClass).
#include "MidiDevice.h"
#include "MidiIO.h"

#include "PlugInApi/VardexPlugInApi.h"

#include <functional>
#include <memory>
#include <string>

class GroupMaster;

// value × to ÷ from in single precision, truncated toward zero; 0 when from or to is 0, negative
// results 0, saturating at 2^32 − 1.
uint32_t ScaleValue(uint32_t value, uint32_t from, uint32_t to);

// What every indicator of a surface is called, whatever light each protocol gives it.
enum : uint8_t
{
    kLEDRudeSolo = 0,
    kLEDPanMode = 1,
    kLEDChannelMode = 2,
    kLEDBusMode = 3,
    kLEDSolo = 4,    // + strip
    kLEDMute = 20,   // + strip
    kLEDSelect = 36, // + strip
    kLEDBoost = 52,  // + strip: boost or phase invert
    kLEDPad = 68,    // + strip
    kLEDMuteSoloFunction = 84,
    kLEDMasterMute = 85,
};

class ControlSurface
{
public:
    static constexpr uint32_t kStrips = 8;
    static constexpr uint32_t kMasterFader = 8;
    // A name that shows nothing: seven spaces.
    static constexpr const char* kBlankName = "       ";

    ControlSurface(MidiDevice const& device, GroupMaster* group) : port(device), group(group) {}
    // Closes the MIDI port.
    virtual ~ControlSurface() = default;
    ControlSurface(ControlSurface const&) = delete;
    ControlSurface& operator=(ControlSurface const&) = delete;

    MidiDevice const& GetMidiDevice() const { return port.GetDevice(); }
    GroupMaster* GetGroup() const { return group; }
    MidiIO& GetPort() { return port; }

    // What the group calls.
    virtual void OpenPort() { port.Open(); }
    virtual void ClosePort() { port.Close(); }
    virtual void Init() = 0;
    // Fills the eight strips from the console: channels from first, or flat buses from first.
    virtual void SetupChannelFaders(uint32_t first);
    virtual void SetupBusFaders(uint32_t first);
    // Blanks the surface and waits until that went out.
    virtual void ClearAllFaders();
    // A console notice: the strip indicators it concerns follow it.
    virtual void SetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* notice);
    // Handles the MIDI that arrived, every message of every packet in order.
    virtual void DoMidiWork();
    // Sends the faders whose queued value changed since sent (all when forced).
    virtual void FlushFaders(bool force) = 0;
    virtual void SetSwitchLED(uint8_t index, bool on) = 0;

    // What each protocol writes.
    virtual void MaybeDoActiveSensing() {}
    virtual void SendPan(uint32_t strip, uint32_t value) = 0;
    virtual void SendTrim(uint32_t strip, uint32_t value) = 0;
    // 0 pan, 1 trim, 2 bus mode.
    virtual void SetPanTrimModeLED(uint32_t mode) = 0;
    virtual void SetMasterMuteLED(uint32_t value) = 0;
    // name: a text of at most 64 bytes.
    virtual void SetFaderScribbleName(uint32_t strip, const char* name) = 0;
    virtual void SendTopLine() = 0;
    virtual void ClearLCD() = 0;
    // One complete message (status and its data bytes, or a whole system-exclusive message).
    virtual void HandleMidiMsg(const Byte* bytes, size_t length) = 0;
    // The modifier keys held on the surface (bits 1, 2, 4).
    virtual uint32_t GetMods() const { return 0; }

    VardexPlugInApi::VardexPlugInHost* GetCurrentHost() const;
    uint32_t GetCurrentHostBus() const;
    uint32_t GetFirstChannel() const { return firstChannel; }
    uint32_t GetFirstBus() const { return firstBus; }
    // The value fader (0..8) shows at the next flush; larger indexes are ignored.
    void QueueSendFader(uint32_t fader, uint32_t value);
    uint32_t GetQueuedFader(uint32_t fader) const { return fader <= kMasterFader ? queuedFaders[fader] : 0; }

    bool ChNumFromFader(uint32_t strip, uint32_t* channel) const;
    bool FaderFromChNum(uint32_t channel, uint32_t* strip) const;
    // The host and its bus of the flat bus on the strip; null beyond the last flat bus.
    VardexPlugInApi::VardexPlugInHost* BusInfoFromFader(uint32_t strip, uint32_t* bus) const;
    bool FaderFromBusInfo(VardexPlugInApi::VardexPlugInHost* host, uint32_t bus, uint32_t* strip) const;

    // A change asked of the console with this surface's modifier keys for that one change.
    void SetNumProperty(VardexPlugInApi::VardexPlugInHost* host, uint32_t kind, uint32_t property,
                        uint32_t bus, uint32_t channel, uint32_t value);

protected:
    // Whether fader f (8: master) needs sending, recording it as sent when so.
    bool TakeFaderToSend(uint32_t fader, bool force, uint32_t* value);
    // A fader moved on the surface to this console level: shown back at the next flush and asked
    // of the console for what the strip shows (the master fader: the selected bus).
    void FaderMoved(uint32_t fader, uint32_t level);
    // A knob of the strip turned by d steps: trim (64..255) in trim mode, pan (0..128) otherwise;
    // only in channel mode on a strip with a channel.
    void TurnKnob(uint32_t strip, bool left, int32_t d);
    // Toggles a switch of the strip's channel on that bus (asks, then sets the other value).
    void ToggleChannel(uint32_t strip, uint32_t property, uint32_t bus);
    // Toggles the mute of the flat bus on the strip, on that bus's host.
    void ToggleStripBusMute(uint32_t strip);
    void ToggleBus(VardexPlugInApi::VardexPlugInHost* host, uint32_t property, uint32_t bus);
    // Selects the flat bus on the strip, when there is one.
    void SelectStripBus(uint32_t strip);
    void SendBytes(std::initializer_list<Byte> bytes, bool immediate = false);

    MidiIO port;
    GroupMaster* group;

private:
    void SplitPacket(const Byte* bytes, size_t length);

    uint32_t firstChannel = 0;
    uint32_t firstBus = 0;
    uint32_t sentFaders[9] = {};
    uint32_t queuedFaders[9] = {};
    Byte runningStatus = 0;
};

// The byte a text shows on a surface: its own when it is 7-bit, else '?'.
inline Byte SurfaceChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 ? b : '?';
}
// text copied into a field of width characters: cut, or padded with spaces; bytes above 0x7F shown
// as '?'.
std::string FitText(std::string const& text, size_t width);

using SurfaceMaker = std::function<std::unique_ptr<ControlSurface>(MidiDevice const&, GroupMaster*)>;

// Puts a class of the caller's in place of a type's protocol; an empty maker restores the protocol.
void RegisterSurfaceClass(UInt32 surfaceType, SurfaceMaker maker);
// A surface of the device's type (16 HUI, 20 and 21 Mackie Control, 32 SAC-2K); null for others.
std::unique_ptr<ControlSurface> MakeSurface(MidiDevice const& device, GroupMaster* group);
// The protocol's class of the type; null for others.
std::unique_ptr<ControlSurface> MakeProtocolSurface(MidiDevice const& device, GroupMaster* group);
