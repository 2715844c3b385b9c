/*
 * Turns frame rates and formats into bit fields of one register word and back. Both setters go
 * through SetField, which changes the held word without sending it, so a caller can set format and
 * rate in either order and the pair may disagree for a while. CommitChanges settles this: Validate
 * replaces a rate id the format does not take, then the word goes to the card.
 */
#include "pci/PCIConfigModeImpl.h"

#include "pci/PCIVideoRegisters.h"

#include <cmath>

namespace
{
constexpr double kRateTolerance = 0.02;
constexpr unsigned long kRateID25 = 0x2000;
constexpr unsigned long kRateID2997 = 0x3000;
constexpr unsigned long kRateID30 = 0x4000;
constexpr unsigned long kRateID50 = 0x5000;
constexpr unsigned long kRateID5994 = 0x6000;
constexpr unsigned long kRateID60 = 0x7000;
} // namespace

PCIConfigModeImpl::PCIConfigModeImpl(VideoConfig& owner) : PCIConfigMode(owner, PCIVideo::kAddrMode) {}

unsigned long PCIConfigModeImpl::GetFrameRateID()
{
    return Get() & kRateMask;
}

double PCIConfigModeImpl::GetFWFrameRateValue()
{
    const unsigned long id = GetFrameRateID();
    if (id > 0x7FFF)
        return 0;
    return PCIVideo::kFrameRates[id >> 12];
}

bool PCIConfigModeImpl::IsNTSC()
{
    return GetFormat() == kFormatNTSC;
}

bool PCIConfigModeImpl::IsProgressive()
{
    const unsigned long format = GetFormat();
    return format == kFormat720p || format == kFormat1080p || format == kFormat1080PsF;
}

unsigned long PCIConfigModeImpl::GetFlags()
{
    return 0;
}

void PCIConfigModeImpl::SetField(unsigned long mask, unsigned long value, VideoConfig::SendOption option,
                                 bool notify)
{
    // `value` is already in register position and is not shifted: with the word at 0x3104, mask
    // 0xF00 and value 0x200 give 0x3204. Bits of `value` outside the mask are dropped, so
    // neighbouring fields survive.
    Set((Get() & ~mask) | (value & mask), option, notify);
}

void PCIConfigModeImpl::SetFrameRateID(unsigned long id)
{
    SetField(kRateMask, id, VideoConfig::kCacheOnly, true);
}

void PCIConfigModeImpl::SetFWFrameRateValue(double rate)
{
    // An exact match returns before the write, so setting the present rate causes no notification.
    if (rate == GetFWFrameRateValue())
        return;
    unsigned long id = kRateID2997;
    // 29.97 and 30 lie 0.03 apart, so the tolerance of 0.02 keeps a request for 30 from matching
    // 29.97.
    for (unsigned long i = 0; i < std::size(PCIVideo::kFrameRates); ++i)
        if (std::fabs(PCIVideo::kFrameRates[i] - rate) <= kRateTolerance)
        {
            id = i << 12;
            break;
        }
    SetFrameRateID(id);
}

unsigned long PCIConfigModeImpl::ValidRateID(unsigned long format, unsigned long rateID)
{
    switch (format)
    {
    case kFormatNTSC:
        return kRateID2997;
    case kFormatPAL:
        return kRateID25;
    // Subtracting 0x3000 steps three ids down, 0x6000 to 0x3000 for example, and relies on the
    // spacing of the id constants.
    case kFormat1080p:
    case kFormat1080PsF:
        // 50, 59.94 and 60 become their half rates.
        if (rateID == kRateID50 || rateID == kRateID5994 || rateID == kRateID60)
            return rateID - 0x3000;
        return rateID;
    case kFormat1080i:
        if (rateID == kRateID50)
            return kRateID25;
        if (rateID == kRateID60)
            return kRateID30;
        if (rateID == kRateID25 || rateID == kRateID2997 || rateID == kRateID30)
            return rateID;
        // 59.94 ends here too, which gives its half rate.
        return kRateID2997;
    default: // 720p and others: every rate
        return rateID;
    }
}

void PCIConfigModeImpl::Validate()
{
    SetFrameRateID(ValidRateID(GetFormat(), GetFrameRateID()));
}

void PCIConfigModeImpl::CommitChanges(bool)
{
    // Must precede SendNow, since the correction is itself just a cached change.
    Validate();
    SendNow();
}

void PCIConfigModeImpl::SetFormat(unsigned long format)
{
    SetField(kFormatMask, format, VideoConfig::kCacheOnly, true);
}

unsigned long PCIConfigModeImpl::GetFormat()
{
    return Get() & kFormatMask;
}
