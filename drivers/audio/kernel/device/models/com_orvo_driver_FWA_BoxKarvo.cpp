/*
 * Builds the configuration word of this interface from rate, pass-through, optical, mute and clock
 * state and keeps its clock-source list in step with the optical input mode. Setters change the
 * cached bits first and then call WriteConfigSync, so the cached fields must be right before any
 * write. The input stream feeds back through an input buffer created here, which raises the
 * overflow flag and supplies the hardware version.
 */
#include "device/models/com_orvo_driver_FWA_BoxKarvo.h"

#include "support/DriverLog.h"
#include "engine/FireWireInputBuffer.h"
#include "engine/InputBufferWatcher.h"
#include "libkern/OSAtomic.h"
#include "workloop/IOLib.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxKarvo, com_orvo_driver_FWA_Box)

namespace
{
const DeviceParameters kKarvoDeviceParameters = {
    kRegIsocControl, 0x00000088, 0x00000008, 0x00000008, "S/PDIF", false, false, true, false, false};

// TOSLink and S/PDIF share an ID and clock code 2; RebuildClockSources keeps just one of the two
// available, so a lookup stays unambiguous.
const FWClockSource kKarvoClockStrings[7] = {
    {true, 0, 0, 0, "Internal"},   {true, 1, 0, 2, "TOSLink"},         {true, 1, 0, 2, "S/PDIF"},
    {true, 2, 1, 1, "ADAT 9-pin"}, {true, 3, 0, 0x21, "ADAT Optical"}, {true, 4, 2, 3, "SMPTE"},
    {true, 0x01000000, 0, 3, ""},
};

// Firmware before 1.2 needs time after the host address is announced.
constexpr UInt32 kSlowStartFirmware = 0x01020000;
constexpr unsigned kSlowStartSleepMs = 4000;
} // namespace

bool com_orvo_driver_FWA_BoxKarvo::InitHook()
{
    if (!fClockSources.Init(kKarvoClockStrings, sizeof kKarvoClockStrings))
        return FWADriverLog::StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = &kKarvoDeviceParameters;
    fPassThruBits = kPassThruOffBits;
    InitFromBoxState();
    return true;
}

void com_orvo_driver_FWA_BoxKarvo::FinishInitHook()
{
    // The version holds major and minor in its top two bytes, so 1.2 is 0x01020000. A version of 0
    // also takes the sleep, which blocks the caller for four seconds.
    if (fFirmwareVersion < kSlowStartFirmware)
        IOSleep(kSlowStartSleepMs);
}

UInt32 com_orvo_driver_FWA_BoxKarvo::BuildConfigWord()
{
    UInt32 word = fRateBits | fPassThruBits;
    if (fOpticalInputMode == 2)
        word |= 0x8000;
    if (fOpticalOutputMode == 2)
        word |= 0x4000;
    word |= fMuted ? fDeviceParameters->fMutedBits : fDeviceParameters->fUnmutedBits;
    // The time-code clock cannot be selected before the stream runs.
    if (fClockCode != 3 || fStreamingOn)
        word |= fClockCode;
    return word;
}

bool com_orvo_driver_FWA_BoxKarvo::CheckAndClearOverflow(FixedPoint64)
{
    // Test and clear happen in one atomic step, so an overflow raised meanwhile by the stream is
    // not lost. The flag must be set to exactly 1 to be seen.
    return OSCompareAndSwap(1, 0, &fInputOverflow);
}

IOReturn com_orvo_driver_FWA_BoxKarvo::SetSampleRate(int rate)
{
    if (rate == 44100)
        fRateBits = kRateBits44100;
    else if (rate == 48000)
        fRateBits = kRateBits48000;
    else
    {
        FWADriverLog::StepFailed(this, "sample rate change", "%d Hz not supported", rate);
        return kIOReturnUnsupported;
    }
    return WriteConfigSync();
}

void com_orvo_driver_FWA_BoxKarvo::SetPassThru(bool on, bool stereo, int channel)
{
    // The left and right fields hold 3 bits each: a channel outside them (negative, above 7, or a
    // stereo pair starting at 7) would spill into the other fields of the word.
    const int right = stereo ? channel + 1 : channel;
    if (on && (channel < 0 || right > 7))
        return;
    // Turning on replaces the whole field and so drops the off bit: stereo channel 2 gives 0x200 |
    // 0x1800 = 0x1A00, mono channel 2 gives 0x1200. Turning off only adds the off bit and keeps
    // the last channels.
    if (on)
        fPassThruBits = UInt32(channel) << 8 | UInt32(right) << 11;
    else
        fPassThruBits |= kPassThruOffBits;
    WriteConfigSync();
}

bool com_orvo_driver_FWA_BoxKarvo::RebuildClockSources()
{
    // Index 4 is the highest entry touched below, so a shorter table is left alone.
    if (fClockSources.fCount < 5)
        return true;
    const bool want[3] = {fOpticalInputMode == 2, fOpticalInputMode != 2, fOpticalInputMode == 1};
    const UInt32 index[3] = {1, 2, 4};
    bool changed = false;
    for (int i = 0; i < 3; i++)
    {
        FWClockSource& e = fClockSources.fEntries[index[i]];
        if ((e.fAvailable != 0) != want[i])
        {
            e.fAvailable = want[i];
            changed = true;
        }
    }
    return changed;
}

void com_orvo_driver_FWA_BoxKarvo::ReadHardwareVersion()
{
    auto* buffer = dynamic_cast<InputBufferKarvo*>(GetInputBuffer());
    UInt8 version = 0;
    if (buffer && buffer->ReadHardwareVersion(version))
        SetHardwareVersion(version);
}

InputBufferWatcher* com_orvo_driver_FWA_BoxKarvo::NewInputBufferWatcher()
{
    return new InputBufferWatcherKarvo;
}

FireWireInputBuffer* com_orvo_driver_FWA_BoxKarvo::NewFireWireInputBuffer()
{
    // The buffer keeps writing through this pointer into the box, so it must not outlive the box.
    return new InputBufferKarvo(&fInputOverflow);
}
