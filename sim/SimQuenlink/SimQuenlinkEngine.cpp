#include "SimQuenlink/SimQuenlinkEngine.h"

#include "SimAudio/SimForeignEngine.h"

struct SimQuenlinkEngine::Engine
{
    std::unique_ptr<SimForeignEngine> fEngine;
};

SimQuenlinkEngine::Engine* SimQuenlinkEngine::Publish(std::string const& uniqueID,
                                                      std::string const& deviceName,
                                                      std::string const& plugIn)
{
    SimForeignEngine::Options options;
    options.fUniqueID = uniqueID;
    options.fDeviceName = deviceName;
    options.fPlugIn = plugIn;
    auto engine = SimForeignEngine::Publish(options);
    return engine ? new Engine{std::move(engine)} : nullptr;
}

void SimQuenlinkEngine::Destroy(Engine* engine)
{
    delete engine;
}
