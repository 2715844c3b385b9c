// Mouse and cursor coupling, with the same back-end hooks as CGDirectDisplay.h.
#pragma once

#include "CoreGraphics/CGDirectDisplay.h"

CF_EXTERN_C_BEGIN

typedef int boolean_t;

// While disconnected, moving the mouse leaves the cursor in place (the back end reports the motion
// as deltas only).
CGError CGAssociateMouseAndMouseCursorPosition(boolean_t connected);
// The mouse movement of the last motion event, in pixels.
void CGGetLastMouseDelta(int32_t* deltaX, int32_t* deltaY);

CF_EXTERN_C_END
