// The media framework's device-abstraction layer as a hardware plug-in sees it: object ids and
// property addresses, the status codes, the plug-in interface the framework calls through, and the
// framework's calls a plug-in makes (object creation, publication, property-changed notices).
#pragma once

#include "CoreFoundation/CoreFoundation.h"

#include <cstdint>

// A four-character code as the framework spells it.
constexpr UInt32 CMIOFourCC(const char (&code)[5])
{
    // Puts the first character in the highest byte: "glob" becomes 0x676C6F62. The array of five
    // is four characters plus the ending zero, so a literal of another length does not compile.
    // Going through UInt8 keeps a negative char from spreading its sign bit into the higher bytes.
    return (UInt32(UInt8(code[0])) << 24) | (UInt32(UInt8(code[1])) << 16) | (UInt32(UInt8(code[2])) << 8) |
           UInt32(UInt8(code[3]));
}

// These five are plain names for UInt32, so the compiler will not notice an id passed where a
// selector or a class belongs.
typedef UInt32 CMIOObjectID;
typedef UInt32 CMIOClassID;
typedef UInt32 CMIOObjectPropertySelector;
typedef UInt32 CMIOObjectPropertyScope;
typedef UInt32 CMIOObjectPropertyElement;

// Names one property of an object: what is asked, for which part of the object, and for which
// element. The selector alone decides the answer in the stream properties; scope and element are
// not looked at there.
struct CMIOObjectPropertyAddress
{
    CMIOObjectPropertySelector mSelector;
    CMIOObjectPropertyScope mScope;
    CMIOObjectPropertyElement mElement;
};

// Zero stands for no object, so it must not be used as the id of a real one.
constexpr CMIOObjectID kCMIOObjectUnknown = 0;
constexpr CMIOObjectID kCMIOObjectSystemObject = 1;

// Class codes are passed to CMIOObjectCreate to say what kind of object the new id is for.
constexpr CMIOClassID kCMIOPlugInClassID = CMIOFourCC("aplg");
constexpr CMIOClassID kCMIODeviceClassID = CMIOFourCC("adev");
constexpr CMIOClassID kCMIOStreamClassID = CMIOFourCC("astr");

constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeGlobal = CMIOFourCC("glob");
constexpr CMIOObjectPropertyScope kCMIODevicePropertyScopeInput = CMIOFourCC("inpt");
constexpr CMIOObjectPropertyScope kCMIODevicePropertyScopeOutput = CMIOFourCC("outp");
// Element 0 means the object as a whole. Together with the global scope it forms the address in
// the notices the stream properties build themselves.
constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementMaster = 0;

// Object properties.
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyName = CMIOFourCC("lnam");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyManufacturer = CMIOFourCC("lmak");
// Device properties.
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceUID = CMIOFourCC("uid ");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyModelUID = CMIOFourCC("muid");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyTransportType = CMIOFourCC("tran");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsAlive = CMIOFourCC("livn");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsRunningSomewhere = CMIOFourCC("goin");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyHogMode = CMIOFourCC("oink");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceMaster = CMIOFourCC("pmnh");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyLinkedCoreAudioDeviceUID = CMIOFourCC("plud");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyLinkedAndSyncedCoreAudioDeviceUID =
    CMIOFourCC("plsd");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyCanProcessRS422Command = CMIOFourCC("r422");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyClientSyncDiscontinuity = CMIOFourCC("pmcs");
