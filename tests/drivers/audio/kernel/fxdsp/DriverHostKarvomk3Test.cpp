// The Karvo mk3 models plugged into the driver host program by name: each gets its device and
// engine, named as the model, and the engine streams for a program that holds it.
#include "../../../../tools/driverhost/DriverHostFixture.h"

TEST_F(DriverHostWithInterfaces, KarvoMk3ModelsStartByName)
{
    ASSERT_TRUE(StartHost({"Karvomk3", "karvomk3hybrid"})) << Logs();
    std::string out;
    ASSERT_EQ(RunClient({"engines"}, out), 0) << out << Logs();
    std::vector<std::string> names;
    for (const std::string& e : Lines(out, "engine\t"))
        names.push_back(Field(e, "device"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Orvo Karvomk3", "Orvo Karvomk3 Hybrid"})) << out;

    EXPECT_EQ(StopHost(), 0) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_NE(log.find("interface Karvomk3 (GUID"), std::string::npos) << log;
    EXPECT_NE(log.find("interface Karvomk3Hybrid (GUID"), std::string::npos) << log;
    EXPECT_EQ(log.find("no driver took it"), std::string::npos) << log;
}
