/*
 * Connects the host's audio engine model to a box, which supplies streams, latencies and channel
 * counts, and to a device, which runs the isochronous transfer. After init has built the shared
 * blocks, SetBox must supply a box before initHardware, which asks it to create the streams and
 * then sets the first rate. Rate changes meet in setSampleRate, which switches streams, buffer
 * size and latencies together. Clients are counted under the work loop's gate: the first one
 * starts the engine, and MIDI clients are also counted apart. Transport state goes into two shared
 * blocks of opposite byte order.
 */
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/SampleConversion.h"

#include <cstring>
#include <new>

#include "audio/IOAudioDevice.h"
#include "support/DriverLog.h"
#include "engine/EngineInternal.h"
#include "engine/EngineSlave.h"
#include "engine/OutputProgram.h"
#include "engine/com_orvo_driver_FWA_EngineUC.h"
#include "engine/com_orvo_driver_FWA_MUC.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "engine/com_orvo_driver_FWA_UserClient.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "workloop/IOLib.h"
#include "workloop/IOLocks.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_Engine, IOAudioEngine)

namespace
{
constexpr IOReturn kIOReturnOfflineCode = 0xE00002D7;
constexpr UInt32 kStartAttempts = 5;
constexpr unsigned kStartRetryMs = 100;
// Buffer length at the 1x rates when there is no box to ask.
constexpr UInt32 kDefaultFramesAt1x = 3072;
constexpr UInt32 kTimeCodeNone = 4;
constexpr UInt32 kBlockVersion = 3;
// Offsets of the transport status block.
constexpr UInt32 kTransportWordOffset = 4;
constexpr UInt32 kSampleOffsetOffset = 8;
constexpr UInt32 kTimeCodeStatusOffset = 16;
constexpr IOOptionBits kSharedOptions = kIOMemoryKernelUserShared | kIODirectionInOut;
// The mask limits pages to physical addresses that fit in 32 bits and are 4 KB aligned.
constexpr mach_vm_address_t kBelow4GB = 0xFFFFF000;

using FWADriverLog::StepFailed;
using FWADriverLog::StepFailedWith;
using FWAEngineInternal::Store;
using FWAEngineInternal::ToBig32;
using FWAEngineInternal::ToBig64;

// Runs body with the gate of the work loop closed (the gate is recursive).
template <class F> void UnderGate(IOWorkLoop* wl, F body)
{
    // The gate is held for the scope of this call. A return inside body leaves just the body, so
    // callers pass results out through captured variables.
    FWAEngineInternal::Gate gate(wl);
    body();
}

// The caller owns the block, must test for null, and sets the contents itself.
IOBufferMemoryDescriptor* NewSharedBlock(UInt32 size, bool below4GB)
{
    return below4GB ? IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kSharedOptions, size,
                                                                       kBelow4GB)
                    : IOBufferMemoryDescriptor::inTaskWithOptions(kernel_task, kSharedOptions, size);
}
} // namespace

// Orders the stream sets by first channel: channel 1 compared with channel 9 yields 1 and sorts
// ahead. Equal channels, or an object that is not a stream, compare as 0.
SInt32 com_orvo_driver_compareAudioStreams(const OSMetaClassBase* a, const OSMetaClassBase* b, void*)
{
    auto* sa = OSDynamicCast(IOAudioStream, a);
    auto* sb = OSDynamicCast(IOAudioStream, b);
    if (!sa || !sb)
        return 0;
    const UInt32 ia = sa->getStartingChannelID(), ib = sb->getStartingChannelID();
    if (ia == ib)
        return 0;
    return ia < ib ? 1 : -1; // positive: a goes first
}

// ---- lifecycle

