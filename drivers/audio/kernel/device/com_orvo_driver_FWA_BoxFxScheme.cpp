/*
 * Runs a box whose clock sources, streams and asynchronous register reads are described by a
 * model's tables. Init builds the clock table and read commands, then takes rate and clock from
 * the configuration word. A layout change goes in two steps, SetupStrmFwIds to compute positions
 * and then SetupStreams to apply them to the engine's streams, and the fields they depend on must
 * be stored first. Read completions arrive in ReadDone, which reaches a box only through a list of
 * live boxes guarded by one lock.
 */
#include "device/com_orvo_driver_FWA_BoxFxScheme.h"

#include <cstring>

#include "device/com_orvo_driver_FWA_ClkCtl.h"
#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndAbstractStructors(com_orvo_driver_FWA_BoxFxScheme, com_orvo_driver_FWA_BoxWithFxDSP)

using FWADriverLog::StepFailed;

namespace
{
// The index of a rate is the device's rate code, so the order of the entries must not change.
constexpr UInt32 kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
// Lies above the eight bits a clock code is taken from, so no code read from the device can equal
// it.
constexpr UInt32 kNoClockSource = 0x8000;
constexpr UInt32 kMaxClockEntries = 16;

// The boxes that take read completions (see ReadDone), and the lock they are listed under.
IOLock* LiveLock()
{
    static IOLock* const lock = IOLockAlloc();
    return lock;
}
// Head of a list linked through fNextLive, read and changed only with LiveLock held.
com_orvo_driver_FWA_BoxFxScheme* gLiveBoxes = nullptr;

const auto kDisableForLayout = static_cast<com_orvo_driver_FWA_Stream::DisableReason>(2);
} // namespace

// An exact match puts the table index into bits 8 to 10: 96000 is entry 3, so bits becomes 0x300.
// For another rate bits keeps the caller's value.
bool com_orvo_driver_FWA_BoxFxScheme::RateCodeFor(int rate, UInt32& bits)
{
    // Both sides are widened to a signed type, so a negative rate cannot wrap round to match an
    // entry.
    for (UInt32 c = 0; c < 6; c++)
        if (SInt64(kRates[c]) == SInt64(rate))
        {
            bits = c << 8;
            return true;
        }
    return false;
}

// Ignores the bits outside the rate field: 0x500 gives code 5 and 192000. Codes 6 and 7 have no
// entry and fall back to 44100.
UInt32 com_orvo_driver_FWA_BoxFxScheme::RateForCode(UInt32 rateBits)
{
    const UInt32 code = (rateBits & 0x700) >> 8;
    return code < 6 ? kRates[code] : kRates[0];
}

// ---- life cycle

