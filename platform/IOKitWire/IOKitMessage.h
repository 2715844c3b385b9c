// Byte messages between user programs and the kernel stand-in. Only data crosses: numbers,
// byte strings, serialised properties and, for mapped memory, file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IOKitMessage
{
    std::vector<uint8_t> bytes;
    std::vector<int> fds; // owned: closed when the message goes, unless taken

    IOKitMessage() = default;
    IOKitMessage(IOKitMessage&& other) noexcept;
    IOKitMessage& operator=(IOKitMessage&& other) noexcept;
    IOKitMessage(const IOKitMessage&) = delete;
    IOKitMessage& operator=(const IOKitMessage&) = delete;
    ~IOKitMessage();

    // Hands fd i to the caller (-1 when there is none).
    int takeFD(size_t i);
};

class IOKitMessageWriter
{
public:
    explicit IOKitMessageWriter(IOKitMessage& m) : fMsg(m) {}
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const void* p, size_t n); // length-prefixed
    void str(const std::string& s) { bytes(s.data(), s.size()); }

private:
    IOKitMessage& fMsg;
};

// Every read checks the remaining length; after a failed read all further reads fail.
class IOKitMessageReader
{
public:
    explicit IOKitMessageReader(const IOKitMessage& m) : fData(m.bytes.data()), fSize(m.bytes.size()) {}
    IOKitMessageReader(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    // A length-prefixed byte string of at most maxLength bytes.
    bool bytes(std::vector<uint8_t>& out, size_t maxLength);
    bool str(std::string& out, size_t maxLength);
    bool ok() const { return fOK; }
    bool atEnd() const { return fPos == fSize; }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
    bool fOK = true;
};

// Requests, by their first word.
enum IOKitRequestCode : uint32_t
{
    kIOKitReqGetMatchingServices = 1,
    kIOKitReqObjectRetain,
    kIOKitReqObjectRelease,
    kIOKitReqGetClassName,
    kIOKitReqConformsTo,
    kIOKitReqGetName,
    kIOKitReqGetLocation,
    kIOKitReqCopyProperty,
    kIOKitReqCopyProperties,
    kIOKitReqGetChildren,
    kIOKitReqGetParents,
    kIOKitReqGetRootEntry,
    kIOKitReqGetEntryID,
    kIOKitReqServiceOpen,
    kIOKitReqServiceClose,
    kIOKitReqCallMethod,
    kIOKitReqMapMemory,
    kIOKitReqSetNotificationPort,
    kIOKitReqConnectSetProperties,
    kIOKitReqEntrySetProperties,
    kIOKitReqAddMatchingNotification,
    kIOKitReqGetConnectionService,
};

// Message id of the registry's own notifications to a user port (service arrivals and
// departures); driver messages use their own ids.
#define kIOKitNotificationMessageID 0x494f4e54

// Limits on what one request may carry.
#define kIOKitMaxTextLength (16u * 1024u * 1024u)
#define kIOKitMaxHandles 65536u
