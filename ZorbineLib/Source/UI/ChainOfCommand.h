#pragma once
// Command routing: menu, pop-up and text-field commands travel along a chain of request handlers
// that starts at the process-wide "gopher".

namespace Zorbine
{

struct CommandSpecifier
{
    unsigned short group;   // 1 Edit, 2 File, 3 Print, 4 Help, 0 the framework's own menu items
    unsigned short command; // the command number within the group
};

inline bool operator==(CommandSpecifier const& a, CommandSpecifier const& b)
{
    return a.group == b.group && a.command == b.command;
}

// Turns a platform command identifier into a specifier; true for a standard command and for a
// framework command identifier (bit 31 set).
bool HIToCommandSpec(unsigned long commandID, CommandSpecifier& spec);

class RequestHandler
{
public:
    // A successor equal to the handler itself is stored as none.
    explicit RequestHandler(RequestHandler* successor = nullptr);
    // Leaves the current chain: the head becomes this handler's successor.
    virtual ~RequestHandler();
    RequestHandler(RequestHandler const&) = delete;
    RequestHandler& operator=(RequestHandler const&) = delete;

    virtual void BecomeGopher() {}
    virtual bool StopBeingGopher() { return true; }
    virtual bool CanHandle(CommandSpecifier const&) { return false; }
    virtual bool HandleCommand(CommandSpecifier const&) { return false; }

    RequestHandler* GetSuccessor() const { return fSuccessor; }
    // Itself is stored as none; a successor whose own chain leads back here would close a loop
    // and is refused (the successor stays as it was; false comes back).
    bool SetSuccessor(RequestHandler* successor);

    // Walks along the successors from `start`; a handler met a second time ends the walk.
    static bool IsInChain(RequestHandler* start, RequestHandler* handler);
    static bool CanHandle(RequestHandler* start, CommandSpecifier const& spec);
    static bool HandleCommand(RequestHandler* start, CommandSpecifier const& spec);

private:
    RequestHandler* fSuccessor;
};

class ChainOfCommand
{
public:
    virtual ~ChainOfCommand();

    static ChainOfCommand* Instance();

    RequestHandler* GetGopher() const { return fGopher; }
    // False when the present gopher refuses to stop being it; the chain is then unchanged.
    bool SetGopher(RequestHandler* handler);
    bool IsInChain(RequestHandler* handler);
    bool CanHandle(CommandSpecifier const& spec);
    bool DispatchCommand(CommandSpecifier const& spec);

private:
    friend class RequestHandler;
    ChainOfCommand();
    ChainOfCommand(ChainOfCommand const&) = delete;
    ChainOfCommand& operator=(ChainOfCommand const&) = delete;

    RequestHandler* fGopher;
};

} // namespace Zorbine