bool com_orvo_driver_FWA_Engine::init()
{
    // A duration of 1 keeps the frame interpolation from dividing by zero until real buffer times
    // arrive. These fields are set ahead of the base init.
    SetInterpolationParameters(0, 1);
    fTransportState = 1;
    fTransportParameter = 0;
    fAudioSyncRunning.store(false, std::memory_order_relaxed);
    if (!IOAudioEngine::init(nullptr))
        return StepFailed(this, "init", "audio engine base refused");
    fEngineSlave = new (std::nothrow) EngineSlave(this);
    if (!fEngineSlave)
        return StepFailed(this, "init", "no memory for the engine slave");

    // Streams are kept sorted by starting channel ID.
    OSOrderedSet* out = OSOrderedSet::withCapacity(1, com_orvo_driver_compareAudioStreams);
    OSOrderedSet* in = OSOrderedSet::withCapacity(1, com_orvo_driver_compareAudioStreams);
    // Both sets must exist before the base's sets are given up, so a failed allocation leaves the
    // engine with the ones it had. Later failures simply return false, and free() copes with
    // members that are still null.
    if (!out || !in)
    {
        OSSafeRelease(out);
        OSSafeRelease(in);
        return StepFailed(this, "init", "stream sets not created");
    }
    OSSafeRelease(outputStreams);
    OSSafeRelease(inputStreams);
    outputStreams = out;
    inputStreams = in;
    fTalkbackLock = IOLockAlloc();
    fClientListLock = IOLockAlloc();
    fPlugInClients = OSArray::withCapacity(4);
    if (!fTalkbackLock || !fClientListLock || !fPlugInClients)
        return StepFailed(this, "init", "locks or client list not allocated");

    // 64 empty channel names in each direction until the plug-in sends its own.
    if (!InitDefaultNames())
        return StepFailed(this, "init", "default channel names not built");

    // Shared blocks, in the order clients expect them to exist.
    fTransportStatus = NewSharedBlock(kTransportStatusSize, false);
    // The BE block carries the same fields as its twin in big-endian order; a change to one has to
    // be written to the other.
    fTransportStatusBE = NewSharedBlock(kTransportStatusSize, false);
    if (!fTransportStatus || !fTransportStatusBE)
        return StepFailed(this, "init", "transport status blocks not allocated");
    for (IOBufferMemoryDescriptor* b : {fTransportStatus, fTransportStatusBE})
        std::memset(b->getBytesNoCopy(), 0, b->getCapacity());
    Store<UInt32>(fTransportStatus, 0, kBlockVersion);
    Store<UInt32>(fTransportStatus, kTimeCodeStatusOffset, kTimeCodeNone);
    Store<UInt32>(fTransportStatusBE, 0, ToBig32(kBlockVersion));
    Store<UInt32>(fTransportStatusBE, kTimeCodeStatusOffset, ToBig32(kTimeCodeNone));
    // Writes into both transport blocks, so it has to follow their allocation. fTransportState is
    // 1 at this point, which means no deadline is armed here.
    ResetExternalTransportState();

    fActiveChannels = NewSharedBlock(kActiveChannelsSize, true);
    fActiveChannelsBE = NewSharedBlock(kActiveChannelsSize, true);
    fVardexState = NewSharedBlock(kVardexStateSize, true);
    if (!fActiveChannels || !fActiveChannelsBE || !fVardexState)
        return StepFailed(this, "init", "active-channel or mixer-state blocks not allocated");
    std::memset(fActiveChannels->getBytesNoCopy(), 0, kActiveChannelsSize);
    std::memset(fActiveChannelsBE->getBytesNoCopy(), 0, kActiveChannelsSize);
    fTimeCodePosition = NewSharedBlock(kTimeCodePositionSize, false);
    if (!fTimeCodePosition)
        return StepFailed(this, "init", "time-code position block not allocated");
    std::memset(fTimeCodePosition->getBytesNoCopy(), 0, kTimeCodePositionSize);
    Store<UInt32>(fTimeCodePosition, 0, kBlockVersion);
    return true;
}

bool com_orvo_driver_FWA_Engine::init(OSDictionary*)
{
    return init();
}

void com_orvo_driver_FWA_Engine::free()
{
    delete fEngineSlave; // gives up its master and the master property
    fEngineSlave = nullptr;
    // Drops the reference on the box and clears the two service pointers derived from it.
    SetBox(nullptr);
    OSSafeReleaseNULL(fPlugInClients);
    OSSafeReleaseNULL(fMidiClient);
    OSSafeReleaseNULL(fInputNames);
    OSSafeReleaseNULL(fOutputNames);
    if (fClientListLock)
    {
        IOLockFree(fClientListLock);
        fClientListLock = nullptr;
    }
    OSSafeReleaseNULL(fTransportStatus);
    OSSafeReleaseNULL(fTransportStatusBE);
    OSSafeReleaseNULL(fActiveChannels);
    OSSafeReleaseNULL(fActiveChannelsBE);
    OSSafeReleaseNULL(fVardexState);
    OSSafeReleaseNULL(fTimeCodePosition);
    if (fTalkbackLock)
    {
        IOLockFree(fTalkbackLock);
        fTalkbackLock = nullptr;
    }
    // The base goes last because the steps above still use the engine object.
    IOAudioEngine::free();
}

// Keeps one reference on the box. The service pointers are views of that same object and are not
// retained apart, so they stay valid exactly as long as fBox does. Setting the current box again
// changes nothing.
void com_orvo_driver_FWA_Engine::SetBox(OSObject* box)
{
    if (box == fBox)
        return;
    // The new box is retained before the old one is released, so an object kept alive through the
    // old box survives the switch.
    if (box)
        box->retain();
    OSObject* old = fBox;
    fBox = box;
    // The casts are done once per change so that later calls can use plain pointers. A box without
    // the general services gets no hot-path pointer either.
    fBoxServices = box ? dynamic_cast<FWAEngineBoxServices*>(box) : nullptr;
    fHotPathBox = fBoxServices ? dynamic_cast<FWAHotPathBoxServices*>(fBoxServices) : nullptr;
    if (old)
        old->release();
}

FWAEngineDeviceServices* com_orvo_driver_FWA_Engine::GetDeviceServices() const
{
    return fDeviceServices;
}

bool com_orvo_driver_FWA_Engine::initHardware(IOService* provider)
{
    if (!IOAudioEngine::initHardware(provider))
        return StepFailed(this, "initHardware", "audio engine base refused");
    // The hot path asks the device on every buffer: find its services once.
    fDeviceServices = audioDevice ? dynamic_cast<FWAEngineDeviceServices*>(audioDevice) : nullptr;
    fStreamControlsEnabled = 0;
    fStreamControlRemovalDepth = 0;

    // Stands as the starting rate if the box leaves the variable untouched.
    unsigned rate = 44100;
    if (!fBoxServices)
        return StepFailed(this, "initHardware", "no box"); // the box creates the streams
    fBoxServices->GetInitialSampleRate(rate);
    // The streams must exist before setSampleRate below, which walks the stream sets to choose
    // each stream's format.
    if (!fBoxServices->SetEngine(this))
        return StepFailed(this, "initHardware", "the box did not create its streams");

    const IOAudioSampleRate sr{rate, 0};
    setSampleRate(&sr);
    SetSerialNumberProperty();
    SetAudioLatencies();
    SetMidiOutputLatency(rate);
    SetOpticalMode(false, SInt32(fBoxServices->GetOpticalOutputMode()));
    SetOpticalMode(true, SInt32(fBoxServices->GetOpticalInputMode()));
    fBoxServices->InitOptionWords();
    SetGestaltProperty();
    UpdateSMPTEProperties();
    SetCrossEndianProperty();
    return true;
}

