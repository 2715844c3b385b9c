/*
 * Keeps an audio stream's formats, buffers and client list, and moves samples between clients and
 * the engine. Output goes through processOutputSamples, which turns a client's position into
 * absolute frames, mixes into a ring one engine buffer long and has the engine clip the result
 * into the sample buffer. Input is converted from the sample buffer straight into the client's
 * own. Changes of format, buffer or availability take the same stream lock as the I/O and reset
 * the mix positions, so that the next write starts afresh.
 */
#include "audio/IOAudioStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/IOAudioEngine.h"
#include "audio/IOAudioEngineUserClient.h"
#include "libkern/OSContainers.h"
#include "workloop/IOWorkLoop.h"
#include "workloop/KernSync.h"
#include "workloop/MachTime.h"

OSDefineMetaClassAndStructors(IOAudioStream, IOService)

struct IOAudioStream::StreamData
{
    struct ClientState
    {
        IOAudioClientBuffer* buffer;
    };
    OSArray* availableFormats = nullptr;
    // While this is set, mixBuffer points to the same memory. A mix buffer handed in through
    // setMixBuffer is not recorded here as the family's own, and so is not freed by this class.
    void* familyMixBuffer = nullptr; // a mix buffer the family made itself
    UInt32 familyMixBufferSize = 0;
    std::vector<ClientState> clients;
    // False until the first write after a reset. While it is true, clipEnd does not pass mixEnd.
    bool positionsValid = false;
    UInt64 mixEnd = 0;  // absolute frame up to which the mix buffer holds this round's samples
    UInt64 clipEnd = 0; // absolute frame up to which the mix has been clipped
    // Set by a successful setFormat and cleared by the takeFormatChanged call that reports it.
    bool formatChanged = false;
};

namespace
{
// With the whole part in the high 32 bits, plain integer comparison orders the rates: 44100 sorts
// below 44100 plus any fraction, and that below 44101.
UInt64 RateKey(const IOAudioSampleRate& r)
{
    return (static_cast<UInt64>(r.whole) << 32) | r.fraction;
}

// fIsMixable is left out, so two formats that differ in nothing else count as the same.
bool SameFormat(const IOAudioStreamFormat& a, const IOAudioStreamFormat& b)
{
    return a.fNumChannels == b.fNumChannels && a.fSampleFormat == b.fSampleFormat &&
           a.fNumericRepresentation == b.fNumericRepresentation && a.fBitDepth == b.fBitDepth &&
           a.fBitWidth == b.fBitWidth && a.fAlignment == b.fAlignment && a.fByteOrder == b.fByteOrder &&
           a.fDriverTag == b.fDriverTag;
}

// The dictionary keeps its own reference to the number, so the local one is dropped.
void SetNumber(OSDictionary* d, const char* key, unsigned long long value, unsigned int bits)
{
    OSNumber* n = OSNumber::withNumber(value, bits);
    d->setObject(key, n);
    OSSafeRelease(n);
}

// When the key is missing or holds no number, *out stays untouched; createFormatFromDictionary
// relies on that for its defaults.
bool GetNumber(const OSDictionary* d, const char* key, UInt32* out)
{
    auto* n = OSDynamicCast(OSNumber, d->getObject(key));
    if (!n)
        return false;
    *out = n->unsigned32BitValue();
    return true;
}
} // namespace

// A failure after the base class has been initialised leaves the members partly built; free()
// copes with that, so the caller just releases the object.
bool IOAudioStream::initWithAudioEngine(IOAudioEngine* engine, IOAudioStreamDirection dir,
                                        UInt32 startChannelID, const char* streamDescription,
                                        OSDictionary* properties)
{
    if (!engine || !IOService::init(properties))
        return false;
    audioEngine = engine;
    direction = dir;
    startingChannelID = startChannelID;
    streamAvailable = true;
    formatExtension.fVersion = kFormatExtensionCurrentVersion;
    streamIOLock = new KernMutex(true);
    fStreamData = new StreamData;
    fStreamData->availableFormats = OSArray::withCapacity(4);
    if (!fStreamData->availableFormats)
        return false;
    setProperty(kIOAudioStreamDirectionKey, static_cast<unsigned long long>(dir), 8);
    setProperty(kIOAudioStreamStartingChannelIDKey, startChannelID, 32);
    setProperty(kIOAudioStreamAvailableKey, 1ull, 8);
    setProperty(kIOAudioStreamAvailableFormatsKey, fStreamData->availableFormats);
    if (streamDescription)
        setName(streamDescription);
    return true;
}

