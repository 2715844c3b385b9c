// The component registry: search by description, instances with their own storage, the open and
// close selectors (a failed open closes at once), selector calls with parameter blocks, and
// unregistering while instances are open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuickTime/Components.h"

namespace
{
// Packs four characters with the first in the highest byte: "vdig" becomes 0x76646967. The array
// of five, four characters and the terminator, makes the compiler refuse a text of another length.
// Going through uint8_t keeps a character above 127 from spreading its sign into the other bytes.
constexpr OSType ComponentTypeCode(const char (&s)[5])
{
    return OSType(uint8_t(s[0])) << 24 | OSType(uint8_t(s[1])) << 16 | OSType(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// What the test component's entry point saw.
struct Seen
{
    std::vector<int> selectors;
    ComponentInstance opened = nullptr;
    ComponentInstance closed = nullptr;
    Handle closedStorage = nullptr;
    // An input, not a record: a test sets it before opening to make the open selector fail with
    // this result.
    ComponentResult openResult = noErr;
    std::vector<uintptr_t> lastParams;
};
// Global because the entry point receives nothing but the parameter block and the storage. SetUp
// resets it for each test.
Seen gSeen;

constexpr SInt16 kAddSelect = 1; // (a, b, long* sum)

// Serves all three registered components. The open selector makes one zeroed long and attaches it
// to the instance; later calls get it back as storage, the add selector counts in it, and the
// close selector disposes of it.
ComponentResult TestEntry(ComponentParameters* p, Handle storage)
{
    gSeen.selectors.push_back(p->what);
    gSeen.lastParams.assign(p->params, p->params + ComponentParamCount(p));
    switch (p->what)
    {
    case kComponentOpenSelect:
    {
        gSeen.opened = ComponentParam<ComponentInstance>(p, 0);
        // Leaves before any storage is made, so the close call that follows a failed open arrives
        // with null storage.
        if (gSeen.openResult != noErr)
            return gSeen.openResult;
        Handle own = NewHandleClear(sizeof(long));
        SetComponentInstanceStorage(gSeen.opened, own);
        return noErr;
    }
    case kComponentCloseSelect:
        gSeen.closed = ComponentParam<ComponentInstance>(p, 0);
        gSeen.closedStorage = storage;
        if (storage)
            DisposeHandle(storage);
        return noErr;
    case kComponentCanDoSelect:
    {
        const SInt16 s = ComponentParam<SInt16>(p, 0);
        // The standard selectors are negative and the component's own are positive. The range from
        // the version selector up to -1 takes in open, close, can-do and version.
        return s == kAddSelect || (s < 0 && s >= kComponentVersionSelect);
    }
    case kComponentVersionSelect:
        return 0x00020001;
    case kAddSelect:
    {
        long* sum = ComponentParam<long*>(p, 2);
        *sum = ComponentParam<long>(p, 0) + ComponentParam<long>(p, 1);
        // Each call is counted in the instance's own storage.
        ++*reinterpret_cast<long*>(*storage);
        return noErr;
    }
    default:
        return badComponentSelector;
    }
}

ComponentDescription Describe(const char (&type)[5], const char (&sub)[5], const char (&maker)[5],
                              UInt32 flags)
{
    return ComponentDescription{ComponentTypeCode(type), ComponentTypeCode(sub), ComponentTypeCode(maker),
                                flags, 0};
}

// Builds a length byte followed by the characters, in a new handle that the caller must dispose
// of. The length has to fit one byte, so the text may be at most 255 long.
Handle PascalName(const std::string& text)
{
    Handle h = NewHandle(static_cast<Size>(text.size() + 1));
    (*h)[0] = static_cast<char>(text.size());
    std::memcpy(*h + 1, text.data(), text.size());
    return h;
}

class ComponentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSeen = Seen();
        ComponentDescription vdig1 = Describe("vdig", "OQL1", "KeyG", 0x10);
        ComponentDescription vdig2 = Describe("vdig", "OQL2", "KeyG", 0x30);
        ComponentDescription clock = Describe("clok", "OQL2", "KeyG", 0);
        Handle name = PascalName("Orvo test");
        fVdig1 = RegisterComponent(&vdig1, TestEntry, 0, name, nullptr, nullptr);
        // Disposed of straight after registering, so the registry must hold its own copy; the
        // search test reads the name back later.
        DisposeHandle(name);
        fVdig2 = RegisterComponent(&vdig2, TestEntry, 0, nullptr, nullptr, nullptr);
        fClock = RegisterComponent(&clock, TestEntry, 0, nullptr, nullptr, nullptr);
        ASSERT_TRUE(fVdig1 && fVdig2 && fClock);
    }
    void TearDown() override
    {
        // Unregistering is refused while instances are open, so this check also fails a test that
        // forgets to close one.
        for (Component c : {fVdig1, fVdig2, fClock})
            EXPECT_EQ(UnregisterComponent(c), noErr);
    }
    Component fVdig1 = nullptr, fVdig2 = nullptr, fClock = nullptr;
};
} // namespace

