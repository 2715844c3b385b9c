// The device's time-code manager: made with the engine when the box supports time code, told the
// engine's rate, steered to at buffer boundaries when the box follows time code, and asked at
// each boundary for the transport state, the generated code and a format the setting should
// follow.
#include <cstring>
#include <new>

#include "device/com_orvo_driver_FWA_Box.h"
#include "device/com_orvo_driver_FWA_BoxDSP.h"
#include "device/com_orvo_driver_FWA_Device.h"
#include "device/com_orvo_driver_FWA_DeviceProxyES.h"
#include "device/bus/com_orvo_driver_FWA_Provider.h"
#include "engine/EngineSharedState.h"
#include "engine/OutputProgram.h"
#include "engine/SmpteManager.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "iocore/IOMemoryDescriptor.h"

namespace
{
constexpr UInt32 kGestaltTimeCode = 0;
// FollowsTimeCode compares the whole address source with this value, while the boundary code tests
// single bits of it. A source of 6 therefore publishes transport state but does not steer the
// output.
constexpr UInt32 kAddressSourceTimeCode = 2;

// What the manager asks of the box and the engine.
class DeviceTimeCodeServices : public SmpteManagerServices
{
public:
    DeviceTimeCodeServices(com_orvo_driver_FWA_Box* box, com_orvo_driver_FWA_Engine* engine)
        : fBox(box), fEngine(engine)
    {
    }
    ~DeviceTimeCodeServices() override = default;

    bool Gestalt(UInt32 selector) override { return fBox && fBox->Gestalt(selector); }
    bool CurrentlyCapableOfSMPTEGen() override { return fBox && fBox->CurrentlyCapableOfSMPTEGen(); }
    long GetSMPTEDestChannelIndex(UInt32 index) override
    {
        // Without a box the index maps to itself.
        return fBox ? long(fBox->GetSMPTEDestChannelIndex(index)) : long(index);
    }
    bool SupportsPrefs() override { return fBox && fBox->SupportsPrefs(); }
    void SetFrameRate(UInt32 rate, UInt32 format) override
    {
        if (fBox)
            fBox->SetFrameRate(rate, format);
    }
    void IncrementNonAudioUserClients() override
    {
        if (fEngine)
            fEngine->IncrementNonAudioUserClients();
    }
    void DecrementNonAudioUserClients() override
    {
        if (fEngine)
            fEngine->DecrementNonAudioUserClients();
    }
    UInt32 GetExternalTransportState() override { return fEngine ? fEngine->GetExternalTransportState() : 0; }
    // HandleBufferBoundary stores this number only when the provider is locked and the number is
    // not zero, so a boundary without one leaves the previous number in place.
    UInt64 GetHardwareSampleNumber() override { return fBox ? UInt64(fBox->GetLastSampleNumber()) : 0; }
    UInt32 GetLoopCount() override
    {
        UInt32 loops = 0;
        if (fEngine)
            fEngine->getLoopCountAndTimeStamp(&loops, nullptr);
        return loops;
    }
    void SetGeneratorPosition(UInt32 frame) override
    {
        if (!fEngine)
            return;
        // Host order in the first copy, big-endian in the second.
        for (bool bigEndian : {false, true})
        {
            IOBufferMemoryDescriptor* block = fEngine->GetTransportStatusBlock(bigEndian);
            if (!block || !block->getBytesNoCopy())
                continue;
            // A frame of 1 is stored as 0x00000001 in the first copy and with its bytes swapped,
            // 0x01000000, in the second. StopIsoc zeroes the position in both.
            const UInt32 v = bigEndian ? __builtin_bswap32(frame) : frame;
            std::memcpy(static_cast<UInt8*>(block->getBytesNoCopy()) +
                            offsetof(HardwareTransportStatus, timeCodeGeneratorPosition),
                        &v, sizeof v);
        }
    }

private:
    com_orvo_driver_FWA_Box* fBox;       // not retained: the device outlives the manager
    com_orvo_driver_FWA_Engine* fEngine; // likewise
};
} // namespace

