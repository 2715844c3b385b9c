// Scans the side information (sample address, time code, MIDI, DSP status) in the frames an input
// buffer has collected. The buffer calls it from its rate check and its resynchronisation; the
// device at buffer boundaries and at an optional mid-buffer wake-up.
#pragma once

#include "libkern/OSTypes.h"

class InputBuffer;
class SmpteManager;

// What a watcher needs of the box it works for.
class InputBufferWatcherBox
{
public:
    virtual ~InputBufferWatcherBox() = default;
    // 1 ADAT sync, 2 time code, 6 time code (address only), others none.
    virtual UInt32 GetAddressSource() const = 0;
    virtual int GetInputPreQueueCycles() const = 0;
    // The device's time-code manager, which the time code found in the stream feeds; null when
    // the device has none.
    virtual SmpteManager* GetSmpteManager() const { return nullptr; }
    // The packet channel of channel n of the analog input stream (analog time code).
    virtual SInt32 GetSMPTESourceChannelIndex(UInt32 n) const { return SInt32(n); }
};

class InputBufferWatcher
{
public:
    InputBufferWatcher() = default;
    virtual ~InputBufferWatcher() = default;
    InputBufferWatcher(const InputBufferWatcher&) = delete;
    InputBufferWatcher& operator=(const InputBufferWatcher&) = delete;

    // Binds the watcher to its buffer (and registers with it) and box; 0.
    virtual int Init(InputBuffer* buffer, InputBufferWatcherBox* box);
    // The sample address of the first frame of the newest counted slot from the stream's own
    // address word or bits; 0 when none is known.
    virtual long long GetAdatSampleNumber() { return 0; }
    virtual void SampleRateWasChecked(unsigned interSampleTime) { fInterSampleTime = interSampleTime; }
    // Scan positions back to the newest counted slot.
    virtual void HardResyncHook();
    virtual void UpdateDSPStatus() {}
    virtual bool NeedMidBufferWakeup();
    virtual void MidBufferWakeup();
    virtual void ResetMidiReadPosition() {}
    virtual long long SlaveToDedicatedSmpteInput();

    // By the box's address source; 0 when no sample address is known.
    long long GetSampleNumber();
    // Feeds the time code of the slots since the last scan to the time-code manager (by its
    // source: an analog channel, the dedicated input, or neither) and answers the reader's sample
    // number (0 without a manager or source).
    long long SlaveToSmpte(bool addressOnly);
    long long SlaveToAnalogSmpte(int channel);
    // One bit per frame at a fixed byte of each frame (byte offset of frame 0 in the stored packet).
    long long ScanForAdatSampleNumber(int byteOffset, unsigned char mask, unsigned char value);

    SInt32 GetScanPosition() const { return fScanPosition; }
    unsigned GetInterSampleTime() const { return fInterSampleTime; }
    SInt32 GetTimeCodeByteOffset() const { return fTimeCodeByteOffset; }
    UInt16 GetTimeCodeEdgeMask() const { return fTimeCodeEdgeMask; }
    bool GetHalvePosition() const { return fHalvePosition; }

    static constexpr UInt32 kAddressBase = 5760000;
    static constexpr int kAdatWindowSlots = 128;

protected:
    // The packet of a slot with at least `bytes` bytes of frame data from frameByte on in every
    // frame, or null.
    const UInt8* FramePacket(SInt32 slot, SInt32 frameByte, SInt32 bytes) const;
    SInt32 FrameStart(SInt32 frame) const { return 4 * fFirstFrameQuadlet + frame * fBytesPerFrame; }
    SInt32 NextSlot(SInt32 slot) const;
    SmpteManager* Manager() const { return fBox ? fBox->GetSmpteManager() : nullptr; }

    SInt32 fScanPosition = 0;
    InputBufferWatcherBox* fBox = nullptr;
    SInt32 fTimeCodeByteOffset = 4;
    UInt16 fTimeCodeEdgeMask = 0x8000;
    SInt32 fQuadletsPerFrame = 0;
    SInt32 fBytesPerFrame = 0;
    bool fHalvePosition = false;
    InputBuffer* fBuffer = nullptr;
    unsigned fInterSampleTime = 0x2000000; // 48 kHz
    SInt32 fFirstFrameQuadlet = 0;
};

// Box type 1: the address is a word in frame 0, with a status bit telling it is not valid.
class InputBufferWatcherKarvo : public InputBufferWatcher
{
public:
    int Init(InputBuffer* buffer, InputBufferWatcherBox* box) override;
    long long GetAdatSampleNumber() override;
    SInt32 GetSampleNumberOffset() const { return fSampleNumberOffset; }
    SInt32 GetStatusByteOffset() const { return fStatusByteOffset; }

private:
    SInt32 fSampleNumberOffset = 0;
    SInt32 fStatusByteOffset = 0;
};

// Box type 2: the address comes as a bit stream in bit 0 of each frame's last data byte.
class InputBufferWatcherBrisko : public InputBufferWatcher
{
public:
    long long GetAdatSampleNumber() override;
};
