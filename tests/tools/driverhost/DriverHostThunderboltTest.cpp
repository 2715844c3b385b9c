// The Vizodi as a PCI Express interface through the driver host: it streams in loopback while a
// program, a process of its own on the host's socket, keeps its engine running, and stops when the
// program closes its connection.

#include "DriverHostFixture.h"

using DriverHostThunderbolt = DriverHostWithInterfaces;

TEST_F(DriverHostThunderbolt, TheVizodiStreamsInLoopbackOverPCIExpressAndStopsWhenClosed)
{
    ASSERT_TRUE(StartHost({"vizodi"}, {"--loopback"})) << Logs();
    EXPECT_NE(ReadFile(fLog).find("interface Vizodi (GUID 0000000000a1b2c3): com_orvo_driver_FWA_Device"),
              std::string::npos)
        << Logs();
    ASSERT_NO_FATAL_FAILURE(ExpectLoopbackStreamUntilClosed("Vizodi", "Orvo Vizodi"));
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// The PCI video cards, each model id plugged as a PCI Express function: the video card driver
// starts on every one of them, and the host stops cleanly with them.
TEST_F(DriverHostThunderbolt, TheVideoCardDriverStartsOnEveryModelId)
{
    ASSERT_TRUE(StartHost({"Lumac", "LumacTB", "LumacUpdate", "OQL-SDI", "OQL-SDI-TB", "OQL-SDI-Update"}))
        << Logs();
    const std::string log = ReadFile(fLog);
    const struct
    {
        const char* line;
    } cases[] = {
        {"card Lumac (model id 0x001): com_orvo_driver_PCIVideo_Device \"Lumac\" started"},
        {"card LumacTB (model id 0x041): com_orvo_driver_PCIVideo_Device \"Lumac\" started"},
        {"card LumacUpdate (model id 0x101): com_orvo_driver_PCIVideo_Device started"},
        {"card OQL-SDI (model id 0x002): com_orvo_driver_PCIVideo_Device \"OQL-SDI\" started"},
        {"card OQL-SDI-TB (model id 0x042): com_orvo_driver_PCIVideo_Device \"OQL-SDI\" started"},
        {"card OQL-SDI-Update (model id 0x102): com_orvo_driver_PCIVideo_Device started"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        EXPECT_NE(log.find(c.line), std::string::npos) << Logs();
    }
    EXPECT_EQ(log.find("Couldn't load"), std::string::npos) << Logs();
    EXPECT_EQ(StopHost(), 0) << Logs();
}

// Two programs on the host's socket reach the Lumac's 'cnfg' connection as the video library
// would: the second claim waits behind the first, the frame ring is made and mapped, video start
// answers (the card is not genlocked, so nothing starts), and the waiting program hears the
// release and takes the card.
TEST_F(DriverHostThunderbolt, TheVideoCardIsClaimedMappedAndReleasedThroughItsConnection)
{
    ASSERT_TRUE(StartHost({"Lumac"})) << Logs();
    std::string out;
    ASSERT_EQ(RunClient({"video"}, out), 0) << out << Logs();
    const char* lines[] = {
        "claim A 0\n", "claim B 1\n",      "pid this process\n",
        "map 0\n",     "mapped 1871872\n", "start 0 notreached 1\n",
        "stop 0\n",    "release A 0\n",    "B heard isoc 0\n",
        "claim B 0\n",
    };
    size_t at = 0;
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << out;
        at = found;
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}
