#pragma once
// The component registry of the media framework as the plug-ins and their test hosts use it:
// components registered with a description and an entry point, found by description, opened into
// instances with storage of their own, and called through selectors with parameter blocks.
//
// A parameter block carries its parameters in call order, each in a pointer-sized slot; paramSize
// counts the bytes of those slots. Registry calls may come from any thread; an entry point is
// never called with the registry's lock held, so it may open or call other components.
#include "CoreServices/MacMemory.h"
#include "CoreServices/MacTypes.h"

#include <cstdint>
#include <type_traits>

typedef SInt32 ComponentResult;
typedef struct ComponentRecord* Component;
typedef struct ComponentInstanceRecord* ComponentInstance;

struct ComponentDescription
{
    OSType componentType;         // 0 in a search: any
    OSType componentSubType;      // 0 in a search: any
    OSType componentManufacturer; // 0 in a search: any
    UInt32 componentFlags;
    UInt32 componentFlagsMask; // in a search: the flag bits that must match
};

enum
{
    kComponentMaxParams = 16
};

struct ComponentParameters
{
    UInt8 flags;
    UInt8 paramSize; // bytes of the parameter slots used
    SInt16 what;     // the selector
    uintptr_t params[kComponentMaxParams];
};

typedef ComponentResult (*ComponentRoutineProcPtr)(ComponentParameters* params, Handle storage);
typedef ComponentRoutineProcPtr ComponentRoutineUPP;

// Selectors every component answers (the open and close selectors carry the instance).
enum
{
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentCanDoSelect = -3,
    kComponentVersionSelect = -4,
    kComponentRegisterSelect = -5,
    kComponentTargetSelect = -6,
    kComponentUnregisterSelect = -7
};

enum
{
    invalidComponentID = -3000,
    validInstancesExist = -3001,
    badComponentInstance = (ComponentResult)0x80008001,
    badComponentSelector = (ComponentResult)0x80008002
};

// Registers a component; name is a handle holding a Pascal string (copied; may be null), info and
// icon are not kept. Null for a missing description or entry point.
Component RegisterComponent(const ComponentDescription* description, ComponentRoutineUPP entry, SInt16 global,
                            Handle name, Handle info, Handle icon);
// invalidComponentID for an unknown component, validInstancesExist while it has open instances.
OSErr UnregisterComponent(Component component);

// The next registered component after `after` (null: the first) that the description accepts.
Component FindNextComponent(Component after, const ComponentDescription* looking);
long CountComponents(const ComponentDescription* looking);
// Its description and, into name when given, its name; an open instance stands for its component;
// invalidComponentID when unknown.
OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name, Handle info,
                       Handle icon);

// Opens an instance: the component's open selector gets the instance; when that fails the close
// selector runs and no instance remains.
OSErr OpenAComponent(Component component, ComponentInstance* instance);
ComponentInstance OpenComponent(Component component);
// The close selector, then the instance is gone; badComponentInstance when it is not open.
OSErr CloseComponent(ComponentInstance instance);

Handle GetComponentInstanceStorage(ComponentInstance instance);
void SetComponentInstanceStorage(ComponentInstance instance, Handle storage);

// Calls the instance's entry point with a parameter block (its selector in `what`);
// badComponentInstance when the instance is not open.
ComponentResult CallComponent(ComponentInstance instance, ComponentParameters* params);
// Passes a call on to another instance with the same parameter block (its selector included);
// badComponentInstance when that instance is not open.
ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci);
ComponentResult CallComponentCanDo(ComponentInstance instance, SInt16 selector);
ComponentResult GetComponentVersion(ComponentInstance instance);

// A parameter slot from a value (integers, enumerations and pointers) and back.
template <class T> uintptr_t ComponentParamSlot(T value)
{
    static_assert(sizeof(T) <= sizeof(uintptr_t) &&
                      (std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>),
                  "a parameter fits one slot");
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uintptr_t>(value);
}
template <class T> T ComponentParam(const ComponentParameters* params, int index)
{
    static_assert(sizeof(T) <= sizeof(uintptr_t), "a parameter fits one slot");
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(params->params[index]);
    else
        return static_cast<T>(params->params[index]);
}
// The number of parameters a block carries.
inline int ComponentParamCount(const ComponentParameters* params)
{
    return params->paramSize / static_cast<int>(sizeof(uintptr_t));
}

// Calls a selector with its parameters packed into a block, in call order.
template <class... Args>
ComponentResult CallComponentSelector(ComponentInstance instance, SInt16 what, Args... args)
{
    static_assert(sizeof...(Args) <= kComponentMaxParams, "too many parameters");
    ComponentParameters block{};
    block.what = what;
    block.paramSize = static_cast<UInt8>(sizeof...(Args) * sizeof(uintptr_t));
    int i = 0;
    ((block.params[i++] = ComponentParamSlot(args)), ...);
    (void)i;
    return CallComponent(instance, &block);
}
