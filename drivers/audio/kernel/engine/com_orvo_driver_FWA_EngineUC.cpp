#include "engine/com_orvo_driver_FWA_EngineUC.h"

#include <typeinfo>

#include "engine/com_orvo_driver_FWA_Engine.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_EngineUC, IOAudioEngineUserClient)

IOReturn com_orvo_driver_FWA_EngineUC::performClientInput(UInt32 firstSampleFrame,
                                                          IOAudioClientBufferSet* bufferSet)
{
    // Take in every packet that has arrived before the family copies input to the client. The
    // engine is of exactly the driver's class: a type comparison finds it without a cast through
    // the hierarchy on every call; any other engine is cast as before.
    auto* engine = audioEngine && typeid(*audioEngine) == typeid(com_orvo_driver_FWA_Engine)
                       ? static_cast<com_orvo_driver_FWA_Engine*>(audioEngine)
                       : OSDynamicCast(com_orvo_driver_FWA_Engine, audioEngine);
    if (engine)
        if (FWAEngineDeviceServices* dev = engine->GetDeviceServices())
            dev->ChaseInputPackets();
    return IOAudioEngineUserClient::performClientInput(firstSampleFrame, bufferSet);
}

void com_orvo_driver_FWA_EngineUC::sendFormatChangeNotification(IOAudioStream* stream)
{
    if (notificationMessage)
        IOAudioEngineUserClient::sendFormatChangeNotification(stream);
}
