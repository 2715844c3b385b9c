// Base of all reference-counted kernel objects. Objects are made with new (memory zero-filled, so
// members start at 0 as drivers expect), set up by init(), and freed by free() when the last
// reference is released. Subclasses override free() and call their superclass's free() last.
#pragma once

#include <atomic>
#include <cstddef>

#include "libkern/OSMetaClass.h"

class OSObject : public OSMetaClassBase
{
public:
    static OSMetaClass gMetaClass;
    static const OSMetaClass* const metaClass;
    const OSMetaClass* getMetaClass() const override;

    OSObject();

    virtual bool init();

    void retain() const override;
    void release() const override;
    int getRetainCount() const override;
    // Tags are ignored; kept for callers that pass one.
    virtual void taggedRetain(const void* tag = nullptr) const;
    virtual void taggedRelease(const void* tag = nullptr) const;

    // Plain objects cannot be serialised.
    bool serialize(OSSerialize* s) const override;

    static void* operator new(std::size_t size);
    static void operator delete(void* mem, std::size_t size);

protected:
    ~OSObject() override;
    // Called once the retain count drops to zero; the base version destroys the object.
    virtual void free();

private:
    mutable std::atomic<int> fRetainCount{1};
};

// Releases obj when non-null and clears the pointer.
#define OSSafeReleaseNULL(obj)                                                                               \
    do                                                                                                       \
    {                                                                                                        \
        if (obj)                                                                                             \
        {                                                                                                    \
            (obj)->release();                                                                                \
            (obj) = nullptr;                                                                                 \
        }                                                                                                    \
    } while (0)
#define OSSafeRelease(obj)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        if (obj)                                                                                             \
            (obj)->release();                                                                                \
    } while (0)
