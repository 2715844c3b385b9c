// Alerts as modal alert windows of the platform (on the display, or answered by the offscreen
// back end's script), for the setup applications' alert presenters.
#pragma once

#include "DeviceAccess/OrvoErrors.h"

// Shows the alert as a modal window (its first three buttons) and answers with the position of
// the button pressed (the default button's when the alert cannot be shown).
int PresentAlertInWindow(const AlertRequest& request);