// Does nothing when a manager already exists, so a repeated call keeps the present one. The
// services come first because the manager is constructed on a pointer to them.
void com_orvo_driver_FWA_Device::CreateTimeCodeManager()
{
    if (fSmpteManager || !fBox || !fEngine || !fBox->Gestalt(kGestaltTimeCode))
        return;
    fSmpteServices = new (std::nothrow) DeviceTimeCodeServices(fBox, fEngine);
    fSmpteManager = fSmpteServices ? new (std::nothrow) SmpteManager(fSmpteServices) : nullptr;
    if (!fSmpteManager)
    {
        // Either allocation may have failed. The free function copes with both cases, as deleting
        // null does nothing, and leaves both pointers null.
        FreeTimeCodeManager();
        return;
    }
    if (const IOAudioSampleRate* rate = fEngine->getSampleRate(); rate && rate->whole)
        fSmpteManager->SetSampleRate(rate->whole);
    // The interface keeps the settings in its persistent word, read before the manager existed.
    if (auto* dsp = OSDynamicCast(com_orvo_driver_FWA_BoxDSP, fBox))
        dsp->ApplyTimeCodePersistentData();
}

// The manager goes before the services it was given. Clearing the pointers makes a second call
// harmless and lets CreateTimeCodeManager build a new pair.
void com_orvo_driver_FWA_Device::FreeTimeCodeManager()
{
    delete fSmpteManager;
    fSmpteManager = nullptr;
    delete fSmpteServices;
    fSmpteServices = nullptr;
}

void com_orvo_driver_FWA_Device::SetTimeCodeSampleRate(UInt32 wholeRate)
{
    if (fSmpteManager)
        fSmpteManager->SetSampleRate(wholeRate);
}

bool com_orvo_driver_FWA_Device::FollowsTimeCode() const
{
    return fSmpteManager && fBox && fBox->GetAddressSource() == kAddressSourceTimeCode;
}

// True tells HandleBufferBoundary that the output has its reference, so neither a master engine
// nor the input steers it at this boundary. fProvider is used unchecked: the caller has already
// reached the input buffer and the output program through it.
bool com_orvo_driver_FWA_Device::SlaveOutputToTimeCode(FixedPoint64 phaseError)
{
    if (!FollowsTimeCode())
        return false;
    fProvider->SlaveOutputToExternalReference(fSmpteManager->GetSamplePeriod(), phaseError);
    return true;
}

void com_orvo_driver_FWA_Device::TimeCodeTransportAtBoundary()
{
    const UInt32 source = fBox ? fBox->GetAddressSource() : 0;
    // Bit 1 of the source lets the state through and bit 2 becomes the second argument: source 2
    // passes 0, source 6 passes 1, and source 4 publishes nothing.
    if (fSmpteManager && fEngine && (source & 2))
        fEngine->SetTimeCodeTransportState(fSmpteManager->GetTransportState(), (source >> 2) & 1);
}

