// The File Manager on POSIX paths: references are numbers in a table of paths (see Files.h).
#include "CoreServices/FileManagerInternal.h"
#include "CoreServices/Files.h"
#include "Unicode/UnicodeCodec.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

// A record without this value was not filled by MakeRefFromPath, so PathOfRef answers
// errFSBadFSRef before it trusts the other fields. An all-zero record is refused this way too.
const UInt32 kRefMagic = 0x4F725266; // marks a reference made here
// Table ids are this number plus the index in the path list: the first path stored gets 100, the
// fourth 103.
const UInt32 kFirstTableID = 100;    // ids below are reserved (1: above the root, 2: the root)
// One volume number stands for the whole file tree. It is what the calls here report, and
// FSMakeFSSpec ignores the volume its caller passes.
const FSVolumeRefNum kVolume = -100;
const char kFinderInfoAttribute[] = "user.orvo.finderinfo";

// What a reference holds inside the opaque FSRef bytes. fID is an index into this process's
// in-memory path table, so a reference means nothing in another process or after a restart. The
// remaining fields record which item the path led to, so that PathOfRef can notice when a
// different one has taken its place.
struct RefData
{
    UInt32 fMagic;
    UInt32 fID;
    UInt64 fDevice;
    UInt64 fInode;
    SInt64 fBirthSeconds; // with the nanoseconds: tells a new file on a reused inode apart
    UInt32 fBirthNanoseconds;
    // Zero when the file system gave no creation time; PathOfRef then compares device and inode
    // alone.
    UInt32 fHasBirth;
};

// The item's creation time, where the file system keeps one.
bool BirthTime(std::string const& path, SInt64& seconds, UInt32& nanoseconds)
{
    // With no flags statx follows symbolic links, as stat does, so the time belongs to the same
    // item as the device and inode. The call can succeed without giving a creation time, hence the
    // test of stx_mask. On false the outputs are left untouched.
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0)
    {
        return false;
    }
    seconds = sx.stx_btime.tv_sec;
    nanoseconds = sx.stx_btime.tv_nsec;
    return true;
}
// MakeRefFromPath and PathOfRef copy the record in and out with memcpy, so a field added to
// RefData must still leave it within the size of FSRef.
static_assert(sizeof(RefData) <= sizeof(FSRef), "a reference fits its record");
static_assert(sizeof(FileInfo) == 16, "Finder information is 16 bytes");

// The paths handed out as references and directory ids.
class NodeTable
{
public:
    // Gives the path's id, adding the path when it is new. Paths are compared as plain text, so
    // two spellings of one place get two ids. The root has its fixed id and is not stored.
    UInt32 IDOf(std::string const& path)
    {
        if (path == "/")
        {
            return fsRtDirID;
        }
        std::lock_guard<std::mutex> lock(fMutex);
        auto found = fIDs.find(path);
        if (found != fIDs.end())
        {
            return found->second;
        }
        // Must be computed before push_back: the size at this moment is the index the new path
        // will get.
        UInt32 id = kFirstTableID + static_cast<UInt32>(fPaths.size());
        fPaths.push_back(path);
        fIDs.emplace(path, id);
        return id;
    }

    // The reverse of IDOf. With three paths stored, ids 100 to 102 are known; 103 gives index 3,
    // which is not below the size, and is refused. On false the path is left as it was.
    bool PathOf(UInt32 id, std::string& path)
    {
        if (id == fsRtDirID)
        {
            path.assign(1, '/');
            return true;
        }
        std::lock_guard<std::mutex> lock(fMutex);
        if (id < kFirstTableID || id - kFirstTableID >= fPaths.size())
        {
            return false;
        }
        path = fPaths[id - kFirstTableID];
        return true;
    }

private:
    std::mutex fMutex;
    std::vector<std::string> fPaths;
    // Holds kFirstTableID plus the path's index in fPaths; the two containers change together
    // under fMutex.
    std::unordered_map<std::string, UInt32> fIDs;
};

NodeTable& Nodes()
{
    // Built on first use, which the language makes thread-safe, so there is no dependence on the
    // order in which global objects are constructed.
    static NodeTable gNodes;
    return gNodes;
}

