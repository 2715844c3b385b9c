// orvo-cmio-capture against the driver host program with a simulated PCI card locked to its
// reference (and the video side of a Zel4), run as a user runs it: the devices and formats listed,
// frames captured from the card through the capture plug-in into pictures of the format's size that
// show the card's picture, a raw file played out through the output stream, and what the tool says
// about what it cannot do. And its pictures: both layouts' rows to RGB PNG files, at widths that are
// not whole pixel groups.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "DriverHostFixture.h"
#include "cmio-capture/CMIOPictures.h"
#include "support/ProgramRun.h"
#include "support/TestPaths.h"

namespace
{
class OrvoCMIOCapture : public DriverHostWithInterfaces
{
protected:
    // The host with a Lumac card whose input is locked (else it delivers no frames), and the video
    // side of a Zel4 when asked.
    bool StartCardHost(bool withZel4 = false)
    {
        const std::string config = fDir + "/studio.conf";
        std::ofstream(config) << "card=Lumac genlock on\n";
        std::vector<std::string> options{"--config", config};
        if (withZel4)
            options.insert(options.end(), {"--video-device", "zel4"});
        return StartHost({"Lumac"}, options);
    }
    testsupport::ProgramOutcome Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--socket", fSocket});
        return testsupport::RunProgram(testsupport::BuildPath(TEST_CMIO_CAPTURE), "orvo-cmio-capture", args,
                                       fDir);
    }
    std::string Said(const testsupport::ProgramOutcome& r) const
    {
        return "status " + std::to_string(r.status) + "\nout:\n" + r.out + "err:\n" + r.err + Logs();
    }
};

// A PNG's size and how many different colours it holds (0 when it cannot be read).
struct CMIOCapturePicture
{
    int width = 0, height = 0;
    size_t colours = 0;
};

CMIOCapturePicture ReadCMIOCapturePicture(const std::string& path)
{
    CMIOCapturePicture p;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_flush(surface);
        p.width = cairo_image_surface_get_width(surface);
        p.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        std::set<uint32_t> seen;
        for (int y = 0; data && y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
            {
                const unsigned char* px = data + size_t(y) * size_t(stride) + size_t(x) * 4;
                seen.insert(uint32_t(px[0]) | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16);
            }
        p.colours = seen.size();
    }
    cairo_surface_destroy(surface);
    return p;
}

