// The 'cnfg' connection's fixed shapes: its method table, the 28-byte start answer and the
// 64-byte kernel form of its messages.
#include <gtest/gtest.h>

#include <cstddef>

#include "com_orvo_driver_PCIVideo_Device.h"
#include "com_orvo_driver_PCIVideo_UserClient.h"

namespace
{
// Checks the connection's fixed numbers on bare objects, with no card plugged and no method
// called. The first test sets up a client on a device and compares its dispatch table row by row.
// The second needs no objects, as it only measures the two structures.
constexpr uint32_t kCnfg = 0x636E6667;

TEST(PCIVideoUserClient, MethodTableHasTenMethodsThenEmptyEntries)
{
    auto* device = new com_orvo_driver_PCIVideo_Device;
    ASSERT_TRUE(device->init(nullptr));
    auto* client = new com_orvo_driver_PCIVideo_UserClient;
    ASSERT_TRUE(client->init(nullptr, nullptr, kCnfg, device));
    // The row is the selector: row 2 takes two scalars and returns 28 bytes, the size the second
    // test requires of VideoStartTimeInfo.
    const struct
    {
        uint32_t in, structIn, out, structOut;
    } expected[10] = {
        {3, 0, 0, 0}, {0, 0, 0, 0}, {2, 0, 0, 28}, {0, 0, 0, 0}, {1, 0, 0, 0},
        {4, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0},  {1, 0, 4, 0}, {5, 0, 0, 0},
    };
    const IOExternalMethodDispatch* table = client->GetMethodTable();
    for (uint32_t i = 0; i < com_orvo_driver_PCIVideo_UserClient::kMethodCount; i++)
    {
        SCOPED_TRACE(i);
        if (i >= 10)
        {
            // A null function marks a selector that has no method.
            EXPECT_EQ(table[i].function, nullptr);
            continue;
        }
        EXPECT_NE(table[i].function, nullptr);
        EXPECT_EQ(table[i].checkScalarInputCount, expected[i].in);
        EXPECT_EQ(table[i].checkStructureInputSize, expected[i].structIn);
        EXPECT_EQ(table[i].checkScalarOutputCount, expected[i].out);
        EXPECT_EQ(table[i].checkStructureOutputSize, expected[i].structOut);
    }
    auto* other = new com_orvo_driver_PCIVideo_UserClient;
    EXPECT_FALSE(other->init(nullptr, nullptr, 0x12345678, device)) << "only 'cnfg'";
    // A failed init leaves the reference from new in place, so it is still released here.
    other->release();
    client->release();
    device->release();
}

TEST(PCIVideoUserClient, StartTimeAndMessageLayouts)
{
    // The flag ends at byte 25, which 4-byte alignment rounds up to 28; 8-byte alignment would
    // give 32.
    EXPECT_EQ(sizeof(VideoStartTimeInfo), 28u);
    EXPECT_EQ(offsetof(VideoStartTimeInfo, lastVSyncHostTime), 0u);
    EXPECT_EQ(offsetof(VideoStartTimeInfo, nsPerFrame), 8u);
    EXPECT_EQ(offsetof(VideoStartTimeInfo, startHostTime), 16u);
    EXPECT_EQ(offsetof(VideoStartTimeInfo, genlockNotReached), 24u);
    EXPECT_EQ(sizeof(PCIVideoNotificationMessage), 64u);
    // A program finds the reference at 24, since its message header is 8 bytes shorter than the
    // kernel's.
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, reference), 32u);
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, type), 36u);
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, a), 40u);
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, b), 48u);
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, c), 56u);
    EXPECT_EQ(offsetof(PCIVideoNotificationMessage, d), 60u);
}

} // namespace
