// Run-time class records of kernel objects: every class derived from OSObject registers one,
// naming its superclass, so that objects can be made by class name and their class chain queried.
#pragma once

#include "libkern/OSTypes.h"

class OSObject;
class OSMetaClass;
class OSSerialize;
class OSString;
class OSSymbol;

// Root of everything that has a meta-class.
class OSMetaClassBase
{
public:
    virtual const OSMetaClass* getMetaClass() const = 0;
    virtual void retain() const = 0;
    virtual void release() const = 0;
    virtual int getRetainCount() const = 0;
    virtual bool serialize(OSSerialize* s) const = 0;
    // Identity by default; value classes compare their contents.
    virtual bool isEqualTo(const OSMetaClassBase* other) const;

    // The object itself when its class is, or derives from, the named class; null otherwise.
    OSMetaClassBase* metaCast(const char* className) const;
    OSMetaClassBase* metaCast(const OSMetaClass* meta) const;

    template <class T> static T* safeMetaCast(const OSMetaClassBase* inst)
    {
        return inst ? dynamic_cast<T*>(const_cast<OSMetaClassBase*>(inst)) : nullptr;
    }

protected:
    OSMetaClassBase() = default;
    virtual ~OSMetaClassBase() = default;
    OSMetaClassBase(const OSMetaClassBase&) = delete;
    OSMetaClassBase& operator=(const OSMetaClassBase&) = delete;
};

class OSMetaClass
{
public:
    typedef OSObject* (*AllocFunction)();

    // alloc is null for abstract classes: such a meta-class refuses allocation.
    OSMetaClass(const char* className, const OSMetaClass* superClass, unsigned int classSize,
                AllocFunction alloc);
    ~OSMetaClass();
    OSMetaClass(const OSMetaClass&) = delete;
    OSMetaClass& operator=(const OSMetaClass&) = delete;

    const char* getClassName() const { return fClassName; }
    const OSMetaClass* getSuperClass() const { return fSuperClass; }
    unsigned int getClassSize() const { return fClassSize; }

    // A new object of this class (not yet initialised), or null for an abstract class.
    OSObject* alloc() const;
    // True when this class is meta or derives from it.
    bool isSubclassOf(const OSMetaClass* meta) const;
    bool isSubclassOf(const char* className) const;
    OSMetaClassBase* checkMetaCast(const OSMetaClassBase* obj) const;

    static const OSMetaClass* getMetaClassWithName(const char* name);
    static const OSMetaClass* getMetaClassWithName(const OSSymbol* name);
    static OSObject* allocClassWithName(const char* name);
    static OSObject* allocClassWithName(const OSString* name);
    static OSMetaClassBase* checkMetaCastWithName(const char* name, const OSMetaClassBase* obj);

private:
    const char* fClassName;
    const OSMetaClass* fSuperClass;
    unsigned int fClassSize;
    AllocFunction fAlloc;
};

// Null unless inst is of (or derives from) type.
#define OSDynamicCast(type, inst) (OSMetaClassBase::safeMetaCast<type>(inst))
#define OSCheckTypeInst(typeinst, inst) ((inst) && (typeinst) && (inst)->metaCast((typeinst)->getMetaClass()))
#define OSTypeID(type) (type::metaClass)
#define OSTypeIDInst(inst) ((inst)->getMetaClass())
#define OSTypeAlloc(type) (static_cast<type*>(type::metaClass->alloc()))
#define OSMemberFunctionCast(type, self, func) (reinterpret_cast<type>(func))

// Declaration inside a class body. Constructors and destructor come from the define macro.
#define OSDeclareCommonStructors(className)                                                                  \
public:                                                                                                      \
    static OSMetaClass gMetaClass;                                                                           \
    static const OSMetaClass* const metaClass;                                                               \
    const OSMetaClass* getMetaClass() const override;                                                        \
                                                                                                             \
private:

#define OSDeclareDefaultStructors(className)                                                                 \
    OSDeclareCommonStructors(className)                                                                      \
public:                                                                                                      \
    className();                                                                                             \
                                                                                                             \
protected:                                                                                                   \
    ~className() override;                                                                                   \
                                                                                                             \
private:

#define OSDeclareAbstractStructors(className) OSDeclareDefaultStructors(className)

#define OSDefineMetaClassWithAlloc(className, superclassName, allocFn)                                       \
    OSMetaClass className::gMetaClass(#className, &superclassName::gMetaClass, sizeof(className), allocFn);  \
    const OSMetaClass* const className::metaClass = &className::gMetaClass;                                  \
    const OSMetaClass* className::getMetaClass() const                                                       \
    {                                                                                                        \
        return &gMetaClass;                                                                                  \
    }

#define OSDefineMetaClassAndStructors(className, superclassName)                                             \
    OSDefineMetaClassWithAlloc(className, superclassName, []() -> OSObject* { return new className; })       \
    className::className() : superclassName() {}                                                             \
    className::~className() {}

#define OSDefineMetaClassAndAbstractStructors(className, superclassName)                                     \
    OSDefineMetaClassWithAlloc(className, superclassName, nullptr)                                           \
    className::className() : superclassName() {}                                                             \
    className::~className() {}

// Reserved virtual slots: nothing to reserve here.
#define OSMetaClassDeclareReservedUnused(className, index)
#define OSMetaClassDefineReservedUnused(className, index)
