/*
 * Runs one audio stream of the engine: its formats, volume controls, mix buffer, delay line and
 * sample path. On output, mixOutputSamples stores the client's floats in the mix, directly or
 * through the delay line, and clipOutputSamples then passes that mix with the channel gains to the
 * device in a CopyArgs. On input, readInputSamples has the device convert straight into the
 * client's buffer, or goes through the delay line. Controls change the channel records, which the
 * next clip reads. The mix buffer and the rings depend on frame and channel counts, so they are
 * rebuilt when those change.
 */
#include "engine/com_orvo_driver_FWA_Stream.h"

#include <cstring>
#include <new>

#include "engine/AVSyncDelayLine.h"
#include "engine/CopyArgs.h"
#include "support/DriverLog.h"
#include "engine/EngineAVSyncTiming.h"
#include "engine/SampleConversion.h"
#include "support/ScopeGuards.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "iocore/IOMemoryDescriptor.h"
#include "libkern/OSContainers.h"
#include "libkern/version.h"

OSDefineMetaClassAndStructors(com_orvo_driver_FWA_Stream, IOAudioStream)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_IOAudioLevelControl, IOAudioLevelControl)
OSDefineMetaClassAndStructors(com_orvo_driver_FWA_IOAudioToggleControl, IOAudioToggleControl)

namespace
{
constexpr SInt32 kMaxVolumeIndex = 96;
// IOFixed has 16 fraction bits, so this is -96 dB; with 96 index steps up to 0 dB, one step is 1
// dB.
constexpr IOFixed kMinVolumeDB = -96 * 65536;
constexpr IOOptionBits kMixBufferOptions = kIOMemoryKernelUserShared | kIODirectionInOut;
// Keeps physical addresses within 32 bits and, with the low 12 bits clear, on 4096-byte
// boundaries.
constexpr mach_vm_address_t kStreamBelow4GB = 0xFFFFF000;

// Gain per volume index: 1 dB steps below index 96, rounded to six decimals; silence at 0.
const float kVolumeTable[96] = {
    0.0f,      0.000018f, 0.000020f, 0.000022f, 0.000025f, 0.000028f, 0.000032f, 0.000035f, 0.000040f,
    0.000045f, 0.000050f, 0.000056f, 0.000063f, 0.000071f, 0.000079f, 0.000089f, 0.000100f, 0.000112f,
    0.000126f, 0.000141f, 0.000158f, 0.000178f, 0.000200f, 0.000224f, 0.000251f, 0.000282f, 0.000316f,
    0.000355f, 0.000398f, 0.000447f, 0.000501f, 0.000562f, 0.000631f, 0.000708f, 0.000794f, 0.000891f,
    0.001000f, 0.001122f, 0.001259f, 0.001413f, 0.001585f, 0.001778f, 0.001995f, 0.002239f, 0.002512f,
    0.002818f, 0.003162f, 0.003548f, 0.003981f, 0.004467f, 0.005012f, 0.005623f, 0.006310f, 0.007079f,
    0.007943f, 0.008913f, 0.010000f, 0.011220f, 0.012589f, 0.014125f, 0.015849f, 0.017783f, 0.019953f,
    0.022387f, 0.025119f, 0.028184f, 0.031623f, 0.035481f, 0.039811f, 0.044668f, 0.050119f, 0.056234f,
    0.063096f, 0.070795f, 0.079433f, 0.089125f, 0.100000f, 0.112202f, 0.125893f, 0.141254f, 0.158489f,
    0.177828f, 0.199526f, 0.223872f, 0.251189f, 0.281838f, 0.316228f, 0.354813f, 0.398107f, 0.446684f,
    0.501187f, 0.562341f, 0.630957f, 0.707946f, 0.794328f, 0.891251f,
};

// Positional, in the order of IOAudioStreamFormat: after the representation come bit depth and bit
// width, both 24, and after the byte order the mixable flag and the driver's tag.
IOAudioStreamFormat LinearFormat(UInt32 channels, UInt32 driverTag)
{
    return IOAudioStreamFormat{channels,
                               kIOAudioStreamSampleFormatLinearPCM,
                               kIOAudioStreamNumericRepresentationSignedInt,
                               24,
                               24,
                               kIOAudioStreamAlignmentHighByte,
                               kIOAudioStreamByteOrderBigEndian,
                               1,
                               driverTag};
}

// The same rate is given as lowest and highest, so the family is offered separate rates and not a
// range between them.
void AddFormatAt(IOAudioStream* s, const IOAudioStreamFormat& f, std::initializer_list<UInt32> rates)
{
    for (UInt32 whole : rates)
    {
        const IOAudioSampleRate r{whole, 0};
        s->addAvailableFormat(&f, &r, &r);
    }
}

// Compares Darwin versions: 10.7 gives false, 10.8 and 11.0 give true.
bool KernelHasStreamControls()
{
    return version_major > 10 || (version_major == 10 && version_minor > 7);
}
} // namespace

