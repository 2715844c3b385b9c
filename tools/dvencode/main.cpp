/*
 * Hands the command line and the standard streams to RunDVEncode.
 */
#include <iostream>

#include "DVEncode.h"

int main(int argc, char** argv)
{
    return RunDVEncode(argc, argv, std::cout, std::cerr);
}
