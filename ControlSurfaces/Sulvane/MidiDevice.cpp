/*
 * Finds the supported surfaces by walking the MIDI sources and then the destinations. Each
 * endpoint is resolved to the unique id of a surface, either through the USB port it is or through
 * the device wired to it. That id is the key under which the two directions meet in one record. A
 * record is classified and given its group properties once both ends are known, and
 * GetAvailableDevices finally drops those that stayed incomplete. The functions keep no state
 * between calls; the group properties live on the MIDI objects.
 */
#include "MidiDevice.h"

#include <cstdio>
#include <cstring>

namespace
{

// Reads a string property; null when it cannot be read. Create rule.
CFStringRef CopyString(MIDIObjectRef object, CFStringRef property)
{
    CFStringRef text = nullptr;
    if (MIDIObjectGetStringProperty(object, property, &text) != noErr)
        return nullptr;
    return text;
}

bool StringStartsWith(MIDIObjectRef object, CFStringRef property, CFStringRef prefix)
{
    // CopyString hands over ownership, so the text is released here. A property that cannot be
    // read counts as no match.
    CFStringRef text = CopyString(object, property);
    if (!text)
        return false;
    bool match = CompareCFStrs(text, prefix);
    CFRelease(text);
    return match;
}

// The 32-bit ids of a data property (host byte order); false when it cannot be read.
bool ReadIDs(MIDIObjectRef object, CFStringRef property, std::vector<SInt32>& ids)
{
    CFDataRef data = nullptr;
    if (MIDIObjectGetDataProperty(object, property, &data) != noErr || !data)
        return false;
    const CFIndex length = CFDataGetLength(data);
    // The division drops an incomplete id at the end: 10 bytes give 2 ids. Empty data succeeds
    // with an empty list, so callers must test for that before taking the first id.
    ids.resize(static_cast<size_t>(length) / sizeof(SInt32));
    if (!ids.empty())
        std::memcpy(ids.data(), CFDataGetBytePtr(data), ids.size() * sizeof(SInt32));
    CFRelease(data);
    return true;
}

// The name of an object into a 255-byte buffer in the system encoding.
bool NameOf(MIDIObjectRef object, char (&name)[255])
{
    CFStringRef text = CopyString(object, kMIDIPropertyName);
    if (!text)
        return false;
    // The conversion fails instead of truncating when the name does not fit with its terminator.
    bool ok = CFStringGetCString(text, name, sizeof name, kCFStringEncodingUTF8);
    CFRelease(text);
    return ok;
}

// Any model not matched above the last line is taken for a HUI, so the result is never 0, the
// value that marks a record as unclassified.
UInt32 Classify(CFStringRef model)
{
    // The extender first: "Mackie Control" is a prefix of its model.
    if (CompareCFStrs(model, CFSTR("Mackie Control Exp")))
        return kSurfaceMackieExtender;
    if (CompareCFStrs(model, CFSTR("Mackie Control")) || CompareCFStrs(model, CFSTR("MCU Pro USB")))
        return kSurfaceMackieControl;
    if (CompareCFStrs(model, CFSTR("SAC-2K")))
        return kSurfaceSAC2K;
    return kSurfaceHUI;
}

// Reads an integer group property of the surface's object, or writes the default when it has none.
SInt32 ReadOrInitialise(MIDIObjectRef object, CFStringRef property, SInt32 fallback)
{
    // Once the default has been written, later scans read the stored value, so a grouping chosen
    // since then is kept.
    SInt32 value = 0;
    if (MIDIObjectGetIntegerProperty(object, property, &value) == noErr)
        return value;
    MIDIObjectSetIntegerProperty(object, property, fallback); // a failed write keeps the default
    return fallback;
}

} // namespace

bool CompareCFStrs(CFStringRef text, CFStringRef prefix)
{
    if (!text || !prefix)
        return false;
    // The anchored search looks only at the start of the text. A miss gives a negative location
    // and zero length, and the length test also turns down an empty prefix.
    CFRange found = CFStringFind(text, prefix, kCFCompareAnchored);
    return found.location == 0 && found.length > 0;
}

