#pragma once
// The File Manager calls this system uses, on POSIX paths.
//
// A file reference (FSRef) names an existing file or folder: it holds the item's number in a
// process-wide table of the paths handed out so far, with the device, inode and (where the file
// system keeps one) creation time the item had, so a reference to an item that was deleted or
// replaced no longer resolves. References do not follow renames. Directory ids are the same numbers; the root
// folder "/" is the only volume root (id 2, its parent id 1), and there is one volume. Symbolic links are
// followed.
//
// Names (HFSUniStr255) are the UTF-16 form of the UTF-8 file names; a name holding '/' or a NUL
// unit, or the names "." and "..", is refused with bdNamErr. FSSpec names hold the file name's
// bytes (at most 63).
//
// Finder information (type, creator, flags) is kept in the extended attribute
// "user.orvo.finderinfo" (16 bytes, host byte order). Where the file system has no extended
// attributes it reads as zeros and writing it is dropped without an error.
#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFURL.h"
#include "CoreServices/MacErrors.h"
#include "CoreServices/MacTypes.h"

CF_EXTERN_C_BEGIN

// A file name of up to 255 UTF-16 units.
struct HFSUniStr255
{
    UInt16 length;
    UniChar unicode[255];
};
typedef struct HFSUniStr255 HFSUniStr255;
typedef const HFSUniStr255* ConstHFSUniStr255Param;

struct FSRef
{
    UInt8 hidden[80];
};
typedef struct FSRef FSRef;
typedef FSRef* FSRefPtr;

typedef SInt16 FSVolumeRefNum;
typedef SInt16 FSIORefNum;
typedef UInt32 FSCatalogInfoBitmap;
typedef unsigned long TextEncodingHint;

// The Finder information of a file (16 bytes).
struct FileInfo
{
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    Point location;
    UInt16 reservedField;
};
typedef struct FileInfo FileInfo;

struct FSSpec
{
    FSVolumeRefNum vRefNum;
    SInt32 parID;
    Str63 name;
};
typedef struct FSSpec FSSpec;
typedef FSSpec* FSSpecPtr;

struct FSCatalogInfo
{
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt8 finderInfo[16];
};
typedef struct FSCatalogInfo FSCatalogInfo;

enum
{
    kFSCatInfoNone = 0,
    kFSCatInfoVolume = 0x00000008,
    kFSCatInfoParentDirID = 0x00000010,
    kFSCatInfoNodeID = 0x00000020,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoGettableInfo = 0x0003FFFF
};

enum
{
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryMask = 0x0010
};

enum
{
    fsRtParID = 1, // the parent id of a volume root
    fsRtDirID = 2  // the id of a volume root
};

// Fork permissions.
enum
{
    fsCurPerm = 0x00,
    fsRdPerm = 0x01,
    fsWrPerm = 0x02,
    fsRdWrPerm = 0x03
};

// Position modes of the fork calls (the low two bits; higher cache hints are ignored).
enum
{
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3
};

enum
{
    kOnSystemDisk = -32768
};

// References, names and catalog information.
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncodingHint textEncodingHint, FSRef* newRef);
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpecPtr fsSpec, FSRef* parentRef);
// Only the Finder information can be set; other bits are ignored.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpecPtr newSpec, UInt32* newDirID);
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpecPtr newSpec);
OSErr FSDeleteObject(const FSRef* ref);
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// FSSpec records: a folder id and a name inside it.
OSErr FSMakeFSSpec(FSVolumeRefNum vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);

// URLs of references.
CFURLRef CFURLCreateFromFSRef(CFAllocatorRef allocator, const FSRef* fsRef);
Boolean CFURLGetFSRef(CFURLRef url, FSRef* fsRef);

// Forks: only the data fork (the empty fork name) exists.
OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum);
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount);
OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position);
OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize);
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSCloseFork(FSIORefNum forkRefNum);

// The older calls on the same fork reference numbers.
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr FSClose(FSIORefNum refNum);
// fsDataTooBigErr when the length does not fit in 32 bits.
OSErr GetEOF(FSIORefNum refNum, SInt32* logEOF);
OSErr SetEOF(FSIORefNum refNum, SInt32 logEOF);

CF_EXTERN_C_END
