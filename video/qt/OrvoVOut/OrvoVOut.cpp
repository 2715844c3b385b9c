/*
 * Makes a video device appear to QuickTime as a video output component, layered over the system's
 * base output component, which keeps the display-mode state and answers what is not handled here.
 * Every call enters through Dispatch, which uses the object kept as the instance storage.
 * GetDisplayModeList builds the sorted fList once, and Begin reads the chosen mode number as a
 * one-based position in it, so the list has to be asked for on the same instance before Begin can
 * start the hardware. Begin acquires the device and starts playback, GetGWorld then gives the host
 * a buffer of the playing size, and End undoes both. Registration adds one component per device
 * family, all sharing the same entry.
 */
#include "OrvoVOut/OrvoVOut.h"
#include "OrvoVOut/ComponentCall.h"

#include "OrvoVOut/OrvoCodec.h"
#include "OrvoVOut/OrvoVDig.h"
#include "OrvoVOut/VOutClock.h"
#include "QuickTime/ImageCompression.h"
#include "Resources/ResourceAccess.h"
#include "lib/OrvoVideoCoreAudioDevice.h"
#include "lib/VideoPlugInBundles.h"
#include "lib/firewire/FireWireVideoFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace
{
using vdig::Code;
using vdig::Guarded;
using vdig::IsFullRaster;

constexpr OSType kImageDecompressorType = 0x696D6463; // 'imdc'
constexpr VideoIsoc::StartFlags kPlaybackStartFlags = 3;
constexpr unsigned long kPlaybackModeFlags = 8;
constexpr uint32_t kBaseLatencyFrames = 2;
// 72 dpi as a 16.16 fixed-point number, 0x00480000, the form the resolution atom takes.
constexpr Fixed kScreenResolution = 72 << 16;

// Tells by the type of the implementation object, not by flags; a format without an implementation
// object counts as not FireWire, since the cast of a null pointer gives null.
bool IsFireWireFormat(const VideoFormat& format)
{
    return dynamic_cast<const FireWireVideoFormat*>(format.GetImpl()) != nullptr;
}

// Atom data is big-endian whatever the host's byte order, so the bytes are placed by shifts: 1920
// (0x780) becomes 00 00 07 80.
void PutBig32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out[i] = uint8_t(v >> (24 - 8 * i));
}

// The storage is the object's own address cast to Handle by the open call, not a Memory Manager
// handle, so it must never be passed to handle functions.
OrvoVOut* Output(Handle storage)
{
    return reinterpret_cast<OrvoVOut*>(storage);
}

} // namespace

// ---- display modes

bool OrvoVOut::FormatAndRate::operator<(const FormatAndRate& other) const
{
    // FireWire formats sort behind all others. This test has to come first: two FireWire rows then
    // compare as equal in both directions, and the stable sort leaves them in the order the
    // service gave.
    if (IsFireWireFormat(format))
        return false;
    if (IsFireWireFormat(other.format))
        return true;
    if (format.Height() != other.format.Height())
        return format.Height() < other.format.Height();
    // Only the two flag bits in 0x300 take part; other flags do not influence the order.
    const unsigned long scan = format.GetFlags() & 0x300, otherScan = other.format.GetFlags() & 0x300;
    if (scan != otherScan)
        return scan < otherScan;
    if (rate != other.rate)
        return rate < other.rate;
    // Last tie-break: with height, scan bits and rate all equal, v210 is listed ahead of 2vuy.
    return format.QTFormat() == Code("v210") && other.format.QTFormat() == Code("2vuy");
}

// The four full-raster types are announced under v210, so the decompressor lookup in
// CreateDisplayModeList searches for the v210 codec for them; any other type stands for itself.
OSType OrvoVOut::CodecTypeOf(const VideoFormat& format)
{
    const OSType type = OSType(format.QTFormat());
    return IsFullRaster(type) ? Code("v210") : type;
}

const char* OrvoVOut::RateText(double rate)
{
    static const struct
    {
        double rate;
        const char* text;
    } kRates[] = {{23.976, "23.976"}, {24, "24"}, {25, "25"},       {29.97, "29.97"},
                  {30, "30"},         {50, "50"}, {59.94, "59.94"}, {60, "60"}};
    for (const auto& r : kRates)
        if (std::fabs(rate - r.rate) < vdig::kRateTolerance)
            return r.text;
    return "";
}

