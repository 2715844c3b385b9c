// A capture of the kernel stand-in's log, for tests of what a failing driver step says.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "workloop/IOLib.h"

namespace testsupport
{
// The kernel log's lines for the length of a scope (log calls may come from work-loop threads).
// One capture at a time.
class KernelLogCapture
{
public:
    KernelLogCapture() { IOLogSetHandler(Capture); }
    ~KernelLogCapture()
    {
        IOLogSetHandler(nullptr);
        std::lock_guard<std::mutex> hold(Mutex());
        Lines().clear();
    }
    KernelLogCapture(const KernelLogCapture&) = delete;
    KernelLogCapture& operator=(const KernelLogCapture&) = delete;

    // The lines logged since the capture began or since the last Take.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        std::vector<std::string> lines;
        lines.swap(Lines());
        return lines;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Capture(const char* message)
    {
        std::lock_guard<std::mutex> hold(Mutex());
        Lines().emplace_back(message);
    }
};
} // namespace testsupport
