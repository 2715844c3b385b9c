#include "links/LinkErrors.h"

void ThrowDriverError(OrvoException const& record, const char* file, int32_t line)
{
    vardexprintf("destructor in throwerclass\n");
    throw CnslException(record, file, line);
}

void vardexprintf(const char* /*format*/, ...) {}
