// Who hears of a change, for each place a change can come from.
#include "ModelRig.h"

#include "model/ValueString.h"

#include "XML/XMLSerializable.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

typedef std::vector<std::string> Names;

// One source of change and all it should cause. The test runs prepare, clears the log, runs act,
// closes the undo step and compares each list whole and in order, so an empty list means that
// nobody of that kind may hear of the change.
struct Route
{
    const char* path;
    std::function<void(Rig&)> prepare; // runs before the log is cleared
    std::function<void(Rig&)> act;
    unsigned long undoActions, redoActions; // after the open step is closed
    unsigned long changedValues;            // the device's count of changed values
    Names osc;                              // clients updated
    unsigned long notices;                  // plug-in notices queued
    Names controls;                         // control calls
    Names hardware;                         // sends to the device link
    Names gangs;
};

// Leaves one finished step behind, from 0 to -10, so that undo has something to take back and redo
// something to repeat.
void Edit(Rig& r)
{
    r.fader->SetUIControlValue(-10, 0, &r.c1);
    r.undo.EndRecording();
}

// The party that makes an edit is left out of the echo: C1 is missing after its own edit and A
// after its own OSC message, while undo, redo and loading have no such party and tell both. Flags
// go to the link and choose the gang call, 1 for ApplyAllBusInputs and 2 for ApplyStereoBusInputs,
// but controls get 0. Undo brings the count back to 0 because the fader is at its base again;
// loading leaves it at 0 although the number moves to -10.
const Route kRoutes[] = {
    {"control edit",
     nullptr,
     [](Rig& r) { r.fader->SetUIControlValue(-10, 0, &r.c1); },
     1,
     0,
     1,
     {"A", "B"},
     1,
     {"C2:-10:0"},
     {"2010304:-10:0"},
     {}},
    {"control edit with shift",
     nullptr,
     [](Rig& r) { r.fader->SetUIControlValue(-10, 1, &r.c1); },
     1,
     0,
     1,
     {"A", "B"},
     1,
     {"C2:-10:0"},
     {"2010304:-10:1"},
     {"ApplyAllBusInputs:2010304:-10:1"}},
    {"control-surface edit",
     nullptr,
     [](Rig& r) { r.fader->SetPlugInHostValue(-10, 2); },
     1,
     0,
     1,
     {"A", "B"},
     1,
     {"C1:-10:0", "C2:-10:0"},
     {"2010304:-10:2"},
     {"ApplyStereoBusInputs:2010304:-10:2"}},
    {"OSC edit",
     nullptr,
     [](Rig& r) { r.fader->SetOSCDeviceValue(-10, r.clientA); },
     1,
     0,
     1,
     {"B"},
     1,
     {"C1:-10:0", "C2:-10:0"},
     {"2010304:-10:0"},
     {}},
    {"hardware report",
     nullptr,
     [](Rig& r) { r.fader->SetHardwareValue(-10, 0); },
     0,
     0,
     1,
     {},
     0,
     {},
     {},
     {}},
    {"undo",
     Edit,
     [](Rig& r) { r.undo.DoUndo(); },
     0,
     1,
     0,
     {"A", "B"},
     1,
     {"C1:0:0", "C2:0:0"},
     {"2010304:0:0"},
     {}},
    {"redo",
     [](Rig& r) { Edit(r), r.undo.DoUndo(); },
     [](Rig& r) { r.undo.DoRedo(); },
     1,
     0,
     1,
     {"A", "B"},
     1,
     {"C1:-10:0", "C2:-10:0"},
     {"2010304:-10:0"},
     {}},
    {"configuration load",
     nullptr,
     [](Rig& r) { r.fader->SetConfigManagerValue(Zorbine::CreateDouble(U("Fader"), -10), false); },
     1,
     0,
     0,
     {"A", "B"},
     1,
     {"C1:-10:0", "C2:-10:0"},
     {"2010304:-10:0"},
     {}},
};

} // namespace

