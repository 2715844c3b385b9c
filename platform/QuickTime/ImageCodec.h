#pragma once
// Image decompressors as the framework drives them: the codec selectors, the decompression
// parameters, and the base image decompressor ('imdc', 'base', 'appl') on which a sub-codec sits.
// The base does the sub-codec's bookkeeping: at the first PreDecompress it asks the sub-codec to
// Initialize (with a 32-byte capabilities record), at every PreDecompress to Preflight, and at every
// BandDecompress to BeginBand, DrawBand and EndBand with a sub-codec record whose user record has the
// size Initialize announced. It draws on the caller's thread. It is built in: OpenADefaultComponent
// finds it without registration.
#include "QuickTime/Components.h"
#include "QuickTime/ImageCompression.h"
#include "QuickTime/Movies.h"

#include <cstddef>
#include <cstdint>

typedef ComponentInstance ComponentInstanceCodec;

enum
{
    decompressorComponentType = 0x696D6463, // 'imdc'
    kBaseCodecType = 0x62617365,            // 'base'
};

enum
{
    kImageCodecGetMPWorkFunctionSelect = -8,
    kImageCodecGetCodecInfoSelect = 0,
    kImageCodecPreDecompressSelect = 5,
    kImageCodecBandDecompressSelect = 6,
    kImageCodecBusySelect = 7,
    kImageCodecFlushSelect = 14,
    kImageCodecIsImageDescriptionEquivalentSelect = 16,
    kImageCodecSetTimeBaseSelect = 23,
    kImageCodecGetDecompressLatencySelect = 40,
    kImageCodecPreflightSelect = 512,
    kImageCodecInitializeSelect = 513,
    kImageCodecBeginBandSelect = 514,
    kImageCodecDrawBandSelect = 515,
    kImageCodecEndBandSelect = 516,
    kImageCodecQueueStartingSelect = 517,
    kImageCodecQueueStoppingSelect = 518,
};

// Capability flags a decompressor adds in Preflight.
enum
{
    codecCanScale = 1L << 0,
    codecCanAsync = 1L << 13,
    codecCanShieldCursor = 1L << 16,
    codecCanAsyncWhen = 1L << 17,
    codecCanScaleSpecial = 1L << 23, // as the framework's special scaling
};

enum
{
    codecNothingToBlitErr = -8975,
};

// The codec's description (72 bytes, as its 'cdci' resource).
#pragma pack(push, 2)
struct CodecInfo
{
    unsigned char typeName[32];
    int16_t version;
    int16_t revisionLevel;
    int32_t vendor;
    int32_t decompressFlags;
    int32_t compressFlags;
    int32_t formatFlags;
    uint8_t compressionAccuracy;
    uint8_t decompressionAccuracy;
    uint16_t compressionSpeed;
    uint16_t decompressionSpeed;
    uint8_t compressionLevel;
    uint8_t resvd;
    int16_t minimumHeight;
    int16_t minimumWidth;
    int16_t decompressPipelineLatency;
    int16_t compressPipelineLatency;
    int32_t privateData;
};
#pragma pack(pop)
static_assert(sizeof(CodecInfo) == 72, "the codec information is 72 bytes");

struct CodecCapabilities
{
    int32_t flags;
    int16_t wantedPixelSize;
    int16_t extendWidth;
    int16_t extendHeight;
    int16_t bandMin;
    int16_t bandInc;
    int16_t pad;
    uint32_t time;
    int32_t flags2;
};

struct ICMFrameTimeRecord
{
    wide value;
    TimeScale scale;
    void* base; // a time base or null
};

// What the framework hands a decompressor for one frame.
struct CodecDecompressParams
{
    ImageDescriptionHandle imageDescription;
    Ptr data;           // the frame's data as stored
    int32_t bufferSize; // bytes at data
    CodecCapabilities* capabilities;
    OSType** wantedDestinationPixelTypes; // set by Preflight: a zero-ended list
    ICMFrameTimeRecord* frameTime;        // may be null
    ICMFrameTimeRecord* secondFrameTime;  // a second time record; may be null
    int32_t requestedBufferWidth;
    int32_t requestedBufferHeight;
};

// What a sub-codec announces at Initialize (32 bytes).
struct ImageSubCodecDecompressCapabilities
{
    int32_t recordSize;
    int32_t decompressRecordSize;
    uint8_t canAsync;
    uint8_t pad0;
    uint16_t suggestedQueueSize;
    uint8_t canProvideTrigger;
    uint8_t subCodecFlushesScreen;
    uint8_t subCodecCallsDrawBandComplete;
    uint8_t pad2;
    uint8_t isChildCodec;
    uint8_t reserved2;
    uint8_t subCodecIsMultiBufferAware;
    uint8_t subCodecSupportsOutOfOrderDisplayTimes;
    uint8_t reserved[12];
};
static_assert(sizeof(ImageSubCodecDecompressCapabilities) == 32 &&
                  offsetof(ImageSubCodecDecompressCapabilities, subCodecSupportsOutOfOrderDisplayTimes) == 19,
              "the capabilities record as the framework lays it out");

// One frame's drawing as the base hands it to the sub-codec.
struct ImageSubCodecDecompressRecord
{
    Ptr baseAddr;
    int32_t rowBytes;
    Ptr codecData;              // the frame's data
    void* userDecompressRecord; // the sub-codec's own record
};

typedef ComponentResult (*ImageCodecMPDrawBandProcPtr)(void* storage, ImageSubCodecDecompressRecord* drp);
typedef void* ComponentMPWorkFunctionUPP;

// The base's work function for its multiprocessing worker, which calls drawProc with the
// sub-codec's storage; this base draws on the caller's thread and only keeps the procedure.
ComponentResult ImageCodecGetBaseMPWorkFunction(ComponentInstance ci,
                                                ComponentMPWorkFunctionUPP* workFunction, void** refCon,
                                                ImageCodecMPDrawBandProcPtr drawProc, void* drawProcRefCon);

// Registers the base image decompressor once.
void RegisterBaseImageCodec();
