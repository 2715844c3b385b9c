// The device lister against the driver host program, run as a user runs it.
#include <gtest/gtest.h>

#include "DriverHostFixture.h"

namespace
{
class SoundDevices : public DriverHostWithInterfaces
{
protected:
    // The host listens where programs of the user look for it by default.
    bool StartAtDefaultPlace(const std::vector<std::string>& models)
    {
        fSocket = fRuntime + "/orvo-driverhost.sock";
        return StartHost(models);
    }
    int Run(const std::vector<std::string>& args, std::string& out)
    {
        std::vector<std::string> all{TEST_SOUND_DEVICES};
        all.insert(all.end(), args.begin(), args.end());
        Child c(all, fRuntime, fClientLog);
        const int code = c.finish();
        out = c.seen;
        return code;
    }
};

TEST_F(SoundDevices, ListsEveryDeviceWithItsPropertiesAndChannelNames)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo", "brisko"})) << Logs();
    std::string out;
    ASSERT_EQ(Run({}, out), 0) << out << Logs();
    EXPECT_EQ(Lines(out, "device ").size(), 2u) << out;
    for (const char* line : {"  name: Orvo Karvo", "  name: Orvo Brisko", "  nominal rate: 44100 Hz",
                             "  input channel 1: Analog 1", "  output channel 9: S/PDIF 1",
                             "  input channel 9: AES/EBU 1", "  output stereo pair: 1, 2"})
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(Lines(out, "  unique id: com_orvo_driver_FWA_Engine:").size(), 2u) << out;
}

TEST_F(SoundDevices, ShowsOneDeviceAndRefusesWhatItDoesNotKnow)
{
    ASSERT_TRUE(StartAtDefaultPlace({"Karvo", "brisko"})) << Logs();
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int code;
        size_t devices;
    };
    const Case cases[] = {
        {.name = "by name", .args = {"show", "Orvo Brisko"}, .code = 0, .devices = 1},
        {.name = "unknown", .args = {"show", "Orvo Nothing"}, .code = 1, .devices = 0},
        {.name = "usage", .args = {"play"}, .code = 2, .devices = 0},
        {.name = "rate refused", .args = {"rate", "Orvo Brisko", "12345"}, .code = 3, .devices = 0},
        {.name = "rate of no device", .args = {"rate", "Orvo Nothing", "48000"}, .code = 1, .devices = 0},
        {.name = "rate not a number", .args = {"rate", "Orvo Brisko", "fast"}, .code = 2, .devices = 0},
        {.name = "rate set", .args = {"rate", "Orvo Brisko", "96000"}, .code = 0, .devices = 0},
        {.name = "too many", .args = {"list", "x"}, .code = 2, .devices = 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Run(c.args, out), c.code) << out;
        EXPECT_EQ(Lines(out, "device ").size(), c.devices) << out;
    }
}

TEST_F(SoundDevices, SaysWhenThereIsNoHost)
{
    std::string out;
    EXPECT_EQ(Run({"list"}, out), 0);
    EXPECT_NE(out.find("no sound-system devices"), std::string::npos) << out;
}
} // namespace
