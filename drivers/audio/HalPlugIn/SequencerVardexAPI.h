// A sequencer's control of the interface's mixer ('Mqmx'): each request becomes entries of a
// pending change list for the driver, with the stream channels converted to mixer inputs and buses
// by the model and unchanged values left out; the list is sent when a request asks for it.
#pragma once

#include "PlugIn.h"

class SequencerVardexAPI
{
public:
    explicit SequencerVardexAPI(PlugInDevice* device);
    ~SequencerVardexAPI(); // the pending list is dropped unsent
    SequencerVardexAPI(const SequencerVardexAPI&) = delete;
    SequencerVardexAPI& operator=(const SequencerVardexAPI&) = delete;

    // Raises kind 2 'nope' for a request it refuses, before anything of it is queued.
    void ControlVardex(OrvoCoreAudio::VardexControl request);

private:
    struct Channel
    {
        float fVolume = 0;
        float fPan = 0.5f;
        uint8_t fOutput = 0;
    };
    void Queue(CFMutableDictionaryRef change); // takes the change
    void Commit();

    PlugInDevice* fDevice;
    Channel fChannels[32];
    CFMutableArrayRef fPending = nullptr;
    uint32_t fActions = 0;
};