// ---- the output

OrvoVOut::OrvoVOut(uint64_t softwareIDMask) : PreferredDevice::Client(kPriority, softwareIDMask) {}

// Releases only the graphics world here. The base component and the clock are closed by the close
// branch of Dispatch before it deletes the object.
OrvoVOut::~OrvoVOut()
{
    DisposeGWorld();
}

// Turns the component subtype into a mask with a single bit set, which the device client base
// class receives. Zero means an unknown subtype, and Dispatch refuses to open such an instance.
uint64_t OrvoVOut::MaskForSubType(OSType subType)
{
    switch (subType)
    {
    case kLumacSubType:
        return uint64_t(1) << 1;
    case kOQLSDISubType:
        return uint64_t(1) << 2;
    case kZel3SubType:
        return uint64_t(1) << FireWireVideo::kSoftwareIDZel3;
    case kZel4SubType:
        return uint64_t(1) << FireWireVideo::kSoftwareIDZel4;
    default:
        return 0;
    }
}

void OrvoVOut::DisposeGWorld()
{
    ::DisposeGWorld(fGWorld);
    // Cleared so that the next GetGWorld makes a new world, sized for the format then playing,
    // instead of handing out a disposed one.
    fGWorld = nullptr;
}

ComponentResult OrvoVOut::Open(ComponentInstance instance)
{
    // Until a Target call says otherwise, the instance is its own target.
    fInstance = fTarget = instance;
    ComponentResult r =
        OpenADefaultComponent(QTVideoOutputComponentType, QTVideoOutputComponentBaseSubType, &fBase);
    // Makes the base direct its own calls at this instance, so that the routines overridden here
    // are used rather than the base's.
    if (r == noErr)
        r = ComponentSetTarget(fBase, instance);
    if (r != noErr)
    {
        // The base may have been opened before the targeting failed. It is closed and cleared here
        // because the object is deleted after a failed open without passing through the close
        // branch.
        if (fBase)
            CloseComponent(fBase);
        fBase = nullptr;
        return r;
    }
    ICMPixelFormatInfo info{};
    // The Image Compression Manager reads the structure's size field, so it is set before the
    // call.
    info.size = sizeof info;
    info.bitsPerPixel[0] = 24;
    ICMSetPixelFormatInfo(kPixelType, &info);
    return noErr;
}

ComponentResult OrvoVOut::Target(ComponentInstance target)
{
    const ComponentResult r = ComponentSetTarget(fBase, target);
    // fTarget follows only when the base has accepted the new target, so both keep naming the same
    // component. Begin asks fTarget for the display mode.
    if (r == noErr)
        fTarget = target;
    return r;
}

// On success the caller receives a new atom container and has to dispose of it; on a failure while
// building it, the partial container is disposed of and the caller gets null with the error.
ComponentResult OrvoVOut::GetDisplayModeList(QTAtomContainer* outList)
{
    if (!outList)
        return paramErr;
    VideoConfigPtr config = GetConfig();
    if (!config)
        return noHardwareErr;
    // Filled once and then reused, so the mode numbers already given to the host keep pointing at
    // the same rows.
    if (fList.empty())
    {
        const VideoService& service = config->GetService();
        const unsigned long count = service.GetNumberOfPlaybackFormats();
        for (unsigned long n = 0; n < count; n++)
        {
            VideoFormat format = service.GetNthPlaybackFormat(n);
            if (!config->DoesHWSupportFormat(format))
                continue;
            // One row for each pairing of format and rate: a supported format with three possible
            // rates gives three display modes.
            for (unsigned long i = 0; i < format.GetNumPossibleFrameRates(); i++)
                fList.push_back({format, format.GetNthPossibleFrameRate(i)});
        }
        std::stable_sort(fList.begin(), fList.end());
    }
    QTAtomContainer container = nullptr;
    ComponentResult r = QTNewAtomContainer(&container);
    if (r == noErr)
        r = CreateDisplayModeList(container, config);
    if (r != noErr)
    {
        QTDisposeAtomContainer(container);
        container = nullptr;
    }
    *outList = container;
    return r;
}

