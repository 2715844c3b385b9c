/*
 * Checks the undo service with small objects that hold a float, report each change as a pair of
 * before and after items and can log their restores. A change counts when its object is connected
 * and a recording is open; the outermost EndRecording files what was gathered as one action.
 * DoUndo and DoRedo move actions between the two stacks and hand the stored items back through
 * RestoreValue. The tests read the stacks through the menu strings and the action counts, and also
 * end objects and service in either order.
 */
#include "Undo/UndoService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::onebyte::U;

using testsupport::S;

// A number that records its changes in the service and logs every restore.
class Knob : public Undoable
{
public:
    explicit Knob(std::vector<std::string>* log = nullptr, char const* name = "") : fLog(log), fName(name) {}

    void Set(float v)
    {
        // The first item must be built while fValue still holds the old number; assigning before
        // this call would record the new value on both sides and undo would change nothing.
        UndoableChanged(std::make_unique<SimpleUndoItem<float>>(fValue),
                        std::make_unique<SimpleUndoItem<float>>(v));
        fValue = v;
    }
    // Serves undo and redo alike, since the item passed in holds the value to take on. It assigns
    // fValue directly instead of calling Set, so a restore reports no change of its own.
    void RestoreValue(UndoItem* item) override
    {
        fValue = GetUndoFloatItem(item);
        if (fLog != nullptr)
        {
            fLog->push_back(fName);
        }
    }

    float fValue = 0;
    std::vector<std::string>* fLog;
    std::string fName;
};

struct UndoFixture : ::testing::Test
{
    UndoService service;

    void Action(char const* name, Knob& k, float v)
    {
        service.BeginRecording(U(name));
        k.Set(v);
        service.EndRecording();
    }
    std::string UndoText()
    {
        // One call fills both texts, undo first and redo second; RedoText uses the same call and
        // returns the other half.
        UString u, r;
        service.GetMenuStrings(u, r);
        return S(u);
    }
    std::string RedoText()
    {
        UString u, r;
        service.GetMenuStrings(u, r);
        return S(r);
    }
};

} // namespace

TEST_F(UndoFixture, MenuTextsFollowTheStacks)
{
    Knob k;
    k.Connect(&service);
    EXPECT_EQ("Can't Undo", UndoText());
    EXPECT_EQ("Can't Redo", RedoText());

    // The two actions store 0 to 1 and 1 to 2, so undoing them one by one gives 1 and then 0, and
    // two redos lead back to 2.
    Action("Fader", k, 1);
    Action("Mute", k, 2);
    EXPECT_EQ("Mute", UndoText());
    EXPECT_EQ("Can't Redo", RedoText());

    service.DoUndo();
    EXPECT_EQ(1, k.fValue);
    EXPECT_EQ("Fader", UndoText());
    EXPECT_EQ("Mute", RedoText());

    service.DoUndo();
    EXPECT_EQ(0, k.fValue);
    EXPECT_EQ("Can't Undo", UndoText());
    EXPECT_EQ("Fader", RedoText());

    service.DoRedo();
    service.DoRedo();
    EXPECT_EQ(2, k.fValue);
    EXPECT_EQ("Mute", UndoText());
    EXPECT_EQ("Can't Redo", RedoText());

    // Nothing left to redo: a no-op.
    service.DoRedo();
    EXPECT_EQ(2, k.fValue);
}

TEST_F(UndoFixture, NestedRecordingsMakeOneActionNamedByTheOutermost)
{
    Knob a, b;
    a.Connect(&service);
    b.Connect(&service);
    service.BeginRecording(U("A"));
    a.Set(1);
    service.BeginRecording(U("B"));
    b.Set(5);
    // Third level of nesting. Object a has now reported 0 to 1 and 1 to 2 within one action, with
    // a change of b in between, which merges to 0 to 2.
    service.BeginRecording(U("C"));
    a.Set(2);
    service.EndRecording();
    service.EndRecording();
    EXPECT_EQ(0u, service.GetNumUndoActions()) << "filed only at the outermost EndRecording";
    service.EndRecording();
    ASSERT_EQ(1u, service.GetNumUndoActions());
    EXPECT_EQ("A", UndoText());

    // Two changes of one object merge: undo gives the first before, redo the last after.
    service.DoUndo();
    EXPECT_EQ(0, a.fValue);
    EXPECT_EQ(0, b.fValue);
    service.DoRedo();
    EXPECT_EQ(2, a.fValue);
    EXPECT_EQ(5, b.fValue);

    // Extra EndRecording calls are harmless.
    service.EndRecording();
    EXPECT_FALSE(service.IsRecording());
}

