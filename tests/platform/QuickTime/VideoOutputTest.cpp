// Atom containers in their stored form, the built-in base video output, graphics worlds and
// private pixel types.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QuickTime/VideoOutput.h"

namespace
{
// Packs four characters into a code with the first in the top byte: "qdmi" becomes 0x71646D69. The
// array reference of length 5 admits only literals of four characters and their terminator, and
// the casts through uint8_t keep a negative char from spilling into the higher bytes.
constexpr OSType OutputTypeCode(const char (&s)[5])
{
    return OSType(uint8_t(s[0])) << 24 | OSType(uint8_t(s[1])) << 16 | OSType(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// Copies the whole stored form of a container, so the result stays valid whatever is done to the
// handle later.
std::vector<uint8_t> Bytes(QTAtomContainer c)
{
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(*c),
                                reinterpret_cast<uint8_t*>(*c) + GetHandleSize(c));
}
} // namespace

TEST(AtomContainer, ChildrenKeepTheirOrderIdsAndData)
{
    QTAtomContainer c = nullptr;
    ASSERT_EQ(QTNewAtomContainer(&c), noErr);
    // 12 bytes of container header and 20 of root atom make 32.
    EXPECT_EQ(Bytes(c).size(), 32u) << "the container header and the empty root";
    QTAtom mode = 0;
    // An id of 0 asks for one to be assigned, and an index of 0 puts the atom after its siblings.
    ASSERT_EQ(QTInsertChild(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 0, 0, 0, nullptr, &mode),
              noErr);
    // Two big-endian 32-bit numbers, 0x780 = 1920 and 0x438 = 1080.
    const uint8_t dims[8] = {0, 0, 7, 0x80, 0, 0, 4, 0x38};
    ASSERT_EQ(QTInsertChild(c, mode, OutputTypeCode("dimn"), 1, 0, sizeof dims, dims, nullptr), noErr);
    QTAtom second = 0;
    ASSERT_EQ(QTInsertChild(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 0, 0, 0, nullptr, &second),
              noErr);
    // The second 'qdmi' was given id 2, so asking for that id again under the same parent is
    // refused. The count below shows that nothing was added.
    EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 2, 0, 0, nullptr, nullptr),
              duplicateAtomTypeAndIDErr);

    EXPECT_EQ(QTCountChildrenOfType(c, kParentAtomIsContainer, OutputTypeCode("qdmi")), 2);
    QTAtomID id = 0;
    const QTAtom first = QTFindChildByIndex(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 1, &id);
    ASSERT_NE(first, 0);
    EXPECT_EQ(id, 1) << "ids are given from 1";
    EXPECT_NE(QTFindChildByIndex(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 2, &id), 0);
    EXPECT_EQ(id, 2);
    // An index past the last child gives atom 0. The id pointer may be null.
    EXPECT_EQ(QTFindChildByIndex(c, kParentAtomIsContainer, OutputTypeCode("qdmi"), 3, nullptr), 0);

    const QTAtom d = QTFindChildByID(c, first, OutputTypeCode("dimn"), 1, nullptr);
    long size = 0;
    Ptr data = nullptr;
    // The data pointer leads into the container itself, so it is read before the next insertion is
    // tried.
    ASSERT_EQ(QTGetAtomDataPtr(c, d, &size, &data), noErr);
    ASSERT_EQ(size, 8);
    EXPECT_EQ(std::memcmp(data, dims, 8), 0);
    EXPECT_EQ(QTInsertChild(c, d, OutputTypeCode("oops"), 1, 0, 0, nullptr, nullptr), notLeafAtomErr)
        << "a leaf takes no children";

    // The stored form: big-endian headers, the parent's size covering its children.
    const std::vector<uint8_t> b = Bytes(c);
    // Header 12, root 20, first 'qdmi' 20 with its 'dimn' of 20 + 8, second 'qdmi' 20: 100 bytes.
    // The refused insertions left no trace.
    ASSERT_EQ(b.size(), 12u + 20 + (20 + 28) + 20);
    // The root's size is 100 less the 12-byte container header. After its type come id 1 and its
    // two children.
    const uint8_t root[] = {0, 0, 0, 88, 's', 'e', 'a', 'n', 0, 0, 0, 1, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(b.data() + 12, root, sizeof root), 0);
    // The first 'qdmi' starts at 12 + 20 = 32. Its size of 48 is its own 20-byte header plus the
    // 28 bytes of 'dimn', its one child.
    const uint8_t qdmi[] = {0, 0, 0, 48, 'q', 'd', 'm', 'i', 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(b.data() + 32, qdmi, sizeof qdmi), 0);
    QTDisposeAtomContainer(c);
}

