#pragma once
// What the mix strips and the mix master strip share: the fader with its readout, the bus meter
// on its normal or "+12" scale, and the fader body picture drawn for that scale.
#include "UI/PngImage.h"
#include "UI/View.h"

#include <cstdint>

class BusInputLevel;
class ControlCanvas;
class Device;
class FaderView;
class Value;

// The fader's cap and readout placed in a mix strip.
void PlaceMixFader(FaderView& fader);

// Switches the meter to its "+12" scale exactly when the range is 1.
void ApplyMeterRange(BusInputLevel& meter, uint32_t range);

// Binds a meter's level and RMS places: a pair only when both of its Values exist, a mono meter
// when its Value exists; then the peak-hold time (device parameter 3) when it exists.
void ConnectBusMeter(BusInputLevel& meter, Device* device, bool stereo, Value* left, Value* right,
                     Value* rmsLeft, Value* rmsRight);

// The two fader bodies a strip fetches once: "FaderBody" for range 0, "FaderBodyPlus" for 1.
struct FaderBodies
{
    Zorbine::PngImage const* normal;
    Zorbine::PngImage const* plus12;
    FaderBodies();
    // The body of the range; nothing for any other range.
    void Draw(ControlCanvas& canvas, uint32_t range) const;
};

// The localised text of a key centred in a rectangle, in the strips' 8- or 10-point caption font.
void DrawCaption(ControlCanvas& canvas, char const* key, Zorbine::Rect const& rect, unsigned long points);