// Only keeps the options. The service is published when ReallyRegisterService passes them to the
// base, so calling this alone does not make the engine visible.
void com_orvo_driver_FWA_Engine::registerService(IOOptionBits options)
{
    fRegistrationOptions = options;
}

void com_orvo_driver_FWA_Engine::ReallyRegisterService()
{
    IOAudioEngine::registerService(fRegistrationOptions);
}

OSString* com_orvo_driver_FWA_Engine::getLocalUniqueID()
{
    return audioDevice ? audioDevice->getLocalUniqueID() : nullptr;
}

OSString* com_orvo_driver_FWA_Engine::getGlobalUniqueID()
{
    return audioDevice ? audioDevice->getGlobalUniqueID() : nullptr;
}

// ---- rate and formats

void com_orvo_driver_FWA_Engine::setSampleRate(const IOAudioSampleRate* rate)
{
    if (!rate)
        return;
    // Rate multiplier: 1 at 44.1/48 kHz, 2 at 88.2/96 kHz, 4 at 176.4/192 kHz. A rate below
    // 44.1 kHz still gets a whole buffer.
    UInt32 m = rate->whole / 44100;
    if (m == 0)
        m = 1;
    // A change after the start is logged with its cause, so that the host's log always names the
    // rate every program sees.
    const UInt32 before = IOAudioEngine::getSampleRate()->whole;
    // The first rate after creation has no predecessor and is not logged; setting the same rate
    // again is not logged either.
    if (before != 0 && before != rate->whole)
    {
        auto* name =
            audioDevice ? OSDynamicCast(OSString, audioDevice->getProperty("IOAudioDeviceName")) : nullptr;
        IOLog("Fendral: \"%s\" rate %u Hz (%s)\n", name ? name->getCStringNoCopy() : "?",
              unsigned(rate->whole), fRateChangeCause ? fRateChangeCause : "changed by the interface");
    }
    // The cause is good for one change. Left standing, it would label a later change made by the
    // interface as a program's.
    fRateChangeCause = nullptr;
    // Scales the safety distance with the rate so that it lasts about the same time: 24 frames at
    // 48 kHz, 48 at 96 kHz and 96 at 192 kHz.
    IOAudioEngine::setSampleOffset(24 * m);
    IOAudioEngine::setSampleRate(rate);

    FWAScope::QuietChange change(this);
    // While this is true, pauseAudioEngine and resumeAudioEngine report success without acting. It
    // is set after the QuietChange object exists and cleared before Finish, so neither of those
    // steps falls under it.
    fSampleRateChangeInProgress = true;
    // Controls come off before the formats change and are put back afterwards, which keeps them
    // from describing the old channel layout.
    RemoveStreamControls();
    SwitchStreamsToRate(outputStreams, rate->whole);
    SwitchStreamsToRate(inputStreams, rate->whole);
    AddStreamControls();

    const UInt32 at1x = fBoxServices ? fBoxServices->GetSamplesPerHardwareBufferAt1x() : kDefaultFramesAt1x;
    // With 3072 frames at 1x, a rate of 96 kHz has m = 2 and gives 6144 frames, the same length in
    // time as at 48 kHz.
    const UInt32 frames = m * at1x;
    if (frames != getNumSampleFramesPerBuffer())
        setNumSampleFramesPerBuffer(frames);

    // These follow the switch of streams and buffer size, so that what the box reports is
    // published for the new rate.
    CountActiveChannels();
    SetMidiOutputLatency(rate->whole);
    SetAudioLatencies();
    fSampleRateChangeInProgress = false;

    change.Finish();
    // Every rate change ends here (a client's format, the interface's own rate, the start), so the
    // time code takes its rate from here and nowhere else.
    if (FWAEngineDeviceServices* dev = GetDeviceServices())
        dev->SetTimeCodeSampleRate(rate->whole);
}

// Looks in each stream for the first format whose minimum rate equals the new rate, and applies
// it. A stream with no such format, or whose format carries a nonzero driver tag, is disabled for
// the sample-rate reason. A missing tag counts as zero.
void com_orvo_driver_FWA_Engine::SwitchStreamsToRate(OSOrderedSet* streams, UInt32 wholeRate)
{
    for (unsigned int i = 0; streams && i < streams->getCount(); ++i)
    {
        auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, streams->getObject(i));
        if (!s)
            continue;
        OSDictionary* found = nullptr;
        OSArray* formats = s->getAvailableFormats();
        for (unsigned int k = 0; formats && k < formats->getCount() && !found; ++k)
        {
            auto* d = OSDynamicCast(OSDictionary, formats->getObject(k));
            IOAudioSampleRate r{};
            if (d &&
                createSampleRateFromDictionary(
                    OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &r) &&
                r.whole == wholeRate)
                found = d;
        }
        auto* tag = found ? OSDynamicCast(OSNumber, found->getObject(kIOAudioStreamDriverTagKey)) : nullptr;
        if (!found || (tag && tag->unsigned32BitValue() != 0))
        {
            s->SetStreamEnable(false, com_orvo_driver_FWA_Stream::kDisableForSampleRate);
            continue;
        }
        // Lifts the sample-rate reason first, since an earlier rate may have disabled this stream.
        s->SetStreamEnable(true, com_orvo_driver_FWA_Stream::kDisableForSampleRate);
        s->GoSetFormat(found);
    }
}

