#pragma once
// Work the simulated hardware does outside the processor's memory model (a bus master's copies, a
// DSP's per-sample processing on its own copies of the data) is left out of the thread checker's
// records for the scope of one SimUnchecked; the hand-overs around it stay atomic or locked and
// are checked. Without the thread checker it does nothing.
// g++ names its sanitizer builds with a macro, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define ORVO_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVO_THREAD_CHECKER 1
#endif
#endif
#if defined(ORVO_THREAD_CHECKER)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

class SimUnchecked
{
public:
    SimUnchecked()
    {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~SimUnchecked()
    {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
    SimUnchecked(SimUnchecked const&) = delete;
    SimUnchecked& operator=(SimUnchecked const&) = delete;
};
#else
class SimUnchecked
{
public:
    SimUnchecked() = default;
    SimUnchecked(SimUnchecked const&) = delete;
    SimUnchecked& operator=(SimUnchecked const&) = delete;
};
#endif