TEST(ValueRoutes, EachSourceReachesTheRightParties)
{
    for (Route const& route : kRoutes)
    {
        SCOPED_TRACE(route.path);
        // A new rig for each row, so no step, count or binding is carried over from the row
        // before.
        Rig rig;
        if (route.prepare)
            route.prepare(rig);
        rig.Reset();
        route.act(rig);
        rig.undo.EndRecording();

        EXPECT_EQ(route.undoActions, rig.undo.GetNumUndoActions());
        EXPECT_EQ(route.redoActions, rig.undo.GetNumRedoActions());
        EXPECT_EQ(route.changedValues, rig.device.GetNumberOfChangedValues());
        EXPECT_EQ(route.osc, rig.Entries("osc:"));
        EXPECT_EQ(route.controls, rig.Entries("control:"));
        EXPECT_EQ(route.hardware, rig.Entries("hw:"));
        EXPECT_EQ(route.gangs, rig.Entries("gang:"));
        // Asserted, since the first notice is indexed below; a wrong count ends the whole test
        // here and the later rows do not run.
        ASSERT_EQ(route.notices, rig.host.GetNotices().size());
        if (route.notices != 0)
        {
            // The key reaches the plug-ins in their numbering: enabled mix 11, input 3's strip 2.
            auto const& notice = rig.host.GetNotices()[0];
            EXPECT_EQ(kPlugInKindChannel, notice.kind);
            EXPECT_EQ(kPlugInChannelFader, notice.property);
            EXPECT_EQ(11u, notice.bus);
            EXPECT_EQ(2u, notice.channel);
            EXPECT_EQ(&rig.host, notice.host);
        }
    }
}

TEST(ValueRoutes, TextEditFromAControl)
{
    Rig rig;
    auto* name = rig.device.Add(new ValueString(&rig.device, MakeGlobalID(kSectionInput, 3, 0, 8),
                                                MakeChannelKey(kPlugInChannelName, 0, 3)));
    name->SetUndoName(U("Name"));
    name->SetConfigManagerOutput(true);
    // A value added by the test has no link before this call, and the hwtext entries expected
    // below need one.
    rig.Attach();
    name->SetUIControl(&rig.c1);
    name->SetUIControl(&rig.c2);
    rig.Reset();

    name->SetStringFromView(U("Vox"), &rig.c1);
    EXPECT_EQ((Names{"A", "B"}), rig.Entries("osc:"));
    EXPECT_EQ((Names{"C2:Vox"}), rig.Entries("ctext:"));
    EXPECT_EQ((Names{"1030008:Vox"}), rig.Entries("hwtext:"));
    ASSERT_EQ(1u, rig.host.GetNotices().size());
    EXPECT_STREQ("Vox", rig.host.GetNotices()[0].text);
    // The key was made with 3 and arrives as 2, the same shift as for the fader of input 3.
    EXPECT_EQ(2u, rig.host.GetNotices()[0].channel);
    EXPECT_EQ(0u, rig.device.GetNumberOfChangedValues()) << "texts are not counted";

    // Undo restores the text and tells everybody; the link gets the text again.
    rig.undo.EndRecording();
    rig.Reset();
    rig.undo.DoUndo();
    EXPECT_TRUE(S(name->GetString()).empty());
    // C1 is told this time too, because an undo has no control to leave out.
    EXPECT_EQ((Names{"C1:", "C2:"}), rig.Entries("ctext:"));
    EXPECT_EQ((Names{"1030008:"}), rig.Entries("hwtext:"));
    rig.undo.DoRedo();
    EXPECT_EQ("Vox", S(name->GetString()));
}

TEST(ValueRoutes, ListenersHearBeforeTheHardwareAndUndoKeepsTheOldValue)
{
    Rig rig;
    // A hardware report records no step, so 3 is simply the number the edit finds. Being different
    // from the starting 0, it shows that undo restores the number before the edit and not the
    // initial one.
    rig.fader->SetHardwareValue(3, 0);
    rig.Reset();
    rig.fader->SetUIControlValue(-20, 1, &rig.c1);
    EXPECT_EQ((Names{"osc:A", "osc:B", "control:C2:-20:0", "hw:2010304:-20:1",
                     "gang:ApplyAllBusInputs:2010304:-20:1"}),
              rig.log);
    // Notices are not written to the log, so their place in the order is checked by how many were
    // queued when the link was called.
    EXPECT_EQ(1u, rig.core.fNoticesAtSend) << "the plug-ins were told before the send";

    rig.undo.EndRecording();
    rig.undo.DoUndo();
    EXPECT_EQ(3, rig.fader->GetHardwareValue());
}

