#pragma once
// The capture side of a video device as a video digitizer component: every digitizer selector the
// components answer, one member per selector reached through a fixed routine table, over the
// capture mode of the device's streaming engine, which the digitizer borrows through the shared
// device arbiter (priority 3). Frames go to the host as the hardware delivers them, with their time
// and an image description; the digitizer never compresses. The device kinds give the input table,
// compression types, hardware set-up, time stamps, timecode and transcoding through nine virtual
// operations.
//
// Threads: every selector runs on the host's calling thread; the digitizer has no lock of its own.
#include "OrvoVOut/ComponentCall.h"
#include "OrvoVOut/PreferredDevice.h"
#include "QuickTime/QuickTimeComponents.h"
#include "UI/AutoVMBuffer.h"
#include "lib/VideoFormat.h"
#include "lib/VideoIsoc.h"

#include <cstdint>
#include <memory>
#include <new>

// What the digitizers and the output components share: four-character codes, the full-raster
// compression types and the rate comparisons.
namespace vdig
{
constexpr OSType Code(const char (&c)[5])
{
    return OSType(uint8_t(c[0])) << 24 | OSType(uint8_t(c[1])) << 16 | OSType(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}
constexpr bool IsFullRaster(OSType type)
{
    return type == Code("FR10") || type == Code("FRL0") || type == Code("FRM0") || type == Code("FRPr");
}
constexpr double kFilmRate = 23.976;
constexpr double kRateTolerance = 0.02;
inline bool Near(double a, double b)
{
    return (a > b ? a - b : b - a) < kRateTolerance;
}
// Writes text as a length-prefixed string of at most max characters.
void SetPascal(unsigned char* out, const char* text, size_t max);
} // namespace vdig

// Fills one entry of a compression list: the first 'imco' codec of the type from 'KeyG' (or none),
// the type, its name and the name with "Orvo " in front (at most 63 characters each), format flags
// 64 and compression flags 32.
void SetupCompressionListItem(VDCompressionList& item, OSType codecType, const char* typeName);

class OrvoVDig : public PreferredDevice::Client
{
public:
    static constexpr uint32_t kPriority = 3;
    static constexpr ComponentResult kVersion = 0x00020001;
    // Private selector: begin inserting an A/V sync pattern into the device's audio.
    static constexpr SInt16 kBeginInsertingAVSyncPatternSelect = 563;

    // The parameters of the private selector: the number of pattern words, then their address.
    struct SetAVSyncPatternParams
    {
        uint32_t count;
        const uint32_t* words;
    };
    // The longest pattern taken (1 MB of words); a longer one is refused.
    static constexpr uint32_t kMaxAVSyncPatternWords = 1u << 18;

    // The converter of frames the host cannot take as they come (made by the device kinds): the
    // base resets it at each start and stop and hands its frames back.
    class Transcoder
    {
    public:
        virtual ~Transcoder() = default;
        virtual void Reset() = 0;
        // Returns a frame last handed to the host to the free list.
        virtual void ReleaseFrame(void* frame) = 0;
    };

    ~OrvoVDig() override;

    // A digitizer component's entry: the open makes the object with make(instance) (null: no
    // memory) as the instance storage and opens it (a failed open leaves no storage); the private
    // selector is served here, the rest passed to ComponentDispatch; a thrown error code is the
    // result, anything else thrown -50.
    template <class Make>
    static ComponentResult Serve(ComponentParameters* params, Handle storage, Make make);
    // The entry point of a digitizer component of kind Dig.
    template <class Dig> static ComponentResult Entry(ComponentParameters* params, Handle storage)
    {
        return Serve(params, storage, [](ComponentInstance) { return new (std::nothrow) Dig; });
    }
    // The routine table: negative selectors -4 to -1 and 0 to 99; any other, or a row without a
    // routine, answers badComponentSelector.
    static ComponentResult ComponentDispatch(ComponentParameters* params, Handle storage);
    static bool HasRoutine(SInt16 selector);