// Open forks by reference number.
class ForkTable
{
public:
    // Takes the lowest free number from 1 up, so a closed fork's number is soon used again: with 1
    // and 3 open, the next is 2. Zero is not given out as a fork number, and OpenPath treats it as
    // failure.
    FSIORefNum Add(int fd)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (FSIORefNum n = 1; n > 0; ++n)
        {
            if (fForks.find(n) == fForks.end())
            {
                fForks[n] = fd;
                return n;
            }
        }
        return 0;
    }

    int Find(FSIORefNum n)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto found = fForks.find(n);
        return found == fForks.end() ? -1 : found->second;
    }

    // Takes the entry out and hands the descriptor to the caller; -1 means the number is not open.
    int Remove(FSIORefNum n)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto found = fForks.find(n);
        if (found == fForks.end())
        {
            return -1;
        }
        int fd = found->second;
        fForks.erase(found);
        return fd;
    }

private:
    std::mutex fMutex;
    std::map<FSIORefNum, int> fForks;
};

ForkTable& Forks()
{
    static ForkTable gForks;
    return gForks;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent here, so callers that need
// "nothing above" must test for the root first.
std::string ParentPath(std::string const& path)
{
    size_t slash = path.find_last_of('/');
    return (slash == 0 || slash == std::string::npos) ? std::string("/") : path.substr(0, slash);
}

std::string LeafName(std::string const& path)
{
    return path == "/" ? std::string() : path.substr(path.find_last_of('/') + 1);
}

// The root already ends in a slash; joining it like other folders would give "//name", a second
// spelling with its own id in the table.
std::string ChildPath(std::string const& parent, std::string const& name)
{
    return parent == "/" ? "/" + name : parent + "/" + name;
}

// Accepts one path component. "." and ".." and a slash would lead to something other than a direct
// child, and a zero byte would cut the path short when it is passed as a C string. NAME_MAX counts
// UTF-8 bytes, not characters.
bool ValidName(std::string const& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= NAME_MAX;
}

// Turns a position mode and offset into an absolute offset without moving the mark. In a 100-byte
// fork, fsFromLEOF with -10 gives 90; with +5 it gives 105 and eofErr. Exactly 100 is allowed,
// which is how a write appends.
OSErr PositionFrom(int fd, UInt16 mode, SInt64 offset, SInt64& position)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        return ErrnoToOSErr(errno);
    }
    SInt64 base = 0;
    // The low two bits choose the starting point; other bits in the mode are ignored.
    switch (mode & 3)
    {
    case fsAtMark:
        // fsAtMark means the mark itself, so whatever offset came along is dropped before the
        // shared code runs.
        offset = 0;
        [[fallthrough]];
    case fsFromMark:
        base = lseek(fd, 0, SEEK_CUR);
        if (base < 0)
        {
            return ErrnoToOSErr(errno);
        }
        break;
    case fsFromStart:
        base = 0;
        break;
    case fsFromLEOF:
        base = st.st_size;
        break;
    }
    // The overflow test comes first, because adding past INT64_MAX is undefined for signed
    // numbers. A negative offset cannot overflow, as the base is not below zero.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
    {
        return posErr;
    }
    position = base + offset;
    return position > st.st_size ? eofErr : noErr;
}

} // namespace

// Translates errno into File Manager results; codes without a counterpart here become ioErr.
// Callers handle the values that mean something special to them, such as ENOTEMPTY or EBADF,
// before coming here.
OSErr ErrnoToOSErr(int error)
{
    switch (error)
    {
    case 0:
        return noErr;
    case ENOENT:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EEXIST:
        return dupFNErr;
    case EACCES:
    case EPERM:
        return permErr;
    case EROFS:
        return wPrErr;
    case ENOSPC:
    case EDQUOT:
        return dskFulErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    case ENAMETOOLONG:
        return bdNamErr;
    case EISDIR:
        return notAFileErr;
    case ENOMEM:
        return memFullErr;
    default:
        return ioErr;
    }
}

// Succeeds only if the converter took all n units; it stops at an unpaired surrogate, which has no
// UTF-8 form.
bool UniToUTF8(UniChar const* units, UniCharCount n, std::string& bytes)
{
    bytes.clear();
    return Unicode::AppendUtf16AsUtf8(units, n, bytes, Unicode::LoneSurrogates::kStop) == n;
}

