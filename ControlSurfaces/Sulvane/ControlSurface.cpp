/*
 * Keeps the strips of one surface in step with the console. The group supplies the current host,
 * bus and mode, while firstChannel and firstBus say what strip 0 stands for. The Setup methods
 * redraw everything by asking the host, and SetVardexProperty applies single changes the host
 * announces. In the other direction, DoMidiWork cuts incoming packets into messages for
 * HandleMidiMsg, and the fader, knob and toggle methods turn strip numbers into requests sent
 * through SetNumProperty. Fader levels are queued and taken later by TakeFaderToSend. A locked
 * table at the end picks the class for a surface type.
 */
#include "ControlSurface.h"

#include "GroupMaster.h"
#include "HostRequests.h"

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

using namespace VardexPlugInApi;
using hostrequest::Ask;
using hostrequest::AskText;

// Maps a value from the range 0..from to 0..to, dropping the fraction: 64 of 127 scaled to 1023 is
// about 515.5 and gives 515. An empty range on either side gives 0.
uint32_t ScaleValue(uint32_t value, uint32_t from, uint32_t to)
{
    if (from == 0 || to == 0)
        return 0;
    const float scaled = static_cast<float>(to) / static_cast<float>(from) * static_cast<float>(value);
    if (!(scaled > 0.0f))
        return 0;
    // The float constant rounds to 2 to the power of 32, so anything that reaches the cast below
    // fits; converting a larger float to uint32_t would be undefined.
    if (scaled >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(scaled);
}

std::string FitText(std::string const& text, size_t width)
{
    // Starting from blanks makes the result exactly width characters long: short text is padded on
    // the right and long text is cut.
    std::string fitted(width, ' ');
    for (size_t i = 0; i < width && i < text.size(); ++i)
        fitted[i] = static_cast<char>(SurfaceChar(text[i]));
    return fitted;
}

// --- what strips show

VardexPlugInHost* ControlSurface::GetCurrentHost() const
{
    return group->GetCurrentHost();
}

uint32_t ControlSurface::GetCurrentHostBus() const
{
    return group->GetCurrentHostBus();
}

void ControlSurface::QueueSendFader(uint32_t fader, uint32_t value)
{
    // Only the latest level for a fader is kept, so several changes between two sends cost one
    // message.
    if (fader <= kMasterFader)
        queuedFaders[fader] = value;
}

bool ControlSurface::TakeFaderToSend(uint32_t fader, bool force, uint32_t* value)
{
    // A level equal to the last one taken is not sent again unless force is set, and value is then
    // left untouched. Taking a level records it as sent, so the caller has to send what it gets.
    if (!force && queuedFaders[fader] == sentFaders[fader])
        return false;
    sentFaders[fader] = queuedFaders[fader];
    *value = queuedFaders[fader];
    return true;
}

bool ControlSurface::ChNumFromFader(uint32_t strip, uint32_t* channel) const
{
    *channel = firstChannel + strip;
    // The channel is written even when the result is false, so callers must test the result before
    // using it.
    return strip < kStrips && *channel < group->GetChannelCount();
}

bool ControlSurface::FaderFromChNum(uint32_t channel, uint32_t* strip) const
{
    // The first test has to come first: the subtraction is unsigned and would wrap for a channel
    // below firstChannel. With firstChannel 8, channel 10 is strip 2.
    if (channel < firstChannel || channel - firstChannel >= kStrips ||
        channel - firstChannel >= group->GetChannelCount())
        return false;
    *strip = channel - firstChannel;
    return true;
}

VardexPlugInHost* ControlSurface::BusInfoFromFader(uint32_t strip, uint32_t* bus) const
{
    *bus = 0;
    if (strip >= kStrips)
        return nullptr;
    // Adds the strip to firstBus to get a bus number running across the group's hosts; the group
    // answers with the host that owns it and the number that host knows it by.
    return group->GetHostInfoForBus(firstBus + strip, bus);
}

bool ControlSurface::FaderFromBusInfo(VardexPlugInHost* host, uint32_t bus, uint32_t* strip) const
{
    for (uint32_t s = 0; s < kStrips; ++s)
    {
        uint32_t stripBus = 0;
        VardexPlugInHost* stripHost = group->GetHostInfoForBus(firstBus + s, &stripBus);
        if (stripHost && stripHost == host && stripBus == bus)
        {
            *strip = s;
            return true;
        }
    }
    return false;
}

void ControlSurface::SetupChannelFaders(uint32_t first)
{
    port.FlushIO();
    VardexPlugInHost* host = GetCurrentHost();
    if (!host)
        return;
    // Stored only once a host is known. FaderFromChNum and ChNumFromFader count from it, so later
    // notices and fader moves refer to the channels drawn here.
    firstChannel = first;
    const uint32_t bus = GetCurrentHostBus();
    const bool trimMode = group->IsVPotTrimMode();
    SetPanTrimModeLED(trimMode ? 1 : 0);
    SetMasterMuteLED(Ask(host, kVardexBusProperty, kBusMute, bus));
    const uint32_t channels = group->GetChannelCount();
    for (uint32_t s = 0; s < kStrips; ++s)
    {
        const uint32_t c = first + s;
        const auto led = [&](uint8_t base, bool on) { SetSwitchLED(static_cast<uint8_t>(base + s), on); };
        led(kLEDSelect, false);
        std::string name = kBlankName;
        if (c < channels)
        {
            // The capability bits are the property identifiers themselves, so one mask answers
            // which of them this channel has.
            const uint32_t caps = Ask(host, kVardexChannelProperty, kChannelCapabilities, bus, c);
            const auto has = [caps](uint32_t property) { return (caps & property) != 0; };
            if (!trimMode && has(kChannelPan))
                SendPan(s, Ask(host, kVardexChannelProperty, kChannelPan, bus, c));
            if (trimMode)
                SendTrim(s, has(kChannelTrim) ? Ask(host, kVardexChannelProperty, kChannelTrim, 0, c) : 0);
            // Boost and phase share one LED: phase is shown only on a channel without boost.
            if (has(kChannelBoost))
                led(kLEDBoost, Ask(host, kVardexChannelProperty, kChannelBoost, 0, c) != 0);
            else if (has(kChannelPhase))
                led(kLEDBoost, Ask(host, kVardexChannelProperty, kChannelPhase, 0, c) != 0);
            else
                led(kLEDBoost, false);
            led(kLEDPad, has(kChannelPad) && Ask(host, kVardexChannelProperty, kChannelPad, 0, c) != 0);
            if (has(kChannelSolo))
                led(kLEDSolo, Ask(host, kVardexChannelProperty, kChannelSolo, bus, c) != 0);
            if (has(kChannelMute))
                led(kLEDMute, Ask(host, kVardexChannelProperty, kChannelMute, bus, c) != 0);
            if (has(kChannelFader))
                QueueSendFader(s, Ask(host, kVardexChannelProperty, kChannelFader, bus, c));
            name = AskText(host, kVardexChannelProperty, kChannelScribbleText, bus, c);
        }
        else
        {
            if (!trimMode)
                SendPan(s, 0);
            // A strip past the last channel is blanked in full, or it would go on showing the
            // channel it had before.
            for (uint8_t base : {kLEDSolo, kLEDMute, kLEDBoost, kLEDPad})
                led(base, false);
            QueueSendFader(s, 0);
        }
        SetFaderScribbleName(s, name.c_str());
    }
    SetSwitchLED(kLEDChannelMode, true);
    SetSwitchLED(kLEDBusMode, false);
    QueueSendFader(kMasterFader, Ask(host, kVardexBusProperty, kBusFader, bus));
    SendTopLine();
}

void ControlSurface::SetupBusFaders(uint32_t first)
{
    port.FlushIO();
    VardexPlugInHost* host = GetCurrentHost();
    if (!host)
        return;
    firstBus = first;
    const uint32_t currentBus = GetCurrentHostBus();
    SetPanTrimModeLED(2);
    SetMasterMuteLED(Ask(host, kVardexBusProperty, kBusMute, currentBus));
    for (uint32_t s = 0; s < kStrips; ++s)
    {
        // Here b counts buses across all hosts, while hostBus is the number within busHost.
        // Requests need hostBus; the name shows b + 1, so bus 0 reads "B 1 ".
        const uint32_t b = first + s;
        SendTrim(s, 0);
        for (uint8_t base : {kLEDSolo, kLEDBoost, kLEDPad})
            SetSwitchLED(static_cast<uint8_t>(base + s), false);
        std::string name = kBlankName;
        uint32_t mute = 0, level = 0, hostBus = 0;
        VardexPlugInHost* busHost = group->GetHostInfoForBus(b, &hostBus);
        if (busHost)
        {
            mute = Ask(busHost, kVardexBusProperty, kBusMute, hostBus);
            level = Ask(busHost, kVardexBusProperty, kBusFader, hostBus);
            name = "B " + std::to_string(b + 1) + " ";
        }
        // Two hosts can use the same bus number, so host and number must both match for the strip
        // to be lit as the current bus.
        SetSwitchLED(static_cast<uint8_t>(kLEDSelect + s),
                     busHost && busHost == host && hostBus == currentBus);
        SetSwitchLED(static_cast<uint8_t>(kLEDMute + s), mute != 0);
        QueueSendFader(s, level);
        SetFaderScribbleName(s, name.c_str());
    }
    SetSwitchLED(kLEDChannelMode, false);
    SetSwitchLED(kLEDBusMode, true);
    QueueSendFader(kMasterFader, Ask(host, kVardexBusProperty, kBusFader, currentBus));
    SendTopLine();
}

void ControlSurface::ClearAllFaders()
{
    port.FlushIO();
    for (uint32_t s = 0; s < kStrips; ++s)
    {
        for (uint8_t base : {kLEDSolo, kLEDMute, kLEDBoost, kLEDPad})
            SetSwitchLED(static_cast<uint8_t>(base + s), false);
        SendTrim(s, 0);
        QueueSendFader(s, 0);
        SetFaderScribbleName(s, kBlankName);
        SetSwitchLED(static_cast<uint8_t>(kLEDSelect + s), false);
    }
    QueueSendFader(kMasterFader, 0);
    SetSwitchLED(kLEDChannelMode, false);
    SetSwitchLED(kLEDBusMode, false);
    SetPanTrimModeLED(2);
    SetSwitchLED(kLEDRudeSolo, false);
    ClearLCD();
    // The zeros queued above are forced out even where a fader was last sent 0, and the wait then
    // lets the port drain before this returns.
    FlushFaders(true);
    port.WaitForMidiToEmpty();
}

void ControlSurface::SetVardexProperty(VardexHostPropertyRequest* notice)
{
    VardexPlugInHost* host = GetCurrentHost();
    if (!notice || !host)
        return;
    const uint32_t currentBus = GetCurrentHostBus();
    // Pan, solo, mute and fader belong to a channel on one bus, so their notices count only for
    // the current bus. Trim, pad, boost and phase are asked for with bus 0 elsewhere and are shown
    // whatever bus the notice names.
    const bool onCurrentBus = notice->bus == currentBus;
    if (notice->kind == kVardexBusProperty)
    {
        uint32_t strip = 0;
        const bool found = FaderFromBusInfo(notice->host, notice->bus, &strip);
        switch (notice->property)
        {
        case kBusAssignment:
            group->SetCurrentBusNum(group->GetCurrentBusNum());
            break;
        case kBusMute:
            SetSwitchLED(kLEDMasterMute, notice->value != 0);
            break;
        case kBusFader:
            // One notice can move two faders: the strip showing this bus in bus mode, and the
            // master when it is the current bus of the current host.
            if (group->IsBusMode() && found)
                QueueSendFader(strip, notice->value);
            if (notice->host == host && onCurrentBus)
                QueueSendFader(kMasterFader, notice->value);
            break;
        case kBusName:
            SendTopLine();
            break;
        default:
            break;
        }
        return;
    }
    uint32_t strip = 0;
    // In bus mode the strips stand for buses, so a channel notice must not touch them; nor may one
    // from another host or for a channel not on the strips.
    if (notice->kind != kVardexChannelProperty || group->IsBusMode() || notice->host != host ||
        !FaderFromChNum(notice->channel, &strip))
        return;
    const bool on = notice->value != 0;
    switch (notice->property)
    {
    case kChannelPan:
        if (!group->IsVPotTrimMode() && onCurrentBus)
            SendPan(strip, notice->value);
        break;
    case kChannelTrim:
        if (group->IsVPotTrimMode())
            SendTrim(strip, notice->value);
        break;
    case kChannelPad:
        SetSwitchLED(static_cast<uint8_t>(kLEDPad + strip), on);
        break;
    case kChannelBoost:
    case kChannelPhase:
        SetSwitchLED(static_cast<uint8_t>(kLEDBoost + strip), on);
        break;
    case kChannelSolo:
        if (onCurrentBus)
            SetSwitchLED(static_cast<uint8_t>(kLEDSolo + strip), on);
        break;
    case kChannelMute:
        if (onCurrentBus)
            SetSwitchLED(static_cast<uint8_t>(kLEDMute + strip), on);
        break;
    case kChannelFader:
        if (onCurrentBus)
            QueueSendFader(strip, notice->value);
        break;
    default:
        break;
    }
}

// --- incoming MIDI

void ControlSurface::DoMidiWork()
{
    MaybeDoActiveSensing();
    QueuedMidiPacket packet;
    while (port.GetNextMidiPacket(packet))
        SplitPacket(packet.Bytes(), packet.length);
}

// A packet may hold several messages, and a message may leave out its status byte when it repeats
// the one before (running status, also across packets): every message is handled, in order.
void ControlSurface::SplitPacket(const Byte* bytes, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        const Byte b = bytes[i];
        // Real-time bytes may stand between the messages of a packet, so they are skipped without
        // disturbing the status in force.
        if (b >= 0xF8) // real time: one byte, running status unchanged
        {
            ++i;
            continue;
        }
        if (b == 0xF0)
        {
            // A system exclusive message runs to its 0xF7, which is included, or stops before any
            // other status byte or at the end of the packet. What was collected is handed on in
            // each case, and running status ends with it.
            size_t end = i + 1;
            while (end < length && bytes[end] != 0xF7 && bytes[end] < 0x80)
                ++end;
            if (end < length && bytes[end] == 0xF7)
                ++end;
            HandleMidiMsg(bytes + i, end - i);
            runningStatus = 0;
            i = end;
            continue;
        }
        Byte status = runningStatus;
        if (b & 0x80)
        {
            status = b;
            // Only channel messages can be repeated without their status; a system common byte
            // cancels running status.
            runningStatus = b < 0xF0 ? b : 0;
            ++i;
        }
        else if (!status) // a data byte without a status to belong to
        {
            ++i;
            continue;
        }
        // With 90 10 7F 11 00, the first pass gives 90 10 7F; the next starts at data byte 11,
        // takes the stored 90 and gives 90 11 00. The buffer has room for a status and two data
        // bytes.
        Byte message[3] = {status, 0, 0};
        const size_t need = MIDIDataBytesAfterStatus(status);
        size_t got = 0;
        while (got < need && i < length && bytes[i] < 0x80)
            message[1 + got++] = bytes[i++];
        if (got == need) // a message cut short is dropped
            HandleMidiMsg(message, 1 + need);
    }
}

