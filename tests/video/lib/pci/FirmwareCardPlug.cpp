/*
 * Builds a simulated card, attaches its nub to the resource service and starts the real driver
 * object on it, keeping all of this behind a private struct so that callers see no kernel types. A
 * step that fails ends the construction early with Started() false, and the destructor undoes what
 * was reached, from the driver down to the card.
 */
#include "FirmwareCardPlug.h"

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "com_orvo_driver_PCIVideo_Device.h"

namespace fwtest
{
struct FirmwareCard::Impl
{
    std::unique_ptr<SimPCIVideoCard> card;
    IOService* nub = nullptr;
    com_orvo_driver_PCIVideo_Device* device = nullptr;
    bool started = false;
};

FirmwareCard::FirmwareCard(uint32_t modelId, const SimPCIVideoFlash::Options& flash,
                           uint32_t bootloaderVersion)
    : fImpl(std::make_unique<Impl>())
{
    Impl& s = *fImpl;
    SimPCIVideoCard::Options options;
    options.modelId = modelId;
    options.bootloaderVersion = bootloaderVersion;
    s.card = std::make_unique<SimPCIVideoCard>(options, flash);
    s.nub = s.card->Device();
    if (!s.nub || !s.nub->attach(IOService::getResourceService()))
        return;
    s.device = new com_orvo_driver_PCIVideo_Device;
    if (!s.device->init(nullptr) || !s.device->attach(s.nub) || !s.device->start(s.nub))
        return;
    s.started = true;
}

FirmwareCard::~FirmwareCard()
{
    Impl& s = *fImpl;
    if (s.device)
    {
        // A started driver is stopped and terminated; otherwise it is only detached, unless
        // already inactive.
        if (s.started)
        {
            s.device->stop(s.nub);
            s.device->terminate();
        }
        else if (!s.device->isInactive())
            s.device->detach(s.nub);
        s.device->release();
    }
    if (s.nub)
        s.nub->detach(IOService::getResourceService());
    // Goes last, because the nub came from the card and is still used above.
    s.card.reset();
}

bool FirmwareCard::Started() const
{
    return fImpl->started;
}

SimPCIVideoFlash* FirmwareCard::Flash()
{
    return fImpl->card->Flash();
}

std::vector<CardCommand> FirmwareCard::Commands(bool clear)
{
    std::vector<CardCommand> out;
    for (const SimPCIVideoCard::Command& c : fImpl->card->Commands(clear))
        out.push_back({c.address, {c.data[0], c.data[1], c.data[2], c.data[3]}, c.read});
    return out;
}
} // namespace fwtest