void IOAudioStream::free()
{
    if (fStreamData)
    {
        // Must come before the delete, since the pointer to the family's mix buffer lives in
        // fStreamData.
        FreeFamilyMixBuffer();
        OSSafeReleaseNULL(fStreamData->availableFormats);
        delete fStreamData;
        fStreamData = nullptr;
    }
    delete streamIOLock;
    streamIOLock = nullptr;
    IOService::free();
}

void IOAudioStream::stop(IOService* provider)
{
    IOService::stop(provider);
}

void IOAudioStream::lockStreamForIO()
{
    if (streamIOLock)
        streamIOLock->Lock();
}

void IOAudioStream::unlockStreamForIO()
{
    if (streamIOLock)
        streamIOLock->Unlock();
}

void IOAudioStream::setStartingChannelNumber(UInt32 channelNumber)
{
    startingChannelNumber = channelNumber;
    setProperty(kIOAudioStreamStartingChannelNumberKey, channelNumber, 32);
}

void IOAudioStream::setName(const char* streamName)
{
    if (streamName)
        setProperty(kIOAudioStreamDescriptionKey, streamName);
}

// ---- formats

void IOAudioStream::addAvailableFormat(const IOAudioStreamFormat* streamFormat,
                                       const IOAudioSampleRate* minRate, const IOAudioSampleRate* maxRate)
{
    addAvailableFormat(streamFormat, nullptr, minRate, maxRate);
}

// Stores one dictionary that holds the format together with its lowest and highest sample rate,
// the form FindAvailableFormat reads back. The array keeps its own reference, hence the release,
// and is then published again.
void IOAudioStream::addAvailableFormat(const IOAudioStreamFormat* streamFormat,
                                       const IOAudioStreamFormatExtension* ext,
                                       const IOAudioSampleRate* minRate, const IOAudioSampleRate* maxRate)
{
    if (!streamFormat || !minRate || !maxRate || !fStreamData)
        return;
    OSDictionary* d = createDictionaryFromFormat(streamFormat, ext);
    if (!d)
        return;
    for (auto [key, rate] : {std::pair{kIOAudioStreamMinimumSampleRateKey, minRate},
                             std::pair{kIOAudioStreamMaximumSampleRateKey, maxRate}})
        if (OSDictionary* r = IOAudioEngine::createDictionaryFromSampleRate(rate))
        {
            d->setObject(key, r);
            r->release();
        }
    fStreamData->availableFormats->setObject(d);
    d->release();
    setProperty(kIOAudioStreamAvailableFormatsKey, fStreamData->availableFormats);
}

void IOAudioStream::clearAvailableFormats()
{
    // Empties the array in place, so a pointer obtained from getAvailableFormats still refers to
    // the live list.
    if (fStreamData)
        fStreamData->availableFormats->flushCollection();
}

OSArray* IOAudioStream::getAvailableFormats() const
{
    return fStreamData ? fStreamData->availableFormats : nullptr;
}

// Without a rate, a matching format is enough. With one, the rate must also lie within the entry's
// limits, both included: for 44100 to 96000, a rate of 48000 passes, while 192000 moves the search
// on to the next entry.
bool IOAudioStream::FindAvailableFormat(const IOAudioStreamFormat* wanted,
                                        const IOAudioSampleRate* rate) const
{
    OSArray* formats = getAvailableFormats();
    for (unsigned int i = 0; formats && i < formats->getCount(); ++i)
    {
        auto* d = OSDynamicCast(OSDictionary, formats->getObject(i));
        IOAudioStreamFormat f;
        if (!d || !createFormatFromDictionary(d, &f) || !SameFormat(f, *wanted))
            continue;
        if (!rate)
            return true;
        IOAudioSampleRate lo, hi;
        // An entry that lacks a readable limit cannot satisfy a request that names a rate, so it
        // is passed over.
        if (!IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMinimumSampleRateKey)), &lo) ||
            !IOAudioEngine::createSampleRateFromDictionary(
                OSDynamicCast(OSDictionary, d->getObject(kIOAudioStreamMaximumSampleRateKey)), &hi))
            continue;
        if (RateKey(lo) <= RateKey(*rate) && RateKey(*rate) <= RateKey(hi))
            return true;
    }
    return false;
}

