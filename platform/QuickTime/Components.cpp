/*
 * Keeps registered components and their open instances in one process-wide registry and routes
 * calls to their entry points. Callers hold record addresses as identifiers, which are looked up
 * in the registry before use. Opening creates an instance record and sends the open selector;
 * later calls go through CallComponent, which copies the entry point and storage out under the
 * lock and calls after releasing it. Closing sends the close selector first and removes the record
 * afterwards.
 */
#include "QuickTime/Components.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ComponentRecord
{
    ComponentDescription description;
    ComponentRoutineUPP entry;
    std::string name; // Pascal string bytes, length byte first
    // Open instances, counted from before the open selector runs; UnregisterComponent refuses
    // while it is above zero.
    int instances = 0;
};

struct ComponentInstanceRecord
{
    // Stays valid for the life of the instance, because a component with instances cannot be
    // unregistered.
    ComponentRecord* component;
    Handle storage = nullptr; // not owned
};

namespace
{
struct Registry
{
    std::mutex lock;
    // Records are held by pointer so that their addresses, which callers keep, do not change when
    // the vector grows.
    std::vector<std::unique_ptr<ComponentRecord>> components; // in registration order
    std::vector<std::unique_ptr<ComponentInstanceRecord>> instances;

    ComponentRecord* Find(Component c)
    {
        // The argument is only compared, not dereferenced, so null or an unknown value simply
        // finds nothing.
        for (auto& r : components)
            if (r.get() == c)
                return r.get();
        return nullptr;
    }
    ComponentInstanceRecord* Find(ComponentInstance ci)
    {
        for (auto& r : instances)
            if (r.get() == ci)
                return r.get();
        return nullptr;
    }
};

Registry& TheRegistry()
{
    // Built on first use, so a registration made during static initialization already finds it
    // ready.
    static Registry registry;
    return registry;
}

bool Accepts(const ComponentDescription& looking, const ComponentDescription& d)
{
    // Zero fields match anything, and flags count only where the mask has bits. With mask 3 and
    // wanted flags 1, a component with flags 5 passes (5 & 3 is 1) and one with flags 7 does not
    // (7 & 3 is 3).
    return (!looking.componentType || looking.componentType == d.componentType) &&
           (!looking.componentSubType || looking.componentSubType == d.componentSubType) &&
           (!looking.componentManufacturer || looking.componentManufacturer == d.componentManufacturer) &&
           (d.componentFlags & looking.componentFlagsMask) ==
               (looking.componentFlags & looking.componentFlagsMask);
}

// The entry point and storage of an open instance, read under the lock; false when not open.
bool Target(ComponentInstance instance, ComponentRoutineUPP& entry, Handle& storage)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    ComponentInstanceRecord* r = reg.Find(instance);
    if (!r)
        return false;
    // Both values are copied out because the record may be looked at only while the lock is held.
    entry = r->component->entry;
    storage = r->storage;
    return true;
}

void Forget(ComponentInstance instance)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    auto it = std::find_if(reg.instances.begin(), reg.instances.end(),
                           [instance](const auto& r) { return r.get() == instance; });
    if (it == reg.instances.end())
        return;
    // The count is lowered before the erase, which destroys the record it is reached through. An
    // instance already gone returns earlier, so it is not counted down twice.
    --(*it)->component->instances;
    reg.instances.erase(it);
}
} // namespace

Component RegisterComponent(const ComponentDescription* description, ComponentRoutineUPP entry, SInt16,
                            Handle name, Handle, Handle)
{
    if (!description || !entry)
        return nullptr;
    auto record = std::make_unique<ComponentRecord>();
    record->description = *description;
    record->entry = entry;
    if (name && *name && GetHandleSize(name) > 0)
    {
        const Size size = GetHandleSize(name);
        // The length byte is read as unsigned and cut to what the handle holds. A 4-byte handle
        // with length byte 10 gives length 3, and the stored length byte is set to 3 to match.
        const size_t length =
            std::min<size_t>(static_cast<unsigned char>((*name)[0]), static_cast<size_t>(size - 1));
        record->name.assign(*name, length + 1);
        record->name[0] = static_cast<char>(length);
    }
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    // Nothing checks for an equal description, so registering twice makes two components.
    reg.components.push_back(std::move(record));
    return reg.components.back().get();
}

OSErr UnregisterComponent(Component component)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    ComponentRecord* r = reg.Find(component);
    if (!r)
        return invalidComponentID;
    if (r->instances > 0)
        return validInstancesExist;
    reg.components.erase(std::find_if(reg.components.begin(), reg.components.end(),
                                      [r](const auto& c) { return c.get() == r; }));
    return noErr;
}

