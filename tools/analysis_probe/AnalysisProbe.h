#pragma once
// The analysis probe: interleaved little-endian float32 stereo frames in, one JSON object out
// (frames, analyses, min/max of the four signals, correlation of the last 8192 frames, and the
// peak-held spectrum reduced to display points with its peak).
#include <iosfwd>
#include <string>
#include <vector>

namespace AnalysisProbe
{

// Exit codes.
enum
{
    kOK = 0,
    kUsage = 64,    // bad arguments
    kBadInput = 65, // unreadable or malformed audio
};

// args excludes the program name. Input is read from the file named in args, or from in for "-".
int Run(std::vector<std::string> const& args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace AnalysisProbe