// The limit of 255 counts UTF-16 units, and a character outside the basic plane takes two. On
// failure the name may hold the part converted so far, so the caller must reset it, as
// FSGetCatalogInfo does.
bool UTF8ToHFSName(std::string const& bytes, HFSUniStr255& name)
{
    name.length = 0;
    auto const* p = reinterpret_cast<uint8_t const*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size())
    {
        char32_t c;
        size_t used = Unicode::DecodeUtf8(p + i, bytes.size() - i, c);
        if (used == 0)
        {
            return false;
        }
        uint16_t units[2];
        size_t count = Unicode::EncodeUtf16(c, units);
        // Checked before storing, so a surrogate pair is neither split nor written past the array:
        // at 254 units a two-unit character would make 256 and fails.
        if (name.length + count > 255)
        {
            return false;
        }
        for (size_t k = 0; k < count; ++k)
        {
            name.unicode[name.length++] = units[k];
        }
        i += used;
    }
    return true;
}

// Makes a reference to an item that exists; an empty or relative path is fnfErr. With a null ref
// it merely checks existence. The path is stored as given, without resolving links, while the
// device and inode are those of the item a link leads to.
OSErr MakeRefFromPath(std::string const& path, FSRef* ref)
{
    struct stat st;
    if (path.empty() || path[0] != '/')
    {
        return fnfErr;
    }
    if (stat(path.c_str(), &st) != 0)
    {
        return ErrnoToOSErr(errno);
    }
    if (ref != nullptr)
    {
        RefData data{kRefMagic,
                     Nodes().IDOf(path),
                     static_cast<UInt64>(st.st_dev),
                     static_cast<UInt64>(st.st_ino),
                     0,
                     0,
                     0};
        data.fHasBirth = BirthTime(path, data.fBirthSeconds, data.fBirthNanoseconds);
        // Clears the bytes behind the record as well, so that no leftover memory ends up in the
        // reference.
        std::memset(ref, 0, sizeof *ref);
        std::memcpy(ref->hidden, &data, sizeof data);
    }
    return noErr;
}

// The way back from a reference to a path, which the calls taking an FSRef go through first. The
// path is looked up again on disk and must still lead to the same device and inode, so a renamed
// item is not followed: its old reference gives fnfErr. status is filled only on success.
OSErr PathOfRef(FSRef const* ref, std::string& path, struct stat* status)
{
    if (ref == nullptr)
    {
        return paramErr;
    }
    RefData data;
    std::memcpy(&data, ref->hidden, sizeof data);
    if (data.fMagic != kRefMagic || !Nodes().PathOf(data.fID, path))
    {
        return errFSBadFSRef;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || static_cast<UInt64>(st.st_dev) != data.fDevice ||
        static_cast<UInt64>(st.st_ino) != data.fInode)
    {
        return fnfErr; // deleted or replaced since the reference was made
    }
    SInt64 seconds = 0;
    UInt32 nanoseconds = 0;
    // Inode numbers are reused, so a file deleted and made again can pass the test above. The
    // creation time settles it, provided it was known when the reference was made and can be read
    // now.
    if (data.fHasBirth && BirthTime(path, seconds, nanoseconds) &&
        (seconds != data.fBirthSeconds || nanoseconds != data.fBirthNanoseconds))
    {
        return fnfErr; // a new item on the inode of a deleted one
    }
    if (status != nullptr)
    {
        *status = st;
    }
    return noErr;
}

