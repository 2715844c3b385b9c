// The transport to a kernel stand-in in this process: each program-side transport is one kernel
// session with this process's user and process ids. Linking this component is what makes a
// program (a test, say) run the kernel in process: it registers itself as the default transport
// when no driver host answers.
#include <unistd.h>

#include "IOKit/IOKitTransport.h"
#include "clock/MachineClock.h"
#include "iocore/IOKitServer.h"

namespace
{
class InProcessTransport : public IOKitTransport
{
public:
    InProcessTransport()
        : fSession(static_cast<uint32_t>(getuid()), static_cast<int32_t>(getpid()),
                   [](uint32_t port, IOKitMessage&& m) { IOKitDeliverPortMessage(port, std::move(m.bytes)); })
    {
    }

    bool call(const IOKitMessage& request, IOKitMessage& reply) override
    {
        // The calling thread is the program's: the kernel's work for it, waits included, ends
        // with the call.
        MachineClock::ProgramCall call;
        reply = fSession.handle(request);
        return true;
    }

private:
    IOKitServerSession fSession;
};

[[maybe_unused]] const bool gRegistered = []
{
    IOKitSetInProcessTransportMaker(IOKitCreateInProcessTransport);
    return true;
}();
} // namespace

// Named by the component's link options so that the linker always takes this file in, even from
// a program that calls nothing here by name.
extern "C" void IOKitInProcessLinked() {}

std::shared_ptr<IOKitTransport> IOKitCreateInProcessTransport()
{
    return std::make_shared<InProcessTransport>();
}
