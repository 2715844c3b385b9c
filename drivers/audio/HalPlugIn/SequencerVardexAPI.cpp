/*
 * Turns mixer requests for sequencer channels into property changes and sends them to the device
 * in batches. ControlVardex checks a request, drops volume and pan values that repeat the cached
 * ones in fChannels, and queues the rest in fPending. Meanwhile fActions gathers which kinds of
 * change were made. A request with the commit flag makes Commit append those bits as a last entry
 * and send the whole list, so changes from several calls can go out together.
 */
#include "SequencerVardexAPI.h"

#include <cmath>
#include <cstring>

namespace
{
// Bits of a request's fFlags, which may be combined: 0x19 sets volume and pan and commits at once.
enum : uint32_t
{
    kCommit = 0x01,
    kRoute = 0x02,
    kUnroute = 0x04,
    kVolume = 0x08,
    kPan = 0x10,
    kEnable = 0x20,
    kDisable = 0x40,
    kReset = 0x80,
};
// Sent as the output of an unrouted input.
const uint32_t kNoBus = 0xFFFF;

[[noreturn]] void Refuse()
{
    ORVO_THROW(kOrvoHALError, kAudioHardwareIllegalOperationError);
}

CFMutableDictionaryRef NewDictionary()
{
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ORVO_DEMAND(d);
    return d;
}

// Carries a float's bits unchanged in an integer property, where a plain cast would drop the
// fraction: 1.0f becomes 0x3F800000, not 1.
int32_t Pattern(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
} // namespace

SequencerVardexAPI::SequencerVardexAPI(PlugInDevice* device) : fDevice(device) {}

SequencerVardexAPI::~SequencerVardexAPI()
{
    // Changes queued but never committed are dropped unsent.
    if (fPending)
        CFRelease(fPending);
}

void SequencerVardexAPI::ControlVardex(OrvoCoreAudio::VardexControl r)
{
    // Work on a copy of the flags: steps below clear those that turn out to need no change, and
    // later steps trust what is left. All refusals come before the cache or the queue is touched.
    uint32_t flags = r.fFlags;
    if (flags & ~kCommit)
    {
        // A volume or pan that is no finite number is refused like one out of range.
        if (flags & kVolume)
        {
            if (!std::isfinite(r.fVolume) || r.fVolume < 0)
                Refuse();
            // Too loud is clamped, not refused, so 1.5 is handled as 1, whereas a pan outside 0 to
            // 1 is refused.
            if (r.fVolume > 1)
                r.fVolume = 1;
        }
        if ((flags & kPan) && (!std::isfinite(r.fPan) || r.fPan < 0 || r.fPan > 1))
            Refuse();
        if ((flags & (kRoute | kUnroute)) == (kRoute | kUnroute))
            Refuse();

        uint32_t input = 0, output = r.fOutput;
        if (flags & (kRoute | kUnroute | kVolume | kPan))
        {
            if (!fDevice->ConvertInputChannelToSeqVardexInput(r.fInput, &input))
                Refuse();
            if (flags & kRoute)
            {
                // Only odd output channel numbers are accepted: 3 passes, 4 is refused.
                if ((r.fOutput & 1) == 0)
                    Refuse();
                // A channel the model has no bus for is not routed: nothing of the route is sent.
                uint32_t bus = 0;
                if (fDevice->ConvertOutputChannelToSeqVardexBus(r.fOutput, &bus))
                    output = bus;
                else
                    flags &= ~kRoute;
            }
            if (flags & kUnroute)
            {
                // From here an unroute is a route to kNoBus, so the code below handles one case.
                // Asking for both was refused above, so no real bus is overwritten.
                flags |= kRoute;
                output = kNoBus;
            }
        }

        if ((flags & (kRoute | kVolume | kPan)) && input <= 31)
        {
            Channel& c = fChannels[input];
            if (flags & kRoute)
            {
                if (output == c.fOutput)
                    flags &= ~kRoute;
                else
                    c.fOutput = static_cast<uint8_t>(output);
            }
            if (flags & kVolume)
            {
                // Compared after clamping, so 1.5 following 1 counts as a repeat. A cleared flag
                // means no entry and no action bit.
                if (r.fVolume == c.fVolume)
                    flags &= ~kVolume;
                else
                    c.fVolume = r.fVolume;
            }
            if (flags & kPan)
            {
                if (r.fPan == c.fPan)
                    flags &= ~kPan;
                else
                    c.fPan = r.fPan;
            }
        }

        CFMutableDictionaryRef entry = NewDictionary();
        if (flags & kReset)
        {
            AddBoolToDictionary(entry, CFSTR("Reset"), true);
            // Later requests must be compared with the default values, not with those from before
            // the reset.
            for (Channel& c : fChannels)
                c = Channel();
        }
        if (flags & kEnable)
            AddBoolToDictionary(entry, CFSTR("Enable"), true);
        else if (flags & kDisable)
            AddBoolToDictionary(entry, CFSTR("Enable"), false);
        if ((flags & (kRoute | kVolume | kPan)) && input <= 31)
        {
            const bool floats = fDevice->SequencerValuesAsFloats();
            AddNumberToDictionary(entry, CFSTR("Input"), static_cast<int32_t>(input));
            if (flags & kRoute)
                AddNumberToDictionary(entry, CFSTR("Output"), static_cast<int32_t>(output));
            // Devices take either float bits or fixed point, where a volume of 0.5 becomes 16384.
            if (flags & kVolume)
                AddNumberToDictionary(entry, CFSTR("Volume"),
                                      floats ? Pattern(r.fVolume) : static_cast<int32_t>(r.fVolume * 32768));
            // The float form is rescaled from 0..1 to -1..1, so the centre 0.5 becomes 0; in fixed
            // point it becomes 64.
            if (flags & kPan)
                AddNumberToDictionary(entry, CFSTR("Pan"),
                                      floats ? Pattern(2 * r.fPan - 1) : static_cast<int32_t>(r.fPan * 128));
        }
        // The entry is empty when every value was a repeat, and then nothing is queued.
        if (CFDictionaryGetCount(entry) > 0)
        {
            CFMutableDictionaryRef change = NewDictionary();
            CFDictionarySetValue(change, CFSTR("Property"), CFSTR("SequencerVardex"));
            CFDictionarySetValue(change, CFSTR("Value"), entry);
            Queue(change);
        }
        CFRelease(entry);
        // The bits add up over calls until Commit: a route followed by a volume change gives 3, as
        // does a reset alone.
        if (flags & (kRoute | kEnable | kDisable | kReset))
            fActions |= 0x1;
        if (flags & (kVolume | kPan | kReset))
            fActions |= 0x2;
    }
    if (flags & kCommit)
        Commit();
}

// Takes over the caller's reference to change on success and failure alike; the array holds its
// own.
void SequencerVardexAPI::Queue(CFMutableDictionaryRef change)
{
    if (!fPending)
    {
        fPending = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        if (!fPending)
        {
            CFRelease(change);
            ORVO_THROW(kOrvoOSError, kOrvoOutOfMemory);
        }
    }
    CFArrayAppendValue(fPending, change);
    CFRelease(change);
}

void SequencerVardexAPI::Commit()
{
    // The action goes in after the changes it covers. Clearing fActions once it is queued keeps a
    // commit repeated after a failed send from adding it twice, as the kept list already holds it.
    if (fActions)
    {
        CFMutableDictionaryRef change = NewDictionary();
        CFDictionarySetValue(change, CFSTR("Property"), CFSTR("Action"));
        AddNumberToDictionary(change, CFSTR("Value"), static_cast<int32_t>(fActions));
        Queue(change);
        fActions = 0;
    }
    if (fPending)
    {
        fDevice->SendProperty(CFSTR("Set"), fPending); // raises and keeps the list on a failure
        CFRelease(fPending);
        fPending = nullptr;
    }
}
