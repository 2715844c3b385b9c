/*
 * Hands the command line and the standard streams to RunDVDecode.
 */
#include <iostream>

#include "DVDecode.h"

int main(int argc, char** argv)
{
    return RunDVDecode(argc, argv, std::cout, std::cerr);
}
