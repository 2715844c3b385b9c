#pragma once
// The one name a channel strip is shown under (a mono channel or a stereo pair of an interface's
// inputs, or an output pair): in the name views, the channel pages, the meter display, the mix
// menus and the OSC name widgets. The texts come from the channel-name parameters of page 0
// (inputs: 7 pair switch, 8 name, 9 default name, 12 type name, 13 number; outputs: 1 name,
// 2 default name, 6 type name, 7 number), found through the model's strip look-ups, so they work
// for every model; a missing parameter leaves its part out. The connect functions attach a view
// to the name parameters so that it hears of renames; the caller keeps the two values and
// detaches the view before either goes away.
#include "UString/UString.h"

class Device;
class UIControl;
class Value;

// Whether the number range ("3-4") follows the name.
enum eAppendStereoIndex : uint32_t
{
    kAppendStereoIndexNever = 0,
    kAppendStereoIndexWhenDefault = 1, // only when the strip shows its type name
    kAppendStereoIndexAlways = 2,
};

// The prefix before the name: none, "Inputs: " / "Input: " / "Outputs: ", or "Ins: " / "In: " /
// "Outs: " (localised).
enum eIncludeInputsOrOutputs : uint32_t
{
    kIncludeNone = 0,
    kIncludeLong = 1,
    kIncludeShort = 2,
};

// out is emptied first; it stays empty without a device or for a strip beyond the enabled strips.
void GetStereoInputName(Device* device, unsigned long strip, eAppendStereoIndex append,
                        eIncludeInputsOrOutputs include, UString& out);
void GetStereoOutputName(Device* device, unsigned long strip, eAppendStereoIndex append,
                         eIncludeInputsOrOutputs include, UString& out);
void GetStereoName(Device* device, unsigned long strip, bool isOutput, eAppendStereoIndex append,
                   eIncludeInputsOrOutputs include, UString& out);
// The name of the strip holding an IO id's channel; out unchanged when no strip holds it.
void GetStereoNameWithIOID(Device* device, unsigned long ioID, bool isOutput, eAppendStereoIndex append,
                           eIncludeInputsOrOutputs include, UString& out);
// "Analog Inputs 3-4", "Analog Input 5", "Analog Outputs 1-2"; out unchanged for a strip beyond
// the enabled strips or without a device.
void GetChannelNameDetailedDescription(Device* device, unsigned long strip, bool isOutput, UString& out);

// The name values of a strip's channels (second only for a pair or an output strip).
void ConnectCustomChannelNames(Device* device, unsigned long strip, bool isOutput, Value*& first,
                               Value*& second, UIControl* view);
// The name values of the active channel pair of the analysis windows.
void ConnectCustomChannelNamesBasedOnActiveIOID(Device* device, Value*& first, Value*& second,
                                                UIControl* view);
// The name values the model gives for the analysis windows' computer inputs.
void ConnectCustomChannelNamesBasedOnScopeHostInputID(Device* device, Value*& first, Value*& second,
                                                      UIControl* view);
// The analysis windows' choice: the active pair on models with that feature, else the inputs.
void ConnectScopeChannelNames(Device* device, Value*& first, Value*& second, UIControl* view);
// Detaches the view from both (once when they are one value) and forgets them.
void DisconnectScopeChannelNames(Value*& first, Value*& second, UIControl* view);
