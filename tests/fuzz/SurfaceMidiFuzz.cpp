// MIDI from the control surfaces as the plug-in receives it: packets as the MIDI input thread
// queues them, handled by the group's tick on a host with a mixer behind it. One group holds a
// HUI, a Mackie Control and a SAC-2K surface; the input's first byte picks the one that sends,
// and the rest is a run of packets, each a length byte and then that many bytes (fewer at the
// end). The surfaces' ports stay closed: what they would send goes nowhere.
#include "MixerHost.h"

#include "Sulvane/GroupMaster.h"
#include "Sulvane/HUIControl.h"
#include "Sulvane/MackieControl.h"
#include "Sulvane/Sak2kControl.h"
#include "Sulvane/SystemTicks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
template <class Protocol> class ClosedSurface : public Protocol
{
public:
    using Protocol::Protocol;
    void OpenPort() override {}
};

uint32_t gTicks = 0;
uint32_t Ticks()
{
    return gTicks;
}

// A surface at this place of group 1, reached by no MIDI endpoint.
MidiDevice Surface(SInt32 position, UInt32 type)
{
    MidiDevice device{};
    device.uniqueID = position + 1;
    device.surfaceType = type;
    device.groupPos = position;
    device.groupID = 1;
    return device;
}

void Prepare()
{
    static bool const done = []
    {
        RegisterSurfaceClass(kSurfaceHUI, [](MidiDevice const& d, GroupMaster* g)
                             { return std::make_unique<ClosedSurface<MasterHUI>>(d, g); });
        RegisterSurfaceClass(kSurfaceMackieControl, [](MidiDevice const& d, GroupMaster* g)
                             { return std::make_unique<ClosedSurface<MasterMackieControl>>(d, g); });
        RegisterSurfaceClass(kSurfaceSAC2K, [](MidiDevice const& d, GroupMaster* g)
                             { return std::make_unique<ClosedSurface<MasterSak2k>>(d, g); });
        SetSystemTickSource(Ticks);
        return true;
    }();
    (void)done;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Prepare();
    gTicks = 1000;
    sulvanetest::MixerHost host(2, 20);
    const MidiDeviceList devices = {Surface(0, kSurfaceHUI), Surface(1, kSurfaceMackieControl),
                                    Surface(2, kSurfaceSAC2K)};
    GroupMaster group(GroupState{1, 0, 0, 0}, devices);
    group.AddHost(&host);
    auto const& surfaces = group.GetSurfaces();
    if (surfaces.empty())
        return 0;
    MidiIO& port = surfaces[data[0] % surfaces.size()]->GetPort();
    size_t at = 1;
    while (at < size)
    {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        ++at;
        alignas(MIDIPacketList) Byte room[1024];
        auto* list = reinterpret_cast<MIDIPacketList*>(room);
        MIDIPacket* packet = MIDIPacketListInit(list);
        if (length > 0)
            MIDIPacketListAdd(list, sizeof room, packet, 0, length, data + at);
        port.HandleMidiCallback(list);
        at += length;
        gTicks += 7;
        group.DoWorkForHost(&host);
    }
    group.RemoveHost(&host);
    return 0;
}