IOReturn com_orvo_driver_FWA_Engine::performFormatChange(IOAudioStream*, const IOAudioStreamFormat*,
                                                         const IOAudioSampleRate* rate)
{
    // A change of format without a rate needs nothing from the device.
    if (!rate)
        return kIOReturnSuccess;
    FWAEngineDeviceServices* dev = GetDeviceServices();
    if (!dev)
        return StepFailedWith(this, "format change (no audio device)", kIOReturnNotReady);
    // The stream switches the engine to the rate after this answers, unless the device did already.
    fRateChangeCause = "set by a program";
    // The device has to accept the rate first; preferences are saved only once it has, so a
    // refused rate is not remembered.
    const IOReturn r = dev->SetSampleRate(rate->whole);
    if (r == kIOReturnSuccess)
        dev->SavePrefs();
    // The cause is left for setSampleRate only if the engine still has to switch. If the device
    // refused, or the engine already runs at the rate, no logged change will consume it and it
    // must be cleared here.
    if (r != kIOReturnSuccess || getSampleRate()->whole == rate->whole)
        fRateChangeCause = nullptr;
    dev->FinishMeterGlitchKludge();
    return r;
}

// ---- streams

bool com_orvo_driver_FWA_Engine::CreateStreamPair(SInt32 indexInPacket, UInt32 startingChannel,
                                                  const char* name, UInt32 numChannels, bool delayOutput,
                                                  bool delayInput, UInt32 channelsAt2x, SInt32 channelsAt4x)
{
    // Input first; the output only when the input exists.
    if (!createNewAudioStream(kIOAudioStreamDirectionInput, indexInPacket, startingChannel, name, numChannels,
                              delayInput, channelsAt2x, channelsAt4x))
        return false;
    // If this fails, the input stream stays added and the false result is the caller's sign that
    // the pair is incomplete.
    return createNewAudioStream(kIOAudioStreamDirectionOutput, indexInPacket, startingChannel, name,
                                numChannels, delayOutput, channelsAt2x, channelsAt4x);
}

bool com_orvo_driver_FWA_Engine::createNewAudioStream(IOAudioStreamDirection direction, SInt32 indexInPacket,
                                                      UInt32 startingChannel, const char* name,
                                                      UInt32 numChannels, bool delayLeft, UInt32 channelsAt2x,
                                                      SInt32 channelsAt4x)
{
    const char* const dirName = direction == kIOAudioStreamDirectionInput ? "input" : "output";
    auto* s = new com_orvo_driver_FWA_Stream;
    bool ok = s->init(this, direction, startingChannel, name, numChannels, delayLeft, channelsAt2x,
                      channelsAt4x, fBox);
    if (!ok)
        StepFailed(this, "stream creation", "%s stream \"%s\" at channel %u: init refused", dirName,
                   name ? name : "", unsigned(startingChannel));
    else
    {
        // Set before the stream is added, so the engine does not hold a stream whose place in the
        // packet is still unknown.
        s->SetStartingChannelIndexInPacket(indexInPacket);
        if (const IOReturn r = addAudioStream(s); r != kIOReturnSuccess)
            ok = StepFailed(this, "stream creation",
                            "%s stream \"%s\" at channel %u: not added (IOReturn 0x%08x)", dirName,
                            name ? name : "", unsigned(startingChannel), unsigned(r));
    }
    // Gives up the creation reference. An added stream lives on through the engine's own
    // reference, while a refused one is destroyed here.
    s->release();
    return ok;
}

// Calls may nest, and only the outermost one takes the controls off. Each call needs a matching
// AddStreamControls, or the controls stay away.
void com_orvo_driver_FWA_Engine::RemoveStreamControls()
{
    if (fStreamControlRemovalDepth++ != 0)
        return;
    for (unsigned int i = 0; outputStreams && i < outputStreams->getCount(); ++i)
        if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, outputStreams->getObject(i)))
            s->RemoveStreamControls();
}

void com_orvo_driver_FWA_Engine::AddStreamControls()
{
    // After two removals the first call here lowers the depth from 2 to 1 and returns; the second
    // reaches 0 and goes on. At depth 0 already, the count is left alone and the controls are
    // added directly.
    if (fStreamControlRemovalDepth > 0 && --fStreamControlRemovalDepth != 0)
        return;
    // Tested after the count is lowered, so nesting stays balanced while controls are switched
    // off.
    if (!fStreamControlsEnabled)
        return;
    for (unsigned int i = 0; outputStreams && i < outputStreams->getCount(); ++i)
        if (auto* s = OSDynamicCast(com_orvo_driver_FWA_Stream, outputStreams->getObject(i)))
            s->AddStreamControls();
}

// ---- geometry and time base

void com_orvo_driver_FWA_Engine::SetAudioLatencies()
{
    if (!fBoxServices)
        return;
    setOutputSampleLatency(fBoxServices->GetOutputLatency());
    setInputSampleLatency(fBoxServices->GetInputLatency());
}

