// The HID system's event service as the drivers reach it: keyboard events posted by a driver.
// Here it is a recording sink: every posted event is kept for the simulation and tests to read.
#pragma once

#include <vector>

#include "iocore/IOService.h"
#include "workloop/MachTime.h"

// Event types and modifier flags of posted events.
#define NX_KEYDOWN 10
#define NX_KEYUP 11
#define NX_FLAGSCHANGED 12
#define NX_ALPHASHIFTMASK 0x00010000
#define NX_SHIFTMASK 0x00020000
#define NX_CONTROLMASK 0x00040000
#define NX_ALTERNATEMASK 0x00080000
#define NX_COMMANDMASK 0x00100000

class IOHIDSystem : public IOService
{
    OSDeclareDefaultStructors(IOHIDSystem)

public:
    // One posted keyboard event, as given.
    struct KeyboardEvent
    {
        unsigned eventType;
        unsigned flags;
        unsigned key;
        unsigned charCode;
        unsigned charSet;
        unsigned origCharCode;
        unsigned origCharSet;
        unsigned keyboardType;
        bool repeat;
        AbsoluteTime timeStamp;
    };

    // Makes a HID system and publishes it (attached to the resource service and registered), so
    // that matching on "IOHIDSystem" finds it. The caller owns one reference; terminate() takes it
    // out of the registry again.
    static IOHIDSystem* publish();
    bool init(OSDictionary* properties = nullptr) override;
    using IOService::init;

    virtual void keyboardEvent(unsigned eventType, unsigned flags, unsigned key, unsigned charCode,
                               unsigned charSet, unsigned origCharCode, unsigned origCharSet,
                               unsigned keyboardType, bool repeat, AbsoluteTime ts);

    // The events posted so far, oldest first.
    std::vector<KeyboardEvent> copyRecordedEvents() const;
    void clearRecordedEvents();

protected:
    void free() override;

private:
    struct Recorder;
    Recorder* fRecorder;
};
