// Image descriptions with their extensions: each known 'idsc' property appended as a big-endian
// atom that grows idSize, refusals that leave the description as it was, and the lookup of an
// extension by type and index; and a time base made and disposed.
#include <gtest/gtest.h>

#include <vector>

#include "QuickTime/ImageCompression.h"
#include "QuickTime/Movies.h"

namespace
{
// Makes a zeroed description whose idSize covers just the fixed structure, 86 bytes, so the first
// appended atom starts right there. The caller owns the handle and disposes it.
ImageDescriptionHandle NewDescription()
{
    auto h = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*h)->idSize = sizeof(ImageDescription);
    return h;
}

// Gives the data of one extension without its 8-byte atom header. An error from the lookup comes
// back as an empty vector, so callers test for a missing extension with empty(). The index counts
// from 1.
std::vector<uint8_t> Extension(ImageDescriptionHandle desc, uint32_t type, long index = 1)
{
    Handle ext = nullptr;
    if (GetImageDescriptionExtension(desc, &ext, long(type), index) != noErr)
        return {};
    // The lookup hands over a handle of its own, so the bytes are copied out before that handle is
    // disposed.
    std::vector<uint8_t> out(*ext, *ext + GetHandleSize(ext));
    DisposeHandle(ext);
    return out;
}

TEST(ImageCompression, PropertiesBecomeBigEndianExtensionAtoms)
{
    ImageDescriptionHandle desc = NewDescription();
    const int32_t width = 1920;
    const FieldInfoImageDescriptionExtension2 field{2, 14};
    // The first field is the four-character code 'nclc' as a number. It must come out as those
    // four letters in the atom, followed by three 16-bit values.
    const NCLCColorInfoImageDescriptionExtension nclc{0x6E636C63, 6, 1, 6};
    const PixelAspectRatioImageDescriptionExtension pasp{10, 11};
    const CleanApertureImageDescriptionExtension clap{704, 1, 480, 1, -2, 1, 0, 1};
    // Fixes the handle and the property class, so the calls below differ only in id, size and
    // value. Each call may grow the handle and move its block, which is why the pointer into the
    // atoms is taken after the last one.
    auto set = [&](uint32_t id, uint32_t size, const void* v)
    { return ICMImageDescriptionSetProperty(desc, kQTPropertyClass_ImageDescription, id, size, v); };
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_EncodedWidth, 4, &width), noErr);
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_FieldInfo, 2, &field), noErr);
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_NCLCColorInfo, sizeof nclc, &nclc), noErr);
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_PixelAspectRatio, sizeof pasp, &pasp), noErr);
    ASSERT_EQ(set(kICMImageDescriptionPropertyID_CleanAperture, sizeof clap, &clap), noErr);
    // Each property adds an 8-byte header and its data: 86 + 12 + 10 + 18 + 16 + 40 = 182.
    EXPECT_EQ((*desc)->idSize, 86 + (8 + 4) + (8 + 2) + (8 + 10) + (8 + 8) + (8 + 32));
    // idSize and the real size of the handle must grow together, since a reader walks the atoms up
    // to idSize.
    EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(desc)), (*desc)->idSize);
    // The first atom right after the description: size 12, 'encw', 1920.
    const uint8_t* atom = reinterpret_cast<const uint8_t*>(*desc) + 86;
    // 1920 is 0x780, stored with the high byte first as 00 00 07 80.
    EXPECT_EQ(std::vector<uint8_t>(atom, atom + 12),
              (std::vector<uint8_t>{0, 0, 0, 12, 'e', 'n', 'c', 'w', 0, 0, 0x07, 0x80}));
    EXPECT_EQ(Extension(desc, kICMImageDescriptionPropertyID_FieldInfo), (std::vector<uint8_t>{2, 14}));
    EXPECT_EQ(Extension(desc, kICMImageDescriptionPropertyID_NCLCColorInfo),
              (std::vector<uint8_t>{'n', 'c', 'l', 'c', 0, 6, 0, 1, 0, 6}));
    EXPECT_EQ(Extension(desc, kICMImageDescriptionPropertyID_PixelAspectRatio),
              (std::vector<uint8_t>{0, 0, 0, 10, 0, 0, 0, 11}));
    EXPECT_EQ(Extension(desc, kICMImageDescriptionPropertyID_CleanAperture).size(), 32u);
    // The aperture is eight 32-bit values. The fifth, -2, takes bytes 16 to 19 and is stored as FF
    // FF FF FE, so byte 19 is its lowest byte.
    EXPECT_EQ(Extension(desc, kICMImageDescriptionPropertyID_CleanAperture)[19], 0xFE) << "a negative offset";
    EXPECT_TRUE(Extension(desc, kICMImageDescriptionPropertyID_FieldInfo, 2).empty()) << "only one 'fiel'";
    // The height was never set, so its lookup fails although the width beside it is present.
    EXPECT_TRUE(Extension(desc, kICMImageDescriptionPropertyID_EncodedHeight).empty());
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(ImageCompression, RefusedPropertiesLeaveTheDescriptionAlone)
{
    ImageDescriptionHandle desc = NewDescription();
    const int32_t v = 1;
    // Each case spoils one argument of an otherwise valid call, so the status can be put down to
    // that argument alone.
    struct Case
    {
        const char* name;
        uint32_t propClass, id, size;
        const void* value;
        OSStatus result;
    } cases[] = {
        {"another class", 0x61626364, kICMImageDescriptionPropertyID_EncodedWidth, 4, &v,
         kICMPropertyNotFoundErr},
        {"an unknown id", kQTPropertyClass_ImageDescription, 0x61626364, 4, &v, kICMPropertyNotFoundErr},
        {"a wrong size", kQTPropertyClass_ImageDescription, kICMImageDescriptionPropertyID_EncodedWidth, 2,
         &v, paramErr},
        {"no value", kQTPropertyClass_ImageDescription, kICMImageDescriptionPropertyID_EncodedWidth, 4,
         nullptr, paramErr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ICMImageDescriptionSetProperty(desc, c.propClass, c.id, c.size, c.value), c.result);
        // The cases share one description, so a partly written atom would show here and in the
        // cases after it.
        EXPECT_EQ((*desc)->idSize, 86);
        EXPECT_EQ(GetHandleSize(reinterpret_cast<Handle>(desc)), 86);
    }
    EXPECT_EQ(ICMImageDescriptionSetProperty(nullptr, kQTPropertyClass_ImageDescription,
                                             kICMImageDescriptionPropertyID_EncodedWidth, 4, &v),
              paramErr);
    DisposeHandle(reinterpret_cast<Handle>(desc));
}

