// The box as the stream objects of the engine library see it: the client of the output program
// and the box of the input buffer watcher.
#include "device/com_orvo_driver_FWA_Box.h"

#include "device/com_orvo_driver_FWA_Device.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

UInt32 com_orvo_driver_FWA_Box::StreamClient::GetBoxType() const
{
    return fBox->GetBoxType();
}

int com_orvo_driver_FWA_Box::StreamClient::GetOutputPreQueueCycles()
{
    return fBox->GetOutputPreQueueCycles();
}

// Both run in the bus's program callbacks; the box passes them on to the device, which only notes
// the work.
void com_orvo_driver_FWA_Box::StreamClient::OutputProgramStarted()
{
    fBox->OutputProgramStarted();
}

void com_orvo_driver_FWA_Box::StreamClient::OutputProgramOverran()
{
    fBox->OutputProgramOverran();
}

UInt32 com_orvo_driver_FWA_Box::StreamClient::GetAddressSource() const
{
    return fBox->GetAddressSource();
}

int com_orvo_driver_FWA_Box::StreamClient::GetInputPreQueueCycles() const
{
    return fBox->GetInputPreQueueCycles();
}

SmpteManager* com_orvo_driver_FWA_Box::StreamClient::GetSmpteManager() const
{
    return fBox->GetDevice() ? fBox->GetDevice()->GetSmpteManager() : nullptr;
}

SInt32 com_orvo_driver_FWA_Box::StreamClient::GetSMPTESourceChannelIndex(UInt32 n) const
{
    return SInt32(fBox->GetSMPTESourceChannelIndex(n));
}

UInt32 com_orvo_driver_FWA_Box::GetSMPTEDestChannelIndex(UInt32 n)
{
    IOAudioStream* s = GetAnalogStream(kIOAudioStreamDirectionOutput);
    auto* ours = OSDynamicCast(com_orvo_driver_FWA_Stream, s);
    return ours ? UInt32(ours->GetStartingChannelNumber()) + n : n;
}

UInt32 com_orvo_driver_FWA_Box::GetSMPTESourceChannelIndex(UInt32 n)
{
    IOAudioStream* s = GetAnalogStream(kIOAudioStreamDirectionInput);
    auto* ours = OSDynamicCast(com_orvo_driver_FWA_Stream, s);
    return ours ? UInt32(ours->GetStartingChannelNumber()) + n : n;
}
