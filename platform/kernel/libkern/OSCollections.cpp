// Containers: arrays, dictionaries, sets, ordered sets and their iterator.
#include <algorithm>

#include "libkern/OSArray.h"
#include "libkern/OSDictionary.h"
#include "libkern/OSOrderedSet.h"
#include "libkern/OSSerialize.h"
#include "libkern/OSSet.h"
#include "libkern/OSString.h"

namespace
{
// Turns the base pointer callers pass into the non-const OSObject pointer that containers store;
// null means the argument cannot be stored.
OSObject* AsObject(const OSMetaClassBase* o)
{
    return OSDynamicCast(OSObject, o);
}

// Copies nested containers, retains everything else.
OSObject* CopyValue(OSObject* o)
{
    // Either way the caller ends up owning one reference: a copied container brings its own, and a
    // shared object is retained below.
    if (OSCollection* c = OSDynamicCast(OSCollection, o))
        return c->copyCollection();
    o->retain();
    return o;
}

// Two-step creation for containers whose init takes only a capacity; a failed init gives up the
// sole reference, so no half-made object gets out.
template <class T> T* Make(unsigned int capacity)
{
    T* t = new T;
    if (!t->initWithCapacity(capacity))
    {
        t->release();
        return nullptr;
    }
    return t;
}

// A new T holding what `from` holds, with room for at least capacity; null for no source.
template <class T, class From> T* CopyOf(const From* from, unsigned int capacity)
{
    if (!from)
        return nullptr;
    T* t = T::withCapacity(std::max(from->getCount(), capacity));
    // merge retains the same items instead of copying nested containers, which is how the with...
    // copies differ from copyCollection.
    if (t)
        t->merge(from);
    return t;
}

// Gives `into` (new and empty) a copy of every item through add, which takes the copy's reference;
// null, with `into` released, when an item cannot be copied.
template <class C, class Add> C* FillWithCopies(C* into, const std::vector<OSObject*>& items, Add add)
{
    if (!into)
        return nullptr;
    for (OSObject* o : items)
    {
        OSObject* c = CopyValue(o);
        if (!c)
        {
            // Releasing the new container also releases the copies it has already been given.
            into->release();
            return nullptr;
        }
        add(into, c);
    }
    return into;
}

// The list-like containers (arrays, sets, ordered sets) hold one reference to each item.
void ReleaseAll(std::vector<OSObject*>& items)
{
    for (OSObject* o : items)
        o->release();
    items.clear();
}

// Compares addresses, not contents: an equal but distinct object does not count as present.
bool HasItem(const std::vector<OSObject*>& items, const OSMetaClassBase* object)
{
    return object && std::find(items.begin(), items.end(), object) != items.end();
}

// Takes object out of items; its reference goes to the caller. Null when it is not there.
OSObject* TakeItem(std::vector<OSObject*>& items, const OSMetaClassBase* object)
{
    auto it = std::find(items.begin(), items.end(), object);
    if (it == items.end())
        return nullptr;
    OSObject* o = *it;
    // Closes the gap, so the remaining items keep their order; no release here, as the reference
    // moves to the caller.
    items.erase(it);
    return o;
}

bool SerializeItems(OSSerialize* s, const OSCollection* c, const char* tag,
                    const std::vector<OSObject*>& items)
{
    if (!s)
        return false;
    // The serializer has already dealt with this container, so the items are not written again and
    // the call counts as a success.
    if (s->previouslySerialized(c))
        return true;
    if (!s->addXMLStartTag(c, tag))
        return false;
    // The first item that fails ends the work; the start tag is then already written without its
    // end tag, so the output is not usable after false.
    for (OSObject* o : items)
        if (!o->serialize(s))
            return false;
    return s->addXMLEndTag(tag);
}
} // namespace

OSDefineMetaClassAndAbstractStructors(OSCollection, OSObject)
OSDefineMetaClassAndAbstractStructors(OSIterator, OSObject)
OSDefineMetaClassAndStructors(OSCollectionIterator, OSIterator)

// ---- OSCollectionIterator

