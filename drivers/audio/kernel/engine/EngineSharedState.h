// The blocks the engine shares with user-space clients and the fixed-size records passed in and out
// of the 'PIUC' methods. Every multi-byte field is in host order unless a block is named
// big-endian. Records are value-initialised (all zero) so that an output record that the driver
// fills only in part never carries stale memory to the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkern/OSTypes.h"

// ---- Shared blocks ---------------------------------------------------------------------------

// Hardware transport status (memory type 1): a host-order copy and a big-endian copy, both
// written together. Each field is written as a whole word.
struct HardwareTransportStatus
{
    UInt32 version = 3;
    UInt32 transportState = 0;
    SInt64 sampleOffset = 0;         // hardware sample number minus loops x frames per buffer
    UInt32 timeCodeFormatStatus = 4; // 4 = none
    UInt32 timeCodeGeneratorPosition = 0;
    SInt64 hardwareSampleNumber = 0; // as of the last buffer boundary
    UInt32 transportParameter = 0;
} __attribute__((packed, aligned(4)));

static_assert(sizeof(HardwareTransportStatus) == 36);
static_assert(offsetof(HardwareTransportStatus, transportState) == 4);
static_assert(offsetof(HardwareTransportStatus, sampleOffset) == 8);
static_assert(offsetof(HardwareTransportStatus, timeCodeFormatStatus) == 16);
static_assert(offsetof(HardwareTransportStatus, timeCodeGeneratorPosition) == 20);
static_assert(offsetof(HardwareTransportStatus, hardwareSampleNumber) == 24);
static_assert(offsetof(HardwareTransportStatus, transportParameter) == 32);

constexpr UInt32 kHardwareTransportStatusVersion = 3;
constexpr UInt32 kTimeCodeFormatNone = 4;

// Active channel counts (memory type 2), a host-order and a big-endian copy.
struct ActiveChannelCounts
{
    UInt32 inputChannels = 0;
    UInt32 outputChannels = 0;
};

static_assert(sizeof(ActiveChannelCounts) == 8);
static_assert(offsetof(ActiveChannelCounts, outputChannels) == 4);

// One half of the time-code position block.
struct TimeCodePositionHalf
{
    UInt64 boundaryUptime = 0;
    SInt64 samplePosition = 0;
    UInt32 sampleRate = 0;
    UInt8 frameRateCode = 0;
    UInt8 frameFormat = 0;
    UInt8 holdsHardwareSampleNumber = 0;
    UInt8 hasAddressSource = 0;
} __attribute__((packed, aligned(4)));

static_assert(sizeof(TimeCodePositionHalf) == 24);
static_assert(offsetof(TimeCodePositionHalf, samplePosition) == 8);
static_assert(offsetof(TimeCodePositionHalf, sampleRate) == 16);
static_assert(offsetof(TimeCodePositionHalf, frameRateCode) == 20);
static_assert(offsetof(TimeCodePositionHalf, hasAddressSource) == 23);

// Time-code position block (memory type 1 of the 'MIDI' connection).
struct TimeCodePositionBlock
{
    UInt32 version = 3;
    TimeCodePositionHalf half[2];
    UInt32 flags = 0; // bit 0: first untaken half, bit 1: published, bit 2: published again
} __attribute__((packed, aligned(4)));

static_assert(sizeof(TimeCodePositionBlock) == 56);
static_assert(offsetof(TimeCodePositionBlock, half) == 4);
static_assert(offsetof(TimeCodePositionBlock, flags) == 52);

// ---- Method records --------------------------------------------------------------------------

struct FireWireLevelMeterRequest
{
    UInt32 mixBus = 0; // 0-3; any other value means 0
    UInt32 outputAssignment = 0;
};
static_assert(sizeof(FireWireLevelMeterRequest) == 8);

struct FireWireLevelMeterResults
{
    UInt32 inputLevels[32] = {};
    UInt32 leftOutputLevel = 0;
    UInt32 rightOutputLevel = 0;
    UInt32 leftOutputClip = 0;
    UInt32 rightOutputClip = 0;
};
static_assert(sizeof(FireWireLevelMeterResults) == 144);
static_assert(offsetof(FireWireLevelMeterResults, leftOutputLevel) == 128);
static_assert(offsetof(FireWireLevelMeterResults, rightOutputClip) == 140);

constexpr UInt32 kFrameRateOwnerInfoSize = 128;
constexpr UInt32 kFrameRateKeep = 4;

