// Card personalities chosen by model id, their stream tables, and the rules that check the audio
// trims and banks before they are written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "DevicePersonality.h"

namespace
{
// The device deletes its personality through the base: only sound with a virtual destructor.
static_assert(std::has_virtual_destructor_v<DevicePersonality>);

// Lets unique_ptr free the raw pointer that CreatePersonality returns. unique_ptr skips its
// deleter when it holds null, so the model ids that yield no personality need no special handling.
struct Deleter
{
    void operator()(DevicePersonality* p) const { delete p; }
};
using Personality = std::unique_ptr<DevicePersonality, Deleter>;

// Walks the model ids bit by bit: the low digit picks the card (1 or 2), 0x40 adds Thunderbolt and
// 0x100 firmware-update mode, so 0x141 is a Lumac with both. A flag without a card digit, such as
// 0x040 or 0x100, must give no personality, and update mode reports no streams.
TEST(DevicePersonality, ChosenByModelId)
{
    struct Case
    {
        UInt32 model;
        const char* name; // null: no personality
        bool firmwareUpdate, thunderbolt;
        int streams;
    };
    const Case cases[] = {
        {0x001, "Lumac", false, false, 14}, {0x002, "OQL-SDI", false, false, 16},
        {0x041, "Lumac", false, true, 14},  {0x042, "OQL-SDI", false, true, 16},
        {0x101, "Lumac", true, false, 0},   {0x102, "OQL-SDI", true, false, 0},
        {0x141, "Lumac", true, true, 0},    {0x142, "OQL-SDI", true, true, 0},
        {0x003, nullptr, false, false, 0},  {0x000, nullptr, false, false, 0},
        {0x040, nullptr, false, false, 0},  {0x100, nullptr, false, false, 0},
        {0x103, nullptr, false, false, 0},
    };
    for (const Case& c : cases)
    {
        // The trace prints the id in decimal, so a failure for 0x141 shows 321.
        SCOPED_TRACE(c.model);
        Personality p(DevicePersonality::CreatePersonality(c.model, nullptr));
        if (!c.name)
        {
            EXPECT_EQ(p, nullptr);
            // Nothing below may run for these ids, as it would call through the null pointer.
            continue;
        }
        // ASSERT rather than EXPECT: it leaves the test before the calls below dereference null.
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->GetDeviceName(), c.name);
        EXPECT_STREQ(p->GetDeviceShortName(), c.name);
        EXPECT_EQ(p->IsFirmwareUpdateMode(), c.firmwareUpdate);
        EXPECT_EQ(p->IsThunderboltDevice(), c.thunderbolt);
        EXPECT_EQ(p->GetNumberOfStreams(), c.streams);
    }
}

TEST(DevicePersonality, PacketTypesAndHdmiChannel)
{
    Personality lumac(DevicePersonality::CreatePersonality(1, nullptr));
    Personality oql(DevicePersonality::CreatePersonality(2, nullptr));
    Personality update(DevicePersonality::CreatePersonality(0x102, nullptr));
    // -1 and 3 lie just outside the range 0 to 2 that the OQL-SDI accepts, so both ends of its
    // check are covered.
    for (int type : {-1, 0, 1, 2, 3})
    {
        SCOPED_TRACE(type);
        EXPECT_FALSE(lumac->SupportsIsochType(type));
        EXPECT_EQ(oql->SupportsIsochType(type), type >= 0 && type <= 2);
        EXPECT_FALSE(update->SupportsIsochType(type));
    }
    EXPECT_EQ(lumac->GetChannelNumberOfHdmiInput(), 3);
    EXPECT_EQ(update->GetChannelNumberOfHdmiInput(), 0);

    // The OQL-SDI's HDMI channel follows the last validated bank quadlet.
    struct Case
    {
        UInt32 banks;
        int channel;
    };
    // The low digit is bank A and the next one bank B; a 2 in A gives channel 1, a 2 in B gives
    // channel 9. For 0x22 the validation rewrites the byte to 0x52, which leaves only A at 2,
    // hence channel 1.
    const Case cases[] = {{0x02, 1}, {0x20, 9}, {0x22, 1}, {0x10, 0}, {0x00, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.banks);
        // Validation rewrites the quadlets in place, so each case needs fresh copies; the failure
        // message then prints the corrected q0, not the requested one.
        UInt32 q0 = c.banks, q1 = 0, q2 = 0;
        ASSERT_TRUE(oql->ValidateCSRValue(0x2000004, q0, q1, q2));
        EXPECT_EQ(oql->GetChannelNumberOfHdmiInput(), c.channel) << std::hex << q0;
    }
}

