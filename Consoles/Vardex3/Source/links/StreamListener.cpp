/*
 * Captures two selected input channels of a sound-system device and passes them to an audio
 * processor in blocks. SelectDevice replaces the device and starts its I/O callback. From then on
 * HandleIO fills one ring per side and, once enough frames wait, nudges the waker thread; that
 * thread signals a run-loop source, whose callback drains both rings through MyTimerCallback into
 * ProcessFFT. The rings share one write and one read position, which keeps the two sides aligned.
 * Selections live in fLeft and fRight and reach the I/O thread only through Publish.
 */
#include "links/StreamListener.h"

#include "links/LinkErrors.h"
#include "model/Device.h"
#include "model/Saturate.h"
#include "model/Value.h"

#include "Base/CnslErrors.h"

#include <algorithm>
#include <string>

namespace
{
// The property listeners of the current device, in the order they are added.
constexpr AudioDevicePropertyID kStreamListened[] = {
    kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyNominalSampleRate,
    kAudioDevicePropertyStreamFormats, kAudioDevicePropertyStreamConfiguration,
    kAudioDevicePropertyChannelNameCFString};
constexpr UInt32 kAllChannels = 0xFFFFFFFF;
constexpr Boolean kBothDirections = 0xFF;
// Ring positions keep counting up and are masked only on access: position 0x8005 & 0x7FFF is slot
// 5.
constexpr uint32_t kRingMask = StreamListener::kCaptureFrames - 1;
static_assert((StreamListener::kCaptureFrames & kRingMask) == 0, "the ring's size is a power of two");
// At most this many frames wait for the main thread (the accumulation limit of one hand-off).
constexpr uint64_t kMostPending = StreamListener::kCaptureFrames - 1;
// Tells a selected stream 0, channel 0 from no selection; without this bit both would be 0.
constexpr uint64_t kRouteActive = uint64_t(1) << 63;

// A string property of a device as text; false when the read fails.
bool StringProperty(AudioDeviceID device, UInt32 channel, bool isInput, AudioDevicePropertyID id,
                    UString& out)
{
    CFStringRef s = nullptr;
    UInt32 size = sizeof s;
    if (AudioDeviceGetProperty(device, channel, isInput, id, &size, &s) != 0)
    {
        return false;
    }
    // The property hands over a reference that the caller must release. A successful read without
    // a string counts as success with empty text, so false means only that the call failed.
    if (s != nullptr)
    {
        out = CFToUString(s);
        CFRelease(s);
    }
    else
    {
        out.clear();
    }
    return true;
}
} // namespace

// The starting state of both sides: fNoInput keeps Route at 0, so the I/O thread skips a side
// until something is selected for it.
StreamListener::InputInfo const StreamListener::kNoInput = {.fStreamID = 0xFFFF,
                                                            .fStreamIndex = 0xFFFF,
                                                            .fChannelInStream = 0xFFFF,
                                                            .fDeviceChannel = 0xFFFF,
                                                            .fName = UString(),
                                                            .fNoInput = true};

uint32_t GetNominalSampleRate(AudioDeviceID device)
{
    Float64 rate = 0;
    UInt32 size = sizeof rate;
    if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &rate) != 0)
    {
        return 0;
    }
    return SaturateToUInt32(rate);
}

// Runs on the run loop the source was added to, with the listener that the constructor stored in
// the context's info.
void StreamListener::Data::runLoopPerformCallback(void* info)
{
    if (info != nullptr)
    {
        static_cast<StreamListener*>(info)->MyTimerCallback();
    }
}

// Only lists the first device's inputs: there is no I/O callback and no property listener until
// SelectDevice, so StartListening does nothing before that. Construct the object on the thread
// whose run loop is to do the processing, because the source is added to the current run loop.
StreamListener::StreamListener(Device* model)
    : fModel(model), fLeft(kNoInput), fRight(kNoInput), fHandOff(new Data), fCaptureL(kCaptureFrames),
      fCaptureR(kCaptureFrames), fProcessingL(kCaptureFrames), fProcessingR(kCaptureFrames)
{
    EnumerateDevices();
    if (!fDeviceList.empty())
    {
        fCurrentDevice = fDeviceList.front();
        EnumerateDeviceInputs();
    }
    fProcessingPointers[0] = fProcessingL.data();
    fProcessingPointers[1] = fProcessingR.data();
    CFRunLoopSourceContext context{};
    context.info = this;
    context.perform = Data::runLoopPerformCallback;
    fHandOff->fSource = CFRunLoopSourceCreate(nullptr, 0, &context);
    fHandOff->fRunLoop = CFRunLoopGetCurrent();
    if (fHandOff->fSource != nullptr)
    {
        CFRunLoopAddSource(fHandOff->fRunLoop, fHandOff->fSource, kCFRunLoopCommonModes);
    }
    // Started last: Wake reads fHandOff without a lock, so the source and the run loop must be in
    // place before the thread exists.
    fWaker = std::thread([this] { Wake(); });
}

