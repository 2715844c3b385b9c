// The Zel3 and Zel4 video interfaces through the driver host, named by model: each simulated
// interface streams in loopback while a program, a process of its own on the host's socket, keeps
// its engine running, and stops when the program closes its connection.

#include "DriverHostFixture.h"

namespace
{
struct ZelCase
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
};

const ZelCase kCases[] = {
    {"Zel3", "Orvo Zel3"},
    {"Zel4", "Orvo Zel4"},
};
} // namespace

using DriverHostZel = DriverHostWithInterfaces;

TEST_F(DriverHostZel, BothModelsStreamInLoopbackAndStopWhenClosed)
{
    std::vector<std::string> models;
    for (const ZelCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models, {"--loopback"})) << Logs();

    for (const ZelCase& c : kCases)
    {
        SCOPED_TRACE(c.device);
        ASSERT_NO_FATAL_FAILURE(ExpectLoopbackStreamUntilClosed(c.model, c.device));
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}
