#pragma once
// Streams for the tests: a buffered stream over bytes in memory, and a file stream over a real
// file in a scratch folder.
#include "Stream/BufStrm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A buffered stream whose device is a byte string, moved through like a file.
class MemoryStream : public CBufferedStream
{
public:
    MemoryStream(std::string bytes, long bufferSize) : CBufferedStream(bufferSize), fData(std::move(bytes)) {}
    ~MemoryStream() override { Close(); }

    void Fill() override
    {
        if (fDirty)
        {
            Drain();
        }
        long n = std::min(fBufferSize, static_cast<long>(fData.size()) - fDevicePos);
        n = std::max(n, 0L);
        std::memcpy(BufferBytes(), fData.data() + fDevicePos, static_cast<size_t>(n));
        fDevicePos += n;
        fBase += fLength;
        fIndex = 0;
        fLength = n;
        CBufferedStream::Fill();
    }
    void Drain() override
    {
        if (fDirty)
        {
            fDevicePos = fBase;
            if (static_cast<long>(fData.size()) < fBase + fLength)
            {
                fData.resize(static_cast<size_t>(fBase + fLength));
            }
            std::memcpy(fData.data() + fBase, BufferBytes(), static_cast<size_t>(fLength));
            fDevicePos += fLength;
            fDirty = false;
        }
        fBase += fLength;
        fLength = 0;
        fIndex = 0;
    }
    void Bracket(long position) override
    {
        if (fDirty)
        {
            Drain();
        }
        fDevicePos = position;
        fBase = position;
        fLength = 0;
        fIndex = 0;
    }
    long GetPhysicalSize() override { return static_cast<long>(fData.size()); }
    void SetPhysicalSize(long size) override { fData.resize(static_cast<size_t>(size)); }

    std::string const& Data() const { return fData; }

private:
    std::string fData;
    long fDevicePos = 0;
};

enum class StreamKind
{
    Memory,
    File
};

class StreamTestKit
{
public:
    StreamTestKit();
    ~StreamTestKit();

    static std::vector<StreamKind> Kinds();
    static std::string Name(StreamKind kind) { return kind == StreamKind::Memory ? "Memory" : "File"; }

    // A closed stream over the bytes; the previous one made by this kit must be gone by then.
    std::unique_ptr<CBufferedStream> Make(StreamKind kind, std::string const& bytes, long bufferSize);
    // The bytes the last stream's device now holds.
    std::string Contents() const;

    std::string const& Folder() const { return fFolder; }
    std::string const& Path() const { return fPath; }

private:
    StreamKind fKind = StreamKind::Memory;
    MemoryStream* fMemory = nullptr;
    std::string fFolder;
    std::string fPath;
    int fCount = 0;
};
