// A simulated USB device with one isochronous OUT endpoint that keeps what the host sent, and
// the controller, interface and pipe around it, on the virtual machine clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "clock/MachineClock.h"
#include "SimUSB/SimUSBController.h"
#include "support/com_orvo_driver_FWA_IOCommandRemoveLock.h"
#include "support/TestHelpers.h"
#include "usb/IOUSBDevice.h"
#include "usb/IOUSBInterface.h"
#include "usb/IOUSBPipe.h"

namespace usbtest
{
// Keeps every isochronous OUT packet the host sends, with its microframe number, until a test
// collects them with Take. IsocOutBench supplies the path to it: it starts the virtual clock,
// plugs the model into a simulated controller, then opens device, interface and pipe in that
// order, since each is found through the one before. Its destructor undoes this and checks that no
// clock event is left over.
class RecordingDevice : public SimUSBDeviceModel
{
public:
    struct Microframe
    {
        UInt64 number;
        std::vector<uint8_t> bytes;
    };

    USBDeviceDescriptor Descriptor() const override
    {
        USBDeviceDescriptor d;
        d.productID = 53;
        USBInterfaceDescriptor iface;
        // Alternate 0 has no endpoints; the isochronous OUT endpoint belongs to alternate 1 alone.
        iface.alternates.push_back(USBAlternateSetting{0, {}});
        iface.alternates.push_back(
            USBAlternateSetting{1, {USBEndpointDescriptor{1, kUSBOut, kUSBIsoc, 3072, 1}}});
        d.configurations.push_back(USBConfigurationDescriptor{1, {iface}});
        return d;
    }
    bool InterruptOut(UInt8, const uint8_t*, UInt32) override { return true; }
    UInt32 IsocIn(UInt8, UInt64, uint8_t*, UInt32) override { return 0; }
    void IsocOut(UInt8, UInt64 microframe, const uint8_t* bytes, UInt32 length) override
    {
        std::lock_guard<std::mutex> hold(fLock);
        // The bytes are copied, so a record stays valid whatever happens to the host's buffer. A
        // packet of length 0 still adds an entry, with no bytes.
        fReceived.push_back(Microframe{microframe, std::vector<uint8_t>(bytes, bytes + length)});
    }
    std::vector<Microframe> Take()
    {
        std::lock_guard<std::mutex> hold(fLock);
        std::vector<Microframe> out;
        // The swap empties fReceived under the lock, so each packet is handed out once and a
        // second Take returns just what came in between.
        out.swap(fReceived);
        return out;
    }

private:
    std::mutex fLock;
    std::vector<Microframe> fReceived;
};

// The controller with the device plugged in and its isochronous OUT pipe open.
class IsocOutBench
{
public:
    IsocOutBench()
    {
        MachineClock::UseVirtualClock(1'000'000'000);
        fController = SimUSBController::Make();
        fModel = std::make_shared<RecordingDevice>();
        fDevice = fController->Plug(fModel);
        fOwner = new IOService;
        fOwner->init(nullptr);
        fOwner->attach(fDevice);
        EXPECT_TRUE(fDevice->open(fOwner));
        EXPECT_EQ(fDevice->SetConfiguration(fOwner, 1), kIOReturnSuccess);
        fInterface = fDevice->FindNextInterface();
        // gtest's ASSERT macros cannot be used in a constructor, so a failed step is recorded and
        // setup runs on; hence the null checks here and in the destructor.
        EXPECT_TRUE(fInterface && fInterface->open(fOwner, 1));
        IOUSBFindEndpointRequest request{kUSBIsoc, kUSBOut};
        fPipe = fInterface ? fInterface->FindNextPipe(nullptr, &request) : nullptr;
        EXPECT_NE(fPipe, nullptr);
        fLock = com_orvo_driver_FWA_IOCommandRemoveLock::withWorkLoop(fController->getWorkLoop());
        EXPECT_NE(fLock, nullptr);
    }
    ~IsocOutBench()
    {
        if (fInterface)
            fInterface->close(fOwner);
        if (fLock)
            fLock->release();
        fController->Stop();
        fController->release();
        fOwner->release();
        // Lets events still queued on the virtual clock run out before they are counted; the real
        // clock comes back after that.
        MachineClock::Advance(10 * testsupport::kMs);
        EXPECT_EQ(MachineClock::PendingEvents(), 0u);
        MachineClock::UseRealClock();
    }
    // The destructor releases raw pointers, so a copy would release them twice.
    IsocOutBench(const IsocOutBench&) = delete;
    IsocOutBench& operator=(const IsocOutBench&) = delete;

    UInt64 FrameNumber() const { return fController->GetFrameNumber(); }

    SimUSBController* fController = nullptr;
    std::shared_ptr<RecordingDevice> fModel;
    IOUSBDevice* fDevice = nullptr;
    IOService* fOwner = nullptr;
    IOUSBInterface* fInterface = nullptr;
    IOUSBPipe* fPipe = nullptr;
    com_orvo_driver_FWA_IOCommandRemoveLock* fLock = nullptr;
};
} // namespace usbtest