// Without dict a new dictionary is made and the caller owns it. A dictionary passed in is filled
// and returned without an added reference, so the caller must not release it a second time.
OSDictionary* IOAudioStream::createDictionaryFromFormat(const IOAudioStreamFormat* f,
                                                        const IOAudioStreamFormatExtension* ext,
                                                        OSDictionary* dict)
{
    if (!f)
        return nullptr;
    OSDictionary* d = dict ? dict : OSDictionary::withCapacity(12);
    if (!d)
        return nullptr;
    SetNumber(d, kIOAudioStreamNumChannelsKey, f->fNumChannels, 32);
    SetNumber(d, kIOAudioStreamSampleFormatKey, f->fSampleFormat, 32);
    SetNumber(d, kIOAudioStreamNumericRepresentationKey, f->fNumericRepresentation, 32);
    SetNumber(d, kIOAudioStreamBitDepthKey, f->fBitDepth, 8);
    SetNumber(d, kIOAudioStreamBitWidthKey, f->fBitWidth, 8);
    SetNumber(d, kIOAudioStreamAlignmentKey, f->fAlignment, 8);
    SetNumber(d, kIOAudioStreamByteOrderKey, f->fByteOrder, 8);
    SetNumber(d, kIOAudioStreamIsMixableKey, f->fIsMixable, 8);
    SetNumber(d, kIOAudioStreamDriverTagKey, f->fDriverTag, 32);
    (void)ext; // the extension's packet fields are not used by linear formats
    return d;
}

// Answers f, or null with *f unchanged when one of the seven layout numbers is missing.
IOAudioStreamFormat* IOAudioStream::createFormatFromDictionary(const OSDictionary* d, IOAudioStreamFormat* f,
                                                               IOAudioStreamFormatExtension* ext)
{
    if (!d || !f)
        return nullptr;
    UInt32 ch, sf, rep, depth, width, align, order;
    if (!GetNumber(d, kIOAudioStreamNumChannelsKey, &ch) ||
        !GetNumber(d, kIOAudioStreamSampleFormatKey, &sf) ||
        !GetNumber(d, kIOAudioStreamNumericRepresentationKey, &rep) ||
        !GetNumber(d, kIOAudioStreamBitDepthKey, &depth) ||
        !GetNumber(d, kIOAudioStreamBitWidthKey, &width) ||
        !GetNumber(d, kIOAudioStreamAlignmentKey, &align) ||
        !GetNumber(d, kIOAudioStreamByteOrderKey, &order))
        return nullptr;
    // These two are optional: a dictionary without them describes a mixable format with driver tag
    // 0.
    UInt32 mixable = 1, tag = 0;
    GetNumber(d, kIOAudioStreamIsMixableKey, &mixable);
    GetNumber(d, kIOAudioStreamDriverTagKey, &tag);
    *f = IOAudioStreamFormat{ch,
                             sf,
                             rep,
                             static_cast<UInt8>(depth),
                             static_cast<UInt8>(width),
                             static_cast<UInt8>(align),
                             static_cast<UInt8>(order),
                             static_cast<UInt8>(mixable != 0),
                             tag};
    // The extension is filled with fixed values; nothing of it is read from the dictionary.
    if (ext)
        *ext = IOAudioStreamFormatExtension{kFormatExtensionCurrentVersion, 0, 1, 0};
    return f;
}

void IOAudioStream::PublishFormat()
{
    if (OSDictionary* d = createDictionaryFromFormat(&format, &formatExtension))
    {
        setProperty(kIOAudioStreamFormatKey, d);
        d->release();
    }
}

IOReturn IOAudioStream::setFormat(const IOAudioStreamFormat* streamFormat, bool callDriver)
{
    return setFormat(streamFormat, nullptr, nullptr, callDriver);
}

// The dictionary is passed along with the decoded format because it may also carry a sample rate,
// which the format structure has no room for.
IOReturn IOAudioStream::setFormat(const OSDictionary* formatDict)
{
    IOAudioStreamFormat f;
    IOAudioStreamFormatExtension ext;
    if (!createFormatFromDictionary(formatDict, &f, &ext))
        return kIOReturnBadArgument;
    return setFormat(&f, &ext, const_cast<OSDictionary*>(formatDict), true);
}