// Turns a volume index into the factor that takes a float sample of 1.0 to the 32-bit integer
// range. Index 76 is 20 dB below the top: its gain of 0.1 gives about 214748365, while index 0
// gives 0.
float CalcVolumeScaleFactor(int index)
{
    // The cast turns a negative index into a large number, so one test keeps the table read within
    // its 96 entries; whatever lies outside gets full scale.
    if (static_cast<unsigned>(index) > 95)
        return 2147483648.0f;
    return 2147483648.0f * kVolumeTable[index];
}

com_orvo_driver_FWA_Engine* com_orvo_driver_FWA_Stream::Engine() const
{
    // The cast serves calls that arrive before init has stored the pointer, such as from within
    // the family's own initialisation.
    return fEngine ? fEngine : OSDynamicCast(com_orvo_driver_FWA_Engine, audioEngine);
}

bool com_orvo_driver_FWA_Stream::init(com_orvo_driver_FWA_Engine* engine, IOAudioStreamDirection dir,
                                      UInt32 startingChannel, const char* name, UInt32 channels,
                                      bool delayLeft, UInt32 channelsAt2x, SInt32 channelsAt4x, OSObject* box)
{
    if (!initWithAudioEngine(engine, dir, startingChannel, name, nullptr))
        return false;
    // The engine stays the stream's for its life: the sample path need not cast it per call.
    fEngine = OSDynamicCast(com_orvo_driver_FWA_Engine, audioEngine);
    // Channels start at the top index with unity scale, no controls and not muted.
    for (ChannelRecord& c : fChannels)
        c = ChannelRecord{nullptr, kMaxVolumeIndex, kUnityChannelScale, nullptr, 0};
    // No reference is taken here, and free gives none back.
    fBox = box;
    fDelayLeft = delayLeft;
    // The direction is fixed here; the ring itself comes later from HandleAudioDelayBuffers, once
    // frames and channels are known.
    fAVSync = new (std::nothrow) AVSyncDelayLine(dir == kIOAudioStreamDirectionOutput);
    if (!fAVSync)
        return false;

    const IOAudioStreamFormat at1x = LinearFormat(channels, 0);
    AddFormatAt(this, at1x, {44100, 48000});
    // A zero count leaves the stream without a format at 88.2 and 96 kHz.
    if (channelsAt2x != 0)
        AddFormatAt(this, LinearFormat(channelsAt2x, 0), {88200, 96000});
    // A negative count offers nothing at 4x; 0 offers the 2x layout tagged, which the engine
    // treats as unavailable, so the stream is switched off at 176.4 and 192 kHz.
    if (channelsAt4x > 0)
        AddFormatAt(this, LinearFormat(static_cast<UInt32>(channelsAt4x), 0), {176400, 192000});
    else if (channelsAt4x == 0)
        AddFormatAt(this, LinearFormat(channelsAt2x, 1), {176400, 192000});

    // The false keeps the family from asking the driver for a format change while the stream is
    // still being set up.
    setFormat(&at1x, false);
    return true;
}

void com_orvo_driver_FWA_Stream::free()
{
    // Controls still held (the stream was never stopped): drop our references only; the engine
    // may be gone already.
    for (ChannelRecord& c : fChannels)
    {
        OSSafeReleaseNULL(c.fVolumeControl);
        OSSafeReleaseNULL(c.fMuteControl);
    }
    // Runs while the base class is still whole, because it also clears the family's pointer to
    // this memory.
    FreeMixBuffer();
    delete fAVSync;
    fAVSync = nullptr;
    IOAudioStream::free();
}

