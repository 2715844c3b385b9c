/*
 * Turns a key code and classic modifier bits into a key-down and key-up pair for the HID system.
 * PressKey gets the service from GetHIDSystem, translates the modifiers and posts both events with
 * the current uptime. The service reference stays in fHIDSystem until the destructor releases it.
 */
#include "device/KeyPress.h"

#include "hid/IOHIDSystem.h"
#include "libkern/OSContainers.h"

namespace
{
constexpr UInt32 kCommandKey = 0x0100;
constexpr UInt32 kShiftKey = 0x0200;
constexpr UInt32 kOptionKey = 0x0800;
constexpr UInt32 kControlKey = 0x1000;
} // namespace

KeyPress::~KeyPress()
{
    if (fHIDSystem)
        fHIDSystem->release();
}

IOHIDSystem* KeyPress::GetHIDSystem()
{
    // Only a found service is kept; after a failed lookup the next call searches again.
    if (fHIDSystem)
        return fHIDSystem;
    OSDictionary* matching = OSDictionary::withCapacity(1);
    OSString* className = OSString::withCString("IOHIDSystem");
    if (matching && className)
    {
        matching->setObject(kIOProviderClassKey, className);
        if (OSIterator* it = IOService::getMatchingServices(matching))
        {
            if (auto* hid = OSDynamicCast(IOHIDSystem, it->getNextObject()))
            {
                // The iterator owns the object it returns, so without this retain the pointer
                // could dangle once the iterator is released.
                hid->retain();
                fHIDSystem = hid;
            }
            it->release();
        }
    }
    if (className)
        className->release();
    if (matching)
        matching->release();
    return fHIDSystem;
}

UInt32 KeyPress::EventFlagsForModifiers(UInt32 modifiers)
{
    // 0x0300, for example, gives NX_COMMANDMASK | NX_SHIFTMASK; bits not tested here are dropped.
    UInt32 flags = 0;
    if (modifiers & kCommandKey)
        flags |= NX_COMMANDMASK;
    if (modifiers & kShiftKey)
        flags |= NX_SHIFTMASK;
    if (modifiers & kOptionKey)
        flags |= NX_ALTERNATEMASK;
    if (modifiers & kControlKey)
        flags |= NX_CONTROLMASK;
    return flags;
}

void KeyPress::PressKey(UInt32 keyCode, UInt32 charCode, UInt32 modifiers)
{
    IOHIDSystem* hid = GetHIDSystem();
    if (!hid)
        return;
    const UInt32 flags = EventFlagsForModifiers(modifiers);
    hid->keyboardEvent(NX_KEYDOWN, flags, keyCode, charCode, 0, 0, 0, 0, false, GetUptimeAsAbsoluteTime());
    // Flags of 0 end the modifiers together with the key, so they do not stay held down.
    hid->keyboardEvent(NX_KEYUP, 0, keyCode, charCode, 0, 0, 0, 0, false, GetUptimeAsAbsoluteTime());
}

AbsoluteTime KeyPress::GetUptimeAsAbsoluteTime()
{
    AbsoluteTime now = 0;
    clock_get_uptime(&now);
    return now;
}
