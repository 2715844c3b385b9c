#pragma once
// The stream-listener part of the interfaces whose analysis audio is captured from the sound
// system: the real listener on the model's two analysis inputs (device values 16 and 17), handing
// its blocks to the interface's analysis hub.
#include "controller/ControllerParts.h"

#include "links/StreamListener.h"

class SoundSystemListenerPart : public StreamListenerPart
{
public:
    explicit SoundSystemListenerPart(Device* model) : fListener(model) {}

    StreamListener* GetListener() override { return &fListener; }
    // The hub gets the captured audio when it is an audio processor; none is given otherwise.
    void SetAudioProcessor(AnalysisHubPart* hub) override;
    // A device the sound system does not list is reported; the listener then captures nothing.
    void SelectDevice(DeviceInfo const& info) override;
    void SelectDeviceInputsAccordingToScopeHostInIDs() override
    {
        fListener.SelectDeviceInputsAccordingToScopeHostInIDs();
    }
    void Connect() override { fListener.Connect(); }
    void SelectDeviceInputL(UString const& name, bool update) override
    {
        (void)fListener.SelectDeviceInputL(name, update);
    }
    void SelectDeviceInputR(UString const& name, bool update) override
    {
        (void)fListener.SelectDeviceInputR(name, update);
    }
    void StopListening() override { fListener.StopListening(); }

private:
    StreamListener fListener;
};
