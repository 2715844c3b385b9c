/*
 * Drives a transmit program one bus cycle at a time and hands each cycle's result to the interface
 * model. A countdown of sent packets tells when the lead-in or a half has finished. At that point
 * the sent half is refreshed and refilled with the sample pattern while the other one runs. A
 * single running frame count spans both halves, so the receiver can check the stream for gaps.
 */
#include "FwStreamFixture.h"

#include <gtest/gtest.h>

TxHarness::TxHarness(int framesPerPacket, int packetsPerBuffer, int quadletsPerFrame, int channels,
                     uint32_t interSampleTime, uint64_t firstCycle, UInt32 alignMask)
    : fModel(SimAudioStreamFormat{uint32_t(framesPerPacket), uint32_t(quadletsPerFrame), uint32_t(channels),
                                  0, 5, 0},
             48000),
      fCycle(firstCycle), fChannels(channels), fQuadlets(quadletsPerFrame)
{
    EXPECT_EQ(fProgram.Init(framesPerPacket, packetsPerBuffer, quadletsPerFrame, alignMask, 0x42, &fBox), 0);
    fProgram.SetInterSampleTime(interSampleTime);
    fRunner = new SimDCLRunner(fProgram.GetProgramStart(), true);
}

void TxHarness::WriteHalf(int index)
{
    auto* b = static_cast<FireWireOutputBuffer*>(fProgram.GetBuffer(index));
    const int F = fProgram.GetFramesPerPacket();
    const SInt32 last = b->GetSlotCount() - 1;
    for (int i = 0; i < b->MaxNumberOfDataPackets(); ++i)
    {
        UInt8* p = b->FirstSampleInPacket(i);
        if (!p)
            continue;
        // A skip shortens the last slot's packet by one frame, for example from 8 to 7. The frame
        // count advances only by frames really written, so the pattern stays continuous.
        const bool shortened =
            b->GetDataSlot(i) == UInt16(last) && b->GetSlot(last).fCurrent == b->GetSlot(last).fFragment[2];
        const int frames = shortened ? F - 1 : F;
        for (int f = 0; f < frames; ++f, ++fFramesWritten)
        {
            // Frames are 4 * fQuadlets bytes apart, but samples are packed 3 bytes each, high byte
            // first: with 3 quadlets and 2 channels, 6 of 12 bytes are written.
            UInt8* s = p + f * 4 * fQuadlets;
            for (int c = 0; c < fChannels; ++c, s += 3)
            {
                int32_t v = PatternSample(fFramesWritten, uint32_t(c));
                s[0] = UInt8(v >> 16);
                s[1] = UInt8(v >> 8);
                s[2] = UInt8(v);
            }
        }
    }
}

size_t TxHarness::Step()
{
    const bool sent = fRunner->TransmitCycle(CycleRegister(fCycle), fPacket);
    ++fCycle;
    if (!sent)
    {
        fModel.ConsumeTransmitPacket(nullptr, 0);
        return 0;
    }
    fModel.ConsumeTransmitPacket(fPacket.data(), uint32_t(fPacket.size()));
    if (fKeepLog)
        fLog.push_back(fPacket);
    // Cycles without a packet returned above, so only sent packets count down.
    if (--fLeft > 0)
        return fPacket.size();
    if (fSegment < 0)
    {
        // The lead-in has run: the program has started and both halves hold their first headers.
        WriteHalf(0);
        WriteHalf(1);
        fSegment = 0;
    }
    else
    {
        // Half fSegment has been sent; the other one is running now.
        if (fRefresh)
        {
            EXPECT_EQ(fProgram.GetCurrentBufferIndex(), fSegment);
            // The refresh comes before WriteHalf, which reads the half's current packet layout.
            fProgram.OutputCallback();
            WriteHalf(fSegment);
            fProgram.FlipBuffer();
        }
        fSegment = 1 - fSegment;
    }
    fLeft = fProgram.GetFireWireBuffer(fSegment)->GetSlotsUsed();
    return fPacket.size();
}
