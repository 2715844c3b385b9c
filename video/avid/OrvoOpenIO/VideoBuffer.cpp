/*
 * Implements a reference-counted block of video memory behind the hardware SDK's buffer interface.
 * The maker constructs it, takes a reference and calls Allocate; until that succeeds, GetSize and
 * GetBufferPointer refuse with ACF_E_UNEXPECTED. The holder fills or reads the memory and reports
 * the outcome through SetComplete, which passes the final states on to the client. Operations the
 * buffer does not support log and return ACF_E_NOTIMPL.
 */
#include "VideoBuffer.h"

#include "ErrorHelper.h"

#include <new>

namespace AvidPlugIn
{
VideoBuffer::VideoBuffer(Client* client, uint32_t width, uint32_t height, uint32_t bitDepth)
    : fClient(client), fWidth(width), fHeight(height), fBitDepth(bitDepth)
{
}

VideoBuffer::~VideoBuffer() = default;

ACFRESULT VideoBuffer::QueryInterface(const acfUID& iid, void** out)
{
    if (!out)
        return ACF_E_POINTER;
    if (iid == HWSDK::IID_IVideo_Buffer || iid == IID_IACFUnknown)
    {
        // The reference handed out belongs to the caller, who must balance it with Release.
        AddRef();
        *out = static_cast<HWSDK::IVideo_Buffer*>(this);
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

uint32_t VideoBuffer::AddRef()
{
    return fRefCount.fetch_add(1) + 1;
}

uint32_t VideoBuffer::Release()
{
    // fetch_sub returns the count before the subtraction, so with two references it yields 2 and
    // left is 1. Working from this local copy matters, because the members are gone once the
    // object is deleted.
    const uint32_t left = fRefCount.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

ACFRESULT VideoBuffer::SetAllocator(IACFUnknown*)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::GetAllocator(IACFUnknown**)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::GetSize(uint32_t* size)
{
    if (!fMemory)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    if (!size)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *size = static_cast<uint32_t>(fMemory->GetSize());
    return ACF_OK;
}

ACFRESULT VideoBuffer::Allocate(uint32_t size, uint32_t)
{
    // A buffer is allocated once and cannot be resized. If the allocation below throws, fMemory
    // stays empty, so a later call may try again.
    if (fMemory)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    try
    {
        fMemory = std::make_unique<Zorbine::AutoVMBuffer>(size);
    }
    catch (...)
    {
        return ORVO_LOG_ERR(ACF_E_OUTOFMEMORY, "ACF_E_OUTOFMEMORY");
    }
    return ACF_OK;
}

ACFRESULT VideoBuffer::GetBufferPointer(void** address)
{
    if (!fMemory)
        return ORVO_LOG_ERR(ACF_E_UNEXPECTED, "ACF_E_UNEXPECTED");
    if (!address)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *address = fMemory->GetAddress();
    return ACF_OK;
}

ACFRESULT VideoBuffer::SetPercentComplete(uint32_t)
{
    return ACF_OK;
}

ACFRESULT VideoBuffer::GetState(uint32_t*)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::SetComplete(uint32_t state, ACFRESULT, uint32_t)
{
    // Other states are accepted without telling anyone. The client gets the buffer itself, with
    // neither the result nor the flags.
    if (fClient &&
        (state == HWSDK::kBufferDone || state == HWSDK::kBufferCancelled || state == HWSDK::kBufferFailed))
        fClient->BufferCompleted(this);
    return ACF_OK;
}

ACFRESULT VideoBuffer::GetBufferType(uint32_t*)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::SetTimestamp(int64_t)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::GetTimestamp(int64_t*)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::GetVideoDataOffset(uint32_t* offset)
{
    if (!offset)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *offset = 0;
    return ACF_OK;
}

ACFRESULT VideoBuffer::GetVideoDataSize(uint32_t* size)
{
    // The whole allocation counts as video data, so the errors of GetSize apply here too.
    return GetSize(size);
}

ACFRESULT VideoBuffer::GetBitDepth(uint32_t* depth)
{
    if (!depth)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *depth = fBitDepth;
    return ACF_OK;
}

ACFRESULT VideoBuffer::GetLayout(uint32_t*)
{
    return ORVO_LOG_ERR(ACF_E_NOTIMPL, "ACF_E_NOTIMPL");
}

ACFRESULT VideoBuffer::GetResolution(uint32_t* width, uint32_t* height)
{
    if (!width || !height)
        return ORVO_LOG_ERR(ACF_E_POINTER, "ACF_E_POINTER");
    *width = fWidth;
    *height = fHeight;
    return ACF_OK;
}
} // namespace AvidPlugIn
