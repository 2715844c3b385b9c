// Mixing client output with the box's dim levels (talkback), the pair base of streams at the
// start of the packet, and the whole sample path running without a single allocation.
#include <gtest/gtest.h>

#include <vector>

#include "HotPathFixture.h"

using namespace hotpathtest;

namespace
{
// Dim levels per mix bus; remembers which buses it was asked for.
class DimBox : public FWAHotPathBoxServices
{
public:
    explicit DimBox(std::vector<UInt32> levels) : fLevels(std::move(levels)) {}
    UInt32 GetDimLevel(UInt32 bus) override
    {
        fAsked.push_back(bus);
        return bus < fLevels.size() ? fLevels[bus] : kUnityLevel;
    }
    bool HasDisabledBus() override { return false; }
    bool DoPhonesAssignInDriver() override { return false; }
    UInt32 GetPhonesSrcInFWBuffer() override { return 0; }
    UInt32 GetPhonesDestInFWBuffer() override { return 0; }
    bool DoMainVolLevelInDriver() override { return false; }
    UInt32 GetMainVolLevel(SInt32, UInt32) override { return kUnityLevel; }

    std::vector<UInt32> fLevels;
    std::vector<UInt32> fAsked;
};
} // namespace

// The pair base is computed signed: a stream at packet channel 0 or 1 under engine mixing has no
// bus for its first pair, which then mixes at unity without asking the box.
TEST(Mixing, DimGainsPerPairFromASignedBusBase)
{
    const struct
    {
        const char* what;
        SInt32 index;
        bool minusOne;
        UInt32 channels;
        std::vector<float> gains;
        std::vector<UInt32> asked;
    } cases[] = {
        {"talkback, stream at packet channel 0", 0, true, 8, {1.0f, 0.25f, 1.0f, 0.0625f}, {0, 1, 2}},
        {"stream at packet channel 1", 1, true, 2, {1.0f}, {}},
        {"stream at packet channel 4", 4, true, 4, {1.0f, 0.0625f}, {1, 2}},
        {"stream mixing without a disabled bus", 0, false, 4, {0.25f, 1.0f}, {0, 1}},
        {"a bus the box does not have", 8, true, 4, {1.0f, 1.0f}, {3, 4}},
        {"mono has no pair", 6, true, 1, {}, {}},
    };
    for (const auto& c : cases)
    {
        DimBox box({64, 128, 32});
        float gains[4] = {-1, -1, -1, -1};
        const UInt32 pairs = DimGains(&box, DimBusBase(c.index, c.minusOne), c.channels, gains);
        EXPECT_EQ(std::vector<float>(gains, gains + pairs), c.gains) << c.what;
        EXPECT_EQ(box.fAsked, c.asked) << c.what;
    }
    float gains[4];
    ASSERT_EQ(DimGains(nullptr, 2, 8, gains), 4u);
    EXPECT_EQ(std::vector<float>(gains, gains + 4), std::vector<float>(4, 1.0f)) << "no box: unity";
}

// Engine mixing adds the source scaled per pair; stream mixing stores it. Dim 64 adds a quarter.
TEST(Mixing, AddsOrStoresScaledPairs)
{
    const float source[] = {0.5f, -1.0f, 0.25f, 2.0f, 1.0f, 1.0f, -0.5f, 0.125f};
    const float gains[] = {0.25f, 1.0f};
    std::vector<float> mix(2 * 4 + 4, 0.75f);
    ASSERT_EQ(MixTalkBackSamples(source, mix.data() + 4, 2, 4, gains), kIOReturnSuccess);
    const std::vector<float> added = {0.75f, 0.75f, 0.75f, 0.75f, 0.875f, 0.5f,
                                      1.0f,  2.75f, 1.0f,  1.0f,  0.25f,  0.875f};
    EXPECT_EQ(mix, added);
    ASSERT_EQ(StoreTalkBackSamples(source, mix.data() + 4, 2, 4, gains), kIOReturnSuccess);
    const std::vector<float> stored = {0.75f, 0.75f, 0.75f, 0.75f, 0.125f, -0.25f,
                                       0.25f, 2.0f,  0.25f, 0.25f, -0.5f,  0.125f};
    EXPECT_EQ(mix, stored);
    EXPECT_EQ(MixTalkBackSamples(nullptr, mix.data(), 1, 2, gains), kIOReturnBadArgument);
    EXPECT_EQ(StoreTalkBackSamples(source, nullptr, 1, 2, gains), kIOReturnBadArgument);
}

// Talkback on a stream at packet channel 0, end to end through the gains: the first pair mixes at
// unity, the second at the dim level of bus 0 (run under the sanitizers, this also shows that no
// bus index wraps).
TEST(Mixing, TalkbackOnAStreamAtPacketChannelZero)
{
    DimBox box({64});
    float gains[4];
    const UInt32 pairs = DimGains(&box, DimBusBase(0, true), 4, gains);
    ASSERT_EQ(pairs, 2u);
    const float source[] = {1.0f, 1.0f, 1.0f, 1.0f};
    float mix[4] = {};
    ASSERT_EQ(MixTalkBackSamples(source, mix, 1, 4, gains), kIOReturnSuccess);
    EXPECT_EQ(std::vector<float>(mix, mix + 4), (std::vector<float>{1.0f, 1.0f, 0.25f, 0.25f}));
    EXPECT_EQ(box.fAsked, std::vector<UInt32>{0});
}

// Nothing on the sample path allocates: packing through the eight-channel path with phones and
// time code, unpacking with delayed channels, and mixing.
TEST(Mixing, SamplePathDoesNotAllocate)
{
    AllocationCounter::Arm();
    {
        std::vector<int> probe(3);
    }
    ASSERT_EQ(AllocationCounter::Disarm(), 1) << "the counter counts";

    TestOutputBuffer out(8, 64, 48);
    TestInputBuffer in(8, 12, 64, 2);
    std::vector<float> mix(size_t(513) * 8, 0.5f);
    std::vector<float> client(size_t(513) * 8);
    DimBox box({64, 64, 64, 64});
    box.fAsked.reserve(16);
    const float source[16] = {};

    AllocationCounter::Arm();
    CopyArgs a = Args(mix.data() + 8, 3, 500, 4, 8);
    a.fFlags = kCopyArgsPhonesInDriver | kCopyArgsMainVolInDriver;
    a.fPhonesSource = 4;
    a.fPhonesDest = 14;
    a.fPhonesLevel = 128;
    a.fDelayLeft = true;
    out.Clip(a, 40);
    CopyArgs b = Args(client.data(), 5, 500, 2, 8);
    b.fDelayLeft = true;
    ConvertInputSamples(in, b);
    float gains[4];
    DimGains(&box, DimBusBase(0, true), 8, gains);
    MixTalkBackSamples(source, mix.data(), 2, 8, gains);
    StoreTalkBackSamples(source, mix.data(), 2, 8, gains);
    EXPECT_EQ(AllocationCounter::Disarm(), 0);
}
