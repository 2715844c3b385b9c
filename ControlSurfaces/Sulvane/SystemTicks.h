#pragma once
// The system tick count (1/60 s since the machine started), as the plug-in's timers read it; tests
// set a source of their own.
#include <cstdint>

uint32_t SystemTicks();
// Null restores the machine's clock.
void SetSystemTickSource(uint32_t (*source)());