TEST(ImageCompression, TimeBasesAreMadeAndDisposed)
{
    TimeBase base = NewTimeBase();
    EXPECT_NE(base, nullptr);
    DisposeTimeBase(base);
    // Disposing no time base has to be harmless.
    DisposeTimeBase(nullptr);
}

// A base's time in any scale, and records moved from one base (or none) onto another.
TEST(ImageCompression, TimeBasesTellAndConvertTimes)
{
    TimeBase a = NewTimeBase();
    TimeBase b = NewTimeBase();
    ASSERT_TRUE(a && b);
    TimeRecord t{};
    EXPECT_EQ(GetTimeBaseTime(a, 2997, &t), 0) << "a new base stands at 0";
    // Nothing in this test starts either base, so the values set here hold still and can be
    // compared exactly.
    SetTimeBaseValue(a, 1200, 600); // 2 s
    SetTimeBaseValue(b, 5 * 2997, 2997);
    // The base stands at 2 s, so the expected value is twice the scale: 2 * 2997 = 5994 and 2 *
    // 23976 = 47952. A scale of 0 must give 0.
    struct Case
    {
        const char* name;
        TimeScale scale;
        int64_t value;
    } cases[] = {
        {"the base's scale", 600, 1200}, {"29.97", 2997, 5994}, {"23.976", 23976, 47952}, {"no scale", 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TimeRecord r{};
        EXPECT_EQ(GetTimeBaseTime(a, c.scale, &r), c.value);
        // The time is told twice, as the return value and in the record, and both must agree.
        EXPECT_EQ(WideToInt64(r.value), c.value);
        EXPECT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.base, a);
    }
    EXPECT_EQ(GetTimeBaseTime(nullptr, 600, nullptr), 0);

    TimeRecord loose{Int64ToWide(300), 2997, nullptr};
    ConvertTime(&loose, b);
    EXPECT_EQ(WideToInt64(loose.value), 300) << "a time without a base is a time of the new one";
    EXPECT_EQ(loose.base, b);
    // At scale 2997 the base a stands at 5994 and b at 14985. The record lies 100 past a's time,
    // so it must become 14985 + 100 = 15085 on b.
    TimeRecord onA{Int64ToWide(5994 + 100), 2997, a}; // 100 units after a's now
    ConvertTime(&onA, b);
    EXPECT_EQ(WideToInt64(onA.value), 5 * 2997 + 100) << "as far from b's now";
    EXPECT_EQ(onA.scale, 2997);
    EXPECT_EQ(onA.base, b);
    ConvertTime(&onA, nullptr);
    EXPECT_EQ(onA.base, b) << "no new base: unchanged";
    // A null record is accepted and ignored.
    ConvertTime(nullptr, b);
    DisposeTimeBase(a);
    DisposeTimeBase(b);
}
} // namespace
