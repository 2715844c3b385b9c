// Entries of the registry: named objects with a property table, attached to parents and children
// in the service plane.
#pragma once

#include <mutex>

#include "libkern/IOTypes.h"
#include "libkern/OSContainers.h"

class IORegistryEntry;

class IORegistryPlane
{
public:
    explicit IORegistryPlane(const char* name) : fName(name) {}
    const char* getName() const { return fName; }

private:
    const char* fName;
};

// The one plane there is.
extern const IORegistryPlane* gIOServicePlane;
#define kIOServicePlane "IOService"

enum
{
    kIORegistryIterateRecursively = 0x00000001,
    kIORegistryIterateParents = 0x00000002,
};

class IORegistryEntry : public OSObject
{
    OSDeclareDefaultStructors(IORegistryEntry)

public:
    virtual bool init(OSDictionary* dictionary = nullptr);
    bool init() override { return init(nullptr); }

    // The root of the registry, made on first use.
    static IORegistryEntry* getRegistryRoot();

    // Properties. getProperty does not retain its answer; copyProperty does.
    virtual OSObject* getProperty(const OSSymbol* key) const;
    virtual OSObject* getProperty(const OSString* key) const;
    virtual OSObject* getProperty(const char* key) const;
    virtual OSObject* copyProperty(const char* key) const;
    // Searches this entry and then its parents (or children) in the plane.
    virtual OSObject* copyProperty(const char* key, const IORegistryPlane* plane, IOOptionBits options) const;
    virtual bool setProperty(const OSSymbol* key, OSObject* value);
    virtual bool setProperty(const OSString* key, OSObject* value);
    virtual bool setProperty(const char* key, OSObject* value);
    virtual bool setProperty(const char* key, const char* text);
    virtual bool setProperty(const char* key, bool value);
    virtual bool setProperty(const char* key, unsigned long long value, unsigned int numberOfBits);
    // Bytes of any object (a template so that a literal 0 picks the number form).
    template <class T> bool setProperty(const char* key, const T* bytes, unsigned int length)
    {
        return setPropertyBytes(key, bytes, length);
    }
    virtual bool setPropertyBytes(const char* key, const void* bytes, unsigned int length);
    virtual void removeProperty(const OSSymbol* key);
    virtual void removeProperty(const OSString* key);
    virtual void removeProperty(const char* key);
    // A copy of the whole table (retained for the caller).
    virtual OSDictionary* dictionaryWithProperties() const;
    // Replaces the table with a copy of dict.
    virtual void setPropertyTable(OSDictionary* dict);
    virtual bool serializeProperties(OSSerialize* s) const;
    // Properties set from outside (user space); refused unless a subclass accepts them.
    virtual IOReturn setProperties(OSObject* properties);

    // Identity.
    virtual const char* getName(const IORegistryPlane* plane = nullptr) const;
    virtual void setName(const char* name, const IORegistryPlane* plane = nullptr);
    virtual const char* getLocation(const IORegistryPlane* plane = nullptr) const;
    virtual void setLocation(const char* location, const IORegistryPlane* plane = nullptr);
    uint64_t getRegistryEntryID() const { return fEntryID; }
    // The entry with this id while it is in the registry (retained), or null.
    static IORegistryEntry* copyEntryWithID(uint64_t entryID);

    // Topology (one plane; the plane argument is accepted for form).
    virtual bool attachToParent(IORegistryEntry* parent, const IORegistryPlane* plane = gIOServicePlane);
    virtual void detachFromParent(IORegistryEntry* parent, const IORegistryPlane* plane = gIOServicePlane);
    virtual IORegistryEntry* getParentEntry(const IORegistryPlane* plane = gIOServicePlane) const;
    virtual IORegistryEntry* getChildEntry(const IORegistryPlane* plane = gIOServicePlane) const;
    // Iterators over a snapshot of the parents or children (retained for the caller).
    virtual OSIterator* getParentIterator(const IORegistryPlane* plane = gIOServicePlane) const;
    virtual OSIterator* getChildIterator(const IORegistryPlane* plane = gIOServicePlane) const;
    // Snapshots as arrays (retained for the caller).
    OSArray* copyParents() const;
    OSArray* copyChildren() const;
    bool isParentOf(const IORegistryEntry* child) const;
    bool inPlane(const IORegistryPlane* plane = gIOServicePlane) const;

protected:
    void free() override;

    // Guards topology of every entry.
    static std::recursive_mutex& registryLock();

private:
    mutable std::recursive_mutex fPropertyLock;
    OSDictionary* fPropertyTable;
    OSArray* fParents;
    OSArray* fChildren;
    uint64_t fEntryID;
    bool fInRegistry;

    void enterRegistry();
    void leaveRegistry();
};
