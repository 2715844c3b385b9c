// What the model calls on: undo grouping of one interface, the plug-in host's notice queue, the
// configuration names and the discovery record.
#include "model/ConfigNames.h"
#include "model/DeviceInfo.h"
#include "model/PlugInHost.h"
#include "model/UndoListManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "support/TextHelpers.h"

namespace
{
// Drives the undo manager by hand, then checks the host's notices, the configuration names and the
// empty device record. This variable is the time, in seconds, that the undo tests share: the
// manager reads it through Clock, and time passes only when a test changes it. A Knob opens a step
// and reports its old and new value, and DoTimerCallback or EndRecording closes the step. The
// tests call the timer themselves, directly or through VirtualTimer.
double gNow = 500.0;
double Clock()
{
    return gNow;
}

using testsupport::onebyte::U;

// Stands in for the menus and only counts how often the manager asks for a rebuild.
class CountingAdder : public ZorbineMenuAdder
{
public:
    void RebuildMenuItems() override { ++fRebuilds; }
    int fRebuilds = 0;
};

class Knob : public Zorbine::Undoable
{
public:
    // The step is opened before the change is reported, so that there is one to take it. fValue is
    // assigned last because the first undo item must capture the old value.
    void Set(UndoListManager& manager, char const* name, float v)
    {
        manager.BeginRecording(U(name));
        UndoableChanged(std::make_unique<Zorbine::SimpleUndoItem<float>>(fValue),
                        std::make_unique<Zorbine::SimpleUndoItem<float>>(v));
        fValue = v;
    }
    // Writes the value directly and reports no change, so that undoing does not record a new step.
    void RestoreValue(Zorbine::UndoItem* item) override { fValue = Zorbine::GetUndoFloatItem(item); }
    float fValue = 0;
};

// The manager fills both menu texts in one call; only the undo text is returned.
std::string UndoText(UndoListManager& manager)
{
    UString undo, redo;
    manager.GetMenuStrings(undo, redo);
    return undo.utf8_str();
}

struct UndoGrouping : ::testing::Test
{
    // Declared before the manager, which keeps a pointer to it; the knobs come last and so are
    // destroyed while their manager still exists.
    CountingAdder adder;
    UndoListManager manager{&adder, &Clock};
    Knob a, b;
    void SetUp() override
    {
        // The time is a global that keeps whatever the previous test left, and the closing times
        // below are computed from 500.
        gNow = 500.0;
        a.Connect(&manager);
        b.Connect(&manager);
    }
};
} // namespace

TEST_F(UndoGrouping, ABurstIsOneStepNamedByItsFirstChange)
{
    a.Set(manager, "Fader", 1);
    EXPECT_TRUE(manager.GetRecording());
    // The step is due half a second after the change: 500.0 + 0.5.
    EXPECT_DOUBLE_EQ(500.5, manager.GetCloseTime());
    gNow += 0.05; // within the tolerance: the closing time stays
    b.Set(manager, "Pan", 2);
    EXPECT_DOUBLE_EQ(500.5, manager.GetCloseTime());
    gNow += 0.1; // past it: the step stays open longer
    a.Set(manager, "Fader", 3);
    // The third change comes at 500.15, so the closing time moves to 500.65; the sum is not exact
    // in binary, hence the tolerance.
    EXPECT_NEAR(500.65, manager.GetCloseTime(), 1e-9);
    // Changes inside an open step leave the menus alone; they are rebuilt when it closes.
    EXPECT_EQ(0, adder.fRebuilds);

    // The clock still stands at 500.15, before the closing time. The callback closes the step
    // without comparing the two, so calling it when due is up to the timer.
    manager.DoTimerCallback();
    EXPECT_FALSE(manager.GetRecording());
    // Zero means that no closing is pending, which VirtualTimer below relies on.
    EXPECT_EQ(0.0, manager.GetCloseTime());
    EXPECT_EQ(1u, manager.GetNumUndoActions());
    EXPECT_EQ("Fader", UndoText(manager));
    EXPECT_EQ(1, adder.fRebuilds);

    // One undo takes back all three changes: the first knob went 0, 1, 3 and returns to 0, the
    // second went 0, 2 and returns to 0.
    manager.DoUndo();
    EXPECT_EQ(0, a.fValue);
    EXPECT_EQ(0, b.fValue);
    EXPECT_EQ(2, adder.fRebuilds) << "undo rebuilds the menus";
}

