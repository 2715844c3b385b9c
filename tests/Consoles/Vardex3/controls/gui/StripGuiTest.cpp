// The demo strip in a real window: a fader dragged through the X server moves, edits its Value
// with one commit per step and shows the new position. Skipped without a display.
#include "DemoStrip.h"

#include <cstdlib>
#include <string>

using namespace ControlsTest;

namespace
{

bool HaveProgram(char const* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the event loop until the condition holds or about ten seconds have passed.
template <typename Fn> bool RunUntil(Fn&& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        RunCurrentEventLoop(0.05);
    return done();
}

TEST_F(ControlsFixture, FaderDraggedThroughTheXServer)
{
    char const* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    setenv("NO_AT_BRIDGE", "1", 0);
    ASSERT_TRUE(CarbonBackendSelect(kCarbonBackendGtk));
    ASSERT_TRUE(HaveProgram("xdotool"));

    const unsigned long drawsBefore = CarbonGetDrawCount();
    DemoStrip strip(fLog, fNames);
    ASSERT_TRUE(RunUntil([&] { return CarbonGetDrawCount() > drawsBefore; })) << "the strip was never drawn";
    const unsigned long xid = CarbonGtkGetXWindow(FrontWindow());
    ASSERT_NE(xid, 0ul);
    fLog.clear();

    // The cap sits at the top (y 65 to 112 of the strip): take it 10 px below its top and pull
    // it down by 85 px.
    const std::string window = " --window " + std::to_string(xid);
    // Bounded: a pointer another program on the shared display has grabbed never arrives.
    const std::string drag = "timeout -k 5 60 xdotool mousemove --sync" + window +
                             " 49 75 mousedown 1 mousemove --sync" + window + " 49 160 mouseup 1";
    ASSERT_EQ(std::system(drag.c_str()), 0);
    const float expected = 1.0f - 85.0f / 171.0f;
    ASSERT_TRUE(
        RunUntil([&] { return !strip.fFader.IsDragging() && !fLog.empty() && fLog.back() == "commit"; }))
        << "no edit arrived";
    EXPECT_FLOAT_EQ(strip.fFader.GetPosition(), expected);
    EXPECT_EQ(fLog.front().rfind("set fader ", 0), 0u) << fLog.front();
    EXPECT_EQ(fLog[fLog.size() - 2], "set fader " + Num(expected) + " flags 0 from none");
    EXPECT_FLOAT_EQ(strip.fDevice.Named("fader")->GetHardwareValue(), expected * 100);

    // What the window shows: the cap at its new place.
    for (int i = 0; i < 10; ++i) // let the redraw happen
        RunCurrentEventLoop(0.05);
    Shot shot(CarbonCopyWindowImage(FrontWindow()));
    ASSERT_NE(shot.surface, nullptr);
    int r = 0, g = 0, b = 0;
    shot.At(strip.fBackground, 45, 65 + 85 + 15, r, g, b);
    EXPECT_NEAR(r, 217, 12);
    shot.At(strip.fBackground, 45, 70, r, g, b);
    EXPECT_NEAR(r, 26, 12) << "the cap left the top";
}

} // namespace