TEST(AtomContainer, ARefusedHandleIsNoContainer)
{
    // Eight zero bytes are too short even for the 12-byte container header.
    Handle h = NewHandleClear(8);
    EXPECT_EQ(QTInsertChild(h, kParentAtomIsContainer, OutputTypeCode("qdmi"), 0, 0, 0, nullptr, nullptr),
              invalidAtomContainerErr);
    // Counting has no status to return, so a handle that is no container simply counts 0 children.
    EXPECT_EQ(QTCountChildrenOfType(h, kParentAtomIsContainer, 0), 0);
    DisposeHandle(h);
}

// One instance at a time begins; each keeps its own client name and display mode.
TEST(BaseVideoOutput, OneInstanceBeginsAtATime)
{
    ComponentInstance a = nullptr, b = nullptr;
    ASSERT_EQ(OpenADefaultComponent(QTVideoOutputComponentType, QTVideoOutputComponentBaseSubType, &a),
              noErr);
    ASSERT_EQ(OpenADefaultComponent(QTVideoOutputComponentType, QTVideoOutputComponentBaseSubType, &b),
              noErr);
    EXPECT_EQ(QTVideoOutputSetDisplayMode(a, 3), noErr);
    long mode = 0;
    EXPECT_EQ(QTVideoOutputGetDisplayMode(a, &mode), noErr);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(QTVideoOutputGetDisplayMode(b, &mode), noErr);
    // The mode set on a must not show up on b, which still has its initial 0.
    EXPECT_EQ(mode, 0);
    // A Pascal string: the first byte is the length 4, which is why five bytes are compared below.
    const unsigned char name[] = "\004Test";
    EXPECT_EQ(QTVideoOutputSetClientName(a, name), noErr);
    EXPECT_EQ(QTVideoOutputBegin(a), noErr);
    EXPECT_EQ(QTVideoOutputBegin(b), videoOutputInUseErr);
    unsigned char current[256] = {};
    // The question goes to b, but the answer is the name of a, the instance that has begun.
    EXPECT_EQ(CallComponentSelector(b, kQTVideoOutputGetCurrentClientNameSelect, current), noErr);
    EXPECT_EQ(std::memcmp(current, name, 5), 0);
    EXPECT_EQ(QTVideoOutputEnd(a), noErr);
    EXPECT_EQ(QTVideoOutputBegin(b), noErr);
    // b is closed without an End, and a can begin right after, so closing has to give up the
    // output too.
    EXPECT_EQ(CloseComponent(b), noErr) << "closing ends it";
    EXPECT_EQ(QTVideoOutputBegin(a), noErr);
    EXPECT_EQ(CloseComponent(a), noErr);
    ComponentInstance none = nullptr;
    EXPECT_EQ(OpenADefaultComponent(OutputTypeCode("none"), OutputTypeCode("base"), &none),
              invalidComponentID);
}

TEST(GWorld, RowsFollowTheRegisteredPixelSize)
{
    ICMPixelFormatInfo info{};
    info.size = sizeof info;
    // This depth is what the row size below is worked out from.
    info.bitsPerPixel[0] = 16;
    ASSERT_EQ(ICMSetPixelFormatInfo(OutputTypeCode("TsT1"), &info), noErr);
    EXPECT_EQ(ICMSetPixelFormatInfo(OutputTypeCode("TsT1"), nullptr), paramErr);
    // A Rect lists top, left, bottom, right: 10 rows of 100 pixels.
    const Rect r{0, 0, 10, 100};
    GWorldPtr w = nullptr;
    ASSERT_EQ(QTNewGWorld(&w, OutputTypeCode("TsT1"), &r, nullptr, nullptr, 0), noErr);
    EXPECT_EQ(w->pixelFormat, OutputTypeCode("TsT1"));
    // 100 pixels of 16 bits are 200 bytes, and the next multiple of 16 is 208.
    EXPECT_EQ(w->rowBytes, 208) << "200 bytes rounded to 16";
    // Touches the last byte of the last row, at 208 * 10 - 1 = 2079, so the padding must be
    // allocated for every row.
    w->baseAddr[w->rowBytes * 10 - 1] = 1;
    DisposeGWorld(w);
    // Top and bottom are equal, so there are no rows and no world is made.
    const Rect empty{0, 0, 0, 100};
    EXPECT_EQ(QTNewGWorld(&w, OutputTypeCode("TsT1"), &empty, nullptr, nullptr, 0), paramErr);
}
