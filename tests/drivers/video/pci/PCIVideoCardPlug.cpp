#include "PCIVideoCardPlug.h"

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "com_orvo_driver_PCIVideo_Device.h"

namespace pcivideotest
{
struct PluggedCard::Impl
{
    std::unique_ptr<SimPCIVideoCard> card = std::make_unique<SimPCIVideoCard>(SimPCIVideoCard::Options{});
    IOService* nub = nullptr;
    com_orvo_driver_PCIVideo_Device* device = nullptr;
    bool started = false;
};

PluggedCard::PluggedCard() : fImpl(std::make_unique<Impl>())
{
    Impl& s = *fImpl;
    s.nub = s.card->Device();
    if (!s.nub || !s.nub->attach(IOService::getResourceService()))
        return;
    s.device = new com_orvo_driver_PCIVideo_Device;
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
        s.device->release();
    }
    if (s.nub)
        s.nub->detach(IOService::getResourceService());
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

void PluggedCard::RaiseEvent(uint32_t flags)
{
    fImpl->card->RaiseEvent(flags);
}

bool PluggedCard::VideoDMARunning()
{
    return fImpl->card->VideoDMARunning();
}

size_t PluggedCard::DMAViolationCount()
{
    return fImpl->card->DMAViolations().size();
}
} // namespace pcivideotest
