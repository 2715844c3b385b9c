// One direction of a device: the input stream delivers captured frames, the output stream plays a
// client's frames. Starting runs the direction's hardware mode; the engine keeps one direction of
// a device running at a time.
#pragma once

#include "CoreMediaIO/CMIODP.h"
#include "lib/VideoConfig.h"

namespace CMIO
{
namespace DP
{
namespace Orvo
{
class Device;
class PlugIn;

class Stream : public CMIO::DP::Stream
{
public:
    Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, CMIOObjectPropertyScope direction,
           UInt32 startingChannel, VideoConfigPtr config);
    ~Stream() override;

    CFStringRef CopyStreamName() const override;
    void Start() override;
    void Stop() override;

    virtual void Finalize() {}
    virtual void Unplug() {}
    void UpdatePropertyStates() {}

private:
    VideoMode* GetVideoMode() const;

    Device& fOrvoDevice;
    CFStringRef fStreamName;
    VideoConfigPtr fConfig;
};
} // namespace Orvo
} // namespace DP
} // namespace CMIO
