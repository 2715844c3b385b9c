#include "Utilities/OrvoSock.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvoSock
{
int ReadSocket(int& socket, char* buffer, int size)
{
    if (buffer == nullptr || size < 0)
    {
        errno = EINVAL;
        return -1;
    }
    const ssize_t count = read(socket, buffer, static_cast<size_t>(size));
    return count < 0 ? -1 : static_cast<int>(count);
}

int WriteSocket(int& socket, char const* data, int length)
{
    if (data == nullptr || length < 0)
    {
        errno = EINVAL;
        return -1;
    }
    // MSG_NOSIGNAL: a peer that has gone away is an error result, not a signal that ends the program.
    ssize_t count = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (count < 0 && errno == ENOTSOCK)
    {
        count = write(socket, data, static_cast<size_t>(length));
    }
    return count < 0 ? -1 : static_cast<int>(count);
}

int CloseSocket(int& socket)
{
    shutdown(socket, SHUT_RDWR);
    return close(socket);
}
} // namespace OrvoSock
