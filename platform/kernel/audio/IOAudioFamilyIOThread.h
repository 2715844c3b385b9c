// The family's I/O thread of one engine: plays the part of the sound system at kernel level.
// Each client is an engine user client with one float buffer per available stream. Every cycle
// covers a fixed number of frames and runs, in this order: input of every client
// (performClientInput), every client's I/O procedure, output of every client
// (performClientOutput: the family mixes, and clips once all clients have mixed).
//
// The thread follows the engine's time stamps: the play position is the loop count times the
// buffer size plus the frames elapsed at the nominal rate since the last time stamp. A cycle
// wakes when the play position reaches its boundary frame F; it reads input [F - n, F) and
// writes output [F + offset, F + offset + n), offset being the engine's sample offset. All its
// waits use the kernel's sleeps, so it runs on the simulation clock.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "audio/IOAudioTypes.h"

class IOAudioEngine;
class IOAudioEngineUserClient;
class IOAudioStream;

class IOAudioFamilyIOThread
{
public:
    // What a client's I/O procedure sees in one cycle. Buffers follow the engine's stream order;
    // output buffers are cleared before the procedure runs.
    struct Cycle
    {
        UInt32 frames;
        UInt32 inputFirstFrame;
        UInt32 outputFirstFrame;
        UInt32 outputLoopCount;
        std::vector<IOAudioStream*> inputStreams;
        std::vector<const float*> input;
        std::vector<UInt32> inputChannels;
        std::vector<IOAudioStream*> outputStreams;
        std::vector<float*> output;
        std::vector<UInt32> outputChannels;
    };
    typedef std::function<void(const Cycle&)> IOProc;

    IOAudioFamilyIOThread(IOAudioEngine* engine, UInt32 framesPerCycle);
    ~IOAudioFamilyIOThread(); // stops the thread and closes every client
    IOAudioFamilyIOThread(const IOAudioFamilyIOThread&) = delete;
    IOAudioFamilyIOThread& operator=(const IOAudioFamilyIOThread&) = delete;

    // Opens a client for the task (through the engine's newUserClient) and starts it (which makes
    // it an active client and may start the engine). Answers the client's index, or -1 with the
    // failure in *result.
    int AddClient(task_t task, IOProc proc, IOReturn* result = nullptr);
    // Stops and closes a client.
    void RemoveClient(int index);
    IOAudioEngineUserClient* GetUserClient(int index) const;

    void Start();
    void Stop();
    UInt64 CyclesRun() const;

private:
    struct Data;
    std::unique_ptr<Data> fData;
    void Run();
};
