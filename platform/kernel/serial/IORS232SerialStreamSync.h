// The serial family's stream object: the published face of a port driver (IOSerialDriverSync).
// Registering it makes a pseudo-terminal for the port, so that a program opens the port by its tty
// path ("IOCalloutDevice" and "IODialinDevice", both the pty's slave). While a program holds the
// tty open the stream holds the port acquired and active: bytes the program writes go to
// enqueueData, bytes the port has for it come from dequeueData. When the last program closes the
// tty the port is released and bytes not yet read are dropped. The driver names the tty with
// "IOTTYBaseName" (and hides it from pickers with "HiddenPort"); the kernel log names each tty as
// it is published.
//
// Threads: two threads of the stream's own per published port (one watches the tty and carries
// bytes to the port, one carries the port's bytes to the tty while the port is acquired). The
// bridge ends when the port's service terminates (before the port stops) or the stream is freed.
#pragma once

#include "serial/IOSerialDriverSync.h"

class IORS232SerialStreamSync : public IOService
{
    OSDeclareDefaultStructors(IORS232SerialStreamSync)

public:
    // A stream for provider, calling it with refCon; null on failure. The caller attaches it.
    static IORS232SerialStreamSync* withProvider(IOSerialDriverSync* provider, void* refCon);
    virtual bool initWithProvider(IOSerialDriverSync* provider, void* refCon);

    // ^IOService
    void registerService(IOOptionBits options = 0) override;
    bool willTerminate(IOService* provider, IOOptionBits options) override;

    // The pty's slave path ("" until registered or when no pty could be made).
    const char* TTYPath() const;
    // Whether a program holds the tty open and the port is acquired for it.
    bool SessionActive() const;

protected:
    void free() override;

private:
    struct Bridge;
    void StopBridge();

    IOSerialDriverSync* fProvider = nullptr; // retained while the bridge runs
    void* fRefCon = nullptr;
    Bridge* fBridge = nullptr;
};
