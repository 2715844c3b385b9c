// The sound system's basic types: time stamps and sample buffers.
#pragma once

#include <cstdint>

#include "CoreFoundation/CoreFoundation.h"

// The fields h:m:s:f are signed 16-bit and mFlags here belongs to this struct, apart from the
// mFlags of the AudioTimeStamp around it.
struct SMPTETime
{
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};

// Bits of AudioTimeStamp's mFlags. A reader tests a field's bit before using the field; the last
// value joins two bits, 1 | 2 = 3.
enum
{
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
    kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
};

struct AudioTimeStamp
{
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};

struct AudioBuffer
{
    UInt32 mNumberChannels;
    // Bytes, not frames: 512 frames of 2 interleaved 32-bit float channels take 512 * 2 * 4 =
    // 4096.
    UInt32 mDataByteSize;
    void* mData;
};

// Variable in length: sizeof covers one buffer, so storage for more must add sizeof(AudioBuffer)
// for each further one.
struct AudioBufferList
{
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1]; // mNumberBuffers of them
};

struct AudioValueTranslation
{
    void* mInputData;
    UInt32 mInputDataSize;
    void* mOutputData;
    UInt32 mOutputDataSize;
};

// A stream's format: 40 bytes.
struct AudioStreamBasicDescription
{
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // For interleaved 32-bit stereo PCM this is 2 * 32 / 8 = 8.
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

enum
{
    kAudioFormatLinearPCM = 0x6C70636D, // 'lpcm'
};
