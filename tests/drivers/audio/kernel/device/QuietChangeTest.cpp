// The quiet-change guard: what it does to the engine on the way in, and that the end of the scope
// (or Finish) undoes exactly that, in reverse order.
#include "support/QuietChange.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// An engine that records the calls the guard makes; the state is the test's.
class RecordingEngine : public IOAudioEngine
{
    OSDeclareDefaultStructors(RecordingEngine)

public:
    IOAudioEngineState getState() const override { return fState; }
    IOReturn pauseAudioEngine() override
    {
        // Each pause and resume writes its word and then sets the state, so a guard made later,
        // such as the nested one, sees an engine that is already paused. Every logged word ends in
        // a space, which lets the expected logs be compared as plain strings.
        fLog += "pause ";
        fState = kIOAudioEnginePaused;
        return kIOReturnSuccess;
    }
    IOReturn resumeAudioEngine() override
    {
        fLog += "resume ";
        fState = kIOAudioEngineRunning;
        return kIOReturnSuccess;
    }
    IOReturn performAudioEngineStart() override
    {
        // Start and stop are logged but leave fState alone, so in the streaming case the engine
        // still reports stopped while the guard undoes its stop.
        fLog += "start ";
        return kIOReturnSuccess;
    }
    IOReturn performAudioEngineStop() override
    {
        fLog += "stop ";
        return kIOReturnSuccess;
    }
    void beginConfigurationChange() override
    {
        fLog += "begin ";
        // The override does not call the base class, so the flag behind
        // getConfigurationChangeInProgress() is kept by hand here and in
        // completeConfigurationChange().
        configurationChangeInProgress = true;
    }
    void completeConfigurationChange() override
    {
        fLog += "complete ";
        configurationChangeInProgress = false;
    }
    UInt32 getCurrentSampleFrame() override { return 0; }

    // Sets the flag without logging, so a "begin" in the log can come from the guard alone.
    void OpenChangeElsewhere() { configurationChangeInProgress = true; }

    IOAudioEngineState fState = kIOAudioEngineStopped;
    std::string fLog;
};

OSDefineMetaClassAndStructors(RecordingEngine, IOAudioEngine)

class QuietChangeTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        fEngine = new RecordingEngine;
        ASSERT_TRUE(fEngine->init(nullptr));
    }
    void TearDown() override { fEngine->release(); }

    RecordingEngine* fEngine = nullptr;
};

TEST_F(QuietChangeTest, UndoesWhatItDidInReverseOrder)
{
    struct Case
    {
        const char* name;
        IOAudioEngineState state;
        FWAScope::QuietChangeOptions options{};
        bool openElsewhere = false;
        // The bar stands for the body of the scope: the calls before it are made by the
        // constructor, the calls after it by the destructor.
        const char* log;
    };
    const Case cases[] = {
        {.name = "running", .state = kIOAudioEngineRunning, .log = "pause begin | complete resume "},
        {.name = "stopped", .state = kIOAudioEngineStopped, .log = "begin | complete "},
        {.name = "resumed", .state = kIOAudioEngineResumed, .log = "begin | complete "},
        {.name = "resumed, paused too",
         .state = kIOAudioEngineResumed,
         .options = {.fPauseResumed = true},
         .log = "pause begin | complete resume "},
        {.name = "streaming for another client",
         .state = kIOAudioEngineStopped,
         .options = {.fStopStreaming = true},
         .log = "stop begin | complete start "},
        {.name = "running and streaming: paused, not stopped",
         .state = kIOAudioEngineRunning,
         .options = {.fStopStreaming = true},
         .log = "pause begin | complete resume "},
        {.name = "change opened elsewhere is left to its opener",
         .state = kIOAudioEngineRunning,
         .openElsewhere = true,
         .log = "pause | resume "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One engine serves all rows, so its state and log are set afresh before each guard is
        // made.
        fEngine->fState = c.state;
        fEngine->fLog.clear();
        if (c.openElsewhere)
            fEngine->OpenChangeElsewhere();
        {
            // The guard has a block of its own because its destructor must have run before the log
            // is compared.
            FWAScope::QuietChange change(fEngine, c.options);
            fEngine->fLog += "| ";
        }
        EXPECT_EQ(fEngine->fLog, c.log);
        // The flag must be as it was found: still set if the test opened the change, clear if the
        // guard did.
        EXPECT_EQ(fEngine->getConfigurationChangeInProgress(), c.openElsewhere);
        // Closes the test's own change so that it can't leak into a later row; the "complete "
        // this logs comes after the comparison.
        if (c.openElsewhere)
            fEngine->completeConfigurationChange();
    }
}

TEST_F(QuietChangeTest, NestedGuardsAndAnEarlyFinishUndoOnce)
{
    fEngine->fState = kIOAudioEngineRunning;
    {
        FWAScope::QuietChange outer(fEngine);
        {
            // The engine is paused and the change open: the inner guard has nothing to undo.
            FWAScope::QuietChange inner(fEngine);
            fEngine->fLog += "| ";
        }
        fEngine->fLog += "| ";
        // Finish() logs "complete resume " here, and the destructor of outer must then add
        // nothing. The third bar shows it: it is the last thing in the expected log, so a second
        // undo would appear behind it.
        outer.Finish();
        fEngine->fLog += "| ";
    }
    EXPECT_EQ(fEngine->fLog, "pause begin | | complete resume | ");
    EXPECT_EQ(fEngine->getState(), kIOAudioEngineRunning);
    EXPECT_FALSE(fEngine->getConfigurationChangeInProgress());

    // No engine (a device before its engine exists): nothing to hold still, nothing to undo.
    FWAScope::QuietChange none(nullptr, {.fStopStreaming = true});
    none.Finish();
}
} // namespace
