#include "Stream/BufStrm.h"

#include "Base/CnslErrors.h"
#include "Base/Log.h"
#include "CoreServices/MacMemory.h"
#include "UString/UString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

const UString kErrorTitle("Orvo Audio", UString::kOneByteEncoding);

void FailStream(short code)
{
    // A read past the end answers as the file system's end-of-file; anything else as a bad position.
    OSErr status = code == 2 ? eofErr : posErr;
    Log("OSStatus error %08X, file:%s line:%d\n", static_cast<int>(status), __FILE__, __LINE__);
    THROW_ORVO_OSERR(status);
}

// ---- CStream

void CStream::PutStr(char const* s)
{
    PutThru(s, 0);
}

void CStream::PutChar(char ch)
{
    Put(&ch, 1);
}

void CStream::PutBoolean(bool b)
{
    PutChar(b ? 1 : 0);
}

void CStream::PutLong(long value)
{
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    Put(bytes, 4);
}

long CStream::GetThru(void* dst, char terminator, long dstSize)
{
    return GetThruN(dst, terminator, dstSize);
}

long CStream::GetStr(char* dst, long dstSize)
{
    if (dst == nullptr || dstSize < 1)
    {
        return 0;
    }
    long stored = GetThruN(dst, 0, dstSize - 1);
    if (stored > 0 && dst[stored - 1] == 0)
    {
        return stored;
    }
    if (stored == 0 && AtEnd())
    {
        dst[0] = 0; // nothing left to read: an empty string, nothing stored
        return 0;
    }
    // Cut to fit: skip what is left of the string so the next read starts behind it.
    char skipped[64];
    long n;
    while ((n = GetThruN(skipped, 0, sizeof skipped)) > 0 && skipped[n - 1] != 0)
    {
    }
    dst[stored] = 0;
    return stored + 1;
}

char CStream::GetChar()
{
    char ch;
    Get(&ch, 1);
    return ch;
}

bool CStream::GetBoolean()
{
    return GetChar() != 0;
}

long CStream::GetLong()
{
    unsigned char b[4];
    Get(b, 4);
    uint32_t v = byteSwapped ? (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0])
                             : (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    return static_cast<int32_t>(v);
}

// ---- CBufferedStream

CBufferedStream::CBufferedStream(long bufferSize) : fBufferSize(bufferSize) {}

CBufferedStream::~CBufferedStream()
{
    FreeBuffer();
}

void CBufferedStream::FreeBuffer()
{
    if (fBuffer != nullptr)
    {
        DisposeHandle(fBuffer);
        fBuffer = nullptr;
    }
}

void CBufferedStream::RequireBuffer() const
{
    if (fBuffer == nullptr)
    {
        THROW_ORVO_OSERR(fnOpnErr); // never opened: there is nothing to read or write through
    }
}

void CBufferedStream::Open(TCLStreamMode mode)
{
    CStream::Open(mode);
    if (fBuffer == nullptr)
    {
        // A buffer without room would never let a byte through.
        fBuffer = fBufferSize > 0 ? NewHandle(fBufferSize) : nullptr;
        if (fBuffer == nullptr)
        {
            THROW_CNSL_ERROR(0);
        }
    }
    fIndex = 0;
    fLength = 0;
    fDirty = false;
}

void CBufferedStream::Close()
{
    if (fMode == kStreamWrite || fMode == kStreamReadWrite)
    {
        Drain();
    }
    CStream::Close();
}

long CBufferedStream::Size()
{
    return std::max(GetPhysicalSize(), fBase + fLength);
}

void CBufferedStream::MoveTo(long position)
{
    if (position < 0 || position > Size())
    {
        FailStream(6);
    }
    if (position < fBase || position > fBase + fLength)
    {
        Bracket(position);
    }
    fIndex = position - fBase;
}

void CBufferedStream::Truncate(long size)
{
    if (size < Position())
    {
        MoveTo(size);
    }
    // Buffered bytes past the new end are dropped, so that a later drain does not write them back.
    fLength = std::min(size - fBase, fLength);
    SetPhysicalSize(size);
}

