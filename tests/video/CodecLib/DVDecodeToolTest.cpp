// The dvdecode tool: DIF files to PNG and raw '2vuy', and its errors.
#include <gtest/gtest.h>

#include <cairo.h>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CodecLib/ChannelDecompressor.h"
#include "DVDecode.h"
#include "DVTestEncoder.h"

// This file's own names in a scope of their own: the program's sources are compiled together.
namespace dvdecodetooltest
{
namespace
{
namespace fs = std::filesystem;

// Runs the dvdecode command line inside the test process and checks its exit status, its two
// streams and the files it leaves. Tool turns a list of strings into an argv and hands it to
// RunDVDecode with string streams, so messages can be searched. The fixture gives a test its own
// folder holding two.dv, one encoded frame written twice, and keeps the source picture and the
// frame's bytes as the reference. PNG output is compared with the picture, within a tolerance, and
// raw output with a direct decode, byte for byte.
struct ToolRun
{
    int status;
    std::string out, err;
};

ToolRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), "dvdecode");
    // argv points into the strings of args, so args must not change once this is filled.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = RunDVDecode(int(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

class DVDecodeTool : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests in one process share the name, so TearDown has to empty it between them.
        dir = fs::path(testing::TempDir()) / ("dvdecode-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        picture = MakeTestPicture(720, 480);
        frame = EncodeDVFrame(kDV25_525, picture, {});
        std::vector<uint8_t> two = frame;
        two.insert(two.end(), frame.begin(), frame.end());
        Write("two.dv", two);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // The stream is a temporary: it is flushed and closed at the end of the statement, before
        // the tool opens the file.
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    fs::path dir;
    TestPicture picture;
    std::vector<uint8_t> frame;
};
} // namespace

TEST_F(DVDecodeTool, WritesOnePNGPerFrame)
{
    const ToolRun r = Tool({Path("two.dv"), Path("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 dv25-525 frames of 720 x 480"), std::string::npos) << r.out;
    for (const char* name : {"out-0000.png", "out-0001.png"})
    {
        SCOPED_TRACE(name);
        cairo_surface_t* s = cairo_image_surface_create_from_png(Path(name).c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(s), 720);
        EXPECT_EQ(cairo_image_surface_get_height(s), 480);
        // The middle of the picture: the disc's luma with the source's colour, roughly.
        cairo_surface_flush(s);
        // Pixel (360, 240): 240 strides down, then 4 bytes per pixel across. Cairo stores the
        // pixel as a native 32-bit word, which puts blue first on a little-endian machine; the
        // weights below follow that order.
        const unsigned char* p =
            cairo_image_surface_get_data(s) + 240 * cairo_image_surface_get_stride(s) + 4 * 360;
        const size_t i = 240 * 720 + 360;
        const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
        // Video luma 16 to 235 is stretched to 0 to 255: a luma of 126 becomes 110 * 255 / 219,
        // about 128. The margin of 6 absorbs coding loss and rounding.
        EXPECT_NEAR(luma, (picture.y[i] - 16) * 255.0 / 219.0, 6.0);
        cairo_surface_destroy(s);
    }
}

TEST_F(DVDecodeTool, WritesRaw2vuyFramesAsTheDecoderMakesThem)
{
    // Starting at frame 1 of two leaves one frame, so the file must hold exactly 720 * 2 * 480 =
    // 691200 bytes. Both frames are the same, so frame serves as the reference.
    const ToolRun r = Tool({"--to", "2vuy", "--first", "1", Path("two.dv"), Path("out.2vuy")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(Path("out.2vuy"), std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> expected(720 * 2 * 480);
    ChannelDecompressor decoder(kDV25_525, k2vuy);
    ASSERT_TRUE(decoder.Decompress(frame.data(), frame.size(), expected.data(), 720 * 2,
                                   ChannelDecompressor::kFullFrame));
    EXPECT_EQ(got, expected);
}

TEST_F(DVDecodeTool, ClearErrors)
{
    // One 80-byte DIF block is missing from the end, while the header at the start stays intact.
    Write("short.dv", std::vector<uint8_t>(frame.begin(), frame.end() - 80));
    Write("text.dv", std::vector<uint8_t>(200, 'x'));
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 goes with a command line that cannot be understood, status 1 with a well-formed one
    // that cannot be carried out. That is why a count of 0 gives 1 but a first frame of -1 gives
    // 2.
    const Case cases[] = {
        {{Path("missing.dv"), Path("o.png")}, 1, "cannot open"},
        {{Path("short.dv"), Path("o.png")}, 1, "not a whole number of dv25-525 frames"},
        {{Path("text.dv"), Path("o.png")}, 1, "does not start with a DIF header block"},
        {{"--format", "dv50-525", Path("short.dv"), Path("o.png")},
         1,
         "not a whole number of dv50-525 frames"},
        {{"--first", "2", Path("two.dv"), Path("o.png")}, 1, "past the last frame"},
        {{"--count", "0", Path("two.dv"), Path("o.png")}, 1, "no frames"},
        {{Path("two.dv"), Path("no-such-folder/o.png")}, 1, "cannot write"},
        {{"--to", "2vuy", Path("two.dv"), Path("no-such-folder/o")}, 1, "cannot write"},
        {{"--to", "jpeg", Path("two.dv"), Path("o")}, 2, "--to takes png, 2vuy or v210"},
        {{"--format", "frm0-1080", Path("short.dv"), Path("o")}, 1, "not a whole number of frm0-1080 frames"},
        {{"--format", "dv100", Path("two.dv"), Path("o")}, 2, "unknown format"},
        {{"--first", "-1", Path("two.dv"), Path("o")}, 2, "whole number"},
        {{"--bogus", Path("two.dv"), Path("o")}, 2, "unknown option --bogus"},
        {{Path("two.dv")}, 2, "one input file and one output file"},
        {{"--count"}, 2, "--count needs a value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.says);
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: dvdecode"), std::string::npos);
}
} // namespace dvdecodetooltest