bool com_orvo_driver_FWA_BoxFxScheme::InitHook()
{
    const Tables& t = ModelTables();
    fClockCode = kNoClockSource;
    fReadsSuspended = false;
    if (!fClockSources.Init(t.clocks, t.clockBytes))
        return StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = t.parameters;
    fPhonesAssign = 0;
    fLastStatusLockBit = 0;
    fMeterOptionWord = 0;
    fSMUXCompatCapable = t.banks;
    fSampleRateConverters = 0;

    // Without fListed a second run of init could link the box to itself, and the walks over the
    // list would not end.
    if (!fListed)
    {
        IOLockLock(LiveLock());
        fNextLive = gLiveBoxes;
        gLiveBoxes = this;
        fListed = true;
        IOLockUnlock(LiveLock());
    }
    // The slot ties a command to its register: ReadDone finds the command in fReads[i] and takes
    // the address from reads[i].
    for (UInt32 i = 0; i < t.readCount && i < kMaxReads; i++)
    {
        fReads[i] = fProvider ? fProvider->CreateReadQuadCommand(t.reads[i], ReadDone, this) : nullptr;
        if (!fReads[i])
            return StepFailed(this, "init", "read command of register 0x%08x not created",
                              unsigned(t.reads[i]));
    }

    // Not checked: a failed read leaves the values the box held.
    UInt32 config = fDeviceConfig;
    ReadQuadletSync(kRegConfigWord, config);
    fDeviceConfig = config;
    if (t.wordOutAtInit)
        fWordOutMode = config & kWordClockOut;
    fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    fClockCode = config & 0xFF;

    // TwoBankClockEnables depends on the rate multiplier, so fRateBits has to be set before this.
    RebuildClockSources();
    // The first available entry with the device's code wins. Without a match current stays 0, and
    // entry 0 replaces the clock code as well.
    UInt32 current = 0;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
        if (fClockSources.fEntries[i].fAvailable && fClockSources.fEntries[i].fClockCode == fClockCode)
        {
            current = i;
            break;
        }
    if (fClockSources.fCount)
    {
        fClockSourceID = fClockSources.fEntries[current].fID;
        fClockCode = fClockSources.fEntries[current].fClockCode;
        fAddressSource = fClockSources.fEntries[current].fAddressSource;
    }
    else
        fClockSourceID = 0;

    if (t.banks)
    {
        UInt32 banks = fAudioBankControl;
        ReadQuadletSync(kRegBankControl, banks);
        fAudioBankControl = banks;
        fSMUXSetting = SMUXFor(banks);
    }
    // Positions depend on rate and banks, so the layout waits until both have been read.
    SetupStrmFwIds();
    return com_orvo_driver_FWA_BoxWithFxDSP::InitHook();
}

void com_orvo_driver_FWA_BoxFxScheme::free()
{
    // A read still under way when the box goes must not reach it.
    if (fListed)
    {
        IOLockLock(LiveLock());
        // p points at the link and not at the box, so removing the head and removing a later box
        // are the same assignment.
        for (com_orvo_driver_FWA_BoxFxScheme** p = &gLiveBoxes; *p; p = &(*p)->fNextLive)
            if (*p == this)
            {
                *p = fNextLive;
                break;
            }
        fListed = false;
        IOLockUnlock(LiveLock());
    }
    // Only once the box is off the list, so a completion arriving meanwhile does not look into
    // fReads.
    for (com_orvo_driver_FWA_Command*& c : fReads)
        com_orvo_driver_FWA_Command::WithdrawAndRelease(c);
    com_orvo_driver_FWA_BoxWithFxDSP::free();
}

bool com_orvo_driver_FWA_BoxFxScheme::SetEngine(com_orvo_driver_FWA_Engine* engine)
{
    if (!engine || !com_orvo_driver_FWA_BoxWithFxDSP::SetEngine(engine))
        return false;
    // The result is kept, not returned: the engine is accepted even when the device state could
    // not be read.
    fStateValid = InitFromBoxState();
    // The device's bank word may have changed the layout since init.
    SetupStrmFwIds();
    SetupStreams();
    return true;
}

void com_orvo_driver_FWA_BoxFxScheme::FactoryResetHappened()
{
    ResetVardexStereoStates();
    SetPendingChangeReports(5);
    UInt32 config = 0;
    // If the read fails, the previous rate and word-clock mode stay and the steps below carry on
    // with them.
    if (ReadQuadletSync(kRegConfigWord, config) == kIOReturnSuccess)
    {
        fDeviceConfig = config;
        if (ModelTables().wordOutAtReset)
            fWordOutMode = config & kWordClockOut;
        fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    }
    fStateValid = InitFromBoxState();
    UpdateInterestingMixParams();
    unsigned rate = 0;
    // Decodes fRateBits, so the rate just taken from the device goes through the whole path of a
    // rate change.
    GetInitialSampleRate(rate);
    SetSampleRate(int(rate));
    if (fEngine)
    {
        const IOAudioSampleRate sampleRate = {rate, 0};
        fEngine->hardwareSampleRateChanged(&sampleRate);
    }
    SetupStrmFwIds();
    SetupStreams();
}

// ---- answers

