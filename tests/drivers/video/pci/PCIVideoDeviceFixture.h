// The PCI video card's device started on the simulated card on the virtual clock, with connections
// that record what the device tells them: the fixture of the device's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimPCIVideo/SimPCIVideoCard.h"
#include "clock/MachineClock.h"
#include "com_orvo_driver_PCIVideo_Device.h"
#include "libkern/OSString.h"
#include "support/TestHelpers.h"

namespace pcivideotest
{
using testsupport::kMs;

// What a to d hold depends on type: in the tests a message of type 3 carries a quadlet's address
// in a and its first value in b.
struct Notification
{
    UInt32 type;
    UInt64 a, b, c, d;
};

// A connection that records what the device tells it.
class RecordingClient : public com_orvo_driver_PCIVideo_NotificationTarget
{
public:
    void SendNotification(UInt32 type, UInt64 a, UInt64 b, UInt64 c, UInt64 d) override
    {
        // A message may come in on a driver thread while the test's thread reads the list, so each
        // access takes the lock.
        std::lock_guard<std::mutex> lk(fMutex);
        fReceived.push_back({type, a, b, c, d});
    }
    // Returns a copy in order of arrival, so messages that come later do not disturb a caller
    // still looking at it.
    std::vector<Notification> Of(UInt32 type)
    {
        std::lock_guard<std::mutex> lk(fMutex);
        std::vector<Notification> out;
        for (const Notification& n : fReceived)
            if (n.type == type)
                out.push_back(n);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(fMutex);
        fReceived.clear();
    }

private:
    std::mutex fMutex;
    std::vector<Notification> fReceived;
};

// A missing property and one that is not a string both give "", so a comparison with "" cannot
// tell them apart.
inline std::string StringProperty(IORegistryEntry* e, const char* key)
{
    auto* s = OSDynamicCast(OSString, e->getProperty(key));
    return s ? s->getCStringNoCopy() : "";
}

class PCIVideoDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { MachineClock::UseVirtualClock(1'000'000'000); }
    void TearDown() override
    {
        if (fDevice)
        {
            {
                // Waits inside stop and detach are on the virtual clock, which stands still unless
                // something moves it.
                MachineClock::AutoAdvance run;
                // A device whose start failed is detached but not stopped.
                if (fStarted && !fDevice->isInactive())
                    fDevice->stop(fCard->Device());
                if (!fDevice->isInactive())
                    fDevice->detach(fCard->Device());
            }
            fDevice->release();
        }
        for (RecordingClient* c : fClients)
            c->release();
        fCard.reset();
        MachineClock::Advance(10 * kMs);
        MachineClock::UseRealClock();
    }

    // Overwrites fDevice, so a test that starts more than one device must first stop, detach and
    // release the previous one.
    bool Start(SimPCIVideoCard::Options options)
    {
        fCard = std::make_unique<SimPCIVideoCard>(options);
        fDevice = new com_orvo_driver_PCIVideo_Device;
        EXPECT_TRUE(fDevice->init(nullptr));
        MachineClock::AutoAdvance run;
        fDevice->attach(fCard->Device());
        fStarted = fDevice->start(fCard->Device());
        return fStarted;
    }
    RecordingClient* AddClient()
    {
        // The fixture keeps this reference until TearDown releases it, after the device is gone.
        auto* c = new RecordingClient;
        c->init();
        fClients.push_back(c);
        MachineClock::AutoAdvance run;
        EXPECT_EQ(fDevice->AddUserClient(c), kIOReturnSuccess);
        return c;
    }
    // Whether the card carried out a write of address, and its last value.
    bool Wrote(UInt32 address, UInt32* q0 = nullptr, UInt32* q1 = nullptr)
    {
        // The whole log is searched, so the last write wins; q0 and q1 stay as they were if there
        // is none.
        bool found = false;
        for (const SimPCIVideoCard::Command& c : fCard->Commands())
            if (!c.read && c.address == address)
            {
                found = true;
                if (q0)
                    *q0 = c.data[0];
                if (q1)
                    *q1 = c.data[1];
            }
        return found;
    }

    std::unique_ptr<SimPCIVideoCard> fCard;
    com_orvo_driver_PCIVideo_Device* fDevice = nullptr;
    bool fStarted = false;
    std::vector<RecordingClient*> fClients;
};

} // namespace pcivideotest
