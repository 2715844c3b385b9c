// The delay lines on an engine's streams: made for a video interface when the video mode changes,
// and fed by the 'PIUC' properties "SetInsertAVSyncPattern" and "VideoFrame1Timestamp".
#include <gtest/gtest.h>

#include "../engine/EngineFixture.h"
#include "audio/IOAudioEngineUserClient.h"
#include "clock/MachineClock.h"
#include "engine/AVSyncDelayLine.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_Stream.h"
#include "libkern/OSContainers.h"

namespace
{
using namespace enginetest;

// Drives an engine's delay lines from outside and reads the result back from the first stream in
// each direction. Tests that want rings set the box's video fields before MakeEngine, and the
// lines are inspected only after VideoModeChanged has run. From there a test either sends a
// property through Set, which wraps it as the change-set a client would deliver, or starts and
// stops user clients on the engine and watches the lines' state.
class AVSyncEngineTest : public EngineTest
{
protected:
    // One change-set entry from a (stand-in) client.
    void Set(const char* property, OSObject* value)
    {
        // The array and dictionary retain what is put in them, so Set drops only the references it
        // created. The caller keeps its own reference to value and must release it.
        OSDictionary* entry = OSDictionary::withCapacity(2);
        OSString* name = OSString::withCString(property);
        entry->setObject("Property", name);
        // A dictionary cannot hold null, so a null value sends an entry with the property name
        // alone.
        if (value)
            entry->setObject("Value", value);
        OSArray* changes = OSArray::withCapacity(1);
        changes->setObject(entry);
        fEngine->SetPropertiesFromPlugIn(fakeClient, changes);
        changes->release();
        entry->release();
        name->release();
    }
    AVSyncDelayLine* Line(IOAudioStreamDirection dir)
    {
        com_orvo_driver_FWA_Stream* s = Stream(dir, 1);
        return s ? s->GetAVSyncDelayLine() : nullptr;
    }
    // Not a real object: the address serves only as an identity and must never be dereferenced.
    com_orvo_driver_FWA_UserClient* fakeClient = reinterpret_cast<com_orvo_driver_FWA_UserClient*>(0x1000);
};

TEST_F(AVSyncEngineTest, VideoInterfaceStreamsGetTheirRingsWithTheVideoMode)
{
    fBox->fVideo = true;
    fBox->fVideoOutputDelay = 10;
    fBox->fVideoInputDelay = 30;
    ASSERT_TRUE(MakeEngine());
    AVSyncDelayLine* out = Line(kIOAudioStreamDirectionOutput);
    AVSyncDelayLine* in = Line(kIOAudioStreamDirectionInput);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    // The line pointers fetched above stay in use afterwards, so the mode change must give the
    // existing lines their rings and not replace the line objects.
    fEngine->VideoModeChanged();
    EXPECT_TRUE(out->HasRing());
    EXPECT_TRUE(in->HasRing());
    // Both delays count towards the output: 10 + 30 = 40.
    EXPECT_EQ(out->GetOutputDelay(), 40u);
    EXPECT_EQ(out->GetCapacity(), 10 * fEngine->getNumSampleFramesPerBuffer());
    EXPECT_TRUE(in->TakesInput());
}

TEST_F(AVSyncEngineTest, PropertiesReachTheDelayLines)
{
    fBox->fVideo = true;
    fBox->fVideoInputDelay = 30;
    ASSERT_TRUE(MakeEngine());
    fEngine->VideoModeChanged();
    AVSyncDelayLine* in = Line(kIOAudioStreamDirectionInput);
    AVSyncDelayLine* out = Line(kIOAudioStreamDirectionOutput);
    ASSERT_NE(in, nullptr);
    // A pattern of fewer than four bytes is refused; one word is taken.
    const UInt8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    OSData* shortData = OSData::withBytes(bytes, 3);
    Set("SetInsertAVSyncPattern", shortData);
    shortData->release();
    // Checked before the valid word is sent, so that the pattern state seen later can only come
    // from that word.
    EXPECT_EQ(in->GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputIdle));
    OSData* word = OSData::withBytes(bytes, 4);
    Set("SetInsertAVSyncPattern", word);
    word->release();
    EXPECT_EQ(in->GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputPattern));
    // A frame-1 stamp without an active video client turns both lines off.
    OSNumber* stamp = OSNumber::withNumber(0x12345ull, 32);
    Set("VideoFrame1Timestamp", stamp);
    stamp->release();
    EXPECT_EQ(out->GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputOff));
    // The stamp also ends the pattern state set above, and the input line does not go back to
    // kInputIdle.
    EXPECT_EQ(in->GetAVSyncInputState(), UInt32(AVSyncDelayLine::kInputAligned));
}

TEST_F(AVSyncEngineTest, InterfacesWithoutVideoHaveNoRings)
{
    ASSERT_TRUE(MakeEngine());
    fEngine->VideoModeChanged();
    // The line object exists even without video; only its ring is absent.
    ASSERT_NE(Line(kIOAudioStreamDirectionOutput), nullptr);
    EXPECT_FALSE(Line(kIOAudioStreamDirectionOutput)->HasRing());
    EXPECT_FALSE(Line(kIOAudioStreamDirectionInput)->HasRing());
}

// Only clients of the registered video task start and stop the delay lines.
TEST_F(AVSyncEngineTest, ClientsOfTheVideoTaskStartAndStopTheLines)
{
    fBox->fVideo = true;
    ASSERT_TRUE(MakeEngine());
    fEngine->VideoModeChanged();
    AVSyncDelayLine* out = Line(kIOAudioStreamDirectionOutput);
    ASSERT_NE(out, nullptr);
    // Both task values are made up and differ only so that the engine can tell them apart.
    auto* videoTask = reinterpret_cast<task_t>(0x5000);
    auto* otherTask = reinterpret_cast<task_t>(0x6000);
    {
        MachineClock::AutoAdvance run;
        fEngine->MaybeSetVideoTask(1, videoTask);
    }
    IOAudioEngineUserClient* other = IOAudioEngineUserClient::withAudioEngine(fEngine, otherTask, nullptr, 0);
    IOAudioEngineUserClient* video = IOAudioEngineUserClient::withAudioEngine(fEngine, videoTask, nullptr, 0);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(video, nullptr);
    {
        MachineClock::AutoAdvance run;
        // The other task's client goes first, which shows that a starting client alone does not
        // activate the line.
        fEngine->startClient(other);
        EXPECT_FALSE(out->IsVideoClientActive());
        fEngine->startClient(video);
        EXPECT_TRUE(out->IsVideoClientActive());
        EXPECT_EQ(out->GetAVSyncOutputState(), UInt32(AVSyncDelayLine::kOutputWaiting));
        // The other client is still started here, so the line must go inactive because the video
        // client stopped, not because the last client left.
        fEngine->stopClient(video);
        EXPECT_FALSE(out->IsVideoClientActive());
        fEngine->stopClient(other);
        fEngine->MaybeSetVideoTask(0, videoTask);
    }
    other->release();
    video->release();
}
} // namespace
