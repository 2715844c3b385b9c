#pragma once
// The console's binding to the Napril USB audio driver, which lies outside this system: the
// driver's services, one handle per service, and one open user-client connection with its five
// register methods and its notification port.
#include <cstdint>
#include <vector>

#include "IOKit/IOKitLib.h"

// The driver's class and connection type.
constexpr const char* kNaprilServiceClass = "com_orvo_driver_NaprilAudio_Device";
constexpr uint32_t kNaprilConnectionType = 0x4E505543; // 'NPUC'

// Property numbers of GetProperty.
constexpr unsigned long kNaprilPropertyDriverVersion = 2;
constexpr unsigned long kNaprilPropertyBuildNumber = 3;

namespace NaprilDeviceIO
{
// The flags word of a block read: bit 0 is the packed meter read (count 8, step 4; sixteen
// 16-bit values, two per data quadlet, the earlier in the upper half).
enum CommandFlags : uint32_t
{
    kPlainRead = 0,
    kPackedMeterRead = 1,
};
} // namespace NaprilDeviceIO

// The records of the driver's structure methods: 32-bit words in the host's byte order, each
// output beginning with a status word (0 is success). Their sizes are fixed by the driver.
namespace NaprilRecords
{
enum Selector : uint32_t
{
    kReadQuadlet = 0,
    kWriteQuadlet = 1,
    kReadQuadletBlock = 2,
    kWriteQuadletBlock = 3,
    kGetProperty = 5,
};
constexpr unsigned long kMaxBlockQuadlets = 8;

struct AddressIn
{
    uint32_t address;
};
struct StatusValueOut
{
    uint32_t status;
    uint32_t value;
};
struct AddressValueIn
{
    uint32_t address;
    uint32_t value;
};
struct StatusOut
{
    uint32_t status;
};
struct ReadBlockIn
{
    uint32_t flags;
    uint32_t address;
    uint32_t step;
    uint32_t count;
};
struct ReadBlockOut
{
    uint32_t status;
    uint32_t data[kMaxBlockQuadlets];
};
struct WriteBlockIn
{
    uint32_t address;
    uint32_t step;
    uint32_t count;
    uint32_t data[kMaxBlockQuadlets];
};
static_assert(sizeof(AddressIn) == 4);
static_assert(sizeof(StatusValueOut) == 8);
static_assert(sizeof(AddressValueIn) == 8);
static_assert(sizeof(StatusOut) == 4);
static_assert(sizeof(ReadBlockIn) == 16);
static_assert(sizeof(ReadBlockOut) == 36);
static_assert(sizeof(WriteBlockIn) == 44);
} // namespace NaprilRecords

// A copyable handle to one service of the driver; every copy owns one reference.
class NaprilService
{
public:
    explicit NaprilService(io_service_t service);
    NaprilService(const NaprilService& other);
    NaprilService& operator=(const NaprilService& other);
    virtual ~NaprilService();

    io_service_t fService;
};

// The driver's services at construction, in the registry's order; never refreshed.
class NaprilServiceFactory
{
public:
    NaprilServiceFactory();
    virtual ~NaprilServiceFactory();

    unsigned long GetNumServices() const;
    // A copy with its own reference; throws the error code -50 (a plain int) when n is not below
    // the count.
    NaprilService GetNthService(unsigned long n) const;

    std::vector<NaprilService> fServices;
};

// Listener for changes of the number of services.
class ServicePnPListener
{
public:
    virtual ~ServicePnPListener() = default;
    virtual void ServiceCountChanged(unsigned long count) = 0;
};

// One connection to one service. The register methods are synchronous and answer false on any
// failure (closed connection, bad arguments, kernel error, non-zero driver status), leaving the
// caller's output untouched. One connection must not be used by two threads at once.
class NaprilServiceClient
{
public:
    typedef void (*Callback)(void* clientData, unsigned long code, unsigned long argument);

    NaprilServiceClient(NaprilService service, void* clientData, Callback callback);
    virtual ~NaprilServiceClient();
    NaprilServiceClient(const NaprilServiceClient&) = delete;
    NaprilServiceClient& operator=(const NaprilServiceClient&) = delete;

    // Opens the connection with its notification port on the calling thread's run loop. A
    // failure keeps what was made; Close releases it.
    virtual bool Open();
    virtual void Close();

    bool ReadQuadlet(unsigned long address, unsigned long& value);
    bool WriteQuadlet(unsigned long address, unsigned long value);
    bool ReadQuadletBlock(unsigned long flags, unsigned long address, unsigned long step, unsigned long count,
                          unsigned long* data);
    bool WriteQuadletBlock(unsigned long address, unsigned long step, unsigned long count,
                           const unsigned long* data);
    bool GetProperty(unsigned long property, unsigned long& value);

    // One driver message as received: a 24-byte header, the message code at byte 24 and its
    // argument at byte 28. Shorter messages are refused.
    void HandleUserClientCallBack(const void* message, long size);
    static void UserClientCallBackProc(void* refcon, const void* message, size_t size);

    // The smallest message read: header, code and argument.
    static constexpr long kMinMessageSize = 32;

    NaprilService fService;
    void* fClientData;
    Callback fCallback;
    io_connect_t fConnection = IO_OBJECT_NULL;
    // The notification port (the platform's form of a Mach port with a run-loop callback).
    IONotificationPortRef fMachPort = nullptr;
    CFRunLoopSourceRef fRunLoopSource = nullptr;
    CFRunLoopRef fRunLoop = nullptr; // the run loop that has the source
};

// The single path to the driver: calls the structure method and puts the caller's output size
// back as it was (the reply never shortens it); without an output size or buffer, calls with no
// output.
kern_return_t StructureIStructureO(io_connect_t connection, uint32_t selector, IOByteCount inputSize,
                                   IOByteCount* outputSize, void* input, void* output);
