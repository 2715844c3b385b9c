#pragma once
// The plug-in's own video buffer (the compressed frames the compressor hands to the hardware
// queue): page-allocated memory of the size asked for, the resolution and bit depth given at
// creation, and a client told when the buffer is completed as done, cancelled or failed.
#include "AvidIO/HWSDK.h"
#include "UI/AutoVMBuffer.h"

#include <atomic>
#include <memory>

namespace AvidPlugIn
{
class VideoBuffer : public HWSDK::IVideo_Buffer
{
public:
    class Client
    {
    public:
        virtual void BufferCompleted(VideoBuffer* buffer) = 0;

    protected:
        ~Client() = default;
    };

    // Reference count 0: the maker takes the first reference. client: not owned, may be null.
    VideoBuffer(Client* client, uint32_t width, uint32_t height, uint32_t bitDepth);

    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;
    uint32_t AddRef() override;
    // At 0 the memory and the object are freed.
    uint32_t Release() override;
    ACFRESULT SetAllocator(IACFUnknown* allocator) override;
    ACFRESULT GetAllocator(IACFUnknown** allocator) override;
    ACFRESULT GetSize(uint32_t* size) override;
    // Memory already there: ACF_E_UNEXPECTED; the alignment is not used (pages are aligned).
    ACFRESULT Allocate(uint32_t size, uint32_t alignment) override;
    ACFRESULT GetBufferPointer(void** address) override;
    ACFRESULT SetPercentComplete(uint32_t percent) override;
    ACFRESULT GetState(uint32_t* state) override;
    // States 3, 4 and 5 tell the client.
    ACFRESULT SetComplete(uint32_t state, ACFRESULT result, uint32_t flags) override;
    ACFRESULT GetBufferType(uint32_t* type) override;
    ACFRESULT SetTimestamp(int64_t timestamp) override;
    ACFRESULT GetTimestamp(int64_t* timestamp) override;
    ACFRESULT GetVideoDataOffset(uint32_t* offset) override;
    ACFRESULT GetVideoDataSize(uint32_t* size) override;
    ACFRESULT GetBitDepth(uint32_t* depth) override;
    ACFRESULT GetLayout(uint32_t* layout) override;
    ACFRESULT GetResolution(uint32_t* width, uint32_t* height) override;

private:
    virtual ~VideoBuffer();

    Client* fClient; // not owned
    std::atomic<uint32_t> fRefCount{0};
    uint32_t fWidth, fHeight, fBitDepth;
    std::unique_ptr<Zorbine::AutoVMBuffer> fMemory; // absent until allocated
};
} // namespace AvidPlugIn
