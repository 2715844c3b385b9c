// The DSP-mixer models through the driver host: each simulated interface streams in loopback while
// a program, a process of its own on the host's socket, keeps its engine running, and stops when
// the program closes its connection.

#include "DriverHostFixture.h"

namespace
{
struct DSPModelCase
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
};

const DSPModelCase kCases[] = {
    {"Zozovoz2", "Orvo Zozovoz2"}, {"BriskoHD", "Orvo BriskoHD"}, {"Molvan", "Orvo Molvan"},
    {"Pexar", "Orvo Pexar"},       {"Dravo", "Orvo Dravo"},       {"Glendo", "Orvo Glendo"},
    {"Fenno", "Orvo Fenno"},
};
} // namespace

using DriverHostDSPModels = DriverHostWithInterfaces;

TEST_F(DriverHostDSPModels, EveryModelStreamsInLoopbackAndStopsWhenClosed)
{
    std::vector<std::string> models;
    for (const DSPModelCase& c : kCases)
        models.push_back(c.model);
    ASSERT_TRUE(StartHost(models, {"--loopback"})) << Logs();

    for (const DSPModelCase& c : kCases)
    {
        SCOPED_TRACE(c.device);
        ASSERT_NO_FATAL_FAILURE(ExpectLoopbackStreamUntilClosed(c.model, c.device));
    }
    EXPECT_EQ(StopHost(), 0) << Logs();
}
