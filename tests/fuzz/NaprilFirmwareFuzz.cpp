// A firmware image for the Napril interfaces as the console uploads it: checked (its size, its
// version word) and written to a simulated first-model interface in this process.
#include "SimNapril/SimNapril.h"
#include "usb/NaprilFirmware.h"
#include "usb/NaprilServiceClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
struct Interface
{
    std::unique_ptr<SimNapril::Unit> unit;
    std::unique_ptr<NaprilServiceClient> client;
};

// Plugged and opened once for the whole run.
Interface& TheInterface()
{
    static Interface* const plugged = []
    {
        auto* i = new Interface;
        SimNapril::Profile profile;
        if (!SimNapril::ProfileFor("napril1", profile) || !(i->unit = SimNapril::Unit::Plug(profile)))
            std::abort();
        NaprilServiceFactory factory;
        if (factory.GetNumServices() != 1)
            std::abort();
        i->client = std::make_unique<NaprilServiceClient>(factory.GetNthService(0), nullptr, nullptr);
        if (!i->client->Open())
            std::abort();
        return i;
    }();
    return *plugged;
}

void Progress(unsigned long) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Interface& i = TheInterface();
    uint32_t failed = 0;
    UploadFirmware(i.client.get(), data, size, Progress, 100, 0, &failed);
    i.unit->ClearLog();
    return 0;
}