struct SetFrameRateRequest
{
    UInt32 claim = 0;
    UInt32 frameRate = kFrameRateKeep;
    UInt32 frameFormat = kFrameRateKeep;
    char ownerInfo[kFrameRateOwnerInfoSize] = {};
};
static_assert(sizeof(SetFrameRateRequest) == 140);
static_assert(offsetof(SetFrameRateRequest, ownerInfo) == 12);

struct SetFrameRateResults
{
    UInt32 accepted = 0;
    char ownerInfo[kFrameRateOwnerInfoSize] = {};
};
static_assert(sizeof(SetFrameRateResults) == 132);

constexpr UInt32 kVardexPacketMaxBytes = 256;

struct VardexPacket
{
    UInt32 byteCount = 0; // 0-256
    UInt8 bytes[kVardexPacketMaxBytes] = {};
};
static_assert(sizeof(VardexPacket) == 260);
static_assert(offsetof(VardexPacket, bytes) == 4);

constexpr UInt32 kPresetCount = 16;
constexpr UInt32 kPresetNameSlotSize = 32;

struct PresetNames
{
    UInt32 count = kPresetCount;
    char names[kPresetCount][kPresetNameSlotSize] = {}; // at most 16 characters, NUL-terminated
};
static_assert(sizeof(PresetNames) == 516);
static_assert(offsetof(PresetNames, names) == 4);

struct SetTalkbackControlRequest
{
    UInt32 on = 0;
};
static_assert(sizeof(SetTalkbackControlRequest) == 4);

struct SetTalkbackControlResults
{
    UInt32 done = 0;
};
static_assert(sizeof(SetTalkbackControlResults) == 4);

using SetListenbackControlRequest = SetTalkbackControlRequest;
using SetListenbackControlResults = SetTalkbackControlResults;
using SetTbLinkControlRequest = SetTalkbackControlRequest;
using SetTbLinkControlResults = SetTalkbackControlResults;

struct UserKernelGetTalkbackControlRequest
{
    UInt32 ignored = 0;
};
static_assert(sizeof(UserKernelGetTalkbackControlRequest) == 4);

struct UserKernelGetTalkbackControlResults
{
    UInt32 valid = 0;
    UInt32 talkbackActive = 0;
    UInt32 listenbackActive = 0;
    UInt32 linked = 0;
    UInt32 talkbackInputChannel = 0;
    UInt32 listenbackInputChannel = 0;
};
static_assert(sizeof(UserKernelGetTalkbackControlResults) == 24);
static_assert(offsetof(UserKernelGetTalkbackControlResults, listenbackInputChannel) == 20);

constexpr UInt32 kTalkbackOutputCount = 16;
constexpr UInt32 kTalkbackNoInput = 0xFFF;
constexpr UInt32 kTalkbackNoDim = 128;

struct TalkbackState
{
    UInt32 talkbackInputChannel = kTalkbackNoInput;
    UInt32 listenbackInputChannel = kTalkbackNoInput;
    UInt32 talkbackDimLevel = kTalkbackNoDim; // 0-128, 128 = no dimming
    UInt32 listenbackDimLevel = kTalkbackNoDim;
    UInt32 talkbackOutputs[kTalkbackOutputCount] = {};
    UInt32 listenbackOutputs[kTalkbackOutputCount] = {};
};
static_assert(sizeof(TalkbackState) == 144);
static_assert(offsetof(TalkbackState, talkbackDimLevel) == 8);
static_assert(offsetof(TalkbackState, listenbackDimLevel) == 12);
static_assert(offsetof(TalkbackState, talkbackOutputs) == 16);
static_assert(offsetof(TalkbackState, listenbackOutputs) == 80);

struct WriteQuadletRequest
{
    UInt32 address = 0;
    UInt32 value = 0;
};
static_assert(sizeof(WriteQuadletRequest) == 8);

struct WriteQuadletResult
{
    UInt32 status = 0;
};
static_assert(sizeof(WriteQuadletResult) == 4);

struct ReadQuadletRequest
{
    UInt32 address = 0;
};
static_assert(sizeof(ReadQuadletRequest) == 4);

struct ReadQuadletResult
{
    UInt32 value = 0;
    UInt32 status = 0;
};
static_assert(sizeof(ReadQuadletResult) == 8);

struct LevelMeterPacketRequest
{
    UInt32 bytesWanted = 0;
    UInt32 discardAfterRead = 0;
};
static_assert(sizeof(LevelMeterPacketRequest) == 8);

struct LevelMeterPacketResults
{
    UInt32 byteCount = 0; // 0-256
    UInt8 bytes[256] = {};
};
static_assert(sizeof(LevelMeterPacketResults) == 260);