// A picture whose left half is white and right half black on row 0, the other way round below: the
// luma codes of a layout (8-bit '2vuy', 10-bit 'v210'), neutral chroma.
std::vector<unsigned char> CMIOCaptureTestPicture(uint32_t layout, int width, int height)
{
    const size_t rowBytes = CMIOCaptureRowBytes(layout, width);
    std::vector<unsigned char> picture(rowBytes * size_t(height), 0);
    for (int y = 0; y < height; ++y)
    {
        unsigned char* row = picture.data() + rowBytes * size_t(y);
        auto white = [&](int x) { return (x < width / 2) == (y == 0); };
        if (layout == kCMIOCapture2vuy)
            for (int x = 0; x < width; ++x)
            {
                row[2 * x] = 128;
                row[2 * x + 1] = white(x) ? 235 : 16;
            }
        else
        {
            // Six pixels in four little-endian words: Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y.
            auto luma = [&](int x) { return uint32_t(x < width && white(x) ? 940 : 64); };
            for (int g = 0; 6 * g < width; ++g)
            {
                const int x = 6 * g;
                const uint32_t words[4] = {
                    512 | luma(x) << 10 | 512u << 20, luma(x + 1) | 512u << 10 | luma(x + 2) << 20,
                    512 | luma(x + 3) << 10 | 512u << 20, luma(x + 4) | 512u << 10 | luma(x + 5) << 20};
                for (int w = 0; w < 4; ++w)
                    for (int b = 0; b < 4; ++b)
                        row[16 * g + 4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
            }
        }
    }
    return picture;
}

TEST(OrvoCMIOCapturePictures, BothLayoutsBecomeRGBPicturesRowByRow)
{
    testsupport::ScratchDir dir("cmio-pictures");
    struct Case
    {
        const char* name;
        uint32_t layout;
        int width, height;
        bool hd;
    };
    const Case cases[] = {
        {"'2vuy', whole groups", kCMIOCapture2vuy, 48, 2, false},
        {"'2vuy', 20 pixels (not a group of 8)", kCMIOCapture2vuy, 20, 3, true},
        {"'v210', whole groups", kCMIOCapturev210, 48, 2, true},
        {"'v210', 20 pixels (not a group of 12)", kCMIOCapturev210, 20, 3, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> picture = CMIOCaptureTestPicture(c.layout, c.width, c.height);
        const std::string path = dir.Path() + "/picture.png";
        std::string error;
        ASSERT_TRUE(CMIOCaptureWritePNG(path, c.layout, c.width, c.height, c.hd, picture.data(),
                                        picture.size(), error))
            << error;
        cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(surface), c.width);
        EXPECT_EQ(cairo_image_surface_get_height(surface), c.height);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
            {
                const bool white = (x < c.width / 2) == (y == 0);
                const unsigned char* px = data + y * stride + x * 4;
                for (int channel = 0; channel < 3; ++channel)
                    wrong += std::abs(int(px[channel]) - (white ? 255 : 0)) > 2;
            }
        EXPECT_EQ(wrong, 0) << "channels off white or black";
        cairo_surface_destroy(surface);
    }
}

TEST(OrvoCMIOCapturePictures, APictureShortOfItsRowsOrOfAnotherLayoutIsRefused)
{
    testsupport::ScratchDir dir("cmio-pictures");
    const std::string path = dir.Path() + "/picture.png";
    const std::vector<unsigned char> picture(720 * 2 * 10);
    std::string error;
    EXPECT_FALSE(
        CMIOCaptureWritePNG(path, kCMIOCapture2vuy, 720, 11, false, picture.data(), picture.size(), error));
    EXPECT_EQ(error, "the picture holds 14400 bytes, its 720 x 11 rows need 15840");
    EXPECT_FALSE(CMIOCaptureWritePNG(path, 0x64766320 /* 'dvc ' */, 720, 10, false, picture.data(),
                                     picture.size(), error));
    EXPECT_EQ(error, "only '2vuy' and 'v210' pictures become PNG files");
    EXPECT_FALSE(CMIOCaptureWritePNG(dir.Path() + "/no/such/folder.png", kCMIOCapture2vuy, 720, 10, false,
                                     picture.data(), picture.size(), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "nothing written for a refused picture";
}

TEST_F(OrvoCMIOCapture, ListsTheVideoDevicesAndCapturesTheCardsPictureIntoPNGFilesOfTheFormatsSize)
{
    ASSERT_TRUE(StartCardHost(true)) << Logs();
    const testsupport::ProgramOutcome list = Tool({"list"});
    ASSERT_EQ(list.status, 0) << Said(list);
    EXPECT_EQ(Lines(list.out, "device "),
              (std::vector<std::string>{"device 1: Orvo Lumac", "device 2: Orvo Zel4"}))
        << Said(list);
    EXPECT_EQ(Lines(list.out, "  manufacturer: "), std::vector<std::string>(2, "  manufacturer: Orvo"));
    EXPECT_EQ(Lines(list.out, "    * ").size(), 4u) << "one current format per stream\n" << list.out;
    // Both devices offer these on both streams; only the Zel4 the progressive standard-definition ones.
    for (const char* offered : {"      1080i 10-bit ('v210', 1920 x 1080), rates 25, 29.97, 30",
                                "      720p 8-bit ('2vuy', 1280 x 720), rates 23.976, 24, 25, 29.97, 30, 50, "
                                "59.94, 60"})
        EXPECT_EQ(Lines(list.out, offered).size(), 4u) << offered << "\n" << list.out;
    EXPECT_EQ(Lines(list.out, "      480p 8-bit ('2vuy', 720 x 480), rates 23.976").size(), 2u) << list.out;

    struct Case
    {
        const char* format;
        int width, height;
    };
    const Case cases[] = {
        {"576i 8-bit", 720, 576},
        {"720p 10-bit", 1280, 720},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        const std::string folder = fDir + "/" + c.format;
        const testsupport::ProgramOutcome r = Tool({"--format", c.format, "capture", "lumac", "2", folder});
        ASSERT_EQ(r.status, 0) << Said(r);
        EXPECT_NE(r.out.find("captured 2 frames of " + std::string(c.format)), std::string::npos) << r.out;
        for (const char* name : {"/frame-0001.png", "/frame-0002.png"})
        {
            SCOPED_TRACE(name);
            const CMIOCapturePicture p = ReadCMIOCapturePicture(folder + name);
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_GT(p.colours, 16u) << "the card's picture, not a blank one";
        }
    }
}

TEST_F(OrvoCMIOCapture, PlaysCapturedRawFramesOutThroughTheOutputStream)
{
    ASSERT_TRUE(StartCardHost()) << Logs();
    const std::string folder = fDir + "/raw";
    const testsupport::ProgramOutcome captured =
        Tool({"--format", "576i 8-bit", "--raw", "capture", "Orvo Lumac", "3", folder});
    ASSERT_EQ(captured.status, 0) << Said(captured);
    const std::string file = fDir + "/take.2vuy";
    {
        std::ofstream take(file, std::ios::binary);
        for (const char* name : {"/frame-0001.raw", "/frame-0002.raw", "/frame-0003.raw"})
        {
            const std::string bytes = ReadFile(folder + name);
            EXPECT_EQ(bytes.size(), 720u * 2 * 576) << name;
            take << bytes;
        }
    }
    const testsupport::ProgramOutcome played = Tool({"--format", "576i 8-bit", "play", "1", file});
    ASSERT_EQ(played.status, 0) << Said(played);
    EXPECT_EQ(played.out, "played 3 frames of 576i 8-bit ('2vuy', 720 x 576) from " + file + "\n");
}

TEST_F(OrvoCMIOCapture, WhatCannotBeDoneIsSaidInWordsAndEndsNonZero)
{
    ASSERT_TRUE(StartCardHost()) << Logs();
    const std::string shortFile = fDir + "/short.2vuy";
    std::ofstream(shortFile, std::ios::binary) << std::string(1000, 'x');
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"a device nobody publishes",
         {"--wait", "0", "capture", "Zel9", "1", fDir + "/none"},
         1,
         "no device \"Zel9\" is published (there are \"Orvo Lumac\")"},
        {"a format the stream does not offer",
         {"--format", "2160p 8-bit", "capture", "lumac", "1", fDir + "/none"},
         1,
         "the input stream offers no format \"2160p 8-bit\" (it offers \"480i 8-bit\", "},
        {"a file of no whole frames",
         {"--format", "480i 8-bit", "play", "lumac", shortFile},
         1,
         shortFile + " holds 1000 bytes, not a whole number of 480i 8-bit ('2vuy', 720 x 480) frames of "
                     "691200 bytes"},
        {"a missing file", {"play", "lumac", fDir + "/absent.raw"}, 1, "cannot read " + fDir + "/absent.raw"},
        {"no frames to capture", {"capture", "lumac", "0", fDir + "/none"}, 2, "COUNT is a number of frames"},
        {"an unknown command", {"record", "lumac"}, 2, "unknown command \"record\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const testsupport::ProgramOutcome r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << Said(r);
        EXPECT_NE(r.err.find("orvo-cmio-capture: " + c.said), std::string::npos) << Said(r);
        EXPECT_EQ(r.out, "");
    }
}

// A Zel4 served by the host comes up as a user left it: set up for capture, its FPGA holding an
// image for every format and its input locked, which it reports. The tool captures its colour bars;
// without a signal ("video=zel4 signal off") no frame comes, and the tool says why.
TEST_F(OrvoCMIOCapture, CapturesTheZel4sPictureWhileItsInputIsLocked)
{
    const std::string config = fDir + "/zel4.conf";
    struct Case
    {
        const char* signal;
        int status;
    } const cases[] = {{"on", 0}, {"off", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.signal);
        std::ofstream(config) << "video=zel4 signal " << c.signal << "\n";
        ASSERT_TRUE(StartHost({}, {"--video-device", "zel4", "--config", config})) << Logs();
        const std::string folder = fDir + "/shots-" + c.signal;
        const testsupport::ProgramOutcome r =
            Tool({"--wait", "1", "--format", "480i 8-bit", "capture", "zel4", "2", folder});
        EXPECT_EQ(r.status, c.status) << Said(r);
        if (c.status == 0)
        {
            EXPECT_NE(r.out.find("captured 2 frames of 480i 8-bit"), std::string::npos) << r.out;
            for (const char* name : {"/frame-0001.png", "/frame-0002.png"})
            {
                SCOPED_TRACE(name);
                const CMIOCapturePicture p = ReadCMIOCapturePicture(folder + name);
                EXPECT_EQ(p.width, 720);
                EXPECT_EQ(p.height, 480);
                EXPECT_GE(p.colours, 8u) << "the interface's colour bars, not a blank picture";
            }
        }
        else
            EXPECT_NE(r.err.find("only 0 of 2 frames came"), std::string::npos) << Said(r);
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}

// A Zel4 plugged as from the factory is set up for playback only on first use: its capture does not
// start, and the tool says why; it plays.
TEST_F(OrvoCMIOCapture, AFreshZel4PlaysButDoesNotCapture)
{
    ASSERT_TRUE(StartHost({}, {"--video-device", "zel4:fresh"})) << Logs();
    const testsupport::ProgramOutcome capture =
        Tool({"--format", "480i 8-bit", "capture", "zel4", "1", fDir + "/shots"});
    EXPECT_EQ(capture.status, 1) << Said(capture);
    EXPECT_NE(capture.err.find("orvo-cmio-capture: the device did not start capturing: 'what'; the interface "
                               "is set up for playback only"),
              std::string::npos)
        << Said(capture);
    const std::string take = fDir + "/take.2vuy";
    std::ofstream(take, std::ios::binary) << std::string(2 * 691200, '\x80');
    const testsupport::ProgramOutcome play = Tool({"--format", "480i 8-bit", "play", "zel4", take});
    EXPECT_EQ(play.status, 0) << Said(play);
    EXPECT_NE(play.out.find("played 2 frames of 480i 8-bit"), std::string::npos) << Said(play);
}
} // namespace