    // No inputs: noHardwareErr (the device is absent); else the instance is kept, input 0.
    ComponentResult Open(ComponentInstance instance);
    // Hands the pattern to the audio side of the engine while this digitizer owns the device; a
    // pattern without words, without an address or longer than kMaxAVSyncPatternWords: paramErr.
    ComponentResult BeginInsertingAVSyncPattern(const SetAVSyncPatternParams& params);

    // ---- the selectors
    ComponentResult GetMaxSrcRect(Rect* rect);
    ComponentResult SetDigitizerRect(const Rect* rect);
    ComponentResult GetDigitizerRect(Rect* rect);
    ComponentResult GetVBlankRect(Rect* rect);
    ComponentResult GetDigitizerInfo(DigitizerInfo* info);
    ComponentResult GetCurrentFlags(int32_t* inputFlags, int32_t* outputFlags);
    ComponentResult GetNumberOfInputs(int16_t* inputs);
    ComponentResult GetInputFormat(int16_t input, int16_t* format);
    ComponentResult SetInput(int16_t input);
    ComponentResult GetInput(int16_t* input);
    ComponentResult SetCompression(OSType codecType, const Rect* bounds);
    ComponentResult CompressOneFrameAsync();
    ComponentResult CompressDone(UInt8* queuedFrameCount, Ptr* data, int32_t* dataSize, UInt8* similarity,
                                 TimeRecord* time);
    ComponentResult ReleaseCompressBuffer();
    ComponentResult GetImageDescription(ImageDescriptionHandle desc);
    ComponentResult SetCompressionOnOff(bool on);
    ComponentResult GetCompressionTypes(VDCompressionListHandle list);
    ComponentResult SetTimeBase(TimeBase base);
    ComponentResult SetFrameRate(Fixed framesPerSecond);
    ComponentResult GetDataRate(int32_t* msPerFrame, Fixed* framesPerSecond, int32_t* bytesPerSecond);
    ComponentResult GetSoundInputDriver(unsigned char* name);
    ComponentResult GetPreferredTimeScale(TimeScale* scale);
    ComponentResult GetTimeCode(TimeRecord* time, void* format, void* timeCodeTime);
    ComponentResult GetCompressionTime(OSType codecType, CodecQ* spatialQuality, CodecQ* temporalQuality,
                                       uint32_t* compressTime);
    ComponentResult GetPreferredImageDimensions(int32_t* width, int32_t* height);
    ComponentResult GetInputName(int32_t input, unsigned char* name);
    ComponentResult CaptureStateChanging(uint32_t flags);
    ComponentResult GetUniqueIDs(uint64_t* deviceID, uint64_t* inputID);
    ComponentResult CopyPreferredAudioDevice(CFStringRef* uid);

    // The movie time scale of a rate: 23976 within 0.02 of 23.976, else rate x 100 rounded and
    // clamped to 32 bits unsigned.
    static TimeScale TimeScaleForRate(double rate);

protected:
    OrvoVDig(uint64_t softwareIDMask);

    struct CompressionType
    {
        OSType type;
        const char* name;
    };
    // Sizes the list to the types and fills an entry for each (the handle's lock state kept).
    static ComponentResult FillCompressionList(VDCompressionListHandle list, CompressionType const* types,
                                               size_t count);
    // The mode takes the current format at the requested rate where either differs; the frame
    // durations follow the requested rate and the mode's (in the requested rate's time scale when
    // that is the smaller).
    void ApplyFormatToMode(VideoMode& mode);

    // ---- the device kinds'
    virtual void GetInputFormatImpl(int16_t input, int16_t* format) = 0;
    virtual ComponentResult SetCompressionImpl(OSType codecType, const Rect* bounds) = 0;
    virtual ComponentResult GetCompressionTypesImpl(VDCompressionListHandle list) = 0;
    virtual ComponentResult GetTimeCodeImpl(TimeRecord* time, void* format, void* timeCodeTime) = 0;
    virtual ComponentResult GetInputNameImpl(int32_t input, unsigned char* name) = 0;
    virtual void SetupHardware() = 0;
    // Fills the time record of a frame; false when the frame is to be dropped.
    virtual bool UpdateTimes(TimeRecord* time, uint64_t frameTime, uint32_t timecode,
                             uint64_t timecodeTime) = 0;
    virtual ComponentResult TranscodedCompressDone(UInt8* queuedFrameCount, Ptr* data, int32_t* dataSize,
                                                   UInt8* similarity, TimeRecord* time) = 0;
    // In the units of the frames' time stamps.
    virtual uint64_t GetCurrentTime() = 0;

