/*
 * Runs an interface that works either in video mode, clocked from video, or in audio-only mode
 * with a choice of clocks. InitHook creates the register commands, reads the starting state and
 * then gives the box a host address; free withdraws all of this. The rate, the bank word and the
 * converter setting together decide which eight-channel streams exist, and SetupStreams applies
 * the result. Status words enter through WriteCallback, which may start register reads; ReadResult
 * stores what they bring and HandleWorkEvent passes it to the engine.
 */
#include "device/models/com_orvo_driver_FWA_BoxZel3.h"

#include <algorithm>
#include <new>

#include "device/bus/com_orvo_driver_FWA_Command.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_Meters.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "support/DriverLog.h"
#include "engine/InputBufferWatcherVideo.h"
#include "support/ScopeGuards.h"
#include "support/Zel3BankWords.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxZel3, com_orvo_driver_FWA_BoxDSP)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_BoxZel4, com_orvo_driver_FWA_BoxZel3)

using FWADriverLog::StepFailed;

namespace
{
const DeviceParameters kZelDeviceParameters = {kRegConfigWord, 0x02000000, 0,     0,     "",
                                               false,          true,       false, false, false};

// Availability is set by RebuildClockSources for the mode.
const FWClockSource kZelClockSources[11] = {
    {1, 0, 0, 0, "Video Clock"},  {0, 1, 0, 1, "Internal"},      {0, 2, 6, 2, "Ref In"},
    {0, 3, 6, 3, "ADAT Optical"}, {0, 4, 6, 4, "Word Clock In"}, {0, 5, 6, 5, "AES/EBU 1-2"},
    {0, 6, 6, 6, "AES/EBU 3-4"},  {0, 7, 6, 7, "AES/EBU 5-6"},   {0, 8, 6, 8, "AES/EBU 7-8"},
    {0, 9, 2, 9, "SMPTE"},        {0, 0x01000000, 0, 9, ""},
};
// Tested as a bit, so address source 6 matches as well as 2.
constexpr UInt32 kSMPTEAddressSource = 2;

// The index is the rate code kept in bits 4 to 6 of the configuration word: 96000 is entry 3, so
// its rate bits are 0x30.
const unsigned kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
const auto kDisableForBanks = static_cast<com_orvo_driver_FWA_Stream::DisableReason>(2);

struct BankStream
{
    UInt32 id;
    UInt32 inputBit;
};
// Streams by bank, in packet order; the output bit is the input bit << 8.
const BankStream kBankStreams[4] = {{1, 0x1}, {9, 0x2}, {17, 0x4}, {25, 0x8}};

constexpr UInt32 kStatusNotStatus = 0x80000000;
constexpr UInt32 kStatusMixChanged = 0x40000000;
constexpr UInt32 kStatusFactoryReset = 0x10000000;
constexpr UInt32 kStatusRestart = 0x04000000;
constexpr UInt32 kStatusLock = 0x2;
constexpr UInt32 kStatusVideoMode = 0x1;
// Both bits together ask for a full start. While the bus clock has no lock, the upper bit is sent
// alone.
constexpr UInt32 kIsocStartBits = 0x00C00000;

UInt32 CountBanks(UInt32 bits)
{
    UInt32 n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per bank: 0x5 takes two passes.
    for (; bits; bits &= bits - 1)
        n++;
    return n;
}
} // namespace

// ---- tables

UInt32 com_orvo_driver_FWA_BoxZel3::FrameNumberWord(const UInt8 digits[8])
{
    // The tens digits of hours, minutes, seconds and frames have fewer bits than the units digits.
    // The first digit goes into the top four bits, so 01:23:45:12 becomes 0x01234512.
    static const UInt32 kMasks[8] = {3, 0xF, 7, 0xF, 7, 0xF, 3, 0xF};
    UInt32 word = 0;
    for (UInt32 k = 0; k < 8; k++)
        word |= (UInt32(digits[k] % 10) & kMasks[k]) << (28 - 4 * k);
    return word;
}

UInt32 com_orvo_driver_FWA_BoxZel3::FrameRateCode(UInt32 type, UInt32 format)
{
    switch (type)
    {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return format == 2 ? 2 : 3;
    case 3:
        return 4;
    case 5:
        return 5;
    default:
        return 0x80;
    }
}

UInt32 com_orvo_driver_FWA_BoxZel3::OutputSampleDelay(bool audioOnly, UInt32 videoMode, UInt32 delay,
                                                      UInt32 multiplier)
{
    if (audioOnly || !(videoMode & 0x80000000) || delay == 0)
        return 0;
    // A non-zero delay is raised to at least 40 samples per rate multiple: a delay of 10 at double
    // rate counts as 80.
    const UInt32 d = std::max(delay, 40 * multiplier);
    // Kept as the interface behaves: a delay it cannot apply to its output is reported as none.
    return d > kMaxSampleDelay ? 0 : d;
}

