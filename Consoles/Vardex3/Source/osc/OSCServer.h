#pragma once
// The OSC server of one interface and its remote clients, as far as the parameter model reaches
// them: every change of a parameter is reported to every client but the one that made it.
#include <vector>

class OSCServer;

// One remote OSC client of an interface.
class OSCDevice
{
public:
    OSCDevice() = default;
    virtual ~OSCDevice() = default;
    OSCDevice(OSCDevice const&) = delete;
    OSCDevice& operator=(OSCDevice const&) = delete;

    // Brings the client's current page up to date for that parameter; a parameter the page does
    // not show is ignored.
    virtual void Update(unsigned long globalID);
    // Groups the client's output until CompleteTransaction.
    void BeginTransaction() { fInTransaction = true; }
    void CompleteTransaction() { fInTransaction = false; }
    bool InTransaction() const { return fInTransaction; }

private:
    bool fInTransaction = false;
};

class OSCServer
{
public:
    OSCServer() = default;
    virtual ~OSCServer();
    OSCServer(OSCServer const&) = delete;
    OSCServer& operator=(OSCServer const&) = delete;

    // Takes ownership of a client, appended after the others.
    void AddOSCDevice(OSCDevice* client);
    std::vector<OSCDevice*>& GetOSCDevicePtrList() { return fClients; }

    // Updates every client except `source` (none for changes not made by a client), in list
    // order; returns the number of clients.
    int Update(unsigned long globalID, OSCDevice* source);
    void BeginTransactions();
    void CompleteTransactions();

private:
    std::vector<OSCDevice*> fClients; // owned
};
