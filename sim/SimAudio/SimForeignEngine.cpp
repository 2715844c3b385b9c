#include "SimAudio/SimForeignEngine.h"

#include "audio/IOAudioDevice.h"
#include "audio/IOAudioEngine.h"
#include "audio/IOAudioStream.h"
#include "libkern/OSContainers.h"

namespace
{
class SimForeignAudioDevice : public IOAudioDevice
{
    OSDeclareDefaultStructors(SimForeignAudioDevice)

public:
    bool initHardware(IOService* provider) override
    {
        if (!IOAudioDevice::initHardware(provider))
            return false;
        if (!fName.empty())
            setDeviceName(fName.c_str());
        return true;
    }
    std::string fName;
};

class SimForeignAudioEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(SimForeignAudioEngine)

public:
    bool initHardware(IOService* provider) override
    {
        if (!IOAudioEngine::initHardware(provider))
            return false;
        // Channel numbers run on from inputs to outputs, two per stream: one input and two outputs
        // start at channels 1, 3 and 5.
        UInt32 channel = 1;
        const struct
        {
            IOAudioStreamDirection direction;
            UInt32 count;
        } sides[] = {{kIOAudioStreamDirectionInput, fInputs}, {kIOAudioStreamDirectionOutput, fOutputs}};
        for (const auto& side : sides)
            for (UInt32 i = 0; i < side.count; i++)
            {
                auto* stream = new IOAudioStream;
                const bool ok = stream->initWithAudioEngine(this, side.direction, channel, "Foreign") &&
                                addAudioStream(stream) == kIOReturnSuccess;
                // Drops the creating reference on success and failure alike; an added stream stays
                // alive through the engine's own reference.
                stream->release();
                if (!ok)
                    return false;
                channel += 2;
            }
        return true;
    }
    IOReturn performAudioEngineStart() override { return kIOReturnSuccess; }
    IOReturn performAudioEngineStop() override { return kIOReturnSuccess; }
    UInt32 getCurrentSampleFrame() override { return 0; }
    // Returns a new string that the caller must release.
    OSString* getGlobalUniqueID() override { return OSString::withCString(fUniqueID.c_str()); }
    void registerService(IOOptionBits options) override
    {
        // Going straight to IOService skips the IOAudioEngine step that publishes the unique ID,
        // yet still registers the engine.
        if (fHasUniqueID)
            IOAudioEngine::registerService(options);
        else
            IOService::registerService(options);
    }

    std::string fUniqueID;
    bool fHasUniqueID = true;
    UInt32 fInputs = 0;
    UInt32 fOutputs = 0;
};

OSDefineMetaClassAndStructors(SimForeignAudioDevice, IOAudioDevice)
OSDefineMetaClassAndStructors(SimForeignAudioEngine, IOAudioEngine)
} // namespace

struct SimForeignEngine::Impl
{
    SimForeignAudioDevice* fDevice = nullptr;
    SimForeignAudioEngine* fEngine = nullptr;
    bool fPublished = false;
};

std::unique_ptr<SimForeignEngine> SimForeignEngine::Publish(const Options& options)
{
    std::unique_ptr<SimForeignEngine> sim(new SimForeignEngine);
    sim->fImpl = new Impl;
    Impl& impl = *sim->fImpl;
    IOService* root = IOService::getResourceService();

    impl.fDevice = new SimForeignAudioDevice;
    impl.fDevice->fName = options.fDeviceName;
    if (!impl.fDevice->init(nullptr) || !impl.fDevice->attach(root))
        return nullptr;
    if (!impl.fDevice->start(root))
    {
        // fPublished is still false, so the destructor's Terminate does nothing and the attachment
        // must be undone here.
        impl.fDevice->detach(root);
        return nullptr;
    }
    // Set before the engine exists, so that if activation fails, destroying sim still stops and
    // terminates the started device.
    impl.fPublished = true;

    impl.fEngine = new SimForeignAudioEngine;
    impl.fEngine->fUniqueID = options.fUniqueID;
    impl.fEngine->fHasUniqueID = options.fHasUniqueID;
    impl.fEngine->fInputs = options.fInputStreams;
    impl.fEngine->fOutputs = options.fOutputStreams;
    if (!impl.fEngine->init(nullptr) || impl.fDevice->activateAudioEngine(impl.fEngine) != kIOReturnSuccess)
        return nullptr;
    return sim;
}

SimForeignEngine::~SimForeignEngine()
{
    if (!fImpl)
        return;
    Terminate();
    OSSafeRelease(fImpl->fEngine);
    OSSafeRelease(fImpl->fDevice);
    delete fImpl;
}

void SimForeignEngine::Terminate()
{
    if (!fImpl || !fImpl->fPublished)
        return;
    // Cleared first, so a repeat call, including the destructor's, returns early.
    fImpl->fPublished = false;
    fImpl->fDevice->stop(IOService::getResourceService());
    fImpl->fDevice->terminate();
}

// Stays non-null after Terminate, as the reference is held until destruction; use IsPublished to
// tell the states apart.
IOAudioEngine* SimForeignEngine::Engine() const
{
    return fImpl ? fImpl->fEngine : nullptr;
}

bool SimForeignEngine::IsPublished() const
{
    return fImpl && fImpl->fPublished;
}