void CBufferedStream::Put(void const* src, long count)
{
    RequireBuffer();
    char const* from = static_cast<char const*>(src);
    while (count > 0)
    {
        if (fIndex >= fBufferSize)
        {
            Drain();
        }
        fDirty = true;
        long n = std::min(fBufferSize - fIndex, count);
        std::memcpy(BufferBytes() + fIndex, from, static_cast<size_t>(n));
        fIndex += n;
        fLength = std::max(fLength, fIndex);
        from += n;
        count -= n;
    }
}

void CBufferedStream::PutChar(char ch)
{
    RequireBuffer();
    if (fIndex >= fBufferSize)
    {
        Drain();
    }
    fDirty = true;
    BufferBytes()[fIndex++] = ch;
    fLength = std::max(fLength, fIndex);
}

void CBufferedStream::PutThru(void const* src, char terminator)
{
    RequireBuffer();
    char const* from = static_cast<char const*>(src);
    for (;;)
    {
        if (fIndex >= fBufferSize)
        {
            Drain();
        }
        fDirty = true;
        char ch = *from++;
        BufferBytes()[fIndex++] = ch;
        fLength = std::max(fLength, fIndex);
        if (ch == terminator)
        {
            return;
        }
    }
}

void CBufferedStream::Get(void* dst, long count)
{
    if (count <= 0)
    {
        return;
    }
    RequireBuffer();
    // When the buffer can't serve the read, make sure the data holds it before consuming anything.
    if (fLength - fIndex < count && Position() + count > Size())
    {
        FailStream(2);
    }
    char* to = static_cast<char*>(dst);
    while (count > 0)
    {
        if (fIndex == fLength)
        {
            Fill();
        }
        long n = std::min(fLength - fIndex, count);
        std::memcpy(to, BufferBytes() + fIndex, static_cast<size_t>(n));
        fIndex += n;
        to += n;
        count -= n;
    }
}

char CBufferedStream::GetChar()
{
    RequireBuffer();
    if (fIndex == fLength)
    {
        Fill();
    }
    return BufferBytes()[fIndex++];
}

long CBufferedStream::GetThruN(void* dst, char terminator, long max)
{
    RequireBuffer();
    char* to = static_cast<char*>(dst);
    long stored = 0;
    while (stored < max)
    {
        if (fIndex == fLength)
        {
            if (AtEnd())
            {
                if (stored > 0)
                {
                    to[stored++] = terminator;
                }
                return stored;
            }
            Fill();
        }
        char const* chunk = BufferBytes() + fIndex;
        long n = std::min(fLength - fIndex, max - stored);
        char const* hit =
            static_cast<char const*>(std::memchr(chunk, static_cast<unsigned char>(terminator), n));
        if (hit != nullptr)
        {
            n = hit - chunk + 1;
        }
        std::memcpy(to + stored, chunk, static_cast<size_t>(n));
        stored += n;
        fIndex += n;
        if (hit != nullptr)
        {
            break;
        }
    }
    return stored;
}

void CBufferedStream::SetBufferSize(long size)
{
    if (fBuffer != nullptr)
    {
        if (size < fLength)
        {
            // The buffered bytes would not fit: write them out and start an empty buffer here.
            Bracket(Position());
        }
        OSErr status = paramErr;
        if (size > 0)
        {
            SetHandleSize(fBuffer, size);
            status = MemError();
        }
        if (status != noErr)
        {
            THROW_ORVO_OSERR(status);
        }
    }
    else
    {
        fBuffer = size > 0 ? NewHandle(size) : nullptr;
        if (fBuffer == nullptr)
        {
            THROW_CNSL_ERROR(0);
        }
    }
    fBufferSize = size;
}

void CBufferedStream::Fill()
{
    if (fIndex == fLength)
    {
        FailStream(2);
    }
}

void CBufferedStream::Drain()
{
    fIndex = 0;
}

// ---- CFileStream

namespace
{

// Every file-system failure throws the call's status with the source file and line.
void CheckStatus(OSErr status, int line)
{
    if (status != noErr)
    {
        Log("OSStatus error %08X, file:%s line:%d\n", static_cast<int>(status), __FILE__, line);
        throw OrvoOSErr(status, __FILE__, line);
    }
}

// Keeps a handle locked during a read or write and restores its previous state afterwards.
class HandleLock
{
public:
    explicit HandleLock(Handle h) : fHandle(h), fState(HGetState(h)) { HLock(h); }
    ~HandleLock() { HSetState(fHandle, fState); }
    HandleLock(HandleLock const&) = delete;
    HandleLock& operator=(HandleLock const&) = delete;

private:
    Handle fHandle;
    SignedByte fState;
};

} // namespace