// Sizes the delay ring for the present buffer length, channel count and box delay. It does nothing
// for an unavailable stream or a box without video. addClient calls it with the stream's I/O lock
// already held, so it depends on that lock being recursive.
void com_orvo_driver_FWA_Stream::HandleAudioDelayBuffers()
{
    com_orvo_driver_FWA_Engine* engine = Engine();
    FWAEngineBoxServices* box = engine ? engine->GetBoxServices() : nullptr;
    FWAEngineDeviceServices* dev = engine ? engine->GetDeviceServices() : nullptr;
    if (!fAVSync || !box || !dev || !getStreamAvailable() || !box->SupportsVideo())
        return;
    const UInt32 frames = engine->getNumSampleFramesPerBuffer();
    const UInt32 channels = format.fNumChannels;
    // The I/O threads use the rings under the stream's lock; it is taken before the device lock,
    // in the order of the sample path.
    lockStreamForIO();
    FWAScope::LockHeld hold(dev->GetDeviceLock());
    const bool ok = direction == kIOAudioStreamDirectionOutput
                        ? fAVSync->AllocateOutputMixDelayBuffer(frames, channels, box->GetOutputSampleDelay())
                        : fAVSync->AllocateInputDelayBuffer(frames, channels, box->GetInputSampleDelay());
    unlockStreamForIO();
    // With no result to return, a missing ring shows only in the log; addClient goes on and adds
    // its client all the same.
    if (!ok)
        FWADriverLog::StepFailed(this, "delay line", "no ring for %u frames of %u channels", unsigned(frames),
                                 unsigned(channels));
}

void com_orvo_driver_FWA_Stream::stop(IOService* provider)
{
    // Done first, while the engine can still take the controls off its list; free would only drop
    // the references.
    RemoveStreamControls();
    IOAudioStream::stop(provider);
}

// ---- availability

void com_orvo_driver_FWA_Stream::SetStreamEnable(bool enable, DisableReason reason)
{
    // Each reason is a bit of its own, and the stream is available only when none is left.
    // Disabled for two reasons and enabled again for one, it stays off.
    if (enable)
        fDisableReasons &= ~static_cast<UInt32>(reason);
    else
        fDisableReasons |= static_cast<UInt32>(reason);
    const bool available = fDisableReasons == 0;
    // Acts on a real change only, so repeating a reason does not send the family another notice.
    if (available != getStreamAvailable())
    {
        setStreamAvailable(available);
        // This returns early for an unavailable stream, so in effect the controls are announced
        // when the stream comes back, not when it goes.
        SendAudioControlChangedNotification();
    }
}

void com_orvo_driver_FWA_Stream::setStartingChannelNumber(UInt32 channelNumber)
{
    // The number asked for is not kept while the stream is unavailable, so it has to be set again
    // once the stream is back.
    IOAudioStream::setStartingChannelNumber(getStreamAvailable() ? channelNumber : kUnavailableChannelNumber);
}

// ---- formats

IOReturn com_orvo_driver_FWA_Stream::GoSetFormat(const OSDictionary* format)
{
    return IOAudioStream::setFormat(format);
}

IOReturn com_orvo_driver_FWA_Stream::setFormat(const IOAudioStreamFormat* streamFormat,
                                               const IOAudioStreamFormatExtension* ext,
                                               OSDictionary* formatDict, bool callDriver)
{
    // This shortcut needs the rate from the dictionary. If it is missing or unreadable, or the
    // rate or channel count differs, the full change below runs.
    if (streamFormat && formatDict && audioEngine)
    {
        IOAudioSampleRate r{};
        const IOAudioSampleRate* cur = audioEngine->getSampleRate();
        if (IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, formatDict->getObject(kIOAudioSampleRateKey)), &r) &&
            cur && r.whole == cur->whole && r.fraction == cur->fraction &&
            streamFormat->fNumChannels == format.fNumChannels)
            return kIOReturnSuccess; // nothing changes
    }
    // Read before the base call, which replaces format with the new one.
    const UInt32 oldChannels = format.fNumChannels;
    const IOReturn result = IOAudioStream::setFormat(streamFormat, ext, formatDict, callDriver);
    if (result == kIOReturnSuccess)
    {
        // Our own mix buffer is sized by the channel count: follow a new layout.
        if (fMixBufferMemory && format.fNumChannels != oldChannels)
        {
            // The I/O threads must not mix or clip while the old buffer is freed and the new one
            // put in its place.
            lockStreamForIO();
            FreeMixBuffer();
            AllocateMixBuffer();
            unlockStreamForIO();
        }
        SendAudioControlChangedNotification();
    }
    return result;
}

