// Private: the offscreen answer queue and record shared by the alert and file dialog units.
#pragma once

#include <string>

#include "Carbon/DialogScript.h"

namespace carbon
{
bool TakeAlertAnswer(CarbonAlertAnswer& answer);
bool TakeFileDialogAnswer(CarbonFileDialogAnswer& answer);
CarbonShownAlert& RecordAlert(CarbonShownAlert const& shown);
// Index of the new record (the vector may grow while a dialog runs).
size_t RecordFileDialog(CarbonShownFileDialog const& shown);
CarbonShownFileDialog& RecordedFileDialog(size_t index);
std::string ToUtf8(CFStringRef s);
} // namespace carbon