// --- requests to the console

void ControlSurface::SetNumProperty(VardexPlugInHost* host, uint32_t kind, uint32_t property, uint32_t bus,
                                    uint32_t channel, uint32_t value)
{
    if (!host)
        return;
    // The modifier keys go ahead of the value so that the host has them when the change arrives,
    // and are set back to 0 afterwards so that they do not colour later requests. All three must
    // keep this order and go to the same host and bus.
    hostrequest::Tell(host, kVardexBusProperty, kBusModifiers, bus, GetMods());
    hostrequest::Tell(host, kind, property, bus, value, channel);
    hostrequest::Tell(host, kVardexBusProperty, kBusModifiers, bus, 0);
}

void ControlSurface::FaderMoved(uint32_t fader, uint32_t level)
{
    // Queued even when there is no host or the strip is empty, so the surface's own fader is told
    // to stay at the level it was moved to.
    QueueSendFader(fader, level);
    VardexPlugInHost* host = GetCurrentHost();
    if (fader == kMasterFader)
    {
        SetNumProperty(host, kVardexBusProperty, kBusFader, GetCurrentHostBus(), 0, level);
        return;
    }
    if (fader >= kStrips)
        return;
    if (group->IsBusMode())
    {
        uint32_t bus = 0;
        if (VardexPlugInHost* busHost = BusInfoFromFader(fader, &bus))
            SetNumProperty(busHost, kVardexBusProperty, kBusFader, bus, 0, level);
        return;
    }
    uint32_t channel = 0;
    if (ChNumFromFader(fader, &channel))
        SetNumProperty(host, kVardexChannelProperty, kChannelFader, GetCurrentHostBus(), channel, level);
}

