// The oscilloscope demo: its help and argument errors, and the picture it writes of a square wave
// in split-screen mode (the traces in the two halves, black around them, the zero and trigger
// lines in the axis colour).
#include "scope_demo/ScopeDemo.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{
int RunDemo(std::vector<std::string> const& args, std::string& out, std::string& err)
{
    std::vector<char const*> argv{"scope_demo"};
    for (auto const& a : args)
        argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int status = ScopeDemo::Run(int(argv.size()), argv.data(), o, e);
    out = o.str();
    err = e.str();
    return status;
}

uint32_t Pixel(cairo_surface_t* s, int x, int y)
{
    auto row = reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(s) +
                                                 y * cairo_image_surface_get_stride(s));
    return row[x] & 0xFFFFFF;
}
} // namespace

TEST(ScopeDemo, HelpAndBadArguments)
{
    std::string out, err;
    EXPECT_EQ(RunDemo({"--help"}, out, err), 0);
    EXPECT_NE(out.find("usage: scope_demo --out FILE.png"), std::string::npos) << out;
    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {.args = {}, .says = "--out FILE.png is required"},
        {.args = {"--out"}, .says = "--out needs a value"},
        {.args = {"--out", "x.png", "--signal", "sine 0"}, .says = "--signal \"sine 0\" is not valid"},
        {.args = {"--out", "x.png", "--mode", "sideways"}, .says = "--mode \"sideways\" is not valid"},
        {.args = {"--out", "x.png", "--ticks", "0"}, .says = "--ticks \"0\" is not valid"},
        {.args = {"--out", "x.png", "--size", "800"}, .says = "--size \"800\" is not valid"},
        {.args = {"--out", "x.png", "--frobnicate", "1"}, .says = "unknown option --frobnicate"},
        {.args = {"--out", "x.png", "--frobnicate"}, .says = "unknown option --frobnicate"},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(RunDemo(c.args, out, err), 2) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    const std::string unwritable = "/nonexistent-folder/scope.png";
    EXPECT_EQ(RunDemo({"--out", unwritable, "--ticks", "2"}, out, err), 1);
    EXPECT_NE(err.find("cannot write " + unwritable), std::string::npos) << err;
}

TEST(ScopeDemo, WritesTheScopePane)
{
    const std::string file = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/scope.png";
    std::string out, err;
    // A 480 Hz square wave at half scale: 100-sample periods, 1000 samples across 400 pixels.
    ASSERT_EQ(RunDemo({"--out", file, "--signal", "square 480 0.5", "--size", "400x200", "--ticks", "30"},
                      out, err),
              0)
        << err;
    EXPECT_NE(out.find("wrote " + file + " (400x200): 30 ticks, 72000 frames, trigger light 2"),
              std::string::npos)
        << out;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 400);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 200);
    // Each pane is 100 rows: +0.5 lies a quarter down, -0.5 three quarters. Some column of each
    // level row carries a bright trace pixel in both panes; the corners stay black.
    auto brightIn = [&](int row)
    {
        int bright = 0;
        for (int x = 0; x < 400; ++x)
            bright += (Pixel(picture, x, row) & 0xFF) > 0xC0;
        return bright;
    };
    for (int row : {25, 75, 125, 175})
        EXPECT_GT(brightIn(row), 20) << "trace pixels on row " << row;
    EXPECT_EQ(Pixel(picture, 1, 1), 0u);
    EXPECT_EQ(Pixel(picture, 398, 198), 0u);
    cairo_surface_destroy(picture);
}

TEST(ScopeDemo, AxisColoursOfTheScopePane)
{
    const std::string file = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/silence.png";
    std::string out, err;
    ASSERT_EQ(
        RunDemo({"--out", file, "--signal", "silence", "--mode", "left", "--size", "400x200"}, out, err), 0)
        << err;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    // One pane of 200 rows from -1 to 1 and 1000 samples across 400 columns.
    EXPECT_EQ(Pixel(picture, 200, 10), 0xE5E5E5u) << "the trigger-point line in the axis colour, alpha 0.9";
    EXPECT_EQ(Pixel(picture, 5, 50), 0x4C4C4Cu) << "the Y tick at 0.5: white at alpha 0.3";
    EXPECT_EQ(Pixel(picture, 5, 150), 0x4C4C4Cu) << "the Y tick at -0.5";
    EXPECT_EQ(Pixel(picture, 5, 100), 0x0000FFu)
        << "the trigger level line (level 0) in blue over the zero line";
    EXPECT_EQ(Pixel(picture, 5, 10), 0u) << "black between the lines";
    cairo_surface_destroy(picture);
}