// ---- controls

void com_orvo_driver_FWA_Stream::AddStreamControls()
{
    if (!KernelHasStreamControls() || !audioEngine || direction != kIOAudioStreamDirectionOutput ||
        !getStreamAvailable())
        return;
    // There is one record per channel up to kMaxChannels; channels beyond that get no control.
    const UInt32 n = format.fNumChannels < kMaxChannels ? format.fNumChannels : kMaxChannels;
    for (UInt32 k = 0; k < n; ++k)
    {
        ChannelRecord& c = fChannels[k];
        // A channel that has its control keeps it, so a repeated call fills in only what is
        // missing.
        if (c.fVolumeControl)
            continue;
        auto* control = new com_orvo_driver_FWA_IOAudioLevelControl;
        // The change handler finds the channel record through these two fields, so they are set
        // before the control can report a value.
        control->fStream = this;
        control->fChannel = k;
        if (!control->init(c.fVolumeIndex, 0, kMaxVolumeIndex, kMinVolumeDB, 0, startingChannelID + k,
                           nullptr, 0, kIOAudioLevelControlSubTypeVolume, kIOAudioControlUsageOutput,
                           nullptr))
        {
            control->release();
            // The channel stays without a control, and clipOutputSamples then plays it at unity.
            continue;
        }
        // The record keeps the creating reference, which RemoveStreamControls or free gives back.
        c.fVolumeControl = control;
        // The control shows the index: the channel's scale follows it from now on.
        c.fScaleFactor = CalcVolumeScaleFactor(c.fVolumeIndex);
        control->setValueChangeHandler(VolumeChangeHandler, this);
        audioEngine->addDefaultAudioControl(control);
        control->setLinearScale(true);
        control->setValue(c.fVolumeIndex);
    }
}

void com_orvo_driver_FWA_Stream::RemoveStreamControls()
{
    for (ChannelRecord& c : fChannels)
    {
        if (c.fVolumeControl)
        {
            // Taken off the engine's list before our own reference goes. Clearing the record
            // afterwards returns the channel to unity in clipOutputSamples and lets
            // AddStreamControls make a new control.
            if (audioEngine)
                audioEngine->removeDefaultAudioControl(c.fVolumeControl);
            c.fVolumeControl->release();
            c.fVolumeControl = nullptr;
        }
        if (c.fMuteControl)
        {
            if (audioEngine)
                audioEngine->removeDefaultAudioControl(c.fMuteControl);
            c.fMuteControl->release();
            c.fMuteControl = nullptr;
        }
    }
}

// Goes by the control's own stream and channel fields, not by the target argument. Setting index
// 90, which is -6 dB, stores the table gain 0.501187 times 2147483648 as the scale that the next
// clip uses.
IOReturn com_orvo_driver_FWA_Stream::VolumeChangeHandler(OSObject*, IOAudioControl* control, SInt32,
                                                         SInt32 newValue)
{
    auto* level = OSDynamicCast(com_orvo_driver_FWA_IOAudioLevelControl, control);
    if (level && level->fStream && level->fChannel < kMaxChannels)
    {
        ChannelRecord& c = level->fStream->fChannels[level->fChannel];
        // The index outlives the control: one made later for this channel starts at the same
        // volume.
        c.fVolumeIndex = newValue;
        c.fScaleFactor = CalcVolumeScaleFactor(newValue);
    }
    return 0;
}

