/*
 * Finds the card among the system's audio devices by name, registers one IO procedure on it and
 * hands each IO cycle to Process. The constructor does the search and the registration, and fValid
 * records whether both worked; Init refuses to go on without it and the destructor then has
 * nothing to undo on the device. The device is started in two independent ways: without a
 * procedure by StartAudioEngine, and with the procedure by StartCallbacksHook, so stopping the
 * callbacks leaves the engine running. Stream usage is set from the channel counts before the
 * procedure starts. The thread id stored around Process lets InCallback tell whether the caller is
 * inside a cycle.
 */
#include "MacAudio.h"

#include "ErrorHelper.h"
#include "OrvoDevice.h"
#include "setup/Zel4AudioAPI.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace AvidPlugIn
{
namespace
{
// The card's audio driver takes this value (4 bytes) as the Open I/O plug-in's mark.
constexpr AudioDevicePropertyID kMacAudioClientProperty = 0x4D766374; // 'Mvct'
constexpr UInt32 kMacAudioClientValue = 2;
// Which streams an IO procedure uses: the procedure, the stream count, one flag per stream.
constexpr AudioDevicePropertyID kMacAudioStreamUsage = 0x73757365; // 'suse'
// Stands in for the configured channel count when a direction's banks are swapped, so that streams
// beyond that count are switched on too.
constexpr uint32_t kMacAudioSwappedChannels = 16;

std::string MacAudioText(CFStringRef text)
{
    if (!text)
        return {};
    // The 512 bytes include the terminator. A name that does not fit fails the conversion and
    // gives empty text, which then matches no card.
    char buffer[512] = {};
    if (!CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return {};
    return buffer;
}

std::vector<AudioDeviceID> MacAudioDevices()
{
    UInt32 size = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &size, nullptr) != 0 || size == 0)
        return {};
    std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &size, ids.data()) != 0)
        return {};
    // The second call writes back the size it really filled. If a device went away between the two
    // calls, this drops the entries that were never written.
    ids.resize(size / sizeof(AudioDeviceID));
    return ids;
}
} // namespace

Audio* Audio::Create(OrvoDevice* device)
{
    return new (std::nothrow) MacAudio(device);
}

MacAudio::MacAudio(OrvoDevice* device) : Audio(device)
{
    const std::string shortName =
        device->GetConfig()->GetModelShortName().string(UString::kUTF8Encoding, '?', false);
    // An empty name is found at position 0 of any text, so without this test the first device in
    // the list would be taken for the card.
    if (shortName.empty())
        return;
    for (AudioDeviceID id : MacAudioDevices())
    {
        CFStringRef name = nullptr;
        UInt32 size = sizeof name;
        if (AudioDeviceGetProperty(id, 0, false, kAudioDevicePropertyDeviceNameCFString, &size, &name) != 0)
            continue;
        const std::string text = MacAudioText(name);
        // The caller owns the string this property returns. The text has been copied by now, so
        // the release is done before the match and covers devices that are passed over as well.
        if (name)
            CFRelease(name);
        if (text.find(shortName) != std::string::npos)
        {
            fDeviceID = id;
            fDeviceName = UString(text, UString::kUTF8Encoding);
            break;
        }
    }
    if (fDeviceID == kAudioDeviceUnknown)
        return;
    // Registers the procedure without starting it. The object itself goes along as client data,
    // which ties the registration to its lifetime: the destructor must remove it.
    fValid = AudioDeviceCreateIOProcID(fDeviceID, IOProc, this, &fProcID) == 0 && fProcID;
}

MacAudio::~MacAudio()
{
    EndStopThread();
    if (!fValid)
        return;
    // The procedure is stopped before it is destroyed, so no new cycle is started on an object
    // that is going away. This happens here because the base destructor could no longer reach this
    // class's overrides.
    StopCallbacks();
    AudioDeviceDestroyIOProcID(fDeviceID, fProcID);
    // Balances the start without a procedure in StartAudioEngine; stopping the callbacks does not
    // undo that one.
    if (fEngineStarted)
        AudioDeviceStop(fDeviceID, nullptr);
}

