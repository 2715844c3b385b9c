// Waits of a test for what it started, each with a deadline: a child process is killed when it has
// not ended in time, and a helper thread that does not end in time stops the test program with a
// message naming it (a thread cannot be killed alone). Either way the test fails at once and says
// what it waited for, instead of stalling the run until the test runner's time-out.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include "SanitizerBuild.h"

namespace testsupport
{

// A deadline generous enough for a loaded machine running the sanitizer build; the thread checker
// runs the programs several times slower still.
#if defined(ORVO_THREAD_CHECKER)
constexpr int kGuardMs = 180000;
#else
constexpr int kGuardMs = 60000;
#endif

// Waits until process pid ends, at most limitMs. True with its wait status when it ended; false
// (with the reason in why) when it did not, after killing and reaping it, or when it is not a
// child of this process.
inline bool WaitForChild(pid_t pid, int limitMs, int* status = nullptr, std::string* why = nullptr)
{
    int st = 0;
    if (pid <= 0)
    {
        if (why)
            *why = "no process to wait for";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
        {
            if (status)
                *status = st;
            return true;
        }
        if (r < 0 && errno != EINTR)
        {
            if (why)
                *why = "process " + std::to_string(pid) + " is not a child of this process";
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL); // never a process group: pid is positive
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
    {
    }
    if (why)
        *why = "process " + std::to_string(pid) + " did not end within " + std::to_string(limitMs) +
               " ms; killed";
    return false;
}

// The exit code of process pid once it ended by itself within limitMs; -1 when it was killed by a
// signal, or did not end in time (then it is killed, and the test fails naming what).
inline int ExitCodeWithin(pid_t pid, int limitMs, const std::string& what)
{
    int status = 0;
    std::string why;
    if (!WaitForChild(pid, limitMs, &status, &why))
    {
        ADD_FAILURE() << "waiting for " << what << ": " << why;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Joins thread; when it has not ended within limitMs the test program stops at once with a
// message naming what it waited for.
inline void JoinWithin(std::thread& thread, int limitMs, const std::string& what)
{
    if (!thread.joinable())
        return;
    std::mutex m;
    std::condition_variable cv;
    bool joined = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock<std::mutex> lk(m);
            if (!cv.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return joined; }))
            {
                std::fprintf(stderr, "%s did not end within %d ms; stopping the test program\n", what.c_str(),
                             limitMs);
                std::fflush(stderr);
                std::abort();
            }
        });
    thread.join();
    {
        std::lock_guard<std::mutex> lk(m);
        joined = true;
    }
    cv.notify_all();
    watchdog.join();
}

// Yields until ready() holds; when it does not within limitMs the test program stops at once with a
// message naming what it waited for (a thread the test started may still be waiting on it, so the
// test cannot simply return).
template <class Ready> inline void SpinUntil(Ready ready, int limitMs, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!ready())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::fprintf(stderr, "%s did not happen within %d ms; stopping the test program\n", what.c_str(),
                         limitMs);
            std::fflush(stderr);
            std::abort();
        }
        std::this_thread::yield();
    }
}

} // namespace testsupport