OSCollectionIterator* OSCollectionIterator::withCollection(const OSCollection* collection)
{
    // A null collection makes the init fail, so the caller gets null instead of an iterator over
    // nothing.
    OSCollectionIterator* it = new OSCollectionIterator;
    if (!it->initWithCollection(collection))
    {
        it->release();
        return nullptr;
    }
    return it;
}

bool OSCollectionIterator::initWithCollection(const OSCollection* collection)
{
    if (!collection || !OSIterator::init())
        return false;
    // Keeps the collection alive for as long as the iterator, even if its other holders let go.
    collection->retain();
    fCollection = collection;
    fIndex = 0;
    // The stamp ties the iterator to this state of the collection: if it is 4 now and an insertion
    // makes it 5, isValid turns false.
    fStamp = collection->updateStamp();
    return true;
}

// Taking the current stamp also makes an iterator valid again after the collection has changed.
void OSCollectionIterator::reset()
{
    fIndex = 0;
    if (fCollection)
        fStamp = fCollection->updateStamp();
}

bool OSCollectionIterator::isValid()
{
    return fCollection && fStamp == fCollection->updateStamp();
}

// Null means either the end or a changed collection; isValid tells the two apart. The object is
// not retained for the caller, so it must be retained to outlive its place in the collection.
OSObject* OSCollectionIterator::getNextObject()
{
    if (!isValid())
        return nullptr;
    OSObject* o = fCollection->iteratorObjectAt(fIndex);
    // The index stays put at the end, so further calls keep returning null.
    if (o)
        ++fIndex;
    return o;
}

void OSCollectionIterator::free()
{
    if (fCollection)
        fCollection->release();
    fCollection = nullptr;
    OSIterator::free();
}

// ---- OSArray

OSDefineMetaClassAndStructors(OSArray, OSCollection)

OSArray* OSArray::withCapacity(unsigned int capacity)
{
    return Make<OSArray>(capacity);
}

OSArray* OSArray::withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity)
{
    // A null list is accepted only with a count of 0.
    if (!objects && count)
        return nullptr;
    OSArray* a = withCapacity(std::max(count, capacity));
    for (unsigned int i = 0; a && i < count; ++i)
        if (!a->setObject(objects[i]))
        {
            a->release();
            return nullptr;
        }
    return a;
}

OSArray* OSArray::withArray(const OSArray* array, unsigned int capacity)
{
    return CopyOf<OSArray>(array, capacity);
}

bool OSArray::initWithCapacity(unsigned int capacity)
{
    if (!OSCollection::init())
        return false;
    fCapacity = capacity;
    fItems.reserve(capacity);
    return true;
}

// Only raises the reported number. The vector allocates by itself as items arrive, so the capacity
// is no upper bound on the count.
unsigned int OSArray::ensureCapacity(unsigned int newCapacity)
{
    fCapacity = std::max(fCapacity, newCapacity);
    return fCapacity;
}

void OSArray::flushCollection()
{
    haveUpdated();
    ReleaseAll(fItems);
}

OSCollection* OSArray::copyCollection() const
{
    // The lambda stores the copy directly because the copy already carries a reference; going
    // through setObject would retain it a second time and leak it.
    OSArray* a = FillWithCopies(withCapacity(fCapacity), fItems,
                                [](OSArray* to, OSObject* c) { to->fItems.push_back(c); });
    // push_back went past the capacity bookkeeping, so it is brought up to date here.
    if (a)
        a->ensureCapacity(static_cast<unsigned int>(a->fItems.size()));
    return a;
}

bool OSArray::setObject(const OSMetaClassBase* object)
{
    return setObject(getCount(), object);
}

bool OSArray::setObject(unsigned int index, const OSMetaClassBase* object)
{
    OSObject* o = AsObject(object);
    if (!o || index > fItems.size())
        return false;
    // Comes after the checks, so a refused insertion leaves running iterators valid.
    haveUpdated();
    o->retain();
    fItems.insert(fItems.begin() + index, o);
    ensureCapacity(static_cast<unsigned int>(fItems.size()));
    return true;
}