bool IsUniqueIDOurDevice(MIDIUniqueID uniqueID)
{
    MIDIObjectRef object = 0;
    MIDIObjectType type = 0;
    if (MIDIObjectFindByUniqueID(uniqueID, &object, &type) != noErr)
        return false;
    // Maker and model must both match. An extender passes too, because its model begins with
    // "Mackie Control"; the USB model is left to IsEndpointAVirtualMIDIPort.
    if (StringStartsWith(object, kMIDIPropertyManufacturer, CFSTR("Mackie")) &&
        (StringStartsWith(object, kMIDIPropertyModel, CFSTR("HUI")) ||
         StringStartsWith(object, kMIDIPropertyModel, CFSTR("Mackie Control"))))
        return true;
    return StringStartsWith(object, kMIDIPropertyManufacturer, CFSTR("Radikal Technologies")) &&
           StringStartsWith(object, kMIDIPropertyModel, CFSTR("SAC-2K"));
}

MIDIUniqueID IsDeviceAttachedToEndpoint(MIDIEndpointRef endpoint)
{
    if (!endpoint)
        return 0;
    // The connection property may hold one integer or an array of ids. The array is tried even
    // when the integer could be read but named some other device, and its first supported id wins.
    SInt32 id = 0;
    if (MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyConnectionUniqueID, &id) == noErr &&
        IsUniqueIDOurDevice(id))
        return id;
    std::vector<SInt32> ids;
    if (!ReadIDs(endpoint, kMIDIPropertyConnectionUniqueID, ids))
        return 0;
    for (SInt32 each : ids)
        if (IsUniqueIDOurDevice(each))
            return each;
    return 0;
}

MIDIUniqueID IsEndpointAVirtualMIDIPort(MIDIEndpointRef endpoint)
{
    if (!endpoint)
        return 0;
    // The id is looked up again as an object, so an id that is returned here can also be resolved
    // by the callers.
    SInt32 id = 0;
    MIDIObjectRef object = 0;
    MIDIObjectType type = 0;
    if (MIDIObjectGetIntegerProperty(endpoint, kMIDIPropertyUniqueID, &id) != noErr ||
        MIDIObjectFindByUniqueID(id, &object, &type) != noErr)
        return 0;
    if (StringStartsWith(object, kMIDIPropertyManufacturer, CFSTR("LOUD Technologies, Inc.")) &&
        StringStartsWith(object, kMIDIPropertyModel, CFSTR("MCU Pro USB")) &&
        StringStartsWith(object, kMIDIPropertyName, CFSTR("Port 1")))
        return id;
    return 0;
}

OSStatus GetEndpointDeviceRef(MIDIEndpointRef endpoint, MIDIDeviceRef* device)
{
    // An endpoint belongs to an entity and the entity to a device, hence two steps. When the first
    // fails, device is left unwritten.
    MIDIEntityRef entity = 0;
    OSStatus status = MIDIEndpointGetEntity(endpoint, &entity);
    if (status != noErr)
        return status;
    return MIDIEntityGetDevice(entity, device);
}

void GetMidiEndpointName(MidiDevice const& device, char* text, size_t size)
{
    if (!text || size == 0)
        return;
    MIDIObjectRef surface = 0;
    MIDIObjectType type = 0;
    char surfaceName[255], portName[255], interfaceName[255];
    // Every lookup comes before the first write to text, so a caller should fill in a default
    // beforehand.
    if (MIDIObjectFindByUniqueID(device.uniqueID, &surface, &type) != noErr ||
        !NameOf(surface, surfaceName) || !NameOf(device.destination, portName))
        return;
    MIDIDeviceRef owner = 0;
    if (GetEndpointDeviceRef(device.destination, &owner) != noErr)
        return;
    // For a USB surface the record holds the id of the device that owns the port, so both are the
    // same object. For a cabled surface the owner is the MIDI interface and the surface is a
    // separate object, so both are named.
    if (owner == surface)
    {
        std::snprintf(text, size, "%s %s", surfaceName, portName);
        return;
    }
    if (!NameOf(owner, interfaceName))
        return;
    std::snprintf(text, size, "%s on %s output %s", surfaceName, interfaceName, portName);
}

