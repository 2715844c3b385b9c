// The passthrough mixer link on a scripted card, against a stand-in for the mixer tool (the tool
// itself is not part of this system): the tool is started with its path and the card's short name
// as arguments, whatever characters they hold, and reads the latency line, the matrix line and the
// gains in the C locale's number form.
#include "AvidTestSupport.h"

#include "PCIDevice.h"
#include "lib/VideoServiceFactory.h"
#include "support/TestPaths.h"

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace AvidPlugIn;
namespace fs = std::filesystem;

namespace
{
struct ToolDevice : PCIDevice
{
    ToolDevice(VideoConfigPtr config, VideoIsocPtr isoc, std::string path)
        : PCIDevice(config, isoc), tool(std::move(path))
    {
    }
    std::string FindMixerTool() override { return tool; }
    std::string tool;
};

class PassthroughMixerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fCard = SimVideoConfig::Device::Plug(avidtest::PCICard(1));
        ASSERT_TRUE(fCard);
        fCard->Poke(768, avidtest::kPCIInitialised);
        PCIVideoServiceFactory factory(nullptr);
        ASSERT_EQ(factory.GetNumServices(), 1u);
        const VideoService service = factory.GetNthService(0);
        fConfig = service.CreateVideoConfig();
        ASSERT_TRUE(fConfig);
        fIsoc = service.CreateVideoIsoc(fConfig, 3);
        // A folder whose name a shell would take apart.
        const char* home = std::getenv("HOME");
        fFolder = fs::path(home ? home : "/tmp") / ("mixer's \"tools\" $(x) " + std::to_string(getpid()));
        fs::create_directories(fFolder);
        fTool = (fFolder / "OrvoPassthroughMixer").string();
        fs::copy_file(testsupport::BuildPath(MIXER_DOUBLE_PATH), fTool, fs::copy_options::overwrite_existing);
        fOut = (fFolder / "heard.txt").string();
        setenv("ORVO_MIXER_DOUBLE_OUT", fOut.c_str(), 1);
        fDevice = std::make_unique<ToolDevice>(fConfig, fIsoc, fTool);
    }
    void TearDown() override
    {
        fDevice.reset();
        fIsoc = VideoIsocPtr();
        fConfig = VideoConfigPtr();
        fCard.reset();
        unsetenv("ORVO_MIXER_DOUBLE_OUT");
        unsetenv("ORVO_MIXER_DOUBLE_QUIT_AFTER");
        std::error_code ignored;
        fs::remove_all(fFolder, ignored);
    }
    // Ends the tool (the device closes its input and waits for it) and answers what it heard.
    std::string Heard()
    {
        fDevice.reset();
        std::ifstream in(fOut);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string Head()
    {
        return "argc 2\nprogram " + fTool + "\narg " + fConfig->GetModelShortName().utf8_str() + "\n";
    }

    std::unique_ptr<SimVideoConfig::Device> fCard;
    VideoConfigPtr fConfig;
    VideoIsocPtr fIsoc;
    fs::path fFolder;
    std::string fTool, fOut;
    std::unique_ptr<ToolDevice> fDevice;
};

TEST_F(PassthroughMixerTest, FirstBlockStartsTheToolWithItsArgumentsAndALatencyLine)
{
    // Gain of input k to output j at k + 4j: 0.25 x (k + 1) on output j = k, else 0.
    float gains[16] = {};
    for (int k = 0; k < 4; ++k)
        gains[k + 4 * k] = 0.25f * float(k + 1);
    ASSERT_TRUE(fDevice->SetPassthroughMixerGains(gains, 4, 4));
    std::string expected = Head() + "b 2500 0\nm 4 4\n";
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            expected += j == k ? (k == 0   ? "0.250000\n"
                                  : k == 1 ? "0.500000\n"
                                  : k == 2 ? "0.750000\n"
                                           : "1.000000\n")
                               : "0.000000\n";
    EXPECT_EQ(Heard(), expected);
}