void com_orvo_driver_FWA_BoxFxScheme::GetInitialSampleRate(unsigned& rate)
{
    // The rate code the device reported last (codes 6 and 7 were taken as code 0).
    rate = RateForCode(fRateBits);
}

IOAudioStream* com_orvo_driver_FWA_BoxFxScheme::GetAnalogStream(IOAudioStreamDirection direction)
{
    const Tables& t = ModelTables();
    return FindStream(direction,
                      direction == kIOAudioStreamDirectionInput ? t.analogInChannel : t.analogOutChannel);
}

// ---- clock sources

bool com_orvo_driver_FWA_BoxFxScheme::RebuildClockSources()
{
    UInt32 want[kMaxClockEntries] = {};
    const UInt32 n = ClockEnables(want, kMaxClockEntries);
    // A table shorter than the list of wanted values is left alone, as the loop would run past its
    // end. The answer is then true, as for a change.
    if (fClockSources.fCount < n)
        return true;
    bool changed = false;
    for (UInt32 i = 0; i < n; i++)
    {
        FWClockSource& e = fClockSources.fEntries[i];
        if (e.fAvailable != want[i])
        {
            e.fAvailable = want[i];
            changed = true;
        }
    }
    return changed;
}

void com_orvo_driver_FWA_BoxFxScheme::EntryName(UInt32 index, char* name, unsigned length)
{
    if (index >= fClockSources.fCount)
        return;
    const FWClockSource& e = fClockSources.fEntries[index];
    const char* renamed = RenamedEntry(e);
    CopyName(name, length, renamed ? renamed : e.fName);
}

namespace
{
// Entries 2-5 are enabled by RebuildClockSources.
const FWClockSource kTwoBankClockSources[8] = {
    {1, 0, 0, 0x00, "Internal"}, {1, 1, 0, 0x01, "Word Clock"}, {0, 2, 0, 0x10, "S/PDIF"},
    {0, 3, 0, 0x08, "AES/EBU"},  {0, 4, 0, 0x18, "Optical A"},  {0, 5, 0, 0x19, "Optical B"},
    {1, 6, 2, 0x02, "SMPTE"},    {1, 0x01000000, 0, 0x02, ""},
};
} // namespace

const FWClockSource* com_orvo_driver_FWA_BoxFxScheme::TwoBankClockSources(UInt32& bytes)
{
    bytes = sizeof kTwoBankClockSources;
    return kTwoBankClockSources;
}

UInt32 com_orvo_driver_FWA_BoxFxScheme::TwoBankClockEnables(UInt32* want, UInt32 room)
{
    // The seven values match the first seven table entries by index; the eighth is not governed
    // here. With less room nothing is written and no entry changes.
    if (room < 7)
        return 0;
    const bool quad = GetSampleRateMultiplier() == 4;
    const UInt32 banks = fAudioBankControl;
    want[0] = want[1] = want[6] = 1;
    // At 176400 and 192000 the multiplier is 4, and these two sources are withdrawn together with
    // the optical ones.
    want[2] = want[3] = quad ? 0 : 1;
    // An enabled optical entry also carries its bank's TOSLINK bit, so a switch between ADAT and
    // TOSLINK gives a different nonzero value that RebuildClockSources can notice.
    want[4] = (!quad && (banks & kBankInA)) ? ((banks & kBankTosInA) | 1) : 0;
    want[5] = (!quad && (banks & kBankInB)) ? (banks & (kBankTosInB | kBankInB)) : 0;
    return 7;
}

const char* com_orvo_driver_FWA_BoxFxScheme::TwoBankRename(const FWClockSource& e)
{
    // Codes 0x18 and 0x19 are the optical entries of banks A and B. Null for the others makes
    // EntryName use the table's name.
    if (e.fClockCode == 0x18)
        return IsAdatBankInAEnabled() ? "ADAT Optical A" : "TOSLINK A";
    if (e.fClockCode == 0x19)
        return IsAdatBankInBEnabled() ? "ADAT Optical B" : "TOSLINK B";
    return nullptr;
}

