// Types, constants and registry keys of the kernel audio family.
#pragma once

#include "libkern/IOTypes.h"
#include "libkern/OSTypes.h"
#include "workloop/MachTime.h"

typedef enum _IOAudioEngineState
{
    kIOAudioEngineStopped = 0,
    kIOAudioEngineRunning = 1,
    kIOAudioEnginePaused = 2,
    kIOAudioEngineResumed = 3,
} IOAudioEngineState;

typedef enum _IOAudioStreamDirection
{
    kIOAudioStreamDirectionOutput = 0,
    kIOAudioStreamDirectionInput = 1,
} IOAudioStreamDirection;

typedef enum _IOAudioDevicePowerState
{
    kIOAudioDeviceSleep = 0,
    kIOAudioDeviceIdle = 1,
    kIOAudioDeviceActive = 2,
} IOAudioDevicePowerState;

typedef struct _IOAudioSampleRate
{
    UInt32 whole;
    UInt32 fraction;
} IOAudioSampleRate;

// A place in the engine's ring buffer: the loop (how many times the buffer has wrapped) and
// the frame within it.
typedef struct _IOAudioEnginePosition
{
    UInt32 fSampleFrame;
    UInt32 fLoopCount;
} IOAudioEnginePosition;

// The engine's time base as the sound system reads it: the loop count and the uptime at which
// the buffer last began.
typedef struct _IOAudioEngineStatus
{
    UInt32 fVersion;
    volatile UInt32 fCurrentLoopCount;
    volatile AbsoluteTime fLastLoopTime;
    volatile UInt32 fEraseHeadSampleFrame;
} IOAudioEngineStatus;
#define kIOAudioEngineCurrentStatusStructVersion 2

typedef struct _IOAudioStreamFormat
{
    UInt32 fNumChannels;
    UInt32 fSampleFormat;
    UInt32 fNumericRepresentation;
    UInt8 fBitDepth;
    UInt8 fBitWidth;
    UInt8 fAlignment;
    UInt8 fByteOrder;
    UInt8 fIsMixable;
    UInt32 fDriverTag;
} IOAudioStreamFormat;

typedef struct _IOAudioStreamFormatExtension
{
    UInt32 fVersion;
    UInt32 fFlags;
    UInt32 fFramesPerPacket;
    UInt32 fBytesPerPacket;
} IOAudioStreamFormatExtension;
#define kFormatExtensionCurrentVersion 1

// Four-character codes.
#define kIOAudioStreamSampleFormatLinearPCM 0x6C70636D             // 'lpcm'
#define kIOAudioStreamNumericRepresentationSignedInt 0x73696E74    // 'sint'
#define kIOAudioStreamNumericRepresentationUnsignedInt 0x75696E74  // 'uint'
#define kIOAudioStreamNumericRepresentationIEEE754Float 0x666C6F74 // 'flot'
#define kIOAudioStreamAlignmentLowByte 0
#define kIOAudioStreamAlignmentHighByte 1
#define kIOAudioStreamByteOrderBigEndian 0
#define kIOAudioStreamByteOrderLittleEndian 1

#define kIOAudioControlTypeLevel 0x6C65766C                  // 'levl'
#define kIOAudioControlTypeToggle 0x746F676C                 // 'togl'
#define kIOAudioControlTypeSelector 0x736C6374               // 'slct'
#define kIOAudioLevelControlSubTypeVolume 0x766C6D65         // 'vlme'
#define kIOAudioToggleControlSubTypeMute 0x6D757465          // 'mute'
#define kIOAudioSelectorControlSubTypeClockSource 0x636C636B // 'clck'
#define kIOAudioSelectorControlSubTypeInput 0x696E7074       // 'inpt'
#define kIOAudioSelectorControlSubTypeOutput 0x6F757470      // 'outp'
#define kIOAudioControlUsageOutput 0x6F757470                // 'outp'
#define kIOAudioControlUsageInput 0x696E7074                 // 'inpt'
#define kIOAudioControlUsagePassThru 0x70617373              // 'pass'
#define kIOAudioControlUsageCoreAudio 0x636F7265             // 'core'
#define kIOAudioControlChannelIDAll 0
#define kIOAudioControlChannelIDDefaultLeft 1
#define kIOAudioControlChannelIDDefaultRight 2