// Hands the position to a reader through a block of two halves and a flag word. Bit 2 is cleared
// first, one half is filled, and only then is a flag raised, so the release order of the last
// exchange makes the copied half visible to a reader that acquires the new flags.
void com_orvo_driver_FWA_Device::PublishTimeCodePosition(UInt64 wakeup, SInt64 sampleNumber)
{
    IOBufferMemoryDescriptor* memory = fEngine->GetTimeCodePositionBlock();
    if (!memory || !memory->getBytesNoCopy() || memory->getLength() < sizeof(TimeCodePositionBlock))
        return;
    UInt8* block = static_cast<UInt8*>(memory->getBytesNoCopy());
    UInt32* flags = reinterpret_cast<UInt32*>(block + offsetof(TimeCodePositionBlock, flags));

    // The reader may change the flags at any time: both updates by compare-and-swap.
    UInt32 old = __atomic_load_n(flags, __ATOMIC_ACQUIRE);
    // A failed exchange reloads old, so the new value is worked out again from what the reader
    // left, and the half chosen below rests on the flags as last seen.
    while (!__atomic_compare_exchange_n(flags, &old, old & 3, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    {
    }
    // The half is bit 0 xor bit 1. From flags 0, half 0 is written and the flags become 2; if the
    // reader changes nothing, the next boundary picks half 1 and leaves 6, and the one after
    // clears bit 2 and writes half 1 again.
    const UInt32 h = (old & 1) ^ ((old >> 1) & 1);

    TimeCodePositionHalf half;
    // The caller saved this time before ScheduleWakeup replaced it, so it belongs to the boundary
    // being handled and not to the next one.
    half.boundaryUptime = wakeup;
    const IOAudioSampleRate* rate = fEngine->getSampleRate();
    half.sampleRate = rate ? rate->whole : 0;
    const bool hasAddressSource = fBox->GetAddressSource() != 0;
    half.hasAddressSource = hasAddressSource ? 1 : 0;
    if (hasAddressSource)
    {
        // While the reader stands still or searches, its position; else the hardware's count.
        const UInt32 state = fSmpteManager->GetTransportState();
        half.holdsHardwareSampleNumber = state > 2 ? 1 : 0;
        half.samplePosition = state > 2 ? sampleNumber : SInt64(fSmpteManager->GetReaderPosition());
    }
    half.frameRateCode = UInt8(fSmpteManager->GetFrameRate());
    half.frameFormat = UInt8(fSmpteManager->GetFrameFormat());
    std::memcpy(block + offsetof(TimeCodePositionBlock, half) + h * sizeof(TimeCodePositionHalf), &half,
                sizeof half);

    UInt32 current = __atomic_load_n(flags, __ATOMIC_ACQUIRE);
    // Raises bit 1 if it is clear, otherwise bit 2. The choice is made from the current flags on
    // each try, since the reader may have changed them during the copy.
    while (!__atomic_compare_exchange_n(flags, &current, (current & 2) ? current | 4 : current | 2, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    {
    }
}

// Runs under the device lock after FlipBuffer. The order matters: the current index already names
// the buffer now playing, so one minus it is the buffer to fill with code.
void com_orvo_driver_FWA_Device::TimeCodeAtBoundary(OutputProgram& program, UInt32 framesPerBuffer,
                                                    UInt64 wakeup, SInt64 sampleNumber)
{
    if (!fSmpteManager || !fBox || !fEngine)
        return;
    PublishTimeCodePosition(wakeup, sampleNumber);
    // Code for the buffer that plays next.
    const SInt32 perPacket = program.GetFramesPerPacket();
    // Scales the frame count by whole eights of frames per packet: 8 gives 1, 16 gives 2 and 32
    // gives 4, so 512 frames at 16 per packet ask for 1024. Anything below 8 counts as 1, which
    // keeps the product from becoming zero.
    const UInt32 multiplier = perPacket >= 8 ? UInt32(perPacket / 8) : 1;
    fSmpteManager->Generate(program.GetBuffer(1 - program.GetCurrentBufferIndex()),
                            framesPerBuffer * multiplier);
    const UInt32 source = fBox->GetAddressSource();
    // Without bit 1 in the source the box is given 0, so it does not keep a lock or tach state
    // from an earlier source.
    const UInt32 lockAndTach = (source & 2) ? fSmpteManager->GetLockAndTach() : 0;
    const SmpteManager& m = *fSmpteManager;
    fBox->WriteSMPTEFrameNumber(m.GetTensHours(), m.GetOnesHours(), m.GetTensMinutes(), m.GetOnesMinutes(),
                                m.GetTensSeconds(), m.GetOnesSeconds(), m.GetTensFrames(), m.GetOnesFrames());
    fBox->SetSMPTELockTachState(lockAndTach);
    unsigned drop = 0, detectedDrop = 0;
    const UInt32 format = fSmpteManager->GetBadDetectedFormat(drop, detectedDrop);
    // The engine is asked at once, and only a refusal raises the request for the audio loop. No
    // format detected means neither happens.
    if (format != OrvoCoreAudio::kFrameRateNone &&
        !fEngine->BadSMPTEFormatDetected(format, detectedDrop != 0))
        SignalAudioLoop(&fBadTimeCodeFormatRequest);
}

void com_orvo_driver_FWA_Device::HandleBadTimeCodeFormat()
{
    if (!fSmpteManager || !fEngine)
        return;
    // The format is read afresh because it may have changed since a boundary reported it. The
    // engine's answer is not used here, so a refusal raises no new request from this method.
    unsigned drop = 0, detectedDrop = 0;
    const UInt32 format = fSmpteManager->GetBadDetectedFormat(drop, detectedDrop);
    fEngine->BadSMPTEFormatDetected(format, detectedDrop != 0);
}
