// Notification centers. The distributed center carries notifications between the programs of one
// user on the session message bus; an observer hears them on the run loop of the thread that added
// it, and only from senders running as the same user.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

CF_EXTERN_C_BEGIN

typedef struct __CFNotificationCenter* CFNotificationCenterRef;
typedef CFStringRef CFNotificationName;

typedef void (*CFNotificationCallback)(CFNotificationCenterRef center, void* observer,
                                       CFNotificationName name, const void* object, CFDictionaryRef userInfo);

typedef CFIndex CFNotificationSuspensionBehavior;
enum
{
    CFNotificationSuspensionBehaviorDrop = 1,
    CFNotificationSuspensionBehaviorCoalesce = 2,
    CFNotificationSuspensionBehaviorHold = 3,
    CFNotificationSuspensionBehaviorDeliverImmediately = 4
};

enum
{
    kCFNotificationDeliverImmediately = (1UL << 0),
    kCFNotificationPostToAllSessions = (1UL << 1)
};

// The process's one distributed center. It connects to the session message bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) when first used and again on later calls
// while it has no connection; without a bus it says so once on stderr, posts nothing and delivers
// nothing. Programs are never suspended, so every suspension behaviour delivers at once.
CFNotificationCenterRef CFNotificationCenterGetDistributedCenter(void);

// name and object (a string, or null) select what the observer hears; null matches any. The
// callback runs on the run loop of the calling thread (in its common modes) until the observer is
// removed. The observer pointer is not retained.
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callBack, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior suspensionBehavior);
// Removes the observer's registrations with this name and object (null: any); notifications queued
// for them are dropped.
void CFNotificationCenterRemoveObserver(CFNotificationCenterRef center, const void* observer,
                                        CFStringRef name, const void* object);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);

// object must be a string or null; userInfo is a property-list dictionary or null. Nothing is sent
// when the name is null, the object is not a string, or userInfo cannot be written as a property
// list. Returns when the message has been handed to the bus.
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name,
                                          const void* object, CFDictionaryRef userInfo,
                                          Boolean deliverImmediately);
void CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterRef center, CFNotificationName name,
                                                     const void* object, CFDictionaryRef userInfo,
                                                     CFOptionFlags options);

CF_EXTERN_C_END
