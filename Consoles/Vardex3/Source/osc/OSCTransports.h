#pragma once
// The two OSC transports of one console device: a UDP server (which also carries all the console's
// OSC output) and a TCP server with length-framed packets, each announced by DNS-SD and each with
// its own listener thread. A listener waits with poll on its socket, its DNS-SD registration and a
// wake pipe; teardown sets a stop flag, writes the pipe and shuts the socket down, joins the
// thread and only then closes the descriptors. Reception does not depend on the registration:
// without a DNS-SD service the registration is retried with a growing pause.
#include "osc/OSCNetClientHandler.h"
#include "osc/OSCPacketCheck.h"

#include "DNSSD/dns_sd.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A pipe whose read end turns readable when any thread calls Wake.
class WakePipe
{
public:
    WakePipe();
    ~WakePipe();
    WakePipe(WakePipe const&) = delete;
    WakePipe& operator=(WakePipe const&) = delete;
    void Wake();
    void Drain();
    int ReadEnd() const { return fRead; }

private:
    int fRead = -1;
    int fWrite = -1;
};

// One DNS-SD registration, owned by one listener thread (and its owner's destructor once the
// thread has ended).
class OSCRegisteredService
{
public:
    // What a wait ended with.
    enum eActivity
    {
        kData,    // the data socket is readable (or in error)
        kWake,    // the wake pipe was written
        kNothing, // a registration reply or a pause ended; wait again
    };

    static constexpr std::chrono::milliseconds kFirstRetryPause{1000};
    static constexpr std::chrono::milliseconds kLongestRetryPause{64000};

    OSCRegisteredService() = default;
    virtual ~OSCRegisteredService();
    OSCRegisteredService(OSCRegisteredService const&) = delete;
    OSCRegisteredService& operator=(OSCRegisteredService const&) = delete;

    // Registers the service on `port` unless it is registered; true when it is registered now.
    bool Publish(char const* name, char const* type, unsigned short port);
    // Withdraws the registration (it is published again after the current pause).
    void Withdraw();
    // Publishes when due, then waits for the data socket, the registration's replies and the wake
    // pipe. Retries on EINTR.
    eActivity Wait(int dataSocket, int wakeFd, char const* name, char const* type, unsigned short port);

    int GetRegistrationSocket() const { return fRegistrationSocket.load(); }
    unsigned long GetPublishAttempts() const { return fPublishAttempts.load(); }

private:
    static void DNSSocketReply(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                               char const* name, char const* type, char const* domain, void* context);
    void GetReply(DNSServiceErrorType error);
    void Failed();

    std::atomic<int> fRegistrationSocket{-1};
    DNSServiceRef fRef = nullptr;
    bool fReplyFailed = false;
    std::chrono::steady_clock::time_point fNextAttempt{};
    std::chrono::milliseconds fPause = kFirstRetryPause;
    std::atomic<unsigned long> fPublishAttempts{0};
};

class OSC_NetworkManager;

// The UDP server of one console device.
class OSC_CS_UDP : public OSCMessageSender
{
public:
    static constexpr int kReceiveBufferSize = 1000000;

    // `port` 0 takes any free port; `bindAddress` is an IPv4 address in host order.
    OSC_CS_UDP(OSC_NetworkManager* manager, int port, char const* serviceName,
               unsigned long bindAddress = INADDR_ANY);
    ~OSC_CS_UDP();
    OSC_CS_UDP(OSC_CS_UDP const&) = delete;
    OSC_CS_UDP& operator=(OSC_CS_UDP const&) = delete;

    void Send(IpEndpointName const& to, char const* data, unsigned int length) override;
    // Through the handler to Send.
    bool SendBuffer(IpEndpointName const& to, char const* data, unsigned int length);
    // The bound port; 0 when the socket could not be bound.
    unsigned short GetPort() const { return fPort; }
    bool IsActive() const { return fSocket.load() >= 0; }
    // Why the socket could not be opened, in words; empty when it was.
    std::string const& GetFailure() const { return fFailure; }
    OSC_NetClientHandler& GetHandler() { return *fHandler; }
    OSCRegisteredService const& GetService() const { return fService; }
    // Receive errors that were passed over (the socket stays open).
    unsigned long GetReceiveErrors() const { return fReceiveErrors.load(); }

private:
    void Listen();

    OSC_NetworkManager* fManager;
    std::unique_ptr<OSC_NetClientHandler> fHandler;
    std::string fName;
    std::string fFailure;
    std::atomic<int> fSocket{-1};
    std::atomic<bool> fStop{false};
    std::atomic<unsigned long> fReceiveErrors{0};
    unsigned short fPort = 0;
    OSCRegisteredService fService;
    WakePipe fWake;
    std::vector<char> fBuffer;
    std::thread fListener;
};

