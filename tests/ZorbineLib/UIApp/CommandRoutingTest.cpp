// The chain of command: specifiers, the walks, the gopher, and handlers that go away.
#include <gtest/gtest.h>

#include "UI/ChainOfCommand.h"

#include <string>
#include <vector>

// The file's names in a namespace of its own: its use of the UI classes' namespace must not reach the
// platform headers that the program's other sources include after it (Point, Rect).
namespace commandroutingtest
{
using namespace Zorbine;

namespace
{

constexpr unsigned long FourCC(char const (&c)[5])
{
    return (static_cast<unsigned long>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<unsigned long>(static_cast<unsigned char>(c[2])) << 8) |
           static_cast<unsigned long>(static_cast<unsigned char>(c[3]));
}

struct Handler : RequestHandler
{
    explicit Handler(std::string n, std::vector<std::string>* log, RequestHandler* next = nullptr)
        : RequestHandler(next), name(std::move(n)), calls(log)
    {
    }
    bool CanHandle(CommandSpecifier const&) override
    {
        calls->push_back(name + ".can");
        if (throwInCan)
            throw -50;
        return can;
    }
    bool HandleCommand(CommandSpecifier const&) override
    {
        calls->push_back(name + ".handle");
        if (throwInHandle)
            throw 1L;
        return handles;
    }
    void BecomeGopher() override { calls->push_back(name + ".become"); }
    bool StopBeingGopher() override
    {
        calls->push_back(name + ".stop");
        return stops;
    }
    std::string name;
    std::vector<std::string>* calls;
    bool can = false, handles = false, throwInCan = false, throwInHandle = false, stops = true;
};

class CommandRouting : public ::testing::Test
{
protected:
    void TearDown() override { ChainOfCommand::Instance()->SetGopher(nullptr); }
    std::vector<std::string> calls;
};

TEST(HIToCommandSpec, StandardFrameworkAndOtherIdentifiers)
{
    struct Case
    {
        unsigned long id;
        unsigned short group, command;
        bool recognised;
    } cases[] = {{FourCC("undo"), 1, 1, true},
                 {FourCC("redo"), 1, 2, true},
                 {FourCC("cut "), 1, 3, true},
                 {FourCC("copy"), 1, 4, true},
                 {FourCC("past"), 1, 5, true},
                 {FourCC("clea"), 1, 6, true},
                 {FourCC("sall"), 1, 7, true},
                 {FourCC("new "), 2, 0, true},
                 {FourCC("open"), 2, 1, true},
                 {FourCC("clos"), 2, 2, true},
                 {FourCC("save"), 2, 3, true},
                 {FourCC("svas"), 2, 4, true},
                 {FourCC("prnt"), 3, 0, true},
                 {FourCC("ahlp"), 4, 0, true},
                 {0x80000000UL | 6000, 0, 6000, true},
                 {0x80100002UL, 0x10, 2, true},
                 {FourCC("abou"), 0x6162, 0x6F75, false},
                 {0, 0, 0, false},
                 {0xFFFFFFFFUL, 0x7FFF, 0xFFFF, true}};
    for (Case const& c : cases)
    {
        CommandSpecifier spec{9, 9};
        EXPECT_EQ(c.recognised, HIToCommandSpec(c.id, spec)) << std::hex << c.id;
        EXPECT_EQ(c.group, spec.group) << std::hex << c.id;
        EXPECT_EQ(c.command, spec.command) << std::hex << c.id;
    }
}

TEST_F(CommandRouting, NoGopherCallsNothing)
{
    Handler a("a", &calls);
    a.can = a.handles = true;
    ChainOfCommand* chain = ChainOfCommand::Instance();
    EXPECT_FALSE(chain->DispatchCommand({1, 4}));
    EXPECT_FALSE(chain->CanHandle({1, 4}));
    EXPECT_FALSE(chain->IsInChain(&a));
    EXPECT_TRUE(calls.empty());
}

TEST_F(CommandRouting, HandlerThatDeclinesPassesTheCommandOn)
{
    Handler b("b", &calls);
    Handler a("a", &calls, &b);
    a.can = true; // can, but HandleCommand says false
    b.can = b.handles = true;
    ASSERT_TRUE(ChainOfCommand::Instance()->SetGopher(&a));
    calls.clear();
    EXPECT_TRUE(ChainOfCommand::Instance()->DispatchCommand({1, 4}));
    EXPECT_EQ((std::vector<std::string>{"a.can", "a.handle", "b.can", "b.handle"}), calls);
}

TEST_F(CommandRouting, ExceptionsStayInsideTheWalks)
{
    Handler c("c", &calls);
    Handler b("b", &calls, &c);
    Handler a("a", &calls, &b);
    a.throwInCan = true;
    b.can = true;
    b.throwInHandle = true;
    c.can = c.handles = true;
    ChainOfCommand::Instance()->SetGopher(&a);
    // A throwing CanHandle is skipped.
    EXPECT_TRUE(ChainOfCommand::Instance()->CanHandle({1, 1}));
    // In a dispatch, a throw from either call ends it as handled; nobody after is asked.
    calls.clear();
    EXPECT_TRUE(ChainOfCommand::Instance()->DispatchCommand({1, 1}));
    EXPECT_EQ((std::vector<std::string>{"a.can"}), calls);
    a.throwInCan = false;
    calls.clear();
    EXPECT_TRUE(ChainOfCommand::Instance()->DispatchCommand({1, 1}));
    EXPECT_EQ((std::vector<std::string>{"a.can", "b.can", "b.handle"}), calls);
}

TEST_F(CommandRouting, SetGopherAsksTheOldOneAndTellsTheNewOne)
{
    Handler a("a", &calls), b("b", &calls);
    ChainOfCommand* chain = ChainOfCommand::Instance();
    EXPECT_TRUE(chain->SetGopher(&a));
    EXPECT_TRUE(chain->SetGopher(&a)); // already: nothing
    a.stops = false;
    EXPECT_FALSE(chain->SetGopher(&b));
    EXPECT_EQ(&a, chain->GetGopher());
    a.stops = true;
    EXPECT_TRUE(chain->SetGopher(&b));
    EXPECT_EQ((std::vector<std::string>{"a.become", "a.stop", "a.stop", "b.become"}), calls);
}

TEST_F(CommandRouting, DestroyingAHandlerInTheChainMakesItsSuccessorTheGopher)
{
    Handler c("c", &calls);
    Handler a("a", &calls);
    {
        Handler b("b", &calls, &c);
        a.SetSuccessor(&b);
        ChainOfCommand::Instance()->SetGopher(&a);
        // Even a gopher that refuses to step down cannot keep a destroyed handler in the chain.
        a.stops = false;
    }
    EXPECT_EQ(&c, ChainOfCommand::Instance()->GetGopher());
    // a no longer points at the destroyed handler.
    EXPECT_EQ(nullptr, a.GetSuccessor());
}

TEST_F(CommandRouting, SuccessorLinksNeverFormALoop)
{
    Handler self("self", &calls);
    Handler named("named", &calls, &named);
    EXPECT_EQ(nullptr, named.GetSuccessor());
    self.SetSuccessor(&self);
    EXPECT_EQ(nullptr, self.GetSuccessor());

    // a -> b -> c; linking c back to a (a handler linked twice) is refused.
    Handler c("c", &calls), b("b", &calls, &c), a("a", &calls, &b);
    EXPECT_FALSE(c.SetSuccessor(&a));
    EXPECT_FALSE(c.SetSuccessor(&b));
    EXPECT_EQ(nullptr, c.GetSuccessor());
    ChainOfCommand::Instance()->SetGopher(&a);
    EXPECT_FALSE(ChainOfCommand::Instance()->DispatchCommand({1, 1}));
    EXPECT_EQ(3u, calls.size() - 1); // a.become, then one CanHandle each
    EXPECT_TRUE(RequestHandler::IsInChain(&a, &c));
    EXPECT_FALSE(RequestHandler::IsInChain(&b, &a));
}

} // namespace
} // namespace commandroutingtest