void com_orvo_driver_FWA_Engine::SetMidiOutputLatency(UInt32 sampleRate)
{
    // Only the 'MIDI' client takes a latency: the box's frames in microseconds plus the placement
    // lead, or 3 ms without a rate.
    com_orvo_driver_FWA_MUC* client = nullptr;
    {
        // Kept while it is told, should it close meanwhile (the rate may change on any loop).
        FWAScope::LockHeld lock(fClientListLock);
        client = fMidiClient;
        if (client)
            client->retain();
    }
    if (!client)
        return;
    if (fBoxServices)
    {
        const UInt32 frames = fBoxServices->GetMIDIOutputLatency();
        // With 48 frames at 48,000 Hz this is 1000 + 400 = 1400 microseconds. The product is
        // computed in 32 bits, which holds for up to 4294 frames.
        client->SetOutputLatency(sampleRate == 0 ? 3000u : frames * 1000000u / sampleRate + 400u);
    }
    // Balances the retain taken under the lock and must run whether or not there is a box.
    client->release();
}

// Publishes inputs at offset 0 and outputs at offset 4, in both byte orders. Without a box or
// blocks the old values stay.
void com_orvo_driver_FWA_Engine::CountActiveChannels()
{
    if (!fActiveChannels || !fActiveChannelsBE || !fBoxServices)
        return;
    const UInt32 inputs = fBoxServices->GetNumInputs();
    const UInt32 outputs = fBoxServices->GetNumOutputs();
    Store<UInt32>(fActiveChannels, 0, inputs);
    Store<UInt32>(fActiveChannels, 4, outputs);
    Store<UInt32>(fActiveChannelsBE, 0, ToBig32(inputs));
    Store<UInt32>(fActiveChannelsBE, 4, ToBig32(outputs));
}

// Sets the time base that UptimeToSampleFrame works from; the next boundary is derived here so
// that it agrees with the other two values.
void com_orvo_driver_FWA_Engine::SetInterpolationParameters(UInt64 lastBufferStart, UInt64 bufferDuration)
{
    fLastBufferStart = lastBufferStart;
    fBufferDuration = bufferDuration;
    fNextBoundary = lastBufferStart + bufferDuration;
}

UInt32 com_orvo_driver_FWA_Engine::UptimeToSampleFrame(UInt64 uptime)
{
    // Read once, so that the zero test and the division use the same value.
    const UInt64 duration = fBufferDuration;
    if (duration == 0)
        return 0;
    const UInt64 frames = numSampleFramesPerBuffer;
    // A time before the base (the boundary ran a little early) counts back from the buffer's end.
    const SInt64 span = SInt64(duration);
    SInt64 into = SInt64(uptime - fLastBufferStart) % span;
    if (into < 0)
        into += span;
    // Multiplying before dividing keeps the precision. With a duration of 64,000,000 and 3072
    // frames, a time 16,000,000 after the base gives frame 768, and one 16,000,000 before it wraps
    // to 48,000,000 and gives 2304.
    return static_cast<UInt32>((UInt64(into) * frames) / duration);
}

IOReturn com_orvo_driver_FWA_Engine::mixOutputSamples(const void* sourceBuf, void* mixBuf,
                                                      UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                                      const IOAudioStreamFormat* streamFormat,
                                                      IOAudioStream* audioStream)
{
    if (!streamFormat)
        return StepFailedWith(this, "format change (no format)", kIOReturnBadArgument);
    return EngineMixOutputSamples(this, sourceBuf, mixBuf, firstSampleFrame, numSampleFrames,
                                  streamFormat->fNumChannels, audioStream);
}

UInt32 com_orvo_driver_FWA_Engine::getCurrentSampleFrame()
{
    return UptimeToSampleFrame(mach_absolute_time());
}

// The inter-sample time counts units of 1/(3072 x 65536) cycle. A value of 33,554,432 is 1/6 cycle
// per frame, so 48 frames last about 8 cycles. Zero is also the answer when there is no output
// program or it has no rate yet.
FixedPoint64 com_orvo_driver_FWA_Engine::SamplesToCycleDuration(UInt32 frames)
{
    OutputProgram* program = fBoxServices ? fBoxServices->GetOutputProgram() : nullptr;
    if (frames == 0 || !program || program->GetInterSampleTime() == 0)
        return FixedPoint64();
    const FixedPoint64 perSample =
        FixedPoint64(SInt32(program->GetInterSampleTime()), 0) / FixedPoint64(3072 * 65536, 0);
    return perSample * FixedPoint64(SInt32(frames), 0);
}

// Inverse of SamplesToCycleDuration under the same conditions; without a program or a rate it
// returns 0, which callers cannot tell from a zero duration.
UInt32 com_orvo_driver_FWA_Engine::CyclesToSampleDuration(FixedPoint64 cycles)
{
    OutputProgram* program = fBoxServices ? fBoxServices->GetOutputProgram() : nullptr;
    if (cycles.GetRaw() == 0 || !program || program->GetInterSampleTime() == 0)
        return 0;
    const FixedPoint64 perSample =
        FixedPoint64(SInt32(program->GetInterSampleTime()), 0) / FixedPoint64(3072 * 65536, 0);
    const FixedPoint64 frames = cycles / perSample;
    // Nearest frame, halves up.
    return UInt32(frames.GetIntegerPart()) + (frames.GetFraction() >> 31);
}

// ---- running

