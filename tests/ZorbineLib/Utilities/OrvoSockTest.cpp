#include "Utilities/OrvoSock.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(OrvoSock, ReadWriteAndCloseOnAConnectedPair)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    int a = fds[0], b = fds[1];

    EXPECT_EQ(OrvoSock::WriteSocket(a, "hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(OrvoSock::ReadSocket(b, buffer, 3), 3); // one read of at most size bytes
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(OrvoSock::ReadSocket(b, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "lo");

    const int closedFd = a;
    EXPECT_EQ(OrvoSock::CloseSocket(a), 0);
    EXPECT_EQ(a, closedFd); // the variable is left for the caller to mark
    EXPECT_EQ(OrvoSock::ReadSocket(b, buffer, sizeof buffer), 0); // end of stream
    EXPECT_EQ(OrvoSock::WriteSocket(b, "x", 1), -1);              // peer gone: an error, no signal
    EXPECT_EQ(OrvoSock::CloseSocket(b), 0);

    int bad = -1;
    EXPECT_EQ(OrvoSock::ReadSocket(bad, buffer, 1), -1);
    EXPECT_EQ(OrvoSock::WriteSocket(bad, "x", 1), -1);
    EXPECT_EQ(OrvoSock::CloseSocket(bad), -1);
    int fd = fds[1];
    EXPECT_EQ(OrvoSock::ReadSocket(fd, nullptr, 4), -1);
}