// Writes one display-mode atom for each row of fList, in the same order; Begin depends on that
// order to get from a mode number back to its row. An error stops the work at once and leaves the
// container partly filled for the caller to dispose of.
ComponentResult OrvoVOut::CreateDisplayModeList(QTAtomContainer container, VideoConfigPtr config)
{
    // Atom indexes count from one, so row 0 of fList is found at index 1.
    short index = 1;
    for (const FormatAndRate& row : fList)
    {
        const OSType codecType = CodecTypeOf(row.format);
        UString text = config->GetModelShortName();
        text.append(" ", UString::kUTF8Encoding);
        text.append(
            config
                ->GenerateFormatAndRateString(row.format, UString(RateText(row.rate), UString::kUTF8Encoding))
                .utf8_str(),
            UString::kUTF8Encoding);
        std::string name;
        // The name atom takes plain bytes without a length byte or terminator. Each UTF-16 unit
        // outside printable ASCII becomes a space, and the name ends at 255 characters.
        for (unsigned long i = 0; i < text.utf16_str().size() && name.size() < 255; i++)
        {
            const unsigned short unit = text[i];
            name.push_back(unit >= 0x20 && unit < 0x7F ? char(unit) : ' ');
        }

        // The display mode.
        QTAtom mode = 0;
        // With ID and index both zero, QuickTime picks an unused ID and appends the atom after its
        // siblings, which keeps the atoms in row order.
        ComponentResult r =
            QTInsertChild(container, kParentAtomIsContainer, kQTVODisplayModeItem, 0, 0, 0, nullptr, &mode);
        uint8_t dims[8], resl[8], refr[4], pixl[4];
        PutBig32(dims, uint32_t(row.format.Width()));
        PutBig32(dims + 4, uint32_t(row.format.Height()));
        PutBig32(resl, uint32_t(kScreenResolution));
        PutBig32(resl + 4, uint32_t(kScreenResolution));
        // The rate as 16.16 fixed point, rounded: 29.97 x 65536 = 1964113.92, stored as 1964114
        // (0x001DF852).
        PutBig32(refr, uint32_t(std::llround(row.rate * 65536)));
        PutBig32(pixl, kPixelType);
        const struct
        {
            QTAtomType type;
            const void* data;
            long size;
        } children[] = {{kQTVODimensions, dims, 8},
                        {kQTVOResolution, resl, 8},
                        {kQTVORefreshRate, refr, 4},
                        {kQTVOPixelType, pixl, 4},
                        {kQTVOName, name.data(), long(name.size())}};
        for (const auto& c : children)
        {
            if (r != noErr)
                break;
            // Atoms move as the container grows: find the mode again for each child.
            mode =
                QTFindChildByIndex(container, kParentAtomIsContainer, kQTVODisplayModeItem, index, nullptr);
            r = QTInsertChild(container, mode, c.type, 1, 0, c.size, c.data, nullptr);
        }
        if (r != noErr)
            return r;

        // Its decompressors.
        mode = QTFindChildByIndex(container, kParentAtomIsContainer, kQTVODisplayModeItem, index, nullptr);
        if (mode)
        {
            QTAtom deco = 0;
            r = QTInsertChild(container, mode, kQTVODecompressors, 0, 0, 0, nullptr, &deco);
            uint8_t type[4];
            PutBig32(type, codecType);
            if (r == noErr)
                r = QTInsertChild(container, deco, kQTVODecompressorType, 1, 0, 4, type, nullptr);
            ComponentDescription looking{kImageDecompressorType, codecType, kManufacturer, 0, 0};
            // When no matching codec component is registered, the component atom is left out,
            // while the decompressor's type and continuous atoms are still written.
            if (Component c = FindNextComponent(nullptr, &looking); c && r == noErr)
            {
                // The component is pointer-sized, stored big-endian.
                uint8_t component[sizeof(uintptr_t)];
                const uintptr_t value = reinterpret_cast<uintptr_t>(c);
                // Most significant byte first: with 8-byte pointers the shifts run from 56 down to
                // 0.
                for (size_t i = 0; i < sizeof value; i++)
                    component[i] = uint8_t(value >> (8 * (sizeof value - 1 - i)));
                // Both atoms are looked up afresh because the insertions above may have moved
                // them, which makes the earlier offsets stale.
                mode = QTFindChildByIndex(container, kParentAtomIsContainer, kQTVODisplayModeItem, index,
                                          nullptr);
                deco = QTFindChildByIndex(container, mode, kQTVODecompressors, 1, nullptr);
                r = QTInsertChild(container, deco, kQTVODecompressorComponent, 1, 0, sizeof component,
                                  component, nullptr);
            }
            const uint8_t continuous = 1;
            if (r == noErr)
            {
                mode = QTFindChildByIndex(container, kParentAtomIsContainer, kQTVODisplayModeItem, index,
                                          nullptr);
                deco = QTFindChildByIndex(container, mode, kQTVODecompressors, 1, nullptr);
                r = QTInsertChild(container, deco, kQTVODecompressorContinuous, 1, 0, 1, &continuous,
                                  nullptr);
            }
            if (r != noErr)
                return r;
        }
        ++index;
    }
    return noErr;
}

