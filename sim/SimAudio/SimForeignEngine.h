// An audio engine of some other driver, for tests of code that looks at the system's other
// engines: published in the registry under its own audio device with a chosen
// "IOAudioEngineGlobalUniqueID" (or none), device name and stream counts, and terminated on
// request or when the object goes.
#pragma once

#include <memory>
#include <string>

#include "libkern/OSTypes.h"

class IOAudioEngine;

class SimForeignEngine
{
public:
    struct Options
    {
        std::string fUniqueID;    // "IOAudioEngineGlobalUniqueID"
        bool fHasUniqueID = true; // false: the engine publishes no unique id at all
        std::string fDeviceName;  // "IOAudioDeviceName" of its device; empty: none
        UInt32 fInputStreams = 1;
        UInt32 fOutputStreams = 1;
    };

    // A started, registered engine (publish notifications have run), or null.
    static std::unique_ptr<SimForeignEngine> Publish(const Options& options);
    ~SimForeignEngine();
    SimForeignEngine(const SimForeignEngine&) = delete;
    SimForeignEngine& operator=(const SimForeignEngine&) = delete;

    // Stops and terminates the engine and its device (terminate notifications run); idempotent.
    void Terminate();
    IOAudioEngine* Engine() const;
    bool IsPublished() const;

private:
    SimForeignEngine() = default;
    struct Impl;
    Impl* fImpl = nullptr;
};