// Without a clock of its own the manager measures the interval on the monotonic clock, which a
// change of the system time does not move.
TEST(UndoGroupingClock, TheIntervalIsMeasuredOnTheMonotonicClock)
{
    // Gives seconds as a double, the unit of the closing time, so that the two can be compared.
    auto monotonic = []
    { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    UndoListManager manager(nullptr);
    const double before = monotonic();
    manager.BeginRecording(U("Fader"));
    const double after = monotonic();
    // The manager reads its clock somewhere between the two readings taken here, so the closing
    // time must lie between them once the grouping time is added to each.
    EXPECT_GE(manager.GetCloseTime(), before + UndoListManager::kGroupingTime);
    EXPECT_LE(manager.GetCloseTime(), after + UndoListManager::kGroupingTime);
    manager.EndRecording();
}

TEST_F(UndoGrouping, EarlyCloseUndoWhileOpenAndEmptySteps)
{
    a.Set(manager, "Fader", 1);
    manager.EndRecording(); // closed early
    EXPECT_EQ(1u, manager.GetNumUndoActions());
    manager.EndRecording(); // nothing open: nothing happens
    EXPECT_EQ(1, adder.fRebuilds);

    // A step opened while the earlier timer still runs; undo meanwhile undoes the closed step.
    b.Set(manager, "Pan", 5);
    // The open "Pan" step is not touched: the closed "Fader" step is undone and becomes the one
    // redo entry.
    manager.DoUndo();
    EXPECT_EQ(0, a.fValue);
    EXPECT_EQ(1u, manager.GetNumRedoActions());
    manager.DoTimerCallback(); // the open step closes with a change: redo is emptied
    EXPECT_EQ(0u, manager.GetNumRedoActions());
    EXPECT_EQ("Pan", UndoText(manager));

    // An empty step is dropped, and the menus are rebuilt all the same.
    const int before = adder.fRebuilds;
    manager.BeginRecording(U("Nothing"));
    manager.DoTimerCallback();
    // Still only the "Pan" step, since a step without changes adds nothing to the list.
    EXPECT_EQ(1u, manager.GetNumUndoActions());
    EXPECT_EQ(before + 1, adder.fRebuilds);
}

TEST_F(UndoGrouping, ElevenStepsKeepTenAndDestructionDropsTheOpenStep)
{
    for (int i = 0; i < 11; ++i)
    {
        // The temporary string lives until the end of this statement, which is long enough for the
        // call that uses its characters.
        a.Set(manager, ("Step " + std::to_string(i)).c_str(), static_cast<float>(i + 1));
        manager.DoTimerCallback();
        gNow += 1;
    }
    EXPECT_EQ(10u, manager.GetNumUndoActions());

    // Declared outside the block so that it outlives the manager it is connected to.
    Knob c;
    {
        // Destroyed at the end of the block with its step still open and no menu adder.
        UndoListManager doomed(nullptr, &Clock);
        c.Connect(&doomed);
        c.Set(doomed, "Open", 1);
    }
    // The manager's destructor has to disconnect the knob, or the knob would keep a pointer to a
    // dead object.
    EXPECT_EQ(nullptr, c.GetUndoService());
}

namespace
{
// The manager's timer on the virtual clock: it runs while a closing time is pending and fires at
// that time. Time moves in whole milliseconds, firing the timer when it is due.
struct VirtualTimer
{
    UndoListManager& manager;
    // Milliseconds since 500.0; it starts at zero, so the timer has to be created while the clock
    // still stands where SetUp put it.
    long ms = 0;
    std::vector<double> closedAt{}; // when each step closed

    void Advance(long by)
    {
        for (long i = 0; i < by; ++i)
        {
            ++ms;
            // Computed afresh from the whole count, so rounding errors do not add up over
            // thousands of steps.
            gNow = 500.0 + ms / 1000.0;
            // A closing time of zero means the timer is not running. The small allowance keeps
            // rounding from delaying the firing by a millisecond.
            if (manager.GetCloseTime() != 0 && gNow >= manager.GetCloseTime() - 1e-9)
            {
                // Read before the callback, which closes the step. A firing that finds nothing
                // open is not recorded in closedAt.
                const bool open = manager.GetRecording();
                manager.DoTimerCallback();
                if (open)
                    closedAt.push_back(gNow);
            }
        }
    }
};
} // namespace

TEST_F(UndoGrouping, OnTheVirtualClockBurstsBecomeOneStepAndGapsSeparateSteps)
{
    VirtualTimer timer{manager};
    // A fader moved every 10 ms for 3 s: one step, closed 0.4 s to 0.5 s after the last change.
    for (int i = 0; i < 300; ++i)
    {
        a.Set(manager, "Fader", static_cast<float>(i));
        timer.Advance(10);
    }
    // The loop advances 10 ms after its final change, so that change came at 502.99, not at 503.0.
    const double last = gNow - 0.010;
    timer.Advance(600);
    // Stops the test here if nothing closed, because the next lines read the first element.
    ASSERT_EQ(1u, timer.closedAt.size());
    // The closing time moves only when a change would push it past the tolerance of about 0.1 s.
    // It can therefore lag the last change by that much, leaving 0.4 s of the full 0.5 s.
    EXPECT_GE(timer.closedAt[0] - last, 0.4 - 1e-9);
    EXPECT_LE(timer.closedAt[0] - last, 0.5 + 1e-9);
    EXPECT_EQ(1u, manager.GetNumUndoActions());
    EXPECT_EQ("Fader", UndoText(manager));

    // Two changes 0.6 s apart make two steps; a second value 0.2 s after the first joins its step.
    a.Set(manager, "Fader", 1000);
    timer.Advance(600);
    a.Set(manager, "Fader", 1001);
    timer.Advance(200);
    b.Set(manager, "Pan", 7);
    timer.Advance(1000);
    // The long burst, the change to 1000, and the step that holds both 1001 and the pan change.
    EXPECT_EQ(3u, manager.GetNumUndoActions());
    EXPECT_EQ("Fader", UndoText(manager));
    manager.DoUndo();
    EXPECT_EQ(0, b.fValue) << "the pan change went with the fader's step";
    // Back to the value of the step before, not to the start.
    EXPECT_EQ(1000, a.fValue);

    // A step closed early by a caller: the timer still fires and finds nothing open.
    a.Set(manager, "Fader", 5);
    manager.EndRecording();
    const size_t steps = manager.GetNumUndoActions();
    timer.Advance(600);
    // The callback for the step that was closed early adds no second step; it only clears the
    // pending closing time.
    EXPECT_EQ(steps, manager.GetNumUndoActions());
    EXPECT_EQ(0.0, manager.GetCloseTime());
    UString undoText, redoText;
    manager.GetMenuStrings(undoText, redoText);
    // The undo above had left one step to redo, and recording a new change emptied that list.
    EXPECT_EQ("Can't Redo", redoText.utf8_str());
}

TEST(PlugInHostNotices, NumbersAreMadeUnsignedSafely)
{
    const struct
    {
        float in;
        // The fraction is cut off, negative numbers and NaN become 0, and anything too large stops
        // at the 32-bit maximum.
        uint32_t out;
    } cases[] = {{-3, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {0.9f, 0},
                 {127.5f, 127},
                 {5e9f, 0xFFFFFFFFu},
                 {std::numeric_limits<float>::infinity(), 0xFFFFFFFFu}};
    PlugInHost host;
    for (auto const& c : cases)
    {
        host.UpdatePropertyWithKey(PlugInPropertyKey(1, 128, 2, 5), c.in);
    }
    // Each update must have queued its own notice; the loop below indexes the queue by row and so
    // depends on this and on the order of sending.
    ASSERT_EQ(std::size(cases), host.GetNotices().size());
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        auto const& notice = host.GetNotices()[i];
        EXPECT_EQ(cases[i].out, notice.value) << cases[i].in;
        EXPECT_EQ(&host, notice.host);
        // The four numbers of the key arrive unchanged and in the order given: 1, 128, 2, 5.
        EXPECT_EQ(1u, notice.kind);
        EXPECT_EQ(128u, notice.property);
        EXPECT_EQ(2u, notice.bus);
        EXPECT_EQ(5u, notice.channel);
        // A notice that carries a number has empty text, and one that carries text has the value
        // 0, as the next test checks.
        EXPECT_EQ('\0', notice.text[0]);
    }
    host.ClearNotices();
    EXPECT_TRUE(host.GetNotices().empty());
    host.SetMods(5);
    EXPECT_EQ(5ul, host.GetMods());
    EXPECT_EQ(1u, host.GetVardexPlugInApiVersion());
}

TEST(PlugInHostNotices, TextsAreCutAndKeptToSevenBits)
{
    PlugInHost host;
    UString name = U("Caf");
    // Appended as a character code above 127, which the notice turns into a blank.
    name.append(static_cast<unsigned short>(0xE9));
    host.UpdatePropertyWithKey(PlugInPropertyKey(1, 256, 0, 1), name);
    host.UpdatePropertyWithKey(PlugInPropertyKey(1, 256, 0, 2), U(std::string(70, 'x').c_str()));
    ASSERT_EQ(2u, host.GetNotices().size());
    EXPECT_STREQ("Caf ", host.GetNotices()[0].text);
    EXPECT_EQ(0u, host.GetNotices()[0].value);
    // Compares exactly 64 characters by length, so the check does not depend on a terminator after
    // a full text.
    EXPECT_EQ(std::string(64, 'x'), std::string(host.GetNotices()[1].text, 64));
}

TEST(ConfigNames, KeysAndExceptions)
{
    const struct
    {
        UString const& key;
        const char* text;
    } cases[] = {{ConfigNames::kTrim, "Trim"},
                 {ConfigNames::kPageEQHPF, "PageEQHPF"},
                 {ConfigNames::kInputMasterMute, "InputMute"},
                 {ConfigNames::kRevPredelay, "RevPreDelay"},
                 {ConfigNames::kLevelerReduction, "LevelerGainReduction"},
                 {ConfigNames::kLevelerGain, "LevelerMakeupGain"},
                 {ConfigNames::kReverbSendPan, "RevSendPan"},
                 {ConfigNames::kAttEnabledInput, "enInput"},
                 {ConfigNames::kConfigRootV1p0, "Vardex Console Configurations v1.0"},
                 {ConfigNames::kBackupFileName, "VardexConfigurations-backup.xml"},
                 {ConfigNames::kLegacyBinaryFileExtFW, "fwvx"},
                 {ConfigNames::kLegacyBinaryFileExtQL, "Vcfg"},
                 {ConfigNames::kTBAttLevel, "TBAttLevel"},
                 {ConfigNames::kScopeLHostInID, "ScopeLHostInID"}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.text, c.key.utf8_str());
    }
}

