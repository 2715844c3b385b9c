#pragma once
// dvdecode: decodes a file of raw DIF frames (DV25 or DVCPro50, 525 or 625 lines) to PNG pictures
// or raw '2vuy' frames.
#include <ostream>

// Runs the tool with its command line; 0 on success, 1 on failure, 2 on a usage error.
int RunDVDecode(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
