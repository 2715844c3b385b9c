#pragma once
// The configuration quadlets of a FireWire video interface: one for capture and one for each
// playback family (PAL 576i, NTSC 480i, 720p, 1080i). Each says which stream travels over the bus,
// the SD and HD rasters, the frame rate and whether 24-frame material is carried. Edits change the
// cached quadlet only; CommitChanges brings it to a combination the family supports and writes it.
//
// The quadlet: bits 4-5 SD raster (0x10 PAL), bits 6-7 HD raster (0 720p, 0x40 1080p, 0x80 1080i,
// 0xC0 1080 PsF), bits 8-10 rate index, bits 12-14 FireWire format, bit 15 24-frame material, bit 23
// written on commit by the playback families.
#include "lib/VideoConfig.h"

class FireWireVideoConfig;

// Frames per second by rate index and picture class (0 SD NTSC, 1 SD PAL, 2 HD 720p, 3 HD 1080).
extern const double gFramesRatesTable[8][4];

class VideoConfig::FireWireConfigMode : public VideoConfig::ConfigMode
{
public:
    static constexpr unsigned long kSDMask = 0x30;
    static constexpr unsigned long kSDPAL = 0x10;
    static constexpr unsigned long kHDMask = 0xC0;
    static constexpr unsigned long kRateMask = 0x700;
    static constexpr unsigned long kFormatMask = 0x7000;
    static constexpr unsigned long k24FrameBit = 0x8000;
    static constexpr unsigned long kCommitBit = 0x800000;

    FireWireConfigMode(FireWireVideoConfig& owner, unsigned long address);

    // ^ConfigMode
    unsigned long GetFrameRateID() override;
    double GetFWFrameRateValue() override;
    bool IsNTSC() override;
    bool IsProgressive() override;
    unsigned long GetFlags() override { return 0; }
    void SetFrameRateID(unsigned long id) override;
    void SetFWFrameRateValue(double rate) override = 0;
    void Validate() override = 0;
    void CommitChanges(bool activate) override = 0;

    virtual unsigned long GetSDFormat();
    virtual unsigned long GetHDFormat();
    virtual unsigned long GetFWFormat();
    virtual bool IsFWFormatSD();
    virtual bool IsFWFormatHD();
    virtual void SetSDFormat(unsigned long format) = 0;
    virtual void SetHDFormat(unsigned long format) = 0;
    virtual void SetFWFormat(unsigned long format) = 0;
    virtual void Do24FWFrameRate(bool on) = 0;

    // The rate id of the first of the eight rates within 0.02 of the rate; 29.97's when none is.
    static unsigned long RateToRateID(double rate);

protected:
    // The frames per second of the table for the quadlet as it stands (never 0: an index that the
    // picture class does not use answers its nominal rate).
    double BaseRateValue();
    bool Has24Frame() { return (Get() & k24FrameBit) != 0; }
    FireWireVideoConfig& Owner();
    // Cached edits (SendOption 0, notify).
    void Edit(unsigned long mask, unsigned long bits);
    void EditFWFormat(unsigned long format);
    void EditRateID(unsigned long id);
    void EditHDFormat(unsigned long format);
    void EditPAL(bool pal);
    void Edit24Frame(bool on);
    void WriteQuadlet() { SendNow(); }
    // Steps 3 and 4 of a playback commit: becomes the current playback configuration when asked to.
    void ActivateIfAsked(bool activate);
};

class CaptureConfigMode : public VideoConfig::FireWireConfigMode
{
public:
    using FireWireConfigMode::FireWireConfigMode;
    double GetFWFrameRateValue() override;
    unsigned long GetFlags() override;
    void SetFWFrameRateValue(double rate) override;
    void Validate() override;
    void CommitChanges(bool activate) override;
    void SetSDFormat(unsigned long format) override;
    void SetHDFormat(unsigned long format) override { EditHDFormat(format); }
    void SetFWFormat(unsigned long format) override { EditFWFormat(format); }
    void Do24FWFrameRate(bool) override {}
};

class PlaybackPALConfigMode : public VideoConfig::FireWireConfigMode
{
public:
    using FireWireConfigMode::FireWireConfigMode;
    void SetFWFrameRateValue(double rate) override;
    void Validate() override;
    void CommitChanges(bool activate) override;
    void SetSDFormat(unsigned long) override {}
    void SetHDFormat(unsigned long format) override { EditHDFormat(format); }
    void SetFWFormat(unsigned long format) override { EditFWFormat(format); }
    void Do24FWFrameRate(bool) override {}
};

class PlaybackNTSCConfigMode : public VideoConfig::FireWireConfigMode
{
public:
    using FireWireConfigMode::FireWireConfigMode;
    double GetFWFrameRateValue() override;
    unsigned long GetFlags() override;
    void SetFWFrameRateValue(double rate) override;
    void Validate() override;
    void CommitChanges(bool activate) override;
    void SetSDFormat(unsigned long) override {}
    void SetHDFormat(unsigned long format) override { EditHDFormat(format); }
    void SetFWFormat(unsigned long format) override { EditFWFormat(format); }
    void Do24FWFrameRate(bool on) override;
};

class Playback720pConfigMode : public VideoConfig::FireWireConfigMode
{
public:
    using FireWireConfigMode::FireWireConfigMode;
    double GetFWFrameRateValue() override;
    unsigned long GetFlags() override;
    void SetFrameRateID(unsigned long id) override;
    void SetFWFrameRateValue(double rate) override;
    void Validate() override;
    void CommitChanges(bool activate) override;
    void SetSDFormat(unsigned long) override {}
    void SetHDFormat(unsigned long) override {}
    void SetFWFormat(unsigned long format) override { EditFWFormat(format); }
    void Do24FWFrameRate(bool on) override { Edit24Frame(on); }
};

class Playback1080iConfigMode : public VideoConfig::FireWireConfigMode
{
public:
    using FireWireConfigMode::FireWireConfigMode;
    double GetFWFrameRateValue() override;
    unsigned long GetFlags() override;
    void SetFrameRateID(unsigned long id) override;
    void SetFWFrameRateValue(double rate) override;
    void Validate() override;
    void CommitChanges(bool activate) override;
    void SetSDFormat(unsigned long) override {}
    void SetHDFormat(unsigned long format) override { EditHDFormat(format); }
    void SetFWFormat(unsigned long format) override { EditFWFormat(format); }
    void Do24FWFrameRate(bool on) override { Edit24Frame(on); }
};