// The TCP server of one console device. Frames: a 4-byte big-endian length, then the packet.
class OSC_CS_TCP
{
public:
    // A length prefix above this closes the connection before anything is allocated for it.
    static constexpr unsigned long kMaxFrameLength = kOSCMaxPacketSize;
    static constexpr int kInitialCapacity = 10000;
    // A frame whose first byte came this long ago and is not complete closes its connection.
    static constexpr std::chrono::seconds kPartialPacketTimeout{3};
    // Connections served at once; a client beyond them makes room by closing the connection that
    // has received nothing for the longest time.
    static constexpr std::size_t kMaxConnections = 16;

    class Connection : public OSCMessageSender
    {
    public:
        // Starts the reader thread.
        Connection(OSC_CS_TCP* owner, int socket, IpEndpointName const& peer);
        ~Connection();
        Connection(Connection const&) = delete;
        Connection& operator=(Connection const&) = delete;

        // Writes one frame; a failed write ends the connection.
        void Send(IpEndpointName const& to, char const* data, unsigned int length) override;
        bool Ended() const { return fEnded.load(); }
        // Shuts the socket down and waits for the reader thread.
        void Stop();
        std::unique_ptr<OSC_NetClientHandler> TakeHandler() { return std::move(fHandler); }
        IpEndpointName const& GetPeer() const { return fPeer; }
        // When the last bytes arrived (or the connection was accepted, before any).
        std::chrono::steady_clock::time_point LastReceived() const
        {
            return std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(fLastReceived.load()));
        }

    private:
        enum eRead
        {
            kReadAll,
            kReadEnded,    // end of stream, an error, or the connection closed
            kReadTimedOut, // the frame's deadline passed
        };
        void Listen();
        // Reads exactly `length` bytes. The frame's deadline is set when its first byte arrives
        // and bounds every wait after it.
        eRead DoRead(char* buffer, std::size_t length,
                     std::optional<std::chrono::steady_clock::time_point>& deadline);
        bool DoWrite(char const* data, std::size_t length);
        void Terminate();
        // Says why the connection is closed (through the manager's report limiter).
        void Report(char const* why);

        OSC_CS_TCP* fOwner;
        std::atomic<int> fSocket;
        IpEndpointName fPeer;
        std::unique_ptr<OSC_NetClientHandler> fHandler;
        std::vector<char> fBuffer;
        std::atomic<bool> fEnded{false};
        std::atomic<std::chrono::steady_clock::rep> fLastReceived;
        std::thread fReader;
    };

    OSC_CS_TCP(OSC_NetworkManager* manager, int port, char const* serviceName,
               unsigned long bindAddress = INADDR_ANY);
    ~OSC_CS_TCP();
    OSC_CS_TCP(OSC_CS_TCP const&) = delete;
    OSC_CS_TCP& operator=(OSC_CS_TCP const&) = delete;

    unsigned short GetPort() const { return fPort; }
    bool IsActive() const { return fSocket.load() >= 0; }
    // Why the socket could not be opened, in words; empty when it was.
    std::string const& GetFailure() const { return fFailure; }
    OSCRegisteredService const& GetService() const { return fService; }
    // Connections now open (ended ones are freed as soon as they end).
    std::size_t GetConnectionCount() const;
    // Connections closed to make room for a new client while kMaxConnections were open.
    unsigned long GetEvictedConnections() const { return fEvicted.load(); }

private:
    // Main thread: drains and destroys the handlers of ended connections.
    class Retirement : public MainLoopSignal::Client
    {
    public:
        explicit Retirement(OSC_CS_TCP& owner) : fOwner(owner) {}
        void DoWorkOnRunLoop() override;

    private:
        OSC_CS_TCP& fOwner;
    };

    void Listen();
    void Accept();
    // Caller holds fListMutex: closes the open connection that received nothing for the longest
    // time and moves its handler to the retired ones.
    bool EvictLongestIdle(IpEndpointName const& newcomer);
    // Frees ended connections; their handlers go to the main thread.
    void GarbageCollect();

    OSC_NetworkManager* fManager;
    std::string fName;
    std::string fFailure;
    std::atomic<int> fSocket{-1};
    std::atomic<bool> fStop{false};
    std::atomic<unsigned long> fEvicted{0};
    unsigned short fPort = 0;
    OSCRegisteredService fService;
    WakePipe fWake;
    mutable std::mutex fListMutex;
    std::vector<std::unique_ptr<Connection>> fConnections;
    std::vector<std::unique_ptr<OSC_NetClientHandler>> fRetired; // under fListMutex
    Retirement fRetirement{*this};
    MainLoopSignal fRetireSignal;
    std::thread fAcceptor;
};
