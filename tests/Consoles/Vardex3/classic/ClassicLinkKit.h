#pragma once
// What the console tests on simulated interfaces share: the skin's pictures as the bundle's
// resources, and a timer driver under which no control timer ever fires (the help's delay and the
// meters' peak holds stand still).
#include "controls/ControlTimer.h"
#include "support/TestPaths.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

namespace ClassicLinkTest
{

inline void UseSkin()
{
    CFStringRef path = CFStringCreateWithCString(nullptr, testsupport::BuildPath(VARDEX_SKIN_DIR).c_str(),
                                                 kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);
}

class NoTimers : public ControlTimerDriver
{
public:
    NoTimers() : fBefore(ControlTimer::InstallDriver(this)) {}
    ~NoTimers() override { ControlTimer::InstallDriver(fBefore); }
    NoTimers(NoTimers const&) = delete;
    NoTimers& operator=(NoTimers const&) = delete;
    void SetInterval(ControlTimer*, double) override {}
    void Start(ControlTimer*) override {}
    void Stop(ControlTimer*) override {}
    void Forget(ControlTimer*) override {}

private:
    ControlTimerDriver* fBefore;
};

} // namespace ClassicLinkTest
