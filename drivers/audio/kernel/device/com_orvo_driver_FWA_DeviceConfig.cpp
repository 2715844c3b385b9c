// Configuration changes, preferences, the pedal and pass-thru.
#include "device/com_orvo_driver_FWA_Device.h"

#include <cstring>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "device/com_orvo_driver_FWA_Provider.h"
#include "device/com_orvo_driver_FWA_Timer.h"
#include "engine/CopyArgs.h"
#include "engine/InputBuffer.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "workloop/IOCommandGate.h"
#include "workloop/IOTimerEventSource.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

IOReturn com_orvo_driver_FWA_Device::SetSampleRate(UInt32 wholeRate)
{
    // Rate changes through the box come with the configuration setters; the running rate is
    // accepted as it is.
    const IOAudioSampleRate* rate = fEngine ? fEngine->getSampleRate() : nullptr;
    return rate && rate->whole == wholeRate ? kIOReturnSuccess : kIOReturnUnsupported;
}

void com_orvo_driver_FWA_Device::FinishMeterGlitchKludge() {}

void com_orvo_driver_FWA_Device::Pedal(bool) {}

void com_orvo_driver_FWA_Device::SetOpticalMode(bool, UInt32) {}

void com_orvo_driver_FWA_Device::DeviceHandleFactoryReset() {}

void com_orvo_driver_FWA_Device::DeviceHandleVideoModeChange() {}
