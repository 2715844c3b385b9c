#pragma once
// Captures two input channels of an interface's sound-system device for the analysis windows: it
// lists the channels of the device's input streams, copies the two selected channels out of every
// I/O cycle on the sound system's I/O thread, and hands the samples to the analysis engine on the
// main thread through a run-loop source. The left and right selections follow the model's two
// analysis input parameters (device parameters 16 and 17).
//
// The I/O side takes no lock and never allocates: the samples go through a single-producer,
// single-consumer ring per channel, the selections are published to the I/O thread as one atomic
// word each, checked against every cycle's buffers before anything is read, and the run-loop
// source (whose signal locks and allocates) is signalled by a waker thread of the listener that
// the I/O side only nudges.
#include "model/DeviceInfo.h"
#include "model/UIControl.h"

#include "CoreAudio/AudioHardware.h"
#include "CoreFoundation/CFRunLoop.h"
#include "UI/RemoveLock.h"
#include "UI/Timer.h"
#include "UString/UString.h"

#include <array>
#include <atomic>
#include <thread>
#include <cstdint>
#include <vector>

class Device;
class Value;

class StreamListener : public Zorbine::Timer, public UIControl
{
public:
    template <class T, size_t N> using Array = std::array<T, N>;

    static constexpr uint32_t kCaptureFrames = 0x8000; // per channel
    static constexpr uint32_t kHandOffFrames = 2048;   // pending frames that wake the main thread

    // One selectable input channel.
    struct InputInfo
    {
        uint32_t fStreamID = 0xFFFF;
        uint32_t fStreamIndex = 0xFFFF;     // among the device's input streams: its buffer in the I/O cycle
        uint32_t fChannelInStream = 0xFFFF; // 0-based among the stream's interleaved channels
        uint32_t fDeviceChannel = 0xFFFF;   // the sound system's 1-based channel element
        UString fName;
        bool fNoInput = false;

        // The numbers and the name; the no-input flag is not compared.
        friend bool operator==(InputInfo const& a, InputInfo const& b)
        {
            return a.fStreamID == b.fStreamID && a.fStreamIndex == b.fStreamIndex &&
                   a.fChannelInStream == b.fChannelInStream && a.fDeviceChannel == b.fDeviceChannel &&
                   a.fName == b.fName;
        }
    };
    static InputInfo const kNoInput;

    // The hand-off: the run-loop source and the run loop it was added to.
    struct Data
    {
        CFRunLoopSourceRef fSource = nullptr;
        CFRunLoopRef fRunLoop = nullptr;
        static void runLoopPerformCallback(void* info);
    };

    class AudioProcessor
    {
    public:
        virtual ~AudioProcessor() = default;
        virtual void Process(float** buffers, Array<bool, 2>& enabled, int channelCount, long startIndex,
                             long sampleCount) = 0;
    };

    class Selector
    {
    public:
        virtual ~Selector() = default;
        virtual void DeviceListChanged(std::vector<DeviceInfo> const& devices) = 0;
        virtual void InputListChanged(std::vector<InputInfo> const& inputs) = 0;
    };

    explicit StreamListener(Device* model);
    ~StreamListener() override;
    StreamListener(StreamListener const&) = delete;
    StreamListener& operator=(StreamListener const&) = delete;

    bool SelectDevice(DeviceInfo const& device);
    std::vector<InputInfo> const& GetInputList() const { return fInputList; }
    std::vector<DeviceInfo> const& GetDeviceList() const { return fDeviceList; }
    DeviceInfo const& GetCurrentDevice() const { return fCurrentDevice; }
    InputInfo const& GetSelectionL() const { return fLeft; }
    InputInfo const& GetSelectionR() const { return fRight; }
    void SetAudioProcessor(AudioProcessor* processor) { fProcessor = processor; }
    void SetSelector(Selector* selector) { fSelector = selector; }
    Selector* GetSelector() const { return fSelector; }
    bool SelectDeviceInputL(InputInfo const& input, bool updateValue);
    bool SelectDeviceInputR(InputInfo const& input, bool updateValue);
    bool SelectDeviceInputL(UString const& name, bool updateValue);
    bool SelectDeviceInputR(UString const& name, bool updateValue);
    void UpdateScopeHostInID(InputInfo const& input, bool isLeft);
    void SelectDeviceInputsAccordingToScopeHostInIDs();
    void Connect();
    void Disconnect();
    void StartListening();
    void StopListening();
    static bool Find(std::vector<InputInfo> const& list, InputInfo const& input);
    void EnumerateDevices();
    void EnumerateDeviceInputs();
    bool GetChannelIDFromStreamID(unsigned long stream, unsigned long& startChannel, bool& isInput);
    bool GetCoreAudioName(unsigned long channel, bool isInput, UString& name);

