#pragma once
// The channel-name Values behind a strip's name (the name texts themselves are the model's
// ChannelStripNames).
#include "model/ChannelStripNames.h"

#include <cstdint>

class Device;
class Value;

// The name Value of an input or output strip's member (0 the first channel, 1 the pair's second);
// null when the model has none.
Value* GetStripNameValue(Device* device, unsigned long strip, bool isOutput, unsigned long member);

// Whether an input strip is a stereo pair (page 0 parameter 7 non-zero); output strips always are.
bool GetStripIsStereo(Device* device, unsigned long strip, bool isOutput);