constexpr CMIOObjectPropertySelector kCMIODevicePropertySMPTETimeCallback = CMIOFourCC("pmsc");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyStreams = CMIOFourCC("stm#");
// Stream properties.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyDirection = CMIOFourCC("sdir");
// The terminal type and the latency are answered by the stream itself as UInt32 values, without a
// property object.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyTerminalType = CMIOFourCC("term");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyLatency = CMIOFourCC("ltnc");
// The space is the fourth character and part of the code, which is 0x70667420; leaving it out
// would not compile.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFormatDescription = CMIOFourCC("pft ");
// Read as a single CFArrayRef, so the data size is that of one reference however many formats
// there are.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFormatDescriptions = CMIOFourCC("pfta");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFrameRate = CMIOFourCC("nfrt");
// The data is a plain run of Float64 values with no count in front; divide the bytes used by 8 to
// get the number of rates.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFrameRates = CMIOFourCC("nfr#");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyClock = CMIOFourCC("pclk");
// The two time-outs and the event count are served by one property object. A client may write the
// time-outs but not the count.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyNoDataTimeoutInMSec = CMIOFourCC("pmn1");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyDeviceSyncTimeoutInMSec = CMIOFourCC("pmn2");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyNoDataEventCount = CMIOFourCC("pmn3");
// The four output-buffer selectors share one property object, which pairs them by position with
// its stored numbers.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyOutputBufferQueueSize = CMIOFourCC("pmoq");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyOutputBuffersRequiredForStartup = CMIOFourCC("pmos");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyOutputBufferUnderrunCount = CMIOFourCC("pmou");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyOutputBufferRepeatCount = CMIOFourCC("pmor");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyEndOfData = CMIOFourCC("pmed");
// The value is a whole CMTime, not a number of seconds.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFirstOutputPresentationTimeStamp = CMIOFourCC("popt");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyScheduledOutputNotificationProc = CMIOFourCC("sonp");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyInitialPresentationTimeStampForLinkedAndSyncedAudio =
    CMIOFourCC("ipls");

// What a stream tells its client about its queue: a sample was added or taken.
typedef CMIOObjectID CMIOStreamID;
// The refCon is the pointer the client handed to StreamCopyBufferQueue along with this procedure.
typedef void (*CMIODeviceStreamQueueAlteredProc)(CMIOStreamID streamID, void* token, void* refCon);
// The output stream tells its client when a sample went out: its sequence number and host time.
typedef void (*CMIOStreamScheduledOutputNotificationProc)(UInt64 sequenceNumberOfBufferThatWasOutput,
                                                          UInt64 outputHostTime, void* refCon);
// Procedure and refCon travel as one property value, so a client replaces both in a single write.
// A null procedure means that no notifications are wanted.
struct CMIOStreamScheduledOutputNotificationProcAndRefCon
{
    CMIOStreamScheduledOutputNotificationProc scheduledOutputNotificationProc;
    void* scheduledOutputNotificationRefCon;
};

// A value for the transport type property, not a selector, though it is built in the same way.
constexpr UInt32 kIOAudioDeviceTransportTypeOther = CMIOFourCC("othr");

// Status codes.
enum : OSStatus
{
    // Success is 0; the other codes are four characters read as a number, so "!siz" is 0x2173697A.
    // OSStatus is signed, and the codes fit because their first characters are plain ASCII, which
    // leaves the top bit clear.
    kCMIOHardwareNoError = 0,
    kCMIOHardwareNotStoppedError = CMIOFourCC("run "),
    kCMIOHardwareNotRunningError = CMIOFourCC("stop"),
    kCMIOHardwareUnspecifiedError = CMIOFourCC("what"),
    kCMIOHardwareUnknownPropertyError = CMIOFourCC("who?"),
    // Thrown by the stream properties when a fixed-size value is read or written with another byte
    // count.
    kCMIOHardwareBadPropertySizeError = CMIOFourCC("!siz"),
    // Thrown when a client writes a read-only selector, and also when it sets a null format
    // description.
    kCMIOHardwareIllegalOperationError = CMIOFourCC("nope"),
    kCMIOHardwareBadObjectError = CMIOFourCC("!obj"),
    kCMIOHardwareBadDeviceError = CMIOFourCC("!dev"),
    kCMIOHardwareBadStreamError = CMIOFourCC("!str"),
    kCMIOHardwareUnsupportedOperationError = CMIOFourCC("unop"),
    kCMIODevicePermissionsError = CMIOFourCC("!hog"),
    kCMIODeviceUnsupportedFormatError = CMIOFourCC("!dat"),
};

// The structure is only declared here, so code that uses this header can pass the handle around
// but not look inside it.
typedef struct opaqueCMSimpleQueue* CMSimpleQueueRef;