void ControlSurface::TurnKnob(uint32_t strip, bool left, int32_t d)
{
    uint32_t channel = 0;
    VardexPlugInHost* host = GetCurrentHost();
    if (group->IsBusMode() || !ChNumFromFader(strip, &channel))
        return;
    if (group->IsVPotTrimMode())
    {
        // Signed 64-bit arithmetic lets a step go below zero before it is limited. Trim stays
        // within 64..255: 250 turned right by 10 makes 260 and is sent as 255.
        const int64_t trim = Ask(host, kVardexChannelProperty, kChannelTrim, 0, channel);
        const int64_t next = left ? (trim - d <= 64 ? 64 : trim - d) : (trim + d > 254 ? 255 : trim + d);
        SetNumProperty(host, kVardexChannelProperty, kChannelTrim, 0, channel, static_cast<uint32_t>(next));
        return;
    }
    const uint32_t bus = GetCurrentHostBus();
    const int64_t pan = Ask(host, kVardexChannelProperty, kChannelPan, bus, channel);
    // Pan stays within 0..128: 3 turned left by 5 makes -2 and is sent as 0.
    const int64_t next = left ? (pan - d < 1 ? 0 : pan - d) : (pan + d > 127 ? 128 : pan + d);
    SetNumProperty(host, kVardexChannelProperty, kChannelPan, bus, channel, static_cast<uint32_t>(next));
}