// Checks the format against the available ones, lets the driver accept it, and only then commits
// it. If the driver refuses, the old format stays, but the pause and the configuration change
// begun here are still ended.
IOReturn IOAudioStream::setFormat(const IOAudioStreamFormat* streamFormat,
                                  const IOAudioStreamFormatExtension* ext, OSDictionary* formatDict,
                                  bool callDriver)
{
    if (!streamFormat)
        return kIOReturnBadArgument;
    IOAudioSampleRate rate{};
    const IOAudioSampleRate* newRate = nullptr;
    if (formatDict)
        if (OSObject* o = formatDict->getObject(kIOAudioSampleRateKey))
        {
            newRate = IOAudioEngine::createSampleRateFromDictionary(OSDynamicCast(OSDictionary, o), &rate);
            // A rate that is present but unreadable fails the call; only a missing one means that
            // the rate stays as it is.
            if (!newRate)
                return kIOReturnBadArgument;
        }
    if (!FindAvailableFormat(streamFormat, newRate))
        return kIOReturnBadArgument;

    // These record what this call itself started. A configuration change already open when the
    // call was made is left for its owner to complete.
    bool paused = false, begun = false;
    IOReturn result = kIOReturnSuccess;
    if (callDriver && audioEngine)
    {
        if (audioEngine->getState() == kIOAudioEngineRunning)
        {
            audioEngine->pauseAudioEngine();
            paused = true;
        }
        if (!audioEngine->getConfigurationChangeInProgress())
        {
            audioEngine->beginConfigurationChange();
            begun = true;
        }
        result = audioEngine->performFormatChange(this, streamFormat, newRate);
    }
    if (result == kIOReturnSuccess)
    {
        // Format, mix buffer and positions change under one lock, so the I/O path cannot use the
        // new channel count with a buffer made for the old one.
        lockStreamForIO();
        const bool channelsChanged = format.fNumChannels != streamFormat->fNumChannels;
        format = *streamFormat;
        if (ext)
            formatExtension = *ext;
        if (fStreamData)
            fStreamData->formatChanged = true;
        PublishFormat();
        // The family's buffer was sized for the old channel count: with 4096 frames, going from 2
        // to 6 channels needs 98304 bytes instead of 32768. Without clients it is not rebuilt
        // here, as addClient makes one on demand. A mix buffer that was handed in is left alone.
        if (channelsChanged && fStreamData && fStreamData->familyMixBuffer)
        {
            FreeFamilyMixBuffer();
            // MakeFamilyMixBuffer does nothing while mixBuffer is set, so the freed pointer has to
            // be cleared first.
            mixBuffer = nullptr;
            mixBufferSize = 0;
            if (direction == kIOAudioStreamDirectionOutput && getNumClients())
                MakeFamilyMixBuffer(); // for the new layout
        }
        resetClipInfo();
        unlockStreamForIO();
        if (newRate && audioEngine)
        {
            const IOAudioSampleRate* cur = audioEngine->getSampleRate();
            // The engine's rate is touched only when the request really differs, down to the
            // fraction.
            if (!cur || RateKey(*cur) != RateKey(*newRate))
                audioEngine->setSampleRate(newRate);
        }
        if (audioEngine)
            audioEngine->updateChannelNumbers();
    }
    // Undone in reverse order: the configuration change is completed before the engine is resumed.
    if (begun)
        audioEngine->completeConfigurationChange();
    if (paused)
        audioEngine->resumeAudioEngine();
    return result;
}

// Handles only a dictionary with a format entry and answers kIOReturnUnsupported to everything
// else. The format is decoded before the gate is closed, so a malformed request never holds up the
// work loop.
IOReturn IOAudioStream::setProperties(OSObject* properties)
{
    auto* dict = OSDynamicCast(OSDictionary, properties);
    auto* formatDict = dict ? OSDynamicCast(OSDictionary, dict->getObject(kIOAudioStreamFormatKey)) : nullptr;
    if (!formatDict)
        return kIOReturnUnsupported;
    IOAudioStreamFormat f;
    IOAudioStreamFormatExtension ext;
    if (!createFormatFromDictionary(formatDict, &f, &ext))
        return kIOReturnBadArgument;
    IOWorkLoop* wl = audioEngine ? audioEngine->getWorkLoop() : nullptr;
    // The closed gate keeps other work of the engine's work loop out for the whole change,
    // including the call to the driver.
    if (wl)
        wl->closeGate();
    IOReturn r = setFormat(&f, &ext, formatDict, true);
    if (wl)
        wl->openGate();
    return r;
}

// Reports a change once: a second call answers false until setFormat succeeds again.
bool IOAudioStream::takeFormatChanged()
{
    if (!fStreamData || !fStreamData->formatChanged)
        return false;
    fStreamData->formatChanged = false;
    return true;
}