bool MacAudio::Init()
{
    if (!fValid)
        return false;
    // The mark belongs to the card's own audio driver; a device that does not take it is still
    // the card's.
    const UInt32 mark = kMacAudioClientValue;
    AudioDeviceSetProperty(fDeviceID, nullptr, 0, false, kMacAudioClientProperty, sizeof mark, &mark);
    SetBankEnableAPI(new Zel4AudioAPIMac(fDeviceID));
    return ApplyBankSettings();
}

void MacAudio::StartAudioEngine()
{
    // Keeps the engine to a single start, to match the single stop in the destructor. After a
    // failed start the flag stays false, so a later call tries again.
    if (fEngineStarted)
        return;
    if (AudioDeviceStart(fDeviceID, nullptr) != 0)
        AudioDeviceStop(fDeviceID, nullptr);
    else
        fEngineStarted = true;
}

ACFRESULT MacAudio::GetBufferSize(uint32_t& frames)
{
    UInt32 value = 0, size = sizeof value;
    if (AudioDeviceGetProperty(fDeviceID, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &value) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    frames = value;
    return ACF_OK;
}

ACFRESULT MacAudio::GetSampleRate(double& rate)
{
    Float64 value = 0;
    UInt32 size = sizeof value;
    if (AudioDeviceGetProperty(fDeviceID, 0, false, kAudioDevicePropertyNominalSampleRate, &size, &value) !=
        0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    rate = value;
    return ACF_OK;
}

ACFRESULT MacAudio::SetSampleRate(double rate)
{
    const Float64 value = rate;
    if (AudioDeviceSetProperty(fDeviceID, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate,
                               sizeof value, &value) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

ACFRESULT MacAudio::SetPassthroughLatency(bool on)
{
    if (!fDevice->SetPassthroughLatency(on))
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

ACFRESULT MacAudio::SetMixerGainsHook(const float* gains, uint32_t inputs, uint32_t outputs)
{
    if (!fDevice->SetPassthroughMixerGains(gains, inputs, outputs))
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

UString MacAudio::GetAudioDeviceName()
{
    return fDeviceName;
}

bool MacAudio::InCallback()
{
    // Between cycles the stored id is the default one, which equals no running thread, so the
    // answer is false for every caller.
    return fIOThread.load() == std::this_thread::get_id();
}

ACFRESULT MacAudio::ReadStreamChannels(bool input, std::vector<uint32_t>& channels)
{
    channels.clear();
    UInt32 size = 0;
    if (AudioDeviceGetPropertyInfo(fDeviceID, 0, input, kAudioDevicePropertyStreamConfiguration, &size,
                                   nullptr) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    // Too small to hold even the stream count: the direction has no streams, which is a success
    // with an empty list.
    if (size < offsetof(AudioBufferList, mBuffers))
        return ACF_OK;
    // The extra AudioBuffer leaves room for a complete AudioBufferList, which declares one entry,
    // even when the device reports only the header.
    std::vector<std::byte> bytes(size + sizeof(AudioBuffer));
    if (AudioDeviceGetProperty(fDeviceID, 0, input, kAudioDevicePropertyStreamConfiguration, &size,
                               bytes.data()) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    const auto* list = reinterpret_cast<const AudioBufferList*>(bytes.data());
    // Only the streams the answer holds.
    const size_t room = size >= offsetof(AudioBufferList, mBuffers)
                            ? (size - offsetof(AudioBufferList, mBuffers)) / sizeof(AudioBuffer)
                            : 0;
    // The smaller of the claimed count and what fits in the returned bytes. With 64-bit pointers
    // the header takes 8 bytes and an entry 16, so an answer of 40 bytes holds at most two
    // streams, whatever mNumberBuffers says.
    const size_t count = std::min<size_t>(list->mNumberBuffers, room);
    for (size_t i = 0; i < count; ++i)
        channels.push_back(list->mBuffers[i].mNumberChannels);
    return ACF_OK;
}

ACFRESULT MacAudio::CountChannels(bool input, uint32_t& count)
{
    std::vector<uint32_t> channels;
    const ACFRESULT result = ReadStreamChannels(input, channels);
    if (ACFFAILED(result))
        return result;
    // Written only after the read succeeded; on failure the caller's value is left as it was.
    count = 0;
    for (uint32_t n : channels)
        count += n;
    return ACF_OK;
}

ACFRESULT MacAudio::GetNumDriverInputs(uint32_t& count)
{
    return CountChannels(true, count);
}

ACFRESULT MacAudio::GetNumDriverOutputs(uint32_t& count)
{
    return CountChannels(false, count);
}

// Hands out the wanted channels to the streams in order and flags a stream as used while some are
// still left. For 3 channels over streams of 2, 2 and 8, the first takes 2, the second takes the
// last one, and the third stays off. With 0 channels the whole direction is off.
ACFRESULT MacAudio::SetStreamUsage(bool input, uint32_t channels)
{
    std::vector<uint32_t> streams;
    ACFRESULT result = ReadStreamChannels(input, streams);
    if (ACFFAILED(result))
        return result;
    // The record: the procedure (pointer-sized), the stream count, one flag per stream.
    const size_t header = sizeof(AudioDeviceIOProcID) + sizeof(UInt32);
    std::vector<std::byte> record;
    try
    {
        record.resize(header + streams.size() * sizeof(UInt32));
    }
    catch (...)
    {
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    }
    const UInt32 count = static_cast<UInt32>(streams.size());
    // The fields are copied bytewise because the record is packed into a plain byte buffer. With
    // 64-bit pointers the flags begin at byte 12, so two streams make a record of 20 bytes.
    std::memcpy(record.data(), &fProcID, sizeof fProcID);
    std::memcpy(record.data() + sizeof fProcID, &count, sizeof count);
    uint32_t remaining = channels;
    for (size_t i = 0; i < streams.size(); ++i)
    {
        const UInt32 used = remaining > 0 ? 1 : 0;
        // Taking at most what is left keeps the unsigned count from wrapping when a stream is
        // wider than the remainder.
        remaining -= std::min(remaining, streams[i]);
        std::memcpy(record.data() + header + i * sizeof(UInt32), &used, sizeof used);
    }
    const OSStatus status = AudioDeviceSetProperty(fDeviceID, nullptr, 0, input, kMacAudioStreamUsage,
                                                   static_cast<UInt32>(record.size()), record.data());
    // A device without per-procedure stream usage runs all its streams for every procedure.
    if (status != 0 && status != kAudioHardwareUnknownPropertyError)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

ACFRESULT MacAudio::StartCallbacksHook()
{
    // A failed engine start is not reported from here; the result depends on the stream usage and
    // on starting the procedure. An early return leaves the engine running until the destructor.
    StartAudioEngine();
    ACFRESULT result = SetStreamUsage(true, InputsSwapped() ? kMacAudioSwappedChannels : CaptureChannels());
    if (ACFFAILED(result))
        return result;
    result = SetStreamUsage(false, OutputsSwapped() ? kMacAudioSwappedChannels : PlaybackChannels());
    if (ACFFAILED(result))
        return result;
    if (AudioDeviceStart(fDeviceID, fProcID) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

ACFRESULT MacAudio::StopCallbacksHook()
{
    if (AudioDeviceStop(fDeviceID, fProcID) != 0)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    return ACF_OK;
}

// Runs on the sound system's IO thread, with the object given at registration as client. The id is
// set before Process and cleared after it, so code called from inside the cycle sees InCallback
// return true.
OSStatus MacAudio::IOProc(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* input,
                          const AudioTimeStamp* inputTime, AudioBufferList* output,
                          const AudioTimeStamp* outputTime, void* client)
{
    auto* audio = static_cast<MacAudio*>(client);
    audio->fIOThread.store(std::this_thread::get_id());
    audio->Process(input, inputTime, output, outputTime);
    audio->fIOThread.store(std::thread::id());
    return 0;
}
} // namespace AvidPlugIn
