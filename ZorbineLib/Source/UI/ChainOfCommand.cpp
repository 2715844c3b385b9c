/*
 * Offers a command to handlers linked by successor pointers, beginning at the gopher, until one of
 * them takes it. The static functions of RequestHandler do the walking, and ChainOfCommand
 * supplies its gopher as their starting point. Handlers also enter a shared list when constructed;
 * the destructor uses it to clear successor pointers to the dying handler, and moves the gopher on
 * if that handler was in the current chain. Loops are refused when handlers are linked and cut
 * short when they are walked.
 */
#include "ChainOfCommand.h"

#include "Base/Log.h"

#include <algorithm>
#include <vector>

namespace Zorbine
{

namespace
{

// The first character goes into the top byte, so "copy" becomes 0x636F7079. Going through unsigned
// char keeps a negative char from spreading its sign over the higher bytes.
constexpr unsigned long FourCC(char const (&c)[5])
{
    return (static_cast<unsigned long>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<unsigned long>(static_cast<unsigned char>(c[3]));
}

struct StandardCommand
{
    unsigned long id;
    unsigned short group;
    unsigned short command;
};

constexpr StandardCommand kStandardCommands[] = {
    {FourCC("undo"), 1, 1}, {FourCC("redo"), 1, 2}, {FourCC("cut "), 1, 3}, {FourCC("copy"), 1, 4},
    {FourCC("past"), 1, 5}, {FourCC("clea"), 1, 6}, {FourCC("sall"), 1, 7}, {FourCC("new "), 2, 0},
    {FourCC("open"), 2, 1}, {FourCC("clos"), 2, 2}, {FourCC("save"), 2, 3}, {FourCC("svas"), 2, 4},
    {FourCC("prnt"), 3, 0}, {FourCC("ahlp"), 4, 0}};

// Every live handler, so that a destroyed one can be unlinked from the handlers naming it.
std::vector<RequestHandler*>& LiveHandlers()
{
    // Never freed, so a handler destroyed during program exit still finds the list.
    static auto* v = new std::vector<RequestHandler*>;
    return *v;
}

// Guards the walks against successor loops: a handler met again ends the walk.
class Walk
{
public:
    explicit Walk(RequestHandler* start) : fNext(start) {}
    RequestHandler* Next()
    {
        RequestHandler* h = fNext;
        if (!h)
            return nullptr;
        if (std::find(fSeen.begin(), fSeen.end(), h) != fSeen.end())
        {
            Log("RequestHandler - chain loops\n");
            return nullptr;
        }
        fSeen.push_back(h);
        // Read before the handler is given out, so the walk keeps to this successor even if the
        // handler relinks itself while it is being asked.
        fNext = h->GetSuccessor();
        return h;
    }

private:
    RequestHandler* fNext;
    std::vector<RequestHandler*> fSeen;
};

// Set and cleared by the chain's constructor and destructor, so a handler dying before the chain
// exists or after it is gone does not touch it.
ChainOfCommand* gInstanceAlive = nullptr;

} // namespace

bool HIToCommandSpec(unsigned long commandID, CommandSpecifier& spec)
{
    for (StandardCommand const& c : kStandardCommands)
    {
        if (c.id == commandID)
        {
            spec.group = c.group;
            spec.command = c.command;
            return true;
        }
    }
    // The mask drops bit 31: 0x80010003 gives group 1, command 3 and true. An identifier such as
    // 6000 gives group 0, command 6000 and false, so the specifier is filled in either way.
    spec.group = static_cast<unsigned short>((commandID >> 16) & 0x7FFF);
    spec.command = static_cast<unsigned short>(commandID & 0xFFFF);
    return (commandID & 0x80000000UL) != 0;
}

RequestHandler::RequestHandler(RequestHandler* successor) : fSuccessor(nullptr)
{
    LiveHandlers().push_back(this);
    SetSuccessor(successor);
}

RequestHandler::~RequestHandler()
{
    auto& live = LiveHandlers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (gInstanceAlive)
    {
        ChainOfCommand* chain = ChainOfCommand::Instance();
        // Being anywhere in the chain counts, not just at its head: if A is the gopher and is
        // followed by this handler and then C, C becomes the gopher.
        if (chain->IsInChain(this))
        {
            // A handler that goes away must leave the chain even if the gopher refuses.
            if (!chain->SetGopher(fSuccessor))
            {
                // Only another handler at the head can have refused, because virtual calls on an
                // object in this destructor reach the base version, which agrees.
                chain->fGopher = fSuccessor;
                if (fSuccessor)
                    fSuccessor->BecomeGopher();
            }
        }
    }
    // No handler keeps a pointer to this one.
    for (RequestHandler* h : live)
        if (h->fSuccessor == this)
            h->fSuccessor = nullptr;
}

bool RequestHandler::SetSuccessor(RequestHandler* successor)
{
    if (successor == this)
        successor = nullptr;
    // If B follows A, B.SetSuccessor(A) meets B on the walk from A and is refused.
    if (successor && IsInChain(successor, this))
    {
        Log("RequestHandler - successor would close a loop\n");
        return false;
    }
    fSuccessor = successor;
    return true;
}

bool RequestHandler::IsInChain(RequestHandler* start, RequestHandler* handler)
{
    Walk walk(start);
    while (RequestHandler* h = walk.Next())
        if (h == handler)
            return true;
    return false;
}

bool RequestHandler::CanHandle(RequestHandler* start, CommandSpecifier const& spec)
{
    Walk walk(start);
    while (RequestHandler* h = walk.Next())
    {
        // A handler that throws counts as unable, and the next one is asked.
        try
        {
            if (h->CanHandle(spec))
                return true;
        }
        catch (...)
        {
            Log("RequestHandler - CanHandle threw\n");
        }
    }
    return false;
}

bool RequestHandler::HandleCommand(RequestHandler* start, CommandSpecifier const& spec)
{
    Walk walk(start);
    while (RequestHandler* h = walk.Next())
    {
        // Here a throw ends the walk as handled, so no later handler runs a command that may
        // already be half done. A handler that merely returns false passes it on.
        try
        {
            if (h->CanHandle(spec) && h->HandleCommand(spec))
                return true;
        }
        catch (...)
        {
            Log("RequestHandler - HandleCommand threw\n");
            return true;
        }
    }
    return false;
}

ChainOfCommand::ChainOfCommand() : fGopher(nullptr)
{
    gInstanceAlive = this;
}

ChainOfCommand::~ChainOfCommand()
{
    if (gInstanceAlive == this)
        gInstanceAlive = nullptr;
}

ChainOfCommand* ChainOfCommand::Instance()
{
    static ChainOfCommand gChainOfCommand;
    return &gChainOfCommand;
}

bool ChainOfCommand::SetGopher(RequestHandler* handler)
{
    if (handler == fGopher)
        return true;
    if (fGopher && !fGopher->StopBeingGopher())
        return false;
    // Stored before the call, so GetGopher already names the new handler inside BecomeGopher. A
    // null handler leaves the chain empty.
    fGopher = handler;
    if (handler)
        handler->BecomeGopher();
    return true;
}

bool ChainOfCommand::IsInChain(RequestHandler* handler)
{
    return fGopher && RequestHandler::IsInChain(fGopher, handler);
}

bool ChainOfCommand::CanHandle(CommandSpecifier const& spec)
{
    return fGopher && RequestHandler::CanHandle(fGopher, spec);
}

bool ChainOfCommand::DispatchCommand(CommandSpecifier const& spec)
{
    return fGopher && RequestHandler::HandleCommand(fGopher, spec);
}

} // namespace Zorbine