void IOAudioStream::setStreamAvailable(bool available)
{
    // Asking for the present state is a no-op, so it does not throw away the mix positions.
    if (available == streamAvailable)
        return;
    lockStreamForIO();
    streamAvailable = available;
    resetClipInfo();
    unlockStreamForIO();
    setProperty(kIOAudioStreamAvailableKey, available ? 1ull : 0ull, 8);
    if (audioEngine)
        audioEngine->updateChannelNumbers();
}

// ---- buffers

UInt32 IOAudioStream::FramesPerBuffer() const
{
    return audioEngine ? audioEngine->getNumSampleFramesPerBuffer() : 0;
}

// Leaves mixBuffer pointing at the freed memory. A caller whose stream lives on must clear or
// replace it before releasing the stream lock.
void IOAudioStream::FreeFamilyMixBuffer()
{
    if (fStreamData && fStreamData->familyMixBuffer)
    {
        std::free(fStreamData->familyMixBuffer);
        fStreamData->familyMixBuffer = nullptr;
        fStreamData->familyMixBufferSize = 0;
    }
}

void IOAudioStream::setSampleBuffer(void* buffer, UInt32 size)
{
    lockStreamForIO();
    sampleBuffer = buffer;
    // No buffer always means size 0, so tests of the size hold for both cases. The memory stays
    // the caller's and is not freed here.
    sampleBufferSize = buffer ? size : 0;
    unlockStreamForIO();
}

void IOAudioStream::setMixBuffer(void* buffer, UInt32 size)
{
    lockStreamForIO();
    // Passing the family's own buffer back in keeps it; anything else, null included, replaces and
    // frees it.
    if (fStreamData && fStreamData->familyMixBuffer && fStreamData->familyMixBuffer != buffer)
        FreeFamilyMixBuffer();
    mixBuffer = buffer;
    mixBufferSize = buffer ? size : 0;
    // The positions describe what the old buffer held and mean nothing for the new one.
    resetClipInfo();
    unlockStreamForIO();
}

// To be called once the engine already reports its new size, because MakeFamilyMixBuffer asks the
// engine for it. Only a buffer the family made is replaced; one that was handed in is left as it
// is.
void IOAudioStream::numSampleFramesPerBufferChanged()
{
    lockStreamForIO();
    if (fStreamData && fStreamData->familyMixBuffer)
    {
        FreeFamilyMixBuffer();
        mixBuffer = nullptr;
        mixBufferSize = 0;
        if (direction == kIOAudioStreamDirectionOutput && getNumClients())
            MakeFamilyMixBuffer();
    }
    resetClipInfo();
    unlockStreamForIO();
}

void IOAudioStream::clearSampleBuffer()
{
    lockStreamForIO();
    if (sampleBuffer && sampleBufferSize)
        std::memset(sampleBuffer, 0, sampleBufferSize);
    // The mix is silenced too, or a later clip would bring its old samples back into the sample
    // buffer.
    if (mixBuffer && mixBufferSize)
        std::memset(mixBuffer, 0, mixBufferSize);
    unlockStreamForIO();
}

// ---- clients

void IOAudioStream::MakeFamilyMixBuffer()
{
    // One float per channel and frame: 4096 frames of 2 channels take 32768 bytes. The product is
    // formed in size_t so that a size too large for mixBufferSize is noticed and refused. Without
    // an engine or channels it is 0 and no buffer is made.
    const size_t size = static_cast<size_t>(FramesPerBuffer()) * format.fNumChannels * sizeof(float);
    if (mixBuffer || !size || size > UINT32_MAX)
        return;
    // Zeroed memory starts the ring as silence. If the allocation fails, mixBuffer stays null and
    // processOutputSamples mixes nothing.
    if (void* b = std::calloc(1, size))
    {
        mixBuffer = b;
        mixBufferSize = static_cast<UInt32>(size);
        fStreamData->familyMixBuffer = b;
        fStreamData->familyMixBufferSize = mixBufferSize;
    }
}

// The first client of an output stream brings the family's mix buffer into being unless one was
// handed in. A null clientBuffer still does that but is not counted as a client.
IOReturn IOAudioStream::addClient(IOAudioClientBuffer* clientBuffer)
{
    if (!fStreamData)
        return kIOReturnNotReady;
    lockStreamForIO();
    if (direction == kIOAudioStreamDirectionOutput && !mixBuffer)
        MakeFamilyMixBuffer();
    if (clientBuffer)
    {
        fStreamData->clients.push_back({clientBuffer});
        setProperty(kIOAudioStreamNumClientsKey, getNumClients(), 32);
    }
    unlockStreamForIO();
    return kIOReturnSuccess;
}