bool OSArray::merge(const OSArray* other)
{
    if (!other)
        return false;
    // Inserting into the vector being walked would invalidate the loop's iterators. With the
    // snapshot, an array of x, y merged into itself becomes x, y, x, y.
    std::vector<OSObject*> add(other->fItems); // other may be this array
    for (OSObject* o : add)
        setObject(o);
    return true;
}

void OSArray::replaceObject(unsigned int index, const OSMetaClassBase* object)
{
    OSObject* o = AsObject(object);
    if (!o || index >= fItems.size())
        return;
    haveUpdated();
    // Retained before the old item is released: if both are the same object and the array holds
    // its last reference, the other order would free it.
    o->retain();
    OSObject* old = fItems[index];
    fItems[index] = o;
    old->release();
}

void OSArray::removeObject(unsigned int index)
{
    if (index >= fItems.size())
        return;
    haveUpdated();
    OSObject* old = fItems[index];
    fItems.erase(fItems.begin() + index);
    // Released last, when the item is already out of the vector, since this may destroy the
    // object.
    old->release();
}

OSObject* OSArray::getObject(unsigned int index) const
{
    return index < fItems.size() ? fItems[index] : nullptr;
}

OSObject* OSArray::getLastObject() const
{
    return fItems.empty() ? nullptr : fItems.back();
}

unsigned int OSArray::getNextIndexOfObject(const OSMetaClassBase* object, unsigned int start) const
{
    for (size_t i = start; i < fItems.size(); ++i)
        if (fItems[i] == object)
            return static_cast<unsigned int>(i);
    // The -1 arrives as the largest unsigned int, so callers must compare with that and not test
    // for a negative value. A start past the end also gives it.
    return static_cast<unsigned int>(-1);
}

// Order counts: items are compared pairwise by content through isEqualTo, so distinct but equal
// objects match.
bool OSArray::isEqualTo(const OSArray* other) const
{
    if (!other || other->getCount() != getCount())
        return false;
    for (size_t i = 0; i < fItems.size(); ++i)
        if (!fItems[i]->isEqualTo(other->fItems[i]))
            return false;
    return true;
}

bool OSArray::isEqualTo(const OSMetaClassBase* other) const
{
    return isEqualTo(OSDynamicCast(OSArray, other));
}

bool OSArray::serialize(OSSerialize* s) const
{
    return SerializeItems(s, this, "array", fItems);
}

void OSArray::free()
{
    // The array's references must be given back before the base class ends the object.
    flushCollection();
    OSCollection::free();
}

// ---- OSDictionary

OSDefineMetaClassAndStructors(OSDictionary, OSCollection)

OSDictionary* OSDictionary::withCapacity(unsigned int capacity)
{
    return Make<OSDictionary>(capacity);
}

OSDictionary* OSDictionary::withDictionary(const OSDictionary* dict, unsigned int capacity)
{
    return CopyOf<OSDictionary>(dict, capacity);
}

OSDictionary* OSDictionary::withObjects(const OSObject* objects[], const OSSymbol* keys[], unsigned int count,
                                        unsigned int capacity)
{
    if ((!objects || !keys) && count)
        return nullptr;
    OSDictionary* d = withCapacity(std::max(count, capacity));
    // A key that occurs twice keeps its first position and takes the later value, so the result
    // can hold fewer than count entries.
    for (unsigned int i = 0; d && i < count; ++i)
        if (!d->setObject(keys[i], objects[i]))
        {
            d->release();
            return nullptr;
        }
    return d;
}

bool OSDictionary::initWithCapacity(unsigned int capacity)
{
    if (!OSCollection::init())
        return false;
    fCapacity = capacity;
    fEntries.reserve(capacity);
    return true;
}

unsigned int OSDictionary::ensureCapacity(unsigned int newCapacity)
{
    fCapacity = std::max(fCapacity, newCapacity);
    return fCapacity;
}

void OSDictionary::flushCollection()
{
    haveUpdated();
    for (Entry& e : fEntries)
    {
        e.key->release();
        e.value->release();
    }
    fEntries.clear();
    // The index holds bare key pointers, so it must not outlive the references released above.
    fIndexed = false;
    fIndex.clear();
}

