// The protocol class of each surface type.
#include "ControlSurface.h"
#include "HUIControl.h"
#include "MackieControl.h"
#include "Sak2kControl.h"

// Chooses the protocol class by the device's surface type; the Mackie unit and its extender share
// one class. An unlisted type yields null, so callers have to allow for an empty result.
std::unique_ptr<ControlSurface> MakeProtocolSurface(MidiDevice const& device, GroupMaster* group)
{
    switch (device.surfaceType)
    {
    case kSurfaceHUI:
        return std::make_unique<MasterHUI>(device, group);
    case kSurfaceMackieControl:
    case kSurfaceMackieExtender:
        return std::make_unique<MasterMackieControl>(device, group);
    case kSurfaceSAC2K:
        return std::make_unique<MasterSak2k>(device, group);
    default:
        return nullptr;
    }
}