UInt32 com_orvo_driver_FWA_BoxZel3::InputSampleDelay(bool audioOnly, UInt32 videoMode, UInt32 delay,
                                                     UInt32 multiplier)
{
    if (audioOnly || !(videoMode & 0x40000000) || delay == 0)
        return 0;
    // Unlike the output side, a delay beyond the limit is cut to kMaxSampleDelay instead of being
    // reported as 0.
    return std::min(std::max(delay, 40 * multiplier), kMaxSampleDelay);
}

// ---- life cycle

bool com_orvo_driver_FWA_BoxZel3::InitHook()
{
    fClockCode = 0x8000;
    for (UInt32& level : fMainVolLevels)
        level = zel::kUnityLevel;
    if (!fClockSources.Init(kZelClockSources, sizeof kZelClockSources))
        return StepFailed(this, "init", "clock-source table not built");
    fDeviceParameters = &kZelDeviceParameters;
    fPhonesAssign = 1;
    fLastLockBit = 0;
    fSampleRateConverters = 0;
    fMeterOptionWord = 0;
    fMixerQueue = new (std::nothrow) DataQueue(kMixerQueueBytes);
    if (!fMixerQueue || !fMixerQueue->IsAllocated())
        return StepFailed(this, "init", "mixer data queue not allocated");
    if (!com_orvo_driver_FWA_BoxDSP::InitHook())
        return false;
    GetLevelMeters()->SetNumberInputs(zel::kInputs);
    // The meters' output pair is the metered bus + 1 (0 stands for none).
    GetLevelMeters()->SetBusAssign(1);

    // All read commands share ReadCompleted and carry this object as context; ReadResult tells
    // them apart by comparing command pointers.
    auto read = [this](UInt32 address)
    { return fProvider->CreateReadQuadCommand(address, ReadCompleted, this); };
    auto write = [this](UInt32 address) {
        return fProvider->CreateWriteQuadCommand(address, com_orvo_driver_FWA_Command::NopCompletionProc,
                                                 this);
    };
    fOpticalPhonesRead = read(zel::kRegOpticalPhones);
    fConfigRead = read(kRegConfigWord);
    fMeterModeRead = read(kRegMeterMode);
    fTimeCodeWrite = write(kRegFrameNumber);
    fIsocControlWrite = write(kRegIsocControl);
    fBankRead = read(kRegBanks);
    fAudioDelayRead = read(kRegAudioDelay);
    fConverterRead = read(kRegConverter);
    if (!fOpticalPhonesRead || !fConfigRead || !fMeterModeRead || !fTimeCodeWrite || !fIsocControlWrite ||
        !fBankRead || !fAudioDelayRead || !fConverterRead)
        return StepFailed(this, "init", "register commands not created");

    // The read's status is not checked here. If config stays 0, the box is taken to be in video
    // mode at 44.1 kHz on the video clock until InitFromBoxState reads the register again.
    UInt32 config = 0;
    ReadQuadletSync(kRegConfigWord, config);
    fInitialConfigWord = config;
    fAudioOnly = config & kAudioOnlyBit;
    fWordOutMode = config & kWordClockOut;
    fRateBits = config & 0x70;
    fClockCode = config & 0xF;
    // The banks decide which digital clock sources are available.
    ReadQuadletSync(kRegBanks, fAudioBankControl);
    RebuildClockSources();
    // The first available entry with the box's clock code wins, so code 9 finds SMPTE before the
    // last entry, which has the same code. If nothing matches, index stays 0 and the video clock
    // entry is taken.
    UInt32 index = 0;
    for (UInt32 k = 0; k < fClockSources.fCount; k++)
        if (fClockSources.fEntries[k].fAvailable && fClockSources.fEntries[k].fClockCode == fClockCode)
        {
            index = k;
            break;
        }
    fClockSourceID = fClockSources.fEntries[index].fID;
    fClockCode = fClockSources.fEntries[index].fClockCode;
    fAddressSource = fClockSources.fEntries[index].fAddressSource;

    UInt32 meterMode = 0;
    ReadQuadletSync(kRegMeterMode, meterMode);
    // The option word combines two registers: bits 0 to 2 are the meter mode, and bit 3 says
    // whether word clock output is on.
    fMeterOptionWord = (meterMode & 7) | (fWordOutMode ? 0x8 : 0);
    fDSPInputCount = zel::kInputs;
    fInputMeterSlots = zel::kInputs;

    UInt32 talkback = 0;
    ReadQuadletSync(zel::kRegTalkbackControl, talkback);
    fTalkbackControl = talkback;
    // The register holds four bytes, lowest first: talkback channel, listenback channel, talkback
    // dim level and listenback dim level.
    MixerState().SetTalkbackInputChnl(talkback & 0xFF);
    MixerState().SetListenbackInputChnl((talkback >> 8) & 0xFF);
    MixerState().SetTalkbackDimLevel((talkback >> 16) & 0xFF);
    MixerState().SetListenbackDimLevel(talkback >> 24);
    DeterminePhonesSrcInFWbuffer(fPhonesAssign);
    // Comes last, when the register commands that WriteCallback may submit already exist.
    SendBlockReadAddress(true);
    return true;
}

