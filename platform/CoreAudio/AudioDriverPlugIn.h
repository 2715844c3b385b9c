// The interface between the sound system and the plug-in that a kernel audio driver names in its
// engine's registry property "IOAudioEngineCoreAudioPlugIn". The plug-in is a bundle whose shared
// object exports these eight functions; the sound system opens it once per device, asks it first
// for every device and stream property and answers itself what the plug-in answers 'who?' to.
#pragma once

#include "CoreAudio/AudioHardware.h"
#include "IOKit/IOKitLib.h"

typedef OSStatus (*AudioDriverPlugInDevicePropertyChangedProc)(AudioDeviceID inDevice, UInt32 inChannel,
                                                               Boolean isInput,
                                                               AudioDevicePropertyID inPropertyID);
typedef OSStatus (*AudioDriverPlugInStreamPropertyChangedProc)(AudioDeviceID inDevice,
                                                               io_object_t inIOAudioStream, UInt32 inChannel,
                                                               AudioDevicePropertyID inPropertyID);

struct AudioDriverPlugInHostInfo
{
    AudioDeviceID mDeviceID;
    io_object_t mIOAudioDevice; // the IOAudioDevice registry entry (valid while the device is open)
    io_object_t mIOAudioEngine; // the IOAudioEngine registry entry (valid while the device is open)
    AudioDriverPlugInDevicePropertyChangedProc mDevicePropertyChangedProc;
    AudioDriverPlugInStreamPropertyChangedProc mStreamPropertyChangedProc;
};

CF_EXTERN_C_BEGIN

OSStatus AudioDriverPlugInOpen(AudioDriverPlugInHostInfo* inHostInfo);
OSStatus AudioDriverPlugInClose(AudioDeviceID inDevice);
OSStatus AudioDriverPlugInDeviceGetPropertyInfo(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                                AudioDevicePropertyID inPropertyID, UInt32* outSize,
                                                Boolean* outWritable);
OSStatus AudioDriverPlugInDeviceGetProperty(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                            AudioDevicePropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                            void* outPropertyData);
OSStatus AudioDriverPlugInDeviceSetProperty(AudioDeviceID inDevice, const AudioTimeStamp* inWhen,
                                            UInt32 inChannel, Boolean isInput,
                                            AudioDevicePropertyID inPropertyID, UInt32 inPropertyDataSize,
                                            const void* inPropertyData);
OSStatus AudioDriverPlugInStreamGetPropertyInfo(AudioDeviceID inDevice, io_object_t inIOAudioStream,
                                                UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                                UInt32* outSize, Boolean* outWritable);
OSStatus AudioDriverPlugInStreamGetProperty(AudioDeviceID inDevice, io_object_t inIOAudioStream,
                                            UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                            UInt32* ioPropertyDataSize, void* outPropertyData);
OSStatus AudioDriverPlugInStreamSetProperty(AudioDeviceID inDevice, io_object_t inIOAudioStream,
                                            const AudioTimeStamp* inWhen, UInt32 inChannel,
                                            AudioDevicePropertyID inPropertyID, UInt32 inPropertyDataSize,
                                            const void* inPropertyData);

CF_EXTERN_C_END
