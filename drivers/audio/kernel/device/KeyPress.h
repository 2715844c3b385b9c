// Posts keyboard events to the HID system for the foot pedal: a key-down with the chosen
// modifiers, then the key-up. The HID system service is looked up on first use and kept.
#pragma once

#include "libkern/OSTypes.h"
#include "workloop/MachTime.h"

class IOHIDSystem;

class KeyPress
{
public:
    KeyPress() = default;
    ~KeyPress();
    KeyPress(const KeyPress&) = delete;
    KeyPress& operator=(const KeyPress&) = delete;

    // The HID system service (retained by this object), or null when there is none (yet).
    IOHIDSystem* GetHIDSystem();
    // Key code, character code and modifier bits in the classic event-record layout
    // (0x0100 command, 0x0200 shift, 0x0800 option, 0x1000 control). Dropped without a HID system.
    void PressKey(UInt32 keyCode, UInt32 charCode, UInt32 modifiers);
    static AbsoluteTime GetUptimeAsAbsoluteTime();
    // The event flags for classic modifier bits.
    static UInt32 EventFlagsForModifiers(UInt32 modifiers);

private:
    IOHIDSystem* fHIDSystem = nullptr;
};
