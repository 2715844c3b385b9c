#include "OrvoVOut/OrvoCodec.h"

#include <mutex>

namespace
{
// The selection of the playing output: written by the output on the host's thread, read by
// decompressors, which may open on other threads.
std::mutex gLock;
uint64_t gSWIDMask = 0;
std::unique_ptr<VideoFormat> gSelectedDisplayModeFormat;
} // namespace

void OrvoCodec::SetSelectedDeviceAndFormat(uint64_t softwareIDMask, const VideoFormat& format)
{
    auto copy = std::make_unique<VideoFormat>(format);
    std::lock_guard<std::mutex> hold(gLock);
    gSWIDMask = softwareIDMask;
    gSelectedDisplayModeFormat = std::move(copy);
}

void OrvoCodec::ClearSelectedDeviceAndFormat() noexcept
{
    std::unique_ptr<VideoFormat> old;
    std::lock_guard<std::mutex> hold(gLock);
    gSWIDMask = 0;
    old = std::move(gSelectedDisplayModeFormat);
}

uint64_t OrvoCodec::GetSelectedMask()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gSWIDMask;
}

std::unique_ptr<VideoFormat> OrvoCodec::CopySelectedFormat()
{
    std::lock_guard<std::mutex> hold(gLock);
    return gSelectedDisplayModeFormat ? std::make_unique<VideoFormat>(*gSelectedDisplayModeFormat) : nullptr;
}
