// Plug-ins on bundles: the factory and type tables read from Info.plist, instance creation through
// the factory function the bundle's shared object exports, and the instance counts that keep a
// plug-in's code loaded while its objects live.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CFInternal.h"
#include "CoreFoundation/CFPlugIn.h"

using namespace cfpriv;

namespace
{

using Key = std::string; // the 16 bytes of a UUID

// One factory known to the process, found by its UUID. An entry is in one of three states: with
// fPlugIn set it belongs to a living plug-in; with only fFunction set it is the program's own;
// with both null its plug-in is gone and it stays just to count down the instances left.
struct Factory
{
    Key fID;
    CFBundleRef fPlugIn = nullptr; // null: the program's own factory, or its plug-in is gone
    std::string fFunctionName;
    // For a plug-in's factory this stays null until the first instance is asked for, and is then
    // looked up by fFunctionName. For the program's own factory it is set at registration.
    CFPlugInFactoryFunction fFunction = nullptr;
    // Holds no type twice, as both places that add to it search it first. An instance is made only
    // for a type listed here.
    std::vector<Key> fTypes;
    // Changed only by the add and remove calls, not by instance creation itself; never falls below
    // zero.
    long fInstances = 0;
};

struct PlugInRecord
{
    // May name factories whose entry belongs to another plug-in, so this list, not Factories(),
    // answers what a plug-in itself declares.
    std::vector<std::pair<Key, Key>> fDeclared; // (type, factory) in the order read
};

// Not recursive: a bundle being freed takes it in PlugInBundleFreed, so a reference that may be
// the last must not be released while it is held.
std::mutex gPlugInLock; // guards both tables
// Made on first use and kept to process exit (bundles may go during static destruction).
std::vector<Factory>& Factories()
{
    static auto* factories = new std::vector<Factory>();
    return *factories;
}
std::map<CFBundleRef, PlugInRecord>& PlugIns()
{
    static auto* plugIns = new std::map<CFBundleRef, PlugInRecord>();
    return *plugIns;
}

// Compares UUIDs by content, so two UUID objects with equal bytes give the same key. The explicit
// length matters: a UUID may hold zero bytes, at which a plain C string would end.
Key KeyOf(CFUUIDRef uuid)
{
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    return Key(reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// The key must hold a full 16 bytes, as KeyOf makes it. The caller owns the UUID returned.
CFUUIDRef UUIDOf(const Key& key)
{
    CFUUIDBytes bytes;
    std::memcpy(&bytes, key.data(), sizeof bytes);
    return CFUUIDCreateFromUUIDBytes(nullptr, bytes);
}

// On failure out is left as it was, so callers use it only after a true result.
bool ParseKey(CFTypeRef text, Key& out)
{
    if (!IsType(text, kTypeString))
        return false;
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(text));
    if (!uuid)
        return false;
    out = KeyOf(uuid);
    CFRelease(uuid);
    return true;
}

// Call with gPlugInLock held. The pointer leads into the vector, so it is good only until an entry
// is added or erased, and not after the lock is let go.
Factory* Find(const Key& id)
{
    for (Factory& f : Factories())
        if (f.fID == id)
            return &f;
    return nullptr;
}

CFArrayRef ArrayOf(const std::vector<Key>& keys)
{
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const Key& k : keys)
    {
        CFUUIDRef uuid = UUIDOf(k);
        CFArrayAppendValue(out, uuid);
        // The array's callbacks retained the UUID, so the reference from UUIDOf is given back
        // here; the array is then its owner.
        CFRelease(uuid);
    }
    return out;
}

// Reads the two tables of a plug-in's Info.plist; entries that are not UUID texts, and factories
// named in the types without a function, are left out.
PlugInRecord ReadDeclarations(CFBundleRef bundle, std::vector<std::pair<Key, std::string>>& functions)
{
    // Example: factories {F1: "MakeA", F2: "MakeB"} and types {T1: [F1, F3], T2: [F1]} give two
    // functions and the pairs (T1, F1) and (T2, F1). F3 has no function and is dropped; F2 stays
    // in functions, but no pair names it, so CFPlugInCreate makes no entry for it.
    PlugInRecord record;
    CFTypeRef factories = CFBundleGetValueForInfoDictionaryKey(bundle, kCFPlugInFactoriesKey);
    CFTypeRef types = CFBundleGetValueForInfoDictionaryKey(bundle, kCFPlugInTypesKey);
    // Both tables are needed: without either one there are no pairs, and the plug-in declares
    // nothing.
    if (!IsType(factories, kTypeDictionary) || !IsType(types, kTypeDictionary))
        return record;
    auto dict = static_cast<CFDictionaryRef>(factories);
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
    {
        Key id;
        if (ParseKey(keys[static_cast<size_t>(i)], id) && IsType(values[static_cast<size_t>(i)], kTypeString))
            functions.emplace_back(id, ToUtf8(static_cast<CFStringRef>(values[static_cast<size_t>(i)])));
    }
    auto typeDict = static_cast<CFDictionaryRef>(types);
    n = CFDictionaryGetCount(typeDict);
    keys.assign(static_cast<size_t>(n), nullptr);
    values.assign(static_cast<size_t>(n), nullptr);
    CFDictionaryGetKeysAndValues(typeDict, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i)
    {
        Key type;
        if (!ParseKey(keys[static_cast<size_t>(i)], type) ||
            !IsType(values[static_cast<size_t>(i)], kTypeArray))
            continue;
        auto list = static_cast<CFArrayRef>(values[static_cast<size_t>(i)]);
        for (CFIndex j = 0; j < CFArrayGetCount(list); ++j)
        {
            Key factory;
            if (!ParseKey(CFArrayGetValueAtIndex(list, j), factory))
                continue;
            // This search is why the factories table is read before the types table.
            bool hasFunction = std::any_of(functions.begin(), functions.end(),
                                           [&](const auto& f) { return f.first == factory; });
            if (hasFunction)
                record.fDeclared.emplace_back(type, factory);
        }
    }
    return record;
}

} // namespace

