// The host framework's stand-in: identifiers and their text form, the plug-ins' unknown base class
// (reference counting, aggregation, the live-object count) and the host's instance container.
#include <gtest/gtest.h>

#include "AvidIO/ACFHost.h"
#include "AvidIO/ACFUnknown.h"

namespace
{
// The literals and the copied array both go through MakeUID and come back through UIDToString, so
// the parser and the printer are checked against each other as well as against fixed field values.
TEST(ACFIdentifierTest, TextFormRoundTripsThroughTheFields)
{
    constexpr acfUID id = acf::MakeUID("00EEF015-7FD0-11D6-8485-00306542A024");
    // Evaluated at compile time. The last two text groups share Data4: 8485 gives bytes 0 and 1,
    // and 00306542A024 gives bytes 2 to 7, so Data4[7] is 0x24.
    static_assert(id.Data1 == 0x00EEF015 && id.Data2 == 0x7FD0 && id.Data3 == 0x11D6);
    static_assert(id.Data4[0] == 0x84 && id.Data4[1] == 0x85 && id.Data4[7] == 0x24);
    for (const char* text : {"00EEF015-7FD0-11D6-8485-00306542A024", "00000000-0000-0000-C000-000000000046",
                             "C965741F-39A9-3707-BA90-9C3E1F163F6A"})
    {
        SCOPED_TRACE(text);
        char copy[37];
        // 37 is the 36 characters of the text and the terminating zero.
        std::memcpy(copy, text, 37);
        EXPECT_EQ(acf::UIDToString(acf::MakeUID(copy)), text);
    }
    // Lower-case digits are accepted, and the text form is upper case whatever the input was.
    EXPECT_EQ(acf::UIDToString(acf::MakeUID("a1e9ebc5-13b9-4926-8637-d8ee677cfab2")),
              "A1E9EBC5-13B9-4926-8637-D8EE677CFAB2");
    EXPECT_FALSE(IID_IACFUnknown == IID_IACFString);
}

// A plug-in object with one face.
struct Counter : IACFSingleton, CACFUnknown
{
    explicit Counter(IACFUnknown* outer) : CACFUnknown(outer) {}
    ACF_DECLARE_DELEGATING_UNKNOWN
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override
    {
        if (out && iid == IID_IACFSingleton)
        {
            *out = static_cast<IACFSingleton*>(this);
            // Counts on the object itself. An aggregated caller must give this reference back with
            // InternalRelease, since Release on the face goes to the outer object.
            InternalAddRef();
            return ACF_OK;
        }
        return CACFUnknown::InternalQueryInterface(iid, out);
    }
};

TEST(ACFUnknownTest, CountsLiveObjectsAndDeletesAtTheLastRelease)
{
    // The tests compare against this starting value, because objects made elsewhere in the process
    // may already be counted.
    const uint32_t before = CACFUnknown::GetActiveObjectCount();
    auto* object = new Counter(nullptr);
    EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
    void* face = nullptr;
    ASSERT_EQ(object->InternalQueryInterface(IID_IACFSingleton, &face), ACF_OK);
    auto* singleton = static_cast<IACFSingleton*>(face);
    ASSERT_EQ(singleton->QueryInterface(IID_IACFUnknown, &face), ACF_OK);
    EXPECT_EQ(face, object->GetInnerUnknown());
    // A new object starts at zero: the two successful queries made it 2 and this call makes it 3.
    // The failed queries below add nothing, so exactly three releases delete the object.
    EXPECT_EQ(singleton->AddRef(), 3u);
    EXPECT_EQ(singleton->QueryInterface(IID_IACFString, &face), ACF_E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(singleton->QueryInterface(IID_IACFString, nullptr), ACF_E_POINTER);
    singleton->Release();
    singleton->Release();
    EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before + 1);
    singleton->Release();
    EXPECT_EQ(CACFUnknown::GetActiveObjectCount(), before);
}

TEST(ACFUnknownTest, AnAggregatedObjectForwardsItsFacesToTheOuterObject)
{
    auto* outer = new acfhost::HostString;
    auto* inner = new Counter(outer);
    inner->InternalAddRef(); // the outer object's hold on its part
    void* face = nullptr;
    ASSERT_EQ(inner->InternalQueryInterface(IID_IACFSingleton, &face), ACF_OK);
    auto* singleton = static_cast<IACFSingleton*>(face);
    const uint32_t outerCount = outer->Count();
    singleton->AddRef();
    EXPECT_EQ(outer->Count(), outerCount + 1);
    ASSERT_EQ(singleton->QueryInterface(IID_IACFString, &face), ACF_OK);
    EXPECT_EQ(face, static_cast<IACFString*>(outer));
    // This returns the string query's reference and the next line the one from AddRef; both were
    // counted on the outer object. The face is part of the inner object, so it must be used before
    // the inner releases.
    outer->Release();
    singleton->Release();
    inner->InternalRelease(); // the query's reference
    inner->InternalRelease(); // the outer object's
    outer->Release();
}

TEST(HwInstanceContainerTest, SelectsByNameAndIndex)
{
    auto* container = new acfhost::HwInstanceContainer;
    const acfUID component = acf::MakeUID("4AB9D446-2200-42CD-9221-FBA7A726F11C");
    ASSERT_EQ(container->AddHwInstance("Card A", "A", "/p", 0, component), ACF_OK);
    ASSERT_EQ(container->AddHwInstance("Card B", "B", "/p", 2, component), ACF_OK);
    // Starts as true, so the false expected below must have been written by the call.
    bool selected = true;
    ASSERT_EQ(container->IsHwInstanceSelected(&selected), ACF_OK);
    EXPECT_FALSE(selected);
    HWcommon::IHw_Instance* instance = nullptr;
    EXPECT_EQ(container->GetSelectedHwInstance(&instance), ACF_E_UNEXPECTED);
    // The index is the one given to AddHwInstance, not the position: Card B is second in the
    // container but answers only to 2.
    EXPECT_EQ(container->SelectHwInstance("Card B", 1), ACF_E_INVALIDARG);
    ASSERT_EQ(container->SelectHwInstance("Card B", 2), ACF_OK);
    ASSERT_EQ(container->GetSelectedHwInstance(&instance), ACF_OK);
    uint32_t index = 0;
    instance->GetIndex(&index);
    EXPECT_EQ(index, 2u);
    instance->Release();
    container->Release();
}
} // namespace
