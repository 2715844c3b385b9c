// Streaming end to end through the engine's audio client, as the sound system drives it: the
// client opens the engine's audio connection, registers float buffers for every stream, starts,
// and then, block by block at the engine's sample positions, hands its output to the family
// (which mixes it into the stream's mix buffer and clips it through the device) and takes its
// input back. The simulated Karvo receives the sine packed and scaled and sends it back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LoopbackFixture.h"
#include "audio/IOAudioStream.h"
#include "clock/MachineClock.h"
#include "engine/com_orvo_driver_FWA_Engine.h"
#include "engine/com_orvo_driver_FWA_EngineUC.h"
#include "engine/com_orvo_driver_FWA_Stream.h"

using namespace loopbacktest;

namespace
{
// The 24-bit value a client sample (a 24-bit value over 2^23) packs to at a channel scale: the
// top 24 bits of the truncated scaled float.
int32_t Packed(int32_t sample, float scale)
{
    const float scaled = (float(sample) / 8388608.0f) * scale;
    return int32_t(scaled) >> 8;
}

// What the Karvo receives at a packet frame: its analog output stream delays the left (even)
// channels by one frame, and channels without a volume control pack at the unity channel scale.
int32_t KarvoAnalogOut(uint64_t frame, UInt32 channel)
{
    const uint64_t written = channel % 2 == 0 && frame > 0 ? frame - 1 : frame;
    return Packed(LoopbackTest::Sine(written, channel), kUnityChannelScale);
}

constexpr UInt32 kBufferSet = 0;
constexpr UInt32 kBlockFrames = 512; // the client's I/O block
constexpr uint64_t kLead = 480;      // frames written ahead of the play position
constexpr uint64_t kLag = 480;       // frames read behind it

class EngineClientLoopbackTest : public LoopbackTest
{
public:
    struct ClientBuffer
    {
        IOAudioStream* stream = nullptr;
        UInt32 channels = 0;
        std::vector<float> data;
    };

    void TearDown() override
    {
        CloseClient();
        LoopbackTest::TearDown();
    }

    com_orvo_driver_FWA_Engine* Engine() const { return fDevice->GetEngine(); }

    // Opens the engine's audio connection and registers one block buffer per available stream.
    void OpenClient()
    {
        IOUserClient* handler = nullptr;
        ASSERT_EQ(Engine()->newUserClient(kernel_task, nullptr, 0, nullptr, &handler), kIOReturnSuccess);
        fClient = OSDynamicCast(com_orvo_driver_FWA_EngineUC, handler);
        ASSERT_NE(fClient, nullptr);
        for (IOAudioStreamDirection dir : {kIOAudioStreamDirectionOutput, kIOAudioStreamDirectionInput})
        {
            std::vector<ClientBuffer>& list = dir == kIOAudioStreamDirectionOutput ? fOut : fIn;
            for (UInt32 i = 0; i < Engine()->getNumStreams(dir); ++i)
            {
                IOAudioStream* stream = Engine()->getStream(dir, i);
                if (!stream || !stream->getStreamAvailable())
                    continue;
                ClientBuffer b;
                b.stream = stream;
                b.channels = stream->getFormat()->fNumChannels;
                b.data.assign(size_t(kBlockFrames) * b.channels, 0.0f);
                list.push_back(std::move(b));
            }
            ASSERT_FALSE(list.empty());
        }
        // Vectors are complete: their storage no longer moves.
        for (std::vector<ClientBuffer>* list : {&fOut, &fIn})
            for (ClientBuffer& b : *list)
                ASSERT_EQ(fClient->registerClientBuffer(b.stream, b.data.data(),
                                                        UInt32(b.data.size() * sizeof(float)), kBufferSet),
                          kIOReturnSuccess);
        // The sine goes to the first two channels of the packet.
        ASSERT_GE(fOut[0].channels, 2u);
        ASSERT_GE(fIn[0].channels, 2u);
    }

    IOReturn StartClient()
    {
        MachineClock::AutoAdvance run;
        return fClient->startClient();
    }

    void CloseClient()
    {
        if (!fClient)
            return;
        {
            MachineClock::AutoAdvance run;
            fClient->stopClient();
        }
        // The engine plays out what the client wrote, then stops by itself.
        MachineClock::Advance(500 * kMs);
        fClient->clientClose();
        fClient->release();
        fClient = nullptr;
    }

    // The engine's play position as loops x frames per buffer + frame, read in the middle of a
    // buffer, where the loop count and the frame belong to the same loop.
    void EnginePosition(uint64_t& position)
    {
        const UInt32 frames = FramesPerBuffer();
        UInt32 frame = Engine()->getCurrentSampleFrame();
        for (int i = 0; i < 1000 && (frame < frames / 4 || frame > frames * 3 / 4); ++i)
        {
            MachineClock::Advance(kMs);
            frame = Engine()->getCurrentSampleFrame();
        }
        UInt32 loops = 0;
        AbsoluteTime stamp = 0;
        ASSERT_TRUE(Engine()->getLoopCountAndTimeStamp(&loops, &stamp));
        position = uint64_t(loops) * frames + frame;
    }

