#pragma once

#include <vector>

#include "libkern/OSCollection.h"

// Orders two objects: positive when obj1 goes before obj2, negative when after, 0 when equal.
typedef SInt32 (*OSOrderFunction)(const OSMetaClassBase* obj1, const OSMetaClassBase* obj2, void* context);

// Distinct objects kept in the order given by the order function (insertion order without one).
// An object is placed after those it orders equal to.
class OSOrderedSet : public OSCollection
{
    OSDeclareDefaultStructors(OSOrderedSet)

public:
    static OSOrderedSet* withCapacity(unsigned int capacity, OSOrderFunction orderFunc = nullptr,
                                      void* orderingContext = nullptr);

    virtual bool initWithCapacity(unsigned int capacity, OSOrderFunction orderFunc = nullptr,
                                  void* orderingContext = nullptr);

    unsigned int getCount() const override { return static_cast<unsigned int>(fItems.size()); }
    unsigned int getCapacity() const override { return fCapacity; }
    unsigned int ensureCapacity(unsigned int newCapacity) override;
    void flushCollection() override;
    OSCollection* copyCollection() const override;
    OSObject* iteratorObjectAt(unsigned int index) const override { return getObject(index); }

    // Inserted by the order function; false for null or when already a member.
    virtual bool setObject(const OSMetaClassBase* object);
    // Placed first or last regardless of the order function.
    virtual bool setFirstObject(const OSMetaClassBase* object);
    virtual bool setLastObject(const OSMetaClassBase* object);
    virtual bool setObject(unsigned int index, const OSMetaClassBase* object);
    virtual void removeObject(const OSMetaClassBase* object);
    virtual bool containsObject(const OSMetaClassBase* object) const;
    virtual bool member(const OSMetaClassBase* object) const;

    OSObject* getObject(unsigned int index) const;
    OSObject* getFirstObject() const;
    OSObject* getLastObject() const;
    // Position of the object, or -1.
    int getOrderingIndex(const OSMetaClassBase* object) const;
    SInt32 orderObject(const OSMetaClassBase* object) const;

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSOrderedSet* other) const;

protected:
    void free() override;

private:
    bool insertAt(unsigned int index, const OSMetaClassBase* object);
    std::vector<OSObject*> fItems;
    unsigned int fCapacity;
    OSOrderFunction fOrder;
    void* fOrderContext;
};