// The framework's type of hardware plug-ins: 30010C1C-93BF-11D8-8B5B-000A95AF9C6A.
#define kCMIOHardwarePlugInTypeID                                                                            \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x30, 0x01, 0x0C, 0x1C, 0x93, 0xBF, 0x11, 0xD8, 0x8B, 0x5B,      \
                                   0x00, 0x0A, 0x95, 0xAF, 0x9C, 0x6A)

struct CMIOHardwarePlugInInterface;
// A pointer to a pointer to the function table, in the COM manner. A call goes through the table
// and passes the reference again as self: (*ref)->Teardown(ref).
typedef CMIOHardwarePlugInInterface** CMIOHardwarePlugInRef;

// The calls the framework makes into a hardware plug-in; every one answers a status (an exception
// that leaves the plug-in becomes its status).
struct CMIOHardwarePlugInInterface
{
    // Members are reached by their position, so a plug-in and its caller must agree on the order
    // of this table, this unused first slot included.
    void* _reserved;
    // Reference counting in the COM style: an AddRef is balanced by one Release.
    UInt32 (*AddRef)(CMIOHardwarePlugInRef self);
    UInt32 (*Release)(CMIOHardwarePlugInRef self);
    // Hands the plug-in the id under which its own object is known, the one it needs when it
    // creates objects below itself.
    OSStatus (*InitializeWithObjectID)(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
    OSStatus (*Teardown)(CMIOHardwarePlugInRef self);
    // Answers yes or no and has no status, so a false result does not say why.
    Boolean (*ObjectHasProperty)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                 const CMIOObjectPropertyAddress* address);
    // The answer comes back through isSettable; the returned status tells whether the question
    // itself succeeded.
    OSStatus (*ObjectIsPropertySettable)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                         const CMIOObjectPropertyAddress* address, Boolean* isSettable);
    // Asked before a read to learn how big a buffer is needed. The qualifier must be the same in
    // both calls when the size depends on it, as with the frame rates of a given format.
    OSStatus (*ObjectGetPropertyDataSize)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                          const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                          const void* qualifierData, UInt32* dataSize);
    // dataSize is the room in the buffer and dataUsed the bytes written, which may be fewer for
    // lists. The format, format list and clock come back as references the caller must release.
    OSStatus (*ObjectGetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                      const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                      const void* qualifierData, UInt32 dataSize, UInt32* dataUsed,
                                      void* data);
    // The data is const and belongs to the caller; a plug-in that keeps a reference from it must
    // retain it.
    OSStatus (*ObjectSetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                      const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                      const void* qualifierData, UInt32 dataSize, const void* data);
    // Takes both ids, since a device can have several streams.
    OSStatus (*DeviceStartStream)(CMIOHardwarePlugInRef self, CMIOObjectID deviceID, CMIOObjectID streamID);
    OSStatus (*DeviceStopStream)(CMIOHardwarePlugInRef self, CMIOObjectID deviceID, CMIOObjectID streamID);
    // The stream's sample queue, retained for the caller; queueAlteredProc hears its changes.
    OSStatus (*StreamCopyBufferQueue)(CMIOHardwarePlugInRef self, CMIOStreamID streamID,
                                      CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                      void* queueAlteredRefCon, CMSimpleQueueRef* queue);
};

// The framework's side, answered by the host of this process (CMIOTestHost).
OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID owningObjectID,
                          CMIOClassID classID, CMIOObjectID* objectID);
// Reports new and dead objects under one owner in a single call. Each count gives the length of
// the array that follows it.
OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID owningObjectID,
                                     UInt32 numberPublishedCMIOObjects,
                                     const CMIOObjectID* publishedCMIOObjects, UInt32 numberDeadCMIOObjects,
                                     const CMIOObjectID* deadCMIOObjects);
// Carries addresses but no values, so a listener reads the property again to learn the new value.
// Store the value before making this call.
OSStatus CMIOObjectPropertiesChanged(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID objectID,
                                     UInt32 numberAddresses, const CMIOObjectPropertyAddress* addresses);
