#pragma once
// The video digitizer of the FireWire video interfaces (Zel3 and Zel4): the interface's capture
// formats as inputs (uncompressed 8- and 10-bit standard definition, DV and DVCPro, DVCPro50 and
// DVCPro HD handed over compressed, and on the Zel4 two full-raster high-definition inputs decoded
// to 'v210' by the transcoder), frames stamped with the bus's cycle times, and the interface's
// timecode moved to each frame. One component serves both models.
#include "OrvoVOut/OrvoVDig.h"

#include <cstdint>

class FullRasterTranscoder;

class FireWireVDig : public OrvoVDig
{
public:
    static constexpr int kZel3InputCount = 11;
    static constexpr int kZel4InputCount = 15;
    // Software ids 20 (Zel3) and 36 (Zel4).
    static constexpr uint64_t kSoftwareIDMask = uint64_t(1) << 20 | uint64_t(1) << 36;
    static constexpr OSType kSubType = 0x4F5A656C; // 'OZel'

    // One input: the video library's format flags, the raster, whether it has 576 lines, whether the
    // interface sends it as full raster, the FourCC the host gets and the name shown to the user.
    struct Input
    {
        uint32_t flags;
        uint32_t width;
        uint32_t height;
        uint32_t is576;
        uint32_t fullRaster;
        OSType fourCC;
        const char* name;
    };

    FireWireVDig();

    // The hardware FourCC of a full-raster input at the interface's full-raster bandwidth: 250
    // 'FRM0', 400 'FR10', any other 'FRL0'.
    static OSType FullRasterFourCC(unsigned long bandwidth);
    // Seconds of a difference of two cycle times (cycles and offset; its seconds are not used).
    static double CycleSeconds(uint32_t difference);

    // For tests: the current transcoder (null when the input needs none) and capture format.
    const FullRasterTranscoder* GetTranscoder() const;
    const VideoFormat* GetCurrentFormat() const { return fFormat.get(); }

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
    // The bus's cycle time, zero-extended; 0 without the interface's streaming engine.
    uint64_t GetCurrentTime() override;

private:
    // The model's input table and its row count.
    const Input* Inputs() const;
    int InputCount() const;
    // The current input's row, or null.
    const Input* CurrentInput() const;
};

extern const FireWireVDig::Input gZel4Inputs[FireWireVDig::kZel4InputCount];
extern const FireWireVDig::Input gZel3Inputs[FireWireVDig::kZel3InputCount];

extern "C"
{
    // The component entry of the FireWire video interfaces.
    ComponentResult OrvoFireWireVDigDispatch(ComponentParameters* params, Handle storage);
    // Registers the component (type 'vdig', subtype 'OZel', manufacturer 'KeyG', named
    // "Orvo Zel3/Zel4"); returns it, or null when registration failed. Registering again adds
    // nothing.
    Component OrvoFireWireVDigRegister(void);
}
