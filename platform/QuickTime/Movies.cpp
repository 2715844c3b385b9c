#include "QuickTime/Movies.h"

#include <new>

struct TimeBaseRecord
{
    TimeScale scale = 600;
};

TimeBase NewTimeBase(void)
{
    return new (std::nothrow) TimeBaseRecord;
}

void DisposeTimeBase(TimeBase base)
{
    delete base;
}