TEST_F(ComponentsTest, FoundByDescription)
{
    struct Case
    {
        const char* what;
        ComponentDescription looking;
        std::vector<Component> found;
    };
    // A zero field matches anything. Flags are compared only under the mask: 0x20 with mask 0x20
    // finds the component with 0x30 and not the one with 0x10. With mask 0x10 neither fits,
    // because both have that bit set while 0x20 does not.
    const std::vector<Case> cases = {
        {"everything", ComponentDescription{}, {fVdig1, fVdig2, fClock}},
        {"by type", ComponentDescription{ComponentTypeCode("vdig"), 0, 0, 0, 0}, {fVdig1, fVdig2}},
        {"by subtype", ComponentDescription{0, ComponentTypeCode("OQL2"), 0, 0, 0}, {fVdig2, fClock}},
        {"by type and subtype",
         ComponentDescription{ComponentTypeCode("vdig"), ComponentTypeCode("OQL2"), 0, 0, 0},
         {fVdig2}},
        {"another manufacturer", ComponentDescription{0, 0, ComponentTypeCode("appl"), 0, 0}, {}},
        {"flag bits under the mask",
         ComponentDescription{ComponentTypeCode("vdig"), 0, 0, 0x20, 0x20},
         {fVdig2}},
        {"flag bits outside the mask are ignored",
         ComponentDescription{ComponentTypeCode("vdig"), 0, 0, 0x20, 0x10},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Component> found;
        // Null starts the search and each component found is the starting point for the next. The
        // results are compared in order, so they must come in order of registration.
        for (Component at = FindNextComponent(nullptr, &c.looking); at;
             at = FindNextComponent(at, &c.looking))
            found.push_back(at);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(CountComponents(&c.looking), static_cast<long>(c.found.size()));
    }

    ComponentDescription d{};
    Handle name = NewHandle(0);
    ASSERT_EQ(GetComponentInfo(fVdig1, &d, name, nullptr, nullptr), noErr);
    EXPECT_EQ(d.componentSubType, ComponentTypeCode("OQL1"));
    EXPECT_EQ(d.componentFlags, 0x10u);
    // The handle went in empty and was resized to hold the length byte and the nine characters of
    // the name.
    ASSERT_EQ(GetHandleSize(name), 10);
    EXPECT_EQ(std::string(*name + 1, 9), "Orvo test");
    DisposeHandle(name);
}

TEST_F(ComponentsTest, InstancesKeepTheirStorageAndCloseOnce)
{
    ComponentInstance a = OpenComponent(fVdig1);
    ComponentInstance b = OpenComponent(fVdig1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(gSeen.opened, b) << "the open selector carries the instance";

    long sum = 0;
    // The arguments are written as longs because the entry point reads them back as long; each
    // takes one slot in the block.
    EXPECT_EQ(CallComponentSelector(a, kAddSelect, 2L, 40L, &sum), noErr);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(gSeen.lastParams.size(), 3u) << "parameters in call order, one slot each";
    EXPECT_EQ(CallComponentSelector(a, kAddSelect, -1L, 1L, &sum), noErr);
    EXPECT_EQ(sum, 0);
    // Two calls were made through the first instance and none through the second, so separate
    // counts show that storage is not shared between instances of one component.
    EXPECT_EQ(*reinterpret_cast<long*>(*GetComponentInstanceStorage(a)), 2);
    EXPECT_EQ(*reinterpret_cast<long*>(*GetComponentInstanceStorage(b)), 0);

    EXPECT_EQ(CallComponentCanDo(a, kAddSelect), 1);
    EXPECT_EQ(CallComponentCanDo(a, 99), 0);
    EXPECT_EQ(CallComponentSelector(a, 99), badComponentSelector);
    EXPECT_EQ(GetComponentVersion(a), 0x00020001);

    // The refusal must leave the component registered and its instances working, as the calls that
    // follow show.
    EXPECT_EQ(UnregisterComponent(fVdig1), validInstancesExist);
    // Taken before the close, since afterwards the instance no longer gives its storage. The entry
    // point disposes of the handle on closing, so from then on it is compared and not read.
    const Handle storage = GetComponentInstanceStorage(a);
    ComponentDescription described{};
    EXPECT_EQ(GetComponentInfo(reinterpret_cast<Component>(a), &described, nullptr, nullptr, nullptr), noErr)
        << "an open instance stands for its component";
    EXPECT_EQ(described.componentSubType, ComponentTypeCode("OQL1"));
    EXPECT_EQ(CloseComponent(a), noErr);
    EXPECT_EQ(GetComponentInfo(reinterpret_cast<Component>(a), &described, nullptr, nullptr, nullptr),
              invalidComponentID)
        << "a closed instance stands for nothing";
    EXPECT_EQ(gSeen.closed, a);
    EXPECT_EQ(gSeen.closedStorage, storage) << "the close selector gets the instance's storage";
    // CloseComponent returns the narrower OSErr, so the constant has to be cut down the same way
    // before the two can be equal.
    EXPECT_EQ(CloseComponent(a), static_cast<OSErr>(badComponentInstance));
    EXPECT_EQ(CallComponentSelector(a, kAddSelect, 1L, 1L, &sum), badComponentInstance);
    EXPECT_EQ(GetComponentInstanceStorage(a), nullptr);
    EXPECT_EQ(CloseComponent(b), noErr);
}

TEST_F(ComponentsTest, AFailedOpenClosesAndLeavesNoInstance)
{
    gSeen.openResult = -108;
    // A non-null start value shows that a failed open writes null over it.
    ComponentInstance instance = reinterpret_cast<ComponentInstance>(1);
    EXPECT_EQ(OpenAComponent(fVdig2, &instance), -108);
    EXPECT_EQ(instance, nullptr);
    // Exactly one close follows the failed open. The instance is already dead when OpenAComponent
    // returns, as the can-do call on it confirms.
    EXPECT_EQ(gSeen.selectors, (std::vector<int>{kComponentOpenSelect, kComponentCloseSelect}));
    EXPECT_EQ(gSeen.closed, gSeen.opened);
    EXPECT_EQ(CallComponentCanDo(gSeen.opened, kAddSelect), badComponentInstance);
    EXPECT_EQ(OpenComponent(nullptr), nullptr);
    EXPECT_EQ(UnregisterComponent(nullptr), invalidComponentID);
}

// A delegated call reaches the other instance with the caller's selector, parameters and the
// other instance's own storage; a closed delegate answers badComponentInstance.
TEST_F(ComponentsTest, ADelegatedCallReachesTheOtherInstanceWithTheSameBlock)
{
    ComponentInstance delegate = OpenComponent(fVdig2);
    ASSERT_TRUE(delegate);
    long sum = 0;
    ComponentParameters block{};
    block.what = kAddSelect;
    // The size is in bytes, one pointer-sized slot for each of the three parameters; the entry
    // point's count of parameters comes from the block.
    block.paramSize = 3 * sizeof(uintptr_t);
    block.params[0] = ComponentParamSlot(20L);
    block.params[1] = ComponentParamSlot(22L);
    block.params[2] = ComponentParamSlot(&sum);
    EXPECT_EQ(DelegateComponentCall(&block, delegate), noErr);
    EXPECT_EQ(sum, 42);
    // The count of 1 is in the delegate's storage, so the call ran with that instance's own
    // handle.
    EXPECT_EQ(*reinterpret_cast<long*>(*GetComponentInstanceStorage(delegate)), 1);
    EXPECT_EQ(CloseComponent(delegate), noErr);
    EXPECT_EQ(DelegateComponentCall(&block, delegate), badComponentInstance);
}