CFileStream::CFileStream(Zorbine::FileSpecification const& file, long bufferSize)
    : CBufferedStream(bufferSize), fRef(file.DemandFSRef())
{
}

CFileStream::CFileStream(FSSpec const& file, long bufferSize)
    : CBufferedStream(bufferSize), fSpec(file), fNamedBySpec(true)
{
}

CFileStream::~CFileStream()
{
    try
    {
        Close();
    }
    catch (...)
    {
        // The last write failed; nothing can report it from here.
    }
    CloseFork();
}

void CFileStream::CloseFork()
{
    if (fOpen)
    {
        if (fNamedBySpec)
        {
            FSClose(fForkRef);
        }
        else
        {
            FSCloseFork(fForkRef);
        }
        fOpen = false;
    }
}

void CFileStream::Open(TCLStreamMode mode)
{
    // Reopening keeps what was written and what the file holds; only a writer starts it afresh.
    bool reopening = fOpen;
    if (reopening)
    {
        Close();
    }
    CBufferedStream::Open(mode);

    SInt8 permission = mode == kStreamRead        ? fsRdPerm
                       : mode == kStreamWrite     ? fsWrPerm
                       : mode == kStreamReadWrite ? fsRdWrPerm
                                                  : fsCurPerm;
    FSIORefNum forkRef = 0;
    if (fNamedBySpec)
    {
        CheckStatus(FSpOpenDF(&fSpec, permission, &forkRef), __LINE__);
    }
    else
    {
        HFSUniStr255 dataForkName;
        CheckStatus(FSGetDataForkName(&dataForkName), __LINE__);
        CheckStatus(FSOpenFork(&fRef, dataForkName.length, dataForkName.unicode, permission, &forkRef),
                    __LINE__);
    }
    fForkRef = forkRef;
    fOpen = true;
    fBase = 0;
    if (reopening && mode == kStreamWrite)
    {
        CheckStatus(SetEOF(fForkRef, 0), __LINE__);
    }
}

void CFileStream::Close()
{
    // When the pending bytes can't be written this throws and leaves the fork open, so that the
    // destructor can try once more.
    CBufferedStream::Close();
    CloseFork();
}

long CFileStream::GetPhysicalSize()
{
    SInt32 size = 0;
    CheckStatus(GetEOF(fForkRef, &size), __LINE__);
    return size;
}

void CFileStream::SetPhysicalSize(long size)
{
    if (size < 0 || size > INT32_MAX)
    {
        CheckStatus(paramErr, __LINE__);
    }
    CheckStatus(SetEOF(fForkRef, static_cast<SInt32>(size)), __LINE__);
}

void CFileStream::Bracket(long position)
{
    if (fDirty)
    {
        Drain();
    }
    CheckStatus(FSSetForkPosition(fForkRef, fsFromStart, position), __LINE__);
    fBase = position;
    fLength = 0;
    fIndex = 0;
}

void CFileStream::Fill()
{
    if (fDirty)
    {
        Drain();
    }
    // The next bytes follow the buffered ones; read from there whatever moved the fork's mark.
    long from = fBase + fLength;
    long n = std::max(0L, std::min(fBufferSize, GetPhysicalSize() - from));
    {
        HandleLock lock(fBuffer);
        ByteCount actual = 0;
        CheckStatus(FSReadFork(fForkRef, fsFromStart, from, static_cast<ByteCount>(n), *fBuffer, &actual),
                    __LINE__);
    }
    fBase = from;
    fIndex = 0;
    fLength = n;
    CBufferedStream::Fill();
}

void CFileStream::Drain()
{
    if (fDirty)
    {
        // The buffer holds the bytes from base on, also when it was first filled by reading.
        HandleLock lock(fBuffer);
        ByteCount actual = 0;
        CheckStatus(
            FSWriteFork(fForkRef, fsFromStart, fBase, static_cast<ByteCount>(fLength), *fBuffer, &actual),
            __LINE__);
        fDirty = false;
    }
    fBase += fLength;
    fLength = 0;
    fIndex = 0;
}
