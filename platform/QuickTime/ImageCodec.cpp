/*
 * Implements a base image codec component that answers the general codec calls and hands the
 * image-specific work to a target instance through selectors. Opening allocates a BaseCodec and
 * makes it the instance's storage. The target should be set before the first predecompress or band
 * call, since Initialize asks it for its capabilities once and keeps them. A band then runs as
 * begin, draw and end calls on the target.
 */
#include "QuickTime/ImageCodec.h"

#include <mutex>
#include <new>
#include <vector>

namespace
{
constexpr OSType kBaseCodecMaker = 0x6170706C; // 'appl'

struct BaseCodec
{
    // The instance itself after opening, until the target selector names another one.
    ComponentInstance target = nullptr;
    bool initialized = false;
    ImageSubCodecDecompressCapabilities capabilities{};
    ImageCodecMPDrawBandProcPtr drawProc = nullptr;
    void* drawProcRefCon = nullptr;
    TimeBase timeBase = nullptr; // not owned
};

// The work function handed out: runs the sub-codec's draw procedure for one record.
ComponentResult WorkFunction(void* refCon, ImageSubCodecDecompressRecord* drp)
{
    auto* base = static_cast<BaseCodec*>(refCon);
    // Before a draw procedure has been stored, the work function answers paramErr.
    return base && base->drawProc ? base->drawProc(base->drawProcRefCon, drp) : paramErr;
}

ComponentResult Initialize(BaseCodec* base)
{
    // Only success is remembered, so a failed attempt is made again on the next call, starting
    // from cleared capabilities.
    if (base->initialized)
        return noErr;
    base->capabilities = ImageSubCodecDecompressCapabilities{};
    // Tells the target how large a structure it is given to fill.
    base->capabilities.recordSize = sizeof base->capabilities;
    const ComponentResult r =
        CallComponentSelector(base->target, kImageCodecInitializeSelect,
                              static_cast<ComponentInstance>(nullptr), &base->capabilities);
    if (r == noErr)
        base->initialized = true;
    return r;
}

ComponentResult BandDecompress(BaseCodec* base, CodecDecompressParams* p)
{
    ComponentResult r = Initialize(base);
    if (r != noErr)
        return r;
    const int32_t size = base->capabilities.decompressRecordSize;
    // Zeroed scratch space of the size the target asked for. It has to live until the end-band
    // call returns, as the record points into it; a size of zero or less gives a null pointer
    // instead.
    std::vector<uint8_t> user(size > 0 ? size_t(size) : 0);
    ImageSubCodecDecompressRecord record{};
    record.codecData = p->data;
    record.userDecompressRecord = user.empty() ? nullptr : user.data();
    r = CallComponentSelector(base->target, kImageCodecBeginBandSelect, p, &record, long(0));
    // A band that failed to begin gets neither a draw nor an end call.
    if (r != noErr)
        return r;
    r = CallComponentSelector(base->target, kImageCodecDrawBandSelect, &record);
    // Runs even when drawing failed and is told the draw result. Its own result is dropped, so the
    // caller sees that of the draw.
    CallComponentSelector(base->target, kImageCodecEndBandSelect, &record, OSErr(r), long(0));
    return r;
}

ComponentResult BaseCodecEntry(ComponentParameters* p, Handle storage)
{
    auto* base = reinterpret_cast<BaseCodec*>(storage);
    switch (p->what)
    {
    case kComponentOpenSelect:
    {
        auto* made = new (std::nothrow) BaseCodec;
        if (!made)
            return memFullErr;
        ComponentInstance self = ComponentParam<ComponentInstance>(p, 0);
        made->target = self;
        // The storage is a plain object pointer in a Handle's type, not a memory manager handle;
        // only this entry point gives it meaning.
        SetComponentInstanceStorage(self, reinterpret_cast<Handle>(made));
        return noErr;
    }
    case kComponentCloseSelect:
        // After an open that ran out of memory the storage is still null, and deleting null does
        // nothing.
        delete base;
        return noErr;
    case kComponentCanDoSelect:
    {
        const SInt16 s = ComponentParam<SInt16>(p, 0);
        // The range runs from -6 to -1, open through target; the unregister selector, -7, lies
        // outside it.
        return s == kImageCodecGetMPWorkFunctionSelect || (s >= kComponentTargetSelect && s < 0) ||
               s == kImageCodecPreDecompressSelect || s == kImageCodecBandDecompressSelect ||
               s == kImageCodecFlushSelect || s == kImageCodecSetTimeBaseSelect;
    }
    case kComponentVersionSelect:
        return 0x00010000;
    case kComponentRegisterSelect:
        return noErr;
    case kComponentTargetSelect:
        base->target = ComponentParam<ComponentInstance>(p, 0);
        return noErr;
    case kImageCodecGetMPWorkFunctionSelect:
    {
        auto* work = ComponentParam<ComponentMPWorkFunctionUPP*>(p, 0);
        auto** refCon = ComponentParam<void**>(p, 1);
        if (!work || !refCon)
            return paramErr;
        // Each instance keeps one draw procedure, so a later request replaces the earlier one. The
        // reference handed back is the BaseCodec itself and ends with the instance.
        base->drawProc = ComponentParam<ImageCodecMPDrawBandProcPtr>(p, 2);
        base->drawProcRefCon = ComponentParam<void*>(p, 3);
        *work = reinterpret_cast<ComponentMPWorkFunctionUPP>(&WorkFunction);
        *refCon = base;
        return noErr;
    }
    case kImageCodecPreDecompressSelect:
    {
        auto* params = ComponentParam<CodecDecompressParams*>(p, 0);
        if (!params)
            return paramErr;
        const ComponentResult r = Initialize(base);
        // The target sees the preflight call only after it has initialized successfully.
        return r != noErr ? r : CallComponentSelector(base->target, kImageCodecPreflightSelect, params);
    }
    case kImageCodecBandDecompressSelect:
    {
        auto* params = ComponentParam<CodecDecompressParams*>(p, 0);
        return params ? BandDecompress(base, params) : paramErr;
    }
    case kImageCodecFlushSelect:
        // Nothing is left to flush, because a band is finished before its call returns.
        return noErr;
    case kImageCodecSetTimeBaseSelect:
        base->timeBase = ComponentParam<TimeBase>(p, 0);
        return noErr;
    default:
        return badComponentSelector;
    }
}
} // namespace

ComponentResult ImageCodecGetBaseMPWorkFunction(ComponentInstance ci,
                                                ComponentMPWorkFunctionUPP* workFunction, void** refCon,
                                                ImageCodecMPDrawBandProcPtr drawProc, void* drawProcRefCon)
{
    // Going through the registry means that an instance that is not open gives
    // badComponentInstance.
    return CallComponentSelector(ci, kImageCodecGetMPWorkFunctionSelect, workFunction, refCon, drawProc,
                                 drawProcRefCon);
}

void RegisterBaseImageCodec()
{
    static std::once_flag once;
    // Repeated or concurrent calls register a single component; without this each call would add
    // another. The description can be a local because registration copies it.
    std::call_once(
        once,
        []
        {
            ComponentDescription d{decompressorComponentType, kBaseCodecType, kBaseCodecMaker, 0, 0};
            RegisterComponent(&d, BaseCodecEntry, 0, nullptr, nullptr, nullptr);
        });
}
