/*
 * Both overrides add one step and then hand over to the audio family's client, which still does
 * the copying and the notifying.
 */
#include "engine/com_orvo_driver_FWA_EngineUC.h"

#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_EngineUC, IOAudioEngineUserClient)

IOReturn com_orvo_driver_FWA_EngineUC::performClientInput(UInt32 firstSampleFrame,
                                                          IOAudioClientBufferSet* bufferSet)
{
    // Take in every packet that has arrived before the family copies input to the client.
    if (auto* engine = OSDynamicCast(com_orvo_driver_FWA_Engine, audioEngine))
        if (FWAEngineDeviceServices* dev = engine->GetDeviceServices())
            dev->ChaseInputPackets();
    return IOAudioEngineUserClient::performClientInput(firstSampleFrame, bufferSet);
}

void com_orvo_driver_FWA_EngineUC::sendFormatChangeNotification(IOAudioStream* stream)
{
    // Without a notification message there is nothing to send the notice in, so the family's
    // sender is not called.
    if (notificationMessage)
        IOAudioEngineUserClient::sendFormatChangeNotification(stream);
}