// Sets a flag and leaves index and scale alone, so unmuting brings back the earlier level.
IOReturn com_orvo_driver_FWA_Stream::MuteChangeHandler(OSObject*, IOAudioControl* control, SInt32,
                                                       SInt32 newValue)
{
    auto* toggle = OSDynamicCast(com_orvo_driver_FWA_IOAudioToggleControl, control);
    if (toggle && toggle->fStream && toggle->fChannel < kMaxChannels)
        toggle->fStream->fChannels[toggle->fChannel].fMuted = newValue != 0;
    return 0;
}

void com_orvo_driver_FWA_Stream::SendAudioControlChangedNotification()
{
    if (!getStreamAvailable() || direction != kIOAudioStreamDirectionOutput || !audioEngine)
        return;
    for (ChannelRecord& c : fChannels)
        if (c.fVolumeControl)
            c.fVolumeControl->sendValueChangeNotification();
}

// ---- buffers and clients

void com_orvo_driver_FWA_Stream::AllocateMixBuffer()
{
    // Worked out in 64 bits so that the product cannot wrap before the size check. For 512 frames
    // of 8 channels a frame is 32 bytes and the mix 16384; the spare frame in front makes it
    // 16416.
    const UInt64 frameBytes = UInt64(format.fNumChannels) * sizeof(float);
    const UInt64 size = UInt64(audioEngine ? audioEngine->getNumSampleFramesPerBuffer() : 0) * frameBytes;
    // With delayed left channels one more frame sits in front: the previous buffer's last frame.
    const UInt64 front = fDelayLeft ? frameBytes : 0;
    // The size is zero without an engine or before the frame count is set, and it must fit the
    // 32-bit field that records it.
    if (size == 0 || size + front > UINT32_MAX)
        return;
    fMixBufferMemory = IOBufferMemoryDescriptor::inTaskWithPhysicalMask(kernel_task, kMixBufferOptions,
                                                                        size + front, kStreamBelow4GB);
    // The stream is then left without a mix buffer of its own, and clipping answers not ready if
    // the family has none either.
    if (!fMixBufferMemory)
        return;
    auto* block = static_cast<UInt8*>(fMixBufferMemory->getBytesNoCopy());
    std::memset(block, 0, size + front);
    // The family is given the address after the spare frame, so frame 0 is where it expects it and
    // the spare frame lies just below.
    fOwnMixBuffer = reinterpret_cast<float*>(block + front);
    fOwnMixBufferSize = static_cast<UInt32>(size);
    setMixBuffer(fOwnMixBuffer, fOwnMixBufferSize);
}

void com_orvo_driver_FWA_Stream::FreeMixBuffer()
{
    // A buffer that did not come from AllocateMixBuffer is left alone.
    if (!fMixBufferMemory)
        return;
    // The family must let go of the pointer before the memory behind it is released.
    setMixBuffer(nullptr, 0);
    OSSafeReleaseNULL(fMixBufferMemory);
    fOwnMixBuffer = nullptr;
    fOwnMixBufferSize = 0;
}

void com_orvo_driver_FWA_Stream::numSampleFramesPerBufferChanged()
{
    // The base goes first. Our buffer is then replaced only if there was one, since otherwise
    // addClient makes it when it is needed.
    IOAudioStream::numSampleFramesPerBufferChanged();
    if (fMixBufferMemory)
    {
        FreeMixBuffer();
        AllocateMixBuffer();
    }
    HandleAudioDelayBuffers();
}

void com_orvo_driver_FWA_Stream::clearSampleBuffer()
{
    IOAudioStream::clearSampleBuffer();
}

IOReturn com_orvo_driver_FWA_Stream::addClient(IOAudioClientBuffer* clientBuffer)
{
    // Held until the client is added, so that it cannot start I/O before the mix buffer and the
    // delay ring have been set up.
    lockStreamForIO();
    if (direction == kIOAudioStreamDirectionOutput && !mixBuffer)
        AllocateMixBuffer();
    HandleAudioDelayBuffers();
    const IOReturn r = IOAudioStream::addClient(clientBuffer);
    unlockStreamForIO();
    return r;
}

// ---- sample path: the device moves the samples between the client's floats and the bus

