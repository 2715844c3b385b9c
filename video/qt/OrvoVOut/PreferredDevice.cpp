/*
 * Binds clients to shared devices and lends a device's engine to one client at a time. FindDevice
 * goes through Demand, which reuses a live device or makes one; Acquire then gets the
 * configuration, moves a lower-priority owner out, starts an engine if none is online and records
 * the owner last. Release gives up ownership only, so the engine stays for the next owner until
 * the last client leaves or a Reset. Acquire does not report failure: callers ask Acquired
 * afterwards.
 */
#include "OrvoVOut/PreferredDevice.h"

#include "UI/Mutex.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoServiceFactory.h"

#include <algorithm>

std::vector<std::unique_ptr<PreferredDevice>> PreferredDevice::fgDevices;

namespace
{
PreferredDevice::ServiceAdapter& Adapter()
{
    static PreferredDevice::ServiceAdapter adapter;
    return adapter;
}

// Locks nest here (Client::GetConfig calls FindDevice with the lock held), so the mutex must let a
// thread take it again.
typedef Zorbine::GlobalMutexLocker Lock;
} // namespace

// ---- clients

PreferredDevice::Client::Client(uint32_t priority, uint64_t softwareIDMask)
    : fPriority(priority), fSoftwareIDMask(softwareIDMask)
{
}

PreferredDevice::Client::~Client()
{
    // Declared before the lock and so destroyed after it, as locals go in reverse order. Swapping
    // the two lines would let go of the configuration with the lock held.
    PreferredDevice::Remains remains; // let go after the lock
    Lock hold("PreferredDevice::Client::~Client");
    if (fDevice)
    {
        PreferredDevice* device = fDevice;
        fDevice = nullptr;
        // Release comes first: RemoveClient may destroy the device, and if it lives on for other
        // clients its owner must not point to this one.
        device->Release(this);
        device->RemoveClient(this, &remains);
    }
}

bool PreferredDevice::Client::FindDevice()
{
    Lock hold("PreferredDevice::Client::FindDevice");
    // A failed search leaves fDevice null and is tried again on the next call; once bound, a
    // changed mask does not bind another device.
    if (!fDevice)
    {
        fDevice = PreferredDevice::Demand(fSoftwareIDMask);
        if (fDevice)
            fDevice->AddClient(this);
    }
    return fDevice != nullptr;
}

VideoConfigPtr PreferredDevice::Client::GetConfig()
{
    Lock hold("PreferredDevice::Client::GetConfig");
    if (!FindDevice())
        return VideoConfigPtr();
    return fDevice->GetConfig(fSoftwareIDMask);
}

void PreferredDevice::Client::AcquireVideo(bool audioTask)
{
    Lock hold("PreferredDevice::Client::AcquireVideo");
    if (FindDevice())
        fDevice->Acquire(this, fSoftwareIDMask, audioTask);
}

void PreferredDevice::Client::ReleaseVideo()
{
    Lock hold("PreferredDevice::Client::ReleaseVideo");
    if (fDevice)
        fDevice->Release(this);
}

bool PreferredDevice::Client::AcquiredVideo()
{
    Lock hold("PreferredDevice::Client::AcquiredVideo");
    return fDevice && fDevice->Acquired(this);
}

VideoIsocPtr PreferredDevice::Client::GetIsoc()
{
    Lock hold("PreferredDevice::Client::GetIsoc");
    if (fDevice && fDevice->Acquired(this))
        return fDevice->GetIsoc();
    return VideoIsocPtr();
}

VideoIsocPtr PreferredDevice::Client::GetOtherClientIsoc()
{
    Lock hold("PreferredDevice::Client::GetOtherClientIsoc");
    if (!FindDevice())
        return VideoIsocPtr();
    return fDevice->GetIsoc();
}

// ---- devices

PreferredDevice::~PreferredDevice() = default;

bool PreferredDevice::MaskAccepts(uint64_t softwareIDMask, unsigned long softwareID)
{
    // The range check comes first because shifting a 64-bit value by 64 or more is undefined. Mask
    // 6 accepts ids 1 and 2.
    return softwareID < 64 && (softwareIDMask >> softwareID & 1) != 0;
}

void PreferredDevice::SetServiceAdapter(ServiceAdapter adapter)
{
    Lock hold("PreferredDevice::SetServiceAdapter");
    Adapter() = std::move(adapter);
}

PreferredDevice* PreferredDevice::Demand(uint64_t softwareIDMask)
{
    Lock hold("PreferredDevice::Demand");
    for (const auto& device : fgDevices)
        if (device->fConfig && MaskAccepts(softwareIDMask, device->fConfig->GetSoftwareID()))
            return device.get();

    std::unique_ptr<PreferredDevice> device(new PreferredDevice);
    if (!device->GetConfig(softwareIDMask))
        return nullptr;
    fgDevices.push_back(std::move(device));
    return fgDevices.back().get();
}

