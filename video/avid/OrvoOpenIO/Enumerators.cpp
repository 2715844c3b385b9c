/*
 * Hands lists to the host as reference-counted objects: Create returns an object that already
 * carries the caller's reference, the count call gives the length, and the Next call walks a
 * cursor up to HWSDK_E_END_OF_ENUMERATION. Formats are read from the shared list at each call,
 * sample rates come from a constant table, and versioned resources are gathered by Init, which has
 * to run before that list holds anything. Texts go through MakeString, which turns the program's
 * strings into host strings; a resource keeps one reference to each and gives the host further
 * ones.
 */
#include "Enumerators.h"

#include "ErrorHelper.h"
#include "Formats.h"
#include "OrvoDevice.h"
#include "XML/XMLSerializableUtils.h"

#include <new>
#include <string>

namespace AvidPlugIn
{
namespace
{
// Answers `own` and the unknown with `face`; anything else: out null, ACF_E_NOINTERFACE.
template <class Face>
ACFRESULT AnswerFace(CACFUnknown& object, const acfUID& iid, const acfUID& own, Face* face, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    // Both identifiers yield the same address, taken through the face and not through the
    // CACFUnknown base, because the caller casts the void pointer straight back to the type it
    // asked for.
    if (iid == own || iid == IID_IACFUnknown)
    {
        *out = static_cast<IACFUnknown*>(face);
        // The answer carries a reference of its own, which the caller has to release.
        object.InternalAddRef();
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

// The host's wide form of a text (UTF-16 units to 4-byte characters).
std::wstring Wide(const UString& text)
{
    std::wstring out;
    for (unsigned long i = 0; i < text.length(); ++i)
    {
        const unsigned short unit = text[i];
        // Two units are joined when a high surrogate is directly followed by a low one; the length
        // test keeps the look-ahead inside the text. A lone surrogate falls to the else branch and
        // is copied unchanged.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.length() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
        {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The result needs
            // more than 16 bits, so the cast relies on a 4-byte wchar_t.
            out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // Steps over the low half, which is already used; the loop's own increment then moves
            // to the next character.
            ++i;
        }
        else
            out += static_cast<wchar_t>(unit);
    }
    return out;
}

ACFRESULT MakeString(IACFComponentFactory* factory, const UString& text, IACFString** out)
{
    void* object = nullptr;
    ACFRESULT result = factory->CreateInstance(ACFCompID_ACFString, nullptr, IID_IACFString, &object);
    if (ACFFAILED(result))
        return result;
    // Success without an object is turned into an error, so the code below can use the pointer
    // without another test.
    if (!object)
        return ACF_E_POINTER;
    auto* string = static_cast<IACFString*>(object);
    result = string->SetString(Wide(text).c_str());
    if (ACFFAILED(result))
    {
        // On failure out has not been written, so the caller cannot release the string and it has
        // to be dropped here.
        string->Release();
        return result;
    }
    *out = string;
    return ACF_OK;
}

// Lends a stored text to the host: the holder keeps its reference and the host gets a new one. A
// null out means the host does not want this text; a null string is passed on as null.
void Give(IACFString* string, IACFString** out)
{
    if (!out)
        return;
    if (string)
        string->AddRef();
    *out = string;
}

// Replaces the first `mark` of text by value.
void ReplaceFirst(UString& text, char mark, const UString& value)
{
    // A text without the mark stays as it is, so a translation may leave the placeholder out.
    const unsigned long at = text.find(UString(mark), 0);
    if (at != UString::npos)
        text.replace(at, 1, value);
}
} // namespace

ACFRESULT UStringToIACFString(IACFComponentFactory* factory, const UString& text, IACFString** out)
{
    if (!factory || !out)
        return ACF_E_POINTER;
    return MakeString(factory, text, out);
}

// ---- formats

VideoFormatEnumerator::VideoFormatEnumerator(Formats* formats) : CACFUnknown(nullptr), fFormats(formats)
{
    // Keeps the format list alive for as long as the host holds the enumerator, even if the list's
    // other users let go of it first; the destructor gives the reference back.
    fFormats->AddRef();
}

VideoFormatEnumerator::~VideoFormatEnumerator()
{
    fFormats->Release();
}

HWSDK::IVideo_FormatEnumerator* VideoFormatEnumerator::Create(Formats* formats)
{
    auto* enumerator = new (std::nothrow) VideoFormatEnumerator(formats);
    if (!enumerator)
        return nullptr;
    // This is the reference handed to the caller; the matching release ends the object if nobody
    // else has added one.
    enumerator->InternalAddRef();
    return enumerator;
}

ACFRESULT VideoFormatEnumerator::InternalQueryInterface(const acfUID& iid, void** out)
{
    return AnswerFace<HWSDK::IVideo_FormatEnumerator>(*this, iid, HWSDK::IID_IVideo_FormatEnumerator, this,
                                                      out);
}

ACFRESULT VideoFormatEnumerator::GetFormatCount(uint32_t* count)
{
    if (!count)
        return ACF_E_POINTER;
    *count = fFormats->GetNumberOfSupportedFormats();
    return ACF_OK;
}

ACFRESULT VideoFormatEnumerator::NextFormat(HWSDK::IVideo_BasicFormat** out)
{
    if (!out)
    {
        fCursor = 0;
        return ACF_OK;
    }
    // The count is asked for again on each call, so the cursor is checked against the list as it
    // is now. At the end the cursor stays put, and further calls give the same answer until a
    // rewind.
    if (fCursor >= fFormats->GetNumberOfSupportedFormats())
        return HWSDK::HWSDK_E_END_OF_ENUMERATION;
    *out = fFormats->GetNthSupportedFormat(fCursor++);
    return ACF_OK;
}

// ---- sample rates

SampleRateEnumerator::SampleRateEnumerator(bool allow2x) : CACFUnknown(nullptr), fCount(allow2x ? 4 : 2) {}

HWSDK::IAudio_SampleRateEnumerator* SampleRateEnumerator::Create(bool allow2x)
{
    auto* enumerator = new (std::nothrow) SampleRateEnumerator(allow2x);
    if (!enumerator)
        return nullptr;
    enumerator->InternalAddRef();
    return enumerator;
}

ACFRESULT SampleRateEnumerator::InternalQueryInterface(const acfUID& iid, void** out)
{
    return AnswerFace<HWSDK::IAudio_SampleRateEnumerator>(*this, iid, HWSDK::IID_IAudio_SampleRateEnumerator,
                                                          this, out);
}

ACFRESULT SampleRateEnumerator::GetSampleRateCount(uint32_t* count)
{
    if (!count)
        return ACF_E_POINTER;
    *count = fCount;
    return ACF_OK;
}

ACFRESULT SampleRateEnumerator::NextSampleRate(int32_t* rate)
{
    if (!rate)
    {
        fCursor = 0;
        return ACF_OK;
    }
    // fCount cuts the table to its first entries: without 2x rates it is 2, so the host gets 13,
    // then 18, then the end code.
    if (fCursor >= fCount)
        return HWSDK::HWSDK_E_END_OF_ENUMERATION;
    *rate = kSampleRates[fCursor++];
    return ACF_OK;
}

// ---- versioned resources

VersionedResource::VersionedResource() : CACFUnknown(nullptr) {}

VersionedResource::~VersionedResource()
{
    // Slots can still be null when Create failed partway, hence the test.
    for (IACFString* text : fTexts)
        if (text)
            text->Release();
}

ACFRESULT VersionedResource::Create(IACFComponentFactory* factory, uint32_t type, uint32_t status,
                                    const UString& description, const UString& statusText,
                                    const UString& version, VersionedResource** out)
{
    auto* resource = new (std::nothrow) VersionedResource;
    if (!resource)
        return ACF_E_OUTOFMEMORY;
    // The reference is taken before the steps that can fail, so that a single InternalRelease is
    // enough to clean up.
    resource->InternalAddRef();
    resource->fType = type;
    resource->fStatus = status;
    // The one version text fills all three version slots, each with a separate host string.
    const UString* texts[5] = {&description, &statusText, &version, &version, &version};
    for (int i = 0; i < 5; ++i)
    {
        const ACFRESULT result = MakeString(factory, *texts[i], &resource->fTexts[i]);
        if (ACFFAILED(result))
        {
            // Drops the sole reference, and the destructor frees what was made so far: if the
            // third text fails, slots 0 and 1 are released and the rest are null.
            resource->InternalRelease();
            return result;
        }
    }
    *out = resource;
    return ACF_OK;
}

ACFRESULT VersionedResource::InternalQueryInterface(const acfUID& iid, void** out)
{
    return AnswerFace<HWSDK::IHw_VersionedResource>(*this, iid, HWSDK::IID_IHw_VersionedResource, this, out);
}

ACFRESULT VersionedResource::GetResourceDescription(IACFString** text, uint32_t* type)
{
    // Both out pointers are optional here and in the two getters below; a null one is skipped and
    // the call still succeeds.
    Give(fTexts[0], text);
    if (type)
        *type = fType;
    return ACF_OK;
}

ACFRESULT VersionedResource::GetStatus(uint32_t* status, IACFString** text)
{
    if (status)
        *status = fStatus;
    Give(fTexts[1], text);
    return ACF_OK;
}

ACFRESULT VersionedResource::GetVersionInfo(IACFString** first, IACFString** second, IACFString** third)
{
    Give(fTexts[2], first);
    Give(fTexts[3], second);
    Give(fTexts[4], third);
    return ACF_OK;
}

VersionedResourceEnumerator::VersionedResourceEnumerator() : CACFUnknown(nullptr) {}

VersionedResourceEnumerator::~VersionedResourceEnumerator()
{
    // Gives back the list's own references; a resource the host still holds lives on until the
    // host releases it.
    for (VersionedResource* resource : fResources)
        resource->Release();
}

VersionedResourceEnumerator* VersionedResourceEnumerator::Create()
{
    auto* enumerator = new (std::nothrow) VersionedResourceEnumerator;
    if (enumerator)
        enumerator->InternalAddRef();
    return enumerator;
}

ACFRESULT VersionedResourceEnumerator::InternalQueryInterface(const acfUID& iid, void** out)
{
    return AnswerFace<HWSDK::IHw_VersionedResourceEnumerator>(
        *this, iid, HWSDK::IID_IHw_VersionedResourceEnumerator, this, out);
}

ACFRESULT VersionedResourceEnumerator::Add(IACFComponentFactory* factory, uint32_t type, uint32_t status,
                                           const char* description, const UString& statusText,
                                           const UString& version)
{
    VersionedResource* resource = nullptr;
    // The description is a string table key; null stands for no description and gives an empty
    // text.
    const UString name = description ? Zorbine::LookupString(description) : UString();
    const ACFRESULT result =
        VersionedResource::Create(factory, type, status, name, statusText, version, &resource);
    if (ACFFAILED(result))
        return ORVO_LOG_ERR(result, "result");
    // The reference from Create passes to the list, so none is added here.
    fResources.push_back(resource);
    return ACF_OK;
}

ACFRESULT VersionedResourceEnumerator::Init(IACFComponentFactory* factory, OrvoDevice* device,
                                            Zel4AudioAPI* audioOptions, bool acquired)
{
    if (!factory || !device)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    const bool available = device->IsHWAvailable();
    if (acquired && available && device->IsVideoEnabled())
    {
        UString version;
        ACFRESULT result = ACF_OK;
        // A version the device cannot supply is left out without being an error: result keeps its
        // value and the next query still runs.
        if (device->GetDriverVersionString(version))
            result = Add(factory, VersionedResource::kDriver, VersionedResource::kStatusVersion, "Driver",
                         UString(), version);
        // The test of result ends the chain at the first entry that could not be added; entries
        // added before it stay in the list.
        if (ACFSUCCEEDED(result) && device->GetAudioDriverVersionString(version, audioOptions))
            result = Add(factory, VersionedResource::kDriver, VersionedResource::kStatusVersion,
                         "Audio driver", UString(), version);
        if (ACFSUCCEEDED(result) && device->GetFirmwareVersionString(version, audioOptions))
            result = Add(factory, VersionedResource::kFirmware, VersionedResource::kStatusVersion, "Firmware",
                         UString(), version);
        if (ACFSUCCEEDED(result) && device->GetBootloaderVersionString(version))
            result = Add(factory, VersionedResource::kFirmware, VersionedResource::kStatusVersion,
                         "Bootloader", UString(), version);
        return result;
    }
    UString text;
    if (available)
    {
        UString owner;
        // An available card gets here either acquired with its video disabled, or not acquired, in
        // which case the text names the owning application if the device can tell it.
        if (acquired)
            text = Zorbine::LookupString("CantUseVideoIsDisabled");
        else if (device->GetOwningApplicationName(owner))
        {
            text = Zorbine::LookupString("InUseByKnownApplication");
            ReplaceFirst(text, '#', owner);
        }
        else
            text = Zorbine::LookupString("InUseByUnknownApplication");
    }
    else
        text = Zorbine::LookupString(device->GetService().IsHotSwappable() ? "PCIDeviceOfflineEjectable"
                                                                           : "PCIDeviceOffline");
    // Applied after the branches, so whichever text was chosen can carry the device name.
    ReplaceFirst(text, '*', device->GetDeviceName());
    return Add(factory, VersionedResource::kStatusMessage, 0, nullptr, text, UString());
}

ACFRESULT VersionedResourceEnumerator::GetVersionedResourceCount(uint32_t* count)
{
    if (!count)
        return ACF_E_POINTER;
    *count = static_cast<uint32_t>(fResources.size());
    return ACF_OK;
}

ACFRESULT VersionedResourceEnumerator::NextVersionedResource(HWSDK::IHw_VersionedResource** out)
{
    if (!out)
    {
        fCursor = 0;
        return ACF_OK;
    }
    if (fCursor >= fResources.size())
        return HWSDK::HWSDK_E_END_OF_ENUMERATION;
    VersionedResource* resource = fResources[fCursor++];
    // The list keeps its reference and the host gets another, so the same resource can be given
    // out again after a rewind.
    resource->AddRef();
    *out = resource;
    return ACF_OK;
}
} // namespace AvidPlugIn