#define kIOAudioDeviceTransportTypeFireWire 0x31333934    // '1394'
#define kIOAudioDeviceTransportTypeUSB 0x75736220         // 'usb '
#define kIOAudioDeviceTransportTypePCI 0x70636920         // 'pci '
#define kIOAudioDeviceTransportTypeThunderbolt 0x7468756E // 'thun'
#define kIOAudioDeviceTransportTypeOther 0x6F746872       // 'othr'

// Notification types of controls (sendChangeNotification).
enum
{
    kIOAudioControlValueChangeNotification = 0,
    kIOAudioControlRangeChangeNotification = 1,
};

// Notification types sent to the engine's user clients.
enum
{
    kIOAudioEngineChangeNotification = 0,
    kIOAudioEngineStartedNotification = 1,
    kIOAudioEngineStoppedNotification = 2,
    kIOAudioEnginePausedNotification = 3,
    kIOAudioEngineResumedNotification = 4,
    kIOAudioStreamFormatChangeNotification = 5,
};

// Methods of the engine user client for a program in another process (the selector of each
// call). Scalars in and out, in order:
// - RegisterClientBuffer: stream registry id, size in bytes, buffer set id -> memory type. The
//   family makes the buffer in shared memory; the program maps it under that memory type.
// - UnregisterClientBuffer: memory type.
// - StartClient, StopClient: nothing.
// - PerformClientIO: first sample frame, loop count, input (0 or 1), buffer set id, sample
//   interval high and low words.
// - GetLoopCountAndTimeStamp: -> loop count, time stamp (kIOReturnNotReady before the first).
// - PerformClientOutputAndInput: output first sample frame and loop count, input first sample
//   frame and loop count, buffer set id: the output of one cycle and the input of the next in one
//   call (the first failure is answered; both are always tried).
enum
{
    kIOAudioEngineCallRegisterClientBuffer = 0,
    kIOAudioEngineCallUnregisterClientBuffer = 1,
    kIOAudioEngineCallStartClient = 2,
    kIOAudioEngineCallStopClient = 3,
    kIOAudioEngineCallPerformClientIO = 4,
    kIOAudioEngineCallGetLoopCountAndTimeStamp = 5,
    kIOAudioEngineCallPerformClientOutputAndInput = 6,
};

// Memory types of the engine user client: the engine's status block (mapped read-only), and the
// client buffers from this type on.
#define kIOAudioStatusBuffer 0u
#define kIOAudioClientBufferMemoryTypeFirst 0x100u
// Limits of one program's client buffers.
#define kIOAudioMaxClientBufferBytes (16u * 1024u * 1024u)
#define kIOAudioMaxClientBuffers 256u

// Message that a control sends to the services interested in it (IOService::registerInterest);
// the argument is the notification type.
#define kIOAudioMessageControlChanged iokit_family_msg(0x00034000, 0x10)

// Registry keys.
#define kIOAudioDeviceNameKey "IOAudioDeviceName"
#define kIOAudioDeviceShortNameKey "IOAudioDeviceShortName"
#define kIOAudioDeviceManufacturerNameKey "IOAudioDeviceManufacturerName"
#define kIOAudioDeviceTransportTypeKey "IOAudioDeviceTransportType"
#define kIOAudioDeviceConfigurationApplicationBundleKey "IOAudioDeviceConfigurationApplication"
#define kIOAudioDevicePowerStateKey "IOAudioDevicePowerState"

