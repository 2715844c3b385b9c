/*
 * Exercises the reference-counted containers and value classes: arrays, dictionaries, sets and
 * ordered sets with their iterator, then symbols, strings, numbers, data and booleans. Ownership
 * is checked through retain counts: an object starts with its creator's one reference, containers
 * add theirs, and the count must fall back once they let go. References are dropped by hand, so a
 * new test has to balance what it creates or the counts stop meaning anything. Small helpers build
 * numbers and read a collection back as plain integers, so that order can be compared with a
 * vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libkern/OSContainers.h"

namespace
{
// The caller owns the one reference returned. The width is 32 bits, so a larger value would keep
// only its low 32 bits.
OSNumber* Num(unsigned long long v)
{
    return OSNumber::withNumber(v, 32);
}

// Walks the collection until the iterator yields null, so the result follows the collection's own
// order. Items have to be OSNumbers, because the cast result is used without a null check; a
// dictionary would not do, as it iterates its keys.
std::vector<unsigned> Values(const OSCollection* c)
{
    std::vector<unsigned> out;
    OSCollectionIterator* it = OSCollectionIterator::withCollection(c);
    while (OSObject* o = it->getNextObject())
        out.push_back(OSDynamicCast(OSNumber, o)->unsigned32BitValue());
    // The iterator holds a reference to the collection, so keeping it would keep the collection
    // and its items alive past the caller's release.
    it->release();
    return out;
}
} // namespace

TEST(OSArray, HoldsReferencesWhileItHoldsObjects)
{
    OSNumber* n = Num(1);
    OSArray* a = OSArray::withCapacity(1);
    EXPECT_TRUE(a->setObject(n));
    EXPECT_TRUE(a->setObject(n));
    // One reference from Num and one for each of the two slots: an array may hold the same object
    // twice and counts it twice.
    EXPECT_EQ(n->getRetainCount(), 3);
    EXPECT_FALSE(a->setObject(static_cast<OSObject*>(nullptr)));
    EXPECT_FALSE(a->setObject(5, n)); // past the end
    // Gives up one slot's reference, 3 to 2, though the same object still fills the other slot.
    a->removeObject(0);
    EXPECT_EQ(n->getRetainCount(), 2);
    a->removeObject(7); // out of range: nothing
    EXPECT_EQ(a->getCount(), 1u);
    // Freeing the array drops the reference of the slot still in use, leaving the creator's.
    a->release();
    EXPECT_EQ(n->getRetainCount(), 1);
    n->release();
}

TEST(OSArray, InsertReplaceMergeAndSearch)
{
    // A capacity of 0 is a starting size and no limit: the array grows as items arrive.
    OSArray* a = OSArray::withCapacity(0);
    OSNumber* v[4] = {Num(10), Num(20), Num(30), Num(40)};
    a->setObject(v[0]);
    a->setObject(v[2]);
    // Later items move up: {10, 30} becomes {10, 20, 30}, and the insertion at 0 then gives {40,
    // 10, 20, 30}.
    a->setObject(1, v[1]); // insert in the middle
    a->setObject(0, v[3]); // insert at the front
    EXPECT_EQ(Values(a), (std::vector<unsigned>{40, 10, 20, 30}));
    // Puts 10 into the array a second time, which the search below needs: starting at index 1 it
    // must find the second occurrence and not the one at 0.
    a->replaceObject(0, v[0]);
    EXPECT_EQ(Values(a), (std::vector<unsigned>{10, 10, 20, 30}));
    EXPECT_EQ(a->getNextIndexOfObject(v[0], 1), 1u);
    // v[3] was replaced above, so it is no longer found; the unsigned form of -1 stands for "not
    // found".
    EXPECT_EQ(a->getNextIndexOfObject(v[3], 0), static_cast<unsigned>(-1));
    // The merge has to stop at the four items present when it began, since following the growing
    // end would never finish.
    a->merge(a); // merging itself doubles it
    EXPECT_EQ(a->getCount(), 8u);
    EXPECT_EQ(OSDynamicCast(OSNumber, a->getLastObject())->unsigned32BitValue(), 30u);
    a->release();
    // Insertions, the replacement and the self-merge must all balance: with the array gone, each
    // number is down to its creator's reference.
    for (OSNumber* n : v)
    {
        EXPECT_EQ(n->getRetainCount(), 1);
        n->release();
    }
}

TEST(OSDictionary, KeysBySymbolStringOrText)
{
    OSDictionary* d = OSDictionary::withCapacity(1);
    OSNumber* one = Num(1);
    OSNumber* two = Num(2);
    // The entry is stored under C text and then found through an OSString and an OSSymbol with the
    // same text, so the three key forms reach one entry.
    EXPECT_TRUE(d->setObject("k", one));
    OSString* key = OSString::withCString("k");
    EXPECT_EQ(d->getObject(key), one);
    const OSSymbol* sym = OSSymbol::withCString("k");
    EXPECT_EQ(d->getObject(sym), one);
    EXPECT_TRUE(d->setObject(sym, two)); // replaces, releasing the old value
    EXPECT_EQ(d->getCount(), 1u);
    EXPECT_EQ(one->getRetainCount(), 1);
    EXPECT_EQ(d->getObject("k"), two);
    EXPECT_EQ(d->getObject("missing"), nullptr);
    // The cast gives the null a type, so that the overload taking C text is chosen. Null keys and
    // null values are both refused, which lets a null from getObject mean that the key is absent.
    EXPECT_FALSE(d->setObject(static_cast<const char*>(nullptr), one));
    EXPECT_FALSE(d->setObject("x", nullptr));
    // Removal by OSString reaches the entry last written through a symbol, and drops the
    // dictionary's reference to its value.
    d->removeObject(key);
    EXPECT_EQ(d->getCount(), 0u);
    EXPECT_EQ(two->getRetainCount(), 1);
    d->release();
    key->release();
    sym->release();
    one->release();
    two->release();
}

TEST(OSDictionary, IteratesKeysInOrderAndCopiesDeeply)
{
    OSDictionary* inner = OSDictionary::withCapacity(1);
    OSNumber* n = Num(7);
    inner->setObject("n", n);
    OSDictionary* d = OSDictionary::withCapacity(2);
    // "b" goes in before "a", so the expected {"b", "a"} can only be insertion order, not sorting.
    d->setObject("b", n);
    d->setObject("a", inner);
    std::vector<std::string> keys;
    OSCollectionIterator* it = OSCollectionIterator::withCollection(d);
    // Iterating a dictionary yields its keys, as symbols, and not its values.
    while (OSObject* k = it->getNextObject())
        keys.push_back(OSDynamicCast(OSSymbol, k)->getCStringNoCopy());
    it->release();
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));

    OSDictionary* copy = OSDynamicCast(OSDictionary, d->copyCollection());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqualTo(d));
    EXPECT_NE(copy->getObject("a"), inner); // nested containers are copies
    // Emptying the nested copy must leave the original with its one entry. It also makes the outer
    // dictionaries unequal, because equality looks into nested containers.
    OSDynamicCast(OSDictionary, copy->getObject("a"))->removeObject("n");
    EXPECT_EQ(inner->getCount(), 1u);
    EXPECT_FALSE(copy->isEqualTo(d));
    copy->release();
    d->release();
    inner->release();
    n->release();
}

TEST(OSCollectionIterator, BecomesInvalidWhenTheCollectionChanges)
{
    OSArray* a = OSArray::withCapacity(2);
    OSNumber* n = Num(1);
    a->setObject(n);
    a->setObject(n);
    OSCollectionIterator* it = OSCollectionIterator::withCollection(a);
    EXPECT_NE(it->getNextObject(), nullptr);
    // The change makes the iterator invalid: it yields null although one item remains, until reset
    // starts it again on the present contents.
    a->removeObject(0);
    EXPECT_FALSE(it->isValid());
    EXPECT_EQ(it->getNextObject(), nullptr);
    it->reset();
    EXPECT_TRUE(it->isValid());
    EXPECT_NE(it->getNextObject(), nullptr);
    // Here null is the ordinary end, since the array has one item left after the removal.
    EXPECT_EQ(it->getNextObject(), nullptr);
    a->release();
    it->release(); // the iterator kept the array alive
    n->release();
}

TEST(OSSet, DistinctMembersAndEqualityMembership)
{
    // Two string objects with equal text separate the two rules: setObject and containsObject go
    // by identity, member goes by contents.
    OSSet* s = OSSet::withCapacity(1);
    OSString* a = OSString::withCString("a");
    OSString* a2 = OSString::withCString("a");
    EXPECT_TRUE(s->setObject(a));
    EXPECT_FALSE(s->setObject(a));
    EXPECT_TRUE(s->containsObject(a));
    EXPECT_FALSE(s->containsObject(a2));
    EXPECT_TRUE(s->member(a2)); // equal contents
    EXPECT_TRUE(s->setObject(a2));
    EXPECT_EQ(s->getCount(), 2u);
    s->removeObject(a);
    // With a removed, a2 is the sole member, so the choice of getAnyObject is determined.
    EXPECT_EQ(s->getAnyObject(), a2);
    s->release();
    a->release();
    a2->release();
}

namespace
{
// Ascending by value: positive when the first goes before the second.
SInt32 Ascending(const OSMetaClassBase* o1, const OSMetaClassBase* o2, void*)
{
    unsigned a = OSDynamicCast(OSNumber, o1)->unsigned32BitValue();
    unsigned b = OSDynamicCast(OSNumber, o2)->unsigned32BitValue();
    // The sign is the reverse of a strcmp-style comparison: 1 against 5 gives 1, so 1 goes first.
    // Comparing instead of subtracting avoids unsigned wraparound.
    return a < b ? 1 : (a > b ? -1 : 0);
}
} // namespace

TEST(OSOrderedSet, KeepsTheOrderOfItsFunction)
{
    OSOrderedSet* s = OSOrderedSet::withCapacity(1, Ascending);
    std::vector<OSNumber*> nums;
    // The two 5s, at indices 0 and 3, are separate objects, so their order in the set can be told
    // by pointer.
    for (unsigned v : {5u, 1u, 9u, 5u, 3u})
    {
        nums.push_back(Num(v));
        EXPECT_TRUE(s->setObject(nums.back()));
    }
    // Refusal goes by object, not by value: the second 5 was accepted above, but the same object
    // again is not.
    EXPECT_FALSE(s->setObject(nums[0])); // already a member
    EXPECT_EQ(Values(s), (std::vector<unsigned>{1, 3, 5, 5, 9}));
    // Equal values keep their arrival order.
    EXPECT_EQ(s->getObject(2), nums[0]);
    EXPECT_EQ(s->getObject(3), nums[3]);
    OSNumber* big = Num(100);
    s->setFirstObject(big); // ignores the order function
    EXPECT_EQ(s->getFirstObject(), big);
    // The set is now {100, 1, 3, 5, 5, 9}, and nums[2] is the 9 at index 5.
    EXPECT_EQ(s->getOrderingIndex(nums[2]), 5);
    s->removeObject(big);
    EXPECT_EQ(s->getOrderingIndex(big), -1);
    s->release();
    big->release();
    for (OSNumber* n : nums)
        n->release();
}

// Arrays, sets and ordered sets copy the same way: items in order, nested containers copied, the
// copy independent of the original; copies made from another container take its items.
TEST(OSCollection, ListContainersCopyDeeplyAndFromOneAnother)
{
    OSNumber* n1 = Num(1);
    OSNumber* n2 = Num(2);
    OSArray* inner = OSArray::withCapacity(1);
    inner->setObject(n1);
    OSArray* array = OSArray::withCapacity(4);
    OSSet* set = OSSet::withCapacity(4);
    OSOrderedSet* ordered = OSOrderedSet::withCapacity(4);
    // The plain value goes in first and the nested array second; the checks at index 0 and index 1
    // below depend on that order in all three containers.
    for (OSObject* o : {static_cast<OSObject*>(n2), static_cast<OSObject*>(inner)})
    {
        array->setObject(o);
        set->setObject(o);
        ordered->setObject(o);
    }
    for (OSCollection* c : {static_cast<OSCollection*>(array), static_cast<OSCollection*>(set),
                            static_cast<OSCollection*>(ordered)})
    {
        SCOPED_TRACE(c->getMetaClass()->getClassName());
        OSCollection* copy = c->copyCollection();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getMetaClass(), c->getMetaClass());
        EXPECT_EQ(copy->getCount(), 2u);
        EXPECT_GE(copy->getCapacity(), 4u);
        EXPECT_EQ(copy->iteratorObjectAt(0), n2); // plain values are shared
        auto* innerCopy = OSDynamicCast(OSArray, copy->iteratorObjectAt(1));
        ASSERT_NE(innerCopy, nullptr);
        EXPECT_NE(innerCopy, inner);
        EXPECT_TRUE(innerCopy->isEqualTo(inner));
        // Changing the nested copy shows that it shares no storage with inner, which must keep its
        // item.
        innerCopy->removeObject(0);
        EXPECT_EQ(inner->getCount(), 1u);
        copy->release();
    }
    // One reference from Num and one from each of the three original containers.
    EXPECT_EQ(n2->getRetainCount(), 4); // the copies let go of what they held

    // The capacity of 1 is smaller than the two items to copy, yet nothing may be cut off, as the
    // equality check below shows.
    OSArray* arrayCopy = OSArray::withArray(array, 1);
    OSSet* setFromArray = OSSet::withArray(array, 8);
    OSSet* setCopy = OSSet::withSet(set);
    ASSERT_TRUE(arrayCopy && setFromArray && setCopy);
    EXPECT_TRUE(arrayCopy->isEqualTo(array));
    EXPECT_EQ(arrayCopy->getObject(1), inner); // a shallow copy
    EXPECT_TRUE(setFromArray->isEqualTo(set));
    EXPECT_GE(setFromArray->getCapacity(), 8u);
    EXPECT_TRUE(setCopy->isEqualTo(set));
    // A null source gives null from these factories, not an empty container.
    EXPECT_EQ(OSArray::withArray(nullptr), nullptr);
    EXPECT_EQ(OSSet::withArray(nullptr), nullptr);
    EXPECT_EQ(OSSet::withSet(nullptr), nullptr);
    EXPECT_EQ(OSDictionary::withDictionary(nullptr), nullptr);

    set->removeObject(n1); // not a member: nothing
    set->removeObject(n2);
    ordered->removeObject(n2);
    EXPECT_EQ(set->getCount(), 1u);
    EXPECT_EQ(ordered->getCount(), 1u);
    EXPECT_FALSE(set->containsObject(n2));
    EXPECT_FALSE(ordered->containsObject(n2));
    EXPECT_FALSE(set->containsObject(nullptr));

    for (OSObject* o : {static_cast<OSObject*>(arrayCopy), static_cast<OSObject*>(setFromArray),
                        static_cast<OSObject*>(setCopy), static_cast<OSObject*>(array),
                        static_cast<OSObject*>(set), static_cast<OSObject*>(ordered)})
        o->release();
    // Six containers held n2 before the loop; a count of 1 shows that each gave back its own
    // reference.
    EXPECT_EQ(n2->getRetainCount(), 1);
    EXPECT_EQ(inner->getRetainCount(), 1);
    inner->release();
    n1->release();
    n2->release();
}

TEST(OSValues, StringsSymbolsNumbersAndData)
{
    const OSSymbol* s1 = OSSymbol::withCString("sym");
    OSString* str = OSString::withCString("sym");
    const OSSymbol* s2 = OSSymbol::withString(str);
    // Equal text gives the same symbol object, so symbols compare by pointer. Each call still
    // hands out its own reference, hence the two releases.
    EXPECT_EQ(s1, s2);
    EXPECT_TRUE(str->isEqualTo(s1));
    EXPECT_TRUE(s1->isEqualTo("sym"));
    EXPECT_EQ(OSString::withCString(nullptr), nullptr);
    s1->release();
    s2->release();
    str->release();

    // A value keeps only its low bits: 0x1FF at 8 bits becomes 0xFF. The 64-bit row matters
    // because shifting a 64-bit value by 64 is undefined, so a mask cannot be built that way at
    // full width.
    struct
    {
        unsigned long long value;
        unsigned bits;
        unsigned long long expect;
    } numbers[] = {{0x1FF, 8, 0xFF}, {0x12345678, 16, 0x5678}, {~0ULL, 64, ~0ULL}, {5, 32, 5}};
    for (auto& c : numbers)
    {
        OSNumber* n = OSNumber::withNumber(c.value, c.bits);
        EXPECT_EQ(n->unsigned64BitValue(), c.expect);
        n->release();
    }
    // Zero bits and more than 64 bits give null; the width is not adjusted to a usable one.
    EXPECT_EQ(OSNumber::withNumber(1, 0), nullptr);
    EXPECT_EQ(OSNumber::withNumber(1, 65), nullptr);
    OSNumber* wrap = OSNumber::withNumber(0xFF, 8);
    // 0xFF + 1 is 0x100, whose low 8 bits are 0: additions stay within the number's width.
    wrap->addValue(1);
    EXPECT_EQ(wrap->unsigned32BitValue(), 0u);
    wrap->release();
    EXPECT_EQ(OSNumber::withNumber("12x", 32), nullptr);

    OSData* d = OSData::withBytes("abcd", 4);
    EXPECT_NE(d->getBytesNoCopy(2, 2), nullptr);
    EXPECT_EQ(d->getBytesNoCopy(3, 2), nullptr); // runs past the end
    // Offset 4 equals the length, and such a start is refused even for zero bytes.
    EXPECT_EQ(d->getBytesNoCopy(4, 0), nullptr);
    d->appendBytes("ef", 2);
    EXPECT_TRUE(d->isEqualTo("abcdef", 6));
    OSData* part = OSData::withData(d, 1, 3);
    EXPECT_TRUE(part->isEqualTo("bcd", 3));
    // The data is six bytes long by now, and 5 + 3 runs past it; the range is refused, not
    // shortened.
    EXPECT_EQ(OSData::withData(d, 5, 3), nullptr);
    part->release();
    d->release();

    EXPECT_TRUE(kOSBooleanTrue->isTrue());
    EXPECT_EQ(OSBoolean::withBoolean(false), kOSBooleanFalse);
    kOSBooleanTrue->release(); // the shared booleans survive extra releases
    EXPECT_TRUE(kOSBooleanTrue->isTrue());
}
