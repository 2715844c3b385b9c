/*
 * Edits atom containers by parsing the whole handle into a tree of Atom values, working on that
 * tree and, for a change, writing all of it back. The calls that look up or insert atoms start
 * with Load, so no parsed state outlives a call and the handle holds the only lasting copy.
 * Offsets noted while reading or writing are the atom names that callers hold. Only creation and
 * insertion rewrite the handle, both through Store.
 */
#include "QuickTime/Atoms.h"

#include <cstring>
#include <vector>

namespace
{
constexpr size_t kContainerHeader = 12;
constexpr size_t kAtomHeader = 20;
constexpr QTAtomType kRootType = 0x7365616E; // 'sean'

uint32_t Get32(const uint8_t* p)
{
    // The first byte is widened before the shift, since as a plain int shifted by 24 it could
    // reach the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // The shift is signed so that the step from 0 to -8 ends the loop.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

struct Atom
{
    QTAtomType type = 0;
    QTAtomID id = 0;
    size_t offset = 0; // of its header, as last read or written
    // True only when the atom holds data; a childless atom without data is not a leaf and can
    // still take children.
    bool leaf = false;
    std::vector<uint8_t> data;
    std::vector<Atom> children;
};

// Reads the atom at offset within [offset, end); false when the bytes are not an atom tree.
bool Read(const uint8_t* base, size_t offset, size_t end, Atom& atom, int depth)
{
    // The subtraction cannot wrap, because callers keep offset at or below end. The depth limit
    // bounds the recursion: the root is depth 0 and depth 64 is the last accepted.
    if (depth > 64 || end - offset < kAtomHeader)
        return false;
    const uint8_t* p = base + offset;
    const size_t size = Get32(p);
    // The minimum size makes each step through siblings move forward. Comparing with the space
    // left avoids an addition that could overflow.
    if (size < kAtomHeader || size > end - offset)
        return false;
    atom.offset = offset;
    atom.type = Get32(p + 4);
    atom.id = QTAtomID(Get32(p + 8));
    const uint16_t count = Get16(p + 14);
    if (count == 0)
    {
        atom.leaf = size > kAtomHeader;
        atom.data.assign(p + kAtomHeader, p + size);
        return true;
    }
    size_t at = offset + kAtomHeader;
    for (uint16_t i = 0; i < count; i++)
    {
        Atom child;
        // The child's limit is the end of this atom, not of the container, so a child cannot run
        // into its parent's next sibling.
        if (!Read(base, at, offset + size, child, depth + 1))
            return false;
        at += Get32(base + at);
        atom.children.push_back(std::move(child));
    }
    return true;
}

void Write(Atom& atom, std::vector<uint8_t>& out)
{
    // Replaces the offset noted by Read, which is how QTInsertChild learns where its new child
    // landed.
    atom.offset = out.size();
    Put32(out, 0); // size, below
    Put32(out, atom.type);
    Put32(out, uint32_t(atom.id));
    Put16(out, 0);
    Put16(out, uint16_t(atom.children.size()));
    Put32(out, 0);
    if (atom.children.empty())
        out.insert(out.end(), atom.data.begin(), atom.data.end());
    for (Atom& child : atom.children)
        Write(child, out);
    // The size is known only once the children or data are out, so the zero written first is
    // patched here. An atom with 4 data bytes takes 24 bytes, stored as 00 00 00 18.
    const uint32_t size = uint32_t(out.size() - atom.offset);
    for (int i = 0; i < 4; i++)
        out[atom.offset + i] = uint8_t(size >> (24 - 8 * i));
}

bool Load(QTAtomContainer container, Atom& root)
{
    if (!container || !*container)
        return false;
    const size_t size = size_t(GetHandleSize(container));
    if (size < kContainerHeader + kAtomHeader)
        return false;
    const auto* base = reinterpret_cast<const uint8_t*>(*container);
    return Read(base, kContainerHeader, size, root, 0) && root.type == kRootType;
}

OSErr Store(QTAtomContainer container, Atom& root)
{
    std::vector<uint8_t> out(kContainerHeader, 0);
    Write(root, out);
    // The new bytes are complete before the handle is resized; *container is read afterwards
    // because resizing may move the block.
    SetHandleSize(container, Size(out.size()));
    if (MemError() != noErr)
        return memFullErr;
    std::memcpy(*container, out.data(), out.size());
    return noErr;
}

Atom* Find(Atom& atom, QTAtom offset)
{
    if (atom.offset == size_t(offset))
        return &atom;
    for (Atom& child : atom.children)
        if (Atom* found = Find(child, offset))
            return found;
    return nullptr;
}

Atom* Parent(Atom& root, QTAtom parent)
{
    return parent == kParentAtomIsContainer ? &root : Find(root, parent);
}
} // namespace

OSErr QTNewAtomContainer(QTAtomContainer* atomData)
{
    if (!atomData)
        return paramErr;
    *atomData = NewHandle(0);
    if (!*atomData)
        return memFullErr;
    // Store turns this into 32 bytes, the 12-byte header and an empty root at offset 12, so a
    // first child will sit at offset 32.
    Atom root;
    root.type = kRootType;
    root.id = 1;
    const OSErr err = Store(*atomData, root);
    if (err != noErr)
    {
        DisposeHandle(*atomData);
        *atomData = nullptr;
    }
    return err;
}

OSErr QTDisposeAtomContainer(QTAtomContainer atomData)
{
    if (atomData)
        DisposeHandle(atomData);
    return noErr;
}

OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                    short index, long dataSize, const void* data, QTAtom* newAtom)
{
    Atom root;
    if (!Load(container, root))
        return invalidAtomContainerErr;
    if (atomType == 0 || dataSize < 0 || (dataSize > 0 && !data))
        return paramErr;
    Atom* parent = Parent(root, parentAtom);
    if (!parent)
        return invalidAtomErr;
    if (parent->leaf)
        return notLeafAtomErr;
    if (id == 0)
    {
        id = 1;
        // Passes repeat until one finds the id free, since children need not be in id order. With
        // ids 2 and 1 stored in that order, the first pass moves id from 1 to 2, the second to 3,
        // and the third confirms 3.
        for (bool used = true; used;)
        {
            used = false;
            for (const Atom& c : parent->children)
                if (c.type == atomType && c.id == id)
                {
                    used = true;
                    ++id;
                }
        }
    }
    for (const Atom& c : parent->children)
        if (c.type == atomType && c.id == id)
            return duplicateAtomTypeAndIDErr;
    // With n children the range is 0 to n + 1; n + 1 appends just as 0 does.
    if (index < 0 || size_t(index) > parent->children.size() + 1)
        return paramErr;
    Atom child;
    child.type = atomType;
    child.id = id;
    child.leaf = dataSize > 0;
    if (dataSize > 0)
        child.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + dataSize);
    const size_t at = index == 0 ? parent->children.size() : size_t(index - 1);
    parent->children.insert(parent->children.begin() + long(at), std::move(child));
    // The parent pointer is still good here: the insertion moved only the parent's own children,
    // not the vector that holds the parent. Store then renews the offsets.
    const OSErr err = Store(container, root);
    if (err == noErr && newAtom)
        *newAtom = QTAtom(parent->children[at].offset);
    return err;
}

short QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType)
{
    Atom root;
    if (!Load(container, root))
        return 0;
    Atom* parent = Parent(root, parentAtom);
    short n = 0;
    // Type 0 counts children of every type; an unreadable container or unknown parent gives 0.
    if (parent)
        for (const Atom& c : parent->children)
            n += childType == 0 || c.type == childType;
    return n;
}

QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, short index,
                          QTAtomID* id)
{
    Atom root;
    if (!Load(container, root) || index < 1)
        return 0;
    Atom* parent = Parent(root, parentAtom);
    if (!parent)
        return 0;
    short n = 0;
    // The counter moves only on a type match, so index counts within the type. Among types A, B,
    // A, asking for A with index 2 gives the third child.
    for (const Atom& c : parent->children)
        if ((atomType == 0 || c.type == atomType) && ++n == index)
        {
            if (id)
                *id = c.id;
            return QTAtom(c.offset);
        }
    return 0;
}

QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       short* index)
{
    Atom root;
    if (!Load(container, root))
        return 0;
    Atom* parent = Parent(root, parentAtom);
    if (!parent)
        return 0;
    short n = 0;
    for (const Atom& c : parent->children)
        if (c.type == atomType)
        {
            ++n;
            if (c.id == id)
            {
                if (index)
                    *index = n;
                return QTAtom(c.offset);
            }
        }
    return 0;
}

OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, Ptr* atomData)
{
    Atom root;
    if (!Load(container, root))
        return invalidAtomContainerErr;
    // The root is refused when named by kParentAtomIsContainer, so the caller has to name an atom
    // by its offset.
    Atom* found = atom == kParentAtomIsContainer ? nullptr : Find(root, atom);
    if (!found)
        return invalidAtomErr;
    if (!found->children.empty())
        return notLeafAtomErr;
    if (dataSize)
        *dataSize = long(found->data.size());
    // Points into the handle rather than the parsed copy, which is gone on return. For an atom
    // without data the size is 0 and the pointer stands just past its header.
    if (atomData)
        *atomData = *container + found->offset + kAtomHeader;
    return noErr;
}
