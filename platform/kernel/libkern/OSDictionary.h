#pragma once

#include <unordered_map>
#include <vector>

#include "libkern/OSCollection.h"

class OSString;
class OSSymbol;

// Keys are symbols; entries keep the order in which their keys were first set.
class OSDictionary : public OSCollection
{
    OSDeclareDefaultStructors(OSDictionary)

public:
    static OSDictionary* withCapacity(unsigned int capacity);
    static OSDictionary* withDictionary(const OSDictionary* dict, unsigned int capacity = 0);
    static OSDictionary* withObjects(const OSObject* objects[], const OSSymbol* keys[], unsigned int count,
                                     unsigned int capacity = 0);

    virtual bool initWithCapacity(unsigned int capacity);

    unsigned int getCount() const override { return static_cast<unsigned int>(fEntries.size()); }
    unsigned int getCapacity() const override { return fCapacity; }
    unsigned int ensureCapacity(unsigned int newCapacity) override;
    void flushCollection() override;
    OSCollection* copyCollection() const override;
    // Iteration yields the keys.
    OSObject* iteratorObjectAt(unsigned int index) const override;

    // Sets or replaces; false for a null key or object.
    virtual bool setObject(const OSSymbol* key, const OSMetaClassBase* object);
    virtual bool setObject(const OSString* key, const OSMetaClassBase* object);
    virtual bool setObject(const char* key, const OSMetaClassBase* object);
    virtual void removeObject(const OSSymbol* key);
    virtual void removeObject(const OSString* key);
    virtual void removeObject(const char* key);
    // Adds every entry of other, replacing same keys.
    virtual bool merge(const OSDictionary* other);

    OSObject* getObject(const OSSymbol* key) const;
    OSObject* getObject(const OSString* key) const;
    OSObject* getObject(const char* key) const;

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSDictionary* other) const;
    // True when every key of keys (or of this when keys is null) has equal values in both.
    virtual bool isEqualTo(const OSDictionary* other, const OSCollection* keys) const;
    bool serialize(OSSerialize* s) const override;

protected:
    void free() override;

private:
    struct Entry
    {
        const OSSymbol* key;
        OSObject* value;
    };
    int indexOf(const OSSymbol* key) const;
    std::vector<Entry> fEntries;
    // Position of each key once the dictionary holds more than kScannedEntries (smaller ones are
    // searched in place), kept up to date by every change, so that filling one key by key stays
    // linear and look-ups only read.
    static constexpr size_t kScannedEntries = 16;
    void Reindex();
    std::unordered_map<const OSSymbol*, size_t> fIndex;
    bool fIndexed = false;
    unsigned int fCapacity;
};
