/*
 * Carries bytes between a pseudo-terminal and a port driver. registerService opens the pty and
 * starts a control thread that polls the master: without a hang-up it takes the slave as open,
 * acquires and activates the port and starts a reader thread; a hang-up undoes that. The control
 * thread moves tty input to enqueueData, and the reader moves dequeueData output to the tty. Both
 * willTerminate and free go through StopBridge, which ends the threads before the descriptors
 * close and the provider is released.
 */
#include "IORS232SerialStreamSync.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "clock/MachineClock.h"
#include "libkern/OSString.h"
#include "workloop/IOLib.h"

OSDefineMetaClassAndStructors(IORS232SerialStreamSync, IOService)

namespace
{
// How often a closed tty is looked at again: a pty's master cannot wait for the slave's open.
constexpr int kClosedPollMs = 10;
constexpr UInt32 kChunkBytes = 256;
} // namespace

struct IORS232SerialStreamSync::Bridge
{
    IOSerialDriverSync* port = nullptr;
    void* refCon = nullptr;
    int master = -1;
    // An eventfd that Stop writes once and nothing drains, so every later poll on it returns at
    // once.
    int wake = -1;
    std::string path;
    std::atomic<bool> stopping{false};
    // Set by the control thread alone; atomic because Stop and SessionActive read it from other
    // threads.
    std::atomic<bool> acquired{false};
    std::thread control;
    std::thread reader;

    // On failure, whatever was opened stays for Close, which skips descriptors still at -1.
    bool Open()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0)
            return false;
        path = name;
        termios t{};
        if (tcgetattr(master, &t) == 0)
        {
            cfmakeraw(&t);
            tcsetattr(master, TCSANOW, &t);
        }
        // Opened and closed once, the master reports a hang-up until a program opens the slave.
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave >= 0)
            ::close(slave);
        wake = eventfd(0, EFD_NONBLOCK);
        return wake >= 0;
    }

    void Close()
    {
        if (master >= 0)
            ::close(master);
        if (wake >= 0)
            ::close(wake);
        master = wake = -1;
    }

    void Start()
    {
        control = std::thread([this] { Control(); });
    }

    void Stop()
    {
        stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
        // Ends a write waiting for room and a read waiting for bytes.
        if (acquired)
        {
            // Sent from the calling thread because the control thread may itself be waiting inside
            // enqueueData. EndSession deactivates again, so the port can get this event twice.
            MachineClock::ProgramCall call;
            port->executeEvent(PD_E_ACTIVE, 0, refCon);
        }
        if (control.joinable())
            control.join();
    }

    void BeginSession()
    {
        MachineClock::ProgramCall call;
        if (port->acquirePort(false, refCon) != kIOReturnSuccess)
            return;
        if (port->executeEvent(PD_E_ACTIVE, 1, refCon) != kIOReturnSuccess)
        {
            port->releasePort(refCon);
            return;
        }
        acquired = true;
        reader = std::thread([this] { Read(); });
    }

    void EndSession()
    {
        if (!acquired)
            return;
        MachineClock::ProgramCall call;
        port->executeEvent(PD_E_ACTIVE, 0, refCon);
        // The reader leaves once dequeueData fails on the inactive port; joining it here means it
        // makes no call on a released port.
        if (reader.joinable())
            reader.join();
        port->releasePort(refCon);
        acquired = false;
        tcflush(master, TCIOFLUSH);
    }

    // Waits for the tty or the stop; answers the master's events.
    short Wait(int timeoutMs)
    {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) <= 0)
            return 0;
        return fds[0].revents;
    }

    void Control()
    {
        UInt8 buffer[kChunkBytes];
        while (!stopping)
        {
            // During a session the wait has no timeout: input, a hang-up or the wake descriptor
            // ends it.
            const short events = Wait(acquired ? -1 : kClosedPollMs);
            if (stopping)
                break;
            if (events & POLLHUP)
            {
                EndSession();
                // The hang-up lasts while the slave is closed and would make Wait return
                // immediately. Polling only the wake descriptor paces the loop at 10 ms yet still
                // lets Stop through.
                pollfd w{wake, POLLIN, 0};
                poll(&w, 1, kClosedPollMs);
                continue;
            }
            if (!acquired)
            {
                // No hang-up, even with no events at all, counts as an open slave, so a program
                // that only reads gets its session too.
                BeginSession();
                if (!acquired)
                    continue;
            }
            if (!(events & POLLIN))
                continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            UInt32 count = 0;
            MachineClock::ProgramCall call;
            port->enqueueData(buffer, UInt32(n), &count, true, refCon);
        }
        EndSession();
    }

    // Carries the port's bytes to the tty until the port stops being active.
    void Read()
    {
        UInt8 buffer[kChunkBytes];
        for (;;)
        {
            UInt32 count = 0;
            {
                MachineClock::ProgramCall call;
                if (port->dequeueData(buffer, sizeof buffer, &count, 1, refCon) != kIOReturnSuccess)
                    return;
            }
            // A short write resumes where it ended: if 100 of 256 bytes are accepted, the next
            // write offers the 156 from offset 100. A full tty is tried again after at most 10 ms,
            // so stopping is noticed; any other error drops the rest of the chunk.
            for (UInt32 done = 0; done < count && !stopping;)
            {
                const ssize_t n = write(master, buffer + done, count - done);
                if (n > 0)
                    done += UInt32(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                else
                {
                    pollfd out{master, POLLOUT, 0};
                    poll(&out, 1, kClosedPollMs);
                }
            }
        }
    }
};

