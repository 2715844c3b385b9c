/*
 * Puts a simulated card and the real driver class together in the IOKit registry without driver
 * matching, so a test can plug a card in by constructing an object and pull it out by destroying
 * it. The constructor builds the simulator, attaches its nub, then starts the driver on it; the
 * destructor undoes this in reverse. A failed step leaves the object usable but not started, which
 * callers learn from Started(). The remaining methods pass to the simulator, apart from the time
 * code, which goes to the driver.
 */
#include "PCIVideoCardPlug.h"

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "com_orvo_driver_PCIVideo_Device.h"

namespace pcivideotest
{
struct PluggedCard::Impl
{
    Impl(uint32_t modelId, const SimPCIVideoFlash::Options& flash, uint32_t bootloaderVersion)
    {
        SimPCIVideoCard::Options options;
        options.modelId = modelId;
        // Zero means no choice was made and keeps the simulator's default version.
        if (bootloaderVersion)
            options.bootloaderVersion = bootloaderVersion;
        card = std::make_unique<SimPCIVideoCard>(options, flash);
    }
    std::unique_ptr<SimPCIVideoCard> card;
    IOService* nub = nullptr;
    com_orvo_driver_PCIVideo_Device* device = nullptr;
    bool started = false;
};

PluggedCard::PluggedCard(uint32_t modelId) : PluggedCard(modelId, SimPCIVideoFlash::Options{}, 0) {}

PluggedCard::PluggedCard(uint32_t modelId, const SimPCIVideoFlash::Options& flash, uint32_t bootloaderVersion)
    : fImpl(std::make_unique<Impl>(modelId, flash, bootloaderVersion))
{
    Impl& s = *fImpl;
    s.nub = s.card->Device();
    if (!s.nub || !s.nub->attach(IOService::getResourceService()))
        return;
    s.device = new com_orvo_driver_PCIVideo_Device;
    // The order matters and the first failure ends the chain. The device pointer stays set, so the
    // destructor can still detach and release it.
    if (!s.device->init(nullptr) || !s.device->attach(s.nub) || !s.device->start(s.nub))
        return;
    s.started = true;
}

PluggedCard::~PluggedCard()
{
    Impl& s = *fImpl;
    if (s.device)
    {
        if (s.started)
        {
            // Started here rather than by matching: stopped here too, then taken out of the registry.
            s.device->stop(s.nub);
            s.device->terminate();
        }
        else if (!s.device->isInactive())
            s.device->detach(s.nub);
        // Gives up the reference that came with new.
        s.device->release();
    }
    if (s.nub)
        s.nub->detach(IOService::getResourceService());
    // The card goes last, after the driver and the nub have been taken off it.
    s.card.reset();
}

bool PluggedCard::Started() const
{
    return fImpl->started;
}

void PluggedCard::SetGenlocked(bool on)
{
    fImpl->card->SetGenlocked(on);
}

void PluggedCard::SetAudioEnabled(bool on)
{
    fImpl->card->SetAudioEnabled(on);
}

void PluggedCard::RaiseEvent(uint32_t flags)
{
    fImpl->card->RaiseEvent(flags);
}

void PluggedCard::SendTimeCode(uint32_t word, uint64_t hostTime)
{
    // There is no driver object if the nub could not be attached.
    if (fImpl->device)
        fImpl->device->SendTimeCodeToClients(word, hostTime);
}

void PluggedCard::CatchUpVideo()
{
    fImpl->card->CatchUpVideo();
}

bool PluggedCard::VideoDMARunning()
{
    return fImpl->card->VideoDMARunning();
}

size_t PluggedCard::DMAViolationCount()
{
    return fImpl->card->DMAViolations().size();
}

std::vector<std::pair<uint64_t, uint64_t>> PluggedCard::PlayedFrames()
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const SimPCIVideoCard::PlayedFrame& f : fImpl->card->PlayedFrames())
        out.emplace_back(f.bytes, f.hash);
    return out;
}

uint64_t PluggedCard::Hash(const uint8_t* bytes, size_t length)
{
    return SimPCIVideoCard::Fnv1a(bytes, length);
}

SimPCIVideoFlash* PluggedCard::Flash()
{
    return fImpl->card->Flash();
}

std::vector<CardCommand> PluggedCard::Commands(bool clear)
{
    std::vector<CardCommand> out;
    // The simulator's records are copied into the test's own type, and the clear flag is handed on
    // to the simulator.
    for (const SimPCIVideoCard::Command& c : fImpl->card->Commands(clear))
        out.push_back({c.address, {c.data[0], c.data[1], c.data[2], c.data[3]}, c.read});
    return out;
}
} // namespace pcivideotest
