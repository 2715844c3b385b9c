/*
 * Defines the application names, the text under which each preference is stored, and a table of
 * pointers to the preference keys. The strings are built by K during static initialisation, while
 * the table holds addresses and is complete before that starts. The window manager uses the window
 * keys in a preference set named by the device's UID, so there one key holds a separate value for
 * each device. A new key needs a definition here, an extern declaration and a table entry, and
 * kNumPrefKeys must grow with them.
 */
#include "controller/VardexConstants.h"

namespace
{
// Gives the names and keys below the same encoding argument, so that two keys cannot differ
// through the way they were built. It is not constexpr, so the strings count as dynamically
// initialised: a static object in another source file may be constructed earlier, and its
// constructor must not read them. The unnamed namespace keeps so short a name from clashing with a
// K elsewhere.
UString K(const char* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace

// A const object at namespace scope is private to its source file by default. These have external
// linkage because the header's extern declarations come first, so the include at the top must stay
// or other files will not link.
UString const gAppName = K("Vardex FX");
UString const gOrvoFolder = K("Orvo");

// A stored value is found by the text of its key. Changing the text cuts off the values stored
// under the old one, while renaming the C++ constant alone leaves them reachable. Two keys with
// the same text would share one value within a preference set.
UString const kPrefApp = K("App");
UString const kPrefActiveDevice = K("ActiveDevice");
UString const kPrefHWFollowsConsole = K("HWFollowsConsole");
UString const kPrefPeakHoldTime = K("PeakHoldTime");
UString const kPrefShowDockMeter = K("ShowDockMeter");
UString const kPrefActiveBus = K("ActiveBus");
UString const kPrefActiveIOID = K("ActiveIOID");
UString const kPrefActiveIOIDIsOutput = K("ActiveIOIDIsOutput");
UString const kPrefActiveInID = K("ActiveInID");
UString const kPrefAutoAssignPhones = K("AutoAssignPhones");
UString const kPrefBandSelection = K("BandSelection");
// In kAllPrefKeys, kPrefBusName and kPrefBusNames stand between kPrefBandSelection and this key.
// From here on a key's table index is therefore two higher than its place in this list: this one
// is twelfth here, which would be index 11, but has index 13.
UString const kPrefEQScale = K("EQScale");
UString const kPrefEQShowColor = K("EQShowColor");
UString const kPrefEQSmallAnalysis = K("EQSmallAnalysis");
UString const kPrefEQLargeAnalysis = K("EQLargeAnalysis");
UString const kPrefMeterIsPost = K("MeterIsPost");
UString const kPrefConsoleWindowFirstInput = K("ConsoleWindowFirstInput");
UString const kPrefConsoleWindowFirstOutput = K("ConsoleWindowFirstOutput");
// Written with the top position when the console window is destroyed, and read when it is opened
// again. The pair is applied together: if one of the two is absent, the window is not moved.
UString const kPrefConsoleWindowPosLeft = K("ConsoleWindowPosLeft");
UString const kPrefConsoleWindowPosTop = K("ConsoleWindowPosTop");
// Counts channel strips, not pixels. OpenConsole limits the number to its strip range and then
// works out the pixel width as the fixed part plus kStripWidth for each strip, so a pixel width
// stored here would be taken as a strip count and cut to the maximum.
UString const kPrefConsoleWindowWidth = K("ConsoleWindowWidth");
UString const kPrefShowChannelTab = K("ShowChannelTab");
UString const kPrefShowPage = K("ShowPage");
UString const kPrefDeviceInitialized = K("DeviceInitialized");
UString const kPrefScopeLHostInID = K("ScopeLHostInID");
UString const kPrefScopeRHostInID = K("ScopeRHostInID");
UString const kPrefOSCClients = K("OSCClients");
UString const kPrefNumElements = K("numElements");
// Written as 1 or 0 when the window manager is destroyed, according to whether the window is open
// at that moment. Only the value 1 opens the window again; a missing key, 0 or any other number
// leaves it closed.
UString const kPrefSpectralWindowActive = K("SpectralWindowActive");
// The smaller of the frame's two vertical edges, as whole units with the fraction dropped. It is
// stored when the window is destroyed, not while it is being moved.
UString const kPrefSpectralWindowTop = K("SpectralWindowTop");
UString const kPrefSpectralWindowLeft = K("SpectralWindowLeft");
// Used together with the height; if either is missing, the window opens at 848 by 307. Stored
// values are raised to at least 500 by 307, so 300 by 200 gives 500 by 307.
UString const kPrefSpectralWindowWidth = K("SpectralWindowWidth");
UString const kPrefSpectralWindowHeight = K("SpectralWindowHeight");
UString const kPrefSpectralXMinRect = K("SpectralXMinRect");
UString const kPrefSpectralXMaxRect = K("SpectralXMaxRect");
UString const kPrefSpectralYMinRect = K("SpectralYMinRect");
UString const kPrefSpectralYMaxRect = K("SpectralYMaxRect");
// This key and the next two say SpectralWin where the neighbouring ones say SpectralWindow. The
// shorter form is part of the stored text, so making the names uniform would lose the stored
// values.
UString const kPrefSpectralWinShowCurves = K("SpectralWinShowCurves");
UString const kPrefSpectralWinShowFFT = K("SpectralWinShowFFT");
UString const kPrefSpectralWinShowWaterfall = K("SpectralWinShowWaterfall");
UString const kPrefSpectralAxesBrightness = K("SpectralAxesBrightness");
UString const kPrefSpectralHorizontalMode = K("SpectralHorizontalMode");
UString const kPrefSpectralVerticalMode = K("SpectralVerticalMode");
UString const kPrefSpectralFreqMode = K("SpectralFreqMode");
UString const kPrefSpectralWindowFloor = K("SpectralWindowFloor");
UString const kPrefSpectralWindowAlpha = K("SpectralWindowAlpha");
// Read before any analysis window is opened, along with the other keys of this kind, and acted on
// in the order spectral, scope, XY, phase.
UString const kPrefScopeWindowActive = K("ScopeWindowActive");
UString const kPrefScopeWindowTop = K("ScopeWindowTop");
UString const kPrefScopeWindowLeft = K("ScopeWindowLeft");
// Falls back to 800 by 400 unless the height is stored too. The minimum is 500 by 400, so a stored
// 300 by 200 opens at 500 by 400.
UString const kPrefScopeWindowWidth = K("ScopeWindowWidth");
UString const kPrefScopeWindowHeight = K("ScopeWindowHeight");
UString const kPrefScopeXMin = K("ScopeXMin");
UString const kPrefScopeXMax = K("ScopeXMax");
UString const kPrefScopeYMin = K("ScopeYMin");
UString const kPrefScopeYMax = K("ScopeYMax");
UString const kPrefScopeViewMode = K("ScopeViewMode");
UString const kPrefScopeShowMeasureTool = K("ScopeShowMeasureTool");
UString const kPrefScopeAxesBrightness = K("ScopeAxesBrightness");
UString const kPrefScopeHorizontalMode = K("ScopeHorizontalMode");
UString const kPrefScopeVerticalMode = K("ScopeVerticalMode");
UString const kPrefScopeTimeUnit = K("ScopeTimeUnit");
UString const kPrefScopeMeasureLow = K("ScopeMeasureLow");
UString const kPrefScopeMeasureHigh = K("ScopeMeasureHigh");
UString const kPrefScopeStabilizeMethod = K("ScopeStabilizeMethod");
UString const kPrefScopeTriggerMethod = K("ScopeTriggerMethod");
UString const kPrefScopeTriggerValue = K("ScopeTriggerValue");
UString const kPrefScopeTriggerHoldoff = K("ScopeTriggerHoldoff");
// This key and the next four are separate entries rather than one value with five choices, so any
// combination of them can be stored.
UString const kPrefScopeTriggerOnL = K("ScopeTriggerOnL");
UString const kPrefScopeTriggerOnR = K("ScopeTriggerOnR");
UString const kPrefScopeTriggerOnPos = K("ScopeTriggerOnPos");
UString const kPrefScopeTriggerOnNeg = K("ScopeTriggerOnNeg");
UString const kPrefScopeTriggerOnMag = K("ScopeTriggerOnMag");
// Follows the same rule as the spectral flag: 1 opens the window, anything else does not. The flag
// is acted on only if the device passes AnalysisAllowed.
UString const kPrefXYWindowActive = K("XYWindowActive");
UString const kPrefXYWindowTop = K("XYWindowTop");
UString const kPrefXYWindowLeft = K("XYWindowLeft");
// Falls back to 673 by 480 unless the height is stored too, with a minimum of 500 by 307: a stored
// 480 by 300 opens at 500 by 307.
UString const kPrefXYWindowWidth = K("XYWindowWidth");
UString const kPrefXYWindowHeight = K("XYWindowHeight");
UString const kPrefXYXMin = K("XYXMin");
UString const kPrefXYXMax = K("XYXMax");
UString const kPrefXYYMin = K("XYYMin");
UString const kPrefXYYMax = K("XYYMax");
UString const kPrefXYViewMode = K("XYViewMode");
UString const kPrefXYAxesBrightness = K("XYAxesBrightness");
UString const kPrefXYHorizontalMode = K("XYHorizontalMode");
UString const kPrefXYVerticalMode = K("XYVerticalMode");
UString const kPrefXYColorMode = K("XYColorMode");
UString const kPrefXYPersistenceLength = K("XYPersistenceLength");
UString const kPrefXYPersistenceDecay = K("XYPersistenceDecay");
UString const kPrefXYPersistenceWarp = K("XYPersistenceWarp");
// Both this flag and the window's position live in the device's set, so two devices can differ in
// whether and where this window opens.
UString const kPrefPhaseWindowActive = K("PhaseWindowActive");
UString const kPrefPhaseWindowTop = K("PhaseWindowTop");
UString const kPrefPhaseWindowLeft = K("PhaseWindowLeft");
// Has the same default and minimum as the XY window, 673 by 480 and 500 by 307, but its own keys,
// so resizing rules are shared while stored values are not.
UString const kPrefPhaseWindowWidth = K("PhaseWindowWidth");
UString const kPrefPhaseWindowHeight = K("PhaseWindowHeight");
UString const kPrefPhaseXMinRect = K("PhaseXMinRect");
UString const kPrefPhaseXMaxRect = K("PhaseXMaxRect");
UString const kPrefPhaseYMinRect = K("PhaseYMinRect");
UString const kPrefPhaseYMaxRect = K("PhaseYMaxRect");
// The Polar limits have keys of their own beside the four Rect ones above, so storing one set
// leaves the other as it was.
UString const kPrefPhaseXMinPolar = K("PhaseXMinPolar");
UString const kPrefPhaseXMaxPolar = K("PhaseXMaxPolar");
UString const kPrefPhaseYMinPolar = K("PhaseYMinPolar");
UString const kPrefPhaseYMaxPolar = K("PhaseYMaxPolar");
UString const kPrefPhaseViewMode = K("PhaseViewMode");
UString const kPrefPhaseAxesBrightness = K("PhaseAxesBrightness");
UString const kPrefPhaseHorizontalMode = K("PhaseHorizontalMode");
UString const kPrefPhaseVerticalMode = K("PhaseVerticalMode");
UString const kPrefPhaseColorMode = K("PhaseColorMode");
UString const kPrefPhaseFreqMode = K("PhaseFreqMode");
UString const kPrefPhaseCoordMode = K("PhaseCoordMode");
UString const kPrefPhaseFilterFloor = K("PhaseFilterFloor");
UString const kPrefPhaseFilterMaxDelta = K("PhaseFilterMaxDelta");
// Written and read by the window manager like the analysis window flags, and it too is acted on
// only if the device passes AnalysisAllowed.
UString const kPrefTunerWindowActive = K("TunerWindowActive");
// The window manager does not place the tuner itself, as it does the other windows. It hands the
// name of the preference set to the factory's MakeTuner instead.
UString const kPrefTunerWindowTop = K("TunerWindowTop");
UString const kPrefTunerWindowLeft = K("TunerWindowLeft");
UString const kPrefTunerWindowRefFreq = K("TunerWindowRefFreq");
// The last of the six open flags to be acted on, so a restored setup window is opened after the
// analysis windows and the tuner.
UString const kPrefSetupWindowActive = K("SetupWindowActive");
// Stored by CloseSetupWindow and applied by OpenSetup, again only when the left position is
// present as well.
UString const kPrefSetupWindowTop = K("SetupWindowTop");
UString const kPrefSetupWindowLeft = K("SetupWindowLeft");
UString const kPrefSetupWindowWidth = K("SetupWindowWidth");
UString const kPrefSetupWindowHeight = K("SetupWindowHeight");
UString const kPrefOSCUDPPort = K("OSCUDPPort");
UString const kPrefOSCCurrentPage = K("OSCCurrentPage");

// Holds the addresses of the 122 keys defined above and, at index 11 and 12, of the two bus name
// keys declared in model/BusNames.h: 124 in all. A list longer than kNumPrefKeys does not compile,
// but a shorter one does and leaves null pointers at the end, so the count and the list must
// change together. Pointers avoid a second copy of each string and let the table exist before the
// strings do; reading through an entry still needs its string to have been built.
UString const* const kAllPrefKeys[kNumPrefKeys] = {&kPrefApp,
                                                   &kPrefActiveDevice,
                                                   &kPrefHWFollowsConsole,
                                                   &kPrefPeakHoldTime,
                                                   &kPrefShowDockMeter,
                                                   &kPrefActiveBus,
                                                   &kPrefActiveIOID,
                                                   &kPrefActiveIOIDIsOutput,
                                                   &kPrefActiveInID,
                                                   &kPrefAutoAssignPhones,
                                                   &kPrefBandSelection,
                                                   &kPrefBusName,
                                                   &kPrefBusNames,
                                                   &kPrefEQScale,
                                                   &kPrefEQShowColor,
                                                   &kPrefEQSmallAnalysis,
                                                   &kPrefEQLargeAnalysis,
                                                   &kPrefMeterIsPost,
                                                   &kPrefConsoleWindowFirstInput,
                                                   &kPrefConsoleWindowFirstOutput,
                                                   &kPrefConsoleWindowPosLeft,
                                                   &kPrefConsoleWindowPosTop,
                                                   &kPrefConsoleWindowWidth,
                                                   &kPrefShowChannelTab,
                                                   &kPrefShowPage,
                                                   &kPrefDeviceInitialized,
                                                   &kPrefScopeLHostInID,
                                                   &kPrefScopeRHostInID,
                                                   &kPrefOSCClients,
                                                   &kPrefNumElements,
                                                   &kPrefSpectralWindowActive,
                                                   &kPrefSpectralWindowTop,
                                                   &kPrefSpectralWindowLeft,
                                                   &kPrefSpectralWindowWidth,
                                                   &kPrefSpectralWindowHeight,
                                                   &kPrefSpectralXMinRect,
                                                   &kPrefSpectralXMaxRect,
                                                   &kPrefSpectralYMinRect,
                                                   &kPrefSpectralYMaxRect,
                                                   &kPrefSpectralWinShowCurves,
                                                   &kPrefSpectralWinShowFFT,
                                                   &kPrefSpectralWinShowWaterfall,
                                                   &kPrefSpectralAxesBrightness,
                                                   &kPrefSpectralHorizontalMode,
                                                   &kPrefSpectralVerticalMode,
                                                   &kPrefSpectralFreqMode,
                                                   &kPrefSpectralWindowFloor,
                                                   &kPrefSpectralWindowAlpha,
                                                   &kPrefScopeWindowActive,
                                                   &kPrefScopeWindowTop,
                                                   &kPrefScopeWindowLeft,
                                                   &kPrefScopeWindowWidth,
                                                   &kPrefScopeWindowHeight,
                                                   &kPrefScopeXMin,
                                                   &kPrefScopeXMax,
                                                   &kPrefScopeYMin,
                                                   &kPrefScopeYMax,
                                                   &kPrefScopeViewMode,
                                                   &kPrefScopeShowMeasureTool,
                                                   &kPrefScopeAxesBrightness,
                                                   &kPrefScopeHorizontalMode,
                                                   &kPrefScopeVerticalMode,
                                                   &kPrefScopeTimeUnit,
                                                   &kPrefScopeMeasureLow,
                                                   &kPrefScopeMeasureHigh,
                                                   &kPrefScopeStabilizeMethod,
                                                   &kPrefScopeTriggerMethod,
                                                   &kPrefScopeTriggerValue,
                                                   &kPrefScopeTriggerHoldoff,
                                                   &kPrefScopeTriggerOnL,
                                                   &kPrefScopeTriggerOnR,
                                                   &kPrefScopeTriggerOnPos,
                                                   &kPrefScopeTriggerOnNeg,
                                                   &kPrefScopeTriggerOnMag,
                                                   &kPrefXYWindowActive,
                                                   &kPrefXYWindowTop,
                                                   &kPrefXYWindowLeft,
                                                   &kPrefXYWindowWidth,
                                                   &kPrefXYWindowHeight,
                                                   &kPrefXYXMin,
                                                   &kPrefXYXMax,
                                                   &kPrefXYYMin,
                                                   &kPrefXYYMax,
                                                   &kPrefXYViewMode,
                                                   &kPrefXYAxesBrightness,
                                                   &kPrefXYHorizontalMode,
                                                   &kPrefXYVerticalMode,
                                                   &kPrefXYColorMode,
                                                   &kPrefXYPersistenceLength,
                                                   &kPrefXYPersistenceDecay,
                                                   &kPrefXYPersistenceWarp,
                                                   &kPrefPhaseWindowActive,
                                                   &kPrefPhaseWindowTop,
                                                   &kPrefPhaseWindowLeft,
                                                   &kPrefPhaseWindowWidth,
                                                   &kPrefPhaseWindowHeight,
                                                   &kPrefPhaseXMinRect,
                                                   &kPrefPhaseXMaxRect,
                                                   &kPrefPhaseYMinRect,
                                                   &kPrefPhaseYMaxRect,
                                                   &kPrefPhaseXMinPolar,
                                                   &kPrefPhaseXMaxPolar,
                                                   &kPrefPhaseYMinPolar,
                                                   &kPrefPhaseYMaxPolar,
                                                   &kPrefPhaseViewMode,
                                                   &kPrefPhaseAxesBrightness,
                                                   &kPrefPhaseHorizontalMode,
                                                   &kPrefPhaseVerticalMode,
                                                   &kPrefPhaseColorMode,
                                                   &kPrefPhaseFreqMode,
                                                   &kPrefPhaseCoordMode,
                                                   &kPrefPhaseFilterFloor,
                                                   &kPrefPhaseFilterMaxDelta,
                                                   &kPrefTunerWindowActive,
                                                   &kPrefTunerWindowTop,
                                                   &kPrefTunerWindowLeft,
                                                   &kPrefTunerWindowRefFreq,
                                                   &kPrefSetupWindowActive,
                                                   &kPrefSetupWindowTop,
                                                   &kPrefSetupWindowLeft,
                                                   &kPrefSetupWindowWidth,
                                                   &kPrefSetupWindowHeight,
                                                   &kPrefOSCUDPPort,
                                                   &kPrefOSCCurrentPage};
