// Base of the sources of work of a work loop. A source is signalled from any thread; the loop's
// thread then runs a pass with the gate closed, asking every enabled source in the order they were
// added (not only the one signalled) through checkForWork(), and passes again while any answers
// true. So a source keeps its own record of pending work.
#pragma once

#include <atomic>
#include <mutex>

#include "libkern/OSObject.h"
#include "libkern/IOReturn.h"

class IOWorkLoop;

class IOEventSource : public OSObject
{
    OSDeclareAbstractStructors(IOEventSource)

public:
    typedef void (*Action)(OSObject* owner, ...);

    virtual bool init(OSObject* owner, Action action = nullptr);

    virtual void enable();
    virtual void disable();
    virtual bool isEnabled() const;
    virtual void setAction(Action action);
    virtual Action getAction() const;
    OSObject* getOwner() const { return owner; }

    virtual void setWorkLoop(IOWorkLoop* workLoop);
    virtual IOWorkLoop* getWorkLoop() const;
    // True on the thread of the source's work loop.
    virtual bool onThread() const;

    // Asks the work loop to call checkForWork(); nothing while the source is on no loop. A signal
    // under way when the source leaves its loop (removed, or the loop freed) ends first: the loop
    // lets go of the source, which may free it, and the loop itself goes only afterwards.
    void signalWorkAvailable();

    void closeGate();
    void openGate();
    bool tryCloseGate();

    // Called on the loop's thread with the gate closed, only while the source is enabled.
    // Answers true when more work is pending at once.
    virtual bool checkForWork();

protected:
    OSObject* owner = nullptr; // not retained
    Action action = nullptr;
    std::atomic<bool> enabled{false};
    std::atomic<IOWorkLoop*> workLoop{nullptr};

private:
    // Held by a signal while it reaches the loop, and by setWorkLoop while it changes the loop. A
    // leaf lock but for the loop's own record of work, which the signal takes inside it.
    std::mutex fSignalLock;
};
