#pragma once
// The small enumerator objects through which the host learns the video formats, the sample rates
// and the versioned resources (driver and firmware versions, or why the card cannot be used), and
// the versioned resource itself. Each is a plug-in object (counted among the live objects) that
// deletes itself at its last release; a null out pointer to a Next call rewinds.
#include "AvidIO/ACFUnknown.h"
#include "AvidIO/HWSDK.h"
#include "UString/UString.h"

#include <vector>

class Zel4AudioAPI;

namespace AvidPlugIn
{
class Formats;
class OrvoDevice;

// A host string of `text` made through the factory, with one reference.
ACFRESULT UStringToIACFString(IACFComponentFactory* factory, const UString& text, IACFString** out);

// The host's rate values for 44.1, 48, 88.2 and 96 kHz.
constexpr int32_t kSampleRates[4] = {13, 18, 23, 28};

class VideoFormatEnumerator : public HWSDK::IVideo_FormatEnumerator, public CACFUnknown
{
public:
    // The enumerator face with one reference; holds the formats with a reference.
    static HWSDK::IVideo_FormatEnumerator* Create(Formats* formats);
    ACF_DECLARE_DELEGATING_UNKNOWN
    ACFRESULT GetFormatCount(uint32_t* count) override;
    ACFRESULT NextFormat(HWSDK::IVideo_BasicFormat** out) override;
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
    ~VideoFormatEnumerator() override;

private:
    explicit VideoFormatEnumerator(Formats* formats);
    Formats* fFormats; // one reference
    uint32_t fCursor = 0;
};

class SampleRateEnumerator : public HWSDK::IAudio_SampleRateEnumerator, public CACFUnknown
{
public:
    // All four rates with 2x allowed, else the first two.
    static HWSDK::IAudio_SampleRateEnumerator* Create(bool allow2x);
    ACF_DECLARE_DELEGATING_UNKNOWN
    ACFRESULT GetSampleRateCount(uint32_t* count) override;
    ACFRESULT NextSampleRate(int32_t* rate) override;
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

private:
    explicit SampleRateEnumerator(bool allow2x);
    uint32_t fCount;
    uint32_t fCursor = 0;
};

class VersionedResource : public HWSDK::IHw_VersionedResource, public CACFUnknown
{
public:
    // Resource types and statuses.
    enum : uint32_t
    {
        kStatusMessage = 0,
        kDriver = 1,
        kFirmware = 4,
        kStatusVersion = 2
    };
    // Made with one reference; the five texts become host strings made through the factory.
    static ACFRESULT Create(IACFComponentFactory* factory, uint32_t type, uint32_t status,
                            const UString& description, const UString& statusText, const UString& version,
                            VersionedResource** out);
    ACF_DECLARE_DELEGATING_UNKNOWN
    ACFRESULT GetResourceDescription(IACFString** text, uint32_t* type) override;
    ACFRESULT GetStatus(uint32_t* status, IACFString** text) override;
    ACFRESULT GetVersionInfo(IACFString** first, IACFString** second, IACFString** third) override;
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
    ~VersionedResource() override;

private:
    VersionedResource();
    uint32_t fType = 0;
    uint32_t fStatus = 0;
    IACFString* fTexts[5] = {}; // description, status text, three versions; one reference each
};

class VersionedResourceEnumerator : public HWSDK::IHw_VersionedResourceEnumerator, public CACFUnknown
{
public:
    static VersionedResourceEnumerator* Create();
    // Lists the versions of an acquired, enabled and available device, else one status entry.
    ACFRESULT Init(IACFComponentFactory* factory, OrvoDevice* device, Zel4AudioAPI* audioOptions,
                   bool acquired);
    ACF_DECLARE_DELEGATING_UNKNOWN
    ACFRESULT GetVersionedResourceCount(uint32_t* count) override;
    ACFRESULT NextVersionedResource(HWSDK::IHw_VersionedResource** out) override;
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;
    ~VersionedResourceEnumerator() override;

private:
    VersionedResourceEnumerator();
    ACFRESULT Add(IACFComponentFactory* factory, uint32_t type, uint32_t status, const char* description,
                  const UString& statusText, const UString& version);
    std::vector<VersionedResource*> fResources; // one reference each
    uint32_t fCursor = 0;
};
} // namespace AvidPlugIn
