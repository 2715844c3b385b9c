/*
 * Passes the arguments, without the program name, to EqCoeffs::Run.
 */
#include "eq_coeffs/EqCoeffs.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return EqCoeffs::Run(args, std::cout, std::cerr);
}