void ControlSurface::ToggleChannel(uint32_t strip, uint32_t property, uint32_t bus)
{
    uint32_t channel = 0;
    if (!ChNumFromFader(strip, &channel))
        return;
    VardexPlugInHost* host = GetCurrentHost();
    // The present state is asked of the host rather than remembered here, and any non-zero answer
    // is switched to 0. No LED is set here; SetVardexProperty does that when a notice of the
    // change comes.
    const uint32_t now = Ask(host, kVardexChannelProperty, property, bus, channel);
    SetNumProperty(host, kVardexChannelProperty, property, bus, channel, now == 0 ? 1 : 0);
}

void ControlSurface::ToggleBus(VardexPlugInHost* host, uint32_t property, uint32_t bus)
{
    // ToggleStripBusMute relies on this test, as a strip with no bus behind it gives a null host.
    if (!host)
        return;
    const uint32_t now = Ask(host, kVardexBusProperty, property, bus);
    SetNumProperty(host, kVardexBusProperty, property, bus, 0, now == 0 ? 1 : 0);
}

void ControlSurface::ToggleStripBusMute(uint32_t strip)
{
    uint32_t bus = 0;
    VardexPlugInHost* host = BusInfoFromFader(strip, &bus);
    ToggleBus(host, kBusMute, bus);
}