OSCollection* OSDictionary::copyCollection() const
{
    OSDictionary* d = withCapacity(fCapacity);
    if (!d)
        return nullptr;
    for (const Entry& e : fEntries)
    {
        OSObject* c = CopyValue(e.value);
        if (!c)
        {
            d->release();
            return nullptr;
        }
        // The key symbol is shared and only the value is copied. setObject retains the value
        // itself, hence the release that follows.
        d->setObject(e.key, c);
        c->release();
    }
    return d;
}

// Iteration gives the keys in the order of fEntries; the value has to be looked up with getObject.
OSObject* OSDictionary::iteratorObjectAt(unsigned int index) const
{
    return index < fEntries.size() ? const_cast<OSSymbol*>(fEntries[index].key) : nullptr;
}

// Keys are compared by address, which works because equal strings share one OSSymbol. Small
// dictionaries are scanned, larger ones use fIndex, and both ways must give the same position.
int OSDictionary::indexOf(const OSSymbol* key) const
{
    if (!fIndexed)
    {
        for (size_t i = 0; i < fEntries.size(); ++i)
            if (fEntries[i].key == key)
                return static_cast<int>(i);
        return -1;
    }
    auto it = fIndex.find(key);
    return it == fIndex.end() ? -1 : static_cast<int>(it->second);
}

void OSDictionary::Reindex()
{
    fIndex.clear();
    // At exactly kScannedEntries entries the dictionary is still scanned; one more switches to the
    // index, and removing it switches back.
    fIndexed = fEntries.size() > kScannedEntries;
    if (!fIndexed)
        return;
    fIndex.reserve(fEntries.size());
    for (size_t i = 0; i < fEntries.size(); ++i)
        fIndex.emplace(fEntries[i].key, i);
}

bool OSDictionary::setObject(const OSSymbol* key, const OSMetaClassBase* object)
{
    OSObject* o = AsObject(object);
    if (!key || !o)
        return false;
    // Taken before the old value is released, so setting a key to the value it already holds
    // cannot free that value.
    o->retain();
    int i = indexOf(key);
    if (i >= 0)
    {
        OSObject* old = fEntries[i].value;
        // Keys and positions stay as they are, so the stamp is left alone and iterators remain
        // valid while values are replaced.
        fEntries[i].value = o;
        old->release();
        return true;
    }
    haveUpdated();
    key->retain();
    fEntries.push_back({key, o});
    // An existing index needs just the new last position; an unindexed dictionary that has now
    // passed the threshold gets a full index.
    if (fIndexed)
        fIndex.emplace(key, fEntries.size() - 1);
    else if (fEntries.size() > kScannedEntries)
        Reindex();
    ensureCapacity(static_cast<unsigned int>(fEntries.size()));
    return true;
}

bool OSDictionary::setObject(const OSString* key, const OSMetaClassBase* object)
{
    // Gives a reference of its own, released below; the dictionary has retained the key for itself
    // if it stored it. A null symbol is refused by the setObject called here.
    const OSSymbol* sym = OSSymbol::withString(key);
    bool ok = setObject(sym, object);
    if (sym)
        sym->release();
    return ok;
}

bool OSDictionary::setObject(const char* key, const OSMetaClassBase* object)
{
    const OSSymbol* sym = OSSymbol::withCString(key);
    bool ok = setObject(sym, object);
    if (sym)
        sym->release();
    return ok;
}

void OSDictionary::removeObject(const OSSymbol* key)
{
    int i = indexOf(key);
    if (i < 0)
        return;
    haveUpdated();
    // A copy of the entry, because erase overwrites its slot and the two references are still to
    // be released.
    Entry e = fEntries[i];
    fEntries.erase(fEntries.begin() + i);
    // Removing position 1 of 4 moves entries 2 and 3 to 1 and 2, so stored positions would be
    // wrong without this.
    Reindex(); // positions after i moved
    e.key->release();
    e.value->release();
}

void OSDictionary::removeObject(const OSString* key)
{
    // Looks for an existing symbol instead of making one: a string without a symbol cannot be a
    // key here.
    if (key)
        removeObject(OSSymbol::existingSymbolForCString(key->getCStringNoCopy()));
}

