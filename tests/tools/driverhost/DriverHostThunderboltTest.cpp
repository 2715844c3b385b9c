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