ComponentResult OrvoVOut::SetClientName(ConstStr255Param name)
{
    const size_t length = sizeof kQuillonClientName - 1;
    // Compares a Pascal string: the length byte must match, then every character, case included. A
    // null name clears the flag. Begin reads the flag when it acquires the device, so a name set
    // later has no effect on that acquisition.
    fQuillonClient = name && name[0] == length && std::memcmp(name + 1, kQuillonClientName, length) == 0;
    return QTVideoOutputSetClientName(fBase, name);
}

// Starts the base first, then takes the device, passes the chosen format to the codec and the
// clock, and starts playback. Errors from the base, or from reading the mode, return before the
// device is touched.
ComponentResult OrvoVOut::Begin()
{
    long mode = 0;
    ComponentResult r = QTVideoOutputBegin(fBase);
    // Asked of the target, not of the base directly, so that a component layered on top of this
    // one can answer with its own mode.
    if (r == noErr)
        r = QTVideoOutputGetDisplayMode(fTarget, &mode);
    if (r != noErr)
    {
        DisposeGWorld();
        return r;
    }
    // A mode number that matches no row, which includes every number while fList is still empty,
    // ends here with success and without acquiring the device.
    if (mode <= 0 || size_t(mode) > fList.size())
        return noErr;
    AcquireVideo(!fQuillonClient);
    if (!AcquiredVideo())
        return noHardwareErr;
    VideoIsocPtr isoc = GetIsoc();
    // Thrown rather than returned; the Guarded call in Dispatch turns the code into the component
    // result.
    if (!isoc)
        throw int(paramErr);
    // Mode numbers start at one: mode 3 is fList[2].
    const FormatAndRate row = fList[size_t(mode - 1)];
    OrvoCodec::SetSelectedDeviceAndFormat(GetSoftwareIDMask(), row.format);
    VOutClock::SetSWIDMask(GetSoftwareIDMask());
    VideoMode* playback = isoc->GetPlaybackMode();
    if (playback)
    {
        // Playback is stopped before the format changes, then started again below with the new
        // format and flags.
        playback->Stop();
        playback->SetFormat(row.format, row.rate);
        playback->SetFlags(kPlaybackModeFlags);
    }
    if (!playback || !playback->Start(kPlaybackStartFlags))
    {
        DisposeGWorld();
        return codecConditionErr;
    }
    return noErr;
}

// The base's result is kept and returned at the end, but the teardown runs whatever it was.
ComponentResult OrvoVOut::End()
{
    const ComponentResult r = QTVideoOutputEnd(fBase);
    DisposeGWorld();
    // Playback must be stopped while this client still owns the device, hence before ReleaseVideo.
    if (AcquiredVideo())
    {
        VideoIsocPtr isoc = GetIsoc();
        if (VideoMode* playback = isoc ? isoc->GetPlaybackMode() : nullptr)
            playback->Stop();
    }
    ReleaseVideo();
    OrvoCodec::ClearSelectedDeviceAndFormat();
    return r;
}

// Makes the world on first request and hands the same one out afterwards. The output keeps
// ownership: End or the destructor disposes of it, so the pointer is not valid after End. While
// the device is not acquired and no world exists, the result is codecConditionErr.
ComponentResult OrvoVOut::GetGWorld(GWorldPtr* out)
{
    if (!out)
        return paramErr;
    if (!fGWorld && AcquiredVideo())
    {
        VideoIsocPtr isoc = GetIsoc();
        if (VideoMode* playback = isoc ? isoc->GetPlaybackMode() : nullptr)
        {
            const VideoFormat format = playback->GetFormat();
            // Rect takes top, left, bottom, right, so height comes before width: a 1920 x 1080
            // format gives {0, 0, 1080, 1920}.
            const Rect bounds{0, 0, short(format.Height()), short(format.Width())};
            const OSErr err = QTNewGWorld(&fGWorld, kPixelType, &bounds, nullptr, nullptr, 0);
            if (err != noErr)
                return err;
        }
    }
    if (!fGWorld)
        return codecConditionErr;
    *out = fGWorld;
    return noErr;
}

