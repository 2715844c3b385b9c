// The sound system's client calls: the system object and its devices and streams, their
// properties and property listeners. Devices are the audio engines of the kernel's drivers; a
// driver that names a plug-in in its engine's registry gets it loaded, and the plug-in is asked
// first for every property of its devices (see AudioDriverPlugIn.h).
#pragma once

#include "CoreAudio/CoreAudioTypes.h"

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef UInt32 AudioHardwarePropertyID;
typedef UInt32 AudioDevicePropertyID;
typedef UInt32 AudioStreamPropertyID;

#define kAudioObjectUnknown 0u
#define kAudioObjectSystemObject 1u
#define kAudioDeviceUnknown kAudioObjectUnknown
#define kAudioPropertyWildcardPropertyID 0x2A2A2A2Au // '****'
#define kAudioPropertyWildcardChannel 0xFFFFFFFFu
#define kAudioPropertyWildcardSection 0xFFu // as isInput of a listener: both directions

// Statuses.
enum
{
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = 0x73746F70,           // 'stop'
    kAudioHardwareUnspecifiedError = 0x77686174,          // 'what'
    kAudioHardwareUnknownPropertyError = 0x77686F3F,      // 'who?'
    kAudioHardwareBadPropertySizeError = 0x2173697A,      // '!siz'
    kAudioHardwareIllegalOperationError = 0x6E6F7065,     // 'nope'
    kAudioHardwareBadObjectError = 0x216F626A,            // '!obj'
    kAudioHardwareBadDeviceError = 0x21646576,            // '!dev'
    kAudioHardwareBadStreamError = 0x21737472,            // '!str'
    kAudioHardwareUnsupportedOperationError = 0x756E6F70, // 'unop'
    kAudioDeviceUnsupportedFormatError = 0x21646174,      // '!dat'
};

// Properties of the system object.
enum
{
    kAudioHardwarePropertyDevices = 0x64657623,      // 'dev#': AudioDeviceID[]
    kAudioHardwarePropertyRunLoop = 0x726E6C70,      // 'rnlp': CFRunLoopRef of the notifications
    kAudioHardwarePropertyDeviceForUID = 0x64756964, // 'duid': AudioValueTranslation, CFStringRef in,
                                                     // AudioDeviceID out
};

// Properties of devices (a channel and a direction go with each) and of streams.
enum
{
    kAudioDevicePropertyDeviceName = 0x6E616D65,                   // 'name': zero-terminated text
    kAudioDevicePropertyDeviceNameCFString = 0x6C6E616D,           // 'lnam': CFStringRef (caller releases)
    kAudioDevicePropertyDeviceManufacturer = 0x6D616B72,           // 'makr': zero-terminated text
    kAudioDevicePropertyDeviceUID = 0x75696420,                    // 'uid ': CFStringRef (caller releases)
    kAudioDevicePropertyModelUID = 0x6D756964,                     // 'muid': CFStringRef (caller releases)
    kAudioDevicePropertyNominalSampleRate = 0x6E737274,            // 'nsrt': Float64
    kAudioDevicePropertyPreferredChannelsForStereo = 0x64636832,   // 'dch2': UInt32[2]
    kAudioDevicePropertyChannelName = 0x63686E6D,                  // 'chnm': zero-terminated text
    kAudioDevicePropertyChannelNameCFString = 0x6C63686E,          // 'lchn': CFStringRef (caller releases)
    kAudioDevicePropertyChannelCategoryName = 0x63636E6D,          // 'ccnm'
    kAudioDevicePropertyChannelNumberName = 0x636E6E6D,            // 'cnnm'
    kAudioDevicePropertyChannelCategoryNameCFString = 0x6C63636E,  // 'lccn'
    kAudioDevicePropertyChannelNumberNameCFString = 0x6C636E6E,    // 'lcnn'
    kAudioDevicePropertyStreams = 0x73746D23,                      // 'stm#': AudioStreamID[] of a direction
    kAudioDevicePropertyStreamFormats = 0x73666D23,                // 'sfm#': AudioStreamBasicDescription[]
                                                                   // the first stream of a direction takes
    kAudioDevicePropertyStreamConfiguration = 0x736C6179,          // 'slay': AudioBufferList of a direction
                                                                   // (channels per stream, no data)
    kAudioDevicePropertyDeviceIsAlive = 0x6C69766E,                // 'livn': UInt32
    kAudioDevicePropertyDeviceIsRunning = 0x676F696E,              // 'goin': UInt32
    kAudioDevicePropertyBufferFrameSize = 0x6673697A,              // 'fsiz': UInt32, frames per I/O cycle
    kAudioDevicePropertySafetyOffset = 0x73616674,                 // 'saft': UInt32, frames
    kAudioDevicePropertyLatency = 0x6C746E63,                      // 'ltnc': UInt32
    kAudioDevicePropertyClockSources = 0x63736323,                 // 'csc#': UInt32[] clock source ids
    kAudioDevicePropertyClockSource = 0x63737263,                  // 'csrc': UInt32, the current one
    kAudioDevicePropertyClockSourceNameForIDCFString = 0x6C63736E, // 'lcsn'
    kAudioStreamPropertyDirection = 0x73646972,                    // 'sdir': UInt32, 1 input
    kAudioStreamPropertyStartingChannel = 0x7363686E,              // 'schn': UInt32
    kAudioStreamPropertyPhysicalFormat = 0x70667420,               // 'pft ': AudioStreamBasicDescription
    kAudioStreamPropertyNameCFString = 0x6C6E616D,                 // 'lnam': CFStringRef or none
};

