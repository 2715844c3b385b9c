// The classic console's layouts on every earlier model: each shown input strip's layout and the
// places of its controls, the mix master's mode and parts, and the right-hand panel, compared with
// one golden file per model.
#include "ClassicRig.h"

#include "controls/ChannelNameViews.h"
#include "controls/FaderView.h"
#include "controls/Knobs.h"
#include "controls/LevelMeters.h"
#include "controls/MixMenus.h"
#include "controls/RadioButtons.h"
#include "controls/ValueButtons.h"
#include "strips/DSPMonitor.h"
#include "usbui/LegacyScopeSelect.h"
#include "strips/HalfButtons.h"

#include <gtest/gtest.h>

using namespace ClassicTest;

namespace
{

// Renders a console's layout as plain text and compares it with a stored golden text, so that a
// moved control shows up as a changed line. Two Describe overloads turn an input strip and the mix
// master into text. The parameterized test builds and reconnects one console per model, then
// appends the console's own parts, the visible strips and the master to one string. The order and
// wording of that string are part of the golden contents, so changing either changes the text
// expected for the models.
std::string Describe(InputUILegacy& strip)
{
    std::ostringstream out;
    out << "layout " << strip.GetLayout() << (strip.IsStereo() ? " stereo" : " mono") << "\n";
    auto line = [&](char const* name, Zorbine::View const& v)
    { out << "  " << name << ": " << Place(v) << "\n"; };
    line("trim", strip.Trim());
    line("dual trim", strip.DualTrim());
    line("text button", strip.TextButton());
    line("left half", strip.LeftHalf());
    line("right half", strip.RightHalf());
    line("pad", strip.Pad());
    line("phantom", strip.Phantom());
    line("phase", strip.Phase());
    line("mono/stereo", strip.MonoStereo());
    line("name", strip.Name());
    line("clip", strip.ClipLight());
    out << "  texts:";
    for (std::string const& t : Texts(strip))
        out << " [" << t << "]";
    out << "\n";
    return out.str();
}

// Controls that a mode may lack come as pointers and print "none" when null; those returned by
// reference have their address taken, so that one lambda serves both kinds.
std::string Describe(MixMasterUILegacy& master)
{
    std::ostringstream out;
    out << "master mode " << master.GetMode() << ": " << Place(master) << "\n";
    auto line = [&](char const* name, Zorbine::View const* v)
    { out << "  " << name << ": " << (v != nullptr ? Place(*v) : std::string("none")) << "\n"; };
    line("assign menu", master.AssignMenu());
    line("name label", master.NameLabel());
    line("fader", &master.Fader());
    line("mute", &master.Mute());
    line("meter", &master.Meter());
    line("second meter", master.SecondMeter());
    return out.str();
}

struct Model
{
    DevType type;
    char const* name;
};

class ClassicLayouts : public ::testing::TestWithParam<Model>
{
};

TEST_P(ClassicLayouts, MatchTheGoldenFile)
{
    // Declared first and therefore destroyed last: the console and the rig are torn down while the
    // pump still exists.
    ControlsTest::ManualTimerPump pump;
    ModelRig rig(GetParam().type);
    RecordingWindows windows;
    ConsoleUILegacy console(&rig.handler, rig.model.get(), &rig.parent, &windows, nullptr, 6);
    console.ReconnectAll();

    std::ostringstream text;
    text << "console " << Place(console) << " right background "
         << ControlsTest::ImageName(console.RightBackground()) << "\n";
    text << "LCD " << Place(console.LCD()) << (console.IsCard() ? " card" : "") << "\n";
    text << "DSP indicator "
         << (console.DSPIndicator() != nullptr ? Place(*console.DSPIndicator()) : std::string("none"))
         << "\n";
    text << "scope select " << (console.ScopeSelect() != nullptr ? Place(*console.ScopeSelect()) : "none")
         << "\n";
    InputsUILegacy& row = console.Row();
    // The loop runs over slots, not strips: the number in brackets is the strip, found by adding
    // the first visible one. Slot 2 with first visible strip 4 would print "2 (6)".
    for (unsigned long i = 0; i < row.GetVisibleCount(); ++i)
        text << "== input strip " << i << " (" << row.GetFirstVisible() + i << ")\n"
             << Describe(row.Input(i));
    text << Describe(row.Master());
    ExpectGolden(text.str(), std::string("layout-") + GetParam().name + ".golden");
}

// The name serves twice, as the suffix of the test's name and as part of the golden file's name,
// so renaming a model here also means renaming its file.
INSTANTIATE_TEST_SUITE_P(Models, ClassicLayouts,
                         ::testing::Values(Model{2, "Zozovoz2"}, Model{3, "BriskoHD"}, Model{4, "Molvan"},
                                           Model{5, "Glendo"}, Model{6, "Pexar"}, Model{7, "Dravo"},
                                           Model{8, "Zel3"}, Model{17, "Tarnel"}, Model{19, "Fenno"}),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