// Sleeps until the request counter differs from the last value seen. A request made before the
// wait begins is not lost, because the counter already differs and the wait returns at once.
// Requests that arrive together, say from 4 to 6, are taken as one, which is enough because one
// drain empties both rings.
void StreamListener::Wake()
{
    uint32_t seen = 0;
    for (;;)
    {
        fWakeRequests.wait(seen, std::memory_order_acquire);
        seen = fWakeRequests.load(std::memory_order_acquire);
        if (fWakerStop.load(std::memory_order_acquire))
        {
            return;
        }
        if (fHandOff->fSource != nullptr)
        {
            CFRunLoopSourceSignal(fHandOff->fSource);
            CFRunLoopWakeUp(fHandOff->fRunLoop);
        }
    }
}

// The order matters. The I/O callback goes first, since it is what nudges the waker; the waker is
// joined before the source is released, since it signals that source. Only then can fHandOff be
// deleted.
StreamListener::~StreamListener()
{
    StopListening();
    RemoveIOProc();
    // The flag is set before the counter moves. The other way round, the waker could wake, find
    // the flag still clear and go back to sleep, and the join would never return.
    fWakerStop.store(true, std::memory_order_release);
    fWakeRequests.fetch_add(1, std::memory_order_release);
    fWakeRequests.notify_one();
    fWaker.join();
    if (fHandOff->fSource != nullptr)
    {
        CFRunLoopRemoveSource(fHandOff->fRunLoop, fHandOff->fSource, kCFRunLoopCommonModes);
        CFRunLoopSourceInvalidate(fHandOff->fSource);
        CFRelease(fHandOff->fSource);
    }
    fRemoveLock.WaitToRemove();
    RemoveListeners();
    Disconnect();
    delete fHandOff;
}

// ---- devices and inputs

void StreamListener::EnumerateDevices()
{
    fDeviceList.clear();
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0)
    {
        return;
    }
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (ids.empty() || AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
    {
        return;
    }
    // The second call reports the bytes it really wrote, so the list is cut to that if a device
    // vanished between the two calls.
    ids.resize(size / sizeof(AudioDeviceID));
    for (AudioDeviceID id : ids)
    {
        DeviceInfo info;
        // A device whose UID or name cannot be read is left out of the list, and SelectDevice can
        // then not choose it.
        if (!StringProperty(id, 0, false, kAudioDevicePropertyDeviceUID, info.fDeviceUID) ||
            !StringProperty(id, 0, false, kAudioDevicePropertyDeviceNameCFString, info.fDeviceName))
        {
            continue;
        }
        info.fDeviceID = id;
        fDeviceList.push_back(info);
    }
}

// Fails only when the direction cannot be read. An unreadable starting channel leaves startChannel
// as the caller set it and still returns true; EnumerateDeviceInputs relies on this to continue
// its own numbering.
bool StreamListener::GetChannelIDFromStreamID(unsigned long stream, unsigned long& startChannel,
                                              bool& isInput)
{
    UInt32 direction = 0;
    UInt32 size = sizeof direction;
    if (AudioStreamGetProperty(static_cast<AudioStreamID>(stream), 0, kAudioStreamPropertyDirection, &size,
                               &direction) != 0)
    {
        return false;
    }
    isInput = direction == 1;
    UInt32 start = 0;
    size = sizeof start;
    if (AudioStreamGetProperty(static_cast<AudioStreamID>(stream), 0, kAudioStreamPropertyStartingChannel,
                               &size, &start) == 0)
    {
        startChannel = start;
    }
    return true;
}

bool StreamListener::GetCoreAudioName(unsigned long channel, bool isInput, UString& name)
{
    return StringProperty(fCurrentDevice.fDeviceID, static_cast<UInt32>(channel), isInput,
                          kAudioDevicePropertyChannelNameCFString, name);
}

