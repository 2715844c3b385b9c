/*
 * Turns a built strip into a text snapshot: each overload fills one LayoutText in a fixed order
 * and returns the collected lines. Controls handed out by reference have a place in the text on
 * each call, while those handed out by pointer may be null and then print as none. Button draws
 * the control on a recording canvas to find its caption, whereas Add prints only geometry and
 * visibility here. Whole texts are compared, so renaming a label or reordering the calls changes
 * the expected output.
 */
#pragma once
// Each strip's controls as text, one line per control with its place, size, visibility and
// caption: the layouts the golden files and the feature-set tables compare.
#include "StripsRig.h"

#include "strips/InputUIKarvomk3.h"
#include "strips/MixMasterUIKarvomk3.h"
#include "strips/MixesUIKarvomk3.h"
#include "strips/OutputUIKarvomk3.h"

#include "analysis/AnalysisFieldStyles.h"
#include "analysis/TextView.h"
#include "controls/ChannelNameViews.h"
#include "controls/ConsoleOverlays.h"
#include "controls/FaderView.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/PanView.h"
#include "pages/DynamicsSmallUI.h"
#include "pages/EQSmallUI.h"
#include "strips/HalfButtons.h"

namespace StripsTest
{

inline std::string Describe(InputUIKarvomk3& strip)
{
    LayoutText text;
    text.Add("strip", &strip);
    text.Add("name", &strip.NameView());
    text.Button("focus", &strip.FocusButton());
    text.Add("mono/stereo", &strip.MonoStereo());
    text.Button("phase", &strip.PhaseButton());
    text.Button("phase left", &strip.PhaseLeftButton());
    text.Button("phase right", &strip.PhaseRightButton());
    text.Add("trim", &strip.TrimKnob());
    text.Add("dual trim", &strip.DualTrimKnob());
    text.Button("V-limit", &strip.VLimitButton());
    text.Button("soft clip", &strip.SoftClipButton());
    text.Add("small EQ", &strip.SmallEQ());
    text.Add("small dynamics", &strip.SmallDynamics());
    text.Button("EQ", &strip.EQButton());
    text.Button("dynamics", &strip.DynamicsButton());
    // Passed as a pointer: null is written as "reverb send: none", so the line stays in the text
    // and the lines after it keep their position.
    text.Add("reverb send", strip.ReverbSendKnob());
    text.Add("glare", &strip.GlareOverlay());
    return text.Text();
}

// There is no line for the strip itself here, so a change to its own frame does not show in this
// text.
inline std::string Describe(OutputUIKarvomk3& strip)
{
    LayoutText text;
    text.Add("name", &strip.NameView());
    text.Button("focus", &strip.FocusButton());
    text.Add("source caption", strip.SourceCaption());
    text.Add("source menu", strip.SourceMenu());
    text.Add("small EQ", &strip.SmallEQ());
    text.Add("small dynamics", &strip.SmallDynamics());
    text.Button("EQ", &strip.EQButton());
    text.Button("dynamics", &strip.DynamicsButton());
    text.Add("reverb send", strip.ReverbSendKnob());
    text.Add("reverb return", strip.ReverbReturnKnob());
    // Button tests for null before it draws, so a missing talk, listen or monitor button prints
    // none and is never dereferenced for its caption.
    text.Button("talk", strip.TalkButton());
    text.Button("listen", strip.ListenButton());
    text.Button("monitor", strip.MonitorButton());
    text.Add("glare", &strip.GlareOverlay());
    return text.Text();
}

inline std::string Describe(MixMasterUIKarvomk3& strip)
{
    LayoutText text;
    text.Add("strip", &strip);
    text.Add("name", &strip.NameView());
    // A pointer here, unlike in the other three overloads, so this strip's focus line can read
    // none.
    text.Button("focus", strip.FocusButton());
    text.Add("routing indicator", strip.RoutingIndicator());
    text.Add("assign menu", strip.AssignMenu());
    text.Add("output name", strip.OutputNameLabel());
    text.Add("reverb send", strip.ReverbSendKnob());
    text.Add("reverb return", strip.ReverbReturnKnob());
    text.Add("fader", &strip.Fader());
    text.Add("readout", &strip.Fader().GetReadout());
    text.Add("meter", &strip.Meter());
    text.Add("mute", &strip.MuteButton());
    return text.Text();
}

inline std::string Describe(MixUIKarvomk3& strip)
{
    LayoutText text;
    text.Add("strip", &strip);
    text.Add("name", &strip.NameView());
    text.Button("focus", &strip.FocusButton());
    text.Add("pan", &strip.Pan());
    text.Add("fader", &strip.Fader());
    text.Add("readout", &strip.Fader().GetReadout());
    // Solo and mute go through Add, so a change of their captions or pictures leaves these lines
    // as they are.
    text.Add("solo", &strip.SoloButton());
    text.Add("mute", &strip.MuteButton());
    text.Add("meter", &strip.Meter());
    return text.Text();
}

} // namespace StripsTest
