// Simulated Napril interfaces served by the driver host program, found and used by a program that
// reaches the host through its socket only.
#include <gtest/gtest.h>

#include "DriverHostFixture.h"

// Three host runs with different model lists are each checked from both sides: the client's output
// gives the units it reached through the socket, and the host's log gives the interfaces it set
// up. Then a single napril2 host pins the exact values of one unit.
TEST_F(DriverHostWithInterfaces, NaprilUnitsAreServedToOtherPrograms)
{
    // Karvo is accepted by the host but adds no Napril unit, and NAPRIL2 counts although it is in
    // capitals, so the third list gives 2 units from three names.
    const struct Case
    {
        std::vector<std::string> models;
        size_t units;
    } cases[] = {{{"Karvo"}, 0}, {{"napril1"}, 1}, {{"NAPRIL2", "napril1", "Karvo"}, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.models.size());
        // The host log gathers every run of the test.
        const size_t before = Lines(ReadFile(fLog), "orvo-driverhost: interface napril").size();
        ASSERT_TRUE(StartHost(c.models)) << Logs();
        std::string out;
        EXPECT_EQ(RunClient({}, out), 0) << Logs();
        EXPECT_EQ(Lines(out, "services"), std::vector<std::string>{"services " + std::to_string(c.units)})
            << out;
        EXPECT_EQ(Lines(out, "unit serial=").size(), c.units) << out;
        EXPECT_EQ(Lines(out, "registers ok").size(), c.units) << out;
        const std::string log = ReadFile(fLog);
        // Subtracting the count taken before the start leaves the interfaces of this run alone.
        EXPECT_EQ(Lines(log, "orvo-driverhost: interface napril").size() - before, c.units) << log;
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
    if (!HasFailure())
    {
        std::string out;
        ASSERT_TRUE(StartHost({"napril2"})) << Logs();
        EXPECT_EQ(RunClient({}, out), 0);
        EXPECT_NE(out.find("unit serial=b2c3d4 driver=1050000 build=6230 firmware=100305"), std::string::npos)
            << out;
        EXPECT_EQ(StopHost(), 0) << Logs();
    }
}

TEST_F(DriverHostWithInterfaces, AnUnknownModelNamesTheNaprilModelsToo)
{
    EXPECT_FALSE(StartHost({"napril9"}));
    const std::string log = ReadFile(fLog);
    EXPECT_NE(log.find("unknown interface model napril9"), std::string::npos) << log;
    EXPECT_NE(log.find("napril1, napril2"), std::string::npos) << log;
}