TEST(ConfigNames, OneHundredThirtyThreeTextsNamedByTheirTextButTheExceptions)
{
    const struct
    {
        // The name as written in the list. The macro above makes one row per list entry from the
        // constant alone and ignores the listed text, so the test reads what the constant really
        // holds.
        const char* constant;
        UString const& key;
    } all[] = {
#define CONFIG_NAME(constant, text) {#constant, ConfigNames::constant},
#include "model/ConfigNamesList.h"
#undef CONFIG_NAME
    };
    EXPECT_EQ(133u, std::size(all));
    // Constants whose text is not simply their name without the leading "k". A new one of this
    // kind needs an entry here, and a new constant of either kind changes the count above.
    const std::map<std::string, std::string> exceptions = {
        {"kInputMasterMute", "InputMute"},
        {"kRevPredelay", "RevPreDelay"},
        {"kLevelerReduction", "LevelerGainReduction"},
        {"kLevelerGain", "LevelerMakeupGain"},
        {"kReverbSendPan", "RevSendPan"},
        {"kAttEnabledInput", "enInput"},
        {"kAttEnabledMix", "enMix"},
        {"kAttValueTrue", "true"},
        {"kAttValueFalse", "false"},
        {"kFileName", "VardexConfigurations.xml"},
        {"kBackupFileName", "VardexConfigurations-backup.xml"},
        {"kConfigRootV1p0", "Vardex Console Configurations v1.0"},
        {"kPlatformMac", "Mac"},
        {"kPlatformWin", "Win"},
        {"kXMLConfigFileExt", "xml"},
        {"kLegacyBinaryFileExtFWMac", "fwvx"},
        {"kLegacyBinaryFileExtFWWin", "vxf"},
        {"kLegacyBinaryFileExtQLMac", "Vcfg"},
        {"kLegacyBinaryFileExtQLWin", "vdx"}};
    std::set<std::string> texts;
    for (auto const& entry : all)
    {
        const std::string text = entry.key.utf8_str();
        auto exception = exceptions.find(entry.constant);
        // The usual rule drops the first letter, so kTrim must hold "Trim".
        EXPECT_EQ(exception != exceptions.end() ? exception->second : std::string(entry.constant).substr(1),
                  text);
        // insert reports false when the text is already in the set, so two constants with the same
        // text fail here.
        EXPECT_TRUE(texts.insert(text).second) << "one text twice: " << text;
    }
    // The names without a platform suffix equal the Mac variants in the table above.
    EXPECT_EQ("fwvx", ConfigNames::kLegacyBinaryFileExtFW.utf8_str());
    EXPECT_EQ("Vcfg", ConfigNames::kLegacyBinaryFileExtQL.utf8_str());
}

TEST(DeviceInfo, AnEmptyRecordNamesNoDevice)
{
    DeviceInfo info;
    EXPECT_EQ("Unknown Device", info.fDeviceName.utf8_str());
    EXPECT_EQ(0u, info.fDevType);
}