void OSDictionary::removeObject(const char* key)
{
    removeObject(OSSymbol::existingSymbolForCString(key));
}

bool OSDictionary::merge(const OSDictionary* other)
{
    if (!other)
        return false;
    std::vector<Entry> add(other->fEntries); // other may be this dictionary
    // Keys present in both take the value from other; the remaining entries of this dictionary
    // stay.
    for (const Entry& e : add)
        setObject(e.key, e.value);
    return true;
}

OSObject* OSDictionary::getObject(const OSSymbol* key) const
{
    int i = indexOf(key);
    return i < 0 ? nullptr : fEntries[i].value;
}

OSObject* OSDictionary::getObject(const OSString* key) const
{
    return key ? getObject(OSSymbol::existingSymbolForCString(key->getCStringNoCopy())) : nullptr;
}

OSObject* OSDictionary::getObject(const char* key) const
{
    return getObject(OSSymbol::existingSymbolForCString(key));
}

// Compares only the entries named by keys, or all of this dictionary's keys when it is null. A
// named key missing from either side makes the result false, and an empty keys collection gives
// true.
bool OSDictionary::isEqualTo(const OSDictionary* other, const OSCollection* keys) const
{
    if (!other)
        return false;
    if (!keys)
        keys = this;
    for (unsigned int i = 0;; ++i)
    {
        OSObject* k = keys->iteratorObjectAt(i);
        if (!k)
            break;
        // Dictionary keys pass this cast because OSSymbol derives from OSString; a collection
        // holding something else fails the comparison.
        const OSString* ks = OSDynamicCast(OSString, k);
        if (!ks)
            return false;
        OSObject* a = getObject(ks);
        OSObject* b = other->getObject(ks);
        if (!a || !b || !a->isEqualTo(b))
            return false;
    }
    return true;
}

bool OSDictionary::isEqualTo(const OSDictionary* other) const
{
    // The count check is needed because only this dictionary's keys are walked: one entry against
    // the same entry plus another would otherwise compare equal.
    return other && other->getCount() == getCount() && isEqualTo(other, nullptr);
}

bool OSDictionary::isEqualTo(const OSMetaClassBase* other) const
{
    return isEqualTo(OSDynamicCast(OSDictionary, other));
}

bool OSDictionary::serialize(OSSerialize* s) const
{
    if (!s)
        return false;
    if (s->previouslySerialized(this))
        return true;
    if (!s->addXMLStartTag(this, "dict"))
        return false;
    for (const Entry& e : fEntries)
    {
        const char* k = e.key->getCStringNoCopy();
        // The key text is escaped so that characters special to XML cannot break the markup; any
        // failed step stops the chain and fails the call.
        if (!s->addString("<key>") || !s->addEscapedString(k, e.key->getLength()) ||
            !s->addString("</key>") || !e.value->serialize(s))
            return false;
    }
    return s->addXMLEndTag("dict");
}

void OSDictionary::free()
{
    flushCollection();
    OSCollection::free();
}

// ---- OSSet

OSDefineMetaClassAndStructors(OSSet, OSCollection)

OSSet* OSSet::withCapacity(unsigned int capacity)
{
    return Make<OSSet>(capacity);
}

OSSet* OSSet::withObjects(const OSObject* objects[], unsigned int count, unsigned int capacity)
{
    if (!objects && count)
        return nullptr;
    OSSet* s = withCapacity(std::max(count, capacity));
    for (unsigned int i = 0; s && i < count; ++i)
        s->setObject(objects[i]);
    return s;
}

OSSet* OSSet::withArray(const OSArray* array, unsigned int capacity)
{
    return CopyOf<OSSet>(array, capacity);
}

OSSet* OSSet::withSet(const OSSet* set, unsigned int capacity)
{
    return CopyOf<OSSet>(set, capacity);
}

bool OSSet::initWithCapacity(unsigned int capacity)
{
    if (!OSCollection::init())
        return false;
    fCapacity = capacity;
    fItems.reserve(capacity);
    return true;
}

unsigned int OSSet::ensureCapacity(unsigned int newCapacity)
{
    fCapacity = std::max(fCapacity, newCapacity);
    return fCapacity;
}