// Builds the list from two parallel descriptions: the stream list gives the IDs, the stream
// configuration the channel counts, and entry i of one belongs to entry i of the other. The list
// is cleared first, so a failed read leaves it empty or, when a stream's direction is unreadable,
// holding only the streams before it.
void StreamListener::EnumerateDeviceInputs()
{
    fInputList.clear();
    const AudioDeviceID device = fCurrentDevice.fDeviceID;
    // Only the input streams: their order is the order of the I/O cycle's input buffers.
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(device, 0, true, kAudioDevicePropertyStreams, &size, nullptr) != 0 ||
        size == 0)
    {
        return;
    }
    std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
    if (AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyStreams, &size, streams.data()) != 0)
    {
        return;
    }
    streams.resize(size / sizeof(AudioStreamID));
    UInt32 layoutSize = 0;
    if (streams.empty() ||
        AudioDeviceGetPropertyInfo(device, 0, true, kAudioDevicePropertyStreamConfiguration, &layoutSize,
                                   nullptr) != 0 ||
        layoutSize < offsetof(AudioBufferList, mBuffers))
    {
        return;
    }
    std::vector<uint8_t> layoutBytes(layoutSize);
    auto* layout = reinterpret_cast<AudioBufferList*>(layoutBytes.data());
    if (AudioDeviceGetProperty(device, 0, true, kAudioDevicePropertyStreamConfiguration, &layoutSize,
                               layout) != 0)
    {
        return;
    }
    // The count is capped by the bytes really returned: with an 8-byte header and 16-byte entries,
    // 40 bytes hold (40 - 8) / 16 = 2 buffers, and no more are read even if mNumberBuffers is
    // larger.
    const size_t entries = std::min<size_t>(
        layout->mNumberBuffers, (layoutSize - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer));
    unsigned long nextChannel = 1; // a stream without a readable start continues the numbering
    for (size_t i = 0; i < streams.size() && i < entries; ++i)
    {
        // For example, a first stream starting at 1 with 2 channels gives device channels 1 and 2;
        // if the second stream's start is unreadable, it begins at 3.
        unsigned long start = nextChannel;
        bool isInput = true;
        if (!GetChannelIDFromStreamID(streams[i], start, isInput))
        {
            return;
        }
        const UInt32 channels = layout->mBuffers[i].mNumberChannels;
        for (UInt32 j = 0; j < channels; ++j)
        {
            InputInfo input;
            input.fStreamID = streams[i];
            input.fStreamIndex = static_cast<uint32_t>(i);
            input.fChannelInStream = j;
            input.fDeviceChannel = static_cast<uint32_t>(start + j);
            // The fallback name counts from 1 within the stream, not by device channel.
            if (!GetCoreAudioName(input.fDeviceChannel, isInput, input.fName))
            {
                input.fName = UString(isInput ? "input" : "output", UString::kOneByteEncoding);
                input.fName.append(" ", UString::kOneByteEncoding);
                input.fName.append(std::to_string(j + 1), UString::kOneByteEncoding);
            }
            fInputList.push_back(input);
        }
        nextChannel = start + channels;
    }
}

bool StreamListener::Find(std::vector<InputInfo> const& list, InputInfo const& input)
{
    return std::find(list.begin(), list.end(), input) != list.end();
}

// ---- selections

uint64_t StreamListener::Route(InputInfo const& input)
{
    if (input.fNoInput)
    {
        return 0;
    }
    // Stream 1, channel 3 becomes 0x8000000100000003: the active bit on top, the stream in bits 32
    // to 62, the channel in the low 32 bits. HandleIO unpacks it with the same masks.
    return kRouteActive | uint64_t(input.fStreamIndex & 0x7FFFFFFF) << 32 | input.fChannelInStream;
}

// Has to follow a change to fLeft or fRight, or the I/O thread keeps reading the old channel. The
// two words are stored separately, so one cycle may see the new left with the old right.
void StreamListener::Publish()
{
    fRouteL.store(Route(fLeft), std::memory_order_release);
    fRouteR.store(Route(fRight), std::memory_order_release);
}

