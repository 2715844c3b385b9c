#pragma once
// A control-surface plug-in for the host's tests: it records every call the host makes, and makes
// the requests a test lines up. Its behaviour comes from its bundle's Info.plist: "TestName" (the
// name it reports), "TestVersion" (the interface version it reports), "TestThrow" ("create": its
// factory throws; "version": asking its version throws).
#include "PlugInApi/VardexPlugInApi.h"

#include <string>
#include <vector>

struct TestSurfaceState
{
    std::vector<std::string> log;
    // Sent to the host on every DoWorkForHost, and on every notice; the host's answers are logged.
    std::vector<VardexPlugInApi::VardexPlugInPropertyRequest> workRequests, noticeRequests;
    std::vector<VardexPlugInApi::VardexHostPropertyRequest> notices;
    bool throwOnNotice = false;
    bool alive = false;
};

// The state of the copy of the plug-in that exports it.
extern "C" typedef TestSurfaceState* (*TestSurfaceStateFunction)();
