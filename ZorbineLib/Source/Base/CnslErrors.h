#pragma once
// Exception objects the framework and the console throw by value.
#include <cstdint>
#include <cstring>

// The console's own error: a code with the file and line of the throwing code.
struct CnslError
{
    int fCode;
    const char* fFile; // NUL-terminated source path
    int fLine;

    CnslError(int code, const char* file, int line) : fCode(code), fFile(file), fLine(line) {}
};

// A failing operating-system call: its 16-bit status widened to 32 bits, the first 64 characters
// of the throwing code's source path (not NUL-terminated) and the line.
struct OrvoOSErr
{
    int32_t fStatus;
    char fFile[64];
    int fLine;

    OrvoOSErr(int32_t status, const char* file, int line) : fStatus(status), fLine(line)
    {
        std::memset(fFile, 0, sizeof fFile);
        if (file != nullptr)
        {
            std::memcpy(fFile, file, strnlen(file, sizeof fFile));
        }
    }
};

#define THROW_CNSL_ERROR(code) throw CnslError((code), __FILE__, __LINE__)
#define THROW_ORVO_OSERR(status) throw OrvoOSErr(static_cast<int32_t>(status), __FILE__, __LINE__)