IORS232SerialStreamSync* IORS232SerialStreamSync::withProvider(IOSerialDriverSync* provider, void* refCon)
{
    auto* stream = new IORS232SerialStreamSync;
    if (!stream->initWithProvider(provider, refCon))
    {
        stream->release();
        return nullptr;
    }
    return stream;
}

bool IORS232SerialStreamSync::initWithProvider(IOSerialDriverSync* provider, void* refCon)
{
    if (!provider || !IOService::init(nullptr))
        return false;
    fProvider = provider;
    fRefCon = refCon;
    return true;
}

void IORS232SerialStreamSync::registerService(IOOptionBits options)
{
    // A second registration keeps the existing tty. Without a pty the service is still registered,
    // and TTYPath stays empty.
    if (!fBridge && fProvider)
    {
        auto* bridge = new Bridge;
        bridge->port = fProvider;
        bridge->refCon = fRefCon;
        if (bridge->Open())
        {
            fProvider->retain();
            setProperty("IOCalloutDevice", bridge->path.c_str());
            setProperty("IODialinDevice", bridge->path.c_str());
            fBridge = bridge;
            bridge->Start();
            auto* name = OSDynamicCast(OSString, getProperty("IOTTYBaseName"));
            IOLog("serial: \"%s\" is the tty %s\n", name ? name->getCStringNoCopy() : "",
                  bridge->path.c_str());
        }
        else
        {
            std::fprintf(stderr, "serial: no pseudo-terminal for a port (errno %d)\n", errno);
            bridge->Close();
            delete bridge;
        }
    }
    IOService::registerService(options);
}

void IORS232SerialStreamSync::StopBridge()
{
    Bridge* bridge = fBridge;
    if (!bridge)
        return;
    // Cleared first, so when free follows willTerminate it finds nothing left to do.
    fBridge = nullptr;
    // The order matters: Stop joins the threads that use the descriptors and the provider, and
    // only then may these be closed and released.
    bridge->Stop();
    bridge->Close();
    delete bridge;
    OSSafeReleaseNULL(fProvider);
}

bool IORS232SerialStreamSync::willTerminate(IOService* provider, IOOptionBits options)
{
    StopBridge();
    return IOService::willTerminate(provider, options);
}

void IORS232SerialStreamSync::free()
{
    StopBridge();
    IOService::free();
}

const char* IORS232SerialStreamSync::TTYPath() const
{
    return fBridge ? fBridge->path.c_str() : "";
}

bool IORS232SerialStreamSync::SessionActive() const
{
    return fBridge && fBridge->acquired;
}