void com_orvo_driver_FWA_BoxFxScheme::ReconcileClock(UInt32 code)
{
    if (code == fClockCode)
        return;
    for (UInt32 i = 0; i < fClockSources.fCount; i++)
    {
        const FWClockSource& e = fClockSources.fEntries[i];
        if (e.fAvailable && e.fClockCode == code)
        {
            // Selects by ID because codes can repeat: in the two-bank table 0x02 belongs to two
            // entries. A code without an available entry leaves the clock as it is.
            ChangeClockSource(int(e.fID));
            return;
        }
    }
}

// A word ending in 0x301 gives rate bits 0x300 (96000) and clock code 0x01. The caller has to see
// to the layout for the new rate.
void com_orvo_driver_FWA_BoxFxScheme::TakeRateAndClock(UInt32 config)
{
    fRateBits = (config & 0x700) < 0x600 ? config & 0x700 : 0;
    ReconcileClock(config & 0xFF);
}

bool com_orvo_driver_FWA_BoxFxScheme::ReadAssignments()
{
    UInt32 word = 0;
    if (ReadQuadletSync(kRegOpticalPhonesWord, word) != kIOReturnSuccess)
        return StepFailed(this, "device state", "optical/phones register not read");
    TakeAssignments(word);
    return true;
}

bool com_orvo_driver_FWA_BoxFxScheme::ReadBanks()
{
    UInt32 word = 0;
    if (ReadQuadletSync(kRegBankControl, word) != kIOReturnSuccess)
        return StepFailed(this, "device state", "bank register not read");
    fAudioBankControl = word;
    fSMUXSetting = SMUXFor(word);
    return true;
}

// ---- rate, banks and assignments from the host

IOReturn com_orvo_driver_FWA_BoxFxScheme::SetSampleRate(int rate)
{
    UInt32 bits = 0;
    if (!RateCodeFor(rate, bits))
    {
        StepFailed(this, "sample rate change", "%d Hz not supported", rate);
        return kIOReturnUnsupported;
    }
    // Stored first because the layout and the stream rules take the multiplier from it. An
    // unsupported rate has returned before this and changes nothing.
    fRateBits = bits;
    SetupStrmFwIds();
    SetupStreams();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    return WriteConfigSync();
}

void com_orvo_driver_FWA_BoxFxScheme::SetAudioBankControl(UInt32 word)
{
    if (!ModelTables().banks || word == fAudioBankControl)
        return;
    // The device's echo of this change must not undo it.
    if (ModelTables().suspendOnBankHost)
        fReadsSuspended = true;
    fAudioBankControl = word;
    SetupStrmFwIds();
    SetupStreams();
    if (fEngine)
        fEngine->SetAudioBankControl(word);
    WriteBankControl();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
}

// ---- device-side changes

void com_orvo_driver_FWA_BoxFxScheme::UpdateInterestingMixParams()
{
    // Ends a suspension left by a host bank change before the new reads go out, since their
    // results are wanted.
    fReadsSuspended = false;
    for (com_orvo_driver_FWA_Command* c : fReads)
        if (c)
            c->Submit();
}

void com_orvo_driver_FWA_BoxFxScheme::ReadDone(IOReturn status, void* context,
                                               com_orvo_driver_FWA_Command* command)
{
    // A failed read carries no value: nothing is taken from it.
    if (!context || !command || status != kIOReturnSuccess)
        return;
    // The box is used only while it is listed (its free waits for the lock); a box made since at
    // the same address has other commands.
    IOLockLock(LiveLock());
    // context is only compared as an address until it is found in the list, because it may point
    // at a box already freed.
    com_orvo_driver_FWA_BoxFxScheme* box = gLiveBoxes;
    while (box && box != context)
        box = box->fNextLive;
    if (box)
    {
        const Tables& t = box->ModelTables();
        for (UInt32 i = 0; i < t.readCount && i < kMaxReads; i++)
            if (box->fReads[i] == command)
            {
                // Runs with LiveLock held. An IOLock is not recursive, so a model's ReadResult
                // must not list or free a box.
                box->ReadResult(t.reads[i], command->GetData());
                break;
            }
    }
    IOLockUnlock(LiveLock());
}

