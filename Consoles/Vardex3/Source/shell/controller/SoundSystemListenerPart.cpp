/*
 * Hands the owned listener its audio processor and its device; a device the listener refuses is
 * reported by name, and the caller gets no result.
 */
#include "controller/SoundSystemListenerPart.h"

#include "shell/ShellLog.h"

void SoundSystemListenerPart::SetAudioProcessor(AnalysisHubPart* hub)
{
    fListener.SetAudioProcessor(dynamic_cast<StreamListener::AudioProcessor*>(hub));
}

void SoundSystemListenerPart::SelectDevice(DeviceInfo const& info)
{
    if (!fListener.SelectDevice(info))
        ReportFailure("the sound system lists no device \"%s\": its inputs cannot be captured for analysis",
                      info.fDeviceName.utf8_str().c_str());
}
