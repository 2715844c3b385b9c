#include "Stream.h"

#include "Device.h"
#include "PlugIn.h"

#include "lib/VideoIsoc.h"

namespace CMIO
{
namespace DP
{
namespace Orvo
{
Stream::Stream(CMIOObjectID objectID, PlugIn& plugIn, Device& owner, CMIOObjectPropertyScope direction,
               UInt32 startingChannel, VideoConfigPtr config)
    : CMIO::DP::Stream(objectID, plugIn, owner, direction == kCMIODevicePropertyScopeInput, startingChannel),
      fOrvoDevice(owner), fStreamName(CFSTR("Sample Stream")), fConfig(config)
{
}

Stream::~Stream() = default;

CFStringRef Stream::CopyStreamName() const
{
    CFRetain(fStreamName);
    return fStreamName;
}

VideoMode* Stream::GetVideoMode() const
{
    VideoIsoc* isoc = fOrvoDevice.GetIsoc().get();
    if (!isoc)
        return nullptr;
    return IsInput() ? isoc->GetCaptureMode() : isoc->GetPlaybackMode();
}

void Stream::Start()
{
    if (!fOrvoDevice.HogModeIsOwnedBySelfOrIsFree())
        throw CAException(kCMIODevicePermissionsError);
    if (Streaming())
        throw CAException(kCMIOHardwareNotStoppedError);
    VideoMode* mode = GetVideoMode();
    if (!mode)
        throw CAException(kCMIOHardwareUnspecifiedError);
    // One direction of a device runs at a time.
    VideoMode* active = fOrvoDevice.GetIsoc()->GetActiveMode();
    if (active && active != mode)
        active->Stop();
    if (!mode->IsActive() && !mode->Start(3))
        throw CAException(kCMIOHardwareUnspecifiedError);
    SetStreaming(true);
}

void Stream::Stop()
{
    SetStreaming(false);
}
} // namespace Orvo
} // namespace DP
} // namespace CMIO
