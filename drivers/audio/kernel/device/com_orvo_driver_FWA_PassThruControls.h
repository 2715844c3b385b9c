// Hardware input monitoring ("pass-thru") as audio-family toggle controls: one per monitorable
// input channel, value 1 = not passed through, 0 = passed through. One channel or one adjacent
// pair (even, odd) is monitored at a time; the choice goes to the box through the device and is
// kept in the device preferences.
#pragma once

#include "libkern/IOReturn.h"
#include "libkern/OSObject.h"

class IOAudioControl;
class IOAudioEngine;
class IOAudioToggleControl;
class OSDictionary;
class com_orvo_driver_FWA_Device;

class com_orvo_driver_FWA_PassThruControls : public OSObject
{
    OSDeclareDefaultStructors(com_orvo_driver_FWA_PassThruControls)

public:
    // Room for capacity controls on the engine (not retained; its audio device is the driver's).
    virtual bool init(IOAudioEngine* engine, SInt32 capacity);
    using OSObject::init;
    // n controls with control ids first.., channel ids firstChannel.. named "<baseName> <i+1>",
    // each added to the engine; false when they do not fit or one cannot be made.
    bool AddControls(UInt32 firstControlID, UInt32 firstChannelID, SInt32 n, const char* baseName);
    // The value-change handler of every control.
    static IOReturn ChangeHandler(OSObject* target, IOAudioControl* control, SInt32 oldValue,
                                  SInt32 newValue);
    // The user switched control index from oldValue to newValue.
    IOReturn PassThruChanged(UInt32 index, SInt32 oldValue, SInt32 newValue);
    // Restores the stored state ({"Channel", "Stereo"}; anything else: monitoring off).
    void SetState(OSDictionary* state);
    // A new dictionary (the caller releases it): {"Channel", "Stereo"} when enabled, else empty.
    OSDictionary* GetState();

    UInt32 GetCount() const { return fCount; }
    IOAudioToggleControl* GetControl(UInt32 index) const
    {
        return index < fCount ? fControls[index] : nullptr;
    }
    bool IsEnabled() const { return fEnabled; }
    bool IsStereo() const { return fStereo; }
    UInt32 GetChannel() const { return fChannel; }

protected:
    void free() override;

private:
    com_orvo_driver_FWA_Device* Device() const;
    // Sets control index to value as a hardware change (no handler runs).
    void SetControlValue(UInt32 index, OSObject* value);
    void TellDevice();

    IOAudioEngine* fEngine = nullptr; // not retained
    SInt32 fCapacity = 0;
    UInt32 fCount = 0;
    IOAudioToggleControl** fControls = nullptr; // fCapacity entries, the first fCount owned
    bool fEnabled = false;
    bool fStereo = false;
    UInt32 fChannel = 0;
};
