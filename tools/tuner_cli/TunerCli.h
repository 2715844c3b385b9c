#pragma once
// tuner_cli: reads a sound file, feeds its first two channels to the tuner kernel in blocks of at
// most 64 frames, as the analysis hub does, and every 1/30 s of the file prints what the tuner
// window would show: the frequency, the note with its octave and the deviation in cents, or that
// the tuner hears only noise or nothing it can name.
#include <iosfwd>
#include <string>
#include <vector>

namespace TunerCli
{

// Exit codes.
enum
{
    kOK = 0,
    kFailed = 1, // the file could not be read
    kUsage = 2,  // bad arguments
};

// args excludes the program name.
int Run(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);

// The name of a note number 0..11 with its octave, sharps for black keys ("A4", "C#-1"); "?" for
// a value with no note.
std::string NoteName(int note, int octave);

} // namespace TunerCli