void com_orvo_driver_FWA_BoxZel3::free()
{
    // The box is told to forget the host address while the provider can still carry the write.
    if (fProvider)
        SendBlockReadAddress(false);
    // These commands hold this object as context, so they have to be withdrawn before it goes
    // away; a late completion would otherwise reach freed memory.
    for (com_orvo_driver_FWA_Command** c :
         {&fOpticalPhonesRead, &fConfigRead, &fMeterModeRead, &fTimeCodeWrite, &fBankRead, &fAudioDelayRead,
          &fIsocControlWrite, &fConverterRead})
        com_orvo_driver_FWA_Command::WithdrawAndRelease(*c);
    delete fMixerQueue;
    fMixerQueue = nullptr;
    com_orvo_driver_FWA_BoxDSP::free();
}

bool com_orvo_driver_FWA_BoxZel3::SetEngine(com_orvo_driver_FWA_Engine* engine)
{
    if (!engine || !com_orvo_driver_FWA_BoxDSP::SetEngine(engine))
        return false;
    // A failed state read does not fail the call; the outcome is kept in fStateValid. Streams are
    // set up afterwards because they depend on the rate, banks and converter setting just read.
    fStateValid = InitFromBoxState();
    SetupStreams();
    return true;
}

bool com_orvo_driver_FWA_BoxZel3::InitFromBoxState()
{
    UInt32 config = 0, phones = 0;
    if (ReadQuadletSync(kRegConfigWord, config) != kIOReturnSuccess)
        return StepFailed(this, "state read", "configuration register not read");
    fAudioOnly = config & kAudioOnlyBit;
    fWordOutMode = config & kWordClockOut;
    fRateBits = config & 0x70;
    if (ReadQuadletSync(zel::kRegOpticalPhones, phones) != kIOReturnSuccess)
        return StepFailed(this, "state read", "phones register not read");
    fPhonesAssign = phones & 0x1F;
    // The order matters: RebuildClockSources needs fAudioOnly and the bank word, and
    // AdoptClockCode needs the rebuilt table.
    ReadQuadletSync(kRegBanks, fAudioBankControl);
    RebuildClockSources();
    AdoptClockCode(config & 0xF);
    DeterminePhonesSrcInFWbuffer(fPhonesAssign);
    // Bits 0 to 4 of the phones register are the source, bit 12 is the S/MUX capability and bit 13
    // the S/MUX setting.
    fSMUXCompatCapable = (phones >> 12) & 1;
    fSMUXSetting = (phones >> 13) & 1;
    ReadQuadletSync(kRegConverter, fSampleRateConverters);
    UInt32 video = 0;
    ReadQuadletSync(kRegVideoMode, video);
    fVideoModeWord = video & kVideoModeMask;
    ReadPersistentData();
    UInt32 meterMode = 0;
    ReadQuadletSync(kRegMeterMode, meterMode);
    fMeterOptionWord = (meterMode & 7) | (fWordOutMode ? 0x8 : 0);
    if (fEngine)
    {
        fEngine->SetAudioBankControl(fAudioBankControl);
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetSMUXSetting(fSMUXSetting);
        fEngine->SetSampleRateConverters(fSampleRateConverters);
        fEngine->SetOptionWord(1, fMeterOptionWord);
        fEngine->SetAudioOnlyMode(fAudioOnly);
    }
    UInt32 delay = 0;
    if (ReadQuadletSync(kRegAudioDelay, delay) != kIOReturnSuccess)
        return StepFailed(this, "state read", "audio delay register not read");
    // One register carries three values: 0x83000140 means a delay of 320 samples, an added delay
    // of 3 and the conversion flag set.
    fAudioDelay = delay & 0xFFFF;
    fAddedAudioDelay = (delay >> 24) & 0xF;
    fDelayDuringConversion = delay >> 31;
    if (fEngine)
    {
        fEngine->SetVardexDelayDuringConversion(fDelayDuringConversion);
        fEngine->SetAddAudioDelay(fAddedAudioDelay);
    }
    NumVardexInputsChanged();
    return true;
}

void com_orvo_driver_FWA_BoxZel3::FactoryResetHappened()
{
    RereadStateAfterFactoryReset();
    // The mixer-related registers are read again too, and their results arrive later through
    // ReadResult; the streams are laid out now from the state just reread.
    UpdateInterestingMixParams();
    SetupStreams();
}

// ---- clock, rate, configuration

