/*
 * Gives VideoFormat value semantics over one owned impl, which the device's service makes from a
 * four-character code and flags. Copies go through the impl's Copy(), and a missing device or a
 * null from the service ends in an UnknownVideoFormat, so the accessors can use fImpl without a
 * test.
 */
#include "lib/VideoFormat.h"

#include "lib/VideoConfig.h"

namespace
{
VideoFormatImpl* ImplFor(const VideoConfigPtr& config, unsigned long fourCC, VideoFormat::Flags flags)
{
    if (!config)
        return new UnknownVideoFormat;
    VideoFormatImpl* impl = config->GetService().CreateVideoFormatImpl(fourCC, flags);
    return impl ? impl : new UnknownVideoFormat;
}
} // namespace

VideoFormatImpl* UnknownVideoFormat::CopyHardwareFormat(VideoConfigPtr) const
{
    return new UnknownVideoFormat;
}

VideoFormat::VideoFormat(VideoConfigPtr config) : fImpl(ImplFor(config, kDefaultFourCC, kDefaultFlags)) {}

VideoFormat::VideoFormat(VideoConfigPtr config, unsigned long fourCC, Flags flags)
    : fImpl(ImplFor(config, fourCC, flags))
{
}

VideoFormat::VideoFormat(VideoFormatImpl* impl) : fImpl(impl ? impl : new UnknownVideoFormat) {}

VideoFormat::VideoFormat(const VideoFormat& other) : fImpl(other.fImpl->Copy()) {}

VideoFormat& VideoFormat::operator=(const VideoFormat& other)
{
    if (other.fImpl == fImpl)
        return *this;
    // Copied before the delete, so a Copy() that throws leaves this format as it was.
    VideoFormatImpl* copy = other.fImpl->Copy();
    delete fImpl;
    fImpl = copy;
    return *this;
}

VideoFormat::~VideoFormat()
{
    delete fImpl;
}

VideoFormatImpl* VideoFormat::GetHardwareFormat(VideoConfigPtr config) const
{
    return fImpl->CopyHardwareFormat(config);
}