VideoConfigPtr PreferredDevice::GetConfig(uint64_t softwareIDMask)
{
    Lock hold("PreferredDevice::GetConfig");
    // Once the hardware is gone the services are searched again, and finding none leaves fConfig
    // null.
    if (fConfig && fConfig->IsHWAvailable())
        return fConfig;

    VideoConfigPtr found;
    {
        CompleteVideoServiceFactory factory(nullptr);
        const unsigned long count = factory.GetNumServices();
        for (unsigned long n = 0; n < count; ++n)
        {
            VideoService service = factory.GetNthService(n);
            if (!MaskAccepts(softwareIDMask, service.GetSoftwareID()) || service.InFirmwareUpdateMode())
                continue;
            found = Adapter() ? Adapter()(service).CreateVideoConfig() : service.CreateVideoConfig();
            break;
        }
    }
    fConfig = found;
    return fConfig;
}

bool PreferredDevice::Acquired(Client* client)
{
    Lock hold("PreferredDevice::Acquired");
    // Being fOwner is not enough: an owner whose engine went offline gets false, which lets
    // Acquire start over for it.
    return fConfig && fIsoc && fIsoc->IsOnline() && fConfig->IsHWAvailable() && client == fOwner;
}

void PreferredDevice::Acquire(Client* client, uint64_t softwareIDMask, bool audioTask)
{
    Lock hold("PreferredDevice::Acquire");
    if (Acquired(client))
        return;
    try
    {
        if (!GetConfig(softwareIDMask) || !fConfig->IsVideoEnabled() || client->GetPriority() == 0)
            return Reset();
        // An owner of lower priority gives the device up; an equal or higher one keeps it. The
        // client itself, owning a device whose engine went away, starts over below.
        if (fOwner && fOwner != client)
        {
            // Priority 3 displaces 2 but not another 3.
            if (fOwner->GetPriority() >= client->GetPriority())
                return;
            // A virtual call, so a derived owner can wind down its own work; the base version
            // comes back through Release, which clears fOwner. If an owner is still set
            // afterwards, the device is reset.
            fOwner->ReleaseVideo();
            if (fOwner)
                return Reset();
        }
        Release(client);
        // An online engine left by the previous owner is taken over as it is. A new one is stored
        // only after AcquireHW succeeds, so a failed start leaves fIsoc null.
        if (!fIsoc || !fIsoc->IsOnline())
        {
            fIsoc = VideoIsocPtr();
            VideoIsocPtr isoc = fConfig->GetService().CreateVideoIsoc(fConfig, client->GetPriority());
            if (isoc && isoc->AcquireHW())
            {
                if (OrvoVideoCoreAudioDevice* audio = isoc->GetAudioDevice())
                    audio->SetVideoClientAudioTask(audioTask);
                fIsoc = isoc;
            }
        }
        if (!fIsoc)
            return Reset();
        fOwner = client;
    }
    catch (...)
    {
        Reset();
    }
}

void PreferredDevice::Release(Client* client)
{
    Lock hold("PreferredDevice::Release");
    if (client != fOwner)
        return;
    fOwner = nullptr;
    if (fIsoc)
        if (OrvoVideoCoreAudioDevice* audio = fIsoc->GetAudioDevice())
            audio->SetVideoClientAudioTask(false);
}

void PreferredDevice::AddClient(Client* client)
{
    Lock hold("PreferredDevice::AddClient");
    if (std::find(fClients.begin(), fClients.end(), client) == fClients.end())
        fClients.push_back(client);
}

void PreferredDevice::RemoveClient(Client* client, Remains* remains)
{
    Lock hold("PreferredDevice::RemoveClient");
    auto it = std::find(fClients.begin(), fClients.end(), client);
    if (it == fClients.end())
        return;
    fClients.erase(it);
    if (!fClients.empty())
        return;
    if (remains)
    {
        // Copied before the members are cleared, so that the last reference can outlive the lock
        // in the caller's hands.
        remains->isoc = fIsoc;
        remains->config = fConfig;
    }
    fIsoc = VideoIsocPtr();
    fConfig = VideoConfigPtr();
    auto self =
        std::find_if(fgDevices.begin(), fgDevices.end(), [this](const auto& d) { return d.get() == this; });
    if (self != fgDevices.end())
        fgDevices.erase(self); // destroys this device: nothing of it is used after here
}

VideoIsocPtr PreferredDevice::GetIsoc()
{
    Lock hold("PreferredDevice::GetIsoc");
    return fIsoc;
}

PreferredDevice::Client* PreferredDevice::GetOwner()
{
    Lock hold("PreferredDevice::GetOwner");
    return fOwner;
}

void PreferredDevice::Reset()
{
    // Takes no lock itself; Acquire calls it with the lock held. Clients stay bound and can
    // acquire again, which looks up a configuration anew.
    fOwner = nullptr;
    fIsoc = VideoIsocPtr();
    fConfig = VideoConfigPtr();
}
