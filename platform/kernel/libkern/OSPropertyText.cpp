/*
 * Converts between property text and a tree of OSPropertyNode, going through kernel objects in
 * both directions. Reading parses the text into objects, which ToNode copies into nodes; writing
 * builds objects with FromNode and serialises them. Both walks are recursive with a shared depth
 * limit, and one value that cannot be converted fails the whole conversion.
 */
#include "libkern/OSPropertyText.h"

#include "libkern/OSContainers.h"

namespace
{
// The root is depth 0 and the test is "greater than", so depth 128 is accepted and 129 fails.
const int kMaxDepth = 128;

bool ToNode(const OSObject* o, OSPropertyNode& n, int depth)
{
    if (!o || depth > kMaxDepth)
        return false;
    // Must come before the OSCollection test: a dictionary is a collection too, and its iteration
    // yields only the keys, so the values would be lost.
    if (auto* d = OSDynamicCast(OSDictionary, o))
    {
        n.kind = OSPropertyNode::kDictionary;
        for (unsigned int i = 0;; ++i)
        {
            auto* k = OSDynamicCast(OSSymbol, d->iteratorObjectAt(i));
            if (!k)
                break;
            OSPropertyNode v;
            if (!ToNode(d->getObject(k), v, depth + 1))
                return false;
            n.entries.emplace_back(k->getCStringNoCopy(), std::move(v));
        }
        return true;
    }
    if (auto* c = OSDynamicCast(OSCollection, o))
    {
        // Any collection that is neither a dictionary nor a set becomes an array. An OSOrderedSet
        // thus keeps its order but comes back from FromNode as an OSArray.
        n.kind = OSDynamicCast(OSSet, o) ? OSPropertyNode::kSet : OSPropertyNode::kArray;
        for (unsigned int i = 0;; ++i)
        {
            OSObject* item = c->iteratorObjectAt(i);
            if (!item)
                break;
            OSPropertyNode v;
            if (!ToNode(item, v, depth + 1))
                return false;
            n.items.push_back(std::move(v));
        }
        return true;
    }
    if (auto* s = OSDynamicCast(OSString, o))
    {
        n.kind = OSPropertyNode::kString;
        n.bytes = s->text();
        return true;
    }
    if (auto* num = OSDynamicCast(OSNumber, o))
    {
        n.kind = OSPropertyNode::kNumber;
        n.number = num->unsigned64BitValue();
        n.numberBits = num->numberOfBits();
        return true;
    }
    if (auto* data = OSDynamicCast(OSData, o))
    {
        n.kind = OSPropertyNode::kData;
        const char* p = static_cast<const char*>(data->getBytesNoCopy());
        // getBytesNoCopy gives null for empty data, hence the substitute pointer with length 0.
        // Passing the length keeps zero bytes inside the data.
        n.bytes.assign(p ? p : "", data->getLength());
        return true;
    }
    if (auto* b = OSDynamicCast(OSBoolean, o))
    {
        n.kind = OSPropertyNode::kBoolean;
        n.boolean = b->isTrue();
        return true;
    }
    return false;
}

// Returns a reference the caller must release, or null on failure.
OSObject* FromNode(const OSPropertyNode& n, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    switch (n.kind)
    {
    case OSPropertyNode::kDictionary:
    {
        OSDictionary* d = OSDictionary::withCapacity(static_cast<unsigned int>(n.entries.size()));
        for (const auto& e : n.entries)
        {
            OSObject* v = FromNode(e.second, depth + 1);
            if (!v)
            {
                d->release();
                return nullptr;
            }
            // A repeated key replaces the earlier value but keeps its place: a=1, b=2, a=3 gives
            // a=3, b=2.
            d->setObject(e.first.c_str(), v);
            v->release();
        }
        return d;
    }
    case OSPropertyNode::kArray:
    case OSPropertyNode::kSet:
    {
        // Exactly one of a and s is created, and the insertion and return below choose by whether
        // a is null.
        OSArray* a = n.kind == OSPropertyNode::kArray
                         ? OSArray::withCapacity(static_cast<unsigned>(n.items.size()))
                         : nullptr;
        OSSet* s = n.kind == OSPropertyNode::kSet ? OSSet::withCapacity(static_cast<unsigned>(n.items.size()))
                                                  : nullptr;
        for (const auto& item : n.items)
        {
            OSObject* v = FromNode(item, depth + 1);
            if (!v)
            {
                OSSafeRelease(a);
                OSSafeRelease(s);
                return nullptr;
            }
            if (a)
                a->setObject(v);
            else
                s->setObject(v);
            v->release();
        }
        return a ? static_cast<OSObject*>(a) : static_cast<OSObject*>(s);
    }
    case OSPropertyNode::kString:
        return OSString::withBytes(n.bytes.data(), static_cast<unsigned int>(n.bytes.size()));
    case OSPropertyNode::kNumber:
        return OSNumber::withNumber(n.number, n.numberBits);
    case OSPropertyNode::kData:
        return OSData::withBytes(n.bytes.data(), static_cast<unsigned int>(n.bytes.size()));
    case OSPropertyNode::kBoolean:
    {
        OSObject* b = OSBoolean::withBoolean(n.boolean);
        // Callers release whatever FromNode returns, so the boolean needs a reference of its own
        // to balance that.
        b->retain();
        return b;
    }
    }
    return nullptr;
}
} // namespace

bool OSPropertyNodeFromText(const std::string& text, OSPropertyNode& out, std::string* error)
{
    OSString* err = nullptr;
    OSObject* o = OSUnserializeXML(text.c_str(), text.size(), &err);
    if (!o)
    {
        if (error)
            *error = err ? err->getCStringNoCopy() : "unreadable text";
        OSSafeRelease(err);
        return false;
    }
    // ToNode appends to entries and items, so anything left from an earlier use of out must go
    // first. When ToNode fails, out may hold a partly filled tree.
    out = OSPropertyNode();
    bool ok = ToNode(o, out, 0);
    o->release();
    if (!ok && error)
        *error = "unsupported value";
    return ok;
}

// An empty result means that the tree could not be built or serialised.
std::string OSPropertyNodeToText(const OSPropertyNode& node)
{
    OSObject* o = FromNode(node, 0);
    if (!o)
        return std::string();
    OSSerialize* s = OSSerialize::withCapacity(256);
    std::string text;
    // The text is copied out before the serialiser is released.
    if (o->serialize(s))
        text = s->text();
    s->release();
    o->release();
    return text;
}