TEST_F(UndoFixture, EmptyOrUnrecordedChangesLeaveTheStacksAlone)
{
    Knob connected, stranger;
    connected.Connect(&service);
    Action("First", connected, 1);
    // Leaves one action on the redo stack, whose survival or loss shows below whether a recording
    // was filed.
    service.DoUndo();
    ASSERT_EQ(1u, service.GetNumRedoActions());

    // A recording without changes keeps the redo stack.
    service.BeginRecording(U("Nothing"));
    service.EndRecording();
    EXPECT_EQ(0u, service.GetNumUndoActions());
    EXPECT_EQ(1u, service.GetNumRedoActions());

    // A change outside any recording, and one from an object that is not connected.
    connected.Set(7);
    service.BeginRecording(U("Stranger"));
    stranger.Set(3);
    service.EndRecording();
    EXPECT_EQ(0u, service.GetNumUndoActions());
    EXPECT_EQ(1u, service.GetNumRedoActions());

    // A new non-empty action empties the redo stack.
    Action("Second", connected, 8);
    EXPECT_EQ(1u, service.GetNumUndoActions());
    EXPECT_EQ(0u, service.GetNumRedoActions());
}

TEST_F(UndoFixture, KeepsTheLastTenActions)
{
    Knob k;
    k.Connect(&service);
    for (int i = 1; i <= 11; ++i)
    {
        // The temporary string lives until the end of this full expression, so the pointer from
        // c_str stays valid during the call.
        Action(("Step " + std::to_string(i)).c_str(), k, static_cast<float>(i));
    }
    EXPECT_EQ(10u, service.GetNumUndoActions());
    // Eleven actions were filed and ten kept, so "Step 1" is gone. Ten of these twelve undos do
    // something and the last two find nothing; "Step 2" stored 1 as its before value, which is
    // where the knob stops.
    for (int i = 0; i < 12; ++i)
    {
        service.DoUndo();
    }
    EXPECT_EQ(1, k.fValue) << "the first action can no longer be undone";
    EXPECT_EQ(10u, service.GetNumRedoActions());
    EXPECT_EQ("Step 2", RedoText());
}

TEST_F(UndoFixture, RemovingAnObjectDropsItsEntriesEverywhere)
{
    std::vector<std::string> log;
    Knob a(&log, "a"), b(&log, "b");
    a.Connect(&service);
    b.Connect(&service);

    service.BeginRecording(U("Both1"));
    a.Set(1);
    b.Set(1);
    service.EndRecording();
    service.BeginRecording(U("Both2"));
    a.Set(2);
    b.Set(2);
    service.EndRecording();
    service.DoUndo(); // Both2 on the redo stack
    service.BeginRecording(U("Open"));
    a.Set(9);
    b.Set(9);

    // At this moment a has entries in a filed action, an undone one and the recording still open.
    // Afterwards b alone is restored: undoing "Open" takes it from 9 to 1 and undoing "Both1" from
    // 1 to 0, while a keeps its 9.
    a.Disconnect();
    EXPECT_FALSE(service.IsConnected(&a));
    service.EndRecording(); // files "Open" with b only (and empties the redo stack)

    log.clear();
    service.DoUndo();
    service.DoUndo();
    EXPECT_EQ((std::vector<std::string>{"b", "b"}), log);
    EXPECT_EQ(9, a.fValue);
    EXPECT_EQ(0, b.fValue);
}

TEST_F(UndoFixture, RestoresInObjectOrderAndDestructionDisconnects)
{
    // Declared outside the block because the knobs hold a pointer to it and it is read again after
    // they are destroyed.
    std::vector<std::string> log;
    {
        Knob objects[3] = {Knob(&log, "0"), Knob(&log, "1"), Knob(&log, "2")};
        for (Knob& k : objects)
        {
            k.Connect(&service);
        }
        service.BeginRecording(U("All"));
        // Changed in the order 2, 0, 1 on purpose: the expected log follows the positions in the
        // array, so it differs from the order of recording.
        objects[2].Set(1);
        objects[0].Set(1);
        objects[1].Set(1);
        service.EndRecording();
        service.DoUndo();
        EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), log) << "restored by object identity";
        // Connecting twice keeps one entry.
        objects[0].Connect(&service);
        EXPECT_TRUE(service.IsConnected(&objects[0]));
    }
    // The destroyed objects left the service, so redo touches nothing that is gone.
    log.clear();
    service.DoRedo();
    EXPECT_TRUE(log.empty());
}

TEST(UndoItems, TypedReadersAnswerDefaultsForOtherKinds)
{
    SimpleUndoItem<float> f(2.5f);
    SimpleUndoItem<UString> s(U("Name"));
    EXPECT_EQ(2.5f, GetUndoFloatItem(&f));
    // An item of another kind, like a null pointer, reads as 0 or as empty text instead of
    // failing.
    EXPECT_EQ(0.0f, GetUndoFloatItem(&s));
    EXPECT_EQ(0.0f, GetUndoFloatItem(nullptr));
    EXPECT_EQ("Name", S(GetUndoUStringItem(&s)));
    EXPECT_TRUE(GetUndoUStringItem(&f).empty());
    EXPECT_TRUE(GetUndoUStringItem(nullptr).empty());
}

TEST(UndoServiceLifetime, DestroyingTheServiceDisconnectsItsObjects)
{
    Knob k;
    {
        // The reverse of the usual lifetimes: the service goes first, with a recording still open,
        // and the knob that outlives it must not keep a pointer to it.
        UndoService service;
        k.Connect(&service);
        service.BeginRecording(U("Open"));
        k.Set(1);
    }
    EXPECT_EQ(nullptr, k.GetUndoService());
    k.Set(2); // not connected: dropped without harm
}
