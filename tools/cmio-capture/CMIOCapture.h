// orvo-cmio-capture: the capture plug-in loaded through the media framework's host stand-in, as an
// application would load it, against the video devices of the driver host:
//   list                          the published devices, their streams and formats
//   capture DEVICE COUNT FOLDER   COUNT captured frames as PNG pictures (or raw files with --raw)
//   play DEVICE FILE              a raw file of whole frames played out through the output stream
// It says what went wrong in words and exits 1 on a failure, 2 on a usage error.
#pragma once

#include <ostream>

int RunCMIOCapture(int argc, char** argv, std::ostream& out, std::ostream& err);
