#pragma once
// What a group asks of each of its surfaces. The surface classes of the protocols derive from it
// and are made by surface type through the table below (RegisterSurfaceClass), so that a group
// holds exactly the surfaces whose protocol is known.
#include "MidiDevice.h"

#include "PlugInApi/VardexPlugInApi.h"

#include <functional>
#include <memory>

class GroupMaster;

class ControlSurface
{
public:
    ControlSurface(MidiDevice const& device, GroupMaster* group) : fDevice(device), fGroup(group) {}
    // Closes the MIDI port.
    virtual ~ControlSurface() = default;

    MidiDevice const& GetMidiDevice() const { return fDevice; }
    GroupMaster* GetGroup() const { return fGroup; }

    virtual void OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual void Init() = 0;
    // Fills the eight strips from the console: channels from first, or flat buses from first.
    virtual void SetupChannelFaders(uint32_t first) = 0;
    virtual void SetupBusFaders(uint32_t first) = 0;
    // Blanks the surface.
    virtual void ClearAllFaders() = 0;
    virtual void SetVardexProperty(VardexPlugInApi::VardexHostPropertyRequest* notice) = 0;
    // Handles the MIDI that arrived.
    virtual void DoMidiWork() = 0;
    // Sends the faders that changed (all when forced).
    virtual void FlushFaders(bool force) = 0;
    virtual void SetSwitchLED(uint8_t index, bool on) = 0;

private:
    MidiDevice fDevice;
    GroupMaster* fGroup;
};

using SurfaceMaker = std::function<std::unique_ptr<ControlSurface>(MidiDevice const&, GroupMaster*)>;

// The class of a surface type (16, 20, 21, 32); an empty maker removes it.
void RegisterSurfaceClass(UInt32 surfaceType, SurfaceMaker maker);
// A surface of the device's type; null for a type without a class.
std::unique_ptr<ControlSurface> MakeSurface(MidiDevice const& device, GroupMaster* group);