IOReturn com_orvo_driver_FWA_Engine::performAudioEngineStart()
{
    // Clears the sample offset left by an earlier run before new audio moves.
    ResetExternalTransportState();
    // Stands as the result when there is no device and the loop does not run.
    IOReturn result = kIOReturnNotReady;
    if (FWAEngineDeviceServices* dev = GetDeviceServices())
        for (UInt32 attempt = 0; attempt < kStartAttempts; ++attempt)
        {
            result = dev->StartIsocAndWait();
            if (result == kIOReturnSuccess)
                break;
            // Every failed attempt is undone, also before giving up on an absent interface, so
            // that a retry starts from a stopped transfer.
            dev->StopIsoc();
            if (result == kIOReturnOfflineCode)
                break; // the interface is gone: no point in trying again
            IOSleep(kStartRetryMs);
        }
    if (result != kIOReturnSuccess)
        StepFailedWith(this,
                       GetDeviceServices() ? "audio engine start" : "audio engine start (no audio device)",
                       result);
    // The box is told about failure as well as success, so its status follows the real outcome.
    if (fBoxServices)
        fBoxServices->SetAudioStatus(result == kIOReturnSuccess);
    return result;
}

// Stopping always succeeds towards the family; without a device there is only the transport state
// to reset.
IOReturn com_orvo_driver_FWA_Engine::performAudioEngineStop()
{
    if (FWAEngineDeviceServices* dev = GetDeviceServices())
        dev->StopAudioEngine();
    ResetExternalTransportState();
    return kIOReturnSuccess;
}

bool com_orvo_driver_FWA_Engine::ActiveClientsAreAllNonAudio() const
{
    // With no clients at all this is false, so an idle engine is not taken for one that needs a
    // manual start.
    return numActiveUserClients != 0 && numActiveUserClients == fNonAudioClients;
}

IOReturn com_orvo_driver_FWA_Engine::pauseAudioEngine()
{
    // The family's own pause during a rate change is ignored: setSampleRate pauses itself.
    if (fSampleRateChangeInProgress)
        return kIOReturnSuccess;
    return IOAudioEngine::pauseAudioEngine();
}

IOReturn com_orvo_driver_FWA_Engine::resumeAudioEngine()
{
    if (fSampleRateChangeInProgress)
        return kIOReturnSuccess;
    const IOReturn r = IOAudioEngine::resumeAudioEngine();
    // The family restarts only for audio clients; non-audio clients need the engine's own start.
    if (r == kIOReturnSuccess && getState() == kIOAudioEngineResumed && ActiveClientsAreAllNonAudio())
        if (FWAEngineDeviceServices* dev = GetDeviceServices())
            dev->RequestStartAfterResume();
    return r;
}

// Tests state and clients again, so a start carried out some time after the resume does nothing if
// the engine has moved on or an audio client has joined meanwhile.
void com_orvo_driver_FWA_Engine::DoManualStartAfterResume()
{
    if (getState() == kIOAudioEngineResumed && ActiveClientsAreAllNonAudio())
        startAudioEngine();
}

void com_orvo_driver_FWA_Engine::stopEngineAtPosition(IOAudioEnginePosition* position)
{
    if (!position)
    {
        IOAudioEngine::stopEngineAtPosition(nullptr);
        return;
    }
    // Works on a copy, leaving the caller's position as it was.
    IOAudioEnginePosition p = *position;
    const UInt32 frames = numSampleFramesPerBuffer;
    if (frames != 0)
    {
        // Advance past the end of what clients wrote, carrying a frame past the buffer's end
        // into the loop count.
        const UInt64 frame = UInt64(p.fSampleFrame) + UInt64(sampleRate.whole) * 15 / frames;
        // At 48,000 Hz with 3072 frames the advance is 48000 x 15 / 3072 = 234 frames. From frame
        // 3000 that reaches 3234, which becomes one more loop and frame 162.
        p.fLoopCount += static_cast<UInt32>(frame / frames);
        p.fSampleFrame = static_cast<UInt32>(frame % frames);
    }
    IOAudioEngine::stopEngineAtPosition(&p);
}

IOReturn com_orvo_driver_FWA_Engine::incrementActiveUserClients()
{
    IOReturn r = kIOReturnSuccess;
    UnderGate(workLoop,
              [&]
              {
                  // Counted before the start, so the engine sees its first client while starting.
                  // Only the step from 0 to 1 starts it; later clients join a running engine.
                  ++numActiveUserClients;
                  setProperty(kIOAudioEngineNumActiveUserClientsKey, numActiveUserClients, 32);
                  if (numActiveUserClients == 1)
                  {
                      r = startAudioEngine();
                      if (r != kIOReturnSuccess)
                          decrementActiveUserClients();
                  }
              });
    return r;
}

IOReturn com_orvo_driver_FWA_Engine::decrementActiveUserClients()
{
    return IOAudioEngine::decrementActiveUserClients();
}

IOReturn com_orvo_driver_FWA_Engine::IncrementNonAudioUserClients()
{
    IOReturn r = kIOReturnSuccess;
    UnderGate(workLoop,
              [&]
              {
                  // The shared count goes first because it may start the engine and fail; the
                  // non-audio count rises only for a client that is really counted. The nested
                  // gate is fine since it is recursive.
                  r = incrementActiveUserClients();
                  if (r == kIOReturnSuccess)
                      ++fNonAudioClients;
              });
    return r;
}

