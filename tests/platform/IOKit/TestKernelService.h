// A kernel service with a user client, for the user-side tests. Standard types only: this header
// is shared by kernel-side and user-side test files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestKernel
{
// Publishes one service of class "TestUCService" named name (idempotent per name).
void PublishService(const std::string& name);
// Publishes and terminates services of class "TestUCNub" (for arrival and departure notices).
void PublishNub(const std::string& name);
void TerminateNub(const std::string& name);

// What the last user client saw (kernel side).
struct Observed
{
    uint32_t ownerUserID = 0;
    int32_t ownerProcessID = 0;
    int closes = 0;
    int deaths = 0;
    std::string propertiesText; // the last properties set, serialised
    std::string propertyKinds;  // "key:ClassName;" for each top-level entry, in order
};
Observed Snapshot();
// Kernel view of the shared blocks of the last client.
std::vector<uint8_t> ReadSharedBlock();
void WriteSharedBlock(size_t offset, const std::vector<uint8_t>& bytes);
void WriteStatusBlock(size_t offset, const std::vector<uint8_t>& bytes);
// Sends a notification from a kernel thread (not the caller's) with type and flags.
void SendNotificationFromKernelThread(uint32_t type, uint32_t flags);

// Method 6 waits in the kernel until its requests are released; how many wait now.
int WaitingRequests();
// Lets the waiting requests (and, while released, every later one) go on; false holds them again.
void ReleaseWaitingRequests(bool released);

const uint32_t kSharedBlockSize = 4468;
const uint32_t kStatusBlockSize = 36;
} // namespace TestKernel
