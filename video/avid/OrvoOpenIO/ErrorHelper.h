#pragma once
// The plug-in's reports to the host's error log: one log for the process, installed by the
// component's Construct and dropped at shutdown. Every failure of the plug-in is reported with
// "Error Code: " and the failing expression's name, and the code is returned unchanged.
#include "AvidIO/HWSDK.h"

namespace AvidPlugIn
{
// Null: ACF_E_POINTER; the same log again: nothing; otherwise the new log replaces the old one.
ACFRESULT InitializeErrorHelper(HWSDK::IErrLog* log);
void ReleaseErrorHelper();
// The installed log with a new reference; none: 0x8A030046.
ACFRESULT GetErrLogInterface(HWSDK::IErrLog** out);
// Reports to the installed log (when there is one) as "Orvo/<file name of path>"; returns code.
ACFRESULT Plugin_LogErr(ACFRESULT code, const char* path, int line, const char* message);
} // namespace AvidPlugIn

// Reports `code` with the message "Error Code: <name>" at this place and evaluates to the code.
#define ORVO_LOG_ERR(code, name) ::AvidPlugIn::Plugin_LogErr((code), __FILE__, __LINE__, "Error Code: " name)