void com_orvo_driver_FWA_Engine::DecrementNonAudioUserClients()
{
    UnderGate(workLoop,
              [&]
              {
                  if (fNonAudioClients == 0)
                      return; // unbalanced: the audio clients' count is not ours to take
                  // Both counts drop together under the gate, which keeps the non-audio count from
                  // exceeding the total.
                  --fNonAudioClients;
                  decrementActiveUserClients();
              });
}

// ---- external transport (transport status block)

void com_orvo_driver_FWA_Engine::WriteTransportWord(UInt32 offset, UInt32 value)
{
    // Both byte orders are written together so that readers of either block get the same value.
    Store<UInt32>(fTransportStatus, offset, value);
    Store<UInt32>(fTransportStatusBE, offset, ToBig32(value));
}

// Records a state and its parameter; repeating the current pair has no effect, not even on the
// deadline.
void com_orvo_driver_FWA_Engine::SetTransportState(UInt32 state, UInt32 parameter)
{
    if (state == fTransportState && parameter == fTransportParameter)
        return;
    if (state == 2)
    {
        // State 3 cannot go straight back to 2: the request is ignored, and a caller that wants it
        // has to pass through another state.
        if (fTransportState == 3)
            return;
        // Entering 2, or staying in it with a new parameter, sets the deadline to two kSecondScale
        // units from now.
        fTransportDeadline = mach_absolute_time() + 2 * kSecondScale;
    }
    fTransportState = state;
    fTransportParameter = parameter;
}

void com_orvo_driver_FWA_Engine::ResetExternalTransportState()
{
    WriteTransportWord(kTransportWordOffset, fTransportAvailable ? 1 : 0);
    Store<UInt64>(fTransportStatus, kSampleOffsetOffset, 0);
    Store<UInt64>(fTransportStatusBE, kSampleOffsetOffset, ToBig64(0));
    if (fTransportState == 2 || fTransportState == 3)
    {
        const UInt32 p = fTransportParameter;
        // The detour through 1 is needed: from 2 the same pair would return early without a new
        // deadline, and from 3 the move to 2 would be refused.
        SetTransportState(1, p);
        SetTransportState(2, p);
    }
}

// ---- clients

IOReturn com_orvo_driver_FWA_Engine::newUserClient(task_t task, void* securityID, UInt32 type,
                                                   OSDictionary* properties, IOUserClient** handler)
{
    // Clients open on the host's connection threads at once: each takes its own request's byte
    // order, whatever another client asked for meanwhile.
    const bool crossEndian =
        properties && OSDynamicCast(OSData, properties->getObject("IOUserClientCrossEndian"));
    // The member is shared by concurrent opens, so the code below passes the local value on
    // instead.
    fCrossEndian = crossEndian;
    if (type == kPlugInClientType)
    {
        if (!handler)
            return StepFailedWith(this, "plug-in user client creation (no handler)", kIOReturnBadArgument);
        com_orvo_driver_FWA_UserClient* client = nullptr;
        const IOReturn r = com_orvo_driver_FWA_UserClient::createUserClient(this, task, securityID, type,
                                                                            client, crossEndian);
        if (r != kIOReturnSuccess)
            return StepFailedWith(this, "plug-in user client creation", r);
        // From here each failure undoes what was done in reverse order: detach if attached, then
        // release.
        if (!client->attach(this))
        {
            client->release();
            return StepFailedWith(this, "plug-in user client attach", kIOReturnError);
        }
        if (!client->start(this))
        {
            client->detach(this);
            client->release();
            return StepFailedWith(this, "plug-in user client start", kIOReturnError);
        }
        UnderGate(workLoop,
                  [&]
                  {
                      // Gate first, then list lock. detachUserClients and MidiUserClientClosed
                      // take them in the same order, and reversing it in one place could deadlock.
                      FWAScope::LockHeld lock(fClientListLock);
                      // The array holds its own reference; the creation reference goes to the
                      // caller through handler.
                      fPlugInClients->setObject(client);
                  });
        *handler = client;
        return kIOReturnSuccess;
    }
    if (type == kMidiClientType)
    {
        // Either of the two gestalt answers is enough to admit a MIDI client.
        if (!audioDevice || !fBoxServices || !(fBoxServices->Gestalt(3) || fBoxServices->Gestalt(0)))
            return StepFailedWith(this, "MIDI user client creation (box without MIDI)", kIOReturnError);
        if (!handler)
            return StepFailedWith(this, "MIDI user client creation (no handler)", kIOReturnBadArgument);
        com_orvo_driver_FWA_MUC* client = nullptr;
        IOReturn r =
            com_orvo_driver_FWA_MUC::createUserClient(this, task, securityID, type, client, crossEndian);
        if (r != kIOReturnSuccess)
            return StepFailedWith(this, "MIDI user client creation", r);
        if (!client->attach(this))
        {
            client->release();
            return StepFailedWith(this, "MIDI user client attach", kIOReturnError);
        }
        if (!client->start(this))
        {
            client->detach(this);
            client->release();
            return StepFailedWith(this, "MIDI user client start", kIOReturnError);
        }
        UnderGate(workLoop,
                  [&]
                  {
                      // One MIDI client at a time.
                      if (fMidiClient)
                      {
                          // Leaves the body alone; r carries the refusal to the cleanup below the
                          // gate.
                          r = kIOReturnExclusiveAccess;
                          return;
                      }
                      // May start the engine, so it runs before the list lock is taken. A failure
                      // leaves fMidiClient null and the slot open for another try.
                      r = IncrementNonAudioUserClients();
                      if (r == kIOReturnSuccess)
                      {
                          // This reference belongs to fMidiClient and is dropped in
                          // MidiUserClientClosed. The creation reference is handed to the caller.
                          client->retain();
                          FWAScope::LockHeld lock(fClientListLock);
                          fMidiClient = client;
                      }
                  });
        if (r != kIOReturnSuccess)
        {
            client->detach(this);
            client->release();
            return r == kIOReturnExclusiveAccess
                       ? r // a second open is the client's business, not a driver failure
                       : StepFailedWith(this, "MIDI user client (engine start)", r);
        }
        *handler = client;
        // The rate was probably set before this client existed, so it has to be told its latency
        // now.
        const IOAudioSampleRate* rate = getSampleRate();
        SetMidiOutputLatency(rate ? rate->whole : 0);
        return kIOReturnSuccess;
    }
    // Types other than the two handled above are left to the audio family.
    return IOAudioEngine::newUserClient(task, securityID, type, properties, handler);
}

