#pragma once
// The console's exception for a failed system or sound-system call: the call's own status and
// where the console made it.
#include <cstdint>
#include <cstring>

struct OrvoOSErr
{
    int32_t fStatus;
    char fFile[65]; // the first 64 characters of the source path
    int32_t fLine;

    OrvoOSErr(int32_t status, const char* file, int32_t line) : fStatus(status), fFile{}, fLine(line)
    {
        std::strncpy(fFile, file ? file : "", sizeof fFile - 1);
    }
};
