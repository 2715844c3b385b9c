/*
 * Keeps the ring of equal frame slots behind a capture or playback mode, and sets the card to the
 * mode's format. The ring starts in process memory and can move into memory mapped from the driver
 * by AdoptDriverRing. Lend and TakeBack record which frames are out; a ring freed while frames are
 * out is retired and released when its last frame returns. fLendLock guards these records, while
 * the global mutex guards the format.
 */
#include "pci/PCIVideoMode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "UI/Mutex.h"
#include "pci/PCIConfigModeImpl.h"
#include "pci/PCIVideoConfig.h"
#include "pci/PCIVideoFormat.h"

namespace
{
constexpr int kNoMemory = -50;
constexpr uint32_t kDriverRingMemoryType = 0;

size_t PageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}
} // namespace

// Members are initialised in declaration order, so fConfig must be declared before fPCI and
// fFormat, which read it.
PCIVideoMode::PCIVideoMode(VideoIsoc& isoc)
    : VideoMode(isoc), fConfig(isoc.GetConfig()), fPCI(fConfig ? fConfig->GetPCIVideoConfig(false) : nullptr),
      fFormat(fConfig)
{
}

VideoFormat PCIVideoMode::HardwareFormat() const
{
    return VideoFormat(fFormat.GetHardwareFormat(fConfig));
}

void PCIVideoMode::SetFormat(const VideoFormat& format, double frameRate)
{
    Zorbine::GlobalMutexLocker hold("PCIVideoMode::SetFormat");
    // A change is silently ignored while the mode is active, since the ring was sized for the
    // current format.
    if (fActive || !fPCI || !IsUsableFormat(format))
        return;
    fFormat = format;
    SetCardFormat(*fPCI, format, frameRate);
}

VideoFormat PCIVideoMode::GetFormat()
{
    Zorbine::GlobalMutexLocker hold("PCIVideoMode::GetFormat");
    return fFormat;
}

PCIVideoMode::~PCIVideoMode()
{
    // Memory goes here even if frames are still lent, so their holders must be finished with the
    // slots by now.
    std::lock_guard<std::mutex> g(fLendLock);
    Release(fRing);
    for (Ring& r : fRetired)
        Release(r);
    fRetired.clear();
}

void PCIVideoMode::Release(Ring& ring)
{
    if (ring.bytes)
    {
        // A connection marks memory mapped from the driver, which must be unmapped; without one it
        // came from aligned_alloc. The reset below makes a second Release harmless.
        if (ring.connection)
            IOConnectUnmapMemory64(ring.connection, kDriverRingMemoryType, mach_task_self(),
                                   reinterpret_cast<uintptr_t>(ring.bytes));
        else
            std::free(ring.bytes);
    }
    ring = Ring();
}

void PCIVideoMode::AllocateVideoBuffer(uint32_t slots, uint32_t slotSize)
{
    FreeVideoBuffer();
    fSlotCount = slots;
    fSlotSize = slotSize;
    const size_t bytes = static_cast<size_t>(slots) * slotSize;
    if (bytes == 0)
        throw kNoMemory;
    const size_t page = PageSize();
    // The size is rounded up to whole pages, as aligned_alloc wants a multiple of the alignment:
    // 10000 bytes with 4096-byte pages become 12288. The memory is not cleared.
    auto* ring = static_cast<unsigned char*>(std::aligned_alloc(page, (bytes + page - 1) / page * page));
    if (!ring)
        throw kNoMemory;
    std::lock_guard<std::mutex> g(fLendLock);
    fRing.bytes = ring;
    fRing.length = bytes;
}

void PCIVideoMode::FreeVideoBuffer()
{
    {
        std::lock_guard<std::mutex> g(fLendLock);
        if (fRing.lent.empty())
            Release(fRing);
        else
        {
            // Lent frames still point into this memory, so ownership moves to fRetired and
            // TakeBack releases it later.
            fRetired.push_back(fRing);
            fRing = Ring();
        }
    }
    fSlotCount = 0;
}

unsigned char* PCIVideoMode::SlotOf(int64_t frame) const
{
    if (!fRing.bytes || fSlotCount == 0)
        return nullptr;
    const int64_t count = fSlotCount;
    // The remainder of a negative number is negative in C++, so count is added: with 4 slots,
    // frame -1 gives slot 3 and frame 5 gives slot 1.
    const int64_t slot = ((frame % count) + count) % count;
    return fRing.bytes + static_cast<size_t>(slot) * fSlotSize;
}

