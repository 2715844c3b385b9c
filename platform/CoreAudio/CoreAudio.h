// The sound system's client interface.
#pragma once

#include "CoreAudio/AudioHardware.h"
#include "CoreAudio/CoreAudioTypes.h"
#include "CoreAudio/HostTime.h"
