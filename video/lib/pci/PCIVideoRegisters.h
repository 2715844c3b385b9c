#pragma once
// What the library knows of the PCI video card's 'cnfg' connection: the configuration addresses it
// caches, the status bits it keeps, the method selectors, the driver's 56-byte message and the
// record that starting video answers. Below 0x2000000 addresses are card registers; from there on
// settings and commands held by the driver; four-character codes are pseudo-addresses.
#include <cstddef>
#include <cstdint>

namespace PCIVideo
{
// Configuration addresses.
enum Address : uint32_t
{
    kAddrTimecodeRouting = 12,
    kAddrMode = 48,
    kAddrFirmwareVersion = 72,
    kAddrBootloaderVersion = 76,
    kAddrVideoDMAMode = 92,
    kAddrDetectedFormat = 96,
    kAddrRefresh104 = 104,
    kAddrColorEnables = 112,
    kAddrCaptureColor0 = 140, // 140, 144, 148: capture colour correction, one component each
    kAddrCaptureColor1 = 144,
    kAddrCaptureColor2 = 148,
    kAddrPlaybackColor0 = 152, // 152, 156, 160: playback colour correction
    kAddrPlaybackColor1 = 156,
    kAddrPlaybackColor2 = 160,
    kAddrDetectedRefFormat = 164,
    kAddrSaturation = 168, // 64 bits: capture low word, playback high word
    kAddrNTSCSetup = 512,
    kAddrAnalogFormat = 516,
    kAddrHDMI = 532,
    kAddrPicture = 544,
    kAddrAnalogFormatMirror = 548,
    kAddrNTSCSetupMirror = 552,
    kAddrHDMIMirror = 560,
    kAddrInitMark = 768, // data quadlet 0
    kAddrFlags = 772,    // data quadlet 1
    kAddrCoreMediaIO = 792,
    kAddrTCOffsetRate = 796,
    kAddrTCOffsetTime = 800,
    kAddrTrimPairs = 808, // data quadlet 10
    kAddrSampleRate = 0x2000001,
    kAddrCommand = 0x2000002,
    kAddrInputTrims = 0x2000003, // 64 bits
    kAddrAudioBanks = 0x2000004,
    kAddrInputTrims2 = 0x2000007, // 64 bits
    kAddrHDMIAudio = 0x200000E,
    kAddrSDIAudio = 0x200000F,
    kAddrVideoActive = 0x76616374, // 'vact'
    kAddrIsoc = 0x69736F63,        // 'isoc'
    kAddrPid = 0x70696420,         // 'pid '
};

// Data quadlet 0's low 16 bits once the card's settings were initialised.
constexpr uint32_t kInitMark = 0x0B08;

// Commands written to kAddrCommand.
constexpr uint32_t kCommandFactoryReset = 0x4000;
constexpr uint32_t kCommandLEDTestOn = 0x10000;
constexpr uint32_t kCommandLEDTestOff = 0x20000;

// Status bits of the configuration's status word.
enum StatusBit : uint32_t
{
    kStatusGenlock = 0x00000001,
    kStatusRestartPending = 0x00000020,
    kStatusDetectedFormatChanged = 0x00000040,
    kStatusFlagsChanged = 0x00000080,
    kStatusRefFormatChanged = 0x00004000,
    kStatusAudioFormatChanged = 0x00008000,
    kStatusInputChanged = 0x00400000,
    kStatusOwnershipChanged = 0x00800000,
    kStatusOperationModeChanged = 0x01000000, // only in the word handed to StatusChanged
    kStatusOffline = 0x10000000,
};

// Method selectors of the connection.
enum Selector : uint32_t
{
    kSelMapBuffer = 0,
    kSelUnmapBuffer = 1,
    kSelStartVideo = 2,
    kSelStopVideoDMA = 3,
    kSelMarkAsOwningTask = 4,
    kSelSendTimecode = 5,
    kSelSetVideoActive = 6,
    kSelGetDeviceStatus = 7,
    kSelReadConfigQuadlets = 8,
    kSelWriteConfigQuadlets = 9,
};

// The driver's message as the library receives it: 56 bytes, fields in host byte order.
constexpr size_t kMessageSize = 56;
constexpr size_t kMessageTypeOffset = 28;
constexpr size_t kMessageAOffset = 32;
constexpr size_t kMessageBOffset = 40;
constexpr size_t kMessageCOffset = 48;
constexpr size_t kMessageDOffset = 52;

enum MessageType : uint32_t
{
    kMsgFrameBoundary = 1,
    kMsgGenlock = 2,
    kMsgQuadletChanged = 3,
    kMsgAudioStarted = 4,
    kMsgRestart = 5,
    kMsgTimecode = 6,
    kMsgOffline = 7,
    kMsgSampleRate = 8,
    kMsgVideoActive = 9,
    kMsgLastType = 9,
};

// What starting video answers: 28 bytes, its 64-bit fields 4-aligned.
constexpr size_t kStartTimeInfoSize = 28;
constexpr size_t kStartSyncTimeOffset = 0;   // host ns of the last vertical sync before the start
constexpr size_t kStartFrameNsOffset = 8;    // ns per frame
constexpr size_t kStartDMATimeOffset = 16;   // host ns at which DMA started
constexpr size_t kStartNotLockedOffset = 24; // 1: genlock not reached, video not started

// The card's frame rates, by rate id >> 12.
constexpr double kFrameRates[8] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
} // namespace PCIVideo