namespace
{

// Builds the path of a named item inside a referenced folder, for the calls that look up or
// create. The item need not exist. Both limits apply: 200 units of three UTF-8 bytes each pass the
// 255-unit test but make 600 bytes, which ValidName refuses. An empty name is bdNamErr too.
OSErr ChildOf(FSRef const* parentRef, UniCharCount nameLength, UniChar const* name, std::string& child)
{
    std::string parent;
    struct stat st;
    OSErr err = PathOfRef(parentRef, parent, &st);
    if (err != noErr)
    {
        return err;
    }
    if (!S_ISDIR(st.st_mode))
    {
        return errFSNotAFolder;
    }
    std::string leaf;
    if ((nameLength != 0 && name == nullptr) || nameLength > 255 || !UniToUTF8(name, nameLength, leaf) ||
        !ValidName(leaf))
    {
        return bdNamErr;
    }
    child = ChildPath(parent, leaf);
    return noErr;
}

void ReadFinderInfo(std::string const& path, UInt8 info[16])
{
    // Read into a local buffer first, so a value that is too short does not leave part of itself
    // in the result.
    UInt8 stored[16];
    std::memset(info, 0, 16);
    // Anything but a 16-byte value (no attribute, no support, a damaged value) reads as zeros.
    if (getxattr(path.c_str(), kFinderInfoAttribute, stored, sizeof stored) ==
        static_cast<ssize_t>(sizeof stored))
    {
        std::memcpy(info, stored, sizeof stored);
    }
}

OSErr WriteFinderInfo(std::string const& path, UInt8 const info[16])
{
    if (setxattr(path.c_str(), kFinderInfoAttribute, info, 16, 0) == 0)
    {
        return noErr;
    }
    // A file system without extended attributes counts as success: the information is dropped and
    // later reads give zeros, so callers can still work there.
    return errno == ENOTSUP ? static_cast<OSErr>(noErr) : ErrnoToOSErr(errno);
}

} // namespace

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncodingHint /*textEncodingHint*/, FSRef* newRef)
{
    std::string child;
    OSErr err = ChildOf(parentRef, nameLength, name, child);
    return err != noErr ? err : MakeRefFromPath(child, newRef);
}

// Each output is optional, and in catalogInfo only the fields whose bits are set are touched.
// Outputs are filled in order, so when a later one fails, the earlier ones have already been
// written.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpecPtr fsSpec, FSRef* parentRef)
{
    std::string path;
    struct stat st;
    OSErr err = PathOfRef(ref, path, &st);
    if (err != noErr)
    {
        return err;
    }
    bool isRoot = path == "/";
    if (catalogInfo != nullptr)
    {
        if (whichInfo & kFSCatInfoNodeFlags)
        {
            catalogInfo->nodeFlags = S_ISDIR(st.st_mode) ? kFSNodeIsDirectoryMask : 0;
        }
        if (whichInfo & kFSCatInfoVolume)
        {
            catalogInfo->volume = kVolume;
        }
        if (whichInfo & kFSCatInfoParentDirID)
        {
            // ParentPath would give the root itself as its parent, so the reserved id above the
            // root is used instead. FSpMakeFSRef turns that id back into "/".
            catalogInfo->parentDirID =
                isRoot ? static_cast<UInt32>(fsRtParID) : Nodes().IDOf(ParentPath(path));
        }
        if (whichInfo & kFSCatInfoNodeID)
        {
            // This is the table's id, not the inode number, so it can be passed to FSMakeFSSpec as
            // a directory id.
            catalogInfo->nodeID = Nodes().IDOf(path);
        }
        if (whichInfo & kFSCatInfoDataSizes)
        {
            catalogInfo->dataLogicalSize = S_ISDIR(st.st_mode) ? 0 : static_cast<UInt64>(st.st_size);
            // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks
            // are 4096 bytes.
            catalogInfo->dataPhysicalSize = S_ISDIR(st.st_mode) ? 0 : static_cast<UInt64>(st.st_blocks) * 512;
        }
        if (whichInfo & kFSCatInfoFinderInfo)
        {
            ReadFinderInfo(path, catalogInfo->finderInfo);
        }
    }
    if (outName != nullptr)
    {
        // The root's name is empty; a name that is not UTF-8 cannot be given.
        if (!UTF8ToHFSName(LeafName(path), *outName))
        {
            outName->length = 0;
            return bdNamErr;
        }
    }
    if (fsSpec != nullptr)
    {
        std::string leaf = LeafName(path);
        // The record's name is a Pascal string: a length byte, then at most 63 bytes. The limit is
        // on UTF-8 bytes, so a name with accents reaches it sooner.
        if (leaf.size() > 63)
        {
            return bdNamErr;
        }
        std::memset(fsSpec, 0, sizeof *fsSpec);
        fsSpec->vRefNum = kVolume;
        fsSpec->parID =
            static_cast<SInt32>(isRoot ? static_cast<UInt32>(fsRtParID) : Nodes().IDOf(ParentPath(path)));
        fsSpec->name[0] = static_cast<unsigned char>(leaf.size());
        std::memcpy(fsSpec->name + 1, leaf.data(), leaf.size());
    }
    if (parentRef != nullptr)
    {
        if (isRoot)
        {
            // The cleared record lacks the magic number, so using it later gives errFSBadFSRef,
            // which ends a walk up the tree.
            std::memset(parentRef, 0, sizeof *parentRef); // nothing above the root
        }
        else
        {
            err = MakeRefFromPath(ParentPath(path), parentRef);
            if (err != noErr)
            {
                return err;
            }
        }
    }
    return noErr;
}

