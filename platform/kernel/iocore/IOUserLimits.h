// What the programs of one connection, and all the programs of one user, may hold in the kernel
// stand-in: user clients, and shared buffers made for them. A program at a limit is refused
// (kIOReturnNoResources) instead of taking the host to the end of its descriptors, where every
// other program would be turned away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kernel's tasks (task_t), declared only: the limits are also set from the host's own side,
// beside the user-side headers.
struct task;

// No limit unless one is set: a kernel in a program's own process serves that program alone; the
// driver host, which serves every program of its user, sets its own.
struct IOUserLimits
{
    std::size_t userClientsPerConnection = SIZE_MAX;
    std::size_t userClientsPerUser = SIZE_MAX;
    std::size_t sharedBuffersPerConnection = SIZE_MAX;
    std::size_t sharedBuffersPerUser = SIZE_MAX;
};

enum IOUserResource
{
    kIOUserResourceUserClients,
    kIOUserResourceSharedBuffers,
};

// The limits for what is charged from now on (the host sets them once as it starts).
void IOUserSetLimits(const IOUserLimits& limits);
IOUserLimits IOUserGetLimits();

// Charges one item of the kind to a user task: to its connection (the task) and to its user.
// False at a limit, with what is exhausted in *exhausted (the first refusal of each kind for a
// task is also logged). Kernel tasks and no task are never limited.
bool IOUserResourceCharge(struct task* task, IOUserResource kind, std::string* exhausted = nullptr);
// Gives back an item that IOUserResourceCharge took.
void IOUserResourceRefund(struct task* task, IOUserResource kind);
// Items of the kind charged to the task and to its user now.
std::size_t IOUserResourceCount(struct task* task, IOUserResource kind);
std::size_t IOUserResourceCountOfUser(uint32_t userID, IOUserResource kind);
