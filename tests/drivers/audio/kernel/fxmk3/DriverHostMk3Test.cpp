// The later effects models plugged into the driver host program by name: each gets its device and
// engine, named as the model, and streams in loopback for a program that starts its engine.
#include <algorithm>
#include <functional>

#include "../../../../tools/driverhost/DriverHostFixture.h"

namespace
{
struct Mk3Model
{
    const char* model;  // as the host names the interface
    const char* device; // the audio device's name
};
const Mk3Model kModels[] = {
    {"Briskomk3", "Orvo Briskomk3"},  {"Briskomk3Hybrid", "Orvo Briskomk3 Hybrid"},
    {"Pexarmk3", "Orvo Pexar mk3"},   {"Pexarmk3Hybrid", "Orvo Pexar mk3 Hybrid"},
    {"Molvanmk3", "Orvo Molvan mk3"}, {"Sorvik", "Orvo Sorvik"},
};

} // namespace

TEST_F(DriverHostWithInterfaces, LaterEffectsModelsStartByNameAndStreamInLoopback)
{
    std::vector<std::string> models;
    for (const Mk3Model& m : kModels)
        models.push_back(m.model);
    models[5] = "sorvik"; // names are matched without regard to case
    ASSERT_TRUE(StartHost(models, {"--loopback"})) << Logs();

    std::string out;
    ASSERT_EQ(RunClient({"engines"}, out), 0) << out << Logs();
    std::vector<std::string> names;
    for (const std::string& e : Lines(out, "engine\t"))
        names.push_back(Field(e, "device"));
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const Mk3Model& m : kModels)
        want.push_back(m.device);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << out;

    for (const Mk3Model& m : kModels)
    {
        SCOPED_TRACE(m.device);
        std::unique_ptr<Child> program = Client({"drive", m.device});
        ASSERT_TRUE(program->waitForLine("ready")) << program->seen << Logs();
        EXPECT_EQ(Lines(program->seen, "open "), std::vector<std::string>{"open 00000000"});
        program->skipSeen();
        EXPECT_EQ(program->ask("start"), "start 00000000");
        const std::string prefix = std::string("orvo-driverhost: stream of interface ") + m.model + " ";
        EXPECT_TRUE(WaitFor(
            [&]
            {
                for (const std::string& line : Lines(ReadFile(fLog), prefix))
                    if (line.find(": started at 48000 Hz, loopback") != std::string::npos)
                        return true;
                return false;
            }))
            << Logs();
        EXPECT_TRUE(WaitFor([&] { return program->ask("engine").find("state=1") != std::string::npos; }))
            << program->seen << Logs();
    }

    EXPECT_EQ(StopHost(), 0) << Logs();
    const std::string log = ReadFile(fLog);
    EXPECT_EQ(log.find("no driver took it"), std::string::npos) << log;
}
