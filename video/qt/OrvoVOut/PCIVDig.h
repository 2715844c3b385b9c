#pragma once
// The video digitizer of the PCI cards: uncompressed 8-bit '2vuy' or 10-bit 'v210' capture in one of
// 15 raster and scan variants chosen by the input number, frames stamped from the card's nanosecond
// host times (thinned when the card runs faster than the host asks), and the card's timecode moved
// forward to each frame. Registered as a 'vdig' component under one subtype per card model: 'OQL1'
// (the Lumac) and 'OQL2' (the OQL-SDI).
#include "OrvoVOut/OrvoVDig.h"

#include <cstdint>

class PCIVDig : public OrvoVDig
{
public:
    static constexpr int kNumberOfInputs = 15;
    static constexpr OSType kLumacSubType = 0x4F514C31;  // 'OQL1'
    static constexpr OSType kOQLSDISubType = 0x4F514C32; // 'OQL2'

    // One input: the video library's format flags, the FourCC and the name shown to the user.
    struct Input
    {
        uint32_t flags;
        OSType fourCC;
        const char* name;
    };

    explicit PCIVDig(uint64_t softwareIDMask);

    // The software-id mask of a component subtype: 'OQL1' 2, 'OQL2' 4, any other 0.
    static uint64_t MaskForSubType(OSType subType);

protected:
    void GetInputFormatImpl(int16_t input, int16_t* format) override;
    ComponentResult SetCompressionImpl(OSType codecType, const Rect* bounds) override;
    ComponentResult GetCompressionTypesImpl(VDCompressionListHandle list) override;
    ComponentResult GetTimeCodeImpl(TimeRecord* time, void* format, void* timeCodeTime) override;
    ComponentResult GetInputNameImpl(int32_t input, unsigned char* name) override;
    void SetupHardware() override;
    bool UpdateTimes(TimeRecord* time, uint64_t frameTime, uint32_t timecode, uint64_t timecodeTime) override;
    ComponentResult TranscodedCompressDone(UInt8* queuedFrameCount, Ptr* data, int32_t* dataSize,
                                           UInt8* similarity, TimeRecord* time) override;
    uint64_t GetCurrentTime() override;

private:
    // The format of the current input (the library's default when it has no row).
    VideoFormat InputFormat();
};

extern const PCIVDig::Input gInputList[PCIVDig::kNumberOfInputs];

extern "C"
{
    // The component entry of both subtypes.
    ComponentResult OrvoPCIVDigDispatch(ComponentParameters* params, Handle storage);
    // Registers the component under both subtypes (type 'vdig', manufacturer 'KeyG', named
    // "Orvo Lumac" and "Orvo OQL-SDI"); returns the 'OQL2' component, or null when registration failed.
    // Registering again adds nothing.
    Component OrvoPCIVDigRegister(void);
}
