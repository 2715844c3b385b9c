#pragma once
// Atom containers as the video output builds its display-mode list: a handle holding a tree of
// atoms in the framework's stored form, every header field big-endian. The container starts with
// a 12-byte header (10 reserved bytes, a lock count) and the root atom ('sean', id 1); each atom
// has a 20-byte header (size, type, id, 2 reserved bytes, child count, 4 reserved bytes) followed
// by either its children or its data. An atom is named by the offset of its header in the handle;
// kParentAtomIsContainer names the root. Inserting a child moves the atoms after it, so atoms found
// before an insertion must be found again.
#include "CoreServices/MacMemory.h"
#include "CoreServices/MacTypes.h"

#include <cstdint>

typedef Handle QTAtomContainer;
typedef int32_t QTAtom;
typedef OSType QTAtomType;
typedef int32_t QTAtomID;

enum
{
    kParentAtomIsContainer = 0,
};

// Atom errors.
enum
{
    cannotFindAtomErr = -2101,
    notLeafAtomErr = -2102,
    duplicateAtomTypeAndIDErr = -2103,
    invalidAtomErr = -2104,
    invalidAtomContainerErr = -2105,
    invalidAtomTypeErr = -2106,
};

// A new, empty container (the caller's); memFullErr when it cannot be made.
OSErr QTNewAtomContainer(QTAtomContainer* atomData);
OSErr QTDisposeAtomContainer(QTAtomContainer atomData);

// Inserts a child of the parent: id 0 gives the child the lowest unused id among the parent's
// children of that type; index 0 appends, else the child becomes the index-th child (from 1). A
// child with data (dataSize bytes, copied) is a leaf; a leaf cannot take children.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                    short index, long dataSize, const void* data, QTAtom* newAtom);

short QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom, QTAtomType childType);
// The index-th (from 1) child of that type and, when given, its id; 0 when there is none.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, short index,
                          QTAtomID* id);
QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType, QTAtomID id,
                       short* index);
// The data of a leaf atom, inside the handle (valid until the container changes).
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, Ptr* atomData);
