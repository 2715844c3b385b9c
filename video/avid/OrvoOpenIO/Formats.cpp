/*
 * Translates between the host's format objects and the library's VideoFormat in both directions.
 * EnumerateSupportedFormats combines rasters, pixel formats and rates, keeps what the device
 * supports and has CreateAvidFormat fill a host object for each; it appends, so a second call
 * would add the entries again. SetFormat goes the other way, using DetermineFormatFlags, and
 * stores one record per direction for the getters. ConfigChanged rewrites those records when the
 * PsF preference changes.
 */
#include "Formats.h"

#include "ErrorHelper.h"
#include "OrvoDevice.h"

#include <memory>

namespace AvidPlugIn
{
namespace
{
constexpr unsigned long k2vuy = 0x32767579; // '2vuy'
constexpr unsigned long kv210 = 0x76323130; // 'v210'
constexpr unsigned long kSoftwareOnly = 0x400;
constexpr uint32_t kProgressive = 256;

// One raster to offer: the library's flags and the field order reported to the host, which rates
// up to 24 override with kProgressive.
struct Group
{
    unsigned long flags;
    uint32_t fieldOrder;
};
// In the order the host lists them: 486, 576, 720, 1080 interlaced, 1080 progressive.
constexpr Group kGroups[] = {{0x4, 4096}, {0x2, 512}, {0x8, 256}, {0x110, 512}, {0x210, 256}};
constexpr unsigned long kPixelFormats[] = {k2vuy, kv210};
} // namespace

Formats::Formats(IACFComponentFactory* factory, OrvoDevice* device)
    : fFactory(factory),
      fDevice(device), fRecords{{VideoFormat(device->GetConfig(), k2vuy, 0x4), 29.97, false},
                                {VideoFormat(device->GetConfig(), k2vuy, 0x4), 29.97, false}},
      fPsfPreferred(device->Is1080PsfPreferred())
{
}

Formats::~Formats()
{
    for (HWSDK::IVideo_BasicFormat* format : fList)
        format->Release();
}

uint32_t Formats::AddRef()
{
    return fRefCount.fetch_add(1) + 1;
}

uint32_t Formats::Release()
{
    // The count is taken from the atomic operation itself; a second read could see another
    // thread's change, and two callers could then both find 0.
    const uint32_t left = fRefCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

unsigned long Formats::DetermineFormatFlags(uint32_t lines, uint32_t fieldOrder, bool psfPreferred,
                                            bool input)
{
    // Playback formats carry the extra bit 0x80: 576 lines with field order 4096 give 0xC42 for
    // capture and 0xCC2 for playback.
    const unsigned long p = input ? 0 : 0x80;
    switch (lines)
    {
    case 480:
        return p | 0xC24;
    case 486:
        return p | 0xC04;
    case 576:
        return p | (fieldOrder == 4096 ? 0xC42 : 0xC02);
    case 720:
        return p | 0xC08;
    case 1080:
        if (fieldOrder != kProgressive)
            return p | 0xD10;
        // Bits 8 and 9 tell the 1080 variants apart: 1 interlaced, 2 progressive, 3 progressive as
        // PsF. ConfigChanged relies on these values.
        return p | (psfPreferred ? 0xF10 : 0xE10);
    default:
        return p | 0xC00;
    }
}

ACFRESULT Formats::EnumerateSupportedFormats()
{
    try
    {
        const VideoConfigPtr config = fDevice->GetConfig();
        for (const Group& group : kGroups)
            for (unsigned long pixelFormat : kPixelFormats)
            {
                const VideoFormat format(config, pixelFormat, group.flags | kSoftwareOnly);
                // The device is asked about the matching hardware format, not the software one
                // offered to the host. An unsupported raster is skipped without an error.
                const VideoFormat hardware(format.GetHardwareFormat(config));
                if (!fDevice->DoesHWSupportFormat(hardware))
                    continue;
                const unsigned long rates = format.GetNumPossibleFrameRates();
                for (unsigned long n = 0; n < rates; ++n)
                {
                    const double rate = format.GetNthPossibleFrameRate(n);
                    // Only the interlaced 1080 group has 0x100, so 1080 at 23.976 can come from
                    // the progressive group alone.
                    if ((group.flags & 0x100) && rate <= 24)
                        continue;
                    const uint32_t order = rate <= 24 ? kProgressive : group.fieldOrder;
                    // An NTSC format is listed twice, without and then with the Japan setting; any
                    // other format stops after the first.
                    for (bool japan : {false, true})
                    {
                        if (japan && !format.IsNTSC())
                            break;
                        HWSDK::IVideo_BasicFormat* entry = nullptr;
                        const ACFRESULT result = CreateAvidFormat(&entry, format, rate, order, japan);
                        if (ACFFAILED(result))
                            return result;
                        // The reference obtained at creation passes to the list and is released in
                        // the destructor.
                        fList.push_back(entry);
                    }
                }
            }
        return ACF_OK;
    }
    catch (ACFRESULT code)
    {
        // Both handlers turn exceptions into result codes, so none reaches the caller; entries
        // already added stay in the list.
        return code;
    }
    catch (...)
    {
        return ACF_E_UNEXPECTED;
    }
}

ACFRESULT Formats::CreateAvidFormat(HWSDK::IVideo_BasicFormat** out, const VideoFormat& format, double rate,
                                    uint32_t fieldOrder, bool ntscJapan)
{
    // The packing is settled before the object is created, so an unknown pixel format returns with
    // nothing to release.
    uint32_t packing = 0;
    if (format.QTFormat() == k2vuy)
        packing = 1;
    else if (format.QTFormat() == kv210)
        packing = 1024;
    else
        return ORVO_LOG_ERR(ACF_E_INVALIDARG, "ACF_E_INVALIDARG");
    void* object = nullptr;
    ACFRESULT result = fFactory->CreateInstance(HWSDK::ACFCompID_HWSDKVideoFormat, nullptr,
                                                HWSDK::IID_IVideo_BasicFormat, &object);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    if (!object)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    auto* entry = static_cast<HWSDK::IVideo_BasicFormat*>(object);
    const auto width = static_cast<uint32_t>(format.Width());
    const auto height = static_cast<uint32_t>(format.Height());
    // The host's setters in its order; the constants 2, 1, 256 and 1 are the host's.
    entry->SetFormatClass(2);
    entry->SetDefinition(height < 720 ? 4 : 8);
    entry->SetColorSpace(1);
    entry->SetPixelPacking(packing);
    entry->SetFieldOrder(fieldOrder);
    entry->SetSampling(256);
    entry->SetAspect(1);
    entry->SetStoredWidth(width);
    entry->SetStoredHeight(height);
    entry->SetDisplayWidth(width);
    entry->SetDisplayHeight(height);
    // The fraction is cut off: 29.97 is stored as 29 and 23.976 as 23. SetFormat maps these whole
    // numbers back.
    entry->SetFrameRate(static_cast<uint32_t>(rate));
    entry->SetNTSCJapan(format.IsNTSC() && ntscJapan);
    *out = entry;
    return ACF_OK;
}

uint32_t Formats::GetNumberOfSupportedFormats() const
{
    return static_cast<uint32_t>(fList.size());
}

HWSDK::IVideo_BasicFormat* Formats::GetNthSupportedFormat(uint32_t n) const
{
    if (n >= fList.size())
        return nullptr;
    // The caller gets a reference of its own, so releasing it leaves the list's in place.
    fList[n]->AddRef();
    return fList[n];
}

ACFRESULT Formats::SetFormat(HWSDK::IVideo_BasicFormat* format, bool input)
{
    if (!format)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    uint32_t order = 0, lines = 0, packing = 0, rate = 0;
    bool japan = false;
    format->GetFieldOrder(&order);
    format->GetStoredHeight(&lines);
    format->GetPixelPacking(&packing);
    format->GetFrameRate(&rate);
    format->GetNTSCJapan(&japan);
    const unsigned long flags = DetermineFormatFlags(lines, order, fPsfPreferred, input);
    Record& record = Of(input);
    // Packing 1024 selects v210; any other value is taken as 2vuy.
    record.format = VideoFormat(fDevice->GetConfig(), packing == 1024 ? kv210 : k2vuy, flags);
    // Undoes the truncation made in CreateAvidFormat: 59 becomes 59.94, while 25 or 30 is used as
    // it stands.
    switch (rate)
    {
    case 29:
        record.rate = 29.97;
        break;
    case 59:
        record.rate = 59.94;
        break;
    case 23:
        record.rate = 23.976;
        break;
    default:
        record.rate = rate;
        break;
    }
    // DetermineFormatFlags sets 0x4 only for 480 and 486 lines, so the Japan setting is dropped
    // for other rasters.
    record.ntscJapan = (flags & 0x4) && japan;
    return ACF_OK;
}

VideoFormat Formats::GetFormat(bool input) const
{
    return Of(input).format;
}

double Formats::GetFrameRate(bool input) const
{
    return Of(input).rate;
}

bool Formats::IsNTSCJapan(bool input) const
{
    return Of(input).ntscJapan;
}

void Formats::ConfigChanged()
{
    const bool preferred = fDevice->Is1080PsfPreferred();
    if (preferred == fPsfPreferred)
        return;
    fPsfPreferred = preferred;
    for (bool input : {false, true})
    {
        Record& record = Of(input);
        // Variants 2 and 3 arise only from progressive 1080, so the line count and field order can
        // be passed as constants. Pixel format, rate and Japan setting are kept.
        const unsigned long variant = (record.format.GetFlags() >> 8) & 3;
        if (variant == 2 || variant == 3)
            record.format = VideoFormat(fDevice->GetConfig(), record.format.QTFormat(),
                                        DetermineFormatFlags(1080, kProgressive, preferred, input));
    }
}
} // namespace AvidPlugIn
