// Messages that the kernel sends to user ports. A port is a user program's receive point,
// known to the kernel through the connection that registered it.
#pragma once

#include <cstdint>

#include "libkern/IOTypes.h"

typedef uint32_t mach_msg_bits_t;
typedef int32_t mach_msg_id_t;
typedef kern_return_t mach_msg_return_t;

#define MACH_MSG_TYPE_MOVE_SEND 17
#define MACH_MSG_TYPE_COPY_SEND 19
#define MACH_MSG_TYPE_MAKE_SEND 20
#define MACH_MSGH_BITS(remote, local) ((remote) | ((local) << 8))
#define MACH_MSG_SUCCESS 0
#define MACH_SEND_INVALID_DEST 0x10000003
#define MACH_SEND_MSG_TOO_SMALL 0x10000008
#define MACH_SEND_TOO_LARGE 0x1000000a

// Kernel form of the header: ports are pointer-sized here. The user receives the same message
// with a 24-byte header (ports as 32-bit names) followed by the same body.
struct mach_msg_header_t
{
    mach_msg_bits_t msgh_bits;
    mach_msg_size_t msgh_size;
    mach_port_t msgh_remote_port;
    mach_port_t msgh_local_port;
    uint32_t msgh_voucher_port;
    mach_msg_id_t msgh_id;
};

// Largest message the kernel sends (kernel form).
#define kIOMachMessageMaxSize 65536u

// Sends msg (size bytes in kernel form, body after the header) to msg->msgh_remote_port. Does
// not wait. Fails for a port that is gone or a size outside the header and the limit.
mach_msg_return_t mach_msg_send_from_kernel(mach_msg_header_t* msg, mach_msg_size_t size);
mach_msg_return_t mach_msg_send_from_kernel_proper(mach_msg_header_t* msg, mach_msg_size_t size);
