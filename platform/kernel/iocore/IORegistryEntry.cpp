/*
 * Implements the nodes of a registry graph: each entry carries a property dictionary, arrays of
 * its parents and children, and a numeric ID. Attaching links both sides and puts the child in a
 * global ID table; losing the last parent, or being freed, takes it out again. One global lock
 * guards the links and the table, while a lock in each entry guards its properties. An entry must
 * have passed init before it is attached, since the link arrays are created there. Plane arguments
 * are accepted but ignored, so there is a single graph.
 */
#include "iocore/IORegistryEntry.h"

#include <atomic>
#include <unordered_map>

namespace
{
IORegistryPlane gServicePlane(kIOServicePlane);
std::atomic<uint64_t> gNextEntryID{0x100000100ULL};

// Maps IDs to entries without retaining them, so an entry must be erased before its memory goes.
// Callers hold registryLock() around each use. The map is allocated once and never deleted, which
// keeps it usable while static objects are being destroyed.
std::unordered_map<uint64_t, IORegistryEntry*>& EntriesByID()
{
    static auto* map = new std::unordered_map<uint64_t, IORegistryEntry*>;
    return *map;
}
} // namespace

const IORegistryPlane* gIOServicePlane = &gServicePlane;

OSDefineMetaClassAndStructors(IORegistryEntry, OSObject)

std::recursive_mutex& IORegistryEntry::registryLock()
{
    // Recursive because attachToParent and detachFromParent hold it while calling enterRegistry
    // and leaveRegistry, which take it again.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

IORegistryEntry* IORegistryEntry::getRegistryRoot()
{
    // Built once, on the first call, and never released. The root has no parent to attach to, so
    // it has to enter the registry explicitly.
    static IORegistryEntry* root = []
    {
        IORegistryEntry* r = new IORegistryEntry;
        r->init(nullptr);
        r->setName("Root");
        r->enterRegistry();
        return r;
    }();
    return root;
}

bool IORegistryEntry::init(OSDictionary* dictionary)
{
    if (!OSObject::init())
        return false;
    if (fPropertyTable) // init may run again on an object that is set up
    {
        // A repeated init only merges the new properties; the ID, the links and the existing table
        // object stay as they are.
        if (dictionary)
            fPropertyTable->merge(dictionary);
        return true;
    }
    fPropertyTable = dictionary ? OSDictionary::withDictionary(dictionary) : OSDictionary::withCapacity(8);
    fParents = OSArray::withCapacity(1);
    fChildren = OSArray::withCapacity(1);
    // IDs count up and are not reused: the first entry gets 0x100000100, the next 0x100000101.
    fEntryID = gNextEntryID.fetch_add(1);
    return fPropertyTable && fParents && fChildren;
}

void IORegistryEntry::free()
{
    // Goes first, so that a lookup by ID no longer finds an entry whose members are being
    // released.
    leaveRegistry();
    OSSafeReleaseNULL(fPropertyTable);
    OSSafeReleaseNULL(fParents);
    OSSafeReleaseNULL(fChildren);
    OSObject::free();
}

void IORegistryEntry::enterRegistry()
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    if (!fInRegistry)
    {
        EntriesByID()[fEntryID] = this;
        fInRegistry = true;
    }
}

void IORegistryEntry::leaveRegistry()
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    if (fInRegistry)
    {
        EntriesByID().erase(fEntryID);
        fInRegistry = false;
    }
}

IORegistryEntry* IORegistryEntry::copyEntryWithID(uint64_t entryID)
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    auto it = EntriesByID().find(entryID);
    if (it == EntriesByID().end())
        return nullptr;
    // The table holds no reference, so the caller's is taken here, still under the lock. The
    // caller must release the entry.
    it->second->retain();
    return it->second;
}

// ---- properties

OSObject* IORegistryEntry::getProperty(const OSSymbol* key) const
{
    // The result of the getProperty overloads is borrowed from the table and lasts only while
    // something retains it. Use copyProperty when another thread may replace or remove the
    // property.
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable ? fPropertyTable->getObject(key) : nullptr;
}

OSObject* IORegistryEntry::getProperty(const OSString* key) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable ? fPropertyTable->getObject(key) : nullptr;
}

OSObject* IORegistryEntry::getProperty(const char* key) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable ? fPropertyTable->getObject(key) : nullptr;
}

OSObject* IORegistryEntry::copyProperty(const char* key) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    OSObject* o = fPropertyTable ? fPropertyTable->getObject(key) : nullptr;
    // Retained before the lock is dropped, so a concurrent removal cannot free the value on its
    // way to the caller.
    if (o)
        o->retain();
    return o;
}