// Opens the clock component on first use. The output owns the instance and closes it when the
// component itself is closed.
ComponentResult OrvoVOut::GetClock(ComponentInstance* out)
{
    if (!out)
        return paramErr;
    // A second call hands out the clock opened before.
    if (!fClock)
    {
        ComponentDescription d{clockComponentType, VOutClock::kSubType, VOutClock::kManufacturer, 0, 0};
        Component c = FindNextComponent(nullptr, &d);
        if (!c)
            return invalidComponentID;
        const OSErr err = OpenAComponent(c, &fClock);
        if (err != noErr)
        {
            // Reset so that a later call tries to open the clock again instead of returning an
            // unusable instance.
            fClock = nullptr;
            return err;
        }
    }
    *out = fClock;
    return noErr;
}

// The index is ignored: whatever number the host passes, it gets the one audio device belonging to
// the video device. The identifier is retained for the caller, who must release it.
ComponentResult OrvoVOut::CopyIndAudioOutputDeviceUID(long, CFStringRef* uid)
{
    VideoIsocPtr isoc = GetOtherClientIsoc();
    OrvoVideoCoreAudioDevice* audio = isoc ? isoc->GetAudioDevice() : nullptr;
    if (!GetConfig() || !uid || !audio || !audio->IsValid())
        return codecConditionErr;
    CFStringRef id = audio->GetUIDStr();
    if (!id || CFStringGetLength(id) == 0)
        return codecConditionErr;
    *uid = static_cast<CFStringRef>(CFRetain(id));
    return noErr;
}

// Counted in frames: a configured video delay of 3 gives 2 + 3 = 5, and without a configuration
// the base 2 remains.
uint32_t OrvoVOut::GetLatency()
{
    VideoConfigPtr config = GetConfig();
    return kBaseLatencyFrames + (config ? uint32_t(config->ReadVideoDelay()) : 0);
}

// ---- the component entry

bool OrvoVOut::HasRoutine(SInt16 selector)
{
    switch (selector)
    {
    case kComponentTargetSelect:
    case kComponentRegisterSelect:
    case kComponentVersionSelect:
    case kComponentCanDoSelect:
    case kComponentCloseSelect:
    case kComponentOpenSelect:
    case kQTVideoOutputGetDisplayModeListSelect:
    case kQTVideoOutputSetClientNameSelect:
    case kQTVideoOutputBeginSelect:
    case kQTVideoOutputEndSelect:
    case kQTVideoOutputSetDisplayModeSelect:
    case kQTVideoOutputGetGWorldSelect:
    case kQTVideoOutputGetClockSelect:
        return true;
    default:
        return false;
    }
}

