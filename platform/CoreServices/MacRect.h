#pragma once
// The whole-pixel rectangle and the 16.16 fixed-point number that the window calls and the media
// framework's calls share (apart from the rest of the basic types, so that code which names its own
// Rect sees this one only where it uses those calls).
#include "CoreFoundation/CFBase.h"

// A rectangle in whole pixels: top, left, bottom, right.
struct Rect
{
    short top;
    short left;
    short bottom;
    short right;
};
typedef struct Rect Rect;

// A 16.16 fixed-point number.
typedef SInt32 Fixed;
