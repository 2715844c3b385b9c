#pragma once
// The video formats the plug-in offers the host, as host format objects built from the video
// library's format tables, and the format chosen for each direction (index 0 playback, 1 capture),
// translated between the host's description and the library's VideoFormat. Reference counted;
// used from the host's threads and, for ConfigChanged, from the main thread.
#include "AvidIO/HWSDK.h"
#include "lib/VideoFormat.h"

#include <atomic>
#include <vector>

namespace AvidPlugIn
{
class OrvoDevice;

class Formats
{
public:
    // factory: not referenced; device: not owned, outlives this object.
    Formats(IACFComponentFactory* factory, OrvoDevice* device);
    virtual ~Formats();
    Formats(const Formats&) = delete;
    Formats& operator=(const Formats&) = delete;
    uint32_t AddRef();
    // Deletes the object at 0.
    uint32_t Release();

    // Builds the list; stops at the first failure and keeps the entries made so far.
    ACFRESULT EnumerateSupportedFormats();
    uint32_t GetNumberOfSupportedFormats() const;
    // With a new reference; null past the end.
    HWSDK::IVideo_BasicFormat* GetNthSupportedFormat(uint32_t n) const;

    ACFRESULT SetFormat(HWSDK::IVideo_BasicFormat* format, bool input);
    VideoFormat GetFormat(bool input) const;
    double GetFrameRate(bool input) const;
    bool IsNTSCJapan(bool input) const;
    // Re-reads the 1080 PsF preference and re-flags progressive 1080 formats when it changed.
    void ConfigChanged();

    // The library's raster flags for a host description.
    static unsigned long DetermineFormatFlags(uint32_t lines, uint32_t fieldOrder, bool psfPreferred,
                                              bool input);

private:
    struct Record
    {
        VideoFormat format;
        double rate;
        bool ntscJapan;
    };
    ACFRESULT CreateAvidFormat(HWSDK::IVideo_BasicFormat** out, const VideoFormat& format, double rate,
                               uint32_t fieldOrder, bool ntscJapan);
    Record& Of(bool input) { return input ? fRecords[1] : fRecords[0]; }
    const Record& Of(bool input) const { return input ? fRecords[1] : fRecords[0]; }

    std::atomic<uint32_t> fRefCount{0};
    IACFComponentFactory* fFactory;                // not referenced
    OrvoDevice* fDevice;                           // not owned
    std::vector<HWSDK::IVideo_BasicFormat*> fList; // one reference each
    Record fRecords[2];
    bool fPsfPreferred;
};
} // namespace AvidPlugIn