// The single entry for all four component subtypes. Open and close come first because they create
// and end the storage; every other selector needs an object and otherwise answers
// badComponentInstance.
ComponentResult OrvoVOut::Dispatch(ComponentParameters* params, Handle storage)
{
    if (!params)
        return paramErr;
    return Guarded(
        [&]() -> ComponentResult
        {
            const SInt16 what = params->what;
            if (what == kComponentOpenSelect)
            {
                ComponentInstance instance = ComponentParam<ComponentInstance>(params, 0);
                ComponentDescription description{};
                // The Component Manager accepts an instance where it expects a component here; the
                // subtype found tells which device family this instance serves.
                if (GetComponentInfo(reinterpret_cast<Component>(instance), &description, nullptr, nullptr,
                                     nullptr) != noErr)
                    return codecConditionErr;
                const uint64_t mask = MaskForSubType(description.componentSubType);
                if (!mask)
                    return codecConditionErr;
                auto* out = new (std::nothrow) OrvoVOut(mask);
                if (!out)
                    return memFullErr;
                Zorbine::ResourceAccess::Instance()->SetBundleID(
                    UString(kOrvoVOutBundleID, UString::kUTF8Encoding));
                // Stored before Open runs, because Open makes this instance the base's target and
                // calls reaching it from then on need the object.
                SetComponentInstanceStorage(instance, reinterpret_cast<Handle>(out));
                // The inner guard turns a throw into an error code, so the clean-up below also
                // runs when Open throws.
                const ComponentResult r = Guarded([&] { return out->Open(instance); });
                if (r != noErr)
                {
                    delete out;
                    SetComponentInstanceStorage(instance, nullptr);
                }
                return r;
            }
            OrvoVOut* out = Output(storage);
            if (what == kComponentCloseSelect)
            {
                // Nothing is stored after a failed open, so closing without an object is a
                // success.
                if (out)
                {
                    if (out->fClock)
                        CloseComponent(out->fClock);
                    if (out->fBase)
                        CloseComponent(out->fBase);
                    delete out;
                }
                return noErr;
            }
            if (!out)
                return badComponentInstance;
            switch (what)
            {
            case kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect:
                return out->CopyIndAudioOutputDeviceUID(ComponentParam<long>(params, 0),
                                                        ComponentParam<CFStringRef*>(params, 1));
            case kGetLatencySelect:
                // The latency is handed back in the first parameter slot, and the function result
                // carries only the error code.
                params->params[0] = out->GetLatency();
                return noErr;
            case kComponentTargetSelect:
                return out->Target(ComponentParam<ComponentInstance>(params, 0));
            case kComponentRegisterSelect:
                return noErr;
            case kComponentVersionSelect:
                return kVersion;
            case kComponentCanDoSelect:
            {
                const SInt16 selector = ComponentParam<SInt16>(params, 0);
                // Selectors without a routine here may still be served by delegation, so the base
                // is asked about them.
                return HasRoutine(selector) ? 1 : CallComponentCanDo(out->fBase, selector);
            }
            case 0:
                return badComponentSelector;
            case kQTVideoOutputGetDisplayModeListSelect:
                return out->GetDisplayModeList(ComponentParam<QTAtomContainer*>(params, 0));
            case kQTVideoOutputSetClientNameSelect:
                return out->SetClientName(ComponentParam<ConstStr255Param>(params, 0));
            case kQTVideoOutputBeginSelect:
                return out->Begin();
            case kQTVideoOutputEndSelect:
                return out->End();
            case kQTVideoOutputGetGWorldSelect:
                return out->GetGWorld(ComponentParam<GWorldPtr*>(params, 0));
            case kQTVideoOutputGetClockSelect:
                return out->GetClock(ComponentParam<ComponentInstance*>(params, 0));
            default:
                // Display-mode state, names and the rest: the base output (SetDisplayMode included).
                return DelegateComponentCall(params, out->fBase);
            }
        });
}

extern "C" ComponentResult OrvoVOutDispatch(ComponentParameters* params, Handle storage)
{
    return OrvoVOut::Dispatch(params, storage);
}

// Registers the four output components and returns the OQL-SDI one. A subtype already present is
// reused, so a repeated call adds no duplicates. The first failure returns null and leaves the
// entries registered before it in place.
extern "C" Component OrvoVOutRegister(void)
{
    const struct
    {
        OSType subType;
        const char* name;
    } entries[] = {{OrvoVOut::kLumacSubType, "Orvo Lumac"},
                   {OrvoVOut::kOQLSDISubType, "Orvo OQL-SDI"},
                   {OrvoVOut::kZel3SubType, "Orvo Zel3"},
                   {OrvoVOut::kZel4SubType, "Orvo Zel4"}};
    Component oqlSDI = nullptr;
    for (const auto& e : entries)
    {
        ComponentDescription d{QTVideoOutputComponentType, e.subType, OrvoVOut::kManufacturer, 0, 0};
        Component c = FindNextComponent(nullptr, &d);
        if (!c)
        {
            const size_t length = std::strlen(e.name);
            // Holds a Pascal string, one length byte and then the characters: "Orvo Zel3" takes 10
            // bytes, the first being 9.
            Handle name = NewHandle(Size(length + 1));
            if (!name)
                return nullptr;
            (*name)[0] = char(length);
            std::memcpy(*name + 1, e.name, length);
            c = RegisterComponent(&d, OrvoVOutDispatch, 0, name, nullptr, nullptr);
            // The Component Manager keeps its own copy of the name, so the handle is disposed of
            // whether or not the registration succeeded.
            DisposeHandle(name);
        }
        if (!c)
            return nullptr;
        if (e.subType == OrvoVOut::kOQLSDISubType)
            oqlSDI = c;
    }
    return oqlSDI;
}
