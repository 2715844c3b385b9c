// The host's side of the sequencer's video plug-ins: the identifiers in their text form, names
// read from UTF-16 buffers sized in bytes, and bundles that are no video plug-in.
#include <gtest/gtest.h>

#include "SequencerVideo/SequencerVideoHost.h"

namespace
{
using seqvideohost::UUIDBytesToString;

TEST(SequencerVideoHostTest, IdentifiersHaveTheirTextForms)
{
    const struct
    {
        const char* name;
        CFUUIDBytes bytes;
        const char* text;
    } cases[] = {
        {"plug-in type", QNVideoPlugIn::kPlugInTypeID, "E6BADE5B-E703-4672-B167-4AC9C9206747"},
        {"factory", QNVideoPlugIn::kFactoryUUIDBytes, "569C6B16-7883-434B-AFB9-C3C07DAED1BB"},
        {"plug-in", QNVideoPlugIn::kPlugInInterfaceID, "B3A304AD-33F8-4704-9B0D-DA843B5BB06E"},
        {"device list", QNVideoPlugIn::kDeviceListInterfaceID, "F4F7C10D-15EE-426B-88F4-2E92656D6C6C"},
        {"device", QNVideoPlugIn::kDeviceInterfaceID, "74A61E23-0C53-44E6-BC37-C6EBFE7D8735"},
        {"device v2", QNVideoPlugIn::kDeviceV2InterfaceID, "95D351F3-77CC-49B5-A493-47C582DF3895"},
        {"format", QNVideoPlugIn::kFormatInterfaceID, "5F6EE642-71FF-4BC5-B7C3-1A43AEAEA993"},
        {"IUnknown", QNVideoPlugIn::kIUnknownInterfaceID, "00000000-0000-0000-C000-000000000046"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The comparison is exact, so the grouping, the hyphens and the upper-case digits all
        // count.
        EXPECT_EQ(UUIDBytesToString(c.bytes), c.text);
        EXPECT_TRUE(QNVideoPlugIn::SameUUIDBytes(c.bytes, c.bytes));
        // The name test exempts the first row, which is the plug-in type itself. For the other
        // rows this says that their bytes differ from it.
        EXPECT_FALSE(QNVideoPlugIn::SameUUIDBytes(c.bytes, QNVideoPlugIn::kPlugInTypeID) &&
                     std::string(c.name) != "plug-in type");
    }
}

TEST(SequencerVideoHostTest, NamesAreReadFromBuffersSizedInBytes)
{
    int seenBytes = -1;
    const auto hello = [&](UniChar* buffer, int bytes) -> HRESULT
    {
        seenBytes = bytes;
        const char16_t text[] = u"Zel4";
        // Four letters and the terminator are five units, so sizeof text is 10 and a 9-byte buffer
        // is one byte short.
        if (bytes < static_cast<int>(sizeof text))
            return static_cast<HRESULT>(0x80040202);
        for (size_t i = 0; i < std::size(text); ++i)
            buffer[i] = text[i];
        return 0;
    };
    std::u16string text = u"unchanged";
    // On refusal the reader's code comes back as it is and the caller's string keeps its old text.
    // seenBytes shows that the size is handed on in bytes, not as a count of units.
    EXPECT_EQ(seqvideohost::ReadUTF16Name(hello, 9, text), static_cast<HRESULT>(0x80040202));
    EXPECT_EQ(seenBytes, 9);
    EXPECT_EQ(text, u"unchanged");
    // Ten bytes fit exactly. The terminator that the reader wrote is not part of the resulting
    // four-unit string.
    EXPECT_EQ(seqvideohost::ReadUTF16Name(hello, 10, text), 0);
    EXPECT_EQ(text, u"Zel4");
}

TEST(SequencerVideoHostTest, AFolderWithoutTheFactoryIsNotLoaded)
{
    // A failed load still leaves a usable object: it reports that it is not loaded, and asking it
    // for a plug-in gives null.
    seqvideohost::SequencerVideoHost missing("/nonexistent/QNVideoPlugIn.bundle");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_EQ(missing.CreatePlugIn(), nullptr);
}
} // namespace
