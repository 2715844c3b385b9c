#include "SimQuenlink/SimQuenlinkEngine.h"

#include "SimAudio/SimForeignEngine.h"

#include "audio/IOAudioEngine.h"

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
    auto engine = SimForeignEngine::Publish(options);
    if (!engine)
        return nullptr;
    // Read by the sound system when it lists the engine: the caller starts the sound system
    // afresh after publishing.
    engine->Engine()->setProperty("IOAudioEngineCoreAudioPlugIn", plugIn.c_str());
    return new Engine{std::move(engine)};
}

void SimQuenlinkEngine::Destroy(Engine* engine)
{
    delete engine;
}
