// The definitions behind links/LinkErrors.h. This file sees the console's declaration of the
// driver's error record (shell/CnslException.h), not the driver plug-in's, so it declares the two
// functions itself instead of including the header.
#include "shell/CnslException.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

[[noreturn]] void ThrowDriverError(const void* record, size_t size, const char* file, int32_t line);
void vardexprintf(const char* format, ...);

void ThrowDriverError(const void* record, size_t size, const char* file, int32_t line)
{
    OrvoException copy;
    std::memcpy(&copy, record, std::min(size, sizeof copy));
    vardexprintf("destructor in throwerclass\n");
    throw CnslException(copy, file, line);
}

void vardexprintf(const char* /*format*/, ...) {}