    // Frame times of the device kinds' UpdateTimes, in the requested scale. The first frame after a
    // start lies one frame after its distance from the start (a frame the hardware had ready before
    // the start, a negative distance, counts from the start); it clears the last timecode.
    void StartFrameTimes(double secondsSinceStart, TimeScale scale);
    // A later frame, `frames` requested frames after the previous one (at least one: a new frame is
    // never at the previous one's time); false when the hardware runs faster than asked and the
    // frame is thinned away (nothing changes then).
    bool StepFrameTime(double frames);
    // The last frame time as a record in the scale, on the host's time base when it set one.
    void LastFrameTimeRecord(TimeRecord& record, TimeScale scale);

    // After a change of input, rate or format.
    void SetupChanged();
    void MaybeStopVideoNow();
    // Builds the image description of the current capture format.
    ComponentResult UpdateImageDesc();
    VideoMode* CaptureMode();

    ComponentInstance fInstance = nullptr;
    Rect fDigitizerRect{};
    ImageDescriptionHandle fImageDesc = nullptr; // owned
    bool fCompressionOn = false;
    TimeBase fTimeBase = nullptr; // not owned
    double fRequestedRate = 29.97;
    bool fTimingStarted = false;
    uint64_t fTimeCodeTime = 0;
    uint64_t fLastFrameTime = 0;
    uint32_t fFrameDuration = 100;
    uint64_t fHardwareFramePosition = 0;
    uint32_t fHardwareFrameDuration = 100;
    uint32_t fLastTimeCode = 0;
    uint32_t fTimeCodeStamp = 0; // the low half of the last timecode's host time stamp
    uint32_t fCaptureFlags = 0;
    int16_t fInput = 0;
    uint32_t fFirstFrameTime = 0;
    VideoConfigPtr fConfig;
    uint32_t fCaptureFourCC = 0;
    uint32_t fSourceWidth = 0;
    uint32_t fSourceHeight = 0;
    int16_t fInputCount = 0;
    std::unique_ptr<Transcoder> fTranscoder;
    void* fTranscoderFrame = nullptr; // not owned
    std::unique_ptr<VideoFormat> fFormat;
    std::unique_ptr<VideoMode::AutoFrame> fFrame;
    std::unique_ptr<Zorbine::AutoVMBuffer> fBuffer;
    uint64_t fCaptureStartTime = 0;
    uint64_t fPreviousFrameTime = 0;
    bool fStreaming = false;
};

template <class Make> ComponentResult OrvoVDig::Serve(ComponentParameters* params, Handle storage, Make make)
{
    return vdig::Guarded(
        [&]() -> ComponentResult
        {
            if (!params)
                return paramErr;
            if (params->what == kComponentOpenSelect)
            {
                ComponentInstance instance = ComponentParam<ComponentInstance>(params, 0);
                OrvoVDig* dig = make(instance);
                if (!dig)
                    return memFullErr;
                SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(dig));
                const ComponentResult result = dig->Open(instance);
                if (result != noErr)
                {
                    SetComponentInstanceStorage(instance, nullptr);
                    delete dig;
                }
                return result;
            }
            if (params->what == kBeginInsertingAVSyncPatternSelect)
            {
                auto* dig = reinterpret_cast<OrvoVDig*>(storage);
                if (!dig || ComponentParamCount(params) < 2)
                    return paramErr;
                return dig->BeginInsertingAVSyncPattern(
                    {ComponentParam<uint32_t>(params, 0), ComponentParam<const uint32_t*>(params, 1)});
            }
            return ComponentDispatch(params, storage);
        });
}
