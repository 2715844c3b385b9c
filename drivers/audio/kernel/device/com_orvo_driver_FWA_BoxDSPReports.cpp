// The DSP box's mixer writes until the interface reports them: which register values are still
// unreported, what a complete round or a bus report settles, and the writes sent again when
// their report was lost on the way.
#include "device/com_orvo_driver_FWA_BoxDSP.h"

#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"
#include "support/ScopeGuards.h"
#include "workloop/IOLocks.h"

namespace
{
// The parts of an input register value that the status round reports back.
bool InputShows(UInt32 value, UInt16 volume, UInt8 pan, UInt8 switches)
{
    return (value & 0xFF) == UInt32(volume >> 8) && ((value >> 8) & 0xFF) == pan &&
           ((value >> 16) & 3) == UInt32(switches & 3);
}
} // namespace

IOLock* com_orvo_driver_FWA_BoxDSP::DeviceLock() const
{
    return fDevice ? fDevice->GetDeviceLock() : nullptr;
}

void com_orvo_driver_FWA_BoxDSP::WriteInputRegister(UInt32 bus, UInt32 input, UInt32 value)
{
    // Only the inputs the status rounds carry can be reported; the entry is kept before the
    // write goes out, since the report can come before the write call returns.
    if (input < fDSPInputCount && input < kStatusInputs)
    {
        FWAScope::LockHeld hold(DeviceLock());
        UnreportedWrites& u = fUnreported[bus];
        u.fInputs |= 1u << input;
        u.fInputValues[input] = value;
        u.fRounds = 0;
    }
    WriteMixerRegister(kRegMixerInput | bus << 8 | input * 4, value);
}

void com_orvo_driver_FWA_BoxDSP::WriteBusRegister(UInt32 bus, UInt32 value)
{
    if (fDSPInputCount != 0) // a model that takes no mixer values from the status stream
    {
        FWAScope::LockHeld hold(DeviceLock());
        fUnreported[bus].fBus = true;
        fUnreported[bus].fBusValue = value;
        fUnreported[bus].fRounds = 0;
    }
    WriteMixerRegister(kRegBusMix + 4 * bus, value);
}

UInt32 com_orvo_driver_FWA_BoxDSP::UnreportedMixerBuses() const
{
    UInt32 buses = 0;
    for (UInt32 b = 0; b < kDSPBuses; b++)
        if (fUnreported[b].fInputs != 0 || fUnreported[b].fBus)
            buses |= 1u << b;
    return buses;
}

void com_orvo_driver_FWA_BoxDSP::MarkReported(UInt32 bus)
{
    if (bus >= kDSPBuses)
        return;
    UnreportedWrites& u = fUnreported[bus];
    // The first round after a write that shows other values may be one the interface queued
    // before it; the second is the interface's report after the write, and a value it shows
    // (a front-panel change since) stands.
    if (++u.fRounds >= 2)
        u.fInputs = 0;
    for (UInt32 i = 0; i < kStatusInputs; i++)
    {
        const StatusInput& r = fStatusInputs[i];
        if ((u.fInputs & (1u << i)) && InputShows(u.fInputValues[i], r.fVolume, r.fPan, r.fSwitches))
            u.fInputs &= ~(1u << i);
    }
    if (UnreportedMixerBuses() == 0)
        fResendsInARow = 0;
}

void com_orvo_driver_FWA_BoxDSP::MarkBusReported(UInt32 bus, UInt32 volumeByte, UInt32 output)
{
    if (bus >= kDSPBuses)
        return;
    UnreportedWrites& u = fUnreported[bus];
    if (u.fBus &&
        (u.fRounds >= 2 || ((u.fBusValue & 0xFF) == volumeByte && ((u.fBusValue >> 8) & 0x1F) == output)))
        u.fBus = false;
    if (UnreportedMixerBuses() == 0)
        fResendsInARow = 0;
}

void com_orvo_driver_FWA_BoxDSP::StatusLost()
{
    // A round with a gap would mix the records of two rounds: counting starts again with the
    // next round.
    fVolumeCount = fPanCount = fSwitchCount = 0;
    fAwaitRoundStart = true;
    if (UnreportedMixerBuses() != 0)
        fReportLost = true;
}

void com_orvo_driver_FWA_BoxDSP::ResendLostMixerWrites()
{
    UnreportedWrites resend[kDSPBuses];
    {
        FWAScope::LockHeld hold(DeviceLock());
        // Sent while the input is not locked, the report would be dropped again.
        if (!fReportLost || !fProvider || !fProvider->IsLockedUp())
            return;
        fReportLost = false;
        const UInt32 buses = UnreportedMixerBuses();
        if (buses == 0)
            return;
        if (fResendsInARow >= kMaxMixerResends)
        {
            FWADriverLog::StepFailed(this, "mixer report",
                                     "the interface never reported the mixer writes of buses 0x%x after %u "
                                     "writes; the mixer state may differ from the interface's",
                                     unsigned(buses), unsigned(fResendsInARow + 1));
            for (UnreportedWrites& u : fUnreported)
                u = UnreportedWrites();
            fResendsInARow = 0;
            return;
        }
        fResendsInARow++;
        for (UInt32 b = 0; b < kDSPBuses; b++)
            resend[b] = fUnreported[b];
    }
    // The writes wait for the bus: the lock is not held across them.
    for (UInt32 b = 0; b < kDSPBuses; b++)
    {
        for (UInt32 i = 0; i < kStatusInputs; i++)
            if (resend[b].fInputs & (1u << i))
            {
                WriteMixerRegister(kRegMixerInput | b << 8 | i * 4, resend[b].fInputValues[i]);
                fMixerResends++;
            }
        if (resend[b].fBus)
        {
            WriteMixerRegister(kRegBusMix + 4 * b, resend[b].fBusValue);
            fMixerResends++;
        }
    }
}

void com_orvo_driver_FWA_BoxDSP::GetVardexState(VardexState* out, UInt32& pending)
{
    ResendLostMixerWrites();
    com_orvo_driver_FWA_Box::GetVardexState(out, pending);
}