    // Ties the fixture's play position to the engine's.
    void FindEnginePosition()
    {
        uint64_t engineFrame = 0;
        ASSERT_NO_FATAL_FAILURE(EnginePosition(engineFrame));
        ResetClient();
        const uint64_t play = PlayPosition();
        fEngineOffset = engineFrame - play;
        fWritten = play + kLead;
        fReadPos = play - kLag;
    }

    // One I/O call of the client for the block at the fixture's absolute frame.
    IOReturn BlockIO(uint64_t absolute, bool input)
    {
        const UInt32 frames = FramesPerBuffer();
        const uint64_t engineFrame = absolute + fEngineOffset;
        return fClient->performClientIO(UInt32(engineFrame % frames), UInt32(engineFrame / frames), input,
                                        kBufferSet, 0, 0);
    }

    // Runs the client for a number of 1 ms steps: whole blocks ahead of the play position out,
    // whole blocks behind it in.
    void RunClient(int steps)
    {
        for (int s = 0; s < steps; ++s)
        {
            MachineClock::Advance(kMs);
            const uint64_t play = PlayPosition();
            while (fWritten < play + kLead)
            {
                ClientBuffer& out = fOut[0];
                for (UInt32 i = 0; i < kBlockFrames; ++i)
                    for (UInt32 c = 0; c < 2; ++c)
                        out.data[size_t(i) * out.channels + c] = float(Sine(fWritten + i, c)) / 8388608.0f;
                ASSERT_EQ(BlockIO(fWritten, false), kIOReturnSuccess);
                fWritten += kBlockFrames;
            }
            while (fReadPos + kBlockFrames <= play - kLag)
            {
                ASSERT_EQ(BlockIO(fReadPos, true), kIOReturnSuccess);
                const ClientBuffer& in = fIn[0];
                for (UInt32 i = 0; i < kBlockFrames; ++i)
                {
                    fInput.push_back(
                        int32_t(std::lround(double(in.data[size_t(i) * in.channels]) * 8388608.0)));
                    fInput1.push_back(
                        int32_t(std::lround(double(in.data[size_t(i) * in.channels + 1]) * 8388608.0)));
                }
                fReadPos += kBlockFrames;
            }
        }
    }

    com_orvo_driver_FWA_EngineUC* fClient = nullptr;
    std::vector<ClientBuffer> fOut;
    std::vector<ClientBuffer> fIn;
    uint64_t fEngineOffset = 0; // engine frames (loops x buffer + frame) minus the fixture's
};
} // namespace

TEST_F(EngineClientLoopbackTest, ASineFromTheEnginesClientGoesOutAndComesBackAligned)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice(+120.0));
    ASSERT_NO_FATAL_FAILURE(OpenClient());
    EXPECT_EQ(fClient->performClientIO(0, 0, false, kBufferSet, 0, 0), kIOReturnNotReady) << "not started";
    EXPECT_EQ(fClient->performClientIO(0, 0, true, kBufferSet + 1, 0, 0), kIOReturnBadArgument);
    ASSERT_EQ(StartClient(), kIOReturnSuccess);
    EXPECT_TRUE(fClient->isClientActive());
    EXPECT_EQ(Engine()->getState(), kIOAudioEngineRunning);
    EXPECT_TRUE(fDevice->IsStreaming());

    MachineClock::Advance(300 * kMs);
    std::shared_ptr<SimAudioStreamModel> model = Model();
    ASSERT_TRUE(model);
    ASSERT_NO_FATAL_FAILURE(FindEnginePosition());
    RunClient(1000);

    EXPECT_EQ(model->Underruns(), 0u);
    EXPECT_EQ(model->DbcErrors(), 0u);
    EXPECT_EQ(fDevice->fRestarts, 0);
    EXPECT_EQ(Model(), model) << "no restart";

    // The interface receives the sine bit-exactly, left channel one frame late, across every
    // wrap of the engine buffer; the input stream delays nothing, so the client reads back
    // exactly what the interface received, in order.
    auto* out = OSDynamicCast(com_orvo_driver_FWA_Stream, fOut[0].stream);
    auto* in = OSDynamicCast(com_orvo_driver_FWA_Stream, fIn[0].stream);
    ASSERT_TRUE(out && in);
    EXPECT_TRUE(out->GetDelayLeft());
    EXPECT_FALSE(in->GetDelayLeft());
    EXPECT_EQ(out->GetChannel(0).fVolumeControl, nullptr);
    EXPECT_EQ(out->GetChannel(1).fVolumeControl, nullptr);
    EXPECT_GT(CheckReceived(*model, KarvoAnalogOut), 40000u);
    EXPECT_GT(CheckReadBack(KarvoAnalogOut), 40000u);

    // The loop counts the client used are the engine's.
    uint64_t engineFrame = 0;
    ASSERT_NO_FATAL_FAILURE(EnginePosition(engineFrame));
    EXPECT_EQ(engineFrame, PlayPosition() + fEngineOffset);

    // The last client stopping lets the engine play out what was written and stop by itself.
    CloseClient();
    EXPECT_EQ(Engine()->getState(), kIOAudioEngineStopped);
    EXPECT_FALSE(fDevice->IsStreaming());
    EXPECT_EQ(model->Underruns(), 0u);
}
