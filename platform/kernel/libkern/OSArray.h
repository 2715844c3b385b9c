#pragma once

#include <vector>

#include "libkern/OSCollection.h"

class OSArray : public OSCollection
{
    OSDeclareDefaultStructors(OSArray)

public:
    static OSArray* withCapacity(unsigned int capacity);
    static OSArray* withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity = 0);
    static OSArray* withArray(const OSArray* array, unsigned int capacity = 0);

    virtual bool initWithCapacity(unsigned int capacity);

    unsigned int getCount() const override { return static_cast<unsigned int>(fItems.size()); }
    unsigned int getCapacity() const override { return fCapacity; }
    unsigned int ensureCapacity(unsigned int newCapacity) override;
    void flushCollection() override;
    OSCollection* copyCollection() const override;
    OSObject* iteratorObjectAt(unsigned int index) const override { return getObject(index); }

    // Appends; false for a null object.
    virtual bool setObject(const OSMetaClassBase* object);
    // Inserts before index (index == count appends); false past the end or for null.
    virtual bool setObject(unsigned int index, const OSMetaClassBase* object);
    virtual bool merge(const OSArray* other);
    virtual void replaceObject(unsigned int index, const OSMetaClassBase* object);
    virtual void removeObject(unsigned int index);

    OSObject* getObject(unsigned int index) const;
    OSObject* getLastObject() const;
    // Index of the first element at or after start that is the given object, or -1.
    unsigned int getNextIndexOfObject(const OSMetaClassBase* object, unsigned int start) const;

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSArray* other) const;
    bool serialize(OSSerialize* s) const override;

protected:
    void free() override;

private:
    std::vector<OSObject*> fItems;
    unsigned int fCapacity;
};
