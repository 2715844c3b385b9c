#pragma once
// The common base of the PCI card's capture and playback modes: a ring of page-aligned frame slots
// that the card reaches by DMA (frame n lives in slot n mod the slot count), and the frames lent to
// the client on those slots.
//
// The ring is the mode's own block until the engine maps the driver's ring through the connection
// (the driver makes the ring the card writes, and the program maps it); the content is carried over.
// A ring freed while frames on it are still lent is kept until the last of them comes back, so a
// client that fills or reads a frame on one thread while another stops the mode never touches freed
// memory.
//
// Threads: the ring is made and freed under Zorbine::GlobalMutex (mode starts and stops); frames are
// lent and taken back on any thread.
#include "lib/VideoIsoc.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class PCIVideoConfig;
class PCIVideoFormat;

class PCIVideoMode : public VideoMode
{
public:
    ~PCIVideoMode() override;

    // ^VideoMode, alike for capture and playback
    // Ignored while active, and for a format that is not a valid PCI format.
    void SetFormat(const VideoFormat& format, double frameRate) override;
    VideoFormat GetFormat() override;
    unsigned long GetLatency() override { return 0; }
    bool WantsRestart() override { return false; }
    bool IsActive() override { return fActive; }
    void SetFlags(unsigned long flags) override { fFlags = flags; }
    unsigned long GetFlags() override { return fFlags; }

    // Frees the old ring, records both numbers and allocates slots x slotSize bytes; a failed
    // allocation (or an empty ring) throws the int -50.
    void AllocateVideoBuffer(uint32_t slots, uint32_t slotSize);
    // Frees the ring (or keeps it until its lent frames come back); ring null, slot count 0.
    void FreeVideoBuffer();
    // The mode-register format of a format (720 lines 0x200; 1080 lines 0x300 progressive, 0x500
    // PsF, else 0x400; 576 lines 0x100; else 0). The config and the rate are not used.
    static void ConvertVideoFormat(VideoConfig* config, const VideoFormat& format, unsigned long& out,
                                   double rate);

    unsigned char* GetRing() const { return fRing.bytes; }
    uint32_t GetSlotCount() const { return fSlotCount; }
    uint32_t GetSlotSize() const { return fSlotSize; }
    // The slot of frame n (n mod the slot count, negative numbers too); null without a ring.
    unsigned char* SlotOf(int64_t frame) const;

    // Maps the driver's ring (memory type 0 of the config's connection) after the ring was handed
    // to the driver, and uses it from then on with the mode's content copied in. False, with the
    // mode's own ring kept, when the driver offers none or a smaller one.
    bool AdoptDriverRing(PCIVideoConfig& config);

protected:
    // Takes the isoc's configuration and its PCI side (null for another kind).
    explicit PCIVideoMode(VideoIsoc& isoc);

    // The format the card moves for the mode's format (DV formats travel as 8-bit 4:2:2).
    VideoFormat HardwareFormat() const;

    // A frame on slot `slot` of the current ring goes to the client / comes back. TakeBack answers
    // false for a frame that was not lent.
    void Lend(VideoFrame* frame, uint32_t slot);
    bool TakeBack(VideoFrame* frame);
    // A frame lent on this slot of the current ring is still out.
    bool IsSlotLent(uint32_t slot) const;

    // The PCI format of a format, null for another kind.
    static const PCIVideoFormat* PCIFormat(const VideoFormat& format);
    // The card's mode register takes the format and the rate (0: the rate it has), committed.
    static void SetCardFormat(PCIVideoConfig& config, const VideoFormat& format, double frameRate);
    // A format the modes take: a valid PCI format.
    static bool IsUsableFormat(const VideoFormat& format);

    VideoConfigPtr fConfig;
    PCIVideoConfig* fPCI = nullptr;
    unsigned long fFlags = 0;
    VideoFormat fFormat;
    std::atomic<bool> fActive{false};

private:
    struct Lent
    {
        VideoFrame* frame;
        uint32_t slot;
    };
    struct Ring
    {
        unsigned char* bytes = nullptr;
        size_t length = 0;
        io_connect_t connection = 0; // the connection the ring is mapped from; 0: the mode's own block
        std::vector<Lent> lent;
    };
    static void Release(Ring& ring);

    mutable std::mutex fLendLock; // fRing.lent and fRetired
    Ring fRing;
    std::vector<Ring> fRetired; // freed rings with frames still out
    uint32_t fSlotCount = 0;
    uint32_t fSlotSize = 0;
};
