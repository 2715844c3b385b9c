/*
 * Implements the built-in base video output as one entry procedure that switches on the selector,
 * with thin caller functions that send those selectors to an instance. OpenADefaultComponent
 * registers the built-in components before it searches, and the open selector then creates the
 * BaseOutput that later calls receive as storage. One lock guards which instance has begun, and
 * another guards the table of pixel types. QTNewGWorld reads that table, so a private pixel type
 * has to be registered before a world of it is made.
 */
#include "QuickTime/VideoOutput.h"

#include "QuickTime/ImageCodec.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace
{
constexpr OSType kBaseOutputMaker = 0x6170706C; // 'appl'

// One base output instance.
struct BaseOutput
{
    ComponentInstance self = nullptr;
    ComponentInstance target = nullptr;
    std::string clientName;
    long displayMode = 0;
    bool begun = false;
};

std::mutex gLock;
BaseOutput* gBegun = nullptr; // the instance that has begun, if any (not owned)

ComponentResult BaseOutputEntry(ComponentParameters* p, Handle storage)
{
    auto* out = reinterpret_cast<BaseOutput*>(storage);
    switch (p->what)
    {
    case kComponentOpenSelect:
    {
        auto* made = new (std::nothrow) BaseOutput;
        if (!made)
            return memFullErr;
        made->self = made->target = ComponentParam<ComponentInstance>(p, 0);
        // From here on each call to this instance arrives with the record as its storage. The
        // close selector frees it.
        SetComponentInstanceStorage(made->self, reinterpret_cast<Handle>(made));
        return noErr;
    }
    case kComponentCloseSelect:
        // Storage is null if open ran out of memory.
        if (out)
        {
            std::lock_guard<std::mutex> hold(gLock);
            // An instance closed without End gives up its claim here. Otherwise gBegun would
            // dangle and block later Begins.
            if (gBegun == out)
                gBegun = nullptr;
            delete out;
        }
        return noErr;
    case kComponentCanDoSelect:
    {
        const SInt16 s = ComponentParam<SInt16>(p, 0);
        // Covers the negative selectors from kComponentTargetSelect up to -1, and 2 through 8. The
        // test relies on the numbering in the enum. Selector 1, the display mode list, is refused
        // here and ends in badComponentSelector below.
        return (s >= kComponentTargetSelect && s < 0) || s == kQTVideoOutputGetCurrentClientNameSelect ||
               (s >= kQTVideoOutputSetClientNameSelect && s <= kQTVideoOutputGetDisplayModeSelect);
    }
    case kComponentVersionSelect:
        return 0x00010000;
    case kComponentRegisterSelect:
        return noErr;
    case kComponentTargetSelect:
        out->target = ComponentParam<ComponentInstance>(p, 0);
        return noErr;
    case kQTVideoOutputSetClientNameSelect:
    {
        auto name = ComponentParam<ConstStr255Param>(p, 0);
        // name is a Pascal string whose first byte is the length. Null clears the stored name.
        out->clientName =
            name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
        return noErr;
    }
    case kQTVideoOutputGetClientNameSelect:
    case kQTVideoOutputGetCurrentClientNameSelect:
    {
        auto* name = ComponentParam<unsigned char*>(p, 0);
        if (!name)
            return paramErr;
        std::string current;
        if (p->what == kQTVideoOutputGetClientNameSelect)
            current = out->clientName;
        else
        {
            // The current client may be another instance, so its name is copied out under the
            // lock. It is empty when none has begun.
            std::lock_guard<std::mutex> hold(gLock);
            current = gBegun ? gBegun->clientName : std::string();
        }
        // A stored name came from a Pascal string, so its length is at most 255 and fits the byte.
        // The caller's buffer needs room for that length plus one.
        name[0] = uint8_t(current.size());
        std::memcpy(name + 1, current.data(), current.size());
        return noErr;
    }
    case kQTVideoOutputBeginSelect:
    {
        std::lock_guard<std::mutex> hold(gLock);
        // A repeated Begin by the same instance succeeds. Begins are not counted, so a single End
        // releases the output.
        if (gBegun && gBegun != out)
            return videoOutputInUseErr;
        gBegun = out;
        out->begun = true;
        return noErr;
    }
    case kQTVideoOutputEndSelect:
    {
        std::lock_guard<std::mutex> hold(gLock);
        // End from an instance that does not hold the output leaves the holder's claim alone.
        if (gBegun == out)
            gBegun = nullptr;
        out->begun = false;
        return noErr;
    }
    case kQTVideoOutputSetDisplayModeSelect:
        out->displayMode = ComponentParam<long>(p, 0);
        return noErr;
    case kQTVideoOutputGetDisplayModeSelect:
    {
        auto* mode = ComponentParam<long*>(p, 0);
        if (!mode)
            return paramErr;
        *mode = out->displayMode;
        return noErr;
    }
    default:
        return badComponentSelector;
    }
}

// The base components the framework carries, registered on first use.
void EnsureBaseComponents()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       ComponentDescription d{QTVideoOutputComponentType, QTVideoOutputComponentBaseSubType,
                                              kBaseOutputMaker, 0, 0};
                       RegisterComponent(&d, BaseOutputEntry, 0, nullptr, nullptr, nullptr);
                   });
    RegisterBaseImageCodec();
}

