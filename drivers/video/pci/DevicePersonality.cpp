/*
 * Holds what differs between the card models: their stream tables and the rules that configuration
 * quadlets must meet. CreatePersonality picks the class from the model id, and ValidateCSRValue
 * then corrects a quadlet in place, or returns false to refuse it. On the OQLSDI model a write of
 * the audio banks also switches the device's outputs and is remembered in fLastBankQuadlet, from
 * which the HDMI input's channel is later worked out.
 */
#include "DevicePersonality.h"

#include <algorithm>

#include "com_orvo_driver_PCIVideo_Device.h"
#include "PCIVideoHostBlock.h"

namespace
{
constexpr StreamDescription kLumacStreams[14] = {
    {1, 38, "Analog", 1},  {1, 8, "HDMI", 1},     {1, 14, "HDMI", 3},    {1, 20, "HDMI", 5},
    {1, 26, "HDMI", 7},    {1, 32, "S/PDIF", 1},  {0, 0, "Audio A", 1},  {0, 6, "Audio A", 3},
    {0, 12, "Audio A", 5}, {0, 18, "Audio A", 7}, {0, 24, "Audio B", 1}, {0, 30, "Audio B", 3},
    {0, 36, "Audio B", 5}, {0, 42, "Audio B", 7},
};
constexpr StreamDescription kOQLSDIStreams[16] = {
    {1, 8, "Audio A", 1},  {1, 14, "Audio A", 3}, {1, 20, "Audio A", 5}, {1, 26, "Audio A", 7},
    {1, 32, "Audio B", 1}, {1, 38, "Audio B", 3}, {1, 44, "Audio B", 5}, {1, 50, "Audio B", 7},
    {0, 0, "Audio A", 1},  {0, 6, "Audio A", 3},  {0, 12, "Audio A", 5}, {0, 18, "Audio A", 7},
    {0, 24, "Audio B", 1}, {0, 30, "Audio B", 3}, {0, 36, "Audio B", 5}, {0, 42, "Audio B", 7},
};
constexpr StreamDescription kNoStream = {0, 0, "", 0};

constexpr UInt32 kModelLumac = 1;
constexpr UInt32 kModelOQLSDI = 2;
constexpr UInt32 kModelFirmwareUpdate = 0x100;
constexpr UInt32 kModelThunderbolt = 0x40;
constexpr UInt32 kModelMask = 0x1FF;

constexpr int kTrimLowest = -12;
constexpr int kTrimHighest = 22;
} // namespace

// Indexed by mode (1 for mode format 5), bank A source and bank B source; the result holds the
// allowed pair, A in the low hex digit and B in the high one. No entry gives both banks the same
// source: asking for 1 and 1 yields 0x51. The first half uses source 2 where the second uses 3,
// whichever of the two was asked for.
const UInt32 gBankSettings[2][5][6] = {
    {
        {0x50, 0x10, 0x20, 0x20, 0x50, 0x50},
        {0x01, 0x51, 0x21, 0x21, 0x51, 0x51},
        {0x02, 0x12, 0x52, 0x52, 0x42, 0x52},
        {0x02, 0x12, 0x52, 0x52, 0x42, 0x52},
        {0x54, 0x54, 0x24, 0x24, 0x54, 0x54},
    },
    {
        {0x50, 0x10, 0x30, 0x30, 0x50, 0x50},
        {0x01, 0x51, 0x31, 0x31, 0x51, 0x51},
        {0x03, 0x13, 0x53, 0x53, 0x43, 0x53},
        {0x03, 0x13, 0x53, 0x53, 0x43, 0x53},
        {0x54, 0x54, 0x34, 0x34, 0x54, 0x54},
    },
};

// ---- DevicePersonality

DevicePersonality* DevicePersonality::CreatePersonality(UInt32 modelId,
                                                        com_orvo_driver_PCIVideo_Device* device)
{
    // Bits above the mask are ignored and the Thunderbolt bit is split off before the choice:
    // 0x342 becomes 0x142, which makes a Thunderbolt OQLSDI in firmware update mode. An unknown
    // model gives null.
    modelId &= kModelMask;
    const bool thunderbolt = (modelId & kModelThunderbolt) != 0;
    switch (modelId & ~kModelThunderbolt)
    {
    case kModelLumac:
        return new DevicePersonalityLumac(device, thunderbolt);
    case kModelOQLSDI:
        return new DevicePersonalityOQLSDI(device, thunderbolt);
    case kModelFirmwareUpdate | kModelLumac:
        return new DevicePersonalityLumac_FirmwareUpdate(device, thunderbolt);
    case kModelFirmwareUpdate | kModelOQLSDI:
        return new DevicePersonalityOQLSDI_FirmwareUpdate(device, thunderbolt);
    default:
        return nullptr;
    }
}

bool DevicePersonality::SupportsIsochType(IsochType)
{
    return false;
}

bool DevicePersonality::IsFirmwareUpdateMode()
{
    return false;
}

bool DevicePersonality::IsThunderboltDevice()
{
    return fThunderbolt != 0;
}

// ---- DevicePersonalityLumac

int DevicePersonalityLumac::GetNumberOfStreams()
{
    return 14;
}

