#pragma once
// dvencode: compresses PNG pictures or raw '2vuy' / BGRA / 'v210' frames to a file of raw frames:
// DIF frames (DV25, DVCPro50, DVCPro HD) or full-raster HD frames.
#include <ostream>

// Runs the tool with its command line; 0 on success, 1 on failure, 2 on a usage error.
int RunDVEncode(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
