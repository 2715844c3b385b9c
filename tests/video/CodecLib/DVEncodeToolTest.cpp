// The dvencode tool: PNG and raw frames to DIF files that the decoder and dvdecode read back, and its
// errors.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CodecLib/ChannelDecompressor.h"
#include "CodecLib/PixelConverters.h"
#include "DVDecode.h"
#include "DVEncode.h"
#include "DVTestEncoder.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace dvencodetooltest
{
namespace
{
namespace fs = std::filesystem;

// Drives dvencode, and dvdecode behind it, inside the test process and measures what survives the
// round trip. Tool runs either entry point on a list of strings and captures status and output;
// the fixture supplies a temporary folder with whole-file Read and Write. Raw or PNG input is
// generated from a known picture, encoded to a DIF file, then decoded by ChannelDecompressor or
// dvdecode and compared by PSNR or byte for byte. The error tests also check that a refused run
// leaves no output file.
struct ToolRun
{
    int status;
    std::string out, err;
};

// Both tools have the same signature, so the entry point is passed in and one helper serves for
// encoding and decoding.
ToolRun Tool(int (*tool)(int, const char* const*, std::ostream&, std::ostream&),
             std::vector<std::string> args)
{
    args.insert(args.begin(), "tool");
    // These pointers stay valid only while args is left unchanged, which holds until the tool
    // returns.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = tool(int(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

class DVEncodeTool : public testing::Test
{
protected:
    void SetUp() override
    {
        // Named by process id so that parallel test processes do not share files; TearDown removes
        // it, so the next test in this process starts with an empty folder.
        dir = fs::path(testing::TempDir()) / ("dvencode-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    std::vector<uint8_t> Read(const std::string& name) const
    {
        // In one read: a frame's megabytes a character at a time cost seconds in the checked build.
        std::ifstream in(Path(name), std::ios::binary | std::ios::ate);
        // The file is opened at its end so that tellg gives its size. A file that cannot be opened
        // comes back as an empty vector, which then fails the caller's size or content check.
        if (!in)
            return {};
        std::vector<uint8_t> bytes(size_t(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        // A short read also gives an empty vector rather than a buffer with a zero-filled tail.
        if (!in)
            return {};
        return bytes;
    }
    fs::path dir;
};

// Two pixels become four bytes: Cb, Y, Cr, Y. The picture holds chroma for each pixel, and the
// pair takes that of its even pixel: for i = 2, bytes 4 to 7 are cb[2], y[2], cr[2], y[3]. The
// width must be even, because the index runs on across row ends.
std::vector<uint8_t> To2vuy(const TestPicture& p)
{
    std::vector<uint8_t> out(size_t(p.width) * 2 * p.height);
    for (size_t i = 0; i < p.y.size(); i += 2)
    {
        out[2 * i] = p.cb[i];
        out[2 * i + 1] = p.y[i];
        out[2 * i + 2] = p.cr[i];
        out[2 * i + 3] = p.y[i + 1];
    }
    return out;
}

// Luma PSNR of a DIF frame decoded to '2vuy' against the picture.
double Psnr(DVCProFormat f, const uint8_t* frame, const TestPicture& p)
{
    std::vector<uint8_t> out(size_t(p.width) * 2 * p.height);
    ChannelDecompressor decoder(f, k2vuy);
    EXPECT_TRUE(
        decoder.Decompress(frame, DVFrameBytes(f), out.data(), p.width * 2, ChannelDecompressor::kFullFrame));
    double s = 0;
    // Luma sits at the odd bytes of '2vuy', so pixel i is byte 2 * i + 1. Rows have no padding
    // here, which lets one index run over the whole picture.
    for (size_t i = 0; i < p.y.size(); ++i)
        s += std::pow(out[2 * i + 1] - p.y[i], 2);
    // The floor of 1 on the squared error keeps an exact match from dividing by zero. The 38 dB
    // asked for below corresponds to a mean squared error of about 10.
    return 10 * std::log10(255.0 * 255.0 * double(p.y.size()) / std::max(s, 1.0));
}
} // namespace

TEST_F(DVEncodeTool, RawFramesOfEveryFormat)
{
    struct Case
    {
        const char* name;
        DVCProFormat format;
    };
    const Case cases[] = {{"dv25-525", kDV25_525},
                          {"dv25-625", kDV25_625},
                          {"dv50-525", kDVCPro50_525},
                          {"dv50-625", kDVCPro50_625}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The height comes from the format, so the input is exactly the frame size that dvencode
        // expects of a raw file.
        const TestPicture p = MakeTestPicture(720, kFormatDimenstions[c.format][1]);
        std::vector<uint8_t> two = To2vuy(p);
        two.insert(two.end(), two.begin(), two.end());
        Write("in.2vuy", two);
        const ToolRun r =
            Tool(RunDVEncode, {"--format", c.name, "--from", "2vuy", Path("in.2vuy"), Path("out.dv")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto dv = Read("out.dv");
        ASSERT_EQ(dv.size(), 2 * DVFrameBytes(c.format));
        // Both frames are measured: the second begins one DVFrameBytes in, and would fail if the
        // tool advanced wrongly through its input or output.
        EXPECT_GT(Psnr(c.format, dv.data(), p), 38.0);
        EXPECT_GT(Psnr(c.format, dv.data() + DVFrameBytes(c.format), p), 38.0);
    }
}

// A PNG through dvencode, then dvdecode back to PNG.
TEST_F(DVEncodeTool, PNGThroughBothTools)
{
    const int w = 720, h = 576;
    // RGB24 still takes four bytes per pixel; the fourth is unused, and the comparison below skips
    // it.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 0.1, 0.2, 0.8);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 0.9, 0.7, 0.1);
    cairo_set_source(cr, ramp);
    cairo_paint(cr);
    cairo_pattern_destroy(ramp);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, Path("in.png").c_str()), CAIRO_STATUS_SUCCESS);

    // The same PNG given twice must make two frames, hence 2 * 144000 bytes.
    const ToolRun e =
        Tool(RunDVEncode, {"--format", "dv25-625", "--best", Path("in.png"), Path("in.png"), Path("o.dv")});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(Read("o.dv").size(), 2 * 144000u);
    // With a single frame asked for, the output keeps the name given: back.png is opened below,
    // without the -0000 that dvdecode adds when it writes several.
    const ToolRun d =
        Tool(RunDVDecode, {"--format", "dv25-625", "--count", "1", Path("o.dv"), Path("back.png")});
    ASSERT_EQ(d.status, 0) << d.err;
    cairo_surface_t* back = cairo_image_surface_create_from_png(Path("back.png").c_str());
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    const uint8_t* a = cairo_image_surface_get_data(s);
    const uint8_t* b = cairo_image_surface_get_data(back);
    // Each surface is walked with its own stride, since the created one and the loaded one need
    // not pad their rows alike.
    const int sa = cairo_image_surface_get_stride(s), sb = cairo_image_surface_get_stride(back);
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k)
                sum += std::pow(double(a[y * sa + 4 * x + k]) - b[y * sb + 4 * x + k], 2);
    // Three colour samples per pixel enter the mean, so chroma loss and the conversion to and from
    // RGB count too. The limit of 32 dB allows a mean squared error of about 41.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * 3 * w * h / std::max(sum, 1.0)), 32.0);
    cairo_surface_destroy(back);
    cairo_surface_destroy(s);
}

TEST_F(DVEncodeTool, HelpAndErrors)
{
    const ToolRun help = Tool(RunDVEncode, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dvencode"), std::string::npos);

    // Two bytes short of a 720 x 480 frame, 691198 instead of 691200, so a size check that rounded
    // down to frames would be caught.
    Write("short.2vuy", std::vector<uint8_t>(720 * 2 * 480 - 2, 128));
    Write("bad.png", {1, 2, 3});
    cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
    cairo_surface_write_to_png(small, Path("small.png").c_str());
    cairo_surface_destroy(small);
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // The status 2 cases name files that do not exist and still expect the complaint about the
    // command line, so that check has to come before any file is opened. The status 1 cases have a
    // valid command line and fail on the input. No format is given in the small PNG's case, so its
    // message also pins the default size of 720 x 480.
    const Case cases[] = {
        {"unknown option", {"--fast", "a", "b"}, 2, "unknown option --fast"},
        {"unknown format", {"--format", "dvcpro", "a", "b"}, 2, "unknown format"},
        {"unknown input kind", {"--from", "yuv", "a", "b"}, 2, "--from takes"},
        {"'v210' into a standard-definition format", {"--from", "v210", "a", "b"}, 2, "needs a DVCPro HD"},
        {"no output", {Path("in.png")}, 2, "give one or more PNG files"},
        {"two raw inputs", {"--from", "bgra", "a", "b", "c"}, 2, "one raw input file"},
        {"missing file", {"--from", "2vuy", Path("none"), Path("out.dv")}, 1, "cannot read"},
        {"part of a frame", {"--from", "2vuy", Path("short.2vuy"), Path("out.dv")}, 1, "not a whole number"},
        {"not a PNG", {Path("bad.png"), Path("out.dv")}, 1, "cannot read PNG"},
        {"wrong size", {Path("small.png"), Path("out.dv")}, 1, "is 64 x 48, the format needs 720 x 480"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToolRun r = Tool(RunDVEncode, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Input has to be checked before the output is created. A file left by one case would make
        // the later ones fail here too.
        EXPECT_FALSE(fs::exists(Path("out.dv")));
    }
    // The input is now one complete frame, so the missing output folder is the only thing left to
    // fail.
    Write("one.2vuy", std::vector<uint8_t>(720 * 2 * 480, 128));
    const ToolRun r = Tool(RunDVEncode, {"--from", "2vuy", Path("one.2vuy"), Path("no/such/dir.dv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// The high-definition formats both ways: raw frames through dvencode, back through dvdecode.
TEST_F(DVEncodeTool, HighDefinitionFormatsThroughBothTools)
{
    struct Case
    {
        const char* name;
        DVCProFormat format;
        size_t frameBytes;
        const char* from;
        const char* to;
    };
    // The sizes are written out as numbers so that they do not depend on the library's own size
    // function. The from and to columns mix '2vuy' and 'v210' so that both tools are run with both
    // layouts.
    const Case cases[] = {
        {"dvhp", kDVCPro720p, 240000, "2vuy", "2vuy"},
        {"dvhq", kDVCPro720pStride12, 288000, "2vuy", "v210"},
        {"dvh5", kDVCPro1080i50, 576000, "v210", "2vuy"},
        {"dvh3", kDVCPro1080i60, 480000, "2vuy", "2vuy"},
        {"frpr-720", kDVCPro720FullRaster, 288000, "2vuy", "2vuy"},
        {"frm0-1080", kDVCPro1080FullRaster, 1620 * 648, "v210", "v210"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int width = kFormatDimenstions[c.format][0], height = kFormatDimenstions[c.format][1];
        const TestPicture p = MakeTestPicture(width, height);
        std::vector<uint8_t> source;
        if (std::string(c.from) == "2vuy")
            source = To2vuy(p);
        else
        {
            // 'v210' through the library's own converter from BGRA.
            std::vector<uint8_t> bgra(size_t(width) * 4 * height);
            // Grey pixels: blue, green and red all get the luma stretched from 16..235 to 0..255.
            // The clamp covers luma outside that range, and the fourth byte stays 0.
            for (size_t i = 0; i < p.y.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    bgra[4 * i + size_t(k)] =
                        uint8_t(std::clamp(int(std::lround((p.y[i] - 16) * 255.0 / 219)), 0, 255));
            // 'v210' packs six pixels into 16 bytes and pads its rows, so the row size is asked
            // for instead of being computed from the width.
            source.resize(size_t(V210RowBytes(width)) * height);
            ConvertBGRA8tov210(kBT709, bgra.data(), width * 4, source.data(), width, height);
        }
        Write("in.raw", source);
        const ToolRun e =
            Tool(RunDVEncode, {"--format", c.name, "--from", c.from, Path("in.raw"), Path("hd.dv")});
        ASSERT_EQ(e.status, 0) << e.err;
        const auto dv = Read("hd.dv");
        ASSERT_EQ(dv.size(), c.frameBytes);
        const ToolRun d =
            Tool(RunDVDecode, {"--format", c.name, "--to", c.to, Path("hd.dv"), Path("back.raw")});
        ASSERT_EQ(d.status, 0) << d.err;
        const auto back = Read("back.raw");
        // The reference is the same DIF file decoded directly by the library. dvdecode has to give
        // identical bytes, so this check needs no tolerance and works for both output layouts.
        ChannelDecompressor decoder(c.format, std::string(c.to) == "2vuy" ? k2vuy : kv210);
        const int rowBytes = DVOutputRowBytes(c.format, std::string(c.to) == "2vuy" ? k2vuy : kv210);
        std::vector<uint8_t> direct(size_t(rowBytes) * height);
        ASSERT_TRUE(decoder.Decompress(dv.data(), dv.size(), direct.data(), rowBytes,
                                       ChannelDecompressor::kFullFrame));
        EXPECT_EQ(back, direct);
        // Luma can be read as plain bytes only in '2vuy'; 'v210' packs 10-bit samples across byte
        // borders. For the other pairs the byte comparison above is the check.
        if (std::string(c.from) == "2vuy" && std::string(c.to) == "2vuy")
        {
            double s = 0;
            for (size_t i = 0; i < p.y.size(); ++i)
                s += std::pow(double(back[2 * i + 1]) - p.y[i], 2);
            EXPECT_GT(10 * std::log10(255.0 * 255.0 * double(p.y.size()) / std::max(s, 1.0)), 38.0);
        }
    }
    // The help text of both tools has to name these formats and layouts, so a name removed from
    // either one fails here.
    for (const char* name : {"dvhp", "dvh5", "dvh6", "dvhq", "frl0", "frm0-1080", "v210", "568"})
    {
        EXPECT_NE(Tool(RunDVEncode, {"--help"}).out.find(name), std::string::npos) << name;
        EXPECT_NE(Tool(RunDVDecode, {"--help"}).out.find(name), std::string::npos) << name;
    }
}
} // namespace dvencodetooltest
