#include "osc/OSCServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class Client : public OSCDevice
{
public:
    Client(char const* name, std::vector<std::string>& log, int* deleted = nullptr)
        : fName(name), fLog(log), fDeleted(deleted)
    {
    }
    ~Client() override
    {
        if (fDeleted != nullptr)
            ++*fDeleted;
    }
    void Update(unsigned long id) override { fLog.push_back(fName + ":" + std::to_string(id)); }
    std::string fName;
    std::vector<std::string>& fLog;
    int* fDeleted;
};
} // namespace

TEST(OSCServer, UpdatesEveryClientButTheSource)
{
    std::vector<std::string> log;
    int deleted = 0;
    {
        OSCServer server;
        EXPECT_EQ(0, server.Update(7, nullptr));
        auto* a = new Client("a", log, &deleted);
        auto* b = new Client("b", log, &deleted);
        server.AddOSCDevice(a);
        server.AddOSCDevice(b);
        server.AddOSCDevice(nullptr);
        EXPECT_EQ(2, server.Update(7, nullptr));
        EXPECT_EQ(2, server.Update(9, a));
        EXPECT_EQ((std::vector<std::string>{"a:7", "b:7", "b:9"}), log);

        server.BeginTransactions();
        EXPECT_TRUE(a->InTransaction() && b->InTransaction());
        server.CompleteTransactions();
        EXPECT_FALSE(a->InTransaction() || b->InTransaction());
    }
    EXPECT_EQ(2, deleted) << "the server owns its clients";
}