struct BandwidthResults
{
    UInt32 inputBandwidth = 0; // bytes per bus cycle
    UInt32 outputBandwidth = 0;
    UInt64 busControllerIdentity = 0;
    UInt32 busSpeed = 0;
    UInt32 isUSB = 0;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(BandwidthResults) == 24);
static_assert(offsetof(BandwidthResults, busControllerIdentity) == 8);
static_assert(offsetof(BandwidthResults, busSpeed) == 16);
static_assert(offsetof(BandwidthResults, isUSB) == 20);

constexpr UInt32 kScopeSamples = 64;
constexpr UInt32 kScopeBytesPerChannel = 3 * kScopeSamples; // 192

struct ScopePacket
{
    UInt32 bytesPerChannel = 0;             // 0 or 192
    UInt8 left[kScopeBytesPerChannel] = {}; // 3 bytes a sample, most significant first
    UInt8 right[kScopeBytesPerChannel] = {};
};
static_assert(sizeof(ScopePacket) == 388);
static_assert(offsetof(ScopePacket, left) == 4);
static_assert(offsetof(ScopePacket, right) == 196);

// The word passed with the mixer state push (ignored) and get (the "changed" answer).
struct VardexStateWord
{
    UInt32 changed = 0;
};
static_assert(sizeof(VardexStateWord) == 4);

// ---- Mixer state (memory type 3) --------------------------------------------------------------

constexpr UInt32 kVardexBusCount = 16;
constexpr UInt32 kVardexInputCount = 32;

struct VardexInputEntry
{
    UInt16 volume = 0; // 0-0x8000 (unity); the hardware gets the top byte
    UInt8 pan = 0;
    UInt8 switches = 0;    // bit 0 mute, bit 1 solo
    UInt8 balance = 0;     // kept by the driver, 64 = centre
    UInt8 width = 0;       // kept by the driver
    UInt8 driverFlags = 0; // kept by the driver: bit 0 stereo
    UInt8 unused = 0;
};
static_assert(sizeof(VardexInputEntry) == 8);

struct VardexBus
{
    VardexInputEntry inputs[kVardexInputCount];
    UInt16 busVolume = 0;
    UInt8 busOutput = 0; // bits 0-3 output assignment, bit 4 bus mute
    UInt8 unused = 0;
    UInt32 inputChangeMask = 0; // bit i: input entry i changed
    UInt32 busChangeFlags = 0;  // bit 31: bus volume or output changed
};
static_assert(sizeof(VardexBus) == 268);
static_assert(offsetof(VardexBus, busVolume) == 256);
static_assert(offsetof(VardexBus, busOutput) == 258);
static_assert(offsetof(VardexBus, inputChangeMask) == 260);
static_assert(offsetof(VardexBus, busChangeFlags) == 264);

struct VardexInputSettings
{
    UInt8 changes = 0;  // bit 0 stereo pairing, 1 48 V, 2 pad, 3 phase invert, 4 trim
    UInt8 trim = 0;     // bits 0-5
    UInt8 switches = 0; // bit 0 stereo pairing, 1 48 V, 2 pad, 3 phase invert
};
static_assert(sizeof(VardexInputSettings) == 3);

constexpr UInt32 kVardexReservedOffset = 4392;
constexpr UInt32 kVardexReservedSize = 76;

struct VardexState
{
    VardexBus buses[kVardexBusCount];
    UInt32 globalWord = 0;    // bits 0-7 boost, 8-15 reference level, 16 mix return; 29-31 change marks
    UInt32 stereoPairing = 0; // kept by the driver
    VardexInputSettings inputSettings[kVardexInputCount];
    UInt8 reserved[kVardexReservedSize] = {}; // neither read nor written by the driver
};
static_assert(sizeof(VardexState) == 4468);
static_assert(offsetof(VardexState, globalWord) == 4288);
static_assert(offsetof(VardexState, stereoPairing) == 4292);
static_assert(offsetof(VardexState, inputSettings) == 4296);
static_assert(offsetof(VardexState, reserved) == kVardexReservedOffset);

constexpr UInt32 kVardexGlobalValueBits = 0x1FFFF;      // bits 0-16
constexpr UInt32 kVardexGlobalChangeMarks = 0xE0000000; // bits 29-31
constexpr UInt32 kVardexBusChanged = 0x80000000;
constexpr UInt8 kVardexMute = 0x01;
constexpr UInt8 kVardexStereoFlag = 0x01;
constexpr UInt8 kVardexOutputMask = 0x0F;