// Accepts only an input that is in the current list; otherwise the side keeps its selection and
// the result is false. The route is published before the model's value is written, so whatever
// reacts to the value finds the new selection in place.
bool StreamListener::Select(InputInfo& side, InputInfo const& input, bool isLeft, bool updateValue)
{
    auto found = std::find(fInputList.begin(), fInputList.end(), input);
    if (found == fInputList.end())
    {
        return false;
    }
    side = *found;
    side.fNoInput = false;
    Publish();
    if (updateValue)
    {
        UpdateScopeHostInID(input, isLeft);
    }
    return true;
}

bool StreamListener::SelectDeviceInputL(InputInfo const& input, bool updateValue)
{
    return Select(fLeft, input, true, updateValue);
}

bool StreamListener::SelectDeviceInputR(InputInfo const& input, bool updateValue)
{
    return Select(fRight, input, false, updateValue);
}

bool StreamListener::SelectByName(UString const& name, bool isLeft, bool updateValue)
{
    for (InputInfo const& input : fInputList)
    {
        // When several inputs share a name, the first in list order is taken.
        if (input.fName == name)
        {
            const InputInfo chosen = input; // the list may change under a value's echo
            return Select(isLeft ? fLeft : fRight, chosen, isLeft, updateValue);
        }
    }
    return false;
}

bool StreamListener::SelectDeviceInputL(UString const& name, bool updateValue)
{
    return SelectByName(name, true, updateValue);
}

bool StreamListener::SelectDeviceInputR(UString const& name, bool updateValue)
{
    return SelectByName(name, false, updateValue);
}

// Takes a parameter value as a list position. Negative values become 0, so -3 picks the first
// input; a position past the end changes nothing, so with 4 inputs a value of 6 leaves the side as
// it was. Nothing is written back, since both callers pass a value that came from the model.
void StreamListener::SelectByIndex(float x, bool isLeft)
{
    const unsigned long index = x < 0.0f ? 0 : SaturateToUInt32(x);
    if (index < fInputList.size())
    {
        InputInfo& side = isLeft ? fLeft : fRight;
        side = fInputList[index];
        side.fNoInput = false;
        Publish();
    }
}

// The inverse of SelectByIndex: stores the input's position in fInputList as the parameter's
// value. The number has meaning only for the current list and may name another channel once the
// list is rebuilt.
void StreamListener::UpdateScopeHostInID(InputInfo const& input, bool isLeft)
{
    if (fModel == nullptr)
    {
        return;
    }
    for (size_t i = 0; i < fInputList.size(); ++i)
    {
        if (fInputList[i] == input)
        {
            if (Value* v = fModel->GetDeviceValueByName(isLeft ? 16 : 17))
            {
                v->SetUIControlValue(static_cast<float>(i), 0, nullptr);
            }
        }
    }
}

// Applies the values the model already holds, without waiting for a change to arrive through
// SetValue.
void StreamListener::SelectDeviceInputsAccordingToScopeHostInIDs()
{
    if (fModel == nullptr)
    {
        return;
    }
    for (bool isLeft : {true, false})
    {
        if (Value* v = fModel->GetDeviceValueByName(isLeft ? 16 : 17))
        {
            SelectByIndex(v->GetUIControlValue(), isLeft);
        }
    }
}

void StreamListener::SetValue(Value* value, float x)
{
    if (value == nullptr)
    {
        return;
    }
    if (value == fLeftValue)
    {
        SelectByIndex(x, true);
    }
    else if (value == fRightValue)
    {
        SelectByIndex(x, false);
    }
}

void StreamListener::Connect()
{
    if (fModel == nullptr)
    {
        return;
    }
    // Unbinds first, so that a second Connect does not leave this control attached to values it no
    // longer tracks.
    Disconnect();
    fLeftValue = fModel->GetDeviceValueByName(16);
    fRightValue = fModel->GetDeviceValueByName(17);
    for (Value* v : {fLeftValue, fRightValue})
    {
        if (v != nullptr)
        {
            v->SetUIControl(this);
        }
    }
}

void StreamListener::Disconnect()
{
    for (Value* v : {fLeftValue, fRightValue})
    {
        if (v != nullptr)
        {
            v->DisconnectUIControl(this);
        }
    }
    // With both cleared, a late SetValue matches neither side and changes nothing.
    fLeftValue = nullptr;
    fRightValue = nullptr;
}

// ---- capture on and off

