/*
 * Joins the surfaces that share a group id into one row of strips and keeps them in step with the
 * console. DoWorkForHost drives each pass for the current host: incoming MIDI first, then queued
 * faders, then the solo light. Changes of bank, bus or mode end in RefreshAll, which refills the
 * strips and forces the next flush. fBusy marks work the console started, so that a bus selection
 * is not told back to it.
 */
#include "GroupMaster.h"

#include "HostRequests.h"
#include "SystemTicks.h"

#include <algorithm>

using namespace VardexPlugInApi;

namespace
{

// The rude-solo light blinks at this period while a channel is soloed.
constexpr uint32_t kRudeSoloTicks = 45;

using hostrequest::Ask;
using hostrequest::Tell;

} // namespace

GroupMaster::GroupMaster(GroupState const& state, MidiDeviceList const& surfaces)
    : groupID(state.groupID), firstChannel(state.firstChannel), firstBus(state.firstBus),
      savedBusNum(state.savedBusNum)
{
    // Records that make no surface add no faders, so faderCount stays eight times the number of
    // surfaces. The stable sort below keeps list order for equal positions.
    for (MidiDevice const& device : surfaces)
    {
        if (device.groupID != groupID)
            continue;
        if (auto surface = MakeSurface(device, this))
        {
            fSurfaces.push_back(std::move(surface));
            faderCount += 8;
        }
    }
    std::stable_sort(fSurfaces.begin(), fSurfaces.end(),
                     [](auto const& a, auto const& b)
                     { return a->GetMidiDevice().groupPos < b->GetMidiDevice().groupPos; });
}

GroupMaster::~GroupMaster()
{
    // Blanking comes first because it needs the ports, which close as the surfaces are destroyed.
    ClearAll();
    while (!fSurfaces.empty())
        fSurfaces.pop_back(); // last to first; each closes its port
}

void GroupMaster::AddHost(VardexPlugInHost* host)
{
    fBusy = true;
    VirtualBusMap::AddHost(host);
    for (auto& surface : fSurfaces)
    {
        surface->OpenPort();
        surface->Init();
    }
    // The remembered bus is restored only when nothing is selected yet; fBusy is still set, so the
    // console is not told.
    if (!currentHost)
        SetCurrentBusNum(savedBusNum);
    fBusy = false;
}

void GroupMaster::RemoveHost(VardexPlugInHost* host)
{
    fBusy = true;
    VirtualBusMap::RemoveHost(host);
    // Tries flat bus 0 of the hosts that remain. With no host, SetCurrentBusNum returns before it
    // touches savedBusNum, so the remembered bus survives for the next AddHost.
    if (!currentHost)
        SetCurrentBusNum(0);
    if (!currentHost)
    {
        ClearAll();
        for (auto& surface : fSurfaces)
            surface->ClosePort();
    }
    fBusy = false;
}

void GroupMaster::SetCurrentBusNum(uint32_t n)
{
    VirtualBusMap::SetCurrentBusNum(n);
    if (!currentHost)
        return;
    savedBusNum = currentBusNum;
    // A selection the console caused itself (a new host, a notice) is not told back to it.
    if (!fBusy)
        Tell(currentHost, kVardexCommand, kCommandSelectBus, currentHostBus, 0);
    channelCount = Ask(currentHost, kVardexChannelProperty, kChannelCount, currentHostBus);
    // Passing the unchanged mode still matters: it puts the knobs back to pan and refills the
    // strips for the new bus.
    EnableBusMode(busMode);
}

void GroupMaster::SetVardexProperty(VardexHostPropertyRequest* notice)
{
    if (!notice || !currentHost)
    {
        fBusy = false;
        return;
    }
    fBusy = true;
    if (notice->kind == kVardexBusProperty && notice->property == kBusAssignment)
        SetCurrentBusNum(currentBusNum);
    else if (notice->kind == kVardexBusProperty && notice->property == kBusMute)
        RefreshAll();
    else if (notice->kind == kVardexCommand && notice->property == kCommandLayoutChanged)
    {
        // The host's bus count may have changed: number its buses again.
        const uint32_t remembered = currentBusNum;
        VardexPlugInHost* host = currentHost;
        // The base versions are called so that ports stay open and the surfaces are not
        // initialised again.
        VirtualBusMap::RemoveHost(host);
        VirtualBusMap::AddHost(host);
        if (!currentHost)
            SetCurrentBusNum(remembered);
    }
    for (auto& surface : fSurfaces)
        surface->SetVardexProperty(notice);
    fBusy = false;
}