// Finder information is the one thing stored; other bits in whichInfo are accepted and change
// nothing.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo)
{
    std::string path;
    OSErr err = PathOfRef(ref, path, nullptr);
    if (err != noErr)
    {
        return err;
    }
    if ((whichInfo & kFSCatInfoFinderInfo) != 0)
    {
        if (catalogInfo == nullptr)
        {
            return paramErr;
        }
        return WriteFinderInfo(path, catalogInfo->finderInfo);
    }
    return noErr;
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2)
{
    std::string path1, path2;
    struct stat st1, st2;
    OSErr err = PathOfRef(ref1, path1, &st1);
    if (err == noErr)
    {
        err = PathOfRef(ref2, path2, &st2);
    }
    if (err != noErr)
    {
        return err;
    }
    // Compares the items, not the paths, so two hard links to one file, or a link and its target,
    // count as equal.
    return (st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino) ? static_cast<OSErr>(noErr)
                                                                  : static_cast<OSErr>(errFSRefsDifferent);
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               FSSpecPtr newSpec, UInt32* newDirID)
{
    std::string child;
    OSErr err = ChildOf(parentRef, nameLength, name, child);
    if (err != noErr)
    {
        return err;
    }
    // mkdir fails when the name is taken, which comes back as dupFNErr. The process's umask
    // narrows the mode.
    if (mkdir(child.c_str(), 0777) != 0)
    {
        return ErrnoToOSErr(errno);
    }
    if ((whichInfo & kFSCatInfoFinderInfo) && catalogInfo != nullptr)
    {
        WriteFinderInfo(child, catalogInfo->finderInfo);
    }
    // A local reference is made even when the caller wants none, because newSpec is filled from
    // it.
    FSRef made;
    err = MakeRefFromPath(child, &made);
    if (err != noErr)
    {
        return err;
    }
    if (newRef != nullptr)
    {
        *newRef = made;
    }
    if (newDirID != nullptr)
    {
        *newDirID = Nodes().IDOf(child);
    }
    return newSpec != nullptr ? FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, nullptr, newSpec, nullptr)
                              : static_cast<OSErr>(noErr);
}

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          FSSpecPtr newSpec)
{
    std::string child;
    OSErr err = ChildOf(parentRef, nameLength, name, child);
    if (err != noErr)
    {
        return err;
    }
    // O_EXCL makes the test for an existing file and the creation one step, so another program's
    // file is not opened by mistake. The descriptor is closed at once; callers open the fork
    // separately.
    int fd = open(child.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        return ErrnoToOSErr(errno);
    }
    close(fd);
    if ((whichInfo & kFSCatInfoFinderInfo) && catalogInfo != nullptr)
    {
        WriteFinderInfo(child, catalogInfo->finderInfo);
    }
    FSRef made;
    err = MakeRefFromPath(child, &made);
    if (err != noErr)
    {
        return err;
    }
    if (newRef != nullptr)
    {
        *newRef = made;
    }
    return newSpec != nullptr ? FSGetCatalogInfo(&made, kFSCatInfoNone, nullptr, nullptr, newSpec, nullptr)
                              : static_cast<OSErr>(noErr);
}

