#pragma once
// dvencode: compresses PNG pictures or raw '2vuy' / BGRA frames to a file of raw DIF frames
// (DV25 or DVCPro50, 525 or 625 lines).
#include <ostream>

// Runs the tool with its command line; 0 on success, 1 on failure, 2 on a usage error.
int RunDVEncode(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
