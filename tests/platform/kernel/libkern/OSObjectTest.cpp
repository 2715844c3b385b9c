/*
 * Checks the object runtime: counted lifetimes, class lookup, allocation and casting through
 * metaclasses, and the atomic operations. Small test classes form two chains below OSObject, one
 * of them through an abstract class, and their file-scope definitions make them known by name for
 * the lookups. A shared counter records each free of a TestBase or a class derived from it, and
 * the lifetime tests reset it before they begin. The threaded tests join their threads before
 * reading any final count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "libkern/OSAtomic.h"
#include "libkern/OSObject.h"
#include "libkern/OSString.h"

namespace
{
// Atomic because the last release, and with it the free, may happen on any thread. Other tests
// free TestBase objects too, so a test must set it to 0 before relying on it.
std::atomic<int> gFreed{0};

class TestBase : public OSObject
{
    OSDeclareDefaultStructors(TestBase)

public:
    // No code here assigns these two; they are read straight after init to show that a new
    // object's storage starts zeroed.
    int fZeroed;
    void* fPointer;

protected:
    // Runs when the last reference goes. It has to end in the base version, which disposes of the
    // object, so the counting comes first.
    void free() override
    {
        gFreed++;
        OSObject::free();
    }
};

class TestDerived : public TestBase
{
    OSDeclareDefaultStructors(TestDerived)
};

// Declared with the abstract macros because a class with a pure virtual method cannot be created;
// allocating it by name must give null, while its concrete subclass works.
class TestAbstract : public OSObject
{
    OSDeclareAbstractStructors(TestAbstract)

public:
    virtual void mustOverride() = 0;
};

class TestConcrete : public TestAbstract
{
    OSDeclareDefaultStructors(TestConcrete)

public:
    void mustOverride() override {}
};
} // namespace

// Each definition names the superclass, and these links are what getSuperClass and the dynamic
// casts follow.
OSDefineMetaClassAndStructors(TestBase, OSObject)
OSDefineMetaClassAndStructors(TestDerived, TestBase)
OSDefineMetaClassAndAbstractStructors(TestAbstract, OSObject)
OSDefineMetaClassAndStructors(TestConcrete, TestAbstract)

TEST(OSObject, ReleaseFreesOnceAtZeroAndMembersStartZeroed)
{
    gFreed = 0;
    TestBase* o = new TestBase;
    ASSERT_TRUE(o->init());
    EXPECT_EQ(o->fZeroed, 0);
    EXPECT_EQ(o->fPointer, nullptr);
    EXPECT_EQ(o->getRetainCount(), 1);
    o->retain();
    o->retain();
    EXPECT_EQ(o->getRetainCount(), 3);
    // Two releases undo the two retains, 3 to 1, so nothing may be freed until the third.
    o->release();
    o->release();
    EXPECT_EQ(gFreed.load(), 0);
    o->release();
    EXPECT_EQ(gFreed.load(), 1);
}

TEST(OSObject, ConcurrentRetainReleaseFreesExactlyOnce)
{
    gFreed = 0;
    TestBase* o = new TestBase;
    o->init();
    std::vector<std::thread> threads;
    // Every retain is paired with a release above the creator's reference, so the count cannot
    // reach 0 while the threads run, and 4 * 20000 pairs must leave exactly 1.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [o]
            {
                for (int i = 0; i < 20000; ++i)
                {
                    o->retain();
                    o->release();
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(o->getRetainCount(), 1);
    EXPECT_EQ(gFreed.load(), 0);
    o->release();
    EXPECT_EQ(gFreed.load(), 1);
}

TEST(OSMetaClass, ChainIsQueryableByNameUpToTheRoot)
{
    const OSMetaClass* m = OSMetaClass::getMetaClassWithName("TestDerived");
    ASSERT_NE(m, nullptr);
    std::vector<std::string> chain;
    // The root's superclass is null, which ends the walk; m is null afterwards.
    for (; m; m = m->getSuperClass())
        chain.push_back(m->getClassName());
    EXPECT_EQ(chain, (std::vector<std::string>{"TestDerived", "TestBase", "OSObject"}));
    EXPECT_EQ(TestDerived::metaClass->getSuperClass(), TestBase::metaClass);
    EXPECT_TRUE(TestDerived::metaClass->isSubclassOf("OSObject"));
    EXPECT_FALSE(TestBase::metaClass->isSubclassOf("TestDerived"));
    EXPECT_EQ(OSMetaClass::getMetaClassWithName("NoSuchClass"), nullptr);
}

TEST(OSMetaClass, AllocationByNameAndAbstractRefusal)
{
    OSObject* o = OSMetaClass::allocClassWithName("TestDerived");
    ASSERT_NE(o, nullptr);
    // The result is typed as plain OSObject, but its metaclass is that of the class asked for by
    // name.
    EXPECT_EQ(o->getMetaClass(), TestDerived::metaClass);
    EXPECT_STREQ(o->getMetaClass()->getClassName(), "TestDerived");
    o->release();

    EXPECT_EQ(OSMetaClass::allocClassWithName("TestAbstract"), nullptr);
    EXPECT_EQ(OSMetaClass::allocClassWithName("Unknown"), nullptr);
    OSObject* c = OSMetaClass::allocClassWithName("TestConcrete");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(OSDynamicCast(TestAbstract, c), nullptr);
    c->release();
}

TEST(OSMetaClass, DynamicCastFollowsTheClassChain)
{
    TestBase* base = new TestBase;
    TestDerived* derived = new TestDerived;
    OSString* str = OSString::withCString("x");
    // Each row says which casts must succeed. A derived object also casts to its base, but a base
    // object does not cast to the derived class.
    struct Case
    {
        const OSObject* obj;
        bool asBase, asDerived, asString;
    } cases[] = {
        {base, true, false, false},
        {derived, true, true, false},
        {str, false, false, true},
        {nullptr, false, false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OSDynamicCast(TestBase, c.obj) != nullptr, c.asBase);
        EXPECT_EQ(OSDynamicCast(TestDerived, c.obj) != nullptr, c.asDerived);
        EXPECT_EQ(OSDynamicCast(OSString, c.obj) != nullptr, c.asString);
        // metaCast is called on the object itself and needs one, whereas OSDynamicCast accepts
        // null and returns null.
        if (c.obj)
        {
            EXPECT_EQ(c.obj->metaCast("TestBase") != nullptr, c.asBase);
            EXPECT_NE(c.obj->metaCast("OSObject"), nullptr);
        }
    }
    base->release();
    derived->release();
    str->release();
}

TEST(OSAtomic, OperationsReturnThePreviousValue)
{
    volatile UInt32 word = 5;
    // The word holds 5, not the expected 4, so the swap must fail and store nothing.
    EXPECT_FALSE(OSCompareAndSwap(4, 9, &word));
    EXPECT_EQ(word, 5u);
    EXPECT_TRUE(OSCompareAndSwap(5, 9, &word));
    EXPECT_EQ(word, 9u);
    // Returns the old 9 and stores 9 | 0x30 = 0x39; the following AND with 0x0F returns 0x39 and
    // leaves 9.
    EXPECT_EQ(OSBitOrAtomic(0x30, &word), 9u);
    EXPECT_EQ(word, 0x39u);
    EXPECT_EQ(OSBitAndAtomic(0x0F, &word), 0x39u);
    EXPECT_EQ(word, 0x9u);
    volatile SInt32 count = 10;
    // The count runs 10, 7, 8, 7, while each call returns the value before its step.
    EXPECT_EQ(OSAddAtomic(-3, &count), 10);
    EXPECT_EQ(OSIncrementAtomic(&count), 7);
    EXPECT_EQ(OSDecrementAtomic(&count), 8);
    EXPECT_EQ(count, 7);
    // 1 << 40 has nothing in its low 32 bits, so a swap that handled just half the word would be
    // noticed.
    volatile UInt64 wide = 1ULL << 40;
    EXPECT_TRUE(OSCompareAndSwap64(1ULL << 40, 3, &wide));
    EXPECT_EQ(wide, 3u);
}

TEST(OSAtomic, CompareAndSwapClaimsEachRequestOnce)
{
    // Request bits set by many threads and taken by compare-and-swap are never lost or doubled.
    volatile UInt32 requests = 0;
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 5000; ++i)
                {
                    // Each thread sets and clears a bit of its own, but all four bits share one
                    // word.
                    UInt32 bit = 1u << t;
                    OSBitOrAtomic(bit, &requests);
                    UInt32 old = __atomic_load_n(&requests, __ATOMIC_SEQ_CST);
                    while (old & bit)
                    {
                        // Succeeds only if the word still equals old, so requests raised by other
                        // threads since the load survive; a plain store of old & ~bit would wipe
                        // them out. After a failed swap the word is read again and the loop
                        // retries.
                        if (OSCompareAndSwap(old, old & ~bit, &requests))
                        {
                            taken++;
                            break;
                        }
                        old = __atomic_load_n(&requests, __ATOMIC_SEQ_CST);
                    }
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 4 * 5000);
    EXPECT_EQ(requests, 0u);
}