void GroupMaster::SetVPotModeToTrim(bool on)
{
    vpotTrimMode = on;
    RefreshAll();
}

void GroupMaster::EnableBusMode(bool on)
{
    busMode = on;
    SetVPotModeToTrim(false);
}

void GroupMaster::RefreshAll()
{
    for (size_t i = 0; i < fSurfaces.size(); ++i)
    {
        const auto offset = static_cast<uint32_t>(8 * i);
        if (busMode)
            fSurfaces[i]->SetupBusFaders(firstBus + offset);
        else
            fSurfaces[i]->SetupChannelFaders(firstChannel + offset);
    }
    fForceFlush = true;
}

void GroupMaster::ShiftFaders(bool left, uint32_t n)
{
    // Signed 64-bit values let a step go below zero before it is clamped. With 40 channels and 16
    // faders the last start is 24, so 20 moved right by 8 gives 24, and 5 moved left by 8 gives 0.
    // Fewer channels than faders pin the bank to 0.
    const int64_t total = busMode ? GetNumBuses() : channelCount;
    int64_t position = busMode ? firstBus : firstChannel;
    const int64_t faders = faderCount;
    if (total < faders)
        position = 0;
    else if (left)
        position = position - n < 1 ? 0 : position - n;
    else
        position = position + n >= total - faders ? total - faders : position + n;
    (busMode ? firstBus : firstChannel) = static_cast<uint32_t>(position);
    RefreshAll();
}

void GroupMaster::SetTalkOrListen(uint32_t property, uint32_t on, uint32_t modifiers, uint32_t state)
{
    if (!currentHost)
        return;
    savedBusNum = currentBusNum;
    if (fBusy)
        return;
    // Holding the third modifier latches: its release changes nothing.
    if (state == 0 && (modifiers & 4) != 0)
        return;
    // The modifiers wrap just this one change: set before it and zeroed after it.
    Tell(currentHost, kVardexBusProperty, kBusModifiers, currentHostBus, modifiers);
    Tell(currentHost, kVardexBusProperty, property, currentHostBus, on);
    Tell(currentHost, kVardexBusProperty, kBusModifiers, currentHostBus, 0);
}

void GroupMaster::SetTalkback(uint32_t on, uint32_t modifiers, uint32_t state)
{
    SetTalkOrListen(kBusTalkback, on, modifiers, state);
}

void GroupMaster::SetListenback(uint32_t on, uint32_t modifiers, uint32_t state)
{
    SetTalkOrListen(kBusListenback, on, modifiers, state);
}

void GroupMaster::DoWorkForHost(VardexPlugInHost* host)
{
    if (!host || host != currentHost)
        return;
    for (auto& surface : fSurfaces)
        surface->DoMidiWork();
    UpdateFaders();
    UpdateRudeSolo();
}

void GroupMaster::UpdateFaders()
{
    for (auto& surface : fSurfaces)
        surface->FlushFaders(fForceFlush);
    fForceFlush = false;
}

void GroupMaster::UpdateRudeSolo()
{
    const uint32_t now = SystemTicks();
    if (now <= fNextRudeSoloTick)
        return;
    fNextRudeSoloTick = now + kRudeSoloTicks;
    bool lit = false;
    // A lit light skips the scan and goes dark, while a dark one lights if a channel is soloed;
    // that alternation makes the blink. Lit at tick 100, it goes dark at 146 at the earliest.
    if (!fRudeSoloLit && currentHost)
        for (uint32_t channel = 0; channel < channelCount && !lit; ++channel)
            lit = Ask(currentHost, kVardexChannelProperty, kChannelSolo, currentHostBus, channel) != 0;
    if (lit == fRudeSoloLit)
        return;
    fRudeSoloLit = lit;
    for (auto& surface : fSurfaces)
        surface->SetSwitchLED(0, lit);
}

void GroupMaster::ClearAll()
{
    for (auto& surface : fSurfaces)
        surface->ClearAllFaders();
    // Must match the blanked surfaces, or UpdateRudeSolo would take the light as still on.
    fRudeSoloLit = false;
}
