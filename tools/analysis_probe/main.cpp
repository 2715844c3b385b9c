/*
 * Runs the probe on the standard streams and returns its exit code.
 */
#include "analysis_probe/AnalysisProbe.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return AnalysisProbe::Run(args, std::cin, std::cout, std::cerr);
}
