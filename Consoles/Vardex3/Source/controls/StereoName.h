#pragma once
// The names a strip shows for its channel or stereo pair, built from the channel-name Values of
// the model (input and output strip page 0 parameter 8 of each member).
#include "UString/UString.h"

#include <cstdint>

class Device;
class Value;

enum eAppendStereoIndex : uint32_t
{
    kAppendStereoIndexNone = 0,     // the name only
    kAppendStereoIndexSameName = 1, // "name 1-2" when both channels carry the same name
    kAppendStereoIndexAlways = 2,   // "name 1-2" for every stereo pair
};

enum eIncludeInputsOrOutputs : uint32_t
{
    kIncludeInputsOrOutputsNone = 0,
    kIncludeInputsOrOutputsWord = 1, // "Inputs: " or "Outputs: " before the name
    kIncludeInputsOrOutputsWord2 = 2,
};

// The name Value of an input or output strip's member (0 the first channel, 1 the pair's second);
// null when the model has none.
Value* GetStripNameValue(Device* device, unsigned long strip, bool isOutput, unsigned long member);

// Whether an input strip is a stereo pair (page 0 parameter 7 non-zero); output strips always are.
bool GetStripIsStereo(Device* device, unsigned long strip, bool isOutput);

// The display name of an input or output strip. A mono strip gives its channel's name; a stereo
// pair whose channels carry the same name gives that name, with " n-m" (the 1-based channel
// numbers) for append modes 1 and 2; other pairs give the first channel's name, with the range for
// mode 2 only. Include modes 1 and 2 put the looked-up "Inputs" or "Outputs" word and ": " first.
// Empty for a null device or a strip out of range.
void GetStereoName(Device* device, unsigned long strip, bool isOutput, eAppendStereoIndex append,
                   eIncludeInputsOrOutputs include, UString& out);
