/*
 * Holds one monitoring selection (enabled, stereo, first channel) and keeps the toggle controls
 * and the device in step with it. A user change enters through ChangeHandler and PassThruChanged,
 * which updates the selection, sets displaced controls back to 1, hands the result to the device
 * and has the preferences saved. SetState works the other way: it moves the controls to a stored
 * selection and tells the device, without saving. AddControls has to run before SetState, because
 * a stored channel is accepted only if its control exists.
 */
#include "device/com_orvo_driver_FWA_PassThruControls.h"

#include <cstdio>
#include <new>

#include "audio/IOAudioControl.h"
#include "audio/IOAudioEngine.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"
#include "libkern/OSContainers.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_PassThruControls, OSObject)

namespace
{
const char kChannelKey[] = "Channel";
const char kStereoKey[] = "Stereo";
constexpr size_t kMaxChannelName = 19;
} // namespace

bool com_orvo_driver_FWA_PassThruControls::init(IOAudioEngine* engine, SInt32 capacity)
{
    if (!OSObject::init())
        return FWADriverLog::StepFailed(this, "init", "object base refused");
    fEngine = engine;
    fCount = 0;
    fEnabled = false;
    fStereo = false;
    fChannel = 0;
    // A zero or negative capacity leaves the table unallocated, and AddControls then refuses any n
    // above 0.
    fCapacity = capacity > 0 ? capacity : 0;
    if (fCapacity > 0)
    {
        fControls = new (std::nothrow) IOAudioToggleControl*[size_t(fCapacity)]();
        if (!fControls)
        {
            // fCapacity must not promise room in a table that does not exist. The message prints
            // the argument because the field is already cleared.
            fCapacity = 0;
            return FWADriverLog::StepFailed(this, "init", "control table for %d controls not allocated",
                                            int(capacity));
        }
    }
    return true;
}

void com_orvo_driver_FWA_PassThruControls::free()
{
    if (fControls)
    {
        // Entries below fCount hold the reference that create returned in AddControls; the engine
        // is not released, as no reference to it was taken.
        for (UInt32 i = 0; i < fCount; i++)
            if (fControls[i])
                fControls[i]->release();
        delete[] fControls;
        fControls = nullptr;
    }
    fCount = 0;
    OSObject::free();
}

bool com_orvo_driver_FWA_PassThruControls::AddControls(UInt32 firstControlID, UInt32 firstChannelID, SInt32 n,
                                                       const char* baseName)
{
    if (n <= 0)
        return true;
    // The whole batch is checked before the first control is made. The sum is 64-bit, so 10
    // controls plus an n of 2147483647 compares as too many instead of wrapping.
    if (SInt64(fCount) + n > fCapacity)
        return FWADriverLog::StepFailed(this, "control creation",
                                        "%d more controls exceed the capacity %d (%u made)", int(n),
                                        int(fCapacity), unsigned(fCount));
    for (SInt32 i = 0; i < n; i++)
    {
        char name[kMaxChannelName + 1];
        // Numbering restarts at 1 in each call. Names are cut at 19 characters: a base name of 16
        // still leaves room for a space and two digits, one of 18 loses the number entirely.
        std::snprintf(name, sizeof name, "%s %d", baseName ? baseName : "", int(i + 1));
        IOAudioToggleControl* control =
            IOAudioToggleControl::create(true, firstChannelID + UInt32(i), name, firstControlID + UInt32(i),
                                         kIOAudioToggleControlSubTypeMute, kIOAudioControlUsagePassThru);
        if (!control)
            return FWADriverLog::StepFailed(this, "control creation",
                                            "toggle control \"%s\" (id %u) not created", name,
                                            unsigned(firstControlID + UInt32(i)));
        control->setValueChangeHandler(ChangeHandler, this);
        // The table owns the control from here on. If a later one in the batch fails, the earlier
        // ones stay in the table and on the engine until free releases the table's references.
        fControls[fCount++] = control;
        if (fEngine)
            fEngine->addDefaultAudioControl(control);
    }
    return true;
}

IOReturn com_orvo_driver_FWA_PassThruControls::ChangeHandler(OSObject* target, IOAudioControl* control,
                                                             SInt32 oldValue, SInt32 newValue)
{
    auto* self = OSDynamicCast(com_orvo_driver_FWA_PassThruControls, target);
    if (!self || !control)
        return FWADriverLog::StepFailedWith(self, "pass-through change (no controls or no control)",
                                            kIOReturnBadArgument);
    // The control ID serves as the table index, so AddControls must be given ids that match the
    // positions its controls take in fControls, starting at the current count.
    return self->PassThruChanged(control->getControlID(), oldValue, newValue);
}

com_orvo_driver_FWA_Device* com_orvo_driver_FWA_PassThruControls::Device() const
{
    return fEngine ? OSDynamicCast(com_orvo_driver_FWA_Device, fEngine->getAudioDevice()) : nullptr;
}

void com_orvo_driver_FWA_PassThruControls::SetControlValue(UInt32 index, OSObject* value)
{
    // An index past the end is ignored, so callers may pass fChannel + 1 without checking it.
    if (index < fCount && fControls[index])
        fControls[index]->hardwareValueChanged(value);
}

void com_orvo_driver_FWA_PassThruControls::TellDevice()
{
    if (com_orvo_driver_FWA_Device* device = Device())
        device->SetPassThru(fEnabled, fStereo, fChannel);
}