void OSSet::flushCollection()
{
    haveUpdated();
    ReleaseAll(fItems);
}

OSCollection* OSSet::copyCollection() const
{
    return FillWithCopies(withCapacity(fCapacity), fItems,
                          [](OSSet* to, OSObject* c)
                          {
                              // setObject takes its own reference, so the one that came with the
                              // copy is dropped next.
                              to->setObject(c);
                              c->release();
                          });
}

OSObject* OSSet::iteratorObjectAt(unsigned int index) const
{
    return index < fItems.size() ? fItems[index] : nullptr;
}

bool OSSet::setObject(const OSMetaClassBase* object)
{
    OSObject* o = AsObject(object);
    // Refuses the same object twice, but accepts two distinct objects with equal contents. False
    // therefore also means "already there".
    if (!o || containsObject(o))
        return false;
    haveUpdated();
    o->retain();
    fItems.push_back(o);
    ensureCapacity(static_cast<unsigned int>(fItems.size()));
    return true;
}

bool OSSet::merge(const OSArray* array)
{
    if (!array)
        return false;
    for (unsigned int i = 0; i < array->getCount(); ++i)
        setObject(array->getObject(i));
    // True says that there was a source, not that something was added.
    return true;
}

bool OSSet::merge(const OSSet* set)
{
    if (!set)
        return false;
    std::vector<OSObject*> add(set->fItems);
    for (OSObject* o : add)
        setObject(o);
    return true;
}

void OSSet::removeObject(const OSMetaClassBase* object)
{
    // The stamp changes only if an item was really taken out, so removing an absent object leaves
    // iterators valid.
    if (OSObject* o = TakeItem(fItems, object))
    {
        haveUpdated();
        o->release();
    }
}

bool OSSet::containsObject(const OSMetaClassBase* object) const
{
    return HasItem(fItems, object);
}

// Wider than containsObject: an object with equal contents is enough, at the cost of comparing
// against each item until one matches.
bool OSSet::member(const OSMetaClassBase* object) const
{
    if (!object)
        return false;
    for (OSObject* o : fItems)
        if (o == object || o->isEqualTo(object))
            return true;
    return false;
}

OSObject* OSSet::getAnyObject() const
{
    return fItems.empty() ? nullptr : fItems.front();
}

bool OSSet::isEqualTo(const OSSet* other) const
{
    if (!other || other->getCount() != getCount())
        return false;
    // Looks each item up in the other set by content, so the order of insertion does not matter.
    for (OSObject* o : fItems)
        if (!other->member(o))
            return false;
    return true;
}

bool OSSet::isEqualTo(const OSMetaClassBase* other) const
{
    return isEqualTo(OSDynamicCast(OSSet, other));
}

bool OSSet::serialize(OSSerialize* s) const
{
    return SerializeItems(s, this, "set", fItems);
}

void OSSet::free()
{
    flushCollection();
    OSCollection::free();
}

// ---- OSOrderedSet

OSDefineMetaClassAndStructors(OSOrderedSet, OSCollection)

OSOrderedSet* OSOrderedSet::withCapacity(unsigned int capacity, OSOrderFunction orderFunc,
                                         void* orderingContext)
{
    // Written out instead of using Make, since this init also takes the ordering function and its
    // context.
    OSOrderedSet* s = new OSOrderedSet;
    if (!s->initWithCapacity(capacity, orderFunc, orderingContext))
    {
        s->release();
        return nullptr;
    }
    return s;
}

bool OSOrderedSet::initWithCapacity(unsigned int capacity, OSOrderFunction orderFunc, void* orderingContext)
{
    if (!OSCollection::init())
        return false;
    fCapacity = capacity;
    fItems.reserve(capacity);
    fOrder = orderFunc;
    // Stored as a bare pointer and handed to each ordering call, so it must stay valid while the
    // set, or a copy made from it, is in use.
    fOrderContext = orderingContext;
    return true;
}

unsigned int OSOrderedSet::ensureCapacity(unsigned int newCapacity)
{
    fCapacity = std::max(fCapacity, newCapacity);
    return fCapacity;
}

