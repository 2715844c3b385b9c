#pragma once
// The PCI card's configuration mode on its mode register (48): video input, format, frame rate
// id, clocks, DAC mode, SDI patch-through and operation mode in one quadlet. Changes of format and
// rate are held in the cache until CommitChanges, which first corrects the rate to the format.
#include "lib/VideoConfig.h"

class PCIConfigModeImpl : public VideoConfig::PCIConfigMode
{
public:
    // Fields of the mode register.
    static constexpr unsigned long kInputMask = 0xF;
    static constexpr unsigned long kFormatMask = 0xF00;
    static constexpr unsigned long kRateMask = 0x7000;
    static constexpr unsigned long kCaptureClockMask = 0x70000;
    static constexpr unsigned long kSDIPatchThruMask = 0x800000;
    static constexpr unsigned long kDACModeMask = 0x7000000;
    static constexpr unsigned long kPlaybackClockMask = 0x38000000;
    static constexpr unsigned long kOperationModeMask = 0xC0000000;

    // Formats (bits 8-11).
    static constexpr unsigned long kFormatNTSC = 0x000;
    static constexpr unsigned long kFormatPAL = 0x100;
    static constexpr unsigned long kFormat720p = 0x200;
    static constexpr unsigned long kFormat1080p = 0x300;
    static constexpr unsigned long kFormat1080i = 0x400;
    static constexpr unsigned long kFormat1080PsF = 0x500;

    explicit PCIConfigModeImpl(VideoConfig& owner);

    unsigned long GetFrameRateID() override;
    // 0 for an id above 0x7FFF, else the frames per second of the id.
    double GetFWFrameRateValue() override;
    bool IsNTSC() override;
    bool IsProgressive() override;
    unsigned long GetFlags() override;
    // Held in the cache until committed.
    void SetFrameRateID(unsigned long id) override;
    // The id of the first rate within 0.02 of `rate` (29.97 when none).
    void SetFWFrameRateValue(double rate) override;
    // Corrects the rate id to what the format allows.
    void Validate() override;
    void CommitChanges(bool) override;
    void SetFormat(unsigned long format) override;
    unsigned long GetFormat() override;

    // Replaces the bits of `mask` with those of `value` through the binding.
    void SetField(unsigned long mask, unsigned long value, VideoConfig::SendOption option, bool notify);

    // The rate id that `Validate` makes of `rateID` under `format`.
    static unsigned long ValidRateID(unsigned long format, unsigned long rateID);
};