// Unknown buffers are ignored. The family's mix buffer stays even when the last client goes, ready
// for the next one.
void IOAudioStream::removeClient(IOAudioClientBuffer* clientBuffer)
{
    if (!fStreamData)
        return;
    lockStreamForIO();
    auto& c = fStreamData->clients;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const auto& s) { return s.buffer == clientBuffer; }),
            c.end());
    setProperty(kIOAudioStreamNumClientsKey, getNumClients(), 32);
    unlockStreamForIO();
}

UInt32 IOAudioStream::getNumClients() const
{
    return fStreamData ? static_cast<UInt32>(fStreamData->clients.size()) : 0;
}

// ---- I/O path

void IOAudioStream::resetClipInfo()
{
    if (!fStreamData)
        return;
    fStreamData->positionsValid = false;
    fStreamData->mixEnd = fStreamData->clipEnd = 0;
}

// The engine's position now in absolute frames, from the last time stamp at the nominal rate (at
// most two buffers on); false while the engine has no time stamp.
bool IOAudioStream::EnginePosition(UInt64& position) const
{
    UInt32 loops = 0;
    AbsoluteTime stamp = 0;
    const UInt32 fpb = FramesPerBuffer();
    const IOAudioSampleRate* rate = audioEngine->getSampleRate();
    if (!fpb || !rate || !rate->whole || !audioEngine->getLoopCountAndTimeStamp(&loops, &stamp))
        return false;
    const AbsoluteTime now = mach_absolute_time();
    UInt64 since = 0;
    absolutetime_to_nanoseconds(now > stamp ? now - stamp : 0, &since);
    // Dividing down to microseconds first keeps the product small: 5 ms gives 5000 * 48000 /
    // 1000000 = 240 frames. The cap limits how far an old time stamp can be extrapolated.
    const UInt64 frames = std::min<UInt64>(since / 1000 * rate->whole / 1000000, 2ull * fpb);
    position = static_cast<UInt64>(loops) * fpb + frames;
    return true;
}

// Takes absolute frames and splits the range where the ring wraps: with 4096 frames per buffer,
// 4000 to 4200 clears frames 4000 to 4095, then 0 to 103.
void IOAudioStream::ZeroMixRange(UInt64 start, UInt64 end)
{
    const UInt32 fpb = FramesPerBuffer();
    const UInt32 ch = format.fNumChannels;
    while (start < end)
    {
        const UInt32 frame = static_cast<UInt32>(start % fpb);
        const UInt32 len = static_cast<UInt32>(std::min<UInt64>(end - start, fpb - frame));
        std::memset(static_cast<float*>(mixBuffer) + static_cast<size_t>(frame) * ch, 0,
                    static_cast<size_t>(len) * ch * sizeof(float));
        start += len;
    }
}

// clientStart is the absolute frame of the first sample in the client's buffer, which differs from
// start when late frames were skipped. With store set, the stream's own mixOutputSamples clears
// the range before mixing; otherwise the engine mixes on top of what other clients left there.
void IOAudioStream::MixRange(IOAudioClientBuffer* clientBuffer, UInt64 start, UInt64 end, UInt64 clientStart,
                             bool store)
{
    const UInt32 fpb = FramesPerBuffer();
    const UInt32 ch = format.fNumChannels;
    while (start < end)
    {
        const UInt32 frame = static_cast<UInt32>(start % fpb);
        const UInt32 len = static_cast<UInt32>(std::min<UInt64>(end - start, fpb - frame));
        const float* src = static_cast<const float*>(clientBuffer->sourceBuffer) + (start - clientStart) * ch;
        if (store)
            mixOutputSamples(src, mixBuffer, frame, len, &format, this);
        else
            audioEngine->mixOutputSamples(src, mixBuffer, frame, len, &format, this);
        start += len;
    }
}

