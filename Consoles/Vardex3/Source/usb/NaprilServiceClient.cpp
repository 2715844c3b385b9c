/*
 * Finds the audio driver's services through IOKit and talks to one of them over a user-client
 * connection. The factory collects retained service handles; a client takes one, and Open must
 * succeed before its register methods are used. Those methods check and narrow their arguments,
 * fill a fixed-size record and pass it through Call to StructureIStructureO. Driver messages come
 * the other way, through the notification port and the run loop of the thread that called Open, to
 * the caller's callback.
 */
#include "usb/NaprilServiceClient.h"

#include <cstdio>
#include <cstring>

namespace
{
constexpr unsigned long kWordLimit = 0xFFFFFFFFul;

// Where unsigned long has 64 bits, a cast to uint32_t would silently drop the upper half:
// 0x100000004 would become address 4. Callers refuse such a number instead.
bool FitsWord(unsigned long v)
{
    return v <= kWordLimit;
}

// The call of one method with fixed record sizes; false on a kernel error or a non-zero status.
template <class In, class Out> bool Call(io_connect_t connection, uint32_t selector, In& in, Out& out)
{
    IOByteCount outSize = sizeof(Out);
    if (StructureIStructureO(connection, selector, sizeof(In), &outSize, &in, &out) != kIOReturnSuccess)
        return false;
    // Each output record begins with its status, so the first four bytes can be read without
    // knowing which record Out is.
    uint32_t status;
    std::memcpy(&status, &out, sizeof status);
    return status == 0;
}
} // namespace

kern_return_t StructureIStructureO(io_connect_t connection, uint32_t selector, IOByteCount inputSize,
                                   IOByteCount* outputSize, void* input, void* output)
{
    if (outputSize && output)
    {
        // The kernel call may overwrite the size with the length of the reply, so the caller's
        // number is kept and put back, on failure too.
        const IOByteCount given = *outputSize;
        const kern_return_t r =
            IOConnectMethodStructureIStructureO(connection, selector, inputSize, outputSize, input, output);
        *outputSize = given;
        return r;
    }
    return IOConnectMethodStructureIStructureO(connection, selector, inputSize, nullptr, input, nullptr);
}

// ---- services

NaprilService::NaprilService(io_service_t service) : fService(service)
{
    if (fService != IO_OBJECT_NULL)
        IOObjectRetain(fService);
}

// Delegating to the other constructor makes the copy take its own reference, which its destructor
// gives back.
NaprilService::NaprilService(const NaprilService& other) : NaprilService(other.fService) {}

NaprilService& NaprilService::operator=(const NaprilService& other)
{
    if (this != &other)
    {
        // The new service is retained before the old one is released, so the handle holds a
        // reference to whatever it names at each step.
        if (other.fService != IO_OBJECT_NULL)
            IOObjectRetain(other.fService);
        if (fService != IO_OBJECT_NULL)
            IOObjectRelease(fService);
        fService = other.fService;
    }
    return *this;
}

NaprilService::~NaprilService()
{
    if (fService != IO_OBJECT_NULL)
        IOObjectRelease(fService);
}

NaprilServiceFactory::NaprilServiceFactory()
{
    mach_port_t master = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &master) != kIOReturnSuccess)
        return;
    io_iterator_t iterator = IO_OBJECT_NULL;
    // IOServiceGetMatchingServices consumes the matching dictionary, so it is not released here. A
    // failure leaves the list empty.
    if (IOServiceGetMatchingServices(master, IOServiceMatching(kNaprilServiceClass), &iterator) !=
        kIOReturnSuccess)
        return;
    IOIteratorReset(iterator);
    if (IOIteratorIsValid(iterator))
    {
        fServices.clear();
        while (io_object_t object = IOIteratorNext(iterator))
        {
            // The handle retains the object for itself, and IOIteratorNext handed over a reference
            // as well; the release below gives that second one back.
            fServices.emplace_back(object);
            IOObjectRelease(object);
        }
    }
    IOObjectRelease(iterator);
}

NaprilServiceFactory::~NaprilServiceFactory() = default;

unsigned long NaprilServiceFactory::GetNumServices() const
{
    return fServices.size();
}

NaprilService NaprilServiceFactory::GetNthService(unsigned long n) const
{
    // With no services found, even n = 0 throws.
    if (n >= fServices.size())
        throw -50;
    return fServices[n];
}

// ---- connection

NaprilServiceClient::NaprilServiceClient(NaprilService service, void* clientData, Callback callback)
    : fService(service), fClientData(clientData), fCallback(callback)
{
}

NaprilServiceClient::~NaprilServiceClient()
{
    // In a destructor this virtual call reaches this class's Close, not an override, so a derived
    // class must release its own things itself.
    Close();
}

// Each step stores its result in a field at once, so that Close can undo a partial Open. A second
// Open needs a Close first, because the fields are overwritten.
bool NaprilServiceClient::Open()
{
    fMachPort = IONotificationPortCreate(kIOMasterPortDefault);
    if (!fMachPort)
        return false;
    IONotificationPortSetMessageCallback(fMachPort, UserClientCallBackProc, this);
    fRunLoopSource = IONotificationPortGetRunLoopSource(fMachPort);
    if (!fRunLoopSource)
        return false;
    // The port owns the source it returned, so the client takes its own reference, which Close
    // releases.
    CFRetain(fRunLoopSource);
    fRunLoop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(fRunLoop, fRunLoopSource, kCFRunLoopCommonModes);
    if (IOServiceOpen(fService.fService, mach_task_self(), kNaprilConnectionType, &fConnection) !=
        kIOReturnSuccess)
    {
        // A null connection makes the register methods refuse and Close skip IOServiceClose.
        fConnection = IO_OBJECT_NULL;
        return false;
    }
    // If this last step fails the connection itself stays open until Close.
    return IOConnectSetNotificationPort(fConnection, 0, IONotificationPortGetMachPort(fMachPort), 0) ==
           kIOReturnSuccess;
}

