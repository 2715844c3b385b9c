#pragma once
// eq_coeffs: the coefficients the EQ display computes for one band (each second-order piece of a
// high- or low-pass band, or the one section of a peak or shelf) at a sample rate, and the band's
// response in dB at the frequencies asked for.
#include <iosfwd>
#include <string>
#include <vector>

namespace EqCoeffs
{

// Exit codes.
enum
{
    kOK = 0,
    kUsage = 2, // bad arguments
};

// args excludes the program name.
int Run(std::vector<std::string> const& args, std::ostream& out, std::ostream& err);

} // namespace EqCoeffs