void OSOrderedSet::flushCollection()
{
    haveUpdated();
    ReleaseAll(fItems);
}

OSCollection* OSOrderedSet::copyCollection() const
{
    return FillWithCopies(withCapacity(fCapacity, fOrder, fOrderContext), fItems,
                          [](OSOrderedSet* to, OSObject* c)
                          {
                              // Appending keeps the source's order exactly, including items placed
                              // by index, without calling the ordering function again.
                              to->setLastObject(c);
                              c->release();
                          });
}

// The common path of the insertions: index == count appends, and an object already in the set is
// refused and keeps its old position.
bool OSOrderedSet::insertAt(unsigned int index, const OSMetaClassBase* object)
{
    OSObject* o = AsObject(object);
    if (!o || index > fItems.size() || containsObject(o))
        return false;
    haveUpdated();
    o->retain();
    fItems.insert(fItems.begin() + index, o);
    ensureCapacity(static_cast<unsigned int>(fItems.size()));
    return true;
}

bool OSOrderedSet::setObject(const OSMetaClassBase* object)
{
    if (!object)
        return false;
    unsigned int index = getCount();
    if (fOrder)
    {
        // First position whose element the new object goes before.
        for (unsigned int i = 0; i < fItems.size(); ++i)
            if (fOrder(object, fItems[i], fOrderContext) > 0)
            {
                index = i;
                break;
            }
    }
    return insertAt(index, object);
}

bool OSOrderedSet::setFirstObject(const OSMetaClassBase* object)
{
    return insertAt(0, object);
}

bool OSOrderedSet::setLastObject(const OSMetaClassBase* object)
{
    return insertAt(getCount(), object);
}

// Puts the object where the caller says without asking the ordering function, as setFirstObject
// and setLastObject also do; mixing these with ordered insertion can leave the set unsorted.
bool OSOrderedSet::setObject(unsigned int index, const OSMetaClassBase* object)
{
    return insertAt(index, object);
}

void OSOrderedSet::removeObject(const OSMetaClassBase* object)
{
    if (OSObject* o = TakeItem(fItems, object))
    {
        haveUpdated();
        o->release();
    }
}

bool OSOrderedSet::containsObject(const OSMetaClassBase* object) const
{
    return HasItem(fItems, object);
}

// By address only, unlike OSSet::member, which also accepts equal contents.
bool OSOrderedSet::member(const OSMetaClassBase* object) const
{
    return containsObject(object);
}

OSObject* OSOrderedSet::getObject(unsigned int index) const
{
    return index < fItems.size() ? fItems[index] : nullptr;
}

OSObject* OSOrderedSet::getFirstObject() const
{
    return fItems.empty() ? nullptr : fItems.front();
}

OSObject* OSOrderedSet::getLastObject() const
{
    return fItems.empty() ? nullptr : fItems.back();
}

// The position in the set, found by address, or -1 for an absent object.
int OSOrderedSet::getOrderingIndex(const OSMetaClassBase* object) const
{
    auto it = std::find(fItems.begin(), fItems.end(), object);
    return it == fItems.end() ? -1 : static_cast<int>(it - fItems.begin());
}

SInt32 OSOrderedSet::orderObject(const OSMetaClassBase* object) const
{
    // Compares with the first item only; 0 also results when there is no ordering function or the
    // set is empty.
    return fOrder && !fItems.empty() ? fOrder(object, fItems.front(), fOrderContext) : 0;
}

bool OSOrderedSet::isEqualTo(const OSOrderedSet* other) const
{
    if (!other || other->getCount() != getCount())
        return false;
    // Unlike OSSet, the same items in another order are not equal.
    for (size_t i = 0; i < fItems.size(); ++i)
        if (!fItems[i]->isEqualTo(other->fItems[i]))
            return false;
    return true;
}

bool OSOrderedSet::isEqualTo(const OSMetaClassBase* other) const
{
    return isEqualTo(OSDynamicCast(OSOrderedSet, other));
}

void OSOrderedSet::free()
{
    // Gives back the item references while the vector is still intact, before the base class ends
    // the object.
    flushCollection();
    OSCollection::free();
}
