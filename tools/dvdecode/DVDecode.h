#pragma once
// dvdecode: decodes a file of raw DV frames (DIF frames of DV25, DVCPro50 and DVCPro HD, or
// full-raster HD frames) to PNG pictures or raw '2vuy' or 'v210' frames.
#include <ostream>

// Runs the tool with its command line; 0 on success, 1 on failure, 2 on a usage error.
int RunDVDecode(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
