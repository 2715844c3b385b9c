// The sound-system plug-in's side of the 'PIUC' connection, played through the user-side IOKit
// calls only (matching, IOServiceOpen, methods, mapped memory, connection properties and a
// notification port), so that the same checks run against a kernel in the test's own process or
// against the driver host over its socket: whichever transport IOKitGetTransport() answers.
//
// The engine must be the only 'PIUC'-capable engine in the registry (the first one matched is
// used), idle, with no owner, and the calling thread must be free to run its run loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PiucPeerKeyEvent
{
    unsigned eventType;
    unsigned flags;
    unsigned key;
    unsigned charCode;
};

struct PiucPeerOptions
{
    // Longest wait for one notification, in seconds of the run loop's clock.
    double notificationTimeout = 5.0;
    // Optional: presses (true) or releases the interface's foot pedal and lets the driver act,
    // and hands over the keyboard events posted since the last call. Without both, the pedal
    // sub-check is reported as skipped.
    std::function<void(bool down)> pressPedal;
    std::function<std::vector<PiucPeerKeyEvent>()> takeKeyEvents;
};

struct PiucPeerReport
{
    int checks = 0;
    std::vector<std::string> failures;
    std::vector<std::string> skipped;
    bool Passed() const { return checks > 0 && failures.empty(); }
    // Failures and skipped sub-checks, one a line.
    std::string Text() const;
};

// Runs every check in order and reports; never throws. The connection is closed at the end.
PiucPeerReport RunPiucPeerChecks(const PiucPeerOptions& options = PiucPeerOptions());
