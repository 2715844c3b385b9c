// Absolute time and date objects.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "CFInternal.h"

using namespace cfpriv;

// Wraps a single double, seconds relative to the start of 2001 in UTC, in an object that can be
// compared, hashed and printed. The C functions below read it through CFDateGetAbsoluteTime, which
// yields 0 for anything that is not a date, so differences and comparisons treat such input as the
// reference instant.
struct __CFDate final : Object
{
    __CFDate() : Object(kTypeDate) {}
    bool Equal(const Object* other) const override
    {
        return fTime == static_cast<const __CFDate*>(other)->fTime;
    }
    // Drops the fraction, so 10.2 and 10.9 share a hash while Equal still tells them apart.
    CFHashCode Hash() const override { return static_cast<CFHashCode>(static_cast<int64_t>(fTime)); }
    std::string Describe() const override
    {
        // Shifts to the Unix epoch and rounds down, not toward zero, so fractions before 1970 land
        // in the right second: -1.5 becomes -2. A stored 0 prints as 2001-01-01 00:00:00 +0000.
        time_t t = static_cast<time_t>(std::floor(fTime + kCFAbsoluteTimeIntervalSince1970));
        struct tm tmv;
        gmtime_r(&t, &tmv);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tmv);
        return buf;
    }
    CFAbsoluteTime fTime = 0;
};

extern "C"
{

    // The 11323 days from 1970 to 2001, times 86400 seconds.
    const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;
    const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

    CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Whole seconds are reduced first, so the fraction is added to a smaller number and keeps
        // more of its precision.
        return static_cast<double>(ts.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + ts.tv_nsec * 1e-9;
    }

    CFTypeID CFDateGetTypeID(void)
    {
        return kTypeDate;
    }

    CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
    {
        auto* d = new __CFDate();
        d->fTime = at;
        return d;
    }

    CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
    {
        return IsType(theDate, kTypeDate) ? theDate->fTime : 0;
    }

    CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate)
    {
        return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
    }

    // The context argument is ignored.
    CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*)
    {
        double a = CFDateGetAbsoluteTime(theDate), b = CFDateGetAbsoluteTime(otherDate);
        return a < b ? kCFCompareLessThan : a > b ? kCFCompareGreaterThan : kCFCompareEqualTo;
    }

} // extern "C"
