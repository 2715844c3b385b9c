/*
 * Implements the class registry, the current-task override and the reference counting that kernel
 * objects share. Each meta-class enters itself in one locked table by name when constructed and
 * leaves it when destroyed; allocation by name looks there, while casts walk the superclass
 * pointers without the lock. Objects start with one reference, and the release that drops the last
 * one calls free(), which deletes the object.
 */
#include "libkern/OSObject.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "libkern/KernelTask.h"
#include "libkern/OSString.h"
#include "libkern/version.h"

namespace
{
struct ClassTable
{
    std::mutex fLock;
    std::map<std::string, const OSMetaClass*> fByName;
};

// Built on first use, because meta-classes are static objects and the first of them may be
// constructed before any other static in this file.
ClassTable& Classes()
{
    static ClassTable* table = new ClassTable; // outlives every static meta-class
    return *table;
}

task gKernelTask{0, 0, true};
thread_local task_t tCurrentTask = nullptr;
} // namespace

task_t kernel_task = &gKernelTask;

// A release later than the ones whose quirks the drivers work around.
int version_major = 13;
int version_minor = 4;

task_t current_task()
{
    return tCurrentTask ? tCurrentTask : kernel_task;
}

// Scopes nest by remembering the previous task, so they must end in reverse order and on the
// thread that opened them. A null task makes current_task() fall back to kernel_task.
CurrentTaskScope::CurrentTaskScope(task_t t) : fPrevious(tCurrentTask)
{
    tCurrentTask = t;
}
CurrentTaskScope::~CurrentTaskScope()
{
    tCurrentTask = fPrevious;
}

// ---- OSMetaClassBase

bool OSMetaClassBase::isEqualTo(const OSMetaClassBase* other) const
{
    return this == other;
}

OSMetaClassBase* OSMetaClassBase::metaCast(const char* className) const
{
    const OSMetaClass* meta = getMetaClass();
    return meta && meta->isSubclassOf(className) ? const_cast<OSMetaClassBase*>(this) : nullptr;
}

OSMetaClassBase* OSMetaClassBase::metaCast(const OSMetaClass* meta) const
{
    const OSMetaClass* mine = getMetaClass();
    return mine && mine->isSubclassOf(meta) ? const_cast<OSMetaClassBase*>(this) : nullptr;
}

// ---- OSMetaClass

OSMetaClass::OSMetaClass(const char* className, const OSMetaClass* superClass, unsigned int classSize,
                         AllocFunction alloc)
    : fClassName(className), fSuperClass(superClass), fClassSize(classSize), fAlloc(alloc)
{
    // superClass is stored but not dereferenced here, so a subclass record may be constructed
    // before its superclass's record.
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> g(t.fLock);
    t.fByName[className] = this; // a later load of the same class name replaces the earlier
}

OSMetaClass::~OSMetaClass()
{
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> g(t.fLock);
    auto it = t.fByName.find(fClassName);
    // If a later class took over this name, the entry belongs to that one and must survive.
    if (it != t.fByName.end() && it->second == this)
        t.fByName.erase(it);
}

OSObject* OSMetaClass::alloc() const
{
    return fAlloc ? fAlloc() : nullptr;
}

bool OSMetaClass::isSubclassOf(const OSMetaClass* meta) const
{
    if (!meta)
        return false;
    // Starting at this makes a class count as a subclass of itself; the walk ends at the root,
    // whose superclass is null.
    for (const OSMetaClass* m = this; m; m = m->fSuperClass)
        if (m == meta)
            return true;
    return false;
}

bool OSMetaClass::isSubclassOf(const char* className) const
{
    if (!className)
        return false;
    // Compares names rather than records, so two meta-classes registered under the same name both
    // match, unlike in the pointer overload.
    for (const OSMetaClass* m = this; m; m = m->fSuperClass)
        if (std::strcmp(m->fClassName, className) == 0)
            return true;
    return false;
}

OSMetaClassBase* OSMetaClass::checkMetaCast(const OSMetaClassBase* obj) const
{
    return obj ? obj->metaCast(this) : nullptr;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const char* name)
{
    if (!name)
        return nullptr;
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> g(t.fLock);
    auto it = t.fByName.find(name);
    return it == t.fByName.end() ? nullptr : it->second;
}

const OSMetaClass* OSMetaClass::getMetaClassWithName(const OSSymbol* name)
{
    return name ? getMetaClassWithName(name->getCStringNoCopy()) : nullptr;
}

OSObject* OSMetaClass::allocClassWithName(const char* name)
{
    const OSMetaClass* meta = getMetaClassWithName(name);
    // The table lock is already released here, so a constructor may itself look up classes without
    // deadlocking on the non-recursive mutex.
    return meta ? meta->alloc() : nullptr;
}

OSObject* OSMetaClass::allocClassWithName(const OSString* name)
{
    return name ? allocClassWithName(name->getCStringNoCopy()) : nullptr;
}

OSMetaClassBase* OSMetaClass::checkMetaCastWithName(const char* name, const OSMetaClassBase* obj)
{
    return obj ? obj->metaCast(name) : nullptr;
}

// ---- OSObject

OSMetaClass OSObject::gMetaClass("OSObject", nullptr, sizeof(OSObject),
                                 []() -> OSObject* { return new OSObject; });
const OSMetaClass* const OSObject::metaClass = &OSObject::gMetaClass;
const OSMetaClass* OSObject::getMetaClass() const
{
    return &gMetaClass;
}

OSObject::OSObject() {}
OSObject::~OSObject() {}

bool OSObject::init()
{
    return true;
}

void OSObject::retain() const
{
    // Relaxed order is enough because the caller must already hold a reference.
    fRetainCount.fetch_add(1, std::memory_order_relaxed);
}

void OSObject::release() const
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes visible before free() runs.
    int before = fRetainCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1)
        const_cast<OSObject*>(this)->free();
}

int OSObject::getRetainCount() const
{
    return fRetainCount.load(std::memory_order_relaxed);
}

void OSObject::taggedRetain(const void*) const
{
    retain();
}
void OSObject::taggedRelease(const void*) const
{
    release();
}

bool OSObject::serialize(OSSerialize*) const
{
    return false;
}

void OSObject::free()
{
    delete this;
}

void* OSObject::operator new(std::size_t size)
{
    void* mem = std::calloc(1, size);
    // Must throw rather than return null: the constructor would otherwise run on a null pointer.
    if (!mem)
        throw std::bad_alloc();
    return mem;
}

void OSObject::operator delete(void* mem, std::size_t)
{
    // Pairs with the calloc in operator new; change both together.
    std::free(mem);
}
