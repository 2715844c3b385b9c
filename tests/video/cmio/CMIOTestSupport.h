// Helpers of the capture plug-in's tests: the main run loop with a deadline, and property reads
// through the test host.
#pragma once

#include "CoreMediaIO/CMIOTestHost.h"
#include "support/BoundedWait.h"

#include <gtest/gtest.h>

#include <string>

namespace cmiotest
{
// Runs the main run loop until ready() holds; fails naming what it waited for.
template <class Ready> bool RunUntil(Ready ready, const std::string& what)
{
    const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + testsupport::kGuardMs / 1000.0;
    while (!ready())
    {
        if (CFAbsoluteTimeGetCurrent() >= deadline)
        {
            ADD_FAILURE() << "waited in vain for " << what;
            return false;
        }
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    }
    return true;
}

// Runs the main run loop for a while (for "nothing more happens").
inline void RunFor(double seconds)
{
    const CFAbsoluteTime end = CFAbsoluteTimeGetCurrent() + seconds;
    while (CFAbsoluteTimeGetCurrent() < end)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
}

// A string property as text ("<null>" for a null answer, "<error N>" for a failed call).
inline std::string StringProperty(CMIOTestHost& host, CMIOObjectID id, CMIOObjectPropertySelector selector)
{
    CFStringRef value = nullptr;
    UInt32 used = 0;
    const OSStatus status = host.GetData(id, CMIOAddress(selector), sizeof value, &value, &used);
    if (status != 0)
        return "<error " + std::to_string(status) + ">";
    if (!value)
        return "<null>";
    char text[256] = {};
    CFStringGetCString(value, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(value);
    return text;
}

inline UInt32 NumberProperty(CMIOTestHost& host, CMIOObjectID id, CMIOObjectPropertySelector selector)
{
    UInt32 value = 0xDEADBEEF;
    UInt32 used = 0;
    EXPECT_EQ(host.GetData(id, CMIOAddress(selector), sizeof value, &value, &used), 0);
    return value;
}

// The device's streams of one direction.
inline std::vector<CMIOObjectID> Streams(CMIOTestHost& host, CMIOObjectID device,
                                         CMIOObjectPropertyScope scope)
{
    CMIOObjectID ids[8] = {};
    UInt32 used = 0;
    EXPECT_EQ(host.GetData(device, CMIOAddress(kCMIODevicePropertyStreams, scope), sizeof ids, ids, &used),
              0);
    return std::vector<CMIOObjectID>(ids, ids + used / sizeof(CMIOObjectID));
}
} // namespace cmiotest