// Searches this entry first, then, if asked to recurse, its parents or children depth first. With
// children A and B, all of A's descendants are tried before B, and the first hit ends the search.
// The caller owns the result.
OSObject* IORegistryEntry::copyProperty(const char* key, const IORegistryPlane*, IOOptionBits options) const
{
    OSObject* o = copyProperty(key);
    if (o || !(options & kIORegistryIterateRecursively))
        return o;
    // Works on a snapshot, so neither the registry lock nor this entry's property lock is held by
    // this call during the recursion.
    OSArray* next = (options & kIORegistryIterateParents) ? copyParents() : copyChildren();
    for (unsigned int i = 0; next && !o && i < next->getCount(); ++i)
        if (auto* e = OSDynamicCast(IORegistryEntry, next->getObject(i)))
            o = e->copyProperty(key, nullptr, options);
    OSSafeRelease(next);
    return o;
}

bool IORegistryEntry::setProperty(const OSSymbol* key, OSObject* value)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable && fPropertyTable->setObject(key, value);
}

bool IORegistryEntry::setProperty(const OSString* key, OSObject* value)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable && fPropertyTable->setObject(key, value);
}

bool IORegistryEntry::setProperty(const char* key, OSObject* value)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable && fPropertyTable->setObject(key, value);
}

bool IORegistryEntry::setProperty(const char* key, const char* text)
{
    OSString* s = OSString::withCString(text);
    bool ok = s && setProperty(key, s);
    // The table keeps its own reference to a stored value, so the one from creation is dropped
    // whether or not the store succeeded.
    OSSafeRelease(s);
    return ok;
}

bool IORegistryEntry::setProperty(const char* key, bool value)
{
    return setProperty(key, static_cast<OSObject*>(OSBoolean::withBoolean(value)));
}

bool IORegistryEntry::setProperty(const char* key, unsigned long long value, unsigned int numberOfBits)
{
    OSNumber* n = OSNumber::withNumber(value, numberOfBits);
    bool ok = n && setProperty(key, n);
    OSSafeRelease(n);
    return ok;
}

bool IORegistryEntry::setPropertyBytes(const char* key, const void* bytes, unsigned int length)
{
    OSData* d = OSData::withBytes(bytes, length);
    bool ok = d && setProperty(key, d);
    OSSafeRelease(d);
    return ok;
}

void IORegistryEntry::removeProperty(const OSSymbol* key)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    if (fPropertyTable)
        fPropertyTable->removeObject(key);
}

void IORegistryEntry::removeProperty(const OSString* key)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    if (fPropertyTable)
        fPropertyTable->removeObject(key);
}

void IORegistryEntry::removeProperty(const char* key)
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    if (fPropertyTable)
        fPropertyTable->removeObject(key);
}

// Returns a new dictionary that the caller must release. Adding or removing keys in it does not
// affect the entry, but the values are the same objects.
OSDictionary* IORegistryEntry::dictionaryWithProperties() const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable ? OSDictionary::withDictionary(fPropertyTable) : OSDictionary::withCapacity(0);
}

void IORegistryEntry::setPropertyTable(OSDictionary* dict)
{
    if (!dict)
        return;
    // Copied before the old table is released, so a failed copy leaves the properties untouched.
    // The replacement is complete: keys absent from dict are lost, including the stored name and
    // location.
    OSDictionary* copy = OSDictionary::withDictionary(dict);
    if (!copy)
        return;
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    OSSafeRelease(fPropertyTable);
    fPropertyTable = copy;
}

bool IORegistryEntry::serializeProperties(OSSerialize* s) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    return fPropertyTable && fPropertyTable->serialize(s);
}

IOReturn IORegistryEntry::setProperties(OSObject*)
{
    // The base entry refuses every request, whatever the argument, and changes nothing.
    return kIOReturnUnsupported;
}

// ---- identity

const char* IORegistryEntry::getName(const IORegistryPlane*) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    if (fPropertyTable)
        if (auto* s = OSDynamicCast(OSString, fPropertyTable->getObject("IORegistryEntryName")))
            return s->getCStringNoCopy();
    // Without a string stored as the name, the class name serves, so the result does not depend on
    // setName having been called.
    return getMetaClass()->getClassName();
}

void IORegistryEntry::setName(const char* name, const IORegistryPlane*)
{
    const OSSymbol* s = OSSymbol::withCString(name);
    if (s)
        setProperty("IORegistryEntryName", const_cast<OSSymbol*>(s));
    OSSafeRelease(s);
}

