#pragma once
// The image decompressor of the video output: it turns a movie's frames into the output's private
// pixel type 'MOQL' by placing their data in the device's playback frames, copying them or, for
// the full-raster display modes, compressing uncompressed frames to full-raster DVCPro HD, and
// sends each frame's timecode. It is a sub-codec of the framework's base image decompressor,
// which queues the frames and calls it for each band. It works only while the video output plays:
// the output publishes the device and display-mode format (SetSelectedDeviceAndFormat at Begin,
// ClearSelectedDeviceAndFormat at End) and every decompressor opened in between copies the format.
//
// The movie's image description is checked against the bytes the frame really has: an image is
// copied or compressed only when its data hold every byte the copy or the compressor reads.
//
// Threads: DrawBand may run on the base's worker while other selectors run on the host's thread;
// the codec takes no lock of its own (the device objects lock themselves).
#include "OrvoVOut/PreferredDevice.h"
#include "QuickTime/ImageCodec.h"
#include "lib/VideoFormat.h"

#include <cstdint>
#include <memory>

class OrvoCodec : public PreferredDevice::Client
{
public:
    static constexpr uint32_t kPriority = 0;
    static constexpr ComponentResult kVersion = 0x00020001;
    static constexpr OSType kPixelType = 0x4D4F514C; // 'MOQL'

    // The codec's per-frame record (32 bytes), filled by BeginBand for DrawBand.
#pragma pack(push, 4)
    struct Record
    {
        int64_t timeValue;
        int32_t timeScale;
        uint32_t timeBase; // a time base is kept by the codec, not in the record
        OSType codecType;
        uint8_t timeKnown;
        uint8_t pad[3];
        int32_t width;
        int32_t dataSize; // the bytes the frame's data really hold
    };
#pragma pack(pop)
    static_assert(sizeof(Record) == 32, "the codec record is 32 bytes");

    // Step codes of GetTimeCodeDelta.
    enum : int
    {
        kSameFrame = 0,
        kOneForward = 1,
        kOneBack = 2,
        kJump = 3,
    };

    // Stores the mask and a copy of the format (the previous copy is destroyed).
    static void SetSelectedDeviceAndFormat(uint64_t softwareIDMask, const VideoFormat& format);
    // No device and no format. Never throws.
    static void ClearSelectedDeviceAndFormat() noexcept;
    static uint64_t GetSelectedMask();
    // A copy of the selected format, or null.
    static std::unique_ptr<VideoFormat> CopySelectedFormat();

    OrvoCodec();
    ~OrvoCodec() override;

    static ComponentResult Dispatch(ComponentParameters* params, Handle storage);
    static bool HasRoutine(SInt16 selector);

    ComponentResult Open(ComponentInstance instance);
    ComponentResult Target(ComponentInstance target);
    ComponentResult GetCodecInfo(CodecInfo* info);
    ComponentResult IsImageDescriptionEquivalent(ImageDescriptionHandle desc, Boolean* equivalent);
    ComponentResult Preflight(CodecDecompressParams* params);
    ComponentResult Initialize(ImageSubCodecDecompressCapabilities* capabilities);
    ComponentResult BeginBand(CodecDecompressParams* params, ImageSubCodecDecompressRecord* drp);
    ComponentResult DrawBand(ImageSubCodecDecompressRecord* drp);
    ComponentResult Busy();
    ComponentResult SetTimeBase(TimeBase base);
    // The step from the previous frame's time to this one (kSameFrame to kJump).
    int GetTimeCodeDelta(const TimeRecord& time, TimeValue frameDuration);

    // The source row bytes of a full-raster compression: 'v210' rows of 48 pixels in 128 bytes,
    // else two bytes a pixel.
    static uint32_t SourceRowBytes(OSType type, uint32_t width);
    // Whether an image w wide is a half-width raster of a format W wide ('2vuy' only).
    static bool IsHalfWidth(OSType type, uint32_t formatWidth, uint32_t imageWidth);

private:
    ComponentResult SendTimeCode(VideoConfigPtr config, const Record& record, VideoFrame* frame);

    ComponentInstance fInstance = nullptr;
    ComponentInstance fTarget = nullptr;
    ComponentInstance fBase = nullptr; // owned
    Handle fPixelTypes = nullptr;      // owned: {'MOQL', 0}
    uint32_t fTCOffsetFrames = 0;
    TimeBase fTimeBase = nullptr; // not owned
    double fRate = 29.97;
    int64_t fPreviousTime = -1;
    bool fDropFrame = false;
    std::unique_ptr<VideoFormat> fFormat;
};

extern "C"
{
    ComponentResult OrvoCodecDispatch(ComponentParameters* params, Handle storage);
    // Registers the decompressor (type 'imdc', manufacturer 'Orvo') for the codec types it takes:
    // '2vuy', 'v210', and the DV, DVCPro, DVCPro50 and DVCPro HD types; registering again adds
    // nothing. Null when registration failed.
    Component OrvoCodecRegister(void);
}
