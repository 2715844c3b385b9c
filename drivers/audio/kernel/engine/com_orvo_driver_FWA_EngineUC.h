// The engine's own audio client connection: the device brings input up to date before the
// family copies it, and format change notices go only to clients that can receive them.
#pragma once

#include "audio/IOAudioEngineUserClient.h"

class com_orvo_driver_FWA_EngineUC : public IOAudioEngineUserClient
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_EngineUC)

public:
    IOReturn performClientInput(UInt32 firstSampleFrame, IOAudioClientBufferSet* bufferSet) override;
    void sendFormatChangeNotification(IOAudioStream* stream) override;
    // Records the client's task before the family's initialisation.
    void SetClientTask(task_t task) { clientTask = task; }
    bool HasNotificationPort() const { return notificationMessage != nullptr; }
};
