// The sound system's host clock: the clock of the I/O time stamps it hands to programs. Host-time
// ticks are nanoseconds of the machine's monotonic clock.
#pragma once

#include "CoreAudio/CoreAudioTypes.h"

CF_EXTERN_C_BEGIN

UInt64 AudioGetCurrentHostTime(void);

CF_EXTERN_C_END
