// The box's clock sources: the model's table, the selection and its clock code, the name shown on
// the front panel and the selector control that publishes the choice.
#include <cstring>
#include <new>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "support/DriverLog.h"
#include "engine/EngineSlave.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"

namespace
{
constexpr UInt32 kNameBufferSize = 256;
// The front panel shows at most this many bytes of a name.
constexpr unsigned kPanelNameLength = sizeof(FWClockSource::fName);
// A name starting with this byte is the system's built-in audio.
constexpr char kBuiltInMark = 0x0B;

// Copies at most length bytes of a 16-byte NUL-padded name with strncpy's rules, terminating it
// when there is room.
void CopyEntryName(char* out, unsigned length, const char (&name)[16])
{
    // A null buffer or a zero length writes nothing at all.
    if (!out || !length)
        return;
    // strnlen stops at 16, because a 16-character name fills its field and has no terminator to
    // find.
    const size_t n = strnlen(name, sizeof name);
    // With length 256, an 8-character name copies 8 bytes and zeroes the other 248. With length
    // 16, a 16-character name fills the buffer and leaves it unterminated.
    const size_t copied = n < length ? n : length;
    std::memcpy(out, name, copied);
    if (copied < length)
        std::memset(out + copied, 0, length - copied);
}
} // namespace

// ---- the table

bool FWClockSourceTable::Init(const FWClockSource* table, unsigned long length)
{
    // The old entries go first, so a call that returns false leaves an empty table, and the source
    // must not be this table's own array.
    Free();
    // Only whole 32-byte entries are accepted: 96 bytes make three entries, 80 bytes are refused.
    if (!table || length % sizeof(FWClockSource) != 0)
        return false;
    const UInt32 count = UInt32(length / sizeof(FWClockSource));
    // Zero length with a non-null table succeeds and leaves the table empty.
    if (!count)
        return true;
    fEntries = new (std::nothrow) FWClockSource[count];
    if (!fEntries)
        return false;
    std::memcpy(fEntries, table, length);
    fCount = count;
    return true;
}

// Resetting the pointer and count lets Init and the destructor call this repeatedly without a
// double delete.
void FWClockSourceTable::Free()
{
    delete[] fEntries;
    fEntries = nullptr;
    fCount = 0;
}

static_assert(sizeof(FWClockSource) == 32, "a clock-source entry is 32 bytes");

// ---- selection

UInt32 com_orvo_driver_FWA_Box::GetCurrentClockSourceID()
{
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        // All three must hold, so an entry that became unavailable or got another clock code no
        // longer counts as the selection.
        if (e.fAvailable && e.fClockCode == fClockCode && e.fID == fClockSourceID)
            return fClockSourceID;
    }
    return GetInternalClockSource();
}

IOReturn com_orvo_driver_FWA_Box::ChangeClockSource(int id)
{
    UInt32 wanted = UInt32(id);
    // With every bit set the comparison below demands an exact id; only the engine case loosens
    // it.
    UInt32 mask = 0xFFFFFFFF;
    if (IsEngineClockSourceID(wanted))
    {
        // Any engine id matches the table's engine entry, but only while the engine's slave has a
        // master to follow; without one the default source is taken instead.
        EngineSlave* slave = fEngine ? fEngine->GetEngineSlave() : nullptr;
        // An engine id also keeps the loosened mask when there is no engine or no slave object to
        // ask.
        if (!slave || slave->IsMasterActive())
            mask = kEngineClockSourceMask;
        else
        {
            const UInt32 fallback = GetDefaultClockSourceIndex();
            // The mask stays full here, so the search looks for exactly the default entry's id, or
            // for 0 when the default index lies outside the table.
            wanted = fallback < fClockSources.fCount ? fClockSources.fEntries[fallback].fID : 0;
        }
    }

    const UInt32 count = fClockSources.fCount;
    // An index equal to count means nothing was found.
    UInt32 index = count;
    for (UInt32 i = 0; i < count; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        if (e.fAvailable && (e.fID & mask) == (wanted & mask))
        {
            index = i;
            break;
        }
    }
    if (index == count)
        index = GetDefaultClockSourceIndex();
    // The default index may lie outside the table, for instance when the table is empty. The entry
    // is then null, and id, clock code and address source all become 0.
    const FWClockSource* entry = index < count ? &fClockSources.fEntries[index] : nullptr;

    // The table's id is stored, not the caller's, since an engine id may match under the mask only
    // and GetCurrentClockSourceID compares for equality.
    fClockSourceID = entry ? entry->fID : 0;
    const UInt32 code = entry ? entry->fClockCode : 0;
    if (code != fClockCode)
    {
        // The hook runs while fClockCode still holds the old code; ShowSelection follows once the
        // new one is stored.
        ChangeClockSourceHook();
        fClockCode = code;
        if (fClockControl)
            fClockControl->ShowSelection();
    }
    fAddressSource = entry ? entry->fAddressSource : 0;
    // The time-code reader starts over with the new source.
    if (SmpteManager* manager = fDevice ? fDevice->GetSmpteManager() : nullptr)
        manager->ResetSlave();

    // The selection fields are already set at this point and keep their new values if the write
    // fails; the panel name is then left as it was.
    const IOReturn r = WriteConfigSync();
    if (r != kIOReturnSuccess)
    {
        FWADriverLog::StepFailed(this, "clock source change",
                                 "configuration write for source 0x%08x (IOReturn 0x%08x)",
                                 unsigned(fClockSourceID), unsigned(r));
        return r;
    }

    char name[kNameBufferSize] = {};
    DetermineClockSourceName(name, sizeof name, id, index);
    if (name[0] == kBuiltInMark)
    {
        // Clearing the whole buffer first removes the tail of a longer name.
        std::memset(name, 0, sizeof name);
        std::strncpy(name, "Built-In", kPanelNameLength);
    }
    // Compared and kept as the panel shows it: 16 bytes at most, fClockSourceName unterminated
    // when full.
    const size_t length = strnlen(name, kPanelNameLength);
    // Equal lengths are required as well as equal bytes, otherwise a name that is a prefix of the
    // old one would pass as unchanged.
    const bool same = length == strnlen(fClockSourceName, sizeof fClockSourceName) &&
                      std::memcmp(name, fClockSourceName, length) == 0;
    // The name is remembered only once accepted, so a refused one is tried again on the next
    // change. A refusal does not fail the clock change itself.
    if (!same && SendClockSourceNameToBox(name) == kIOReturnSuccess)
    {
        std::memset(fClockSourceName, 0, sizeof fClockSourceName);
        std::memcpy(fClockSourceName, name, length);
    }
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Box::DetermineClockSourceName(char* name, unsigned length, int id, unsigned index)
{
    if (!name || !length)
        return;
    if (IsEngineClockSourceID(UInt32(id)))
    {
        // The chosen master engine's name.
        char engineName[com_orvo_driver_FWA_ClkCtl::kMaxSelectionName] = {};
        // Without a clock control engineName stays all zero and the result is an empty name.
        if (fClockControl)
            fClockControl->CopyOtherEngineName(fClockControl->GetMasterEngine(), engineName, true);
        std::strncpy(name, engineName, length);
        // strncpy leaves no terminator when the source fills the buffer, so the last byte is
        // forced to zero.
        name[length - 1] = 0;
        return;
    }
    // ChangeClockSource can pass such an index when the default entry is outside the table; the
    // name is then empty.
    if (index >= fClockSources.fCount)
    {
        std::memset(name, 0, length);
        return;
    }
    // The result is unterminated if a 16-character name meets a length of 16 or less;
    // ChangeClockSource avoids this with its 256-byte buffer.
    CopyEntryName(name, length, fClockSources.fEntries[index].fName);
}

void com_orvo_driver_FWA_Box::GetNthClockSource(unsigned n, int& id, char* name, unsigned length)
{
    unsigned seen = 0;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        if (!e.fAvailable)
            continue;
        // Only available entries advance the count. With availability 1, 0, 1, n = 1 yields table
        // entry 2.
        if (seen++ == n)
        {
            CopyEntryName(name, length, e.fName);
            id = int(e.fID);
            return;
        }
    }
}

