#pragma once
// The video output component of the video devices: a host reads its display modes (one per
// playback format and frame rate that the device takes), chooses one and begins; the output then
// owns the device (priority 3), plays in that format and rate, and hands the host a graphics world
// of the private pixel type 'MOQL' into which the image decompressor places each movie frame. It
// tells the decompressor and the clock which device and format play. What the framework's base
// video output does by itself (client names, display-mode state) is delegated to it.
//
// Threads: every selector runs on the host's thread; the output has no lock of its own.
#include "OrvoVOut/PreferredDevice.h"
#include "QuickTime/VideoOutput.h"
#include "lib/VideoFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

class OrvoVOut : public PreferredDevice::Client
{
public:
    static constexpr uint32_t kPriority = 3;
    static constexpr ComponentResult kVersion = 0x00010001;
    static constexpr OSType kPixelType = 0x4D4F514C;     // 'MOQL'
    static constexpr OSType kManufacturer = 0x4F72766F;  // 'Orvo'
    static constexpr OSType kLumacSubType = 0x4F514C31;  // 'OQL1'
    static constexpr OSType kOQLSDISubType = 0x4F514C32; // 'OQL2'
    static constexpr OSType kZel3SubType = 0x5A656C33;   // 'Zel3'
    static constexpr OSType kZel4SubType = 0x5A656C34;   // 'Zel4'
    // Private selector: the output's latency in frames, written into the first parameter word.
    static constexpr SInt16 kGetLatencySelect = 32683;
    static constexpr char kQuillonClientName[] = "Quillon";

    // One display mode: a playback format and one of its frame rates.
    struct FormatAndRate
    {
        VideoFormat format;
        double rate;
        // Interface formats keep the library's order after the cards' formats; then by height,
        // scan, rate, and 'v210' before '2vuy'.
        bool operator<(const FormatAndRate& other) const;
    };

    explicit OrvoVOut(uint64_t softwareIDMask);
    ~OrvoVOut() override;

    // The software-id mask of a component subtype; 0 for any other.
    static uint64_t MaskForSubType(OSType subType);

    static ComponentResult Dispatch(ComponentParameters* params, Handle storage);
    static bool HasRoutine(SInt16 selector);

    ComponentResult Open(ComponentInstance instance);
    ComponentResult Target(ComponentInstance target);
    ComponentResult GetDisplayModeList(QTAtomContainer* outList);
    ComponentResult SetClientName(ConstStr255Param name);
    ComponentResult Begin();
    ComponentResult End();
    ComponentResult GetGWorld(GWorldPtr* out);
    ComponentResult GetClock(ComponentInstance* out);
    ComponentResult CopyIndAudioOutputDeviceUID(long index, CFStringRef* uid);
    uint32_t GetLatency();

    const std::vector<FormatAndRate>& GetList() const { return fList; }
    bool IsQuillonClient() const { return fQuillonClient; }

    // The codec type a display mode lists: the format's type, full-raster formats as 'v210'.
    static OSType CodecTypeOf(const VideoFormat& format);
    // "23.976", "24", "25", "29.97", "30", "50", "59.94" or "60" within 0.02, else empty.
    static const char* RateText(double rate);

private:
    void DisposeGWorld();
    ComponentResult CreateDisplayModeList(QTAtomContainer container, VideoConfigPtr config);

    GWorldPtr fGWorld = nullptr; // owned
    ComponentInstance fInstance = nullptr;
    ComponentInstance fTarget = nullptr;
    ComponentInstance fBase = nullptr;  // owned
    ComponentInstance fClock = nullptr; // owned
    bool fQuillonClient = false;
    std::vector<FormatAndRate> fList;
};

extern "C"
{
    ComponentResult OrvoVOutDispatch(ComponentParameters* params, Handle storage);
    // Registers the output under its four subtypes (type 'vout', manufacturer 'Orvo'); registering
    // again adds nothing. Returns the 'OQL2' component, or null when registration failed.
    Component OrvoVOutRegister(void);
}