namespace cfpriv
{
// Called by a bundle that is being freed: its factories are forgotten. True when instances of them
// still live, so that the bundle keeps its code loaded.
bool PlugInBundleFreed(CFBundleRef bundle)
{
    std::lock_guard<std::mutex> hold(gPlugInLock);
    // Nothing erased means the bundle never went through CFPlugInCreate, so no factory entry
    // points to it.
    if (PlugIns().erase(bundle) == 0)
        return false;
    bool inUse = false;
    auto& all = Factories();
    for (auto it = all.begin(); it != all.end();)
    {
        if (it->fPlugIn != bundle)
        {
            ++it;
            continue;
        }
        // Entries without instances are erased at once; the others lose everything that could
        // start new code and wait for CFPlugInRemoveInstanceForFactory to count them out.
        if (it->fInstances > 0)
        {
            // Its objects still run the plug-in's code: counted on, but no longer creatable.
            inUse = true;
            it->fPlugIn = nullptr;
            it->fFunction = nullptr;
            it->fFunctionName.clear();
            ++it;
        }
        else
            it = all.erase(it);
    }
    return inUse;
}
} // namespace cfpriv

extern "C"
{

    CF_DEFINE_CONSTANT_STRING(kCFPlugInFactoriesKey, "CFPlugInFactories")
    CF_DEFINE_CONSTANT_STRING(kCFPlugInTypesKey, "CFPlugInTypes")

    CFTypeID CFPlugInGetTypeID(void)
    {
        return CFBundleGetTypeID();
    }

    CFPlugInRef CFPlugInCreate(CFAllocatorRef allocator, CFURLRef plugInURL)
    {
        CFBundleRef bundle = CFBundleCreate(allocator, plugInURL);
        if (!bundle)
            return nullptr;
        std::vector<std::pair<Key, std::string>> functions;
        // Held from the check to the final record, so two threads creating the same plug-in cannot
        // both register its factories.
        std::lock_guard<std::mutex> hold(gPlugInLock);
        // Already registered: the tables stay as they are, and the caller still gets the reference
        // CFBundleCreate gave.
        if (PlugIns().count(bundle))
            return bundle;
        PlugInRecord record = ReadDeclarations(bundle, functions);
        for (const auto& [type, factoryID] : record.fDeclared)
        {
            // Looked up anew for each pair, as the push_back below may move the entries. With the
            // pairs (T1, F1) and (T2, F1), the first makes F1's entry and the second finds it and
            // only adds T2.
            Factory* f = Find(factoryID);
            if (!f)
            {
                Factory made;
                made.fID = factoryID;
                made.fPlugIn = bundle;
                for (const auto& [id, name] : functions)
                    if (id == factoryID)
                        made.fFunctionName = name;
                Factories().push_back(made);
                f = &Factories().back();
            }
            // A factory that another owner registered first gains no types from this bundle; the
            // declaration is kept only in the record.
            if (f->fPlugIn == bundle &&
                std::find(f->fTypes.begin(), f->fTypes.end(), type) == f->fTypes.end())
                f->fTypes.push_back(type);
        }
        // Stored even when empty: its presence marks the bundle as read, and lets
        // PlugInBundleFreed recognise it.
        PlugIns()[bundle] = std::move(record);
        return bundle;
    }

    CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn)
    {
        return IsType(plugIn, kTypeBundle) ? plugIn : nullptr;
    }

    CFArrayRef CFPlugInFindFactoriesForPlugInType(CFUUIDRef typeUUID)
    {
        std::vector<Key> found;
        if (IsType(typeUUID, kTypeUUID))
        {
            Key type = KeyOf(typeUUID);
            std::lock_guard<std::mutex> hold(gPlugInLock);
            // Entries with neither plug-in nor function only count remaining instances and cannot
            // make new ones, so they are passed over.
            for (const Factory& f : Factories())
                if ((f.fPlugIn || f.fFunction) &&
                    std::find(f.fTypes.begin(), f.fTypes.end(), type) != f.fTypes.end())
                    found.push_back(f.fID);
        }
        return ArrayOf(found);
    }

    CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn)
    {
        if (!IsType(typeUUID, kTypeUUID) || !IsType(plugIn, kTypeBundle))
            return nullptr;
        Key type = KeyOf(typeUUID);
        std::vector<Key> found;
        {
            std::lock_guard<std::mutex> hold(gPlugInLock);
            auto it = PlugIns().find(plugIn);
            if (it == PlugIns().end())
                return nullptr;
            // One type's array may name a factory twice; it is reported once, at its first place.
            for (const auto& [t, factory] : it->second.fDeclared)
                if (t == type && std::find(found.begin(), found.end(), factory) == found.end())
                    found.push_back(factory);
        }
        return found.empty() ? nullptr : ArrayOf(found);
    }

    void* CFPlugInInstanceCreate(CFAllocatorRef allocator, CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
    {
        if (!IsType(factoryUUID, kTypeUUID) || !IsType(typeUUID, kTypeUUID))
            return nullptr;
        CFPlugInFactoryFunction function = nullptr;
        CFBundleRef holder = nullptr;
        {
            std::lock_guard<std::mutex> hold(gPlugInLock);
            Factory* f = Find(KeyOf(factoryUUID));
            if (!f || std::find(f->fTypes.begin(), f->fTypes.end(), KeyOf(typeUUID)) == f->fTypes.end())
                return nullptr;
            // A function found earlier is reused. When the lookup fails, fFunction stays null and
            // the next call tries again.
            function = f->fFunction;
            if (!function && f->fPlugIn)
            {
                CFStringRef name = StringFromUtf8(f->fFunctionName);
                if (name)
                {
                    function = reinterpret_cast<CFPlugInFactoryFunction>(
                        CFBundleGetFunctionPointerForName(f->fPlugIn, name));
                    CFRelease(name);
                }
                f->fFunction = function;
            }
            if (!function)
                return nullptr;
            // The plug-in stays while its factory runs, even if another thread releases it.
            holder = f->fPlugIn;
            // Retained under the lock, so the bundle found in the entry cannot be let go between
            // this point and the call below.
            if (holder)
                CFRetain(holder);
        }
        // Let go also when the function throws: a plug-in kept by a lost reference would keep its
        // factories, and every later bundle declaring them would make instances with its code.
        std::unique_ptr<const void, void (*)(CFTypeRef)> release(holder, [](CFTypeRef b) { CFRelease(b); });
        // Called without the lock, because a factory function may call
        // CFPlugInAddInstanceForFactory, which takes it. The instance must be counted before this
        // returns: letting go of holder may free the plug-in, and PlugInBundleFreed keeps the code
        // only for counted instances.
        return function(allocator, typeUUID);
    }

    Boolean CFPlugInRegisterFactoryFunction(CFUUIDRef factoryUUID, CFPlugInFactoryFunction func)
    {
        if (!IsType(factoryUUID, kTypeUUID) || !func)
            return false;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        Key id = KeyOf(factoryUUID);
        // One UUID has one entry, whoever owns it; a second registration is refused and the first
        // function stays.
        if (Find(id))
            return false;
        Factory made;
        made.fID = id;
        made.fFunction = func;
        // The new entry makes no types yet: until CFPlugInRegisterPlugInType adds one, it is not
        // found by type and creates nothing.
        Factories().push_back(made);
        return true;
    }

    Boolean CFPlugInUnregisterFactory(CFUUIDRef factoryUUID)
    {
        if (!IsType(factoryUUID, kTypeUUID))
            return false;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        auto& all = Factories();
        Key id = KeyOf(factoryUUID);
        auto it = std::find_if(all.begin(), all.end(), [&](const Factory& f) { return f.fID == id; });
        // A living plug-in's factories cannot be unregistered here; they go when its bundle is
        // freed.
        if (it == all.end() || it->fPlugIn)
            return false;
        all.erase(it);
        return true;
    }

    // Works for a plug-in's factory too, but changes only the shared entry:
    // CFPlugInFindFactoriesForPlugInTypeInPlugIn reads the declarations and does not show the
    // added type. Adding a type again succeeds and changes nothing.
    Boolean CFPlugInRegisterPlugInType(CFUUIDRef factoryUUID, CFUUIDRef typeUUID)
    {
        if (!IsType(factoryUUID, kTypeUUID) || !IsType(typeUUID, kTypeUUID))
            return false;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        Factory* f = Find(KeyOf(factoryUUID));
        if (!f)
            return false;
        Key type = KeyOf(typeUUID);
        if (std::find(f->fTypes.begin(), f->fTypes.end(), type) == f->fTypes.end())
            f->fTypes.push_back(type);
        return true;
    }

    void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID)
    {
        if (!IsType(factoryID, kTypeUUID))
            return;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        if (Factory* f = Find(KeyOf(factoryID)))
            ++f->fInstances;
    }

    void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID)
    {
        if (!IsType(factoryID, kTypeUUID))
            return;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        auto& all = Factories();
        Key id = KeyOf(factoryID);
        for (auto it = all.begin(); it != all.end(); ++it)
        {
            // An unmatched remove is ignored, so the count cannot go negative.
            if (it->fID != id || it->fInstances == 0)
                continue;
            --it->fInstances;
            // A factory whose plug-in went while it had instances is dropped with the last of them
            // (its code stays loaded: the instance's own code is still returning from this call).
            if (it->fInstances == 0 && !it->fPlugIn && !it->fFunction)
                all.erase(it);
            // Leaving here is also needed after the erase, which makes the iterator invalid.
            return;
        }
    }

    CFIndex CFPlugInGetInstanceCountForFactory(CFUUIDRef factoryID)
    {
        if (!IsType(factoryID, kTypeUUID))
            return 0;
        std::lock_guard<std::mutex> hold(gPlugInLock);
        Factory* f = Find(KeyOf(factoryID));
        return f ? f->fInstances : 0;
    }

} // extern "C"
