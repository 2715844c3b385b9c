// The argument record of the sample copy and clip calls: built on the stack by a stream, passed
// through the device to the bus buffers. The whole record is cleared before it is filled.
#pragma once

#include "libkern/OSTypes.h"

enum : UInt32
{
    kCopyArgsPhonesInDriver = 1u << 0,  // the driver copies the phones pair
    kCopyArgsMainVolInDriver = 1u << 1, // the driver applies the main volume
};

struct CopyArgs
{
    float* fBuffer;     // the client's buffer (input) or the stream's mix buffer (output)
    UInt32 fFirstFrame; // engine buffer frame index
    UInt32 fFrameCount;
    UInt32 fFirstChannel; // the stream's channel index in the device packet
    UInt32 fChannelCount;
    UInt32 fPhonesLevel;   // 0-128
    UInt32 fPhonesSource;  // device packet channel index
    UInt32 fPhonesDest;    // device packet channel index
    UInt32 fFlags;         // kCopyArgs... bits
    bool fDelayLeft;       // even channels one frame off
    UInt32 fMainLevels[8]; // 0-128
    float fScaleFactors[8];
};