// Mixes one client's frames at their absolute position and clips whatever has become ready.
// Everything from the position checks to the clip runs under the stream lock, so clients writing
// at the same time take turns.
IOReturn IOAudioStream::processOutputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame,
                                             UInt32 loopCount)
{
    if (!clientBuffer || clientBuffer->audioStream != this || !fStreamData || !audioEngine)
        return kIOReturnBadArgument;
    lockStreamForIO();
    IOReturn result = kIOReturnSuccess;
    const UInt32 fpb = FramesPerBuffer();
    const UInt32 n = clientBuffer->numSampleFrames;
    StreamData::ClientState* me = nullptr;
    for (auto& c : fStreamData->clients)
        if (c.buffer == clientBuffer)
            me = &c;
    // Tested before the arguments, so a write to an unavailable stream, or to one without a mix
    // buffer, succeeds without effect.
    if (!streamAvailable || !mixBuffer || direction != kIOAudioStreamDirectionOutput)
        ; // nothing to mix into
    else if (!me || fpb == 0 || firstSampleFrame >= fpb || n == 0 || n > fpb ||
             clientBuffer->numChannels != format.fNumChannels || !clientBuffer->sourceBuffer ||
             static_cast<UInt64>(fpb) * format.fNumChannels * sizeof(float) > mixBufferSize)
        result = kIOReturnBadArgument;
    else
    {
        StreamData& d = *fStreamData;
        // Absolute frames make positions comparable across wraps: loop 3, frame 576 with 4096
        // frames per buffer is 12864, and 512 frames end at 13376.
        const UInt64 a = static_cast<UInt64>(loopCount) * fpb + firstSampleFrame;
        const UInt64 b = a + n;
        if (!d.positionsValid)
        {
            // A new round begins at the first frames written.
            d.positionsValid = true;
            d.mixEnd = d.clipEnd = a;
        }
        if (a > d.mixEnd)
        {
            // Frames between the last mix and this one were never written: they are silence that
            // the other clients still mix into (one client's position ahead of theirs must not
            // throw their frames away). Only the last buffer's worth is still in the ring.
            ZeroMixRange(std::max(d.mixEnd, a > fpb ? a - fpb : 0), a);
            d.mixEnd = a;
        }
        // Frames the engine has taken (up to its position and sample offset) are gone for this
        // client (late, it is silent there alone), and so are frames a buffer behind the mix: the
        // ring holds later ones. Frames clipped already but not yet taken get this client's samples
        // added and are clipped again. Without a time stamp nothing clipped is known to be in time.
        UInt64 position = 0;
        const bool timed = EnginePosition(position);
        const UInt64 taken = timed ? position + audioEngine->getSampleOffset() : d.clipEnd;
        // Say another client has already mixed and clipped up to 13376 and this one writes 12864
        // to 13376. With the engine at 12800 and an offset of 64, lo is 12864 and nothing is lost.
        // With the engine at 12900, lo is 12964.
        const UInt64 lo = std::max({a, std::min(d.clipEnd, taken), d.mixEnd > fpb ? d.mixEnd - fpb : 0});
        // Limited to b, so a write that is late as a whole counts n frames and no more; in the
        // example with the engine at 12900 it is 100.
        clientBuffer->lateFrames = static_cast<UInt32>(std::min(lo, b) - a);
        UInt64 clipFrom = d.clipEnd;
        if (lo < b)
        {
            // Frames below mixEnd already hold other clients' samples and are added to; those from
            // mixEnd on still hold an earlier lap of the ring and are replaced. With mixEnd at
            // 13100, a write of 12864 to 13376 adds up to 13100 and stores the rest.
            const UInt64 addEnd = std::min(b, d.mixEnd);
            if (lo < addEnd)
                MixRange(clientBuffer, lo, addEnd, a, false);
            const UInt64 storeStart = std::max(lo, d.mixEnd);
            if (storeStart < b)
                MixRange(clientBuffer, storeStart, b, a, true);
            d.mixEnd = std::max(d.mixEnd, b);
            // Pulls the clip start back over frames clipped before, so that the samples just added
            // reach the sample buffer.
            clipFrom = std::min(clipFrom, lo);
        }
        // The end of the write, split back into loop and frame: 13376 becomes loop 3, frame 1088.
        // It moves on even when all the frames were late.
        clientBuffer->mixedPosition.fLoopCount = static_cast<UInt32>(b / fpb);
        clientBuffer->mixedPosition.fSampleFrame = static_cast<UInt32>(b % fpb);
        audioEngine->noteClientOutputEnd(b);
        // The hardware's buffer holds one buffer from the engine's position on: frames past that
        // are clipped by a later write, once the engine has played the frames they replace.
        const UInt64 clipTo = timed ? std::min(d.mixEnd, position + fpb) : d.mixEnd;
        ClipRange(clipFrom, clipTo);
        // Never moves back, even when the frames clipped this time end before earlier ones.
        d.clipEnd = std::max(d.clipEnd, clipTo);
    }
    unlockStreamForIO();
    return result;
}

