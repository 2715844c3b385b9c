/*
 * Keeps the host's error log in one process-wide pointer with a reference of its own, and lets
 * reports borrow it, so that a report without an installed log just returns its code.
 */
#include "ErrorHelper.h"

#include <cstdio>
#include <cstring>

namespace AvidPlugIn
{
namespace
{
HWSDK::IErrLog* sErrLogger = nullptr; // one reference
}

ACFRESULT InitializeErrorHelper(HWSDK::IErrLog* log)
{
    if (!log)
        return ACF_E_POINTER;
    if (log == sErrLogger)
        return ACF_OK;
    // The new log is referenced and stored before the old one is released, so the pointer never
    // names a released log.
    log->AddRef();
    HWSDK::IErrLog* old = sErrLogger;
    sErrLogger = log;
    if (old)
        old->Release();
    return ACF_OK;
}

void ReleaseErrorHelper()
{
    HWSDK::IErrLog* old = sErrLogger;
    sErrLogger = nullptr;
    if (old)
        old->Release();
}

ACFRESULT GetErrLogInterface(HWSDK::IErrLog** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (!sErrLogger)
        return HWSDK::HWSDK_E_NO_ERROR_LOG;
    sErrLogger->AddRef();
    *out = sErrLogger;
    return ACF_OK;
}

ACFRESULT Plugin_LogErr(ACFRESULT code, const char* path, int line, const char* message)
{
    HWSDK::IErrLog* log = nullptr;
    if (GetErrLogInterface(&log) != ACF_OK)
        return code;
    const char* name = path ? path : "";
    // Cuts the path to its last part: "src/io/Device.cpp" is reported as "Orvo/Device.cpp".
    // Backslashes are tried when there is no slash.
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    else if (const char* backslash = std::strrchr(name, '\\'))
        name = backslash + 1;
    char file[1024];
    std::snprintf(file, sizeof file, "Orvo/%s", name);
    log->ReportError(code, file, line, message);
    log->Release();
    return code;
}
} // namespace AvidPlugIn
