// Small helpers that many test programs share: the simulation clock's millisecond, text literals
// as the framework's UTF-16 strings and back, and a capture of the kernel log. A helper is there
// when the program can use it: the text helpers when it sees the framework's UString, the log
// capture when it sees the kernel stand-in's IOLog.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#if __has_include("UString/UString.h")
#include "UString/UString.h"
#define ORVO_TEST_HELPERS_HAVE_USTRING 1
#endif

#if __has_include("workloop/IOLib.h")
#include "workloop/IOLib.h"
#define ORVO_TEST_HELPERS_HAVE_IOLOG 1
#endif

namespace testsupport
{
// One millisecond of the simulation clock (which counts nanoseconds).
inline constexpr uint64_t kMs = 1'000'000;

#ifdef ORVO_TEST_HELPERS_HAVE_USTRING
// A UTF-8 literal or string as UString.
inline UString U(char const* utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}
inline UString U(std::string const& utf8)
{
    return UString(utf8, UString::kUTF8Encoding);
}

// A UString as UTF-8, for comparisons and messages.
inline std::string S(UString const& s)
{
    return s.utf8_str();
}

namespace onebyte
{
// A literal in the one-byte encoding as UString (for tests of that encoding's path).
inline UString U(char const* text)
{
    return UString(text, UString::kOneByteEncoding);
}
} // namespace onebyte
#endif

#ifdef ORVO_TEST_HELPERS_HAVE_IOLOG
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
#endif
} // namespace testsupport
