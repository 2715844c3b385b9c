// A block of bytes.
#pragma once

#include "libkern/OSObject.h"

#include <vector>

// Keeps its bytes in a vector, which supplies the length and capacity and is destroyed with the
// object, so no free() override is declared. Appends extend that same block, and the getters hand
// out pointers straight into it. A pointer from getBytesNoCopy therefore lasts only until an
// append makes the vector reallocate, or until the object is freed.
class OSData : public OSObject
{
    OSDeclareDefaultStructors(OSData)

public:
    static OSData* withCapacity(unsigned int capacity);
    static OSData* withBytes(const void* bytes, unsigned int numBytes);
    // The bytes are copied here too: callers may not rely on the block being shared.
    static OSData* withBytesNoCopy(void* bytes, unsigned int numBytes) { return withBytes(bytes, numBytes); }
    static OSData* withData(const OSData* other);
    static OSData* withData(const OSData* other, unsigned int start, unsigned int numBytes);

    virtual bool initWithCapacity(unsigned int capacity);
    virtual bool initWithBytes(const void* bytes, unsigned int numBytes);

    unsigned int getLength() const { return static_cast<unsigned int>(fBytes.size()); }
    unsigned int getCapacity() const { return static_cast<unsigned int>(fBytes.capacity()); }
    // An empty object gives null here even when it has capacity reserved, so check the length
    // before reading.
    const void* getBytesNoCopy() const { return fBytes.empty() ? nullptr : fBytes.data(); }
    // Null unless [start, start + numBytes) lies inside the data.
    const void* getBytesNoCopy(unsigned int start, unsigned int numBytes) const;

    virtual bool appendBytes(const void* bytes, unsigned int numBytes);
    virtual bool appendBytes(const OSData* other);
    virtual bool appendByte(unsigned char byte, unsigned int numBytes);

    bool isEqualTo(const OSMetaClassBase* other) const override;
    virtual bool isEqualTo(const OSData* other) const;
    virtual bool isEqualTo(const void* bytes, unsigned int numBytes) const;
    bool serialize(OSSerialize* s) const override;

protected:
    std::vector<unsigned char> fBytes;
};