bool StreamListener::SelectDevice(DeviceInfo const& device)
{
    // All teardown comes before fCurrentDevice changes, because stopping, destroying the callback
    // and removing the listeners address the device by the ID stored there. If the UID is then not
    // found, the result is false with capture off and both sides unselected, while fCurrentDevice
    // and the input list still describe the old device.
    StopListening();
    RemoveIOProc();
    // ProcessFFT takes the same lock around the processor's work and skips the block when it is
    // refused, so the lock is reset here for the new device's blocks.
    fRemoveLock.WaitToRemove();
    fRemoveLock.Reset();
    RemoveListeners();
    fLeft.fNoInput = true;
    fRight.fNoInput = true;
    Publish();
    auto found = std::find_if(fDeviceList.begin(), fDeviceList.end(),
                              [&](DeviceInfo const& d) { return d.fDeviceUID == device.fDeviceUID; });
    if (found == fDeviceList.end())
    {
        return false;
    }
    fCurrentDevice = *found;
    EnumerateDeviceInputs();
    // Inputs 0 and 1 become left and right without touching the model's values. With fewer than
    // two inputs both sides stay unselected until a later selection.
    if (fInputList.size() >= 2)
    {
        Select(fLeft, fInputList[0], true, false);
        Select(fRight, fInputList[1], false, false);
    }
    if (fSelector != nullptr)
    {
        fSelector->InputListChanged(fInputList);
    }
    for (AudioDevicePropertyID property : kStreamListened)
    {
        AddPropertyListener(property);
    }
    fPropertyListeners = true;
    // Created and started last, so that the first cycle already finds the new routes.
    GUARD_OS(AudioDeviceCreateIOProcID(fCurrentDevice.fDeviceID, IOProc, this, &fIOProc));
    StartListening();
    return true;
}

// Needs the I/O callback that SelectDevice creates; without one, or when already running, the call
// does nothing.
void StreamListener::StartListening()
{
    if (fIOProc == nullptr || fListening)
    {
        return;
    }
    GUARD_OS(AudioDeviceStart(fCurrentDevice.fDeviceID, fIOProc));
    fListening = true;
}

void StreamListener::StopListening()
{
    if (fIOProc != nullptr && fListening)
    {
        (void)AudioDeviceStop(fCurrentDevice.fDeviceID, fIOProc);
    }
    fListening = false;
}

void StreamListener::RemoveIOProc()
{
    if (fIOProc != nullptr)
    {
        (void)AudioDeviceDestroyIOProcID(fCurrentDevice.fDeviceID, fIOProc);
        fIOProc = nullptr;
    }
}

// RemovePropertyListener must name the same device, channel, direction, property and procedure,
// since the sound system finds the registration by them.
void StreamListener::AddPropertyListener(AudioDevicePropertyID property)
{
    GUARD_OS(AudioDeviceAddPropertyListener(fCurrentDevice.fDeviceID, kAllChannels, kBothDirections, property,
                                            DeviceListenerProc, this));
}

void StreamListener::RemovePropertyListener(AudioDevicePropertyID property)
{
    (void)AudioDeviceRemovePropertyListener(fCurrentDevice.fDeviceID, kAllChannels, kBothDirections, property,
                                            DeviceListenerProc);
}

void StreamListener::RemoveListeners()
{
    if (!fPropertyListeners)
    {
        return;
    }
    for (AudioDevicePropertyID property : kStreamListened)
    {
        RemovePropertyListener(property);
    }
    fPropertyListeners = false;
}

// ---- the I/O side: no lock, no allocation, no logging

OSStatus StreamListener::IOProc(AudioDeviceID device, AudioTimeStamp const* now,
                                AudioBufferList const* inputData, AudioTimeStamp const* inputTime,
                                AudioBufferList*, AudioTimeStamp const*, void* client)
{
    if (client != nullptr)
    {
        static_cast<StreamListener*>(client)->HandleIO(device, now, inputData, inputTime);
    }
    return 0;
}

bool StreamListener::GetAudioBufferInfo(AudioBufferList const* list, uint32_t streamIndex,
                                        uint32_t channelInStream, unsigned long& channels,
                                        unsigned long& bytes, unsigned long& frames, float const*& data)
{
    channels = bytes = frames = 0;
    data = nullptr;
    if (list == nullptr || streamIndex >= list->mNumberBuffers)
    {
        return false;
    }
    AudioBuffer const& buffer = list->mBuffers[streamIndex];
    channels = buffer.mNumberChannels;
    bytes = buffer.mDataByteSize;
    // Interleaved floats: 4096 bytes in 2 channels are 4096 / 2 / 4 = 512 frames. The outputs may
    // be filled even when the result is false, for instance when the channel lies beyond the
    // stream's count, so callers must go by the result.
    frames = channels == 0 ? 0 : bytes / channels / sizeof(float);
    data = static_cast<float const*>(buffer.mData);
    return data != nullptr && channelInStream < channels;
}