void ControlSurface::SelectStripBus(uint32_t strip)
{
    // The group selects by the number across all hosts, so the strip is added to firstBus and not
    // translated to a host's own number; strips past the last bus do nothing.
    const uint32_t flat = firstBus + strip;
    if (strip < kStrips && flat < group->GetNumBuses())
        group->SetCurrentBusNum(flat);
}

void ControlSurface::SendBytes(std::initializer_list<Byte> bytes, bool immediate)
{
    port.SendMsg(bytes.begin(), bytes.size(), immediate);
}

// --- classes by type

namespace
{
std::mutex gLock;
std::map<UInt32, SurfaceMaker>& Classes()
{
    // Built on first use, so classes can be registered from static initialisers in any order.
    // Every use of the table needs gLock held.
    static std::map<UInt32, SurfaceMaker> classes;
    return classes;
}
} // namespace

void RegisterSurfaceClass(UInt32 surfaceType, SurfaceMaker maker)
{
    std::lock_guard<std::mutex> hold(gLock);
    // A second maker for a type replaces the first, and an empty one removes the entry, which
    // brings back the default of MakeSurface.
    if (maker)
        Classes()[surfaceType] = std::move(maker);
    else
        Classes().erase(surfaceType);
}

std::unique_ptr<ControlSurface> MakeSurface(MidiDevice const& device, GroupMaster* group)
{
    SurfaceMaker maker;
    {
        // The maker is copied out under the lock and called after it is released, so a maker that
        // registers a class itself does not deadlock. A type without an entry gets
        // MakeProtocolSurface.
        std::lock_guard<std::mutex> hold(gLock);
        auto it = Classes().find(device.surfaceType);
        if (it != Classes().end())
            maker = it->second;
    }
    return maker ? maker(device, group) : MakeProtocolSurface(device, group);
}
