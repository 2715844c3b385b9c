#pragma once
// The image decompressor of the video output: it turns a movie's frames into the output's private
// pixel type 'MOQL' by placing their data in the device's playback frames, copying them or, for
// the full-raster display modes, compressing them to full-raster DVCPro HD, and sends each
// frame's timecode. It works only while the video output plays: the output publishes the device
// and display-mode format (SetSelectedDeviceAndFormat at Begin, ClearSelectedDeviceAndFormat at
// End) and every decompressor opened in between copies the format.
#include "lib/VideoFormat.h"

#include <cstdint>
#include <memory>

class OrvoCodec
{
public:
    // Stores the mask and a copy of the format (the previous copy is destroyed).
    static void SetSelectedDeviceAndFormat(uint64_t softwareIDMask, const VideoFormat& format);
    // No device and no format. Never throws.
    static void ClearSelectedDeviceAndFormat() noexcept;
    static uint64_t GetSelectedMask();
    // A copy of the selected format, or null.
    static std::unique_ptr<VideoFormat> CopySelectedFormat();
};