// Called once per I/O cycle on the device's real-time thread. The input holds the cycle's frames
// that the engine recorded at inInputTime, the output (zeroed before the call) is what the engine
// plays from inOutputTime on; one buffer per stream of the direction, interleaved 32-bit floats
// of the stream's channel count (an unavailable stream's buffer is empty). inNow is the engine's
// position when the cycle was due. The output buffers are shared by every IOProc of the device.
typedef OSStatus (*AudioDeviceIOProc)(AudioDeviceID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                      void* inClientData);
typedef struct OpaqueAudioDeviceIOProcID* AudioDeviceIOProcID;

typedef OSStatus (*AudioHardwarePropertyListenerProc)(AudioHardwarePropertyID inPropertyID,
                                                      void* inClientData);
typedef OSStatus (*AudioDevicePropertyListenerProc)(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                                    AudioDevicePropertyID inPropertyID, void* inClientData);

CF_EXTERN_C_BEGIN

// The system object.
OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID inPropertyID, UInt32* outSize,
                                      Boolean* outWritable);
OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                  void* outPropertyData);
OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID inPropertyID, UInt32 inPropertyDataSize,
                                  const void* inPropertyData);
OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID inPropertyID,
                                          AudioHardwarePropertyListenerProc inProc, void* inClientData);
OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID inPropertyID,
                                             AudioHardwarePropertyListenerProc inProc);
// Closes every device with its plug-in and unloads the plug-ins; the next call starts afresh.
OSStatus AudioHardwareUnload(void);

// Devices. Listeners are called on the thread that made the change (for changes the plug-in
// reports: the notification run loop's thread).
OSStatus AudioDeviceGetPropertyInfo(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                    AudioDevicePropertyID inPropertyID, UInt32* outSize,
                                    Boolean* outWritable);
OSStatus AudioDeviceGetProperty(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                AudioDevicePropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                void* outPropertyData);
OSStatus AudioDeviceSetProperty(AudioDeviceID inDevice, const AudioTimeStamp* inWhen, UInt32 inChannel,
                                Boolean isInput, AudioDevicePropertyID inPropertyID,
                                UInt32 inPropertyDataSize, const void* inPropertyData);
OSStatus AudioDeviceAddPropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                        AudioDevicePropertyID inPropertyID,
                                        AudioDevicePropertyListenerProc inProc, void* inClientData);
OSStatus AudioDeviceRemovePropertyListener(AudioDeviceID inDevice, UInt32 inChannel, Boolean isInput,
                                           AudioDevicePropertyID inPropertyID,
                                           AudioDevicePropertyListenerProc inProc);

// Client I/O. An IOProc runs while it is started; the device runs while any of its IOProcs is
// ('goin' listeners are told). Unknown devices answer '!dev', unknown IOProc ids '!obj'; starting
// a started IOProc or stopping one that is not started answers 'nope'.
OSStatus AudioDeviceCreateIOProcID(AudioDeviceID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioDeviceID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioDeviceID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioDeviceID inDevice, AudioDeviceIOProcID inProcID);

// Streams.
OSStatus AudioStreamGetPropertyInfo(AudioStreamID inStream, UInt32 inChannel,
                                    AudioDevicePropertyID inPropertyID, UInt32* outSize,
                                    Boolean* outWritable);
OSStatus AudioStreamGetProperty(AudioStreamID inStream, UInt32 inChannel, AudioDevicePropertyID inPropertyID,
                                UInt32* ioPropertyDataSize, void* outPropertyData);

CF_EXTERN_C_END
