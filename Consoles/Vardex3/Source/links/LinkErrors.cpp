#include "links/LinkErrors.h"

#include <cstring>

OrvoOSErr::OrvoOSErr(int32_t status, const char* path, int32_t line) : fStatus(status), fFile{}, fLine(line)
{
    if (path != nullptr)
    {
        std::strncpy(fFile, path, sizeof fFile - 1);
    }
}

void vardexprintf(const char* /*format*/, ...) {}