// Registered pixel types by code. The lock must be held for every access to formats.
struct PixelFormats
{
    std::mutex lock;
    std::map<OSType, ICMPixelFormatInfo> formats;
};
PixelFormats& ThePixelFormats()
{
    // Built on first use, so it is ready even for callers that run during static initialization.
    static PixelFormats formats;
    return formats;
}
} // namespace

ComponentResult QTVideoOutputBegin(QTVideoOutputComponent vo)
{
    return CallComponentSelector(vo, kQTVideoOutputBeginSelect);
}
ComponentResult QTVideoOutputEnd(QTVideoOutputComponent vo)
{
    return CallComponentSelector(vo, kQTVideoOutputEndSelect);
}
ComponentResult QTVideoOutputSetDisplayMode(QTVideoOutputComponent vo, long displayModeID)
{
    return CallComponentSelector(vo, kQTVideoOutputSetDisplayModeSelect, displayModeID);
}
ComponentResult QTVideoOutputGetDisplayMode(QTVideoOutputComponent vo, long* displayModeID)
{
    return CallComponentSelector(vo, kQTVideoOutputGetDisplayModeSelect, displayModeID);
}
ComponentResult QTVideoOutputSetClientName(QTVideoOutputComponent vo, ConstStr255Param str)
{
    return CallComponentSelector(vo, kQTVideoOutputSetClientNameSelect, str);
}
ComponentResult QTVideoOutputGetDisplayModeList(QTVideoOutputComponent vo,
                                                QTAtomContainer* outDisplayModeList)
{
    // The base output has no case for this selector, so only a component with its own list can
    // answer it.
    return CallComponentSelector(vo, kQTVideoOutputGetDisplayModeListSelect, outDisplayModeList);
}

OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType, ComponentInstance* ci)
{
    if (!ci)
        return paramErr;
    *ci = nullptr;
    EnsureBaseComponents();
    // The zero manufacturer and flags act as wildcards in the search.
    ComponentDescription d{componentType, componentSubType, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    if (!c)
        return invalidComponentID;
    return OpenAComponent(c, ci);
}

ComponentResult ComponentSetTarget(ComponentInstance ci, ComponentInstance target)
{
    return CallComponentSelector(ci, kComponentTargetSelect, target);
}

OSErr QTNewGWorld(GWorldPtr* offscreenGWorld, OSType pixelFormat, const Rect* boundsRect, void*, void*,
                  GWorldFlags)
{
    if (!offscreenGWorld || !boundsRect || boundsRect->right <= boundsRect->left ||
        boundsRect->bottom <= boundsRect->top)
        return paramErr;
    *offscreenGWorld = nullptr;
    int32_t bits = 24;
    ICMPixelFormatInfo info{};
    info.size = sizeof info;
    // Only the first bitsPerPixel entry counts. A registered type with 0 there keeps the default
    // of 24.
    if (ICMGetPixelFormatInfo(pixelFormat, &info) == noErr && info.bitsPerPixel[0] > 0)
        bits = info.bitsPerPixel[0];
    const int32_t width = boundsRect->right - boundsRect->left;
    const int32_t height = boundsRect->bottom - boundsRect->top;
    // Rounds the row up to a multiple of 16 bytes: 100 pixels of 24 bits take 300 bytes, and 315 &
    // ~15 gives 304.
    const int32_t rowBytes = (width * bits / 8 + 15) & ~15;
    auto* world = new (std::nothrow) GWorldRecord{pixelFormat, *boundsRect, rowBytes, nullptr};
    // The trailing parentheses zero the pixels, so a new world does not show old memory.
    if (world)
        world->baseAddr = new (std::nothrow) uint8_t[size_t(rowBytes) * size_t(height)]();
    if (!world || !world->baseAddr)
    {
        // If only the pixels failed, the record is freed here. The caller's pointer is still null
        // from above.
        delete world;
        return memFullErr;
    }
    *offscreenGWorld = world;
    return noErr;
}

void DisposeGWorld(GWorldPtr offscreenWorld)
{
    if (!offscreenWorld)
        return;
    delete[] offscreenWorld->baseAddr;
    delete offscreenWorld;
}

OSErr ICMSetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr theInfo)
{
    // 8 bytes cover size and formatFlags, the least a record may hold.
    if (!theInfo || theInfo->size < 8)
        return paramErr;
    ICMPixelFormatInfo kept{};
    // A shorter record leaves the remaining fields zero, and a longer one is cut. A size of 12
    // brings in just the first bitsPerPixel entry.
    std::memcpy(&kept, theInfo, std::min<size_t>(theInfo->size, sizeof kept));
    kept.size = sizeof kept;
    PixelFormats& f = ThePixelFormats();
    std::lock_guard<std::mutex> hold(f.lock);
    // Registering a type again replaces its earlier description.
    f.formats[pixelFormat] = kept;
    return noErr;
}

// Copies the whole kept record, so theInfo needs room for all 100 bytes and its size reads 100
// afterwards. For an unregistered type theInfo is left unchanged.
OSErr ICMGetPixelFormatInfo(OSType pixelFormat, ICMPixelFormatInfoPtr theInfo)
{
    if (!theInfo)
        return paramErr;
    PixelFormats& f = ThePixelFormats();
    std::lock_guard<std::mutex> hold(f.lock);
    auto it = f.formats.find(pixelFormat);
    if (it == f.formats.end())
        return paramErr;
    *theInfo = it->second;
    return noErr;
}