Component FindNextComponent(Component after, const ComponentDescription* looking)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    auto it = reg.components.begin();
    if (after)
    {
        it = std::find_if(reg.components.begin(), reg.components.end(),
                          [after](const auto& c) { return c.get() == after; });
        // An unknown starting component ends the search instead of starting it over, so a loop
        // over components stops here.
        if (it == reg.components.end())
            return nullptr;
        ++it;
    }
    for (; it != reg.components.end(); ++it)
        if (!looking || Accepts(*looking, (*it)->description))
            return it->get();
    return nullptr;
}

long CountComponents(const ComponentDescription* looking)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    return static_cast<long>(std::count_if(reg.components.begin(), reg.components.end(),
                                           [looking](const auto& c)
                                           { return !looking || Accepts(*looking, c->description); }));
}

OSErr GetComponentInfo(Component component, ComponentDescription* description, Handle name, Handle, Handle)
{
    // The name is copied under the lock, and the caller's handle is resized only after its
    // release.
    std::string text;
    {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> hold(reg.lock);
        ComponentRecord* r = reg.Find(component);
        if (!r)
        {
            // The cast serves the address comparison only; this is how an open instance stands for
            // its component.
            ComponentInstanceRecord* open = reg.Find(reinterpret_cast<ComponentInstance>(component));
            r = open ? open->component : nullptr;
        }
        if (!r)
            return invalidComponentID;
        if (description)
            *description = r->description;
        // A component without a name gives a single zero byte, the empty Pascal string.
        text = r->name.empty() ? std::string(1, '\0') : r->name;
    }
    if (name)
    {
        SetHandleSize(name, static_cast<Size>(text.size()));
        if (MemError() != noErr)
            return MemError();
        std::memcpy(*name, text.data(), text.size());
    }
    return noErr;
}

OSErr OpenAComponent(Component component, ComponentInstance* instance)
{
    if (!instance)
        return paramErr;
    *instance = nullptr;
    ComponentInstance opened;
    ComponentRoutineUPP entry;
    {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> hold(reg.lock);
        ComponentRecord* r = reg.Find(component);
        if (!r)
            return invalidComponentID;
        auto record = std::make_unique<ComponentInstanceRecord>();
        record->component = r;
        // Counting before the open selector runs keeps the component from being unregistered
        // during that call.
        ++r->instances;
        opened = record.get();
        entry = r->entry;
        // The record has to be in the registry before the entry point runs, or the component could
        // not set its storage while opening.
        reg.instances.push_back(std::move(record));
    }
    ComponentParameters open{};
    open.what = kComponentOpenSelect;
    open.paramSize = sizeof(uintptr_t);
    open.params[0] = ComponentParamSlot(opened);
    // Called directly with null storage, since the instance has none yet.
    const ComponentResult result = entry(&open, nullptr);
    if (result != noErr)
    {
        // Goes through the registry this time, so the close selector receives whatever storage the
        // failed open had set and can release it.
        CallComponentSelector(opened, kComponentCloseSelect, opened);
        Forget(opened);
        return static_cast<OSErr>(result);
    }
    *instance = opened;
    return noErr;
}

ComponentInstance OpenComponent(Component component)
{
    ComponentInstance instance = nullptr;
    // The error code is dropped; on failure the instance stays null.
    OpenAComponent(component, &instance);
    return instance;
}

OSErr CloseComponent(ComponentInstance instance)
{
    ComponentRoutineUPP entry;
    Handle storage;
    // Used here only to test that the instance is open; the two values are not needed.
    if (!Target(instance, entry, storage))
        return static_cast<OSErr>(badComponentInstance);
    const ComponentResult result = CallComponentSelector(instance, kComponentCloseSelect, instance);
    // Removal waits until the close selector has run, as that call still needs the storage, and
    // happens whatever the selector returned.
    Forget(instance);
    return static_cast<OSErr>(result);
}

Handle GetComponentInstanceStorage(ComponentInstance instance)
{
    ComponentRoutineUPP entry;
    Handle storage = nullptr;
    return Target(instance, entry, storage) ? storage : nullptr;
}

void SetComponentInstanceStorage(ComponentInstance instance, Handle storage)
{
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> hold(reg.lock);
    // An instance that is not open is ignored without an error. The previous storage is not
    // released here.
    if (ComponentInstanceRecord* r = reg.Find(instance))
        r->storage = storage;
}

ComponentResult CallComponent(ComponentInstance instance, ComponentParameters* params)
{
    ComponentRoutineUPP entry;
    Handle storage;
    if (!params || !Target(instance, entry, storage))
        return badComponentInstance;
    return entry(params, storage);
}

ComponentResult DelegateComponentCall(ComponentParameters* originalParams, ComponentInstance ci)
{
    // The other instance's entry point gets its own storage, while the block goes on unchanged.
    return CallComponent(ci, originalParams);
}

ComponentResult CallComponentCanDo(ComponentInstance instance, SInt16 selector)
{
    return CallComponentSelector(instance, kComponentCanDoSelect, selector);
}

ComponentResult GetComponentVersion(ComponentInstance instance)
{
    return CallComponentSelector(instance, kComponentVersionSelect);
}