IOReturn com_orvo_driver_FWA_Stream::readInputSamples(IOAudioClientBuffer* clientBuffer,
                                                      UInt32 firstSampleFrame)
{
    if (!getStreamAvailable())
        return kIOReturnSuccess;
    com_orvo_driver_FWA_Engine* engine = Engine();
    FWAEngineDeviceServices* dev = engine ? engine->GetDeviceServices() : nullptr;
    const UInt32 frames = engine ? engine->getNumSampleFramesPerBuffer() : 0;
    const UInt32 ch = format.fNumChannels;
    // A client request no longer than the engine's buffer, starting inside it, can wrap at most
    // once; the two-part conversion below relies on that.
    if (!clientBuffer || !clientBuffer->sourceBuffer || !dev || frames == 0 || firstSampleFrame >= frames ||
        clientBuffer->numSampleFrames > frames || clientBuffer->numChannels != ch || ch > kMaxChannels)
        return kIOReturnBadArgument;
    // Must come before one frame is taken off for the delayed left channels: 0 - 1 would wrap to
    // 4294967295.
    if (clientBuffer->numSampleFrames == 0)
        return kIOReturnSuccess;
    if (VideoClientInputDelayed(*engine, engine->GetBoxServices(), fAVSync))
        return ReadInputSamplesWithDelay(clientBuffer, firstSampleFrame);

    // With delayed left channels the even channels of client frame j come from engine frame
    // first + j - 1: one frame fewer is converted shifted, and the two edges are filled below.
    const UInt32 n = clientBuffer->numSampleFrames - (fDelayLeft ? 1 : 0);
    // The frames that continue at the start of the ring. With 512 engine frames, a start at 500
    // and 32 client frames, 20 wrap and 12 come first; with delayed left channels n is 31, and 19
    // wrap.
    const UInt32 wrap = firstSampleFrame + n > frames ? firstSampleFrame + n - frames : 0;
    float* const client = static_cast<float*>(clientBuffer->sourceBuffer);
    CopyArgs args;
    // Clears the flags and the other fields that this path does not set.
    std::memset(&args, 0, sizeof args);
    args.fBuffer = client;
    args.fFirstFrame = firstSampleFrame;
    args.fFrameCount = n - wrap;
    args.fFirstChannel = static_cast<UInt32>(fIndexInPacket);
    args.fChannelCount = ch;
    args.fDelayLeft = fDelayLeft;
    lockStreamForIO();
    if (n > 0)
        dev->ConvertInputSamples(args);
    if (wrap)
    {
        // Counted in floats: after 12 frames of 8 channels the second part starts 96 floats
        // further on.
        args.fBuffer += static_cast<size_t>(n - wrap) * ch;
        args.fFirstFrame = 0;
        args.fFrameCount = wrap;
        dev->ConvertInputSamples(args);
    }
    if (fDelayLeft)
    {
        // Holds one frame at a time, so that half of its channels can be picked out without
        // overwriting the client's others.
        float scratch[10] = {};
        CopyArgs edge = args;
        edge.fBuffer = scratch;
        edge.fFrameCount = 1;
        // The edge frames are wanted unshifted, with both channels of a pair from the same engine
        // frame.
        edge.fDelayLeft = false;
        // The frame before the first: its even channels are client frame 0's.
        edge.fFirstFrame = firstSampleFrame == 0 ? frames - 1 : firstSampleFrame - 1;
        dev->ConvertInputSamples(edge);
        for (UInt32 k = 0; k < ch; k += 2)
            client[k] = scratch[k];
        // The frame after the last converted one: its odd channels are the client's last frame's.
        std::memset(scratch, 0, sizeof scratch);
        // From the example above, 500 + 31 = 531 lies past the end of 512 frames and becomes
        // engine frame 19.
        const UInt32 after = firstSampleFrame + n;
        edge.fFirstFrame = after >= frames ? after - frames : after;
        dev->ConvertInputSamples(edge);
        // This is the client frame that the shortened conversion left out; its even channels were
        // already written by the shift.
        float* last = client + static_cast<size_t>(n) * ch;
        for (UInt32 k = 1; k < ch; k += 2)
            last[k] = scratch[k];
    }
    unlockStreamForIO();
    return kIOReturnSuccess;
}