void StreamListener::DeInterleaveToChannelBuffer(uint32_t channelInStream, unsigned long channels,
                                                 unsigned long frames, float const* data, float* destination,
                                                 unsigned long destinationIndex)
{
    // HandleIO passes 0 frames for a side it cannot read, and data is then left alone.
    if (data == nullptr || frames == 0)
    {
        return;
    }
    float const* from = data + channelInStream;
    // At most two runs: up to the ring's end, then from its start.
    unsigned long at = destinationIndex & kRingMask;
    // Writing 16 frames at position 32760 gives a run of 8 into slots 32760 to 32767, then the
    // other 8 go to slots 0 to 7. The source pointer is not reset between the runs, so it carries
    // on where the first one ended.
    while (frames > 0)
    {
        const unsigned long run = std::min<unsigned long>(frames, kCaptureFrames - at);
        float* to = destination + at;
        for (unsigned long k = 0; k < run; ++k, from += channels)
        {
            to[k] = *from;
        }
        frames -= run;
        at = 0;
    }
}

// Runs on the I/O thread, the only writer of the rings and of fWritten. It locates both sides
// first, then settles on one frame count for the cycle and writes that many samples to each
// selected side, so that a single fWritten serves both rings.
void StreamListener::HandleIO(AudioDeviceID, AudioTimeStamp const*, AudioBufferList const* inputData,
                              AudioTimeStamp const*)
{
    if (inputData == nullptr)
    {
        return;
    }
    struct Side
    {
        uint64_t route;
        float* ring;
        bool readable = false;
        unsigned long channels = 0, bytes = 0, frames = 0;
        float const* data = nullptr;
    } sides[2] = {{.route = fRouteL.load(std::memory_order_acquire), .ring = fCaptureL.data()},
                  {.route = fRouteR.load(std::memory_order_acquire), .ring = fCaptureR.data()}};
    unsigned long frames = 0;
    for (Side& s : sides)
    {
        if ((s.route & kRouteActive) == 0)
        {
            continue;
        }
        const auto stream = static_cast<uint32_t>((s.route >> 32) & 0x7FFFFFFF);
        const auto channel = static_cast<uint32_t>(s.route & 0xFFFFFFFF);
        s.readable = GetAudioBufferInfo(inputData, stream, channel, s.channels, s.bytes, s.frames, s.data);
        if (s.readable)
        {
            frames = s.frames; // the right selection's count when it can be read, else the left one's
        }
    }
    // Nothing to record: fWritten stays put and no silence is added. Silence is written only in a
    // cycle where a selected side delivers frames.
    if (frames == 0)
    {
        return;
    }
    // Relaxed is enough for this thread's own counter. The acquire on fRead pairs with the release
    // in MyTimerCallback: slots count as free only once their samples have been copied out.
    const uint64_t written = fWritten.load(std::memory_order_relaxed);
    uint64_t pending = written - fRead.load(std::memory_order_acquire);
    // With 32000 frames waiting, a cycle of 512 still fits (32512), but one of 1024 does not
    // (33024 is above 32767).
    if (pending + frames > kMostPending)
    {
        // No room until the main thread drains: this cycle's samples are dropped whole.
        fDropped.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        for (Side const& s : sides)
        {
            // The ring of an unselected side keeps its old samples; ProcessFFT reports that side
            // as not enabled.
            if ((s.route & kRouteActive) == 0)
            {
                continue;
            }
            const auto channel = static_cast<uint32_t>(s.route & 0xFFFFFFFF);
            // If the right side delivers 512 frames and the left 256, the left records 256 samples
            // and 256 zeros; if the right delivers 256 and the left 512, the left is cut to 256.
            const unsigned long own = s.readable ? std::min(s.frames, frames) : 0;
            DeInterleaveToChannelBuffer(channel, s.channels, own, s.data, s.ring, written);
            // A selection this cycle cannot serve records silence.
            for (unsigned long k = own; k < frames; ++k)
            {
                s.ring[(written + k) & kRingMask] = 0.0f;
            }
        }
        // The release makes the samples visible before the new position; stored earlier, it would
        // let the main thread copy slots not yet written.
        fWritten.store(written + frames, std::memory_order_release);
        pending += frames;
    }
    // At 512 frames a cycle, the fourth undrained cycle reaches 2048 and asks for a drain. The
    // test also runs after a dropped cycle. Once set, fSignalled holds back further requests until
    // MyTimerCallback clears it.
    if (pending >= kHandOffFrames && !fSignalled.exchange(true, std::memory_order_acq_rel))
    {
        // One request per hand-off: a signalled source needs no second signal.
        fSignals.fetch_add(1, std::memory_order_relaxed);
        fWakeRequests.fetch_add(1, std::memory_order_release);
        fWakeRequests.notify_one();
    }
}

