#pragma once
// The three socket calls of the network remote control.

namespace OrvoSock
{
// One read of at most `size` bytes: the byte count, 0 at end of stream, -1 on error.
int ReadSocket(int& socket, char* buffer, int size);

// One write: the byte count or -1.
int WriteSocket(int& socket, char const* data, int length);

// Shuts the socket down in both directions, then closes it; returns the result of the close.
// The variable is left unchanged: callers mark it invalid themselves.
int CloseSocket(int& socket);
} // namespace OrvoSock