StreamDescription DevicePersonalityLumac::GetNthStreamDescription(int n)
{
    // An index outside the table gets the empty description. The 14 here, in GetNumberOfStreams
    // and in the table's size must change together.
    return n >= 0 && n < 14 ? kLumacStreams[n] : kNoStream;
}

bool DevicePersonalityLumac::ValidateCSRValue(UInt32 address, UInt32& q0, UInt32&, UInt32&)
{
    using namespace PCIVideoBanks;
    if (address == PCIVideoHost::kQuadAudioTrims)
        return false;
    if (address == PCIVideoHost::kQuadAudioBanks)
    {
        // The inputs are fixed: bank A source 2, bank B source 4. The top route stays as written.
        q0 = (q0 & ~0xFFu) | 0x42;
        // Each route is a two-bit field; an invalid one is cleared to 0 and the others are left
        // alone.
        for (UInt32 shift : {8u, 10u, 12u})
            if (((q0 >> shift) & 3) == kRouteInvalid)
                q0 &= ~(3u << shift);
    }
    return true;
}

// ---- DevicePersonalityOQLSDI

int DevicePersonalityOQLSDI::GetNumberOfStreams()
{
    return 16;
}

StreamDescription DevicePersonalityOQLSDI::GetNthStreamDescription(int n)
{
    return n >= 0 && n < 16 ? kOQLSDIStreams[n] : kNoStream;
}

int DevicePersonalityOQLSDI::GetChannelNumberOfHdmiInput()
{
    using namespace PCIVideoBanks;
    // Relies on the last bank quadlet that ValidateCSRValue corrected. Bank A's channels count
    // from 1 and bank B's from 9; A wins, and 0 means that neither bank takes source 2.
    if ((fLastBankQuadlet & kInputBankAMask) == 2)
        return 1;
    if (((fLastBankQuadlet & kInputBankBMask) >> kInputBankBShift) == 2)
        return 9;
    return 0;
}

UInt32 DevicePersonalityOQLSDI::BankToChannelMask(UInt32 bank)
{
    const UInt32 rate = fDevice ? fDevice->GetSampleRate() : 48000;
    const UInt32 standard = fDevice ? fDevice->GetVideoStandard() : 0;
    // The bank is named by the bit position of its route field. Rates from 88200 up leave bank 14
    // no channels and, with standard 0 or 1, bank 12 only its first two. Without a device, 48000
    // applies and all eight stay.
    if (bank == 12)
        return (standard == 0 || standard == 1) && rate > 88199 ? 0x03 : 0xFF;
    if (bank == 14)
        return rate > 88199 ? 0x00 : 0xFF;
    return 0xFF;
}

UInt32 DevicePersonalityOQLSDI::ValidateInputBanks(UInt32 q0)
{
    using namespace PCIVideoBanks;
    UInt32 a = q0 & kInputBankAMask;
    UInt32 b = (q0 & kInputBankBMask) >> kInputBankBShift;
    // Sources beyond the table fall back to 0, which also keeps the lookup below within its 5 by 6
    // entries.
    if (a > 4)
        a = 0;
    if (b > 5)
        b = 0;
    const int five = fDevice && fDevice->GetModeFormat() == 5 ? 1 : 0;
    return (q0 & ~0x77u) | gBankSettings[five][a][b];
}

UInt32 DevicePersonalityOQLSDI::ValidateOutputBanks(UInt32 q0)
{
    using namespace PCIVideoBanks;
    // Collects the outputs in use, low group in bits 0-7 and high group in bits 8-15. At 96000
    // with standard 0, a route at shift 12 set to high adds 0x0300.
    UInt32 mask = 0;
    for (UInt32 shift : kOutputRouteShifts)
    {
        switch ((q0 >> shift) & 3)
        {
        case kRouteLow:
            mask |= BankToChannelMask(shift);
            break;
        case kRouteHigh:
            mask |= BankToChannelMask(shift) << 8;
            break;
        case kRouteInvalid:
            q0 &= ~(3u << shift);
            break;
        default:
            break;
        }
    }
    // Validation thus acts on the device at once, and a mask of 0 is passed on too.
    if (fDevice)
        fDevice->EnableAudioOutputs(mask);
    return q0;
}

bool DevicePersonalityOQLSDI::ValidateCSRValue(UInt32 address, UInt32& q0, UInt32& q1, UInt32&)
{
    if (address == PCIVideoHost::kQuadAudioTrims)
    {
        // Eight signed byte trims in q1:q0.
        UInt32* words[2] = {&q0, &q1};
        for (UInt32* w : words)
        {
            UInt32 out = 0;
            for (int i = 0; i < 4; i++)
            {
                // The byte is read as signed, so 0x80 is -128 and becomes -12, stored as 0xF4,
                // while 0x7F becomes 22, or 0x16. Going back through UInt8 keeps a negative trim's
                // sign bits out of the neighbouring bytes.
                const int v = std::clamp(int(SInt8(UInt8(*w >> (8 * i)))), kTrimLowest, kTrimHighest);
                out |= UInt32(UInt8(SInt8(v))) << (8 * i);
            }
            *w = out;
        }
        return true;
    }
    if (address == PCIVideoHost::kQuadAudioBanks)
    {
        q0 = ValidateOutputBanks(ValidateInputBanks(q0));
        // Stores the corrected value, not the one asked for, so the HDMI channel follows the
        // sources really chosen.
        fLastBankQuadlet = q0;
    }
    return true;
}