// ---- the main-thread side

uint32_t StreamListener::GetPendingCount() const
{
    // The relaxed load of fRead suits the main thread, which is the only one to write it.
    return static_cast<uint32_t>(fWritten.load(std::memory_order_acquire) -
                                 fRead.load(std::memory_order_relaxed));
}

// Drains everything waiting when fWritten is read, not just kHandOffFrames. HandleIO keeps that at
// 32767 frames or fewer, so it fits the 32768-sample processing buffers. The copy also unrolls the
// ring: the processor gets each side as one run from index 0.
void StreamListener::MyTimerCallback()
{
    const uint64_t read = fRead.load(std::memory_order_relaxed);
    const uint64_t written = fWritten.load(std::memory_order_acquire);
    const auto n = static_cast<unsigned long>(written - read);
    for (unsigned long k = 0; k < n; ++k)
    {
        fProcessingL[k] = fCaptureL[(read + k) & kRingMask];
        fProcessingR[k] = fCaptureR[(read + k) & kRingMask];
    }
    // Must come after the copy, since HandleIO may reuse the slots from here on. fSignalled is
    // cleared before the processing, so that frames arriving during a long analysis can already
    // request the next drain.
    fRead.store(written, std::memory_order_release);
    fSignalled.store(false, std::memory_order_release);
    ProcessFFT(n);
}

void StreamListener::ProcessFFT(unsigned long sampleCount)
{
    Array<bool, 2> enabled = {!fLeft.fNoInput, !fRight.fNoInput};
    // When the lock is refused, this block's samples are lost, because fRead has already moved
    // past them.
    if (!fRemoveLock.Lock())
    {
        vardexprintf("stream listener: the processor is being removed\n");
        return;
    }
    if (fProcessor != nullptr)
    {
        fProcessor->Process(fProcessingPointers, enabled, 2, 0, static_cast<long>(sampleCount));
    }
    fRemoveLock.Unlock();
}

// ---- property notifications

OSStatus StreamListener::DeviceListenerProc(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                            AudioDevicePropertyID property, void* client)
{
    if (client == nullptr)
    {
        return 0;
    }
    // The caller is the sound system's C interface, which no exception may pass through.
    try
    {
        static_cast<StreamListener*>(client)->HandlePropertyNotification(device, channel, isInput, property);
    }
    catch (...)
    {
        vardexprintf("stream listener: a property notification failed\n");
    }
    return 0;
}

void StreamListener::HandlePropertyNotification(AudioDeviceID, UInt32, Boolean,
                                                AudioDevicePropertyID property)
{
    switch (property)
    {
    case kAudioDevicePropertyNominalSampleRate:
        if (fModel != nullptr)
        {
            // The notification carries no rate, so it is read back from the current device and
            // written to device parameter 5.
            if (Value* rate = fModel->GetDeviceValueByName(5))
            {
                rate->SetUIControlValue(static_cast<float>(GetNominalSampleRate(fCurrentDevice.fDeviceID)), 0,
                                        nullptr);
            }
        }
        break;
    case kAudioDevicePropertyStreamConfiguration:
        // The selections stay as they are; the I/O side checks them against every cycle.
        EnumerateDeviceInputs();
        if (fSelector != nullptr)
        {
            fSelector->InputListChanged(fInputList);
        }
        break;
    // These are only logged: the callback and the routes stay as they are.
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyStreamFormats:
        vardexprintf("stream listener: device changed\n");
        break;
    default:
        break;
    }
}