OSErr FSDeleteObject(const FSRef* ref)
{
    std::string path;
    struct stat st;
    OSErr err = PathOfRef(ref, path, &st);
    if (err != noErr)
    {
        return err;
    }
    if (path == "/")
    {
        return permErr;
    }
    // A folder must be empty. ENOTEMPTY is handled here because the general table would turn it
    // into ioErr.
    int result = S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str());
    if (result != 0)
    {
        return errno == ENOTEMPTY ? static_cast<OSErr>(fBsyErr) : ErrnoToOSErr(errno);
    }
    return noErr;
}

// realpath makes the path absolute and resolves links, "." and "..", so different spellings of one
// place share a table entry. It needs an existing item, so a missing one is an error.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory)
{
    if (path == nullptr || ref == nullptr)
    {
        return paramErr;
    }
    char resolved[PATH_MAX];
    if (realpath(reinterpret_cast<char const*>(path), resolved) == nullptr)
    {
        return ErrnoToOSErr(errno);
    }
    OSErr err = MakeRefFromPath(resolved, ref);
    if (err == noErr && isDirectory != nullptr)
    {
        struct stat st;
        *isDirectory = stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
    }
    return err;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize)
{
    std::string p;
    OSErr err = PathOfRef(ref, p, nullptr);
    if (err != noErr)
    {
        return err;
    }
    // The size includes the closing zero: "/tmp/a" has 6 characters and needs a buffer of 7.
    // Nothing is written when it does not fit.
    if (path == nullptr || p.size() + 1 > maxPathSize)
    {
        return paramErr; // no buffer, or too small for the path
    }
    std::memcpy(path, p.c_str(), p.size() + 1);
    return noErr;
}

// Names an item by its folder's id and a Pascal string. The folder must exist; the item may be
// missing, and then the record is filled all the same and can serve to create it. A null or empty
// name means the folder itself, described by its own parent and name.
OSErr FSMakeFSSpec(FSVolumeRefNum /*vRefNum*/, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec)
{
    if (spec == nullptr)
    {
        return paramErr;
    }
    std::string dir;
    struct stat st;
    // The sign is tested before the cast, since a negative id would become a large unsigned
    // number.
    if (dirID <= 0 || !Nodes().PathOf(static_cast<UInt32>(dirID), dir) || stat(dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
    {
        return dirNFErr;
    }
    std::string leaf =
        fileName != nullptr ? std::string(reinterpret_cast<char const*>(fileName) + 1, fileName[0]) : "";
    std::memset(spec, 0, sizeof *spec);
    spec->vRefNum = kVolume;
    if (leaf.empty())
    {
        // The folder itself.
        FSRef ref;
        OSErr err = MakeRefFromPath(dir, &ref);
        return err != noErr ? err : FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
    }
    if (!ValidName(leaf) || leaf.size() > 63)
    {
        return bdNamErr;
    }
    spec->parID = dirID;
    spec->name[0] = static_cast<unsigned char>(leaf.size());
    std::memcpy(spec->name + 1, leaf.data(), leaf.size());
    // The record names an item that need not exist; fnfErr says it does not (yet).
    return access(ChildPath(dir, leaf).c_str(), F_OK) == 0 ? static_cast<OSErr>(noErr)
                                                           : static_cast<OSErr>(fnfErr);
}

// Unlike FSMakeFSSpec this needs an existing item, because a reference records its inode. A parent
// id above the root means the root, whatever the name says; an empty name means the folder itself.
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef)
{
    if (source == nullptr)
    {
        return paramErr;
    }
    // The length byte can say up to 255 but the field holds 63 bytes, so it is capped to keep the
    // read inside the record.
    std::string leaf(reinterpret_cast<char const*>(source->name) + 1, std::min<size_t>(source->name[0], 63));
    if (source->parID == fsRtParID)
    {
        return MakeRefFromPath("/", newRef);
    }
    std::string dir;
    if (source->parID <= 0 || !Nodes().PathOf(static_cast<UInt32>(source->parID), dir))
    {
        return dirNFErr;
    }
    if (leaf.empty())
    {
        return MakeRefFromPath(dir, newRef);
    }
    if (!ValidName(leaf))
    {
        return bdNamErr;
    }
    return MakeRefFromPath(ChildPath(dir, leaf), newRef);
}

OSErr FSGetDataForkName(HFSUniStr255* dataForkName)
{
    if (dataForkName == nullptr)
    {
        return paramErr;
    }
    // The data fork's name is the empty one, matching FSOpenFork, which takes only a name of
    // length 0.
    dataForkName->length = 0;
    return noErr;
}

namespace
{

OSErr OpenPath(std::string const& path, SInt8 permissions, FSIORefNum* refNum)
{
    int flags;
    switch (permissions & 3)
    {
    case fsRdPerm:
        flags = O_RDONLY;
        break;
    case fsWrPerm:
        flags = O_WRONLY;
        break;
    default:
        flags = O_RDWR;
        break;
    }
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    // errno still belongs to the first open here. Only fsCurPerm falls back to reading; a caller
    // who asked for writing gets the error instead.
    if (fd < 0 && (permissions & 3) == fsCurPerm && (errno == EACCES || errno == EROFS))
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); // the current permission: what is allowed
    }
    if (fd < 0)
    {
        return ErrnoToOSErr(errno);
    }
    FSIORefNum n = Forks().Add(fd);
    if (n == 0)
    {
        // No number was given out, so nobody could close this descriptor later.
        close(fd);
        return tmfoErr;
    }
    *refNum = n;
    return noErr;
}

