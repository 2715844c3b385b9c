// The driver host's socket: where it lives and how messages travel on it. Both ends use this.
//
// The socket is a Unix-domain sequenced-packet socket. A message travels as one or more packets,
// each a 12-byte frame header (magic, kind, flags, tag) and up to kIOKitFrameChunk bytes of the
// message; every packet but the last has kIOKitFrameMore set. File descriptors ride on the packets
// as SCM_RIGHTS. Standard types only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "IOKitWire/IOKitMessage.h"

#define kIOKitFrameMagic 0x4f564b48u // "HKVO" in memory order
#define kIOKitFrameVersion 1u
#define kIOKitFrameHeaderSize 12u
#define kIOKitFrameChunk (60u * 1024u)
// Largest message (all packets together: the largest request, a 16 MiB structure or text, and
// room for its other fields) and most descriptors one message may carry.
#define kIOKitMaxFrameMessage (16u * 1024u * 1024u + 64u * 1024u)
#define kIOKitMaxFrameFDs 4u

enum IOKitFrameKind : uint16_t
{
    kIOKitFrameHello = 1,       // client first, then the host: u32 version, u32 process id
    kIOKitFrameRequest = 2,     // tag: the client's number for the call
    kIOKitFrameReply = 3,       // tag: the request's tag
    kIOKitFramePortMessage = 4, // tag: the user port; body: the message as the port receives it
    kIOKitFrameRefused = 5,     // host to client before it closes: u32 IOReturn, then a reason
};

enum IOKitFrameFlags : uint16_t
{
    kIOKitFrameMore = 1,
};

enum class IOKitFrameResult
{
    kOK,
    kClosed,    // the peer has gone (end of file or reset)
    kMalformed, // the peer sent something that is not a frame: drop the connection
};

// Sends the whole message (its descriptors on the first packet). Callers serialise the sends on
// one socket. False when the socket failed.
bool IOKitSendFrame(int socket, uint16_t kind, uint32_t tag, const IOKitMessage& message);

// Receives one whole message. On kMalformed, why says what was wrong. Descriptors received with
// it are in message.fds (owned by the message).
IOKitFrameResult IOKitReceiveFrame(int socket, uint16_t& kind, uint32_t& tag, IOKitMessage& message,
                                   std::string* why = nullptr);

// The user's runtime folder: $XDG_RUNTIME_DIR, or else a private folder under /tmp (made when
// missing and create is set; refused unless it belongs to this user with no access for others).
// Empty on failure, with the reason in error.
std::string IOKitRuntimeDirectory(bool create, std::string* error = nullptr);
// Where the driver host listens: the path in the environment variable below when it is set, else
// "<runtime folder>/orvo-driverhost.sock".
inline constexpr const char* kIOKitDriverHostSocketVariable = "ORVO_DRIVERHOST_SOCKET";
std::string IOKitDriverHostSocketPath(bool create, std::string* error = nullptr);
// A program's "--socket PATH" or "--socket=PATH" at argv[i]: the path goes into the variable above,
// where every connection of the program looks, and i moves past it. 1 when argv[i] was that option,
// 0 when it is another argument, -1 when the path is missing.
int IOKitTakeSocketOption(int argc, char* const* argv, int& i);
