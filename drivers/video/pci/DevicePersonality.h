// What differs between the card models: names, audio streams, the timed-packet types the card
// carries, the rules that check a configuration value before it is written, and whether the card
// runs its firmware updater. One personality per device, chosen from the model id the card reports.
#pragma once

#include "libkern/OSTypes.h"

class com_orvo_driver_PCIVideo_Device;

// One stereo stream of the card's audio engine.
struct StreamDescription
{
    UInt32 direction;     // 0 output, 1 input (8-bit value in a 32-bit slot)
    UInt32 offset;        // byte offset of the pair within one sample frame of the DMA buffer
    const char* category; // "HDMI", "Audio A", ...; streams are named "%s %d-%d"
    int firstChannel;     // the first of the pair's two channel numbers
};

// Timed-packet types carried in the host block.
typedef int IsochType;

// Audio-bank quadlet (0x2000004) fields.
namespace PCIVideoBanks
{
constexpr UInt32 kInputBankAMask = 0x07;
constexpr UInt32 kInputBankBShift = 4;
constexpr UInt32 kInputBankBMask = 0x70;
constexpr UInt32 kOutputRouteShifts[4] = {8, 10, 12, 14};
constexpr UInt32 kRouteOff = 0, kRouteLow = 1, kRouteHigh = 2, kRouteInvalid = 3;
} // namespace PCIVideoBanks

// Both input-bank sources as validated, [mode format is 5][bank A source][bank B source].
extern const UInt32 gBankSettings[2][5][6];

// The device holds its personality through this base and deletes it through it: the destructor
// is virtual so that the concrete class (with its own members) is destroyed whole.
class DevicePersonality
{
public:
    // The personality for a model id (quadlet 0 & 0x1FF), or null for a model the driver does not
    // know. Bit 6 marks a card reached over Thunderbolt.
    static DevicePersonality* CreatePersonality(UInt32 modelId, com_orvo_driver_PCIVideo_Device* device);
    virtual ~DevicePersonality() = default;
    DevicePersonality(const DevicePersonality&) = delete;
    DevicePersonality& operator=(const DevicePersonality&) = delete;

    virtual const char* GetDeviceName() = 0;
    virtual const char* GetDeviceShortName() = 0;
    virtual int GetNumberOfStreams() = 0;
    virtual StreamDescription GetNthStreamDescription(int n) = 0;
    virtual bool SupportsIsochType(IsochType type);
    // False refuses the write; the values may be changed in place.
    virtual bool ValidateCSRValue(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2) = 0;
    virtual bool IsFirmwareUpdateMode();
    virtual bool IsThunderboltDevice();
    virtual int GetChannelNumberOfHdmiInput() = 0;

protected:
    DevicePersonality(com_orvo_driver_PCIVideo_Device* device, bool thunderbolt)
        : fDevice(device), fThunderbolt(thunderbolt)
    {
    }

    com_orvo_driver_PCIVideo_Device* fDevice;
    UInt8 fThunderbolt;
};

class DevicePersonalityLumac : public DevicePersonality
{
public:
    DevicePersonalityLumac(com_orvo_driver_PCIVideo_Device* device, bool thunderbolt)
        : DevicePersonality(device, thunderbolt)
    {
    }
    const char* GetDeviceName() override { return "Lumac"; }
    const char* GetDeviceShortName() override { return "Lumac"; }
    int GetNumberOfStreams() override;
    StreamDescription GetNthStreamDescription(int n) override;
    bool ValidateCSRValue(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2) override;
    int GetChannelNumberOfHdmiInput() override { return 3; }
};

class DevicePersonalityOQLSDI : public DevicePersonality
{
public:
    DevicePersonalityOQLSDI(com_orvo_driver_PCIVideo_Device* device, bool thunderbolt)
        : DevicePersonality(device, thunderbolt)
    {
    }
    const char* GetDeviceName() override { return "OQL-SDI"; }
    const char* GetDeviceShortName() override { return "OQL-SDI"; }
    int GetNumberOfStreams() override;
    StreamDescription GetNthStreamDescription(int n) override;
    bool SupportsIsochType(IsochType type) override { return type >= 0 && type <= 2; }
    bool ValidateCSRValue(UInt32 address, UInt32& q0, UInt32& q1, UInt32& q2) override;
    int GetChannelNumberOfHdmiInput() override;

    // Output channels (bit n = channel n + 1) that a route of the bank at bit position `bank` may
    // feed at the device's current standard and sample rate.
    UInt32 BankToChannelMask(UInt32 bank);
    UInt32 ValidateInputBanks(UInt32 q0);
    UInt32 ValidateOutputBanks(UInt32 q0);
    UInt32 GetLastBankQuadlet() const { return fLastBankQuadlet; }

private:
    UInt32 fLastBankQuadlet = 0;
};

class FirmwareUpdatePersonality : public DevicePersonality
{
public:
    const char* GetDeviceShortName() override { return GetDeviceName(); }
    int GetNumberOfStreams() override { return 0; }
    StreamDescription GetNthStreamDescription(int) override { return StreamDescription{0, 0, "", 0}; }
    bool ValidateCSRValue(UInt32, UInt32&, UInt32&, UInt32&) override { return true; }
    bool IsFirmwareUpdateMode() override { return true; }
    int GetChannelNumberOfHdmiInput() override { return 0; }

protected:
    using DevicePersonality::DevicePersonality;
};

class DevicePersonalityLumac_FirmwareUpdate : public FirmwareUpdatePersonality
{
public:
    DevicePersonalityLumac_FirmwareUpdate(com_orvo_driver_PCIVideo_Device* device, bool thunderbolt)
        : FirmwareUpdatePersonality(device, thunderbolt)
    {
    }
    const char* GetDeviceName() override { return "Lumac"; }
};

class DevicePersonalityOQLSDI_FirmwareUpdate : public FirmwareUpdatePersonality
{
public:
    DevicePersonalityOQLSDI_FirmwareUpdate(com_orvo_driver_PCIVideo_Device* device, bool thunderbolt)
        : FirmwareUpdatePersonality(device, thunderbolt)
    {
    }
    const char* GetDeviceName() override { return "OQL-SDI"; }
};