// Moves the fork's file offset to where positionMode and positionOffset point.
OSErr SeekFork(int fd, UInt16 positionMode, SInt64 positionOffset)
{
    SInt64 position = 0;
    OSErr err = PositionFrom(fd, positionMode, positionOffset, position);
    if (err != noErr)
    {
        return err;
    }
    return lseek(fd, position, SEEK_SET) < 0 ? ErrnoToOSErr(errno) : static_cast<OSErr>(noErr);
}

// Reads or writes requestCount bytes of a fork from the given position, one step at a time until
// all is done, the step fails (errorFor maps its errno) or, where endErr is not noErr, the step
// moves nothing. actualCount gets what was moved, also on failure.
template <class Step>
OSErr TransferFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                   bool hasBuffer, ByteCount* actualCount, Step step, OSErr (*errorFor)(int), OSErr endErr)
{
    // Set first, so the early returns below also report that nothing was moved.
    if (actualCount != nullptr)
    {
        *actualCount = 0;
    }
    int fd = Forks().Find(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    if (!hasBuffer && requestCount != 0)
    {
        return paramErr;
    }
    // The mark is moved once; read and write then advance it themselves, so each step needs only
    // the offset into the buffer. A position past the end gives eofErr before anything moves, for
    // writing as well as reading.
    OSErr err = SeekFork(fd, positionMode, positionOffset);
    if (err != noErr)
    {
        return err;
    }
    ByteCount done = 0;
    while (done < requestCount)
    {
        ssize_t n = step(fd, done);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                // A signal came in before anything was moved, so the same step is repeated.
                continue;
            }
            err = errorFor(errno);
            break;
        }
        // For reading, zero bytes means the end: asking for 100 bytes where 60 remain gives 60 in
        // actualCount together with eofErr.
        if (n == 0 && endErr != noErr)
        {
            err = endErr;
            break;
        }
        done += static_cast<ByteCount>(n);
    }
    if (actualCount != nullptr)
    {
        *actualCount = done;
    }
    return err;
}

} // namespace

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* /*forkName*/,
                 SInt8 permissions, FSIORefNum* forkRefNum)
{
    if (forkRefNum == nullptr)
    {
        return paramErr;
    }
    std::string path;
    struct stat st;
    OSErr err = PathOfRef(ref, path, &st);
    if (err != noErr)
    {
        return err;
    }
    if (forkNameLength != 0)
    {
        return errFSForkNotFound; // only the data fork exists
    }
    if (S_ISDIR(st.st_mode))
    {
        return notAFileErr;
    }
    return OpenPath(path, permissions, forkRefNum);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount)
{
    // The lambda may capture locals by reference because TransferFork has finished with it when it
    // returns. Passing eofErr as the last argument makes a short read an error.
    return TransferFork(
        forkRefNum, positionMode, positionOffset, requestCount, buffer != nullptr, actualCount,
        [&](int fd, ByteCount done)
        { return read(fd, static_cast<char*>(buffer) + done, requestCount - done); },
        ErrnoToOSErr, eofErr);
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount)
{
    // A fork opened for reading only fails with EBADF: that is a permission error.
    auto writeError = [](int error) -> OSErr
    { return error == EBADF ? static_cast<OSErr>(wrPermErr) : ErrnoToOSErr(error); };
    return TransferFork(
        forkRefNum, positionMode, positionOffset, requestCount, buffer != nullptr, actualCount,
        [&](int fd, ByteCount done)
        { return write(fd, static_cast<char const*>(buffer) + done, requestCount - done); },
        writeError, noErr);
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position)
{
    int fd = Forks().Find(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    if (position == nullptr)
    {
        return paramErr;
    }
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0)
    {
        return ErrnoToOSErr(errno);
    }
    *position = at;
    return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    int fd = Forks().Find(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    return SeekFork(fd, positionMode, positionOffset);
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize)
{
    int fd = Forks().Find(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    if (forkSize == nullptr)
    {
        return paramErr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        return ErrnoToOSErr(errno);
    }
    *forkSize = st.st_size;
    return noErr;
}

// Works out the size much as PositionFrom does, but a size past the end is allowed: in a 100-byte
// fork, fsFromLEOF with +50 gives 150, and ftruncate fills the new part with zeros.
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset)
{
    int fd = Forks().Find(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        return ErrnoToOSErr(errno);
    }
    SInt64 base = 0;
    switch (positionMode & 3)
    {
    case fsFromLEOF:
        base = st.st_size;
        break;
    case fsFromMark:
    case fsAtMark:
        base = lseek(fd, 0, SEEK_CUR);
        if ((positionMode & 3) == fsAtMark)
        {
            positionOffset = 0;
        }
        break;
    default:
        break;
    }
    if ((positionOffset > 0 && base > INT64_MAX - positionOffset) || base + positionOffset < 0)
    {
        return posErr;
    }
    SInt64 size = base + positionOffset;
    if (ftruncate(fd, size) != 0)
    {
        // ftruncate reports a descriptor not open for writing as EINVAL or EBADF, hence the
        // permission error.
        return errno == EINVAL || errno == EBADF ? static_cast<OSErr>(wrPermErr) : ErrnoToOSErr(errno);
    }
    // The mark never lies past the end.
    if (lseek(fd, 0, SEEK_CUR) > size)
    {
        // Cutting a fork to 40 bytes with the mark at 70 moves it to 40; left at 70, the next
        // fsAtMark read would fail with eofErr in PositionFrom.
        lseek(fd, size, SEEK_SET);
    }
    return noErr;
}

OSErr FSCloseFork(FSIORefNum forkRefNum)
{
    // The entry goes before the descriptor is closed. In the other order, another thread's open
    // could receive the same descriptor while the old number still led to it.
    int fd = Forks().Remove(forkRefNum);
    if (fd < 0)
    {
        return rfNumErr;
    }
    return close(fd) == 0 ? static_cast<OSErr>(noErr) : ErrnoToOSErr(errno);
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum)
{
    if (refNum == nullptr)
    {
        return paramErr;
    }
    FSRef ref;
    OSErr err = FSpMakeFSRef(spec, &ref);
    if (err != noErr)
    {
        return err;
    }
    return FSOpenFork(&ref, 0, nullptr, permission, refNum);
}

OSErr FSClose(FSIORefNum refNum)
{
    return FSCloseFork(refNum);
}

OSErr GetEOF(FSIORefNum refNum, SInt32* logEOF)
{
    SInt64 size = 0;
    OSErr err = FSGetForkSize(refNum, &size);
    if (err != noErr)
    {
        return err;
    }
    if (logEOF == nullptr)
    {
        return paramErr;
    }
    // The result is a signed 32-bit number, so a fork larger than 2147483647 bytes gives an error,
    // not a cut-off size.
    if (size > INT32_MAX)
    {
        return fsDataTooBigErr;
    }
    *logEOF = static_cast<SInt32>(size);
    return noErr;
}

OSErr SetEOF(FSIORefNum refNum, SInt32 logEOF)
{
    // The size counts from the start, so a negative logEOF comes back as posErr.
    return FSSetForkSize(refNum, fsFromStart, logEOF);
}