bool PCIVideoMode::AdoptDriverRing(PCIVideoConfig& config)
{
    const io_connect_t connection = config.GetConnection();
    if (!connection || !fRing.bytes)
        return false;
    mach_vm_address_t at = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory64(connection, kDriverRingMemoryType, mach_task_self(), &at, &size,
                             kIOMapAnywhere) != kIOReturnSuccess)
        return false;
    Ring mapped;
    mapped.bytes = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(at));
    mapped.length = fRing.length;
    // Set before the size check, so that Release unmaps this memory rather than passing it to
    // free.
    mapped.connection = connection;
    if (size < fRing.length)
    {
        Release(mapped);
        return false;
    }
    // The contents move along with the ring. Slot addresses taken before the switch are stale
    // afterwards and must be fetched again with SlotOf.
    std::memcpy(mapped.bytes, fRing.bytes, fRing.length);
    std::lock_guard<std::mutex> g(fLendLock);
    mapped.lent = std::move(fRing.lent);
    Release(fRing);
    fRing = std::move(mapped);
    return true;
}

void PCIVideoMode::ConvertVideoFormat(VideoConfig*, const VideoFormat& format, unsigned long& out, double)
{
    // The height picks the code, and only 1080 lines look at the variant; one that is neither
    // progressive nor PsF becomes 1080i. Heights not listed, such as 486 and 480, become NTSC.
    switch (format.Height())
    {
    case 720:
        out = PCIConfigModeImpl::kFormat720p;
        break;
    case 1080:
    {
        const unsigned long variant = format.GetFlags() & PCIVideoFormat::kVariantMask;
        out = variant == PCIVideoFormat::kVariantProgressive ? PCIConfigModeImpl::kFormat1080p
              : variant == PCIVideoFormat::kVariantPsF       ? PCIConfigModeImpl::kFormat1080PsF
                                                             : PCIConfigModeImpl::kFormat1080i;
        break;
    }
    case 576:
        out = PCIConfigModeImpl::kFormatPAL;
        break;
    default:
        out = PCIConfigModeImpl::kFormatNTSC;
        break;
    }
}

void PCIVideoMode::Lend(VideoFrame* frame, uint32_t slot)
{
    std::lock_guard<std::mutex> g(fLendLock);
    fRing.lent.push_back({frame, slot});
}

bool PCIVideoMode::TakeBack(VideoFrame* frame)
{
    std::lock_guard<std::mutex> g(fLendLock);
    const auto same = [frame](const Lent& l) { return l.frame == frame; };
    auto it = std::find_if(fRing.lent.begin(), fRing.lent.end(), same);
    if (it != fRing.lent.end())
    {
        fRing.lent.erase(it);
        return true;
    }
    // The frame may come from a ring that was freed while it was out. Release comes before erase,
    // which drops the record of the memory; erase also invalidates r, hence the return straight
    // after.
    for (auto r = fRetired.begin(); r != fRetired.end(); ++r)
    {
        auto l = std::find_if(r->lent.begin(), r->lent.end(), same);
        if (l == r->lent.end())
            continue;
        r->lent.erase(l);
        if (r->lent.empty())
        {
            Release(*r);
            fRetired.erase(r);
        }
        return true;
    }
    return false;
}

bool PCIVideoMode::IsSlotLent(uint32_t slot) const
{
    // Looks at the current ring only: a frame out from a retired ring does not block the slot with
    // the same number.
    std::lock_guard<std::mutex> g(fLendLock);
    return std::any_of(fRing.lent.begin(), fRing.lent.end(),
                       [slot](const Lent& l) { return l.slot == slot; });
}

const PCIVideoFormat* PCIVideoMode::PCIFormat(const VideoFormat& format)
{
    return dynamic_cast<const PCIVideoFormat*>(format.GetImpl());
}

bool PCIVideoMode::IsUsableFormat(const VideoFormat& format)
{
    return PCIFormat(format) && format.IsValid();
}

void PCIVideoMode::SetCardFormat(PCIVideoConfig& config, const VideoFormat& format, double frameRate)
{
    auto* mode = dynamic_cast<VideoConfig::PCIConfigMode*>(config.GetPCIConfigMode());
    if (!mode)
        return;
    // A rate of 0 means the rate the card's configuration already has.
    if (frameRate == 0)
        frameRate = mode->GetFWFrameRateValue();
    unsigned long code = 0;
    ConvertVideoFormat(&config, format, code, frameRate);
    mode->SetFormat(code);
    // Rates of 23 or less are not written, so the configured rate stays; 23.98 passes. The commit
    // comes last, after both format and rate are set.
    if (frameRate > 23)
        mode->SetFWFrameRateValue(frameRate);
    mode->CommitChanges(true);
}