    // ---- UIControl: a bound analysis input value changed.
    void SetValue(Value* value, float x) override;
    // ---- Timer: nothing (the hand-off comes through the run-loop source).
    void DoTimerCallback() override {}

    // ---- the I/O side
    static OSStatus IOProc(AudioDeviceID device, AudioTimeStamp const* now, AudioBufferList const* inputData,
                           AudioTimeStamp const* inputTime, AudioBufferList* outputData,
                           AudioTimeStamp const* outputTime, void* client);
    void HandleIO(AudioDeviceID device, AudioTimeStamp const* now, AudioBufferList const* inputData,
                  AudioTimeStamp const* inputTime);
    // Locates the selected channel's buffer in a cycle's input; false (and nothing to read) when the
    // selection does not fit the cycle's buffers.
    static bool GetAudioBufferInfo(AudioBufferList const* list, uint32_t streamIndex,
                                   uint32_t channelInStream, unsigned long& channels, unsigned long& bytes,
                                   unsigned long& frames, float const*& data);
    // destination[(destinationIndex + k) mod capture size] = data[channelInStream + k x channels].
    static void DeInterleaveToChannelBuffer(uint32_t channelInStream, unsigned long channels,
                                            unsigned long frames, float const* data, float* destination,
                                            unsigned long destinationIndex);

    // ---- the main-thread side of the hand-off
    void MyTimerCallback();
    void ProcessFFT(unsigned long sampleCount);
    // Frames captured and not yet handed to the main thread.
    uint32_t GetPendingCount() const;
    // Cycles whose samples found no room (the main thread had not drained) or did not fit.
    uint32_t GetDroppedCycles() const { return fDropped.load(std::memory_order_relaxed); }
    // Hand-offs requested by the I/O side since construction (one per drain at most).
    uint32_t GetSignalCount() const { return fSignals.load(std::memory_order_relaxed); }

    // ---- property notifications (main thread)
    static OSStatus DeviceListenerProc(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                       AudioDevicePropertyID property, void* client);
    void HandlePropertyNotification(AudioDeviceID device, UInt32 channel, Boolean isInput,
                                    AudioDevicePropertyID property);
    void AddPropertyListener(AudioDevicePropertyID property);
    void RemovePropertyListener(AudioDevicePropertyID property);

protected:
    // For a listener that lists the inputs of a device it knows otherwise.
    std::vector<InputInfo> fInputList;

private:
    // A selection as the I/O thread reads it: active bit, stream index, channel in stream.
    static uint64_t Route(InputInfo const& input);
    void Publish();
    bool Select(InputInfo& side, InputInfo const& input, bool isLeft, bool updateValue);
    bool SelectByName(UString const& name, bool isLeft, bool updateValue);
    void SelectByIndex(float x, bool isLeft);
    void RemoveIOProc();
    void RemoveListeners();
    // The waker thread: signals the run-loop source and wakes its run loop once per request.
    void Wake();

    Device* fModel;
    Value* fLeftValue = nullptr;
    Value* fRightValue = nullptr;
    AudioProcessor* fProcessor = nullptr;
    Selector* fSelector = nullptr;
    std::vector<DeviceInfo> fDeviceList;
    DeviceInfo fCurrentDevice;
    InputInfo fLeft;
    InputInfo fRight;
    Zorbine::RemoveLock fRemoveLock;
    Data* fHandOff = nullptr;
    AudioDeviceIOProcID fIOProc = nullptr;
    bool fListening = false;
    bool fPropertyListeners = false;

    // Shared with the I/O thread.
    std::atomic<uint64_t> fRouteL{0};
    std::atomic<uint64_t> fRouteR{0};
    std::atomic<uint64_t> fWritten{0}; // frames written since construction (the I/O thread's)
    std::atomic<uint64_t> fRead{0};    // frames handed off (the main thread's)
    std::atomic<uint32_t> fDropped{0};
    std::atomic<uint32_t> fSignals{0};
    std::atomic<bool> fSignalled{false}; // a hand-off is requested and not yet drained
    std::atomic<uint32_t> fWakeRequests{0};
    std::atomic<bool> fWakerStop{false};
    std::thread fWaker;
    float* fProcessingPointers[2];
    std::vector<float> fCaptureL; // rings of kCaptureFrames
    std::vector<float> fCaptureR;
    std::vector<float> fProcessingL; // kCaptureFrames each: what the processor gets
    std::vector<float> fProcessingR;
};

// The device's nominal sample rate truncated to an unsigned number (0 when the read fails).
uint32_t GetNominalSampleRate(AudioDeviceID device);
