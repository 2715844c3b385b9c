#pragma once
// A frame in one slot of a PCI card's DMA ring, copied to and from client buffers: rows at the card's
// line length, 1080-line interlaced and PsF pictures stored as two fields one after the other, line
// scaling of 8-bit frames to and from other widths, and 'v210' packed into the card's 10-bit layout.
// The frame owns neither the slot nor the VANC buffer: both belong to the ring of the mode that made
// it. Every copy checks the sizes it is given; one that does not fit copies nothing.
#include "lib/VideoIsoc.h"

#include <cstdint>

class PCIVideoFormat;

class PCIVideoFrame : public VideoFrame
{
public:
    // The picture starts below the format's extra lines. A VANC buffer is kept only with a length.
    PCIVideoFrame(const VideoFormat& format, unsigned char* slotStart, uint32_t vancLength,
                  unsigned char* vancBuffer);

    // Frame to client: dstWidth in pixels (0: the format's width); the last two arguments are unused.
    void WriteToBuffer(void* dst, unsigned long dstSize, int dstWidth, bool flag, int extra) override;
    // Client to frame: srcWidth in pixels.
    void ReadFromBuffer(void* src, unsigned long srcSize, int srcWidth) override;
    // One ancillary data packet at the start of the VANC buffer, in the luma samples of 'v210' word
    // pairs; nothing when the packet does not fit the buffer.
    void WriteVANCCaption(unsigned char did, unsigned char sdid, unsigned char count,
                          unsigned char* data) override;

    // Bytes of the packet WriteVANCCaption writes for count user data bytes.
    static unsigned long VANCPacketBytes(unsigned char count);

    uint32_t fVANCLength = 0;
    unsigned char* fVANCBuffer = nullptr; // not owned; null whenever the length is 0

private:
    // The PCI format of this frame when it has a picture (a valid row with lines), else null.
    const PCIVideoFormat* PictureFormat() const;
};
