#pragma once
// A page-aligned, zero-filled block of virtual memory, returned to the system on destruction.

namespace Zorbine
{
class AutoVMBuffer
{
public:
    // Throws -50 (int) when no block results.
    explicit AutoVMBuffer(unsigned long size);
    virtual ~AutoVMBuffer();
    AutoVMBuffer(AutoVMBuffer const&) = delete;
    AutoVMBuffer& operator=(AutoVMBuffer const&) = delete;

    void* GetAddress() const { return fAddress; }
    unsigned long GetSize() const { return fSize; }

private:
    void* fAddress = nullptr;
    unsigned long fSize = 0;
};
} // namespace Zorbine