void MaybeAddEndPointToDeviceList(MidiDeviceList& list, MIDIEndpointRef endpoint, bool isSource)
{
    // The USB test comes first; only when it gives 0 is the endpoint's connection looked at.
    MIDIUniqueID id = IsEndpointAVirtualMIDIPort(endpoint);
    if (id == 0)
        id = IsDeviceAttachedToEndpoint(endpoint);
    if (id == 0)
        return;

    // An endpoint's id stands for its device, so that both directions of one surface meet.
    MIDIObjectRef object = 0;
    MIDIObjectType type = 0;
    // The source and destination of a USB surface have ids of their own. If they are 101 and 102
    // and both belong to device 100, both become 100 and share a record. An id that already names
    // a device is left alone, and so is one whose owner cannot be found.
    if (MIDIObjectFindByUniqueID(id, &object, &type) == noErr &&
        (type == kMIDIObjectType_Source || type == kMIDIObjectType_Destination ||
         type == kMIDIObjectType_ExternalSource || type == kMIDIObjectType_ExternalDestination))
    {
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        if (MIDIEndpointGetEntity(object, &entity) == noErr && entity &&
            MIDIEntityGetDevice(entity, &device) == noErr && device)
        {
            SInt32 deviceID = 0;
            std::vector<SInt32> ids;
            if (MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &deviceID) == noErr)
                id = deviceID;
            else if (ReadIDs(device, kMIDIPropertyUniqueID, ids) && !ids.empty())
                id = ids.front();
        }
    }

    MidiDevice* record = nullptr;
    for (MidiDevice& each : list)
        if (each.uniqueID == id)
        {
            record = &each;
            break;
        }
    if (!record)
    {
        // The first endpoint only opens the record, with type 0; the opposite direction completes
        // it on a later call.
        list.push_back(MidiDevice{isSource ? endpoint : 0, isSource ? 0 : endpoint, id, 0, 0, 0});
        return;
    }
    (isSource ? record->source : record->destination) = endpoint;
    // Goes on only when both ends are present and the record is unclassified, so a further
    // endpoint of the same surface replaces an end without reading the properties again.
    if (!record->source || !record->destination || record->surfaceType != 0)
        return;

    MIDIObjectRef surface = 0;
    if (MIDIObjectFindByUniqueID(record->uniqueID, &surface, &type) != noErr)
        return;
    // Without a model the type stays 0, and GetAvailableDevices removes the record.
    CFStringRef model = CopyString(surface, kMIDIPropertyModel);
    if (!model)
        return;
    // The unique id as the default position gives ungrouped surfaces distinct positions, while all
    // of them start in group 0.
    record->groupPos = ReadOrInitialise(surface, kGroupPosProperty, record->uniqueID);
    record->groupID = ReadOrInitialise(surface, kGroupIDProperty, 0);
    record->surfaceType = Classify(model);
    CFRelease(model);
}

void GetAvailableDevices(MidiDeviceList& list)
{
    list.clear();
    for (ItemCount i = 0, n = MIDIGetNumberOfSources(); i < n; ++i)
        if (MIDIEndpointRef source = MIDIGetSource(i))
            MaybeAddEndPointToDeviceList(list, source, true);
    for (ItemCount i = 0, n = MIDIGetNumberOfDestinations(); i < n; ++i)
        if (MIDIEndpointRef destination = MIDIGetDestination(i))
            MaybeAddEndPointToDeviceList(list, destination, false);
    // Runs backwards because erasing shifts the later records down: when 2 is erased, 3 moves into
    // its place, and it has been checked already. An empty list ends the loop at once.
    for (size_t i = list.size(); i-- > 0;)
        if (!list[i].source || !list[i].destination || list[i].surfaceType == 0)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}