bool com_orvo_driver_FWA_BoxZel3::RebuildClockSources()
{
    if (fClockSources.fCount < 11)
        return false;
    const UInt32 banks = fAudioBankControl;
    const bool a = fAudioOnly;
    // Video mode offers the video clock alone. In audio-only mode Internal and Word Clock In are
    // offered, and the other inputs depend on their bank: ADAT on 0x4, the four AES/EBU pairs on
    // 0x2 and SMPTE on the analog bank, 0x1. Bank bits 0x3 therefore give entries 1 and 4 to 9.
    // Ref In is not offered in either mode.
    const bool want[11] = {!a,
                           a,
                           false,
                           a && (banks & 0x4),
                           a,
                           a && (banks & 0x2),
                           a && (banks & 0x2),
                           a && (banks & 0x2),
                           a && (banks & 0x2),
                           a && (banks & 0x1),
                           false};
    bool changed = false;
    for (UInt32 k = 0; k < 10; k++)
    {
        FWClockSource& e = fClockSources.fEntries[k];
        // Entries are written just when they differ, so the result tells the caller whether the
        // list really changed.
        if ((e.fAvailable != 0) != want[k])
        {
            e.fAvailable = want[k];
            changed = true;
        }
    }
    // The engine entry keeps its state in audio-only mode and is off in video mode.
    FWClockSource& engine = fClockSources.fEntries[10];
    if (!a && engine.fAvailable)
    {
        engine.fAvailable = 0;
        changed = true;
    }
    return changed;
}

UInt32 com_orvo_driver_FWA_BoxZel3::BuildConfigWord()
{
    UInt32 code = fClockCode & 0xF;
    // Until streaming is on there is no stream to follow, so the box is put on its internal clock,
    // code 1, while fClockCode keeps the user's choice.
    if (fClockCode == kBusClockCode && !fStreamingOn)
        code = 1;
    // For 96 kHz on Word Clock In without word clock output, this is 0x34 plus the unmuted bits.
    // Muting works by leaving those bits out.
    return fWordOutMode | fRateBits | code | (fMuted ? 0 : fDeviceParameters->fUnmutedBits);
}