namespace
{
struct DelayConvertContext
{
    FWAEngineDeviceServices* dev;
    SInt32 firstChannel;
    UInt32 channels;
};

// Converts engine frames [first, first + frames) of the stream into destination (no wrap).
void ConvertIntoDelayRing(void* context, float* destination, UInt32 first, UInt32 frames)
{
    auto* c = static_cast<DelayConvertContext*>(context);
    CopyArgs args;
    // Leaves the delayed-left flag off, so the ring receives unshifted frames.
    std::memset(&args, 0, sizeof args);
    args.fBuffer = destination;
    args.fFirstFrame = first;
    args.fFrameCount = frames;
    args.fFirstChannel = static_cast<UInt32>(c->firstChannel);
    args.fChannelCount = c->channels;
    c->dev->ConvertInputSamples(args);
}
} // namespace

IOReturn com_orvo_driver_FWA_Stream::ReadInputSamplesWithDelay(IOAudioClientBuffer* clientBuffer,
                                                               UInt32 firstSampleFrame)
{
    com_orvo_driver_FWA_Engine* engine = Engine();
    FWAEngineDeviceServices* dev = engine ? engine->GetDeviceServices() : nullptr;
    if (!engine || !dev || !fAVSync || !clientBuffer)
        return kIOReturnBadArgument;
    // Lives on this method's stack, so the delay line may use it during the call but must not keep
    // it.
    DelayConvertContext context{dev, fIndexInPacket, format.fNumChannels};
    EngineAVSyncTiming timing(*engine);
    // Taken here because readInputSamples branches off before taking it; the ring may be replaced
    // under this same lock.
    lockStreamForIO();
    const IOReturn r = fAVSync->ReadInputSamplesWithDelay(static_cast<float*>(clientBuffer->sourceBuffer),
                                                          firstSampleFrame, clientBuffer->numSampleFrames,
                                                          timing, ConvertIntoDelayRing, &context);
    unlockStreamForIO();
    return r;
}

// Returns false when there is no engine or delay line, or when the line itself declines;
// mixOutputSamples then stores the samples directly.
bool com_orvo_driver_FWA_Stream::MixOutputSamplesWithDelay(const float* source, float* mix, UInt32 firstFrame,
                                                           UInt32 frameCount, const float* pairGains,
                                                           bool add)
{
    com_orvo_driver_FWA_Engine* engine = Engine();
    if (!engine || !fAVSync)
        return false;
    EngineAVSyncTiming timing(*engine);
    return fAVSync->MixOutputSamplesWithDelay(source, mix, firstFrame, frameCount, pairGains, add, timing);
}

