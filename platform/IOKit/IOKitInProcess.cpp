// The transport to a kernel stand-in in this process: each program-side transport is one kernel
// session with this process's user and process ids.
#include <unistd.h>

#include "IOKit/IOKitTransport.h"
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
        reply = fSession.handle(request);
        return true;
    }

private:
    IOKitServerSession fSession;
};
} // namespace

std::shared_ptr<IOKitTransport> IOKitCreateInProcessTransport()
{
    return std::make_shared<InProcessTransport>();
}