TEST(ValueRoutes, AValueWithoutUndoTitleRecordsNoStepOnAnyPath)
{
    Rig rig;
    rig.fader->SetUndoName(UString());
    rig.fader->SetUIControlValue(1, 0, &rig.c1);
    rig.fader->SetPlugInHostValue(2, 0);
    rig.fader->SetOSCDeviceValue(3, rig.clientB);
    // Each call brings a new number, 1 to 4, since an unforced load of the current number would do
    // nothing and prove nothing.
    rig.fader->SetConfigManagerValue(Zorbine::CreateDouble(U("Fader"), 4), false);
    rig.undo.EndRecording();
    EXPECT_EQ(0u, rig.undo.GetNumUndoActions());
    EXPECT_FALSE(rig.undo.GetRecording()) << "no step was even opened";
}

TEST(ValueRoutes, HardwareReportTellsNobodyUntilBroadcastToViews)
{
    Rig rig;
    rig.Reset();
    rig.fader->SetHardwareValue(-6, 0);
    EXPECT_TRUE(rig.fader->GetHasBeenInitialized());
    EXPECT_TRUE(rig.log.empty());
    EXPECT_TRUE(rig.host.GetNotices().empty());

    rig.fader->BroadcastToViews();
    // The whole log is compared: the views get the stored -6, and there is no hw entry because the
    // number came from the hardware.
    EXPECT_EQ((Names{"osc:A", "osc:B", "control:C1:-6:0", "control:C2:-6:0"}), rig.log);
    EXPECT_EQ(1u, rig.host.GetNotices().size());
}

TEST(ValueRoutes, NotExportedOrQuietParametersNeverReachThePlugIns)
{
    Rig rig;
    PlugInPropertyKey hidden = kPlugInKeyNotExported;
    hidden.fBus = 0; // whatever the other words hold
    hidden.fChannel = 0;
    hidden.fProperty = kPlugInChannelFader;
    auto* value = rig.device.Add(new Value(&rig.device, MakeGlobalID(kSectionInput, 0, 0, 2), hidden));
    rig.Attach();
    rig.Reset();
    value->SetUIControlValue(0.5f, 0, nullptr);
    value->BroadcastToViews();
    value->SetStringFromView(U("x"), nullptr);
    EXPECT_TRUE(rig.host.GetNotices().empty());

    // The model may keep a parameter quiet (the second channel of a pair reports once).
    rig.device.fQuietIDs[Rig::kFaderID] = 1;
    // The same kind of edit queues a notice in the route table; the quiet entry for the fader's
    // identifier is what suppresses it here.
    rig.fader->SetUIControlValue(1, 0, nullptr);
    EXPECT_TRUE(rig.host.GetNotices().empty());
}

TEST(ValueRoutes, MissingCollaboratorsAreSkippedSilently)
{
    Log log;
    FakeDevice device(log);
    auto* value = device.Add(new Value(&device, Rig::kFaderID, MakeChannelKey(kPlugInChannelFader, 0, 0)));
    value->SetUndoName(U("Fader"));
    value->SetUIControlValue(0.25f, 1, nullptr);
    value->SetOSCDeviceValue(0.5f, nullptr);
    value->BroadcastToHardware();
    EXPECT_EQ(0.5f, value->GetHardwareValue());
    // The gang call comes from flag 1 of the first edit and does not depend on a link. The OSC
    // edit carries no flags and adds nothing.
    EXPECT_EQ((Names{"gang:ApplyAllBusInputs:2010304:0.25:1"}), log);

    // A value without any device at all.
    Value orphan(nullptr, 1, kPlugInKeyNotExported);
    // A value marked for configurations reports its changes to the device's count, so this makes
    // the edit below meet the null device there as well.
    orphan.SetConfigManagerOutput(true);
    orphan.SetUIControlValue(1, 7, nullptr);
    orphan.BroadcastToViews();
    EXPECT_EQ(1, orphan.GetHardwareValue());
}

TEST(ValueRoutes, LinkExceptionsPassThroughAfterTheValueIsStored)
{
    Rig rig;
    rig.Reset();
    rig.core.fThrow = true;
    EXPECT_THROW(rig.fader->SetUIControlValue(-3, 0, &rig.c1), std::runtime_error);
    EXPECT_EQ(-3, rig.fader->GetHardwareValue());
    // C2 has already heard of -3, because controls are told before the send that throws.
    EXPECT_EQ((Names{"C2:-3:0"}), rig.Entries("control:"));
}