// Checks the row order as well as the content, since callers reach a stream only by its index.
// Direction 1 is input and 0 is output.
TEST(DevicePersonality, StreamDescriptions)
{
    struct Row
    {
        UInt32 direction, offset;
        const char* category;
        int first;
    };
    // Offsets are byte positions within one audio frame, and each pair takes 6 bytes, two samples
    // of 3. Inputs start at byte 8. Analog comes first in the table although its offset, 38, is
    // the highest of the inputs.
    const Row lumac[14] = {
        {1, 38, "Analog", 1},  {1, 8, "HDMI", 1},     {1, 14, "HDMI", 3},    {1, 20, "HDMI", 5},
        {1, 26, "HDMI", 7},    {1, 32, "S/PDIF", 1},  {0, 0, "Audio A", 1},  {0, 6, "Audio A", 3},
        {0, 12, "Audio A", 5}, {0, 18, "Audio A", 7}, {0, 24, "Audio B", 1}, {0, 30, "Audio B", 3},
        {0, 36, "Audio B", 5}, {0, 42, "Audio B", 7},
    };
    // The last input pair ends at 50 + 6 = 56 bytes and the last output pair at 42 + 6 = 48, the
    // sizes of a whole input and output frame.
    const Row oql[16] = {
        {1, 8, "Audio A", 1},  {1, 14, "Audio A", 3}, {1, 20, "Audio A", 5}, {1, 26, "Audio A", 7},
        {1, 32, "Audio B", 1}, {1, 38, "Audio B", 3}, {1, 44, "Audio B", 5}, {1, 50, "Audio B", 7},
        {0, 0, "Audio A", 1},  {0, 6, "Audio A", 3},  {0, 12, "Audio A", 5}, {0, 18, "Audio A", 7},
        {0, 24, "Audio B", 1}, {0, 30, "Audio B", 3}, {0, 36, "Audio B", 5}, {0, 42, "Audio B", 7},
    };
    struct Model
    {
        UInt32 id;
        const Row* rows;
        int count;
    };
    for (const Model& m : {Model{1, lumac, 14}, Model{2, oql, 16}})
    {
        Personality p(DevicePersonality::CreatePersonality(m.id, nullptr));
        for (int i = 0; i < m.count; i++)
        {
            SCOPED_TRACE("model " + std::to_string(m.id) + " row " + std::to_string(i));
            const StreamDescription d = p->GetNthStreamDescription(i);
            EXPECT_EQ(d.direction, m.rows[i].direction);
            EXPECT_EQ(d.offset, m.rows[i].offset);
            EXPECT_STREQ(d.category, m.rows[i].category);
            EXPECT_EQ(d.firstChannel, m.rows[i].first);
        }
        // Past the table: an empty description, never a read beyond it.
        for (int n : {-1, m.count, 99})
        {
            const StreamDescription d = p->GetNthStreamDescription(n);
            EXPECT_STREQ(d.category, "");
        }
    }
    // Update mode has no streams, so even index 0 is past the end.
    Personality update(DevicePersonality::CreatePersonality(0x101, nullptr));
    EXPECT_STREQ(update->GetNthStreamDescription(0).category, "");
}

