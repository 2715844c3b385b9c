#include "ControlSurface.h"

#include <map>
#include <mutex>

namespace
{
std::mutex gLock;
std::map<UInt32, SurfaceMaker>& Classes()
{
    static std::map<UInt32, SurfaceMaker> classes;
    return classes;
}
} // namespace

void RegisterSurfaceClass(UInt32 surfaceType, SurfaceMaker maker)
{
    std::lock_guard<std::mutex> hold(gLock);
    if (maker)
        Classes()[surfaceType] = std::move(maker);
    else
        Classes().erase(surfaceType);
}

std::unique_ptr<ControlSurface> MakeSurface(MidiDevice const& device, GroupMaster* group)
{
    SurfaceMaker maker;
    {
        std::lock_guard<std::mutex> hold(gLock);
        auto it = Classes().find(device.surfaceType);
        if (it == Classes().end())
            return nullptr;
        maker = it->second;
    }
    return maker(device, group);
}
