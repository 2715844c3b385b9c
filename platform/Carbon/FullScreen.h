// Full-screen mode: a window without a frame that covers the main screen, in front of the others.
#pragma once

#include "Carbon/MacWindows.h"

CF_EXTERN_C_BEGIN

enum
{
    fullScreenHideCursor = 1L << 0,
    fullScreenAllowEvents = 1L << 1,
    fullScreenDontChangeMenuBar = 1L << 2,
    fullScreenPreflightSize = 1L << 3,
    fullScreenDontSwitchMonitorResolution = 1L << 4,
    fullScreenCaptureDisplay = 1L << 5,
    fullScreenCaptureAllDisplays = 1L << 6
};

// Makes the full-screen window (shown and selected) on the screen (null: the main screen). The
// screen's resolution is never switched: a desired size of 0 x 0 (or any other) gives the screen's
// size, which is written back. fullScreenHideCursor hides the cursor until EndFullScreen;
// fullScreenPreflightSize only reports the size. *restoreState gets the state EndFullScreen needs.
OSErr BeginFullScreen(Ptr* restoreState, GDHandle whichGD, short* desiredWidth, short* desiredHeight,
                      WindowRef* newWindow, RGBColor* eraseColor, long flags);
// Disposes of the full-screen window and shows the cursor again when it was hidden.
// paramErr for a state that BeginFullScreen did not give (or that was already ended).
OSErr EndFullScreen(Ptr fullState, long flags);

CF_EXTERN_C_END