// Counts by the same availability test as GetNthClockSource, so valid n there run from 0 to this
// count minus 1.
UInt32 com_orvo_driver_FWA_Box::GetNumberOfClockSources(bool& external)
{
    UInt32 count = 0;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
        if (fClockSources.fEntries[i].fAvailable)
            count++;
    external = DoesThisBoxCurrentlySupportExternalClocks();
    return count;
}

void com_orvo_driver_FWA_Box::MaybeChangeClockSource()
{
    // The id must be read before the rebuild, which may alter the table that
    // GetCurrentClockSourceID checks it against.
    const UInt32 id = GetCurrentClockSourceID();
    if (RebuildClockSources())
    {
        if (fClockControl)
            fClockControl->UpdateSelectionList();
        // Looks the old id up in the rebuilt table and falls back to the default entry if it is no
        // longer offered.
        ChangeClockSource(int(id));
    }
}

void com_orvo_driver_FWA_Box::UpdateClockSourceControl()
{
    if (!fClockControl)
        return;
    const UInt32 id = GetCurrentClockSourceID();
    fClockControl->UpdateSelectionList();
    // Reapplies the selection even when nothing changed, so each call with a control also writes
    // the configuration.
    ChangeClockSource(int(id));
}

// The base reports success without sending anything, so ChangeClockSource still records the name
// for GetClockSourceName.
IOReturn com_orvo_driver_FWA_Box::SendClockSourceNameToBox(const char*)
{
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Box::GetClockSourceName(char* out, unsigned size) const
{
    if (!out || !size)
        return;
    const size_t n = strnlen(fClockSourceName, sizeof fClockSourceName);
    // One byte is kept for the terminator: a full 16-character name needs a size of 17, and a size
    // of 16 returns its first 15 characters.
    const size_t copied = n < size - 1 ? n : size - 1;
    std::memcpy(out, fClockSourceName, copied);
    out[copied] = 0;
}

// ---- the selector control

bool com_orvo_driver_FWA_Box::SetUpClockControl()
{
    if (!fEngine)
        return FWADriverLog::StepFailed(this, "clock control set-up", "no engine");
    // A control made for an earlier engine stays with that engine.
    if (fClockControl && fClockControl->getAudioEngine() && fClockControl->getAudioEngine() != fEngine)
        OSSafeReleaseNULL(fClockControl);
    // A control already bound to this engine is reused, so a repeated call creates no second one.
    if (!fClockControl)
    {
        fClockControl = com_orvo_driver_FWA_ClkCtl::clockSourceControl(fDevice, fEngine, this);
        if (!fClockControl)
            return FWADriverLog::StepFailed(this, "clock control set-up", "selector control not created");
    }
    fEngine->SetAudioOnlyMode(1);
    fEngine->addDefaultAudioControl(fClockControl);
    // The list is refreshed before the current id is set as the control's value.
    fClockControl->UpdateSelectionList();
    fClockControl->setValue(SInt32(fClockSourceID));
    return true;
}