#define kIOAudioEngineStateKey "IOAudioEngineState"
#define kIOAudioEngineSampleRateKey "IOAudioEngineSampleRate"
#define kIOAudioEngineNumSampleFramesPerBufferKey "IOAudioEngineNumSampleFramesPerBuffer"
#define kIOAudioEngineSampleOffsetKey "IOAudioEngineSampleOffset"
#define kIOAudioEngineOutputSampleLatencyKey "IOAudioEngineOutputSampleLatency"
#define kIOAudioEngineInputSampleLatencyKey "IOAudioEngineInputSampleLatency"
#define kIOAudioEngineNumActiveUserClientsKey "IOAudioEngineNumActiveUserClients"
#define kIOAudioEngineGlobalUniqueIDKey "IOAudioEngineGlobalUniqueID"
#define kIOAudioEngineDescriptionKey "IOAudioEngineDescription"
#define kIOAudioEngineCoreAudioPlugInKey "IOAudioEngineCoreAudioPlugIn"

#define kIOAudioStreamDirectionKey "IOAudioStreamDirection"
#define kIOAudioStreamStartingChannelIDKey "IOAudioStreamStartingChannelID"
#define kIOAudioStreamStartingChannelNumberKey "IOAudioStreamStartingChannelNumber"
#define kIOAudioStreamAvailableKey "IOAudioStreamAvailable"
#define kIOAudioStreamDescriptionKey "IOAudioStreamDescription"
#define kIOAudioStreamFormatKey "IOAudioStreamFormat"
#define kIOAudioStreamAvailableFormatsKey "IOAudioStreamAvailableFormats"
#define kIOAudioStreamNumClientsKey "IOAudioStreamNumClients"
#define kIOAudioStreamNumChannelsKey "IOAudioStreamNumChannels"
#define kIOAudioStreamSampleFormatKey "IOAudioStreamSampleFormat"
#define kIOAudioStreamNumericRepresentationKey "IOAudioStreamNumericRepresentation"
#define kIOAudioStreamBitDepthKey "IOAudioStreamBitDepth"
#define kIOAudioStreamBitWidthKey "IOAudioStreamBitWidth"
#define kIOAudioStreamAlignmentKey "IOAudioStreamAlignment"
#define kIOAudioStreamByteOrderKey "IOAudioStreamByteOrder"
#define kIOAudioStreamIsMixableKey "IOAudioStreamIsMixable"
#define kIOAudioStreamDriverTagKey "IOAudioStreamDriverTag"
#define kIOAudioStreamMinimumSampleRateKey "IOAudioStreamMinimumSampleRate"
#define kIOAudioStreamMaximumSampleRateKey "IOAudioStreamMaximumSampleRate"
#define kIOAudioSampleRateKey "IOAudioSampleRate"
#define kIOAudioSampleRateWholeNumberKey "IOAudioSampleRateWholeNumber"
#define kIOAudioSampleRateFractionKey "IOAudioSampleRateFraction"

#define kIOAudioControlTypeKey "IOAudioControlType"
#define kIOAudioControlSubTypeKey "IOAudioControlSubType"
#define kIOAudioControlUsageKey "IOAudioControlUsage"
#define kIOAudioControlChannelIDKey "IOAudioControlChannelID"
#define kIOAudioControlChannelNameKey "IOAudioControlChannelName"
#define kIOAudioControlIDKey "IOAudioControlID"
#define kIOAudioControlValueKey "IOAudioControlValue"
#define kIOAudioLevelControlMinValueKey "IOAudioLevelControlMinValue"
#define kIOAudioLevelControlMaxValueKey "IOAudioLevelControlMaxValue"
#define kIOAudioLevelControlMinDBKey "IOAudioLevelControlMinDB"
#define kIOAudioLevelControlMaxDBKey "IOAudioLevelControlMaxDB"
#define kIOAudioLevelControlUseLinearScaleKey "IOAudioLevelControlUseLinearScale"
#define kIOAudioSelectorControlAvailableSelectionsKey "IOAudioSelectorControlAvailableSelections"
#define kIOAudioSelectorControlSelectionValueKey "IOAudioSelectorControlSelectionValue"
#define kIOAudioSelectorControlSelectionDescriptionKey "IOAudioSelectorControlSelectionDescriptionKey"
