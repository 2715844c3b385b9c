// Containers of objects. A container retains what it holds and releases it when removed.
// Iterators over a container notice when it changes and become invalid.
#pragma once

#include "libkern/OSObject.h"

class OSCollection : public OSObject
{
    OSDeclareAbstractStructors(OSCollection)

public:
    virtual unsigned int getCount() const = 0;
    virtual unsigned int getCapacity() const = 0;
    virtual unsigned int ensureCapacity(unsigned int newCapacity) = 0;
    virtual void flushCollection() = 0;
    // A copy of the container; nested containers are copied too.
    virtual OSCollection* copyCollection() const = 0;

    // Iteration support: object at a position (null past the end) and change count.
    virtual OSObject* iteratorObjectAt(unsigned int index) const = 0;
    unsigned int updateStamp() const { return fUpdateStamp; }

protected:
    void haveUpdated() { ++fUpdateStamp; }
    unsigned int fUpdateStamp;
};

class OSIterator : public OSObject
{
    OSDeclareAbstractStructors(OSIterator)

public:
    virtual void reset() = 0;
    virtual bool isValid() = 0;
    virtual OSObject* getNextObject() = 0;
};

// Iterates over arrays and sets by element, over dictionaries by key.
class OSCollectionIterator : public OSIterator
{
    OSDeclareDefaultStructors(OSCollectionIterator)

public:
    static OSCollectionIterator* withCollection(const OSCollection* collection);
    virtual bool initWithCollection(const OSCollection* collection);

    void reset() override;
    bool isValid() override;
    OSObject* getNextObject() override;

protected:
    void free() override;

private:
    const OSCollection* fCollection;
    unsigned int fIndex;
    unsigned int fStamp;
};