const char* IORegistryEntry::getLocation(const IORegistryPlane*) const
{
    std::lock_guard<std::recursive_mutex> g(fPropertyLock);
    if (fPropertyTable)
        if (auto* s = OSDynamicCast(OSString, fPropertyTable->getObject("IORegistryEntryLocation")))
            return s->getCStringNoCopy();
    // Unlike the name, a location has no fallback, so callers must expect null.
    return nullptr;
}

void IORegistryEntry::setLocation(const char* location, const IORegistryPlane*)
{
    const OSSymbol* s = OSSymbol::withCString(location);
    if (s)
        setProperty("IORegistryEntryLocation", const_cast<OSSymbol*>(s));
    OSSafeRelease(s);
}

// ---- topology

bool IORegistryEntry::attachToParent(IORegistryEntry* parent, const IORegistryPlane*)
{
    if (!parent || parent == this)
        return false;
    std::lock_guard<std::recursive_mutex> g(registryLock());
    // An index of -1 means not found. Attaching to the same parent again succeeds without adding a
    // second link.
    if (fParents->getNextIndexOfObject(parent, 0) != static_cast<unsigned int>(-1))
        return true;
    if (!fParents->setObject(parent))
        return false;
    if (!parent->fChildren->setObject(this))
    {
        // The parent could not record the child, so the half already made is undone.
        fParents->removeObject(fParents->getNextIndexOfObject(parent, 0));
        return false;
    }
    enterRegistry();
    return true;
}

void IORegistryEntry::detachFromParent(IORegistryEntry* parent, const IORegistryPlane*)
{
    if (!parent)
        return;
    retain(); // the parent's reference may be the last
    {
        std::lock_guard<std::recursive_mutex> g(registryLock());
        unsigned int i = fParents->getNextIndexOfObject(parent, 0);
        if (i != static_cast<unsigned int>(-1))
        {
            unsigned int j = parent->fChildren->getNextIndexOfObject(this, 0);
            if (j != static_cast<unsigned int>(-1))
                parent->fChildren->removeObject(j);
            // The parent may be freed by this removal, so it is not used afterwards.
            fParents->removeObject(i);
            // An entry with two parents stays registered when one is detached and leaves with the
            // second. Its own children remain attached to it.
            if (fParents->getCount() == 0)
                leaveRegistry();
        }
    }
    // Placed after the block so that, if this is the last reference, free() runs once this call
    // has let go of the lock.
    release();
}

IORegistryEntry* IORegistryEntry::getParentEntry(const IORegistryPlane*) const
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    // With several parents this is the one attached earliest among those remaining. The result is
    // not retained.
    return fParents ? OSDynamicCast(IORegistryEntry, fParents->getObject(0)) : nullptr;
}

IORegistryEntry* IORegistryEntry::getChildEntry(const IORegistryPlane*) const
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    return fChildren ? OSDynamicCast(IORegistryEntry, fChildren->getObject(0)) : nullptr;
}

OSArray* IORegistryEntry::copyParents() const
{
    // The array is a snapshot owned by the caller. It retains its members, so they stay valid even
    // if they are detached meanwhile.
    std::lock_guard<std::recursive_mutex> g(registryLock());
    return fParents ? OSArray::withArray(fParents) : OSArray::withCapacity(0);
}

OSArray* IORegistryEntry::copyChildren() const
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    return fChildren ? OSArray::withArray(fChildren) : OSArray::withCapacity(0);
}

// Takes over the caller's reference to the array, releasing it even when no iterator could be
// made. Iterating over a snapshot lets entries be attached or detached during the walk without
// disturbing it.
static OSIterator* IteratorOver(OSArray* a)
{
    if (!a)
        return nullptr;
    OSIterator* it = OSCollectionIterator::withCollection(a);
    a->release(); // the iterator keeps the snapshot
    return it;
}

OSIterator* IORegistryEntry::getParentIterator(const IORegistryPlane*) const
{
    return IteratorOver(copyParents());
}

OSIterator* IORegistryEntry::getChildIterator(const IORegistryPlane*) const
{
    return IteratorOver(copyChildren());
}

bool IORegistryEntry::isParentOf(const IORegistryEntry* child) const
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    // Tests direct children only, not deeper descendants; a null child gives false.
    return child && fChildren && fChildren->getNextIndexOfObject(child, 0) != static_cast<unsigned int>(-1);
}

bool IORegistryEntry::inPlane(const IORegistryPlane*) const
{
    std::lock_guard<std::recursive_mutex> g(registryLock());
    // Reports registration rather than links: the root counts as in the plane although it has no
    // parent.
    return fInRegistry;
}
