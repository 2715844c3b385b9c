#pragma once
// Byte streams for the legacy configuration files: bytes, characters, NUL-terminated strings,
// booleans and 32-bit integers (big-endian, or little-endian when the swap flag is set).
// Reading past the end of the data and positioning outside it throw OrvoOSErr (eofErr, posErr).
#include "CoreServices/Files.h"
#include "CoreServices/MacTypes.h"
#include "File/FileSpecification.h"

#include <cstddef>

class UString;

// The console's error-alert title, "Orvo Audio".
extern const UString kErrorTitle;

// How a stream is open: 0 closed, 1 read, 2 write, 3 read and write.
typedef int TCLStreamMode;
enum
{
    kStreamClosed = 0,
    kStreamRead = 1,
    kStreamWrite = 2,
    kStreamReadWrite = 3
};

// The family's failure exit: 2 = a read needs bytes that are not there (throws eofErr),
// 6 = a position outside the data (throws posErr).
void FailStream(short code);

class CStream
{
public:
    CStream() = default;
    virtual ~CStream() = default;
    CStream(CStream const&) = delete;
    CStream& operator=(CStream const&) = delete;

    virtual void Open(TCLStreamMode mode) { fMode = mode; }
    virtual void Close() { fMode = kStreamClosed; }
    virtual TCLStreamMode GetMode() { return fMode; }
    virtual bool AtEnd() { return Position() == Size(); }
    virtual long Position() = 0;
    virtual long Size() = 0;
    virtual void MoveTo(long position) = 0;
    virtual void Truncate(long size) = 0;

    virtual void Put(void const* src, long count) = 0;
    // Writes the bytes of src up to and including the first byte equal to terminator.
    virtual void PutThru(void const* src, char terminator) = 0;
    virtual void PutStr(char const* s);
    virtual void PutChar(char ch);
    virtual void PutBoolean(bool b);
    virtual void PutLong(long value); // 4 bytes, most significant first

    virtual void Get(void* dst, long count) = 0;
    // Reads up to and including terminator, storing at most dstSize bytes; returns the count.
    virtual long GetThru(void* dst, char terminator, long dstSize);
    // Reads up to and including terminator or until max bytes are stored; returns the count.
    // When the data ends after at least one byte and room is left, the terminator is stored.
    virtual long GetThruN(void* dst, char terminator, long max) = 0;
    // Reads a NUL-terminated string into dst (dstSize bytes). A longer string is cut to fit, still
    // NUL-terminated, and its remaining bytes are skipped. Returns the bytes stored with the NUL.
    virtual long GetStr(char* dst, long dstSize);
    virtual char GetChar();
    virtual bool GetBoolean();
    virtual long GetLong(); // honours byteSwapped

    // Array forms: the caller's buffer bounds the read.
    template <std::size_t N> long GetStr(char (&dst)[N]) { return GetStr(dst, static_cast<long>(N)); }
    template <std::size_t N> long GetThru(char (&dst)[N], char terminator)
    {
        return GetThru(dst, terminator, static_cast<long>(N));
    }

    bool byteSwapped = false; // the data's 32-bit integers are little-endian

protected:
    TCLStreamMode fMode = kStreamClosed;
};

// A stream with a memory buffer in front of a device.
class CBufferedStream : public CStream
{
public:
    explicit CBufferedStream(long bufferSize);
    ~CBufferedStream() override;

    void Open(TCLStreamMode mode) override;
    void Close() override;
    long Position() override { return fBase + fIndex; }
    long Size() override;
    void MoveTo(long position) override;
    void Truncate(long size) override;

    void Put(void const* src, long count) override;
    void PutThru(void const* src, char terminator) override;
    void PutChar(char ch) override;

    void Get(void* dst, long count) override;
    long GetThruN(void* dst, char terminator, long max) override;
    char GetChar() override;

    virtual void SetBufferSize(long size);
    virtual void Fill();
    virtual void Drain();
    // Makes position the start of an empty buffer.
    virtual void Bracket(long position) = 0;
    virtual long GetPhysicalSize() = 0;
    virtual void SetPhysicalSize(long size) = 0;

protected:
    char* BufferBytes() const { return fBuffer != nullptr ? *fBuffer : nullptr; }
    void FreeBuffer();
    void RequireBuffer() const;

    long fBase = 0;           // position in the data of the buffer's first byte
    long fIndex = 0;          // current position inside the buffer
    long fBufferSize;         // capacity
    long fLength = 0;         // valid bytes in the buffer
    Handle fBuffer = nullptr; // relocatable memory block of fBufferSize bytes
    bool fDirty = false;      // bytes put and not yet drained
};

// A buffered stream on the data fork of a file.
class CFileStream : public CBufferedStream
{
public:
    // The file must exist: throws the platform status (as a long) when it does not.
    CFileStream(Zorbine::FileSpecification const& file, long bufferSize);
    CFileStream(FSSpec const& file, long bufferSize);
    ~CFileStream() override;

    // Opening an open stream again writes out what is pending and closes the fork first; the
    // file is then emptied only when it is reopened for writing alone (mode 2).
    void Open(TCLStreamMode mode) override;
    void Close() override;

    void Fill() override;
    void Drain() override;
    void Bracket(long position) override;
    long GetPhysicalSize() override;
    void SetPhysicalSize(long size) override;

private:
    void CloseFork();

    FSRef fRef{};
    FSSpec fSpec{};
    FSIORefNum fForkRef = 0;
    bool fOpen = false;
    bool fNamedBySpec = false; // open and close through the FSSpec calls
};
