/*
 * Packs numbers and byte strings into a message and reads them back, and manages the descriptors
 * that travel with it. The writer appends fields without type marks, in the machine's own byte
 * order, so a reader must ask for the same fields in the same order. A message closes the
 * descriptors it still holds when it is destroyed or assigned over.
 */
#include "IOKitWire/IOKitMessage.h"

#include <cstring>
#include <unistd.h>

IOKitMessage::IOKitMessage(IOKitMessage&& other) noexcept
    : bytes(std::move(other.bytes)), fds(std::move(other.fds))
{
    // Each descriptor must have one owner, or two destructors would close the same number.
    other.fds.clear();
}

IOKitMessage& IOKitMessage::operator=(IOKitMessage&& other) noexcept
{
    if (this != &other)
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        bytes = std::move(other.bytes);
        fds = std::move(other.fds);
        other.fds.clear();
    }
    return *this;
}

IOKitMessage::~IOKitMessage()
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

int IOKitMessage::takeFD(size_t i)
{
    if (i >= fds.size())
        return -1;
    int fd = fds[i];
    // The slot stays, marked -1, so the other indexes hold and the destructor skips it.
    fds[i] = -1;
    return fd;
}

void IOKitMessageWriter::u32(uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    fMsg.bytes.insert(fMsg.bytes.end(), b, b + 4);
}

void IOKitMessageWriter::u64(uint64_t v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    fMsg.bytes.insert(fMsg.bytes.end(), b, b + 8);
}

void IOKitMessageWriter::bytes(const void* p, size_t n)
{
    u32(static_cast<uint32_t>(n));
    if (n)
        fMsg.bytes.insert(fMsg.bytes.end(), static_cast<const uint8_t*>(p),
                          static_cast<const uint8_t*>(p) + n);
}

bool IOKitMessageReader::u32(uint32_t& v)
{
    // fPos never passes fSize, so the subtraction cannot wrap round.
    if (!fOK || fSize - fPos < 4)
        return fOK = false;
    std::memcpy(&v, fData + fPos, 4);
    fPos += 4;
    return true;
}

bool IOKitMessageReader::u64(uint64_t& v)
{
    if (!fOK || fSize - fPos < 8)
        return fOK = false;
    std::memcpy(&v, fData + fPos, 8);
    fPos += 8;
    return true;
}

bool IOKitMessageReader::bytes(std::vector<uint8_t>& out, size_t maxLength)
{
    uint32_t n = 0;
    if (!u32(n))
        return false;
    // The length comes from the message, so it is checked against the caller's limit and the bytes
    // left before out is touched.
    if (n > maxLength || fSize - fPos < n)
        return fOK = false;
    out.assign(fData + fPos, fData + fPos + n);
    fPos += n;
    return true;
}

bool IOKitMessageReader::str(std::string& out, size_t maxLength)
{
    uint32_t n = 0;
    if (!u32(n))
        return false;
    if (n > maxLength || fSize - fPos < n)
        return fOK = false;
    out.assign(reinterpret_cast<const char*>(fData) + fPos, n);
    fPos += n;
    return true;
}