IOReturn com_orvo_driver_FWA_PassThruControls::PassThruChanged(UInt32 index, SInt32 oldValue, SInt32 newValue)
{
    if (index >= fCount)
    {
        FWADriverLog::StepFailed(this, "pass-through change", "control index %u beyond %u controls",
                                 unsigned(index), unsigned(fCount));
        return kIOReturnBadArgument;
    }
    if (oldValue == newValue)
        return kIOReturnSuccess;

    if (newValue != 0)
    {
        // Switched off: the other channel of a monitored pair stays monitored alone.
        if (fStereo)
        {
            fStereo = false;
            // Flipping the lowest bit gives the partner: with pair 2/3 monitored, switching off 2
            // leaves channel 3 in mono, and switching off 3 leaves 2.
            fChannel = index ^ 1;
        }
        else
        {
            fEnabled = false;
            fStereo = false;
            fChannel = 0;
        }
    }
    else if (!fEnabled)
    {
        fEnabled = true;
        fStereo = false;
        fChannel = index;
    }
    else
    {
        // Clearing the lowest bit gives the pair's even channel. With 3 monitored alone, switching
        // on 2 matches (both give 2) and makes stereo pair 2/3; switching on 4 does not match and
        // replaces channel 3.
        const bool samePair = (fChannel & ~1u) == (index & ~1u);
        if (!fStereo && samePair)
        {
            fStereo = true;
            fChannel = index & ~1u;
        }
        else
        {
            // The number is made before anything changes, so running out of memory leaves the
            // selection, the other controls and the device as they were.
            OSNumber* one = OSNumber::withNumber(1ull, 8);
            if (!one)
                return FWADriverLog::StepFailedWith(this, "pass-through change (number not allocated)",
                                                    kIOReturnNoMemory);
            // Uses the old fChannel and fStereo, so it must come before they are overwritten
            // below. With pair 2/3 on and 4 switched on, controls 2 and 3 go to 1.
            SetControlValue(fChannel, one);
            if (fStereo)
                SetControlValue(fChannel + 1, one);
            one->release();
            fStereo = false;
            fChannel = index;
        }
    }
    // The device gets the new selection before it is asked to save its preferences.
    TellDevice();
    if (com_orvo_driver_FWA_Device* device = Device())
        device->SavePrefs();
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_PassThruControls::SetState(OSDictionary* state)
{
    OSNumber* channel = state ? OSDynamicCast(OSNumber, state->getObject(kChannelKey)) : nullptr;
    OSBoolean* stereo = state ? OSDynamicCast(OSBoolean, state->getObject(kStereoKey)) : nullptr;
    OSNumber* one = OSNumber::withNumber(1ull, 8);
    OSNumber* zero = OSNumber::withNumber(0ull, 8);

    bool valid = false;
    UInt64 index = 0;
    bool pair = false;
    if (channel && stereo)
    {
        // The index stays 64-bit until it has passed the range check. Testing it alone first
        // matters for a pair: the largest 64-bit value plus 1 would wrap to 0 and look valid.
        index = channel->unsigned64BitValue();
        pair = stereo->isTrue();
        // Both channels of a pair must exist.
        valid = index < fCount && index + (pair ? 1 : 0) < fCount;
        if (!valid)
            FWADriverLog::StepFailed(this, "pass-through state",
                                     "saved %s channel %llu not among %u controls", pair ? "stereo" : "mono",
                                     static_cast<unsigned long long>(index), unsigned(fCount));
    }
    if (!one || !zero)
        FWADriverLog::StepFailed(this, "pass-through state", "numbers not allocated");
    if (valid && one && zero)
    {
        const UInt32 first = UInt32(index);
        const UInt32 last = pair ? first + 1 : first;
        // Controls outside the new selection go to 1; those inside are skipped here, so a channel
        // that stays monitored is not switched off in between.
        if (fEnabled)
            for (UInt32 i = 0; i < fCount; i++)
                if (i < first || i > last)
                    SetControlValue(i, one);
        for (UInt32 i = first; i <= last; i++)
            SetControlValue(i, zero);
        fEnabled = true;
        fStereo = pair;
        fChannel = first;
    }
    else if (fEnabled)
    {
        // A missing, incomplete or out-of-range state ends here and switches monitoring off.
        if (one)
        {
            SetControlValue(fChannel, one);
            if (fStereo)
                SetControlValue(fChannel + 1, one);
        }
        fEnabled = false;
        fStereo = false;
        fChannel = 0;
    }
    if (one)
        one->release();
    if (zero)
        zero->release();
    TellDevice();
}

OSDictionary* com_orvo_driver_FWA_PassThruControls::GetState()
{
    // The result may be null when allocation fails. An empty dictionary stands for monitoring off,
    // which SetState understands because both keys are missing.
    OSDictionary* state = OSDictionary::withCapacity(2);
    if (!state || !fEnabled)
        return state;
    if (OSNumber* channel = OSNumber::withNumber(UInt64(fChannel), 32))
    {
        state->setObject(kChannelKey, channel);
        // The dictionary holds its own reference after setObject, so the local one is dropped.
        channel->release();
    }
    state->setObject(kStereoKey, fStereo ? kOSBooleanTrue : kOSBooleanFalse);
    return state;
}