void NaprilServiceClient::Close()
{
    if (fRunLoopSource)
    {
        // The source is removed from the run loop stored by Open, since Close may run on another
        // thread. It goes first, then the connection, and last the port the connection sends to.
        // Clearing the fields makes a second Close, such as the destructor's, do nothing.
        CFRunLoopRemoveSource(fRunLoop, fRunLoopSource, kCFRunLoopCommonModes);
        CFRelease(fRunLoopSource);
    }
    fRunLoopSource = nullptr;
    fRunLoop = nullptr;
    if (fConnection != IO_OBJECT_NULL)
        IOServiceClose(fConnection);
    fConnection = IO_OBJECT_NULL;
    if (fMachPort)
        IONotificationPortDestroy(fMachPort);
    fMachPort = nullptr;
}

bool NaprilServiceClient::ReadQuadlet(unsigned long address, unsigned long& value)
{
    if (fConnection == IO_OBJECT_NULL || !FitsWord(address))
        return false;
    NaprilRecords::AddressIn in{static_cast<uint32_t>(address)};
    NaprilRecords::StatusValueOut out{};
    if (!Call(fConnection, NaprilRecords::kReadQuadlet, in, out))
        return false;
    value = out.value;
    return true;
}

bool NaprilServiceClient::WriteQuadlet(unsigned long address, unsigned long value)
{
    if (fConnection == IO_OBJECT_NULL || !FitsWord(address) || !FitsWord(value))
        return false;
    NaprilRecords::AddressValueIn in{static_cast<uint32_t>(address), static_cast<uint32_t>(value)};
    NaprilRecords::StatusOut out{};
    return Call(fConnection, NaprilRecords::kWriteQuadlet, in, out);
}

bool NaprilServiceClient::ReadQuadletBlock(unsigned long flags, unsigned long address, unsigned long step,
                                           unsigned long count, unsigned long* data)
{
    if (fConnection == IO_OBJECT_NULL)
        return false;
    // The packed read returns sixteen 16-bit values in eight quadlets, so no other count fits.
    if ((flags & NaprilDeviceIO::kPackedMeterRead) && count != 8)
        return false;
    if (!data || count > NaprilRecords::kMaxBlockQuadlets || !FitsWord(flags) || !FitsWord(address) ||
        !FitsWord(step))
        return false;
    NaprilRecords::ReadBlockIn in{static_cast<uint32_t>(flags), static_cast<uint32_t>(address),
                                  static_cast<uint32_t>(step), static_cast<uint32_t>(count)};
    NaprilRecords::ReadBlockOut out{};
    if (!Call(fConnection, NaprilRecords::kReadQuadletBlock, in, out))
        return false;
    for (unsigned long i = 0; i < count; ++i)
        data[i] = out.data[i];
    return true;
}

bool NaprilServiceClient::WriteQuadletBlock(unsigned long address, unsigned long step, unsigned long count,
                                            const unsigned long* data)
{
    if (fConnection == IO_OBJECT_NULL)
        return false;
    if (!data || count > NaprilRecords::kMaxBlockQuadlets || !FitsWord(address) || !FitsWord(step))
        return false;
    NaprilRecords::WriteBlockIn in{
        static_cast<uint32_t>(address), static_cast<uint32_t>(step), static_cast<uint32_t>(count), {}};
    // The driver is called only after the whole loop, so one oversized word means that nothing is
    // written. Slots beyond count stay 0.
    for (unsigned long i = 0; i < count; ++i)
    {
        if (!FitsWord(data[i]))
            return false;
        in.data[i] = static_cast<uint32_t>(data[i]);
    }
    NaprilRecords::StatusOut out{};
    return Call(fConnection, NaprilRecords::kWriteQuadletBlock, in, out);
}

bool NaprilServiceClient::GetProperty(unsigned long property, unsigned long& value)
{
    if (fConnection == IO_OBJECT_NULL || !FitsWord(property))
        return false;
    NaprilRecords::AddressIn in{static_cast<uint32_t>(property)};
    NaprilRecords::StatusValueOut out{};
    if (!Call(fConnection, NaprilRecords::kGetProperty, in, out))
        return false;
    value = out.value;
    return true;
}

void NaprilServiceClient::HandleUserClientCallBack(const void* message, long size)
{
    // The two reads below end at byte 32, which is the minimum size tested here.
    if (!message || size < kMinMessageSize)
        return;
    uint32_t code, argument;
    std::memcpy(&code, static_cast<const uint8_t*>(message) + 24, 4);
    std::memcpy(&argument, static_cast<const uint8_t*>(message) + 28, 4);
    std::printf("Message Callback %p %d\n", message, static_cast<int>(code));
    std::fflush(stdout);
    // A null client data pointer also suppresses the callback.
    if (fCallback && fClientData)
        fCallback(fClientData, code, argument);
}

void NaprilServiceClient::UserClientCallBackProc(void* refcon, const void* message, size_t size)
{
    // The refcon is the client that Open registered. Clamping the size keeps it positive where
    // long has 32 bits; otherwise a huge size could turn negative and be refused as too short.
    if (auto* client = static_cast<NaprilServiceClient*>(refcon))
        client->HandleUserClientCallBack(message, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(size));
}
