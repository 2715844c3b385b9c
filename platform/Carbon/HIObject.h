// Objects with a class, registered by identifier; views are objects of kHIViewClassID or of a
// class derived from it.
#pragma once

#include "Carbon/CarbonEvents.h"
#include "CoreFoundation/CFString.h"

CF_EXTERN_C_BEGIN

typedef struct OpaqueHIObjectClassRef* HIObjectClassRef;

// Registers a class derived from inBaseClassID (null or kHIViewClassID). The handler gets the
// listed events of each object of the class, before any handler installed later on the object:
//   construct (kEventParamHIObjectInstance, typeHIObjectRef: the new object; the handler may store
//     its instance data there as typeVoidPtr, which then becomes the handler's user data; otherwise
//     the user data stays inConstructData),
//   initialize (the event given to HIObjectCreate; CallNextEventHandler runs the base class's
//     initialisation),
//   destruct (when the object's last reference goes).
// hiObjectClassExistsErr when the identifier is taken.
OSStatus HIObjectRegisterSubclass(CFStringRef inClassID, CFStringRef inBaseClassID, OptionBits inOptions,
                                  EventHandlerUPP inConstructProc, ItemCount inNumEvents,
                                  const EventTypeSpec* inEventList, void* inConstructData,
                                  HIObjectClassRef* outClassRef);
OSStatus HIObjectUnregisterClass(HIObjectClassRef inClassRef);
// Makes an object of the class (reference count 1; CFRelease releases it). A failing initialisation
// destroys the object again and returns its status.
OSStatus HIObjectCreate(CFStringRef inClassID, EventRef inConstructData, HIObjectRef* outObject);
Boolean HIObjectIsOfClass(HIObjectRef inObject, CFStringRef inObjectClassID);
EventTargetRef HIObjectGetEventTarget(HIObjectRef inObject);

#define kHIViewClassID CFSTR("platform.hiview")

CF_EXTERN_C_END