void com_orvo_driver_FWA_BoxZel3::GetInitialSampleRate(unsigned& rate)
{
    fRateBits = fInitialConfigWord & 0x70;
    const UInt32 code = fRateBits >> 4;
    // Codes 6 and 7 have no rate and give 0, which also protects the table lookup.
    rate = code < 6 ? kRates[code] : 0;
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetSampleRateMultiplier()
{
    switch (fRateBits)
    {
    case 0x20:
    case 0x30:
        return 2;
    case 0x40:
    case 0x50:
        return 4;
    default:
        return 1;
    }
}

IOReturn com_orvo_driver_FWA_BoxZel3::SetSampleRate(int rate)
{
    UInt32 code = 0;
    while (code < 6 && kRates[code] != unsigned(rate))
        code++;
    if (code == 6 || rate <= 0)
    {
        StepFailed(this, "sample rate change", "%d Hz not supported", rate);
        return kIOReturnUnsupported;
    }
    // Has to be set before SetupStreams, since BankWordInForce chooses the bank word by rate.
    // 192000 is code 5 and gives 0x50.
    fRateBits = code << 4;
    SetupStreams();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
    return WriteConfigSync();
}

void com_orvo_driver_FWA_BoxZel3::SetSampleRateConverters(UInt32 setting)
{
    if (setting != fSampleRateConverters)
    {
        fSampleRateConverters = setting;
        WriteQuadletSync(kRegConverter, setting);
        if (fEngine)
            fEngine->SetSampleRateConverters(setting);
    }
    // Runs even for an unchanged setting. At the quadruple rates the converter setting decides
    // which banks exist, so the layout may depend on it.
    SetupStreams();
}

bool com_orvo_driver_FWA_BoxZel3::SetOptionWord(UInt32 index, UInt32 word)
{
    if (index != 1)
        return false;
    // Both parts may change, and each setter writes its own register when its part differs. The
    // word 0xA selects meter mode 2 and turns word clock output on.
    SetProgMeters(word & 7);
    SetWordOutMode((word & 0x8) ? kWordClockOut : 0);
    return true;
}

void com_orvo_driver_FWA_BoxZel3::SetProgMeters(UInt32 mode)
{
    // Bit 3 is filled in from fWordOutMode so that the comparison covers the whole option word;
    // the register itself receives the three mode bits alone.
    const UInt32 word = (mode & 7) | (fWordOutMode ? 0x8 : 0);
    if (word == fMeterOptionWord)
        return;
    fMeterOptionWord = word;
    WriteQuadletSync(kRegMeterMode, mode & 7);
}

void com_orvo_driver_FWA_BoxZel3::SetWordOutMode(UInt32 mode)
{
    // The mode is a register mask, kWordClockOut or 0, and not a plain flag, because
    // BuildConfigWord puts it into the configuration word unchanged.
    if (mode == fWordOutMode)
        return;
    fWordOutMode = mode;
    fMeterOptionWord = (fMeterOptionWord & 7) | (mode ? 0x8 : 0);
    WriteConfigSync();
}

IOReturn com_orvo_driver_FWA_BoxZel3::SendExtendedConfig(int value)
{
    return WriteQuadletSync(kRegExtendedConfig, UInt32(value));
}

void com_orvo_driver_FWA_BoxZel3::SendBlockReadAddress(bool on)
{
    // All ones stands for no address, which is what free sends to end the box's reports.
    UInt32 high = 0xFFFFFFFF, low = 0xFFFFFFFF;
    if (on)
        GetPseudoAddressSpaceForDeviceToDriverComm(high, low);
    // The bytes are laid out by hand, highest first, so the result does not depend on the host's
    // byte order.
    const UInt8 bytes[8] = {UInt8(high >> 24), UInt8(high >> 16), UInt8(high >> 8), UInt8(high),
                            UInt8(low >> 24),  UInt8(low >> 16),  UInt8(low >> 8),  UInt8(low)};
    if (fProvider)
        fProvider->DoBlockWrite(kRegDeviceToHostAddress, bytes, sizeof bytes);
}

IOReturn com_orvo_driver_FWA_BoxZel3::SendIsocControlWord(UInt32 value)
{
    UInt32 word = fProvider ? fProvider->GetIsocControlWord(value) : value;
    // When following the bus clock, a full start is sent just if lock is present. Without lock,
    // 0x00400000 is cleared and 0x00800000 set, and WriteCallback sends the full start once the
    // lock arrives.
    if ((value & kIsocStartBits) == kIsocStartBits && fClockCode == kBusClockCode)
        word = fLastLockBit ? word | kIsocStartBits : (word & ~0x00400000u) | 0x00800000u;
    if (!fIsocControlWrite)
        return kIOReturnNotReady;
    fIsocControlWrite->SetData(word);
    return fIsocControlWrite->Submit();
}

void com_orvo_driver_FWA_BoxZel3::SetSMPTELockTachState(UInt32 state)
{
    const bool smpte = fClockSources.fCount && (fAddressSource & kSMPTEAddressSource);
    const UInt32 indicator = smpte && (state == 1 || state == 2) ? 0x100 : 0x200;
    // An unchanged indicator is not sent again. Without a command the last value is left as it
    // was, so the indicator is still sent once a command exists.
    if (indicator == fLastIndicator || !fTaskBitsCommand)
        return;
    fLastIndicator = indicator;
    fTaskBitsCommand->SetData(indicator);
    fTaskBitsCommand->Submit();
}

// ---- banks and streams

UInt32 com_orvo_driver_FWA_BoxZel3::BankWordInForce() const
{
    const bool quad = fRateBits == 0x40 || fRateBits == 0x50;
    // At 176.4 and 192 kHz the converter setting dictates the banks, and the user's own bank word
    // stays stored for the lower rates.
    return quad ? Zel3Banks::QuadRateBankWord(fSampleRateConverters) : fAudioBankControl;
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetNumInputs()
{
    if (GetSampleRateMultiplier() == 4)
        return fSampleRateConverters >= 1 && fSampleRateConverters <= 5 ? 18 : 10;
    // Two fixed channels plus eight per enabled bank: input banks 0x3 give 18 and all four give
    // 34.
    return 2 + 8 * CountBanks(fAudioBankControl & 0xF);
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetNumOutputs()
{
    if (GetSampleRateMultiplier() == 4)
        return fSampleRateConverters < 6 ? 10 : 18;
    // The output banks are bits 8 to 11, counted in the same way as the inputs.
    return 2 + 8 * CountBanks(fAudioBankControl & 0xF00);
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetNumVardexInputs()
{
    if (GetSampleRateMultiplier() == 4)
        return fSampleRateConverters >= 1 && fSampleRateConverters <= 5 ? 16 : 8;
    return zel::kInputs;
}

bool com_orvo_driver_FWA_BoxZel3::CreateStreams()
{
    if (!fEngine)
        return StepFailed(this, "stream creation", "no engine");
    const auto in = kIOAudioStreamDirectionInput, out = kIOAudioStreamDirectionOutput;
    // The ids 1, 9, 17 and 25 must match kBankStreams, through which SetupStreams finds the
    // streams. The numbers 4, 12, 20 and 28 are the positions SetupStreams assigns when all banks
    // are on.
    return fEngine->CreateStreamPair(4, 1, "Analog", 8, false, false, 8, 8) &&
           fEngine->CreateStreamPair(12, 9, "AES/EBU", 8, false, false, 8, 8) &&
           fEngine->CreateStreamPair(20, 17, "ADAT Optical", 8, false, false, 8, 8) &&
           fEngine->createNewAudioStream(in, 28, 25, "SDI", 8, false, 8, 8) &&
           fEngine->createNewAudioStream(out, 28, 25, "SDI/HDMI", 8, false, 8, 8);
}

IOAudioStream* com_orvo_driver_FWA_BoxZel3::GetAnalogStream(IOAudioStreamDirection direction)
{
    return fEngine ? FindStream(direction, 1) : nullptr;
}

void com_orvo_driver_FWA_BoxZel3::SetupStreams()
{
    if (!fEngine)
        return;
    const UInt32 banks = BankWordInForce();
    // The controls are taken off before streams are switched and put back at the end, so they are
    // rebuilt for the new set of streams.
    fEngine->RemoveStreamControls();
    for (auto dir : {kIOAudioStreamDirectionInput, kIOAudioStreamDirectionOutput})
    {
        SInt32 index = 4;
        for (const BankStream& b : kBankStreams)
        {
            const UInt32 bit = dir == kIOAudioStreamDirectionInput ? b.inputBit : b.inputBit << 8;
            const bool on = banks & bit;
            if (com_orvo_driver_FWA_Stream* s = FindStream(dir, b.id))
                s->SetStreamEnable(on, kDisableForBanks);
            // A disabled stream gets the position the next enabled one will use, as index moves on
            // just for enabled banks. With input banks 0x5, stream 1 is at 4, streams 9 and 17 are
            // both at 12, and stream 25 is at 20.
            SetStreamIndex(dir, b.id, index);
            if (on)
                index += 8;
        }
    }
    fEngine->AddStreamControls();
}

void com_orvo_driver_FWA_BoxZel3::SetAudioBankControl(UInt32 word)
{
    // At least one bank must stay on in each direction, and the analog bank is the fallback: 0x200
    // becomes 0x201. This is done before the comparison, so a request that ends up as the current
    // word changes nothing.
    if (!(word & 0xF00))
        word |= 0x100;
    if (!(word & 0xF))
        word |= 0x1;
    word &= 0xF0F;
    if (word == fAudioBankControl)
        return;
    fAudioBankControl = word;
    // fAudioBankControl is already updated here, because SetupStreams lays out the streams from
    // that field below the quadruple rates.
    SetupStreams();
    DeterminePhonesSrcInFWbuffer(fPhonesAssign);
    if (fEngine)
        fEngine->SetAudioBankControl(word);
    WriteBankControl();
    if (fEngine)
        fEngine->SetPhonesAssign(fPhonesAssign);
}

IOReturn com_orvo_driver_FWA_BoxZel3::WriteBankControl()
{
    return WriteQuadletSync(kRegBanks, fAudioBankControl);
}

void com_orvo_driver_FWA_BoxZel3::SetOpticalMode(bool, int)
{
    WriteOpticalPhones();
    NumVardexInputsChanged();
}

// ---- delays and video mode

IOReturn com_orvo_driver_FWA_BoxZel3::WriteAudioDelayRegister()
{
    // Both settings share a register, so each setter writes the pair. An added delay of 3 with the
    // conversion flag set gives 0x83000000. The measured delay in the low 16 bits is not sent
    // back.
    return WriteQuadletSync(kRegAudioDelay,
                            (fDelayDuringConversion << 31) | ((fAddedAudioDelay << 24) & 0x0F000000));
}

void com_orvo_driver_FWA_BoxZel3::SetAddAudioDelay(UInt32 value)
{
    if (value == fAddedAudioDelay)
        return;
    // Four bits of this reach the register, so callers have to stay within 0 to 15 for the field
    // and the box to agree.
    fAddedAudioDelay = value;
    WriteAudioDelayRegister();
    if (fEngine)
        fEngine->SetAddAudioDelay(value);
}

void com_orvo_driver_FWA_BoxZel3::SetVardexDelayDuringConversion(UInt32 value)
{
    if (value == fDelayDuringConversion)
        return;
    fDelayDuringConversion = value;
    WriteAudioDelayRegister();
    if (fEngine)
        fEngine->SetVardexDelayDuringConversion(value);
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetOutputSampleDelay()
{
    return OutputSampleDelay(fAudioOnly, fVideoModeWord, fAudioDelay, GetSampleRateMultiplier());
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetInputSampleDelay()
{
    return InputSampleDelay(fAudioOnly, fVideoModeWord, fAudioDelay, GetSampleRateMultiplier());
}

UInt32 com_orvo_driver_FWA_BoxZel3::GetVideoMode()
{
    // Bit 31 is tested first and gives 2, so it wins if bit 30 is set as well. These are the bits
    // that OutputSampleDelay and InputSampleDelay require; with neither set, the answer is 3.
    if (fVideoModeWord & 0x80000000)
        return 2;
    return (fVideoModeWord & 0x40000000) ? 1 : 3;
}

bool com_orvo_driver_FWA_BoxZel3::UpdateVideoMode()
{
    UInt32 delay = 0;
    if (ReadQuadletSync(kRegAudioDelay, delay) != kIOReturnSuccess)
        delay = 0;
    fAudioDelay = delay & 0xFFFF;
    fAddedAudioDelay = (delay >> 24) & 0xF;
    fDelayDuringConversion = delay >> 31;
    UInt32 config = 0;
    if (ReadQuadletSync(kRegConfigWord, config) == kIOReturnSuccess)
    {
        fAudioOnly = config & kAudioOnlyBit;
        if (fEngine)
            fEngine->SetAudioOnlyMode(fAudioOnly);
    }
    UInt32 video = 0;
    ReadQuadletSync(kRegVideoMode, video);
    video &= kVideoModeMask;
    const bool changed = video != fVideoModeWord;
    fVideoModeWord = video;
    const bool videoClockOn = fClockSources.fCount && fClockSources.fEntries[0].fAvailable;
    // The video clock should be available exactly when the box is not in audio-only mode. If the
    // two flags are equal, the clock table has not caught up with the mode, and that counts as a
    // change even when the video word is the same.
    return changed || videoClockOn == fAudioOnly;
}

bool com_orvo_driver_FWA_BoxZel3::VideoModeChanged()
{
    UInt32 config = 0;
    // If this read fails, the mode already known stays in force and the steps below go on with it.
    if (ReadQuadletSync(kRegConfigWord, config) == kIOReturnSuccess)
    {
        fAudioOnly = config & kAudioOnlyBit;
        if (fEngine)
            fEngine->SetAudioOnlyMode(fAudioOnly);
    }
    // The clock table follows the mode (the video clock alone in video mode).
    MaybeChangeClockSource();
    UInt32 banks = 0;
    // True is reported just for a changed bank word; a change of mode or clock alone ends here
    // with false.
    if (ReadQuadletSync(kRegBanks, banks) != kIOReturnSuccess || banks == fAudioBankControl)
        return false;
    fAudioBankControl = banks;
    DeterminePhonesSrcInFWbuffer(fPhonesAssign);
    SetupStreams();
    if (fEngine)
    {
        fEngine->SetAudioBankControl(banks);
        fEngine->SetPhonesAssign(fPhonesAssign);
    }
    return true;
}

// ---- time code

void com_orvo_driver_FWA_BoxZel3::WriteSMPTEFrameNumber(unsigned hoursTens, unsigned hoursUnits,
                                                        unsigned minutesTens, unsigned minutesUnits,
                                                        unsigned secondsTens, unsigned secondsUnits,
                                                        unsigned framesTens, unsigned framesUnits)
{
    if (!fAudioOnly)
        return;
    // Each digit is taken as a byte, then modulo 10.
    const UInt8 digits[8] = {UInt8(hoursTens),   UInt8(hoursUnits),   UInt8(minutesTens), UInt8(minutesUnits),
                             UInt8(secondsTens), UInt8(secondsUnits), UInt8(framesTens),  UInt8(framesUnits)};
    const UInt32 word = FrameNumberWord(digits);
    // An unchanged time code is not resent, so repeated calls within one frame cost no bus
    // traffic.
    if (word == fSMPTEFrameNumber || !fTimeCodeWrite)
        return;
    fSMPTEFrameNumber = word;
    fTimeCodeWrite->SetData(word);
    fTimeCodeWrite->Submit();
}

IOReturn com_orvo_driver_FWA_BoxZel3::SetFrameRate(UInt32 type, UInt32 format)
{
    // The frame rate can be set in audio-only mode alone. Repeating the current type and format
    // succeeds without a write.
    if (!fAudioOnly)
        return kIOReturnNotPermitted;
    if (type == fSMPTEFrameRate && format == fSMPTEFrameFormat)
        return kIOReturnSuccess;
    fSMPTEFrameRate = type;
    fSMPTEFrameFormat = format;
    return WriteQuadletSync(kRegFrameRate, FrameRateCode(type, format));
}

// ---- status quadlet and asynchronous reads

void com_orvo_driver_FWA_BoxZel3::WriteCallback(UInt32 word)
{
    // With bit 31 set the word is not a status report, so its other bits must not be interpreted.
    if (word & kStatusNotStatus)
        return;
    // At most one of these three is acted on, in order of weight: a factory reset comes before a
    // video-mode change, and that before a restart request, which counts only while streaming.
    if (word & kStatusFactoryReset)
    {
        if (fDevice)
            fDevice->FactoryResetHappened();
    }
    else if (word & kStatusVideoMode)
    {
        if (fDevice)
            fDevice->InterestingVideoModeChanged();
    }
    else if ((word & kStatusRestart) && fStreamingOn)
        RequestRestart();

    // Independent of the chain above, so one status word can report a video-mode change and new
    // mixer values together.
    if (word & kStatusMixChanged)
        UpdateInterestingMixParams();

    const UInt32 lock = word & kStatusLock;
    // The lock the start of streaming waits for.
    fSyncStatus = lock ? 1 : 0;
    // From here on just a change of lock counts; repeated reports of the same state must not
    // restart streaming again.
    if (lock == fLastLockBit)
        return;
    fLastLockBit = lock;
    if (lock)
    {
        // On the bus clock this is the moment the held-back start may go out in full. On another
        // clock, regained lock means running streams are restarted.
        if (fClockCode == kBusClockCode)
        {
            if (fIsocControlWrite && fProvider)
            {
                fIsocControlWrite->SetData(fProvider->GetIsocControlWord(kIsocControlStart));
                fIsocControlWrite->Submit();
            }
        }
        else if (fStreamingOn)
            RequestRestart();
    }
    else if (fStreamingOn && fIsocControlWrite && fProvider)
    {
        // This word has 0x00800000 without 0x00400000, the same reduced start that
        // SendIsocControlWord uses while lock is missing.
        fIsocControlWrite->SetData(fProvider->GetIsocControlWord(0xC0800000));
        fIsocControlWrite->Submit();
    }
    if (fDevice)
        fDevice->ClockLockChanged(lock != 0);
    SetLockedUp(lock != 0);
}

void com_orvo_driver_FWA_BoxZel3::UpdateInterestingMixParams()
{
    // The bank word is not read here: bank changes made on the interface reach the driver through
    // the video-mode path.
    for (com_orvo_driver_FWA_Command* c :
         {fOpticalPhonesRead, fConfigRead, fMeterModeRead, fAudioDelayRead, fConverterRead})
        if (c)
            c->Submit();
}

void com_orvo_driver_FWA_BoxZel3::ReadCompleted(IOReturn status, void* context,
                                                com_orvo_driver_FWA_Command* command)
{
    if (auto* box = static_cast<com_orvo_driver_FWA_BoxZel3*>(context); box && command)
        box->ReadResult(command, status, command->GetData());
}

void com_orvo_driver_FWA_BoxZel3::ReadResult(com_orvo_driver_FWA_Command* command, IOReturn status,
                                             UInt32 value)
{
    // A failed read leaves the stored state as it was and requests no event.
    if (status != kIOReturnSuccess)
        return;
    if (command == fConfigRead)
    {
        fAudioOnly = value & kAudioOnlyBit;
        fWordOutMode = value & kWordClockOut;
        // Requested on each successful configuration read, without comparing; for the other
        // registers an event follows just from a difference.
        RequestWorkEvent(0x20);
    }
    else if (command == fBankRead)
    {
        if (value != fAudioBankControl)
        {
            fAudioBankControl = value;
            DeterminePhonesSrcInFWbuffer(fPhonesAssign);
            RequestWorkEvent(0x10);
        }
    }
    else if (command == fConverterRead)
    {
        if (value != fSampleRateConverters)
        {
            fSampleRateConverters = value;
            RequestWorkEvent(0x08);
        }
    }
    else if (command == fAudioDelayRead)
    {
        const UInt32 delay = value & 0xFFFF, added = (value >> 24) & 0xF, conversion = value >> 31;
        // A change in any of the three values is enough, since one event carries them all to the
        // engine.
        if (delay != fAudioDelay || added != fAddedAudioDelay || conversion != fDelayDuringConversion)
        {
            fAudioDelay = delay;
            fAddedAudioDelay = added;
            fDelayDuringConversion = conversion;
            RequestWorkEvent(0x04);
        }
    }
    else if (command == fOpticalPhonesRead)
    {
        const UInt32 source = value & 0x1F, smux = (value >> 13) & 1;
        // Worked out before the fields are overwritten below. A change of S/MUX capability alone
        // is stored without an event. The value 0x2005 means source 5 with the S/MUX setting 1.
        const bool changed = source != fPhonesAssign || smux != fSMUXSetting;
        fPhonesAssign = source;
        DeterminePhonesSrcInFWbuffer(source);
        fSMUXCompatCapable = (value >> 12) & 1;
        fSMUXSetting = smux;
        if (changed)
            RequestWorkEvent(0x02);
    }
    else if (command == fMeterModeRead)
    {
        const UInt32 word = (value & 7) | (fWordOutMode ? 0x8 : 0);
        if (word != fMeterOptionWord)
        {
            fMeterOptionWord = word;
            RequestWorkEvent(0x01);
        }
    }
}

void com_orvo_driver_FWA_BoxZel3::HandleWorkEvent(UInt32 bits)
{
    // Without an engine the events are dropped; InitFromBoxState hands over the full state once an
    // engine is bound.
    if (!fEngine)
        return;
    if (bits & 0x01)
    {
        fEngine->SetOptionWord(1, fMeterOptionWord);
        if (fDevice)
            fDevice->NotifyConfigChanged(0x40);
    }
    if (bits & 0x02)
    {
        fEngine->SetPhonesAssign(fPhonesAssign);
        fEngine->SetSMUXSetting(fSMUXSetting);
    }
    if (bits & 0x04)
    {
        // The delay is part of what GetInputSampleDelay and GetOutputSampleDelay report, so
        // latencies are refreshed along with the two delay settings.
        fEngine->SetAudioLatencies();
        fEngine->SetAddAudioDelay(fAddedAudioDelay);
        fEngine->SetVardexDelayDuringConversion(fDelayDuringConversion);
    }
    if (bits & 0x08)
        fEngine->SetSampleRateConverters(fSampleRateConverters);
    if (bits & 0x10)
        fEngine->SetAudioBankControl(fAudioBankControl);
    if (bits & 0x20)
        fEngine->SetAudioOnlyMode(fAudioOnly);
}

InputBufferWatcher* com_orvo_driver_FWA_BoxZel3::NewInputBufferWatcher()
{
    // With nothrow, a failed allocation gives a null pointer, which the caller has to expect.
    return new (std::nothrow) InputBufferWatcherVideo(GetWatcherClient());
}