TEST_F(PassthroughMixerTest, GainsFollowTheCLocaleWhateverTheHostsLocale)
{
    // A locale with a decimal comma, made for this test.
    const char* home = std::getenv("HOME");
    const fs::path locales = fs::path(home ? home : "/tmp") / ("locales-" + std::to_string(getpid()));
    fs::create_directories(locales);
    const std::string make =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' 2>/dev/null";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    setenv("LOCPATH", locales.c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!set)
    {
        unsetenv("LOCPATH");
        std::error_code ignored;
        fs::remove_all(locales, ignored);
        GTEST_SKIP() << "the locale made for the test is not taken";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
    const float gains[16] = {0.5f, 0, 0, 0, 0, 1.5f};
    const bool sent = fDevice->SetPassthroughMixerGains(gains, 4, 4);
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::error_code ignored;
    fs::remove_all(locales, ignored);
    ASSERT_TRUE(sent);
    const std::string heard = Heard();
    EXPECT_NE(heard.find("m 4 4\n0.500000\n"), std::string::npos) << heard;
    EXPECT_NE(heard.find("1.500000\n"), std::string::npos) << heard;
    EXPECT_EQ(heard.find(','), std::string::npos) << heard;
}

TEST_F(PassthroughMixerTest, RefusedCountsWriteNothingAndStartNoTool)
{
    const float gains[256] = {};
    struct Case
    {
        unsigned long inputs, outputs;
    } cases[] = {{6, 4}, {4, 6}, {20, 4}, {4, 20}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.inputs * 100 + c.outputs);
        EXPECT_FALSE(fDevice->SetPassthroughMixerGains(gains, c.inputs, c.outputs));
    }
    EXPECT_FALSE(fs::exists(fOut));
}

TEST_F(PassthroughMixerTest, MissingToolIsAFailedCall)
{
    fDevice->tool = (fFolder / "no such tool").string();
    const float gains[16] = {};
    EXPECT_FALSE(fDevice->SetPassthroughMixerGains(gains, 4, 4));
    fDevice->tool.clear();
    EXPECT_FALSE(fDevice->SetPassthroughMixerGains(gains, 4, 4));
}

TEST_F(PassthroughMixerTest, AToolThatWentAwayIsStartedAgainAndTheHostLivesOn)
{
    // The tool takes the latency line and the first matrix line, then ends.
    setenv("ORVO_MIXER_DOUBLE_QUIT_AFTER", "16", 1);
    // A host that lets a broken pipe end the process, as the signal's default does.
    struct DefaultPipeSignal
    {
        DefaultPipeSignal()
        {
            old = std::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_UNBLOCK, &pipe, &oldMask);
        }
        ~DefaultPipeSignal()
        {
            pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
            std::signal(SIGPIPE, old);
        }
        void (*old)(int);
        sigset_t oldMask;
    } defaultPipeSignal;
    const float gains[256] = {};
    // The starts in the file (a tool that quit mid-line leaves the next start on its line).
    const auto starts = [&]
    {
        std::ifstream in(fOut);
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        int n = 0;
        for (size_t at = all.find("argc 2\nprogram "); at != std::string::npos;
             at = all.find("argc 2\nprogram ", at + 1))
            ++n;
        return n;
    };
    // Each block is written in one go; the tool's end is noticed by a later write, which closes
    // the pipe, and the block after that starts the tool again.
    EXPECT_TRUE(avidtest::WaitFor(
        [&]
        {
            EXPECT_TRUE(fDevice->SetPassthroughMixerGains(gains, 16, 16));
            return starts() >= 2;
        },
        "the tool to be started again"));
    // Each start gets the latency line before its first block.
    const std::string start = Head() + "b 2500 0\nm 16 16";
    EXPECT_EQ(Heard().substr(0, 2 * start.size()), start + start);
}

TEST_F(PassthroughMixerTest, LatencyLineOnlyWhenTheSettingChangesWhileTheToolRuns)
{
    EXPECT_TRUE(fDevice->SetPassthroughLatency(false)); // no tool yet: nothing
    const float gains[16] = {};
    ASSERT_TRUE(fDevice->SetPassthroughMixerGains(gains, 0, 0));
    EXPECT_TRUE(fDevice->SetPassthroughLatency(false)); // unchanged
    EXPECT_TRUE(fDevice->SetPassthroughLatency(true));
    ASSERT_TRUE(fDevice->SetPassthroughMixerGains(gains, 4, 0));
    EXPECT_EQ(Heard(), Head() + "b 2500 0\nm 0 0\nb 2500 0\nm 4 0\n");
}
} // namespace
