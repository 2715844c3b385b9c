// The window that says the driver host is not running while the audio setup application waits for
// it (its alerts: ui/WindowAlert.h).
#pragma once

#include <functional>

#include "ui/WindowAlert.h"

// Whether the driver host answers at its socket.
bool DriverHostReachable();

// The text of the window shown while the driver host is not running.
inline constexpr const char* kNoDriverHostText =
    "The driver host is not running, so no interface can be set up. Tessaly checks again every second.";

// Shows a window saying that the driver host is not running and checks once a second (running
// the event loop between checks) until it answers: true then, after hiding the window; false when
// stop() turns true first or the window is closed. Returns true at once when the host answers.
bool WaitForDriverHost(const std::function<bool()>& stop);