// The table is indexed by variant, requested bank A, then requested bank B, and yields the byte to
// write, with B in the high digit. Asking for 2 on both banks in variant 0 gives 0x52: A keeps 2
// and B moves to 5.
TEST(DevicePersonality, BankSettingsTable)
{
    const UInt32 other[5][6] = {
        {0x50, 0x10, 0x20, 0x20, 0x50, 0x50}, {0x01, 0x51, 0x21, 0x21, 0x51, 0x51},
        {0x02, 0x12, 0x52, 0x52, 0x42, 0x52}, {0x02, 0x12, 0x52, 0x52, 0x42, 0x52},
        {0x54, 0x54, 0x24, 0x24, 0x54, 0x54},
    };
    // Same layout as the other variant, with every digit 2 replaced by 3: 0x21 becomes 0x31 and
    // 0x42 becomes 0x43.
    const UInt32 five[5][6] = {
        {0x50, 0x10, 0x30, 0x30, 0x50, 0x50}, {0x01, 0x51, 0x31, 0x31, 0x51, 0x51},
        {0x03, 0x13, 0x53, 0x53, 0x43, 0x53}, {0x03, 0x13, 0x53, 0x53, 0x43, 0x53},
        {0x54, 0x54, 0x34, 0x34, 0x54, 0x54},
    };
    for (int a = 0; a < 5; a++)
        for (int b = 0; b < 6; b++)
        {
            SCOPED_TRACE("A " + std::to_string(a) + " B " + std::to_string(b));
            EXPECT_EQ(gBankSettings[0][a][b], other[a][b]);
            EXPECT_EQ(gBankSettings[1][a][b], five[a][b]);
        }
}

// Each case gives the quadlets before and after the call, so it pins both the verdict and the
// rewriting. A refused write must leave its values as they were.
TEST(DevicePersonality, ValidationRules)
{
    struct Case
    {
        const char* name;
        UInt32 model, address, q0, q1;
        bool accepted;
        UInt32 out0, out1;
    };
    // Trims are four signed bytes per quadlet, held to -12 through 22: 0x9C (-100) becomes 0xF4
    // and 0x64 (100) becomes 0x16. Routes are the four 2-bit fields in bits 8 to 15, where 3 is
    // invalid; 0xFF clears to 0x00 on the OQL-SDI but to 0xC0 on the Lumac, which keeps the top
    // field. The Lumac's low byte comes out as 0x42 whatever was asked.
    const Case cases[] = {
        {"Lumac refuses the trims", 1, 0x2000003, 0x01020304, 0, false, 0x01020304, 0},
        {"Lumac routes of 3 cleared, top route kept, inputs fixed", 1, 0x2000004, 0x0000FF00, 0, true,
         0x0000C042, 0},
        {"Lumac valid routes kept", 1, 0x2000004, 0x00006677, 0, true, 0x00006642, 0},
        {"Lumac other address unchanged", 1, 48, 0x12345678, 9, true, 0x12345678, 9},
        {"OQL-SDI trims clamped", 2, 0x2000003, 0x009C0064, 0x7F80F40C, true, 0x00F40016, 0x16F4F40C},
        {"OQL-SDI trims in range kept", 2, 0x2000003, 0x16F40100, 0x00000000, true, 0x16F40100, 0},
        {"OQL-SDI input banks by table", 2, 0x2000004, 0x00000042, 0, true, 0x00000042, 0},
        {"OQL-SDI bank A above 4 counts as 0", 2, 0x2000004, 0x00000007, 0, true, 0x00000050, 0},
        {"OQL-SDI bank B above 5 counts as 0", 2, 0x2000004, 0x00000061, 0, true, 0x00000001, 0},
        {"OQL-SDI invalid routes cleared", 2, 0x2000004, 0x0000FF00 | 0x50, 0, true, 0x00000050, 0},
        {"OQL-SDI upper bits kept", 2, 0x2000004, 0xABCD0000 | 0x12, 0, true, 0xABCD0012, 0},
        {"OQL-SDI other address unchanged", 2, 772, 0xFFFFFFFF, 1, true, 0xFFFFFFFF, 1},
        {"update mode takes everything", 0x102, 0x2000003, 0x009C0064, 0x7F, true, 0x009C0064, 0x7F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new personality for each case, because the OQL-SDI remembers the last validated banks.
        Personality p(DevicePersonality::CreatePersonality(c.model, nullptr));
        UInt32 q0 = c.q0, q1 = c.q1, q2 = 0;
        // EXPECT lets the comparisons below run even when the verdict is wrong, so one failure
        // shows the rewritten values too.
        EXPECT_EQ(p->ValidateCSRValue(c.address, q0, q1, q2), c.accepted);
        EXPECT_EQ(q0, c.out0) << std::hex << q0;
        EXPECT_EQ(q1, c.out1) << std::hex << q1;
    }
}
} // namespace
