/*
 * Declares a collection that keeps its members as object pointers in one vector and is walked by
 * index through the OSCollection interface. Adding goes by identity, while member() also accepts
 * an equal object. Sets can be filled from plain arrays, OSArray or other sets.
 */
#pragma once

#include <vector>

#include "libkern/OSCollection.h"

// A forward declaration is enough, since arrays are only passed by pointer here.
class OSArray;

// A set of distinct objects (by identity).
class OSSet : public OSCollection
{
    OSDeclareDefaultStructors(OSSet)

public:
    static OSSet* withCapacity(unsigned int capacity);
    static OSSet* withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity = 0);
    static OSSet* withArray(const OSArray* array, unsigned int capacity = 0);
    static OSSet* withSet(const OSSet* set, unsigned int capacity = 0);

    virtual bool initWithCapacity(unsigned int capacity);

    unsigned int getCount() const override { return static_cast<unsigned int>(fItems.size()); }
    unsigned int getCapacity() const override { return fCapacity; }
    unsigned int ensureCapacity(unsigned int newCapacity) override;
    void flushCollection() override;
    OSCollection* copyCollection() const override;
    OSObject* iteratorObjectAt(unsigned int index) const override;

    // False for null or when already a member.
    virtual bool setObject(const OSMetaClassBase* object);
    virtual bool merge(const OSArray* array);
    virtual bool merge(const OSSet* set);
    virtual void removeObject(const OSMetaClassBase* object);
    virtual bool containsObject(const OSMetaClassBase* object) const;
    // True when an equal object (isEqualTo) is a member.
    virtual bool member(const OSMetaClassBase* object) const;
    virtual OSObject* getAnyObject() const;

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSSet* other) const;
    bool serialize(OSSerialize* s) const override;

protected:
    void free() override;

private:
    // A vector does not reject duplicates itself, so code that adds to it must keep the members
    // distinct.
    std::vector<OSObject*> fItems;
    // The figure getCapacity() reports, held apart from the vector's own capacity.
    unsigned int fCapacity;
};