IOReturn com_orvo_driver_FWA_Engine::createUserClient(task_t task, void* securityID, UInt32 type,
                                                      IOAudioEngineUserClient** newUserClient,
                                                      OSDictionary* properties)
{
    if (!newUserClient)
        return StepFailedWith(this, "audio user client creation (no result pointer)", kIOReturnBadArgument);
    auto* uc = new com_orvo_driver_FWA_EngineUC;
    uc->SetClientTask(task);
    // On failure the release drops the creation reference, and the result pointer is written only
    // once the client is fully initialised.
    if (!uc->initWithAudioEngine(this, task, securityID, type, properties))
    {
        uc->release();
        return StepFailedWith(this, "audio user client init", kIOReturnNoMemory);
    }
    *newUserClient = uc;
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Engine::detachUserClients()
{
    UnderGate(workLoop,
              [&]
              {
                  // The terminate calls run before the list lock is taken, so no client's teardown
                  // runs inside them with that lock held. The gate keeps the array steady for the
                  // walk, since newUserClient adds to it under the same gate.
                  for (unsigned int i = 0; fPlugInClients && i < fPlugInClients->getCount(); ++i)
                      if (auto* c = OSDynamicCast(IOService, fPlugInClients->getObject(i)))
                          c->terminate();
                  FWAScope::LockHeld lock(fClientListLock);
                  // Empties the list and drops its references, but keeps the array for later
                  // clients. The MIDI client is held apart from this list and is untouched here.
                  if (fPlugInClients)
                      fPlugInClients->flushCollection();
              });
    IOAudioEngine::detachUserClients();
}

void com_orvo_driver_FWA_Engine::SetVersions(UInt32 firmwareVersion, UInt32 hardwareVersion,
                                             bool audioCapable, bool smuxCapable)
{
    setProperty("FirmwareVersion", firmwareVersion, 32);
    setProperty("HardwareVersion", hardwareVersion, 32);
    // The flags are published as 32-bit numbers, 1 or 0, rather than as booleans.
    setProperty("AudioCapableKey", audioCapable ? 1ull : 0ull, 32);
    setProperty("SMUXCapableKey", smuxCapable ? 1ull : 0ull, 32);
}

bool com_orvo_driver_FWA_Engine::StartMidiInput(com_orvo_driver_FWA_MUC* midiClient)
{
    FWAEngineDeviceServices* dev = GetDeviceServices();
    if (!dev || !fBoxServices)
        return StepFailed(this, "MIDI input start", dev ? "no box" : "no device");
    bool ok = false;
    // The timer belongs to the device's work loop, not the engine's, so that is the gate to hold.
    // The box's answer comes back through the captured ok.
    UnderGate(dev->GetDeviceWorkLoop(), [&] { ok = fBoxServices->StartMidiInputTimer(midiClient); });
    return ok;
}

IOReturn com_orvo_driver_FWA_Engine::MidiUserClientClosed(com_orvo_driver_FWA_MUC* client)
{
    bool closed = false;
    UnderGate(workLoop,
              [&]
              {
                  // A null client, one that was never installed, or a second close falls out here;
                  // closed stays false and the counts are not touched.
                  if (!client || client != fMidiClient)
                      return;
                  {
                      // Clearing the pointer under the list lock means SetMidiOutputLatency either
                      // finds null or has already retained the client, so it cannot use one that
                      // the release below destroys.
                      FWAScope::LockHeld lock(fClientListLock);
                      fMidiClient = nullptr;
                  }
                  // An engine that is already going away is left to end its clients through its
                  // own termination.
                  if (!isInactive())
                      client->terminate();
                  // Gives back the reference newUserClient took for fMidiClient.
                  client->release();
                  closed = true;
              });
    // Matches the single increment made when this client was installed; with no other clients left
    // it takes the active count to zero.
    if (closed)
        DecrementNonAudioUserClients();
    return kIOReturnSuccess;
}

void com_orvo_driver_FWA_Engine::StopMidiInput()
{
    FWAEngineDeviceServices* dev = GetDeviceServices();
    // audioDevice needs no test of its own: the device services are a view of that object, so dev
    // being set implies it. An inactive device is left alone.
    if (!dev || !fBoxServices || audioDevice->isInactive())
        return;
    UnderGate(dev->GetDeviceWorkLoop(),
              [&]
              {
                  // The device lock is taken inside the device loop's gate, and is released before
                  // the gate opens.
                  FWAScope::LockHeld lock(dev->GetDeviceLock());
                  fBoxServices->StopMidiInputTimer(true);
              });
}