// ---- channel layout and streams

void com_orvo_driver_FWA_BoxFxScheme::PlaceBank(SInt32* positions, SInt32& next, UInt32 onBit, UInt32 tosBit,
                                                UInt32 adatSlot, UInt32 tosSlot, SInt32 tosStep)
{
    // A bank that is off takes no channels, so the next one moves up into its place.
    if (!(fAudioBankControl & onBit))
        return;
    const bool tos = fAudioBankControl & tosBit;
    positions[tos ? tosSlot : adatSlot] = next;
    // With next at 10, an ADAT bank moves it to 18 at single rate and to 14 at double rate;
    // TOSLINK adds tosStep at each rate.
    next += tos ? tosStep : (GetSampleRateMultiplier() == 2 ? 4 : 8);
}

bool com_orvo_driver_FWA_BoxFxScheme::RuleHolds(Rule rule) const
{
    const UInt32 m = const_cast<com_orvo_driver_FWA_BoxFxScheme*>(this)->GetSampleRateMultiplier();
    const bool quad = m == 4;
    switch (rule)
    {
    case kAlways:
        return true;
    case kNotQuad:
        return !quad;
    case kSingleOnly:
        return m == 1;
    case kAdatOutA:
        return !quad && IsAdatBankOutAEnabled();
    case kTosOutA:
        return !quad && IsTosLinkBankOutAEnabled();
    case kAdatOutB:
        return !quad && IsAdatBankOutBEnabled();
    case kTosOutB:
        return !quad && IsTosLinkBankOutBEnabled();
    case kAdatInA:
        return !quad && IsAdatBankInAEnabled();
    case kTosInA:
        return !quad && IsTosLinkBankInAEnabled();
    case kAdatInB:
        return !quad && IsAdatBankInBEnabled();
    case kTosInB:
        return !quad && IsTosLinkBankInBEnabled();
    }
    // Reached only by a value outside the enumeration; such a stream stays disabled.
    return false;
}

bool com_orvo_driver_FWA_BoxFxScheme::CreateStreams()
{
    if (!fEngine)
        return StepFailed(this, "stream creation", "no engine");
    SetupStrmFwIds();
    const Tables& t = ModelTables();
    for (UInt32 i = 0; i < t.streamCount; i++)
    {
        const StreamSpec& s = t.streams[i];
        // slot indexes the position array of the stream's own direction, so it must stay below
        // kMaxPositions.
        const SInt32 position = s.input ? fInputPositions[s.slot] : fOutputPositions[s.slot];
        if (!fEngine->createNewAudioStream(s.input ? kIOAudioStreamDirectionInput
                                                   : kIOAudioStreamDirectionOutput,
                                           position, s.channel, s.name, s.at1x, false, s.at2x, s.at4x))
            return false;
    }
    return true;
}

void com_orvo_driver_FWA_BoxFxScheme::SetupStreams()
{
    if (!fEngine)
        return;
    const Tables& t = ModelTables();
    // The controls come off before positions and enables change and go back on once all streams
    // have been handled.
    fEngine->RemoveStreamControls();
    for (UInt32 i = 0; i < t.streamCount; i++)
    {
        const StreamSpec& s = t.streams[i];
        com_orvo_driver_FWA_Stream* stream =
            FindStream(s.input ? kIOAudioStreamDirectionInput : kIOAudioStreamDirectionOutput, s.channel);
        // A table entry whose stream the engine does not have is skipped, and the others are still
        // set up.
        if (!stream)
            continue;
        stream->SetStartingChannelIndexInPacket(s.input ? fInputPositions[s.slot] : fOutputPositions[s.slot]);
        stream->SetStreamEnable(RuleHolds(s.rule), kDisableForLayout);
    }
    fEngine->AddStreamControls();
    UpdateScopeSettings(GetSampleRateMultiplier());
}
