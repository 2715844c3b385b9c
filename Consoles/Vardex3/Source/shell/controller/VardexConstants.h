/*
 * Gives the rest of the program one shared object for each application name and preference key,
 * and the timing values of the device list. The strings are only declared here and are built in
 * VardexConstants.cpp, so changing a key's text does not touch the files that use it. Code that
 * needs one setting names its key; code that must go through them all can walk kAllPrefKeys. The
 * bus name keys come in through model/BusNames.h and are part of that table too.
 */
#pragma once
// The console's application-wide names and its preference keys (each key's text is the key
// itself; kPrefNumElements is "numElements").
#include "model/BusNames.h" // kPrefBusName, kPrefBusNames

#include "UString/UString.h"

#include <cstddef>

extern UString const gAppName;    // "Vardex FX"
extern UString const gOrvoFolder; // "Orvo"

// The extern matters: a const object defined in a header would give each source file its own copy,
// and the addresses in kAllPrefKeys would then match the copy of one file only.
extern UString const kPrefApp;
extern UString const kPrefActiveDevice;
extern UString const kPrefHWFollowsConsole;
extern UString const kPrefPeakHoldTime;
extern UString const kPrefShowDockMeter;
extern UString const kPrefActiveBus;
extern UString const kPrefActiveIOID;
extern UString const kPrefActiveIOIDIsOutput;
extern UString const kPrefActiveInID;
extern UString const kPrefAutoAssignPhones;
extern UString const kPrefBandSelection;
extern UString const kPrefEQScale;
extern UString const kPrefEQShowColor;
extern UString const kPrefEQSmallAnalysis;
extern UString const kPrefEQLargeAnalysis;
extern UString const kPrefMeterIsPost;
extern UString const kPrefConsoleWindowFirstInput;
extern UString const kPrefConsoleWindowFirstOutput;
extern UString const kPrefConsoleWindowPosLeft;
extern UString const kPrefConsoleWindowPosTop;
extern UString const kPrefConsoleWindowWidth;
extern UString const kPrefShowChannelTab;
extern UString const kPrefShowPage;
extern UString const kPrefDeviceInitialized;
extern UString const kPrefScopeLHostInID;
extern UString const kPrefScopeRHostInID;
extern UString const kPrefOSCClients;
extern UString const kPrefNumElements;
// The six keys ending in WindowActive work as a group. The window manager's destructor writes them
// all, and OpenWindowsAccordingToPrefs reads them all before it opens the first of those windows.
// A new window of this kind needs its key in both places.
extern UString const kPrefSpectralWindowActive;
extern UString const kPrefSpectralWindowTop;
extern UString const kPrefSpectralWindowLeft;
extern UString const kPrefSpectralWindowWidth;
extern UString const kPrefSpectralWindowHeight;
extern UString const kPrefSpectralXMinRect;
extern UString const kPrefSpectralXMaxRect;
extern UString const kPrefSpectralYMinRect;
extern UString const kPrefSpectralYMaxRect;
extern UString const kPrefSpectralWinShowCurves;
extern UString const kPrefSpectralWinShowFFT;
extern UString const kPrefSpectralWinShowWaterfall;
extern UString const kPrefSpectralAxesBrightness;
extern UString const kPrefSpectralHorizontalMode;
extern UString const kPrefSpectralVerticalMode;
extern UString const kPrefSpectralFreqMode;
extern UString const kPrefSpectralWindowFloor;
extern UString const kPrefSpectralWindowAlpha;
extern UString const kPrefScopeWindowActive;
extern UString const kPrefScopeWindowTop;
extern UString const kPrefScopeWindowLeft;
extern UString const kPrefScopeWindowWidth;
extern UString const kPrefScopeWindowHeight;
extern UString const kPrefScopeXMin;
extern UString const kPrefScopeXMax;
extern UString const kPrefScopeYMin;
extern UString const kPrefScopeYMax;
extern UString const kPrefScopeViewMode;
extern UString const kPrefScopeShowMeasureTool;
extern UString const kPrefScopeAxesBrightness;
extern UString const kPrefScopeHorizontalMode;
extern UString const kPrefScopeVerticalMode;
extern UString const kPrefScopeTimeUnit;
extern UString const kPrefScopeMeasureLow;
extern UString const kPrefScopeMeasureHigh;
extern UString const kPrefScopeStabilizeMethod;
extern UString const kPrefScopeTriggerMethod;
extern UString const kPrefScopeTriggerValue;
extern UString const kPrefScopeTriggerHoldoff;
extern UString const kPrefScopeTriggerOnL;
extern UString const kPrefScopeTriggerOnR;
extern UString const kPrefScopeTriggerOnPos;
extern UString const kPrefScopeTriggerOnNeg;
extern UString const kPrefScopeTriggerOnMag;
extern UString const kPrefXYWindowActive;
extern UString const kPrefXYWindowTop;
extern UString const kPrefXYWindowLeft;
extern UString const kPrefXYWindowWidth;
extern UString const kPrefXYWindowHeight;
extern UString const kPrefXYXMin;
extern UString const kPrefXYXMax;
extern UString const kPrefXYYMin;
extern UString const kPrefXYYMax;
extern UString const kPrefXYViewMode;
extern UString const kPrefXYAxesBrightness;
extern UString const kPrefXYHorizontalMode;
extern UString const kPrefXYVerticalMode;
extern UString const kPrefXYColorMode;
extern UString const kPrefXYPersistenceLength;
extern UString const kPrefXYPersistenceDecay;
extern UString const kPrefXYPersistenceWarp;
extern UString const kPrefPhaseWindowActive;
extern UString const kPrefPhaseWindowTop;
extern UString const kPrefPhaseWindowLeft;
extern UString const kPrefPhaseWindowWidth;
extern UString const kPrefPhaseWindowHeight;
extern UString const kPrefPhaseXMinRect;
extern UString const kPrefPhaseXMaxRect;
extern UString const kPrefPhaseYMinRect;
extern UString const kPrefPhaseYMaxRect;
extern UString const kPrefPhaseXMinPolar;
extern UString const kPrefPhaseXMaxPolar;
extern UString const kPrefPhaseYMinPolar;
extern UString const kPrefPhaseYMaxPolar;
extern UString const kPrefPhaseViewMode;
extern UString const kPrefPhaseAxesBrightness;
extern UString const kPrefPhaseHorizontalMode;
extern UString const kPrefPhaseVerticalMode;
extern UString const kPrefPhaseColorMode;
extern UString const kPrefPhaseFreqMode;
extern UString const kPrefPhaseCoordMode;
extern UString const kPrefPhaseFilterFloor;
extern UString const kPrefPhaseFilterMaxDelta;
extern UString const kPrefTunerWindowActive;
extern UString const kPrefTunerWindowTop;
extern UString const kPrefTunerWindowLeft;
extern UString const kPrefTunerWindowRefFreq;
extern UString const kPrefSetupWindowActive;
extern UString const kPrefSetupWindowTop;
extern UString const kPrefSetupWindowLeft;
extern UString const kPrefSetupWindowWidth;
extern UString const kPrefSetupWindowHeight;
extern UString const kPrefOSCUDPPort;
extern UString const kPrefOSCCurrentPage;

// Every preference key, in the order above.
constexpr size_t kNumPrefKeys = 124;
// Valid indexes run from 0 to 123. The entries point to strings, so compare what they point to
// when looking for a key by its text. The count is 122 keys declared in this header plus the two
// bus name keys, which stand after kPrefBandSelection. Because the size is part of the declared
// type, a range-based for loop works on the table without a separate count.
extern UString const* const kAllPrefKeys[kNumPrefKeys];

// The device list's tick: the single-precision value of 1/30 s, and the wait of a pending rebuild.
constexpr double kTickInterval = static_cast<double>(1.0f / 30.0f);
// In the unit of kTickInterval this is about 7.5 ticks. A wait measured in whole ticks is still
// short of it after seven, at about 0.233, and past it after eight, at about 0.267.
constexpr double kRebuildWait = 0.25;