IOReturn com_orvo_driver_FWA_Stream::clipOutputSamples(UInt32 firstSampleFrame, UInt32 numSampleFrames)
{
    if (!getStreamAvailable() || numSampleFrames == 0)
        return kIOReturnSuccess;
    com_orvo_driver_FWA_Engine* engine = Engine();
    FWAEngineDeviceServices* dev = engine ? engine->GetDeviceServices() : nullptr;
    // Unlike an unavailable stream or an empty range, which succeed, a missing device or mix
    // buffer is reported to the caller.
    if (!dev || !mixBuffer)
        return kIOReturnNotReady;
    const UInt32 ch = format.fNumChannels;
    CopyArgs args;
    std::memset(&args, 0, sizeof args);
    // The device gets the start of the buffer and the first frame separately, so the pointer is
    // not moved ahead here.
    args.fBuffer = static_cast<float*>(mixBuffer);
    args.fFirstFrame = firstSampleFrame;
    args.fFrameCount = numSampleFrames;
    args.fFirstChannel = static_cast<UInt32>(fIndexInPacket);
    args.fChannelCount = ch;
    // The shifted even pointer needs the spare frame in front, which only our own mix buffer has.
    args.fDelayLeft = fDelayLeft && fOwnMixBuffer && mixBuffer == fOwnMixBuffer;
    // Fills the arrays to their full length, whatever the channel count of the format.
    for (UInt32 k = 0; k < kMaxChannels; ++k)
    {
        const ChannelRecord& c = fChannels[k];
        // The order matters: without a volume control the channel is at unity whatever its mute
        // flag says; with one, mute gives 0 and otherwise the stored scale applies.
        args.fScaleFactors[k] = !c.fVolumeControl ? kUnityChannelScale : c.fMuted ? 0.0f : c.fScaleFactor;
        args.fMainLevels[k] = kUnityLevel;
    }
    FWAHotPathBoxServices* box = engine->GetHotPathBoxServices();
    if (box && box->DoPhonesAssignInDriver())
    {
        args.fFlags |= kCopyArgsPhonesInDriver;
        args.fPhonesSource = box->GetPhonesSrcInFWBuffer();
        args.fPhonesDest = box->GetPhonesDestInFWBuffer();
        // The box has no operation that sets a phones level: unity until one exists.
        args.fPhonesLevel = kUnityLevel;
    }
    if (box && box->DoMainVolLevelInDriver())
    {
        // Replaces the unity levels set above with the box's own, looked up by the stream's place
        // in the packet and the channel.
        args.fFlags |= kCopyArgsMainVolInDriver;
        for (UInt32 k = 0; k < kMaxChannels; ++k)
            args.fMainLevels[k] = box->GetMainVolLevel(fIndexInPacket, k);
    }
    // Needed at frame 0 alone, since later frames find their predecessor in the buffer itself.
    // With 512 frames of 8 channels, floats 4088 to 4095 are copied to the 8 places just below the
    // start.
    if (args.fDelayLeft && firstSampleFrame == 0 && ch <= kMaxChannels)
    {
        // The previous buffer's last frame goes in front, where the even pointer finds it.
        const UInt32 frames = engine->getNumSampleFramesPerBuffer();
        if (frames > 0)
            std::memmove(args.fBuffer - ch, args.fBuffer + static_cast<size_t>(frames - 1) * ch,
                         ch * sizeof(float));
    }
    // Repeats for as long as the device answers 1; any other answer ends the loop, and the method
    // returns success.
    while (dev->ClipOutputSamples(args) == 1)
    {
    }
    return kIOReturnSuccess;
}

IOReturn com_orvo_driver_FWA_Stream::mixOutputSamples(const void* sourceBuf, void* mixBuf,
                                                      UInt32 firstSampleFrame, UInt32 numSampleFrames,
                                                      const IOAudioStreamFormat* streamFormat, IOAudioStream*)
{
    // Stored whether or not the clock is locked: skipping the store would leave the previous
    // buffer's samples in the mix to be clipped again.
    com_orvo_driver_FWA_Engine* engine = Engine();
    if (!engine || numSampleFrames == 0 || !streamFormat)
        return kIOReturnSuccess;
    const UInt32 ch = streamFormat->fNumChannels;
    // The channel limit also protects gains, which has room for kMaxChannels / 2 pairs.
    if (!sourceBuf || !mixBuf || ch > kMaxChannels)
        return kIOReturnBadArgument;
    // Both buffers hold interleaved floats, but only the mix is offset: frame 100 of 8 channels
    // starts at float 800, while the source is read from its beginning.
    float* mix = static_cast<float*>(mixBuf) + static_cast<size_t>(firstSampleFrame) * ch;
    // A mono stream is not mixed; its range is cleared so that no earlier samples linger.
    if (ch < 2)
    {
        std::memset(mix, 0, static_cast<size_t>(numSampleFrames) * ch * sizeof(float));
        return kIOReturnSuccess;
    }
    FWAHotPathBoxServices* box = engine->GetHotPathBoxServices();
    // One gain serves a pair of channels, so 8 channels use the first 4 entries.
    float gains[kMaxChannels / 2];
    DimGains(box, DimBusBase(fIndexInPacket, box && box->HasDisabledBus()), ch, gains);
    // The video client's frames go through the delay line while it is on.
    if (VideoClientOutputDelayed(*engine, engine->GetBoxServices(), fAVSync) &&
        MixOutputSamplesWithDelay(static_cast<const float*>(sourceBuf), mix, firstSampleFrame,
                                  numSampleFrames, gains, false))
        return kIOReturnSuccess;
    // Also reached when the delay line is on but returned false, so the frames are still stored in
    // the mix.
    return StoreTalkBackSamples(static_cast<const float*>(sourceBuf), mix, numSampleFrames, ch, gains);
}