// Clips absolute frames in pieces that do not cross the end of the ring. An empty or reversed
// range does nothing.
void IOAudioStream::ClipRange(UInt64 start, UInt64 end)
{
    const UInt32 fpb = FramesPerBuffer();
    if (fpb == 0)
        return;
    // The ring holds one buffer, so frames more than that before the end have been overwritten and
    // would clip the wrong samples.
    start = std::max(start, end > fpb ? end - fpb : 0);
    while (start < end)
    {
        const UInt32 frame = static_cast<UInt32>(start % fpb);
        const UInt32 len = static_cast<UInt32>(std::min<UInt64>(end - start, fpb - frame));
        clipOutputSamples(frame, len);
        start += len;
    }
}

// Clips all that is mixed but not yet clipped, without the limit by engine position that
// processOutputSamples applies. Before the first write of a round there is nothing to do.
void IOAudioStream::clipIfNecessary()
{
    if (!fStreamData || !fStreamData->positionsValid)
        return;
    ClipRange(fStreamData->clipEnd, fStreamData->mixEnd);
    fStreamData->clipEnd = std::max(fStreamData->clipEnd, fStreamData->mixEnd);
}

// The storing half of MixRange: it clears the range and then lets the engine mix into the silence,
// so the engine needs a single mixing routine for first and later clients alike.
IOReturn IOAudioStream::mixOutputSamples(const void* sourceBuf, void* mixBuf, UInt32 firstSampleFrame,
                                         UInt32 numSampleFrames, const IOAudioStreamFormat* streamFormat,
                                         IOAudioStream* audioStream)
{
    if (!sourceBuf || !mixBuf || !streamFormat || !audioEngine)
        return kIOReturnBadArgument;
    // The first client of a range replaces what the mix held before.
    std::memset(static_cast<float*>(mixBuf) +
                    static_cast<size_t>(firstSampleFrame) * streamFormat->fNumChannels,
                0, static_cast<size_t>(numSampleFrames) * streamFormat->fNumChannels * sizeof(float));
    return audioEngine->mixOutputSamples(sourceBuf, mixBuf, firstSampleFrame, numSampleFrames, streamFormat,
                                         audioStream);
}

// Frames are positions within the buffer here, not absolute ones, and ClipRange has already split
// the range at the wrap.
IOReturn IOAudioStream::clipOutputSamples(UInt32 firstSampleFrame, UInt32 numSampleFrames)
{
    if (!audioEngine)
        return kIOReturnNotReady;
    return audioEngine->clipOutputSamples(mixBuffer, sampleBuffer, firstSampleFrame, numSampleFrames, &format,
                                          this);
}

// Each client gets its own conversion from the sample buffer, so input needs no shared positions.
// Despite its name, sourceBuffer is the destination here.
IOReturn IOAudioStream::readInputSamples(IOAudioClientBuffer* clientBuffer, UInt32 firstSampleFrame)
{
    lockStreamForIO();
    IOReturn r = kIOReturnSuccess;
    const UInt32 fpb = FramesPerBuffer();
    if (!streamAvailable)
        ; // an unavailable stream delivers nothing
    else if (!clientBuffer || !clientBuffer->sourceBuffer || !audioEngine ||
             clientBuffer->numChannels != format.fNumChannels || fpb == 0 || firstSampleFrame >= fpb ||
             clientBuffer->numSampleFrames > fpb)
        r = kIOReturnBadArgument;
    else
    {
        const UInt32 n = clientBuffer->numSampleFrames;
        // Frames left before the buffer's end: reading 512 from frame 3840 of 4096 takes 256 here
        // and the other 256 from frame 0. As n may not exceed the buffer, one wrap is the most
        // there can be.
        const UInt32 n1 = std::min(n, fpb - firstSampleFrame);
        float* dest = static_cast<float*>(clientBuffer->sourceBuffer);
        r = audioEngine->convertInputSamples(sampleBuffer, dest, firstSampleFrame, n1, &format, this);
        // The second part follows the first in the client's buffer and is skipped when the first
        // conversion failed, whose error is then returned.
        if (r == kIOReturnSuccess && n > n1)
            r = audioEngine->convertInputSamples(
                sampleBuffer, dest + static_cast<size_t>(n1) * format.fNumChannels, 0, n - n1, &format, this);
    }
    unlockStreamForIO();
    return r;
}
